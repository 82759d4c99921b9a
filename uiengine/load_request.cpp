#include "uiengine/load_request.h"

namespace tl::ui {

std::optional<std::u16string> appItemPath(std::u16string_view url) {
  if (!url.starts_with(kAppUrlPrefix)) return std::nullopt;
  std::u16string_view rest = url.substr(kAppUrlPrefix.size());
  if (rest.starts_with(u"//")) rest.remove_prefix(2);
  return std::u16string(rest);
}

}  // namespace tl::ui
