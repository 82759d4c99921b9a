// Requests against a running window's server, as other programs and web sites could send them.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/raw_connection.h"
#include "tests/support/temp_dir.h"
#include "uiengine/window.h"

namespace tl::ui {
namespace {

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

// The redirect file's path from the file: URL the window prints (Windows: "file:///C:/...", percent-encoded).
std::filesystem::path redirectFile(const std::string& address) {
#ifdef _WIN32
  std::string text;
  for (std::size_t i = std::string("file:///").size(); i < address.size(); ++i) {
    if (address[i] == '%' && i + 2 < address.size()) {
      text.push_back(static_cast<char>(std::stoi(address.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      text.push_back(address[i]);
    }
  }
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
  return address.substr(std::string("file://").size());
#endif
}

// One raw HTTP/1.1 exchange, so that every header (or its absence) is exactly what the case says.
Reply exchange(const char* address, int port, const std::string& request) {
  Reply reply;
  test::RawConnection connection(address, port);
  // A connection that cannot be made leaves status 0, the result the listening test expects for
  // 127.0.0.2.
  if (!connection.connected()) return reply;
  connection.send(request);
  std::string raw;
  // Reads until the peer ends the connection, or until a whole answer is in: the head plus as many
  // body bytes as its Content-Length says.
  while (connection.receive(raw) == test::RawConnection::Got::Data) {
    const auto end = raw.find("\r\n\r\n");
    // A streaming answer never ends; its head is all a case needs.
    if (end != std::string::npos && raw.find("text/event-stream") != std::string::npos) break;
    if (end != std::string::npos) {
      std::smatch length;
      const std::string head = raw.substr(0, end);
      // The match ignores case. If the blank line is at offset 100 and the length is 11, the loop
      // stops once raw holds at least 115 bytes.
      if (std::regex_search(head, length, std::regex("Content-Length: (\\d+)", std::regex::icase)) &&
          raw.size() >= end + 4 + std::stoul(length[1].str()))
        break;
    }
  }
  // Without a blank line, substr(0, npos) keeps all of raw as the head and the body stays empty.
  const auto end = raw.find("\r\n\r\n");
  reply.head = raw.substr(0, end);
  reply.body = end == std::string::npos ? "" : raw.substr(end + 4);
  // Bytes 9 to 11 of "HTTP/1.1 200 OK" are the status digits. The size check makes sure they were
  // received; otherwise status stays 0.
  if (raw.size() > 12) reply.status = std::stoi(raw.substr(9, 3));
  return reply;
}

class RunningWindow : public testing::Test {
 protected:
  // The window is headless, so its address goes to address_ through printAddress and no browser
  // starts. The grace of one hour keeps cases that open no event stream from counting as a closed
  // window.
  void SetUp() override {
    WindowOptions options;
    options.headless = true;
    options.closeGrace = std::chrono::hours(1);
    options.printAddress = [this](const std::string& a) { address_ = a; };
    window_ = std::make_unique<Window>(options);
    window_->setLoadHandler([](LoadRequest& request) {
      // Only index.htm is served; any other item is discarded, which the missing-page case expects
      // as 404.
      if (appItemPath(request.url()) != u"index.htm") return LoadResult::Discard;
      const std::string page = "<html><body>page</body></html>";
      request.dataReady({page.begin(), page.end()});
      return LoadResult::Ok;
    });
    auto native = std::make_shared<NativeObject>();
    // ping returns 1, which the successful call case expects to read back as {"value":1}.
    native->addMethod("ping", 0, [](std::span<const Value>) { return Value(1); });
    window_->setNativeObject(native);
    window_->loadFile(u"this://app/index.htm");
    window_->show();
    // The port is read after loadFile(), since port() is 0 before it.
    port_ = window_->port();
    // run() gets a thread of its own so this thread can send requests while the window answers
    // them.
    loop_ = std::thread([this] { window_->run(); });
    // The test reads address_ right after show(), so the address must already be printed by then.
    // The redirect file's hidden "key" field holds the hex secret that the cookie later carries.
    const std::string redirect = test::readFile(redirectFile(address_));
    std::smatch key;
    ASSERT_TRUE(std::regex_search(redirect, key, std::regex("name=\"key\" value=\"([0-9a-f]+)\"")));
    secret_ = key[1].str();
  }
  void TearDown() override {
    static_cast<void>(window_->postQuit(0));  // refused when the case closed the window itself
    // The loop thread is joined before the window is destroyed, because that thread is still using
    // it.
    loop_.join();
    window_.reset();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + host(); }
  // The cookie's name carries the port, so the same secret under another port's name (the Foreign
  // case) is a different cookie.
  std::string cookie() const { return "tl_session_" + std::to_string(port_) + "=" + secret_; }

  std::unique_ptr<Window> window_;
  std::thread loop_;
  std::string address_;
  std::string secret_;
  int port_ = 0;
};

TEST_F(RunningWindow, RefusesEveryRequestThatIsNotThePagesOwn) {
  // Good sends the right cookie, Wrong sends the right name with a value that is not the secret,
  // and Foreign sends the secret under another port's name.
  enum class Credential { None, Good, Wrong, Foreign };
  struct Case {
    const char* name;
    std::string method, path;
    std::optional<std::string> host, origin;
    Credential credential;
    int status;
  };
  const std::string call = "/__tl/call";
  const std::vector<Case> cases = {
      {"the page's own page request", "GET", "/index.htm", host(), std::nullopt, Credential::Good, 200},
      {"the page's own call", "POST", call, host(), origin(), Credential::Good, 200},
      {"the page's own event stream", "GET", "/__tl/events", host(), std::nullopt, Credential::Good, 200},
      {"a missing page", "GET", "/nothing.htm", host(), std::nullopt, Credential::Good, 404},
      {"a path out of the pages", "GET", "/../index.htm", host(), std::nullopt, Credential::Good, 404},
      {"host evil.example", "GET", "/index.htm", "evil.example:" + std::to_string(port_), std::nullopt,
       Credential::Good, 421},
      {"host 127.0.0.1.evil.example", "GET", "/index.htm", "127.0.0.1.evil.example:" + std::to_string(port_),
       std::nullopt, Credential::Good, 421},
      {"host localhost.evil.example", "GET", "/index.htm", "localhost.evil.example", std::nullopt,
       Credential::Good, 421},
      {"host localhost", "GET", "/index.htm", "localhost:" + std::to_string(port_), std::nullopt, Credential::Good,
       421},
      {"the right host on another port", "GET", "/index.htm", "127.0.0.1:" + std::to_string(port_ + 1),
       std::nullopt, Credential::Good, 421},
      {"no host", "GET", "/index.htm", std::nullopt, std::nullopt, Credential::Good, 421},
      {"a call from another site", "POST", call, host(), "http://evil.example", Credential::Good, 403},
      {"a call from an opaque origin", "POST", call, host(), "null", Credential::Good, 403},
      {"a call without origin", "POST", call, host(), std::nullopt, Credential::Good, 403},
      {"a call from another port", "POST", call, host(), "http://127.0.0.1:" + std::to_string(port_ + 1),
       Credential::Good, 403},
      {"a call without the secret", "POST", call, host(), origin(), Credential::None, 403},
      {"a call with a wrong secret", "POST", call, host(), origin(), Credential::Wrong, 403},
      {"a call with another port's session", "POST", call, host(), origin(), Credential::Foreign, 403},
      {"a page without the secret", "GET", "/index.htm", host(), std::nullopt, Credential::None, 403},
      {"an event stream without the cookie", "GET", "/__tl/events", host(), std::nullopt, Credential::None, 403},
      {"an event stream for another site", "GET", "/__tl/events", host(), "http://evil.example", Credential::Good,
       403},
      {"a preflight", "OPTIONS", call, host(), "http://evil.example", Credential::None, 405},
  };
  // A std::nullopt host or origin leaves that header out of the request altogether, which is how
  // the "no host" and "without origin" cases work.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request = c.method + " " + c.path + " HTTP/1.1\r\n";
    if (c.host) request += "Host: " + *c.host + "\r\n";
    if (c.origin) request += "Origin: " + *c.origin + "\r\n";
    switch (c.credential) {
      // An unrelated cookie comes first, so the server has to find its own among several.
      case Credential::Good: request += "Cookie: other=1; " + cookie() + "\r\n"; break;
      case Credential::Wrong: request += "Cookie: tl_session_" + std::to_string(port_) + "=" + std::string(64, '0') + "\r\n"; break;
      case Credential::Foreign: request += "Cookie: tl_session_1=" + secret_ + "\r\n"; break;
      case Credential::None: break;
    }
    const std::string body = R"({"name":"ping","args":[]})";
    // Only POST requests get a body; it always calls ping, so a call that is let through has a
    // known answer.
    if (c.method == "POST") request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    // With Connection: close the server ends the connection after answering, which also ends the
    // receive loop for answers that carry no length.
    request += "Connection: close\r\n\r\n";
    if (c.method == "POST") request += body;
    const Reply reply = exchange("127.0.0.1", port_, request);
    EXPECT_EQ(reply.status, c.status) << reply.head;
    // No answer, whether it is let through or refused, may carry a CORS header that would let
    // another site's script read it.
    EXPECT_EQ(reply.head.find("Access-Control-Allow-Origin"), std::string::npos);
    if (c.status == 200 && c.path == call) {
      EXPECT_EQ(reply.body, R"({"value":1})");
    }
    // Every answer for /index.htm, including the 403 and 421 refusals, must carry these headers.
    // "/../index.htm" is a different path, so it is not checked here.
    if (c.path == "/index.htm") {
      EXPECT_NE(reply.head.find("Content-Security-Policy: default-src 'self';"), std::string::npos);
      EXPECT_NE(reply.head.find("frame-ancestors 'none'"), std::string::npos);
      EXPECT_NE(reply.head.find("X-Content-Type-Options: nosniff"), std::string::npos);
    }
  }
}

TEST_F(RunningWindow, TheSecretIsExchangedOnlyThroughThePrivateRedirectFile) {
  const std::filesystem::path file = redirectFile(address_);
  ASSERT_TRUE(std::filesystem::exists(file));
#ifndef _WIN32
  // Windows: the folder's access list, checked by the platform's own tests.
  struct stat info {};
  // On POSIX systems the redirect file must be 0600 and its folder 0700, so only the owner can
  // read the key.
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif
  // The printed address must not contain the secret, so only someone who can read the file learns
  // it.
  EXPECT_EQ(address_.find(secret_), std::string::npos);
  // The key is hex, so 32 characters carry 128 bits.
  EXPECT_GE(secret_.size(), 32u) << "at least 128 bits";

  // The form is posted with Origin "null", as it would come from the file: page the redirect file
  // is.
  const auto session = [&](const std::string& key) {
    const std::string form = "key=" + key;
    return exchange("127.0.0.1", port_,
                    "POST /__tl/session HTTP/1.1\r\nHost: " + host() +
                        "\r\nOrigin: null\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
  };
  // A key of the right length but a different value must be refused without a cookie.
  const Reply wrong = session(std::string(secret_.size(), 'f'));
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.head.find("Set-Cookie"), std::string::npos);
  const Reply right = session(secret_);
  EXPECT_EQ(right.status, 200);
  // The cookie is HttpOnly and SameSite=Strict and valid for the whole site.
  EXPECT_NE(right.head.find("Set-Cookie: " + cookie() + "; Path=/; HttpOnly; SameSite=Strict"), std::string::npos);
  // Once the key has been exchanged, the file is deleted, so the key cannot be read from it again.
  EXPECT_FALSE(std::filesystem::exists(file)) << "the redirect file is gone once used";
}

TEST_F(RunningWindow, ListensOnlyOn127001AndBoundsBodies) {
  EXPECT_EQ(exchange("127.0.0.2", port_, "GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n").status, 0);
  // A 2 MiB body on an authenticated call must be refused with 413.
  const std::string huge(2 * 1024 * 1024, 'x');
  const Reply reply = exchange("127.0.0.1", port_,
                               "POST /__tl/call HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
                                   "\r\nCookie: " + cookie() + "\r\nContent-Length: " + std::to_string(huge.size()) +
                                   "\r\nConnection: close\r\n\r\n" + huge);
  EXPECT_EQ(reply.status, 413);
  // Anyone may try a key, so the key's form is bounded far tighter, and refused before it is sent.
  const Reply session = exchange("127.0.0.1", port_,
                                 "POST /__tl/session HTTP/1.1\r\nHost: " + host() +
                                     "\r\nOrigin: null\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\nkey=");
  EXPECT_EQ(session.status, 413);
}

TEST_F(RunningWindow, ServesItsPageWhileHundredsOfSlowHeadsAreOpen) {
  // Each sends most of a head and then nothing: a client that would hold a server thread for as long as it likes.
  std::vector<std::unique_ptr<test::RawConnection>> slow;
  // 300 connections each leave a head unfinished. All of them must connect before the page is
  // requested.
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<test::RawConnection>("127.0.0.1", port_));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send("GET /index.htm HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + cookie() + "\r\nX-Slow: ");
  }
  // Three rounds check that the page is still served while every slow connection is still open.
  for (int round = 0; round < 3; ++round) {
    const Reply page = exchange("127.0.0.1", port_,
                                "GET /index.htm HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + cookie() +
                                    "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.status, 200) << page.head;
    EXPECT_EQ(page.body, "<html><body>page</body></html>");
  }
  // The slow ones are closed by the window, not left open for as long as they like.
  for (auto& connection : slow) EXPECT_EQ(connection->readToEnd(), "") << "closed by the window";
}

}  // namespace
}  // namespace tl::ui
