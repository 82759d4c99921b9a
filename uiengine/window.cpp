/*
 * Shows a window as a page served over a loopback HTTP server and opened in a browser. Server
 * threads screen each request with a RequestGuard, then hand all UI-thread state to the message
 * queue through onUi, which blocks for a result, or postUi, which does not; run() drains that
 * queue. Native calls arrive as POSTs, while calls into the page go out over the event channel
 * with numeric ids and come back through /__tl/result. loadFile or show starts the server, and
 * show then creates the launch folder and starts a browser. launch_, results_ and attributes_ are
 * shared with server threads under their own mutexes.
 */
#include "uiengine/window.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <atomic>
#include <thread>

#include <httplib.h>

#include "platform/browser_host.h"
#include "platform/process_watch.h"
#include "platform/signals.h"
#include "uiengine/browser_launcher.h"
#include "uiengine/event_channel.h"
#include "uiengine/loopback_server.h"
#include "uiengine/message_queue.h"
#include "uiengine/page_transform.h"
#include "uiengine/request_guard.h"
#include "uiengine/script_assets.h"
#include "uiengine/utf16.h"

namespace tl::ui {

namespace {

// Accepts only a whole positive decimal number: "1500" gives 1500 ms, while "15s", "", "0" and
// "-5" give nothing, so the default stays.
std::optional<std::chrono::milliseconds> millisecondsFromEnvironment(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  const long long ms = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace

WindowOptions WindowOptions::fromEnvironment() {
  WindowOptions options;
  const char* headless = std::getenv("TESSALUNE_UI_HEADLESS");
  // Only exactly "1" turns headless on; "true" or "yes" leave it off.
  options.headless = headless != nullptr && std::string(headless) == "1";
  if (const auto grace = millisecondsFromEnvironment("TESSALUNE_UI_CLOSE_GRACE_MS")) options.closeGrace = *grace;
  if (const auto limit = millisecondsFromEnvironment("TESSALUNE_UI_CONNECT_LIMIT_MS")) options.connectLimit = *limit;
  return options;
}

namespace {

// Enforced twice: admit passes it as the body limit, and set_payload_max_length applies it to
// httplib.
constexpr std::size_t kMaxBody = 256 * 1024;
constexpr std::size_t kMaxSessionBody = 4 * 1024;  // the posted key, and little else
constexpr std::size_t kMaxUrl = 2048;
constexpr std::string_view kEventsPath = "/__tl/events";
// fetch_add gives each window a distinct handle, counting up from this starting value.
std::atomic<std::uintptr_t> nextHandle{0x10000};

// Returns nothing for an absent header so the guard can tell missing from empty.
std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

// Escapes every character that could end or break a double-quoted HTML attribute, since bootPage
// puts the start path inside one.
std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Keeps letters, digits and "/-._~" and writes every other byte as uppercase %XX, e.g. "my
// page.htm" becomes "my%20page.htm"; each byte of a multi-byte UTF-8 character is escaped
// separately.
std::string percentEncodePath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Only plain https addresses leave the window: no other schemes, no credentials, no control characters.
bool isSafeExternalUrl(std::string_view url) {
  if (url.size() > kMaxUrl || !url.starts_with("https://") || url.size() == 8) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7F || c == '\\' || c == '"' || c == '<' || c == '>' || c == '`') return false;
  const std::string_view rest = url.substr(8);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return !authority.empty() && authority.find('@') == std::string_view::npos;
}

// The replace handler substitutes invalid UTF-8 in strings instead of letting dump throw.
void sendJson(httplib::Response& res, const nlohmann::json& body) {
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

std::optional<nlohmann::json> parseBody(const httplib::Request& req) {
  // With exceptions disabled, bad JSON comes back discarded rather than throwing; arrays and
  // scalars are refused as well, so handlers can look keys up directly.
  auto parsed = nlohmann::json::parse(req.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

class Window::Impl {
 public:
  // Members initialize in declaration order, and options_ is declared above events_, so
  // options_.closeGrace is set before events_ reads it. The channel's callback posts close to the
  // UI thread rather than calling it from the caller's thread.
  explicit Impl(WindowOptions options)
      : options_(std::move(options)),
        handle_(nextHandle.fetch_add(1)),
        events_(options_.closeGrace, [this] { postUi([this] { close(); }); }) {}

  // The order matters: stopping the queue first breaks the promises of threads blocked in onUi so
  // they return; closing events ends open streams; only then can server_->stop finish its threads.
  ~Impl() {
    // Waiting server threads see their UI tasks dropped and return; then the server can stop.
    queue_.stop(0);
    events_.close();
    endBrowser();
    if (server_) server_->stop();
  }

  // --- UI thread state
  LoadHandler loadHandler_;
  MessageHandler messageHandler_;
  std::shared_ptr<NativeObject> native_;
  std::function<void()> destroyedHandler_;
  std::function<std::u16string()> folderChooser_;
  std::shared_ptr<FolderSource> folderSource_;
  std::function<void(const std::string&)> externalLinkHandler_;
  // Replaced by loadFile and placed in the boot page's data-start attribute.
  std::string startPath_ = "/index.htm";
  bool closed_ = false;

  WindowOptions options_;
  std::uintptr_t handle_;
  MessageQueue queue_;
  EventChannel events_;

  std::unique_ptr<LoopbackServer> server_;
  // Zero until ensureServer has a listening socket.
  int port_ = 0;
  // Empty until ensureServer, which sets it before routes or serve can call it.
  std::optional<RequestGuard> guard_;
  // Set by show() on the UI thread while the server (listening since loadFile) may already serve the session.
  std::mutex launchMutex_;
  std::unique_ptr<LaunchFolder> launch_;
  std::string address_;
  // The app-mode browser we started on a private profile (UI thread).
  std::optional<int> appBrowser_;

  std::mutex resultsMutex_;
  // Callbacks waiting for the page's answer, keyed by call id; /__tl/result removes them.
  // questionSlots_ maps the same ids to event slots to forget once answered.
  std::map<std::uint64_t, std::function<void(const Value&)>> results_;
  std::map<std::uint64_t, std::string> questionSlots_;  // calls kept for reloads until they are answered
  // Shared by callPageFunction and keepPageCall and advanced only under resultsMutex_, so ids are
  // never reused.
  std::uint64_t nextCallId_ = 1;

  mutable std::mutex attributesMutex_;
  // Written by the /__tl/window handler on a server thread and copied out by attributes().
  WindowAttributes attributes_;

  // Work for the UI thread. The queue refuses it only once the window has closed, when it no longer matters.
  void postUi(MessageQueue::Task task) { static_cast<void>(queue_.post(std::move(task))); }

  // Called from server threads: it blocks until the UI thread has run work and returns its result.
  // It returns nothing if the queue refuses the task, if the task is dropped at close, or if work
  // throws, since the future rethrows and the catch swallows it.
  template <typename F>
  auto onUi(F work) -> std::optional<decltype(work())> {
    using R = decltype(work());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto result = task->get_future();
    // Only the queue holds the task: when the window closes, dropping it wakes us with a broken promise.
    if (!queue_.post([task = std::move(task)] { (*task)(); })) return std::nullopt;
    try {
      return result.get();
    } catch (...) {
      return std::nullopt;
    }
  }

  // closed_ makes repeat calls no-ops. Events close before the destroyed handler runs, and that
  // handler's exceptions are swallowed so the queue is still stopped and run() can return.
  void close() {
    if (closed_) return;
    closed_ = true;
    events_.close();
    if (destroyedHandler_) {
      try {
        destroyedHandler_();
      } catch (...) {
      }
    }
    queue_.stop(0);
  }

  // The private profile may go only once its browser has: it writes there until it ends. The page was told to
  // close; a browser still running after that is ours alone and is asked to end.
  void endBrowser() {
    // Reset before waiting so a second call, such as from the destructor after close, does
    // nothing.
    if (!appBrowser_) return;
    const platform::ProcessId pid = *appBrowser_;
    appBrowser_.reset();
    // Gives the browser up to 10 seconds to exit by itself, then asks it to end and waits up to 10
    // more.
    if (platform::waitForProcessEnd(pid, std::chrono::seconds(10))) return;
    if (platform::askProcessToEnd(pid)) static_cast<void>(platform::waitForProcessEnd(pid, std::chrono::seconds(10)));
  }

  void printAddress() {
    if (options_.printAddress) {
      options_.printAddress(address_);
    } else {
      // Flushed at once so a process reading a pipe sees the address immediately.
      std::printf("tessalune-ui: %s\n", address_.c_str());
      std::fflush(stdout);
    }
  }

  // Idempotent, since both loadFile and show call it. guard_ must exist before addRoutes and
  // serve, because every handler and admit use it, and a failed listen throws.
  void ensureServer() {
    if (server_) return;
    // A browser that goes away mid-write must not kill the process.
    platform::ignoreBrokenPipes();
    server_ = std::make_unique<LoopbackServer>();
    if (!server_->listen()) throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = server_->port();
    guard_.emplace(port_, makeSecret());
    server_->set_payload_max_length(kMaxBody);
    server_->set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return screen(req, res); });
    addRoutes();
    server_->serve([this](const RequestHead& head) { return admit(head); });
  }

  // Runs for every request head on the server's connection loop, before any of its body is read: what the
  // guard refuses never reaches a handler thread, and only the page's own requests may send a body.
  Admission admit(const RequestHead& head) const {
    // Runs the same guard check as screen, which checks again after the body is read; the status
    // codes match screen's.
    const RequestFacts facts{head.method,        head.path,          head.field("Host"),
                             head.field("Origin"), head.field("Cookie"), head.field("Sec-Fetch-Site")};
    switch (guard_->check(facts)) {
      case Verdict::Allow: break;
      case Verdict::WrongHost: return {Admission::Kind::Refuse, 421, 0};
      case Verdict::WrongMethod: return {Admission::Kind::Refuse, 405, 0};
      case Verdict::WrongOrigin:
      case Verdict::NoSession: return {Admission::Kind::Refuse, 403, 0};
    }
    // The session route needs only the posted key, the event route is a stream with no body, and
    // every other admitted request may carry up to kMaxBody.
    if (head.path == RequestGuard::kSessionPath) return {Admission::Kind::Serve, 0, kMaxSessionBody};
    if (head.path == kEventsPath) return {Admission::Kind::Stream, 0, 0};
    return {Admission::Kind::Serve, 0, kMaxBody};
  }

  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) {
    // Only a request the browser marks as loading into an iframe may be framed, and then only by
    // the same origin.
    const bool framed = header(req, "Sec-Fetch-Dest").value_or("") == "iframe";
    // Pages may be framed only by our own pages (in-page modal dialogs), never by anyone else.
    res.set_header("Content-Security-Policy",
                   std::string("default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors ") +
                       (framed ? "'self'" : "'none'"));
    res.set_header("X-Frame-Options", framed ? "SAMEORIGIN" : "DENY");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cross-Origin-Resource-Policy", "same-origin");

    RequestFacts facts{req.method, req.path, header(req, "Host"), header(req, "Origin"), header(req, "Cookie"),
                       header(req, "Sec-Fetch-Site")};
    switch (guard_->check(facts)) {
      // Unhandled lets httplib go on to the matching route; every refusal ends here with "refused"
      // and its status.
      case Verdict::Allow: return httplib::Server::HandlerResponse::Unhandled;
      case Verdict::WrongHost: res.status = 421; break;
      case Verdict::WrongMethod: res.status = 405; break;
      case Verdict::WrongOrigin:
      case Verdict::NoSession: res.status = 403; break;
    }
    res.set_content("refused\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  }

  std::string bootPage() const {
    // Read through onUi by the handlers, since startPath_ belongs to the UI thread.
    return "<!DOCTYPE html><html data-start=\"" + htmlEscape(startPath_) +
           "\"><head><meta charset=\"utf-8\"><title>Tessalune</title><script src=\"/__tl/boot.js\"></script>"
           "</head><body></body></html>\n";
  }

  void addRoutes() {
    auto& s = *server_;
    s.Post(std::string(RequestGuard::kSessionPath), [this](const httplib::Request& req, httplib::Response& res) {
      // A missing or wrong key gets 403 without the cookie.
      if (!req.has_param("key") || !guard_->sessionKeyMatches(req.get_param_value("key"))) {
        res.status = 403;
        res.set_content("refused\n", "text/plain");
        return;
      }
      {
        std::lock_guard lock(launchMutex_);
        // Taken under launchMutex_ because show may be creating launch_ on the UI thread while
        // this runs.
        if (launch_) launch_->forgetRedirect();
      }
      res.set_header("Set-Cookie", guard_->sessionCookie());
      // After the window closes, onUi yields nothing and the page is empty, though the cookie is
      // still set.
      res.set_content(onUi([this] { return bootPage(); }).value_or(""), "text/html; charset=utf-8");
    });
    s.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(onUi([this] { return bootPage(); }).value_or(""), "text/html; charset=utf-8");
    });
    s.Get("/__tl/boot.js", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(bootScript()), "text/javascript; charset=utf-8");
    });
    s.Get(std::string(kScriptModulePath), [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(sciterModuleScript()), "text/javascript; charset=utf-8");
    });
    s.Get(std::string(kEventsPath), [this](const httplib::Request& req, httplib::Response& res) {
      std::string page = req.has_param("page") ? req.get_param_value("page") : std::string();
      // A page name over 64 bytes is dropped to empty rather than refused.
      if (page.size() > 64) page.clear();
      res.set_chunked_content_provider("text/event-stream", [this, page](std::size_t, httplib::DataSink& sink) {
        // serve blocks for the life of the stream, writing through the sink; when it returns the
        // stream is ended and the provider reports success.
        events_.serve(page, [&](std::string_view bytes) { return sink.write(bytes.data(), bytes.size()); });
        sink.done();
        return true;
      });
    });
    s.Get("/__tl/native", [this](const httplib::Request&, httplib::Response& res) {
      auto table = onUi([this] {
        // With no native object the page still gets empty method and property lists.
        return native_ ? native_->describe() : nlohmann::json{{"methods", nlohmann::json::array()},
                                                              {"properties", nlohmann::json::array()}};
      });
      if (!table) return unavailable(res);
      sendJson(res, {{"handle", handle_}, {"native", *table}});
    });
    s.Post("/__tl/call", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = parseBody(req);
      // name must be a string; args is optional, and a non-array args is treated as no arguments.
      if (!body || !body->contains("name") || !(*body)["name"].is_string()) return badRequest(res);
      std::vector<Value> args;
      if (const auto it = body->find("args"); it != body->end() && it->is_array())
        for (const auto& a : *it) args.push_back(fromWire(a));
      const std::string name = (*body)["name"];
      auto result = onUi([this, name, args = std::move(args)]() mutable {
        // The lambda is mutable so args can be moved into the call; a missing native object is an
        // error value, not an HTTP error.
        return native_ ? native_->call(name, std::move(args)) : Value::error(u"no native interface");
      });
      if (!result) return unavailable(res);
      sendJson(res, {{"value", toWire(*result)}});
    });
    s.Post("/__tl/get", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = parseBody(req);
      if (!body || !body->contains("name") || !(*body)["name"].is_string()) return badRequest(res);
      const std::string name = (*body)["name"];
      auto result = onUi([this, name] { return native_ ? native_->get(name) : Value::error(u"no native interface"); });
      if (!result) return unavailable(res);
      sendJson(res, {{"value", toWire(*result)}});
    });
    s.Post("/__tl/result", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = parseBody(req);
      // The id must be a non-negative integer; negative or fractional ids get 400.
      if (!body || !body->contains("id") || !(*body)["id"].is_number_unsigned()) return badRequest(res);
      const std::uint64_t id = (*body)["id"];
      // An answer with no value counts as undefined.
      const Value value = body->contains("value") ? fromWire((*body)["value"]) : Value();
      std::function<void(const Value&)> callback;
      {
        std::lock_guard lock(resultsMutex_);
        const auto it = results_.find(id);
        // Unknown or already answered ids find nothing here, and the reply is still ok, so a
        // duplicate answer is ignored.
        if (it != results_.end()) {
          callback = std::move(it->second);
          results_.erase(it);
        }
        if (const auto q = questionSlots_.find(id); q != questionSlots_.end()) {
          events_.forget(q->second);
          questionSlots_.erase(q);
        }
      }
      // The callback runs on the UI thread, outside resultsMutex_.
      if (callback) postUi([callback = std::move(callback), value] { callback(value); });
      sendJson(res, {{"ok", true}});
    });
    s.Post("/__tl/close", [this](const httplib::Request&, httplib::Response& res) {
      // Answered at once; close itself runs later on the UI thread.
      postUi([this] { close(); });
      sendJson(res, {{"ok", true}});
    });
    s.Post("/__tl/window", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = parseBody(req);
      if (!body) return badRequest(res);
      const auto text = [&](const char* key) {
        const auto it = body->find(key);
        return it != body->end() && it->is_string() ? utf8ToUtf16(it->get<std::string>()) : std::u16string();
      };
      const auto number = [&](const char* key) {
        const auto it = body->find(key);
        return it != body->end() && it->is_number_integer() ? it->get<int>() : 0;
      };
      // Each post replaces every attribute: {"title":"A"} leaves width and height at 0 and
      // resizable true, since only the text "false" turns resizing off and non-integer sizes read
      // as 0.
      std::lock_guard lock(attributesMutex_);
      attributes_.title = text("title");
      attributes_.frame = text("frame");
      attributes_.icon = text("icon");
      attributes_.width = number("width");
      attributes_.height = number("height");
      attributes_.resizable = text("resizable") != u"false";
      sendJson(res, {{"ok", true}});
    });
    s.Post("/__tl/select-folder", [this](const httplib::Request&, httplib::Response& res) {
      // With a folder source the page is told to show its in-page picker; otherwise the chooser
      // runs on the UI thread, and no chooser gives an empty string.
      if (onUi([this] { return folderSource_ != nullptr; }).value_or(false)) return sendJson(res, {{"picker", true}});
      auto chosen = onUi([this] { return folderChooser_ ? folderChooser_() : std::u16string(); });
      if (!chosen) return unavailable(res);
      sendJson(res, {{"value", utf16ToUtf8(*chosen)}});
    });
    s.Get("/__tl/folder-picker.htm", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(folderPickerPage()), "text/html; charset=utf-8");
    });
    s.Get("/__tl/folder-picker.js", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(folderPickerScript()), "text/javascript; charset=utf-8");
    });
    s.Post("/__tl/folders", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = parseBody(req);
      if (!body) return badRequest(res);
      // The parsed body is copied into the task because the handler's copy goes away if onUi
      // returns early.
      auto reply = onUi([this, request = *body] {
        return folderSource_ ? handleFolderRequest(*folderSource_, request) : nlohmann::json{{"error", "no folders"}};
      });
      if (!reply) return unavailable(res);
      sendJson(res, *reply);
    });
    s.Post("/__tl/open", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = parseBody(req);
      if (!body || !body->contains("url") || !(*body)["url"].is_string()) return badRequest(res);
      const std::string url = (*body)["url"];
      if (!isSafeExternalUrl(url)) {
        res.status = 400;
        return sendJson(res, {{"error", "only https addresses open outside the window"}});
      }
      // The link opens later on the UI thread; the page has already been answered.
      postUi([this, url] { openExternal(url); });
      sendJson(res, {{"ok", true}});
    });
    // Registered last so the specific routes above match first; httplib tries handlers in
    // registration order.
    s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { servePage(req, res); });
  }

  static void badRequest(httplib::Response& res) {
    res.status = 400;
    res.set_content("bad request\n", "text/plain");
  }
  static void unavailable(httplib::Response& res) {
    res.status = 503;
    res.set_content("window closed\n", "text/plain");
  }

  void openExternal(const std::string& url) {
    // A set handler takes every link; with none, a headless window drops the link.
    if (externalLinkHandler_) return externalLinkHandler_(url);
    // The page was answered when the link was accepted; a desktop without an opener has no one to tell.
    if (!options_.headless) static_cast<void>(platform::openInDefaultBrowser(url));
  }

  // Loads one item through the host, on the UI thread.
  std::optional<std::vector<std::uint8_t>> load(const std::string& item) {
    LoadRequest request(std::u16string(kAppUrlPrefix) + utf8ToUtf16(item));
    // No handler, or a handler that discards the request, means the item does not exist.
    if (!loadHandler_ || loadHandler_(request) == LoadResult::Discard) return std::nullopt;
    return request.data();
  }

  void servePage(const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    // Overlong paths, NULs, backslashes, ".." segments and the /__tl/ namespace all get 404:
    // "/a/../b" and "/a/.." are refused, while "/a..b" is allowed.
    const bool unsafe = path.size() > kMaxUrl || path.find('\0') != std::string::npos ||
                        path.find('\\') != std::string::npos || path.find("/../") != std::string::npos ||
                        path.ends_with("/..") || path.starts_with("/__tl/");
    std::optional<std::vector<std::uint8_t>> data;
    if (!unsafe) {
      // Loading and rewriting run on the UI thread because loadHandler_ belongs to it; the item is
      // the path without its leading slash.
      data = onUi([this, item = path.substr(1)]() -> std::optional<std::vector<std::uint8_t>> {
               auto bytes = load(item);
               if (!bytes) return std::nullopt;
               const std::string type = contentTypeFor(item);
               if (type.starts_with("text/html")) {
                 // Includes resolve relative to the page's folder: "pages/main.htm" gives base
                 // "pages/", and a top-level item gives "".
                 const auto slash = item.find_last_of('/');
                 std::string text = expandIncludes(std::string(bytes->begin(), bytes->end()),
                                                   slash == std::string::npos ? "" : item.substr(0, slash + 1),
                                                   [this](const std::string& p) -> std::optional<std::string> {
                                                     auto b = load(p);
                                                     if (!b) return std::nullopt;
                                                     return std::string(b->begin(), b->end());
                                                   });
                 return std::vector<std::uint8_t>(text.begin(), text.end());
               }
               if (type.starts_with("text/javascript")) {
                 std::string text = rewriteModuleNames(std::string(bytes->begin(), bytes->end()));
                 return std::vector<std::uint8_t>(text.begin(), text.end());
               }
               return bytes;
             }).value_or(std::nullopt);
    }
    if (!data) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    res.set_content(std::string(data->begin(), data->end()), contentTypeFor(path));
  }
};

