#pragma once
// The object page script sees as Window.this.nativeInterface: a fixed table of named methods, each with the
// number of arguments it receives, and read-only properties.
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "uiengine/value.h"

namespace tl::ui {

class NativeObject {
 public:
  using Method = std::function<Value(std::span<const Value> args)>;
  using Getter = std::function<Value()>;
  // Turns an exception's narrow message into script text (the host decides the narrow encoding).
  using ErrorText = std::function<std::u16string(std::string_view)>;

  NativeObject();

  void addMethod(std::string name, std::size_t argCount, Method body);
  void addProperty(std::string name, Getter getter);
  void setErrorText(ErrorText convert) { errorText_ = std::move(convert); }

  // Calls a method with exactly its declared number of arguments: missing ones are undefined, extra ones
  // dropped. An exception thrown by the body becomes an error value with its message, which the page raises
  // as a script error at the call site; so does an unknown name.
  Value call(std::string_view name, std::vector<Value> args) const;
  // A property's value, or an error value for an unknown name.
  Value get(std::string_view name) const;

  // {"methods":[{"name":..,"args":..},..],"properties":[..]} in table order, for the page's script module.
  nlohmann::json describe() const;

 private:
  struct Entry {
    std::string name;
    std::size_t argCount;
    Method body;
  };
  Value failure(std::string_view what) const;

  std::vector<Entry> methods_;
  std::vector<std::pair<std::string, Getter>> properties_;
  ErrorText errorText_;
};

}  // namespace tl::ui
