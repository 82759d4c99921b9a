/*
 * Implements the installer's main window: it hosts the engine window, serves page URLs from the
 * archive, offers the native methods to page script and turns worker reports into page-function
 * calls. Reports from any thread only post private messages through PostMessage, which holds
 * windowMutex_ so a post cannot race the window being taken down. OnMessage then runs on the UI
 * thread and reaches the page through page(), which is the test override when one is set and the
 * WindowPage adapter otherwise. Page calls name a KeepForReload slot, so a reloaded page is given
 * the latest figures, progress, outcome and open question again. Network and download errors share
 * one error counter, and the reconnect decision is kept in atomic flags.
 */
#include "app/main_wnd.h"

#include <stdexcept>

#include "app/window_messages.h"
#include "platform/encoding.h"
#include "platform/system_info.h"
#include "uiengine/folder_picker.h"

namespace tl {
namespace {

// The engine window as the page connection of the product.
class WindowPage : public PageConnection {
 public:
  // Holds a reference to the engine window. Callers check window_ before reaching it through
  // page(), because ShutdownEngine destroys the window while this adapter stays.
  explicit WindowPage(ui::Window& window) : window_(window) {}
  void call(const std::string& name, std::vector<ui::Value> args,
            std::function<void(const ui::Value&)> onResult, ui::KeepForReload keep) override {
    window_.callPageFunction(name, std::move(args), std::move(onResult), std::move(keep));
  }
  void keep(const std::string& slot, const std::string& name, std::vector<ui::Value> args) override {
    window_.keepPageCall(slot, name, std::move(args));
  }
  void forget(const std::string& slot) override { window_.forgetPageCall(slot); }
  void setLeaveWarning(bool on) override { window_.setLeaveWarning(on); }

