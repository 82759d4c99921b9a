#pragma once
// CMainWnd: the installer's one main window. It is at once the engine window's host (serving page URLs from the
// page archive), the native object page script sees as Window.this.nativeInterface, and the receiver of the
// install manager's reports, which it turns into page-function calls through its private messages.
//
// Threads: the ITaskCallback and IDownloadStateCallBack operations and PostMessage may be called from any
// thread; they only post. Everything else runs on the UI thread (the thread inside the window's run()).
// Created once at start-up; worker threads may hold its report interfaces until the process ends, so the
// product never deletes it (tests do, once no worker is left).
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/desktop_actions.h"
#include "app/install_control.h"
#include "app/page_connection.h"
#include "download/download_interfaces.h"
#include "uiengine/load_request.h"
#include "uiengine/native_object.h"
#include "uiengine/page_archive.h"
#include "uiengine/value.h"
#include "uiengine/window.h"

namespace tl {

class CMainWnd : public IDownloadStateCallBack, public ITaskCallback {
 public:
  // The window is created hidden; `archive` (may be null) holds the pages and must outlive the window.
  CMainWnd(InstallControl& install, DesktopActions& desktop, const ui::PageArchive* archive,
           ui::WindowOptions options = ui::WindowOptions::fromEnvironment());
  ~CMainWnd() override;
  CMainWnd(const CMainWnd&) = delete;
  CMainWnd& operator=(const CMainWnd&) = delete;

  // --- UI thread
  // Attaches the host callbacks once (load handler, destroyed handler, native object, folder picker).
  void AttachCallbacks();
  void LoadFile(const std::u16string& url);
  // The show operation: attaches the callbacks if that has not happened yet, then shows the window.
  void Show(bool maximized);
  // Runs the message loop until the window closes or a quit message arrives; its result.
  int Run();
  // After the loop: closes the engine window for good (its server stops); later posts are lost.
  void ShutdownEngine();

  // Calls a global function of the page; a function the page lacks has no effect. A script error the function
  // throws is raised as std::runtime_error in the result handler and stopped there.
  void CallPageFunction(const std::string& name, std::vector<ui::Value> args = {}, ui::KeepForReload keep = {});
  // Serves "this://app/..." from the page archive and "res:..." from the executable's resources.
  ui::LoadResult LoadData(ui::LoadRequest& request);
  // The engine destroyed the view: detaches the task reports and forgets the window handle. A window closed
  // during an installation (the user closed the browser) ends it as a confirmed cancel does: the worker stops
  // and the packages with their resume files stay for the next run.
  int OnEngineDestroyed();
  void OnMessage(const ui::Message& message);

  // The native methods, as page script calls them (the table of nativeInterface).
  const std::shared_ptr<ui::NativeObject>& nativeInterface() const { return native_; }

  // The folder page's bodies.
  void QueryDiskSpace(const std::wstring& path);
  [[nodiscard]] bool BeginInstall();

  // --- any thread
  // False when the window is gone: the message is lost.
  bool PostMessage(std::uint32_t id, std::uint32_t wParam = 0, std::uint32_t lParam = 0);
  std::uintptr_t windowHandle() const { return hwnd_.load(); }

  // IDownloadStateCallBack (slot 3, OnHelperFailed, keeps its empty default).
  void OnNetworkError() override;
  void OnNetworkRecovered() override;
  void OnDownloadError() override;
  // ITaskCallback
  void OnDownloadProgress(uint32_t percent, uint32_t bytesPerSecond) override;
  void OnInstallProgress(uint32_t percent) override;
  void OnInstallFinished() override;
  void OnCheckFileError() override;
  // The installation failed after its downloads (slot 4 of the task reports): the page says why.
  void OnInstallFailed(const std::wstring& reason) override;

  // --- tests: the page calls go to `page` instead of the browser (null restores the window).
  void setPageConnection(PageConnection* page) { pageOverride_ = page; }
  ui::Window& engineWindow() { return *window_; }

  // Fields the desktop operations and the folder page share (UI thread).
  std::wstring installFolder;
  bool installStarted = false;
  uint64_t requiredSpace = 0;
  std::wstring requestedInstallPath;
  // Bytes available to the user on the volume of a root ("" for the current folder's); nothing on failure.
  std::function<std::optional<uint64_t>(std::wstring_view root)> freeSpaceQuery;

 private:
  void buildNativeInterface();
  void cancelInstall();
  void cancelConnect();
  void responseReconnect(bool retry);
  // A page loaded anew during an installation shows its panel; leaving it asks first while the work runs.
  void installationShown();
  void installationOver();
  PageConnection& page();
  // True when this progress message repeats the last one the page was given (UI thread).
  bool repeatsShownProgress(const ui::Message& message);

  InstallControl& install_;
  DesktopActions& desktop_;
  const ui::PageArchive* archive_;

  std::unique_ptr<ui::Window> window_;
  std::atomic<std::uintptr_t> hwnd_{0};
  bool callbacksAttached_ = false;
  std::mutex windowMutex_;  // guards posting against the window going away
  std::shared_ptr<ui::NativeObject> native_;
  std::unique_ptr<PageConnection> windowPage_;
  PageConnection* pageOverride_ = nullptr;

  std::atomic<bool> cancelled_{false};
  // The reconnect decision: the three flags change under reconnectMutex_ in the reports and responseReconnect,
  // and are read without it by OnDownloadError; atomics keep those reads defined.
  std::atomic<bool> reconnectGivenUp_{false};
  std::atomic<bool> reconnectingShown_{false};
  std::atomic<bool> confirmShown_{false};
  std::mutex reconnectMutex_;
  std::atomic<int32_t> errorCount_{0};

  struct ShownProgress {
    std::uint32_t id, wParam, lParam;
    bool operator==(const ShownProgress&) const = default;
  };
  std::optional<ShownProgress> shownProgress_;  // UI thread

  std::mutex failuresMutex_;
  std::deque<std::wstring> failureReasons_;  // one per posted WM_INSTALL_FAILED
};

// The product folder a bare drive root gets, by build environment.
std::wstring productFolderName();
// The folder an installation goes to for the text the user chose: "/" turned into "\", and a bare root (or
// nothing) completed with the product folder ("D:\" -> "D:\Tessalune", "D:" -> "D:Tessalune").
std::wstring installPathFor(const std::wstring& requested);
// Checks the folder text and creates the folder; false when it is invalid or cannot be created.
[[nodiscard]] bool ValidateInstallPath(const std::wstring& path);

}  // namespace tl
