#pragma once
// A script value crossing the boundary between page script and native code.
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace tl::ui {

class Value {
 public:
  enum class Type { Undefined, Null, Bool, Int, Double, String, Symbol, Error };

  Value() = default;  // undefined
  Value(bool v) : data_(v ? BoolValue::True : BoolValue::False) {}
  Value(int v) : data_(v) {}
  Value(double v) : data_(v) {}
  Value(std::u16string text) : data_(std::move(text)) {}
  Value(const char16_t* text) : data_(std::u16string(text)) {}
  Value(const char*) = delete;  // narrow text has no agreed encoding here; convert to UTF-16 first
  static Value null() { return Value(Null{}); }
  static Value boolean(bool v) { return Value(v ? BoolValue::True : BoolValue::False); }
  static Value symbol(std::u16string name) { return Value(Symbol{std::move(name)}); }
  // What a script error (an exception) carries: its message text.
  static Value error(std::u16string message) { return Value(Error{std::move(message)}); }

  Type type() const;
  bool isUndefined() const { return type() == Type::Undefined; }
  bool isNull() const { return type() == Type::Null; }
  bool isError() const { return type() == Type::Error; }
  bool isString() const { return type() == Type::String; }

  // The value read as an integer: integers and booleans (true = 1); nothing for any other type.
  std::optional<int> intData() const;
  // Boolean argument rule: readable as an integer and non-zero.
  bool toBool() const;
  // Integers and doubles as a double; nothing otherwise.
  std::optional<double> number() const;
  // Text argument rule: a string as it is, anything else in its plain text form ("true", "42", "1.5", ...).
  std::u16string toText() const;

  bool operator==(const Value& other) const = default;

 private:
  struct Null {
    bool operator==(const Null&) const = default;
  };
  enum class BoolValue { False, True };
  struct Symbol {
    std::u16string name;
    bool operator==(const Symbol&) const = default;
  };
  struct Error {
    std::u16string message;
    bool operator==(const Error&) const = default;
  };
  explicit Value(Null v) : data_(v) {}
  explicit Value(BoolValue v) : data_(v) {}
  explicit Value(Symbol v) : data_(std::move(v)) {}
  explicit Value(Error v) : data_(std::move(v)) {}

  std::variant<std::monostate, Null, BoolValue, int, double, std::u16string, Symbol, Error> data_;
};

// The JSON form that travels between the page and the engine: undefined, symbols and errors are tagged
// objects ({"$":"undefined"}, {"$":"symbol","name":..}, {"$":"error","message":..}); the rest are plain JSON.
// A number from the page that is a whole number in the 32-bit range is an integer, any other a double;
// arrays and objects (which no method takes) arrive as their JSON text.
nlohmann::json toWire(const Value& value);
Value fromWire(const nlohmann::json& json);

}  // namespace tl::ui
