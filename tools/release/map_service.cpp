#include "tools/release/map_service.h"

namespace tl::release {

std::string percentEncode(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

std::string mapReplyPath(const std::string& mapFileName) {
  // A "." or ".." name must not become a path step; the ".json" ending keeps every name a plain file name.
  return std::string(kMapSearchPath) + "/" + percentEncode(mapFileName) + ".json";
}

std::string unknownMapReply() { return R"({"code":404,"message":"map not found","data":null})"; }

}  // namespace tl::release
