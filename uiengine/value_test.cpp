/*
 * Tests the argument rules of Value (integer, boolean and text readings), its JSON wire round trip
 * and how page numbers are classified. It also tests NativeObject dispatch. Most checks are
 * table-driven or loop over values, with SCOPED_TRACE naming the failing case. The NativeObject
 * test shows how declared argument counts pad or trim calls and how thrown exceptions and unknown
 * names come back as error values.
 */
#include "uiengine/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "uiengine/native_object.h"

namespace tl::ui {
namespace {

TEST(Value, ArgumentConversions) {
  // Each row gives a value and the intData, toBool and toText results expected for it.
  const struct {
    const char* name;
    Value value;
    std::optional<int> intData;
    bool asBool;
    std::u16string text;
  } cases[] = {
      {"undefined", Value(), std::nullopt, false, u"undefined"},
      {"null", Value::null(), std::nullopt, false, u"null"},
      {"true", Value(true), 1, true, u"true"},
      {"false", Value(false), 0, false, u"false"},
      {"integer", Value(42), 42, true, u"42"},
      {"zero", Value(0), 0, false, u"0"},
      {"negative", Value(-7), -7, true, u"-7"},
      {"double is not an integer", Value(1.5), std::nullopt, false, u"1.5"},
      {"whole double", Value(2.0), std::nullopt, false, u"2"},
      {"string", Value(u"C:\\Program Files\\Tessalune"), std::nullopt, false, u"C:\\Program Files\\Tessalune"},
      {"numeric string is not an integer", Value(u"1"), std::nullopt, false, u"1"},
      {"symbol", Value::symbol(u"ok"), std::nullopt, false, u"ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.intData(), c.intData);
    EXPECT_EQ(c.value.toBool(), c.asBool);
    EXPECT_EQ(c.value.toText(), c.text);
  }
}

TEST(Value, SurvivesTheWireBothWays) {
  // Covers INT_MIN, a large double, non-ASCII text with a surrogate pair, quotes and a newline,
  // and infinity, which goes through the tagged number form.
  const Value values[] = {Value(),          Value::null(),        Value(true),
                          Value(false),     Value(123),           Value(-2147483647 - 1),
                          Value(0.25),      Value(1e300),         Value(u"路径 \U0001F600 \"quoted\"\n"),
                          Value::symbol(u"sym"), Value::error(u"boom"),
                          Value(std::numeric_limits<double>::infinity())};
  for (const Value& v : values) {
    SCOPED_TRACE(nlohmann::json(toWire(v)).dump());
    // The value goes through dump and parse, so the test checks the real serialized text;
    // operator== compares the variant, so the type must survive too (an int must not come back as
    // a double).
    EXPECT_EQ(fromWire(nlohmann::json::parse(toWire(v).dump())), v);
  }
  // NaN is checked apart because NaN compares unequal to itself, so operator== would fail even on
  // a correct round trip.
  EXPECT_TRUE(std::isnan(*fromWire(toWire(Value(std::nan("")))).number()));
}

TEST(Value, NumbersFromThePage) {
  using nlohmann::json;
  EXPECT_EQ(fromWire(json::parse("3")), Value(3));
  EXPECT_EQ(fromWire(json::parse("3.5")), Value(3.5));
  // Written as -2147483647 - 1 because 2147483648 does not fit in int, so negating that literal
  // would not give an int INT_MIN.
  EXPECT_EQ(fromWire(json::parse("-2147483648")), Value(-2147483647 - 1));
  EXPECT_EQ(fromWire(json::parse("4294967296")), Value(4294967296.0)) << "outside 32 bits stays exact as a double";
  EXPECT_EQ(fromWire(json::parse("[1,2]")), Value(u"[1,2]"));
}

TEST(NativeObject, CallsWithDeclaredArgumentsAndTurnsExceptionsIntoScriptErrors) {
  NativeObject object;
  std::size_t seenArgs = 0;
  // Declared with 2 arguments: the first call passes one and the handler still sees two, with the
  // second undefined; a call with three also sees two.
  object.addMethod("count", 2, [&](std::span<const Value> args) {
    seenArgs = args.size();
    return Value(args[1].isUndefined());
  });
  // A std::exception's message becomes the error text, as the expectation on "disk full" shows.
  object.addMethod("fails", 0, [](std::span<const Value>) -> Value { throw std::runtime_error("disk full"); });
  // A thrown non-exception type still comes back as an error value, not as a crash.
  object.addMethod("failsOddly", 0, [](std::span<const Value>) -> Value { throw 42; });
  object.addProperty("windowHandle", [] { return Value(1234); });

  EXPECT_EQ(object.call("count", {Value(1)}), Value(true));
  EXPECT_EQ(seenArgs, 2u);
  EXPECT_EQ(object.call("count", {Value(1), Value(2), Value(3)}), Value(false));
  EXPECT_EQ(seenArgs, 2u);
  EXPECT_EQ(object.call("fails", {}), Value::error(u"disk full"));
  EXPECT_TRUE(object.call("failsOddly", {}).isError());
  // Unknown method and property names give error values rather than throwing.
  EXPECT_TRUE(object.call("nope", {}).isError());
  EXPECT_EQ(object.get("windowHandle"), Value(1234));
  EXPECT_TRUE(object.get("nope").isError());

  // describe lists methods with name and declared argument count, and properties by name, in the
  // order they were added.
  const auto table = object.describe();
  EXPECT_EQ(table["methods"][0]["name"], "count");
  EXPECT_EQ(table["methods"][0]["args"], 2);
  EXPECT_EQ(table["properties"][0], "windowHandle");
}

}  // namespace
}  // namespace tl::ui
