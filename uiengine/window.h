#pragma once
// The engine window: a page shown in a real browser, served from a loopback HTTP server, with a message
// queue on the thread that calls run() (the UI thread).
//
// Threads: post() and postQuit() may be called from any thread. Everything else belongs to the UI thread,
// and every handler (load, message, native methods, page-call results, destroyed) runs there, inside run(),
// one at a time in the order the events arrived.
//
// Typical host:
//   tl::ui::Window window;
//   window.setLoadHandler(...);                 // serve "this://app/..." from a PageArchive
//   window.setNativeObject(nativeInterface);
//   window.setMessageHandler(...);              // posted messages, e.g. worker reports
//   window.loadFile(u"this://app/index.htm");
//   window.show();
//   return window.run();                        // until the page closes the window or a quit message
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uiengine/folder_picker.h"
#include "uiengine/load_request.h"
#include "uiengine/native_object.h"
#include "uiengine/value.h"

namespace tl::ui {

struct Message {
  std::uint32_t id = 0;
  std::uint32_t wParam = 0;
  std::uint32_t lParam = 0;
};

// Posting this ends run() with wParam as the exit code (after the messages posted before it).
inline constexpr std::uint32_t kQuitMessage = 0x12;

struct WindowOptions {
  // Print the address instead of opening a browser (tests, remote use). Default: TESSALUNE_UI_HEADLESS=1.
  bool headless = false;
  // How long a connected page may be without its event stream before the window counts as closed.
  // Default 3 s, or TESSALUNE_UI_CLOSE_GRACE_MS.
  std::chrono::milliseconds closeGrace{3000};
  // How long a page shown in a browser may take to connect before the window counts as closed (the
  // browser was closed or never came up). Applied only where a browser was started: a printed address (headless,
  // or no browser to start) may be opened by someone later.
  // Default 120 s, or TESSALUNE_UI_CONNECT_LIMIT_MS.
  std::chrono::milliseconds connectLimit{120000};
  // Where the headless address goes; standard output when empty.
  std::function<void(const std::string& address)> printAddress;

  static WindowOptions fromEnvironment();
};

// The page's window attributes (root element window-title, window-width, ...), as the page reported them.
struct WindowAttributes {
  std::u16string title;
  std::u16string frame;
  std::u16string icon;
  int width = 0;
  int height = 0;
  bool resizable = true;
};

// How a page call is made again when the window's page is loaded anew (the user reloads it). The newest call
// of each slot goes to the new page first, in the order the calls were made, before any later call.
struct KeepForReload {
  std::string slot;            // empty: the call is not made again
  bool untilAnswered = false;  // only until the page has returned the call's result (a question to the user)
};

class Window {
 public:
  explicit Window(WindowOptions options = WindowOptions::fromEnvironment());
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // --- set-up (UI thread)
  using LoadHandler = std::function<LoadResult(LoadRequest&)>;
  using MessageHandler = std::function<void(const Message&)>;
  void setLoadHandler(LoadHandler handler);
  void setMessageHandler(MessageHandler handler);
  void setNativeObject(std::shared_ptr<NativeObject> object);
  // Called once, on the UI thread, when the window closes (before run() returns).
  void setDestroyedHandler(std::function<void()> handler);
  // Window.this.selectFolder(): returns a "file://" URL, or empty when nothing was chosen. Without a
  // chooser nothing is ever chosen.
  void setFolderChooser(std::function<std::u16string()> chooser);
  // Window.this.selectFolder() opens the engine's in-page folder picker over this source instead (see
  // folder_picker.h); it works in any browser, headless included.
  void setFolderSource(std::shared_ptr<FolderSource> source);
  // Links with target "@system" (https only). Default: opened with xdg-open unless headless.
  void setExternalLinkHandler(std::function<void(const std::string& httpsUrl)> handler);

  // The first page, e.g. u"this://app/index.htm". Starts the server.
  void loadFile(std::u16string url);
  // Opens the page in the user's browser (see chooseBrowser in browser_launcher.h), or prints its address when
  // headless or when there is no browser to open it with (then the window waits for someone to open it). When a
  // browser was started but the page does not connect within the connect limit, the window closes. A browser
  // started in app mode gets a private profile, removed (once that browser has ended) with the window.
  void show();
  // Closes the window: the page is told to close and run() returns 0.
  void close();
  // Runs the message queue until the window closes (0) or a quit message arrives (its code).
  int run();

  // --- any thread
  // False when the window is gone: the message is lost.
  [[nodiscard]] bool post(const Message& message);
  [[nodiscard]] bool postQuit(int exitCode);

  // --- UI thread
  // Calls a global function of the page with the arguments. Calls made before the page is ready are
  // delivered in order when it is. onResult (optional) runs later on the UI thread with the function's
  // result, undefined when the page has no such function, or an error value when the function threw.
  void callPageFunction(std::string name, std::vector<Value> args,
                        std::function<void(const Value&)> onResult = {}, KeepForReload keep = {});
  // A call made only on pages loaded anew (after a reload), not on the current one; kept under slot.
  void keepPageCall(const std::string& slot, std::string name, std::vector<Value> args);
  void forgetPageCall(const std::string& slot);
  // While on, the browser asks the user before the page is left (the window closed or reloaded), where the
  // browser allows a page to ask. Closing the window from native code never asks.
  void setLeaveWarning(bool on);

  // A number identifying the window (never 0).
  std::uintptr_t handle() const;
  bool isClosed() const;
  // The server's port, 0 before loadFile().
  int port() const;
  // "http://127.0.0.1:PORT".
  std::string origin() const;
  WindowAttributes attributes() const;
  // The address shown to the user or printed (a file: URL of the redirect file); empty before show().
  std::string address() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tl::ui