Window::Window(WindowOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Window::~Window() = default;

void Window::setLoadHandler(LoadHandler handler) { impl_->loadHandler_ = std::move(handler); }
void Window::setMessageHandler(MessageHandler handler) { impl_->messageHandler_ = std::move(handler); }
void Window::setNativeObject(std::shared_ptr<NativeObject> object) { impl_->native_ = std::move(object); }
void Window::setDestroyedHandler(std::function<void()> handler) { impl_->destroyedHandler_ = std::move(handler); }
void Window::setFolderChooser(std::function<std::u16string()> chooser) { impl_->folderChooser_ = std::move(chooser); }
void Window::setFolderSource(std::shared_ptr<FolderSource> source) { impl_->folderSource_ = std::move(source); }
void Window::setExternalLinkHandler(std::function<void(const std::string&)> handler) {
  impl_->externalLinkHandler_ = std::move(handler);
}

void Window::loadFile(std::u16string url) {
  // A URL that yields no app item leaves startPath_ as it was but still starts the server.
  if (const auto item = appItemPath(url)) {
    // Appending (rather than "/" + temporary) also keeps GCC 12's -Wrestrict false positive away at -O3.
    std::string path = "/";
    // Encoded so the path sits in the boot page as a URL, e.g. a space becomes %20.
    path += percentEncodePath(utf16ToUtf8(*item));
    impl_->startPath_ = std::move(path);
  }
  impl_->ensureServer();
}

void Window::show() {
  impl_->ensureServer();
  // A window closed before it was shown opens no browser.
  if (impl_->closed_) return;
  {
    std::lock_guard lock(impl_->launchMutex_);
    // A second show finds launch_ set and returns, so only one launch folder and browser are made.
    if (impl_->launch_) return;
    impl_->launch_ = std::make_unique<LaunchFolder>(origin() + std::string(RequestGuard::kSessionPath),
                                                    impl_->guard_->secret());
  }
  // Only this thread sets launch_: reading it here needs no lock.
  impl_->address_ = impl_->launch_->address();
  // Headless mode prints the address and starts no browser.
  if (impl_->options_.headless) return impl_->printAddress();
  std::optional<std::pair<int, int>> size;
  // The start page is read once to find any size it asks for; an unloadable page just leaves the
  // size unset.
  if (const auto page = impl_->load(impl_->startPath_.substr(1))) size = requestedWindowSize(*page);
  const BrowserChoice browser = chooseBrowser(impl_->address_, impl_->launch_->folder() / "profile", size);
  std::optional<int> pid;
  bool started = false;
  // The default browser yields no process id; only a spawned browser gives one.
  if (browser.kind == BrowserKind::Default) {
    started = platform::openInDefaultBrowser(impl_->address_);
  } else if (browser.kind != BrowserKind::None) {
    pid = spawnDetached(browser.argv);
    started = pid.has_value();
  }
  if (!started) {
    // Nobody sees the page yet: the address is for the user to open, and the window waits as when headless.
    std::fprintf(stderr, "tessalune-ui: no browser could be started; open the address below\n");
    return impl_->printAddress();
  }
  // Only an app-mode browser is remembered, so endBrowser waits only for a browser on the private
  // profile.
  if (browser.kind == BrowserKind::AppMode) impl_->appBrowser_ = *pid;
  // The page is expected to open its event stream within connectLimit.
  impl_->events_.expectConnectionWithin(impl_->options_.connectLimit);
}

void Window::close() { impl_->close(); }

// Tasks posted by onUi and postUi run inside this call, so its caller is the UI thread.
int Window::run() { return impl_->queue_.run(); }

bool Window::post(const Message& message) {
  // A quit message becomes postQuit with wParam as the exit code; any other message is copied into
  // a task for the message handler on the UI thread.
  if (message.id == kQuitMessage) return postQuit(static_cast<int>(message.wParam));
  Impl* impl = impl_.get();
  return impl->queue_.post([impl, message] {
    if (impl->messageHandler_) impl->messageHandler_(message);
  });
}

bool Window::postQuit(int exitCode) { return impl_->queue_.postQuit(exitCode); }

void Window::callPageFunction(std::string name, std::vector<Value> args, std::function<void(const Value&)> onResult,
                              KeepForReload keep) {
  if (impl_->closed_) return;
  nlohmann::json wireArgs = nlohmann::json::array();
  // Arguments are converted before the lock so resultsMutex_ covers only the id and map updates.
  for (const Value& a : args) wireArgs.push_back(toWire(a));
  std::uint64_t id = 0;
  {
    std::lock_guard lock(impl_->resultsMutex_);
    id = impl_->nextCallId_++;
    if (onResult) impl_->results_.emplace(id, std::move(onResult));
    // A slot is recorded only when the call is kept until answered and has a slot name, so
    // /__tl/result can forget it.
    if (keep.untilAnswered && !keep.slot.empty()) impl_->questionSlots_[id] = keep.slot;
  }
  impl_->events_.send({{"kind", "call"}, {"id", id}, {"name", name}, {"args", wireArgs}}, keep.slot);
}

void Window::keepPageCall(const std::string& slot, std::string name, std::vector<Value> args) {
  // An id is taken, but no callback is registered, so any answer to this kept call is ignored.
  nlohmann::json wireArgs = nlohmann::json::array();
  for (const Value& a : args) wireArgs.push_back(toWire(a));
  std::uint64_t id = 0;
  {
    std::lock_guard lock(impl_->resultsMutex_);
    id = impl_->nextCallId_++;
  }
  impl_->events_.keep(slot, {{"kind", "call"}, {"id", id}, {"name", name}, {"args", wireArgs}});
}

void Window::forgetPageCall(const std::string& slot) { impl_->events_.forget(slot); }

void Window::setLeaveWarning(bool on) {
  if (impl_->closed_) return;
  // Sent under its own fixed slot name, like other slotted events.
  impl_->events_.send({{"kind", "leave-warning"}, {"on", on}}, "tl.leave-warning");
}

std::uintptr_t Window::handle() const { return impl_->handle_; }
bool Window::isClosed() const { return impl_->closed_; }
int Window::port() const { return impl_->port_; }
// Empty until ensureServer has created the guard.
std::string Window::origin() const { return impl_->guard_ ? impl_->guard_->origin() : std::string(); }
std::string Window::address() const { return impl_->address_; }

WindowAttributes Window::attributes() const {
  // Returns a copy taken under the lock, since server threads may be writing.
  std::lock_guard lock(impl_->attributesMutex_);
  return impl_->attributes_;
}

}  // namespace tl::ui
