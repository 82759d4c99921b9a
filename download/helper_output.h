#pragma once
// What the installer relies on in the helper program's console output: its progress summary lines and its
// completion line. Pure functions, so they are tested without a helper.
#include <optional>
#include <string>
#include <string_view>

namespace tl {

struct HelperProgress {
  int percent = 0;
  unsigned int bytesPerSecond = 0;
};

struct HelperLine {
  std::optional<HelperProgress> progress;  // a summary such as [#2089b0 12MiB/100MiB(12%) CN:5 DL:2.5MiB ETA:35s]
  bool completed = false;                  // "(OK):download completed." and no summary on the same line
};

// Terminal control sequences (colours, cursor moves, line clearing) in the line are ignored.
HelperLine parseHelperLine(std::string_view line);

// The line without its terminal escape sequences: CSI ("ESC [ ... final"), the string commands (OSC, DCS, SOS,
// PM, APC, up to BEL or ESC and backslash) and the short "ESC x" forms. A sequence cut off by the end of the line is
// dropped as far as it goes.
std::string stripTerminalSequences(std::string_view line);

// Cuts the helper's output chunks into lines at every carriage return or line feed. A piece at the end of a
// chunk without terminator waits for the next chunk; empty lines are skipped.
class HelperLineSplitter {
 public:
  template <typename OnLine>
  void feed(std::string_view chunk, OnLine&& onLine) {
    for (;;) {
      const auto end = chunk.find_first_of("\r\n");
      if (end == std::string_view::npos) break;
      const std::string_view piece = chunk.substr(0, end);
      chunk.remove_prefix(end + 1);
      if (!pending_.empty()) {
        pending_.append(piece);
        const std::string line = std::move(pending_);
        pending_.clear();
        onLine(line);
      } else if (!piece.empty()) {
        onLine(std::string(piece));
      }
    }
    pending_.append(chunk);
  }
  const std::string& pending() const { return pending_; }

 private:
  std::string pending_;
};

}  // namespace tl
