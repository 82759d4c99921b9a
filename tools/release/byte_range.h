#pragma once
// The one byte range a request asks for, resolved against the size of the file it names.
#include <cstdint>
#include <string_view>

namespace tl::release {

struct ByteRangeRequest {
  enum class Kind {
    Whole,          // no Range header, or one we ignore (another unit, several ranges): answer 200
    Partial,        // answer 206 with bytes first..last (inclusive)
    Unsatisfiable,  // nothing of the file, or a malformed byte range: answer 416
  };
  Kind kind = Kind::Whole;
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t length() const { return last - first + 1; }
};

// Reads a Range header value ("bytes=a-b", "bytes=a-", "bytes=-n"; empty when the request had none) for a file
// of `size` bytes. A last position past the end is clipped, as HTTP allows.
ByteRangeRequest resolveByteRange(std::string_view headerValue, uint64_t size);

}  // namespace tl::release
