/*
 * Keeps page script's native methods and properties in two tables searched by name in insertion
 * order; call() and get() never let an exception out, turning unknown names and thrown failures
 * alike into error values whose text errorText_ produces.
 */
#include "uiengine/native_object.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "uiengine/utf16.h"

namespace tl::ui {

// By default an exception's message is read as UTF-8; setErrorText replaces this converter.
NativeObject::NativeObject() : errorText_([](std::string_view text) { return utf8ToUtf16(text); }) {}

void NativeObject::addMethod(std::string name, std::size_t argCount, Method body) {
  // Names are not checked for duplicates: lookups take the first match, so a later method of the
  // same name is never called, though describe() still lists it.
  methods_.push_back(Entry{std::move(name), argCount, std::move(body)});
}

void NativeObject::addProperty(std::string name, Getter getter) {
  properties_.emplace_back(std::move(name), std::move(getter));
}

Value NativeObject::failure(std::string_view what) const { return Value::error(errorText_(what)); }

Value NativeObject::call(std::string_view name, std::vector<Value> args) const {
  const auto it = std::find_if(methods_.begin(), methods_.end(), [&](const Entry& e) { return e.name == name; });
  if (it == methods_.end()) return failure("nativeInterface has no method " + std::string(name));
  // Pads with default Values or truncates: a method declared with 2 arguments and called with 3
  // loses the third; called with none, it gets two defaults.
  args.resize(it->argCount);
  // Nothing thrown by a body may unwind into the engine: every exception ends as a script error.
  try {
    return it->body(args);
  } catch (const std::exception& e) {
    return failure(e.what());
  } catch (...) {
    return failure("native method " + std::string(name) + " failed");
  }
}

Value NativeObject::get(std::string_view name) const {
  const auto it = std::find_if(properties_.begin(), properties_.end(), [&](const auto& p) { return p.first == name; });
  if (it == properties_.end()) return failure("nativeInterface has no property " + std::string(name));
  try {
    return it->second();
  } catch (const std::exception& e) {
    return failure(e.what());
  } catch (...) {
    return failure("native property " + std::string(name) + " failed");
  }
}

nlohmann::json NativeObject::describe() const {
  nlohmann::json methods = nlohmann::json::array();
  for (const Entry& e : methods_) methods.push_back({{"name", e.name}, {"args", e.argCount}});
  nlohmann::json properties = nlohmann::json::array();
  for (const auto& p : properties_) properties.push_back(p.first);
  return {{"methods", methods}, {"properties", properties}};
}

}  // namespace tl::ui
