/*
 * Tests the head parser on a full POST head, on where findHeadEnd stops, and on a table of heads
 * that must be accepted or refused. Each row either expects a head with the given contentLength or
 * no head and that exact HeadError.
 */
#include "uiengine/request_head.h"

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

TEST(RequestHead, ReadsTheRequestLineAndFields) {
  // The cookie value is trimmed of its surrounding spaces, "%63all" in the path decodes to "call",
  // and the query keeps "%20".
  const std::string head =
      "POST /__tl/%63all?page=a%20b HTTP/1.1\r\nHost: 127.0.0.1:80\r\ncookie:  a=1; b=2 \r\n"
      "Content-Length: 12\r\nX-Empty:\r\n\r\n";
  // The body that follows does not move the end: it is the offset just past the blank line.
  ASSERT_EQ(findHeadEnd(head + "{\"name\":\"x\"}"), head.size());
  const ParsedHead parsed = parseRequestHead(head);
  ASSERT_TRUE(parsed.head);
  EXPECT_EQ(parsed.head->method, "POST");
  EXPECT_EQ(parsed.head->path, "/__tl/call") << "the path as the routes see it";
  EXPECT_EQ(parsed.head->query, "page=a%20b");
  EXPECT_EQ(parsed.head->field("Cookie"), "a=1; b=2");
  EXPECT_EQ(parsed.head->field("HOST"), "127.0.0.1:80");
  // An empty value is a present field, unlike the absent Origin, which gives nullopt.
  EXPECT_EQ(parsed.head->field("x-empty"), "");
  EXPECT_EQ(parsed.head->field("Origin"), std::nullopt);
  EXPECT_EQ(parsed.head->contentLength, 12u);
}

TEST(RequestHead, FindsTheEndOnlyOnceTheBlankLineIsIn) {
  EXPECT_EQ(findHeadEnd(""), std::nullopt);
  EXPECT_EQ(findHeadEnd("GET / HTTP/1.1\r\nHost: x\r\n"), std::nullopt);
  // The first blank line ends the first head: 16 bytes of request line plus 2 of blank line make
  // 18.
  EXPECT_EQ(findHeadEnd("GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n"), 18u) << "the first of two requests";
}

TEST(RequestHead, RefusesWhatIsMalformedOrAmbiguous) {
  struct Case {
    const char* name;
    std::string head;
    std::optional<HeadError> error;  // nothing: accepted
    // Checked only for accepted rows; stays 0 where no Content-Length is sent.
    std::size_t length = 0;
  };
  // Two equal Content-Length fields are accepted even when their names differ in case; a sign, a
  // list, an overflowing number, an empty value or two different values give BodyLengthUnknown.
  // The NUL row passes its length, 29, because a C string would end at the NUL.
  const std::vector<Case> cases = {
      {"a plain GET", "GET / HTTP/1.1\r\n\r\n", std::nullopt},
      {"HTTP/1.0", "GET /a HTTP/1.0\r\n\r\n", std::nullopt},
      {"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\n", std::nullopt, 3},
      {"a lone percent sign in the path", "GET /a%zz% HTTP/1.1\r\n\r\n", std::nullopt},
      {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
       HeadError::BodyLengthUnknown},
      {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HeadError::BodyLengthUnknown},
      {"a negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HeadError::BodyLengthUnknown},
      {"a signed length", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\n", HeadError::BodyLengthUnknown},
      {"a list of lengths", "POST / HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\n", HeadError::BodyLengthUnknown},
      {"a length beyond 64 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       HeadError::BodyLengthUnknown},
      {"an empty length", "POST / HTTP/1.1\r\nContent-Length: \r\n\r\n", HeadError::BodyLengthUnknown},
      {"no version", "GET /\r\n\r\n", HeadError::Malformed},
      {"HTTP/2 text", "GET / HTTP/2\r\n\r\n", HeadError::Malformed},
      {"an absolute target", "GET http://evil.example/ HTTP/1.1\r\n\r\n", HeadError::Malformed},
      {"a space in the target", "GET /a b HTTP/1.1\r\n\r\n", HeadError::Malformed},
      {"a method with a slash", "GE/T / HTTP/1.1\r\n\r\n", HeadError::Malformed},
      {"no method", " / HTTP/1.1\r\n\r\n", HeadError::Malformed},
      {"a space before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", HeadError::Malformed},
      {"a folded field", "GET / HTTP/1.1\r\nHost: x\r\n y\r\n\r\n", HeadError::Malformed},
      {"a field without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", HeadError::Malformed},
      {"a bare line feed in a value", "GET / HTTP/1.1\r\nHost: a\nb\r\n\r\n", HeadError::Malformed},
      {"a NUL in a value", std::string("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 29), HeadError::Malformed},
      {"no blank line", "GET / HTTP/1.1\r\n", HeadError::Malformed},
      {"only a blank line", "\r\n\r\n", HeadError::Malformed},
  };
  for (const Case& c : cases) {
    // Names the row in any failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    const ParsedHead parsed = parseRequestHead(c.head);
    if (!c.error) {
      // ASSERT ends the whole test at the first accepted row that fails to parse, so later rows go
      // unchecked.
      ASSERT_TRUE(parsed.head);
      EXPECT_EQ(parsed.head->contentLength, c.length);
    } else {
      EXPECT_FALSE(parsed.head);
      // Malformed is the default error, so this check tells most for rows that expect
      // BodyLengthUnknown.
      EXPECT_EQ(parsed.error, *c.error);
    }
  }
}

}  // namespace
}  // namespace tl::ui
