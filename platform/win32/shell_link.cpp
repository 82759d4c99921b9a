#include "platform/shell_link.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/win32/support.h"
#include "platform/winpath.h"

namespace tl::platform {
namespace {

// Releases an interface pointer on destruction.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  Interface* operator->() const { return pointer_; }
  Interface* get() const { return pointer_; }
  void** out() { return reinterpret_cast<void**>(&pointer_); }

 private:
  Interface* pointer_ = nullptr;
};

// A ":" would make the name a stream of another file on NTFS; the rest no file name may hold.
bool isAcceptedLinkName(std::wstring_view name) {
  if (name.empty()) return false;
  for (wchar_t c : name) {
    if (c < 0x20 || std::wstring_view(L":*?\"<>|").find(c) != std::wstring_view::npos) return false;
  }
  return true;
}

}  // namespace

// What is empty is not set at all, so the shell fills in its own (the target's icon, no comment).
bool saveShellLink(const ShellLinkRequest& request, std::wstring_view linkPath) {
  if (request.target.empty() || !isAcceptedLinkName(winpath::fileName(linkPath)) || !win32::comReady()) return false;
  ComPtr<IShellLinkW> link;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.out())) ||
      link.get() == nullptr) {
    return false;
  }
  if (FAILED(link->SetPath(request.target.c_str()))) return false;
  if (!request.description.empty() && FAILED(link->SetDescription(request.description.c_str()))) return false;
  if (!request.arguments.empty() && FAILED(link->SetArguments(request.arguments.c_str()))) return false;
  if (!request.iconPath.empty() && FAILED(link->SetIconLocation(request.iconPath.c_str(), request.iconIndex))) {
    return false;
  }
  ComPtr<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.out())) || file.get() == nullptr) return false;
  const std::wstring path(linkPath);
  return SUCCEEDED(file->Save(path.c_str(), TRUE));
}

}  // namespace tl::platform
