#pragma once
// The host's part in loading: for every URL the window loads, the host may hand over the bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::ui {

enum class LoadResult {
  Ok,       // data handed over with dataReady(), or left to the engine
  Discard,  // nothing to show for this URL
};

class LoadRequest {
 public:
  explicit LoadRequest(std::u16string url) : url_(std::move(url)) {}
  const std::u16string& url() const { return url_; }
  void dataReady(std::vector<std::uint8_t> bytes) { data_ = std::move(bytes); }
  const std::optional<std::vector<std::uint8_t>>& data() const { return data_; }

 private:
  std::u16string url_;
  std::optional<std::vector<std::uint8_t>> data_;
};

// The archive item a "this://app/" URL names: the part after the prefix, with a further leading "//"
// skipped. Nothing for any other URL.
[[nodiscard]] std::optional<std::u16string> appItemPath(std::u16string_view url);

inline constexpr std::u16string_view kAppUrlPrefix = u"this://app/";

}  // namespace tl::ui
