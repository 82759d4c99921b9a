#pragma once
// Misbehaviour the release server can be told to show for a path, so downloads can be tested against it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tl::release {

struct Fault {
  // Close the connection once this many body bytes of the answer have been sent.
  std::optional<uint64_t> dropAfterBytes;
  // Answer 200 with the whole file even when a byte range was asked for (no Content-Range).
  bool ignoreRange = false;
  // Answer with this status (404, 500, ...) and a small HTML page instead of the file; 0 = off.
  int errorStatus = 0;
  // After the headers and `stallAfterBytes` body bytes, send nothing for `stallFor`, then go on.
  // A stall longer than the server's life lasts until the server stops; see kStallForever.
  std::chrono::milliseconds stallFor{0};
  uint64_t stallAfterBytes = 0;
  // Limit the body to this many bytes per second; 0 = unlimited.
  uint64_t bytesPerSecond = 0;
  // Name the range header "content-range" instead of "Content-Range".
  bool lowerCaseContentRange = false;
  // Answer a byte range with 206 and the bytes of another range, one byte further on (or back, at the end of
  // the file); Content-Range names the range sent.
  bool otherRange = false;
  // Answer a byte range with 206 and only the first half of it; Content-Range names the range sent.
  bool shortRange = false;
  // Send neither ETag nor Last-Modified, and ignore If-Range, as a server without validators does.
  bool noValidators = false;
  // Answer 302 with this Location (a path or a whole URL) instead of the file.
  std::string redirectTo;
  // The fault applies to the first `times` requests it affects, then the path behaves normally; 0 = always.
  // HEAD requests are affected only by the faults that change headers (they carry no body), and only then count.
  unsigned times = 0;
  // The fault applies only to requests whose byte range starts here (a request without a range starts at 0),
  // as when one connection of several is slow; unset = every request.
  std::optional<uint64_t> onlyFromByte;

  static constexpr std::chrono::milliseconds kStallForever = std::chrono::hours(24 * 365);

  bool affectsHead() const {
    return errorStatus != 0 || ignoreRange || noValidators || lowerCaseContentRange || otherRange || shortRange || !redirectTo.empty();
  }
};

// A fault for the command line: "PATH:key[=value],key[=value]..." where PATH is a URL path ("/pkg/game.zip") or
// "*" for every path, and the keys are
//   drop=N            close after N body bytes        ignore-range        answer 200 with the whole file
//   status=CODE       error page with that status     stall=SECONDS|forever  (stall-after=N bytes first)
//   rate=BYTES        bytes per second                lower-case-content-range
//   other-range       206 with a range one byte off   short-range         206 with half the range
//   redirect=TARGET   302 to TARGET                   times=K             only the first K affected requests
//   no-validators     no ETag, no Last-Modified, If-Range ignored
//   from-byte=N       only requests whose range starts at byte N (no range: 0)
// Throws std::invalid_argument with a readable message on a malformed rule.
struct PathFault {
  std::string path;  // "*" = every path
  Fault fault;
};
PathFault parseFaultRule(std::string_view rule);

}  // namespace tl::release
