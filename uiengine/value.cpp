/*
 * Holds a script value as a variant and defines how it reads as an argument (integer, boolean,
 * number, text) and how it travels as JSON between page and engine. toWire and fromWire are
 * inverses for every type. Undefined, symbols, errors and non-finite doubles go as tagged objects,
 * and the rest go as plain JSON. On the way in, integers that fit 32 bits become ints, while other
 * numbers become doubles. Arrays and untagged objects fall back to their JSON text.
 */
#include "uiengine/value.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "uiengine/utf16.h"

namespace tl::ui {

Value::Type Value::type() const {
  // Indexed by the variant's alternative index, so this order must match the alternatives of data_
  // exactly (monostate, Null, BoolValue, int, double, u16string, Symbol, Error); adding an
  // alternative means adding its Type at the same position.
  static constexpr Type kTypes[] = {Type::Undefined, Type::Null,   Type::Bool,   Type::Int,
                                    Type::Double,    Type::String, Type::Symbol, Type::Error};
  return kTypes[data_.index()];
}

std::optional<int> Value::intData() const {
  if (const int* v = std::get_if<int>(&data_)) return *v;
  // Doubles never count, even whole ones: Value(2.0).intData() is empty, and strings such as u"1"
  // are empty too.
  if (const BoolValue* b = std::get_if<BoolValue>(&data_)) return *b == BoolValue::True ? 1 : 0;
  return std::nullopt;
}

bool Value::toBool() const {
  const auto v = intData();
  // Undefined, null, strings, symbols and all doubles are false here, so Value(1.5).toBool() is
  // false even though 1.5 is non-zero.
  return v && *v != 0;
}

std::optional<double> Value::number() const {
  if (const int* v = std::get_if<int>(&data_)) return *v;
  if (const double* d = std::get_if<double>(&data_)) return *d;
  return std::nullopt;
}

namespace {

// Widens byte by byte, which is right only for ASCII; the callers pass output of std::to_string
// and doubleText, which are ASCII.
std::u16string ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::string doubleText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  // to_chars without a format writes the shortest text that reads back to the same double, e.g.
  // 2.0 gives "2", 0.25 gives "0.25", 1e300 gives "1e+300"; result.ptr marks where the written
  // text ends.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::u16string Value::toText() const {
  switch (type()) {
    case Type::Undefined: return u"undefined";
    case Type::Null: return u"null";
    case Type::Bool: return std::get<BoolValue>(data_) == BoolValue::True ? u"true" : u"false";
    case Type::Int: return ascii(std::to_string(std::get<int>(data_)));
    case Type::Double: return ascii(doubleText(std::get<double>(data_)));
    case Type::String: return std::get<std::u16string>(data_);
    case Type::Symbol: return std::get<Symbol>(data_).name;
    case Type::Error: return std::get<Error>(data_).message;
  }
  // Reached only if type() yields something outside the listed enumerators.
  return {};
}

nlohmann::json toWire(const Value& value) {
  using nlohmann::json;
  switch (value.type()) {
    case Value::Type::Undefined: return json{{"$", "undefined"}};
    case Value::Type::Null: return nullptr;
    case Value::Type::Bool: return value.toBool();
    // The switch guarantees an int here, so intData is engaged.
    case Value::Type::Int: return *value.intData();
    case Value::Type::Double: {
      const double d = *value.number();
      // JSON has no NaN or infinities; they travel as text the page turns back into numbers.
      if (!std::isfinite(d)) return json{{"$", "number"}, {"text", doubleText(d)}};
      return d;
    }
    case Value::Type::String: return utf16ToUtf8(value.toText());
    case Value::Type::Symbol: return json{{"$", "symbol"}, {"name", utf16ToUtf8(value.toText())}};
    case Value::Type::Error: return json{{"$", "error"}, {"message", utf16ToUtf8(value.toText())}};
  }
  return nullptr;
}

Value fromWire(const nlohmann::json& wire) {
  switch (wire.type()) {
    case nlohmann::json::value_t::null: return Value::null();
    case nlohmann::json::value_t::boolean: return Value::boolean(wire.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
      // Unsigned values above INT_MAX become doubles, e.g. 4294967296 becomes 4294967296.0.
      if (wire.is_number_unsigned()) {
        const auto v = wire.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return Value(static_cast<int>(v));
        return Value(static_cast<double>(v));
      }
      const auto v = wire.get<std::int64_t>();
      // Signed values keep int only inside [INT_MIN, INT_MAX]; -2147483648 stays an int, while
      // -2147483649 becomes a double.
      if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
        return Value(static_cast<int>(v));
      return Value(static_cast<double>(v));
    }
    // JSON written with a fraction or exponent stays a double even when whole, so "2.0" does not
    // become Value(2).
    case nlohmann::json::value_t::number_float: return Value(wire.get<double>());
    case nlohmann::json::value_t::string: return Value(utf8ToUtf16(wire.get_ref<const std::string&>()));
    case nlohmann::json::value_t::object: {
      const auto tag = wire.find("$");
      // A "$" that is missing or not a string makes the object an ordinary one, and it falls
      // through to its JSON text.
      if (tag != wire.end() && tag->is_string()) {
        const std::string& kind = tag->get_ref<const std::string&>();
        // Missing or non-string keys read as empty text, so {"$":"symbol"} yields a symbol with an
        // empty name.
        const auto text = [&](const char* key) {
          const auto it = wire.find(key);
          return it != wire.end() && it->is_string() ? utf8ToUtf16(it->get_ref<const std::string&>())
                                                     : std::u16string();
        };
        if (kind == "undefined") return Value();
        if (kind == "symbol") return Value::symbol(text("name"));
        if (kind == "error") return Value::error(text("message"));
        if (kind == "number") {
          const std::u16string t = text("text");
          if (t == u"Infinity") return Value(std::numeric_limits<double>::infinity());
          if (t == u"-Infinity") return Value(-std::numeric_limits<double>::infinity());
          // Any other text, including "NaN", an empty string or a missing key, becomes a quiet
          // NaN.
          return Value(std::numeric_limits<double>::quiet_NaN());
        }
      }
      // Untagged objects and unknown tags become their compact JSON text; the replace handler puts
      // U+FFFD for invalid UTF-8 instead of throwing.
      return Value(utf8ToUtf16(wire.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    }
    // Arrays arrive as text too, e.g. [1,2] becomes u"[1,2]".
    default: return Value(utf8ToUtf16(wire.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  }
}

}  // namespace tl::ui