 private:
  ui::Window& window_;
};

std::wstring textArgument(const ui::Value& value) { return platform::fromUtf16(value.toText()); }
ui::Value text(const std::wstring& value) { return ui::Value(platform::toUtf16(value)); }
ui::Value integer(uint32_t value) { return ui::Value(static_cast<int>(value)); }
// The high half travels in wParam and the low half in lParam. For example, high 1 and low 5 give
// 2^32 + 5 = 4294967301.
uint64_t joinHalves(uint32_t high, uint32_t low) { return (static_cast<uint64_t>(high) << 32) | low; }

// What a page loaded anew (the user reloads it) is given again, by slot: the panel, the last progress and the
// outcome of the installation, the folder page's figures, and a question still waiting for its answer.
const ui::KeepForReload kProgress{"progress"};
const ui::KeepForReload kOutcome{"outcome"};
const ui::KeepForReload kPackageSpace{"package-space"};
const ui::KeepForReload kDiskSpace{"disk-space"};
// The true flag keeps the question until its slot is forgotten, which reStartInstall and
// responseReconnect do once it is answered.
const ui::KeepForReload kQuestion{"question", true};
// A plain slot name, used with keep() for the progress panel rather than as the KeepForReload of a
// call.
const char* const kPanelSlot = "panel";

}  // namespace

// window_ is declared before windowPage_, so it exists when the adapter is given *window_.
CMainWnd::CMainWnd(InstallControl& install, DesktopActions& desktop, const ui::PageArchive* archive,
                   ui::WindowOptions options)
    : install_(install),
      desktop_(desktop),
      archive_(archive),
      window_(std::make_unique<ui::Window>(std::move(options))),
      windowPage_(std::make_unique<WindowPage>(*window_)) {
  // The default free-space source; the field is public, so it can be replaced.
  freeSpaceQuery = [](std::wstring_view root) { return platform::freeSpaceForUser(root); };
  // The cached handle; zero means the window is gone, and PostMessage then refuses to post.
  hwnd_ = window_->handle();
  window_->setMessageHandler([this](const ui::Message& message) { OnMessage(message); });
  // The native object is built here but reaches the engine only in AttachCallbacks.
  buildNativeInterface();
}

CMainWnd::~CMainWnd() { ShutdownEngine(); }

// The window is moved out under the lock, so concurrent posts see a zero handle and a null
// window_. It is destroyed after the lock is released, so OnEngineDestroyed, which takes the same
// non-recursive mutex, cannot deadlock if the engine calls it during teardown.
void CMainWnd::ShutdownEngine() {
  std::unique_ptr<ui::Window> window;
  {
    std::lock_guard lock(windowMutex_);
    hwnd_ = 0;
    window = std::move(window_);
  }
  window.reset();
}

void CMainWnd::AttachCallbacks() {
  // Does nothing without a window or on a second call; the flag is set first, so the handlers are
  // attached at most once.
  if (hwnd_ == 0 || callbacksAttached_) return;
  callbacksAttached_ = true;
  window_->setLoadHandler([this](ui::LoadRequest& request) { return LoadData(request); });
  window_->setDestroyedHandler([this] { OnEngineDestroyed(); });
  window_->setNativeObject(native_);
  window_->setFolderSource(ui::platformFolderSource());
}

void CMainWnd::LoadFile(const std::u16string& url) { window_->loadFile(url); }

void CMainWnd::Show(bool) {
  // The browser decides about maximising; both states show the page.
  AttachCallbacks();
  if (hwnd_ != 0) window_->show();
}

// Returns 0 once ShutdownEngine has released the window.
int CMainWnd::Run() { return window_ ? window_->run() : 0; }

PageConnection& CMainWnd::page() { return pageOverride_ != nullptr ? *pageOverride_ : *windowPage_; }

void CMainWnd::CallPageFunction(const std::string& name, std::vector<ui::Value> args, ui::KeepForReload keep) {
  // With neither a window nor an override, the call is dropped silently.
  if (!window_ && pageOverride_ == nullptr) return;
  page().call(
      name, std::move(args),
      [name](const ui::Value& result) {
        try {
          // An error result is turned into an exception only so that the shared catch below logs
          // it. Nothing is rethrown, so later messages still reach the page.
          if (result.isError()) throw std::runtime_error(platform::toUtf8(platform::fromUtf16(result.toText())));
        } catch (const std::exception& error) {
          // A page function that throws has done what it could; the installer goes on.
          platform::debugOutput("page function " + name + " failed: " + error.what());
        }
      },
      std::move(keep));
}

ui::LoadResult CMainWnd::LoadData(ui::LoadRequest& request) {
  const std::u16string& url = request.url();
  if (const auto item = ui::appItemPath(url)) {
    auto bytes = archive_ != nullptr ? archive_->item(*item) : std::nullopt;
    // A missing item and an empty item are both discarded; the archive test checks this with an
    // empty stylesheet.
    if (!bytes || bytes->empty()) return ui::LoadResult::Discard;
    request.dataReady(std::move(*bytes));
    return ui::LoadResult::Ok;
  }
  if (url.starts_with(u"res:")) {
    // The executable carries no resources of its own to serve.
    return ui::LoadResult::Discard;
  }
  // Any other URL is left to the engine: Ok with no data supplied.
  return ui::LoadResult::Ok;
}

int CMainWnd::OnEngineDestroyed() {
  // The task reports are detached first, so a stopping worker no longer reaches this window.
  // cancelInstall does nothing if no installation was started.
  install_.setTaskCallback(nullptr);
  // Nobody is left to ask: the window going away is the user's answer.
  cancelInstall();
  std::lock_guard lock(windowMutex_);
  // Taken under the lock, so PostMessage returns false for any report that comes after.
  hwnd_ = 0;
  return 0;
}

bool CMainWnd::PostMessage(std::uint32_t id, std::uint32_t wParam, std::uint32_t lParam) {
  // The lock is held across the post, so the window cannot be destroyed between the check and the
  // post.
  std::lock_guard lock(windowMutex_);
  if (hwnd_ == 0 || !window_) return false;
  // A quit carries its exit code in wParam; this is how cancelConnect ends Run with 0.
  if (id == WM_QUIT) return window_->postQuit(static_cast<int>(wParam));
  return window_->post({id, wParam, lParam});
}

void CMainWnd::OnMessage(const ui::Message& message) {
  try {
    switch (message.id) {
      case WM_DOWNLOAD_PROGRESS:
        // Progress the page already shows is skipped, so neither the page nor the kept progress
        // slot changes.
        if (repeatsShownProgress(message)) break;
        CallPageFunction("updateDownloadProgress", {integer(message.wParam), integer(message.lParam)}, kProgress);
        break;
      case WM_INSTALL_PROGRESS:
        if (repeatsShownProgress(message)) break;
        CallPageFunction("updateInstallProgress", {integer(message.wParam)}, kProgress);
        break;
      case WM_CONFIRM_RECONNECT:
        // The worker is stopped before the question is shown; the answer comes back through
        // responseReconnect.
        install_.stop();
        CallPageFunction("showConfirmReconnect", {}, kQuestion);
        break;
      case WM_RECONNECTING:
        // The page lives in a browser window whose screen position the installer does not know.
        if (message.wParam == 1) CallPageFunction("showReconnectting", {ui::Value(0), ui::Value(0)});
        else CallPageFunction("closeReconnectDlg");
        break;
      case WM_PACKAGE_SPACE:
        // Sent as a double so that sizes above the int range survive. For example, halves 1 and 7
        // give 4294967303.
        CallPageFunction("setPackageSpace",
                         {ui::Value(static_cast<double>(static_cast<int64_t>(joinHalves(message.wParam, message.lParam))))},
                         kPackageSpace);
        break;
      case WM_DISK_SPACE: {
        const uint64_t free = joinHalves(message.wParam, message.lParam);
        // The flag tells the page whether the volume has room. With requiredSpace 1000, 999 free
        // gives false and 1000 free gives true.
        CallPageFunction("setDiskSpace", {ui::Value(static_cast<double>(free)), ui::Value::boolean(free >= requiredSpace)},
                         kDiskSpace);
        break;
      }
      case WM_INSTALL_FINISHED:
        // The leave warning is cleared before the outcome, because nothing is lost by leaving a
        // finished page.
        installationOver();
        CallPageFunction("onInstallFinish", {}, kOutcome);
        break;
      case WM_CHECK_FILE_ERROR:
        CallPageFunction("onCheckFileErr", {}, kQuestion);
        break;
      case WM_PATH_INVALID:
        // Inline, it marks the folder page's figures; as a dialog it is a question until closed.
        CallPageFunction("pathIsInvalid", {ui::Value::boolean(message.wParam == 1)},
                         message.wParam == 1 ? kQuestion : kDiskSpace);
        break;
      case WM_CONFIG_INVALID:
        CallPageFunction("configServerInvalid", {}, kQuestion);
        break;
      case WM_RETRY_DOWNLOAD:
        // Error reports on worker threads only post this message, so the retry itself always
        // starts from the UI thread.
        install_.retryDownload(true);
        break;
      case WM_INSTALL_FAILED: {
        std::wstring reason;
        {
          std::lock_guard lock(failuresMutex_);
          // This break leaves the switch. Without a queued reason, no failure is shown and the
          // leave warning stays on.
          if (failureReasons_.empty()) break;
          // Reasons are taken first in, first out, one per message, under the lock. The page call
          // happens after the lock is released.
          reason = std::move(failureReasons_.front());
          failureReasons_.pop_front();
        }
        installationOver();
        CallPageFunction("showInstallFailed", {text(reason)}, kOutcome);
        break;
      }
      default:
        break;
    }
  } catch (const std::exception& error) {
    // Nothing a handler throws may unwind into the engine.
    platform::debugOutput(std::string("message handler failed: ") + error.what());
  }
}

bool CMainWnd::repeatsShownProgress(const ui::Message& message) {
  // Unpacking reports once per file, thousands of times within one percent, and every page call costs the
  // browser a round trip: a report the page already shows is left out, which the page cannot tell apart.
  const ShownProgress next{message.id, message.wParam, message.lParam};
  // The id and both values are compared. Download 90 followed by install 90 and then download 90
  // again gives three calls, since each differs from the one just before.
  if (shownProgress_ && *shownProgress_ == next) return true;
  shownProgress_ = next;
  return false;
}

// ---- reports from worker threads

void CMainWnd::OnDownloadProgress(uint32_t percent, uint32_t bytesPerSecond) {
  // A report made after a cancel is dropped here. One already queued before the cancel is still
  // delivered.
  if (!cancelled_) PostMessage(WM_DOWNLOAD_PROGRESS, percent, bytesPerSecond);
}

void CMainWnd::OnInstallProgress(uint32_t percent) {
  if (!cancelled_) PostMessage(WM_INSTALL_PROGRESS, percent);
}

void CMainWnd::OnInstallFinished() {
  if (!cancelled_) PostMessage(WM_INSTALL_FINISHED);
}

// Deliberately not filtered by cancelled_; the cancel test expects the check-file question even
// after a cancel.
void CMainWnd::OnCheckFileError() { PostMessage(WM_CHECK_FILE_ERROR); }

void CMainWnd::OnInstallFailed(const std::wstring& reason) {
  if (cancelled_) return;
  std::lock_guard lock(failuresMutex_);
  // The reason is queued before posting, so the handler that pops it always finds it. If the post
  // fails, the reason is removed again to keep one reason per posted message.
  failureReasons_.push_back(reason);
  if (!PostMessage(WM_INSTALL_FAILED)) failureReasons_.pop_back();
}

void CMainWnd::OnNetworkError() {
  // The whole decision is taken under the mutex, so errors from many segment threads at once still
  // lead to exactly one question.
  std::lock_guard lock(reconnectMutex_);
  if (reconnectGivenUp_) {
    // After giving up, the indicator is shown once, and only when no confirmation question is
    // open. The flag is cleared again by OnNetworkRecovered.
    if (!confirmShown_ && !reconnectingShown_) {
      PostMessage(WM_RECONNECTING, 1);
      reconnectingShown_ = true;
    }
    return;
  }
  const int32_t previous = errorCount_.fetch_add(1);
  // With 4 workers the budget is 12, so errors counted 0 to 12 retry, giving 13 retries, and the
  // 14th asks. With 0 workers, only the first error retries.
  if (previous <= 3 * install_.engineWorkerCount()) {
    PostMessage(WM_RETRY_DOWNLOAD);
    return;
  }
  reconnectGivenUp_ = true;
  PostMessage(WM_CONFIRM_RECONNECT);
  confirmShown_ = true;
}

void CMainWnd::OnNetworkRecovered() {
  PostMessage(WM_RECONNECTING, 0);
  std::lock_guard lock(reconnectMutex_);
  // Clearing the flag lets the indicator show again on the next error after giving up, even when
  // none was shown.
  reconnectingShown_ = false;
}

void CMainWnd::OnDownloadError() {
  // Uses the same counter and budget as network errors, but without reconnectMutex_ and without
  // setting confirmShown_. A question raised here therefore still lets the indicator show.
  if (reconnectGivenUp_) return;
  const int32_t previous = errorCount_.fetch_add(1);
  if (previous <= 3 * install_.engineWorkerCount()) {
    PostMessage(WM_RETRY_DOWNLOAD);
  } else {
    reconnectGivenUp_ = true;
    PostMessage(WM_CONFIRM_RECONNECT);
  }
}

// ---- native methods

void CMainWnd::buildNativeInterface() {
  using ui::Value;
  using Args = std::span<const Value>;
  native_ = std::make_shared<ui::NativeObject>();
  // Native errors carry narrow text in the ANSI code page.
  native_->setErrorText([](std::string_view message) { return platform::toUtf16(platform::fromAnsi(message)); });
  native_->addMethod("startInstall", 1, [this](Args a) {
    // The chosen text is stored before BeginInstall runs, and BeginInstall's result is returned to
    // the page.
    requestedInstallPath = textArgument(a[0]);
    return Value::boolean(BeginInstall());
  });
  native_->addMethod("cancelInstall", 0, [this](Args) {
    cancelInstall();
    return Value();
  });
  native_->addMethod("selectDirectory", 1, [this](Args a) {
    QueryDiskSpace(textArgument(a[0]));
    return Value();
  });
  native_->addMethod("lanuchPlatform", 3, [this](Args a) {
    // The folder comes from installFolder, not from the page, which passes only two flags and a
    // display name.
    return Value::boolean(desktop_.lanuchPlatform(a[0].toBool(), a[1].toBool(), textArgument(a[2]), installFolder));
  });
  native_->addMethod("responseReconnect", 1, [this](Args a) {
    responseReconnect(a[0].toBool());
    return Value();
  });
  native_->addMethod("cancelConnect", 0, [this](Args) {
    cancelConnect();
    return Value();
  });
  native_->addMethod("reStartInstall", 1, [this](Args a) {
    // The answered question is forgotten, so a reloaded page does not ask it again.
    if (window_ || pageOverride_ != nullptr) page().forget(kQuestion.slot);
    install_.answerCheckFileError(a[0].toBool());
    return Value();
  });
  native_->addMethod("closeInstaller", 2, [this](Args a) {
    return Value::boolean(desktop_.closeInstaller(a[0].toBool(), textArgument(a[1]), installFolder));
  });
  native_->addMethod("createCustomShortcut", 0, [this](Args) {
    const std::wstring folder = installFolder;
    desktop_.createCustomShortcut(folder);
    return Value();
  });
  native_->addMethod("isInstalled", 1, [this](Args a) {
    // desktop_ writes the found folder straight into installFolder through the reference.
    return Value::boolean(desktop_.isInstalled(textArgument(a[0]), installFolder));
  });
  // Read atomically, and reported as an int.
  native_->addProperty("windowHandle", [this] { return Value(static_cast<int>(hwnd_.load())); });
}

void CMainWnd::cancelInstall() {
  // Without a started installation there is nothing to stop, and later reports are not filtered.
  if (!installStarted) return;
  // Set before stop(), so reports made while the worker winds down are dropped.
  cancelled_ = true;
  installationOver();
  install_.stop();
}

void CMainWnd::installationShown() {
  if (!window_ && pageOverride_ == nullptr) return;
  // The panel call is kept, not made, so only a page loaded anew is given it.
  page().keep(kPanelSlot, "showProgressPanel", {});
  page().setLeaveWarning(true);
}

void CMainWnd::installationOver() {
  if (!window_ && pageOverride_ == nullptr) return;
  page().setLeaveWarning(false);
}

void CMainWnd::cancelConnect() {
  cancelInstall();
  // Ends the loop with exit code 0, whether or not an installation was running.
  PostMessage(WM_QUIT, 0, 0);
}

void CMainWnd::responseReconnect(bool retry) {
  // The question slot is forgotten and both flags are cleared for either answer. After a refusal
  // the counter stays past the budget, so the next error asks again at once.
  if (window_ || pageOverride_ != nullptr) page().forget(kQuestion.slot);
  reconnectGivenUp_ = false;
  confirmShown_ = false;
  if (!retry) return;
  // The counter is reset before the restart, so errors from the new run get the full budget again.
  errorCount_.exchange(0);
  // On failure BeginInstall has already told the page why.
  (void)BeginInstall();
  // The indicator is posted after the restart, even if BeginInstall failed.
  PostMessage(WM_RECONNECTING, 1);
  std::lock_guard lock(reconnectMutex_);
  reconnectingShown_ = true;
}

}  // namespace tl
