// The window's HTTP host against clients that do not play by the rules: they must never keep a well-behaved
// request from being answered. Each waiting read has a generous limit only so that a fault fails rather than hangs.
#include "uiengine/loopback_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/raw_connection.h"

namespace tl::ui {
namespace {

using Client = test::RawConnection;

int statusOf(const std::string& answer) { return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0; }

class Host : public testing::Test {
 protected:
  void SetUp() override {
    ServerLimits limits;
    limits.maxWaitingConnections = 16;
    limits.headDeadline = std::chrono::milliseconds(1500);
    limits.handlerThreads = 2;
    limits.maxQueuedRequests = 2;
    limits.streamThreads = 1;
    server_ = std::make_unique<LoopbackServer>(limits);
    server_->Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server_->Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    server_->Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
        while (!ending_ && sink.write("data: x\n\n", 9)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sink.done();
        return true;
      });
    });
    ASSERT_TRUE(server_->listen());
    server_->serve([](const RequestHead& head) {
      if (head.path == "/refused") return Admission{Admission::Kind::Refuse, 403, 0};
      if (head.path == "/stream") return Admission{Admission::Kind::Stream, 0, 0};
      return Admission{Admission::Kind::Serve, 0, 1024};
    });
  }
  void TearDown() override {
    ending_ = true;
    server_->stop();
  }

  std::string request(const std::string& bytes) {
    Client client("127.0.0.1", server_->port());
    client.send(bytes);
    return client.readToEnd();
  }
  std::string okRequest() { return "GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"; }

  std::unique_ptr<LoopbackServer> server_;
  std::atomic<bool> ending_{false};
};

TEST_F(Host, AnswersWellBehavedRequestsWhileHostileConnectionsAreOpen) {
  struct Case {
    const char* name;
    std::string hostile;     // what each hostile connection sends, and then it waits
    int hostileStatus;       // what it is answered unless dropped for a newer one; 0: nothing
  };
  const std::vector<Case> cases = {
      {"heads that never end", "GET /ok HTTP/1.1\r\nHost: x\r\nX-Slow: a", 0},
      {"nothing at all", "", 0},
      {"refused requests with a body", "POST /refused HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'a'),
       403},
      {"bodies over the limit", "POST /echo HTTP/1.1\r\nContent-Length: 1073741824\r\n\r\n" + std::string(1000, 'a'),
       413},
      {"bodies that never come", "POST /echo HTTP/1.1\r\nContent-Length: 1000\r\n\r\nabc", 0},
      {"chunked bodies", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello", 411},
      {"heads over the size limit", "GET /ok HTTP/1.1\r\nX-Big: " + std::string(20000, 'a'), 431},
      {"garbage", "\x16\x03\x01\x02\x01\xfc\x03\x03\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<Client>> hostile;
    for (int i = 0; i < 40; ++i) {
      hostile.push_back(std::make_unique<Client>("127.0.0.1", server_->port()));
      ASSERT_TRUE(hostile.back()->connected());
      if (!c.hostile.empty()) hostile.back()->send(c.hostile);
    }
    const std::string answer = request(okRequest());
    EXPECT_EQ(statusOf(answer), 200) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nok")) << answer;
    // Every hostile connection is ended by the host, answered or not: none is left holding anything. The
    // newest are answered; older ones may have been dropped for them.
    bool newestAnswered = false;
    for (auto& client : hostile) {
      const std::string end = client->readToEnd();
      ASSERT_EQ(end.find("timed out"), std::string::npos);
      const int status = statusOf(end);
      EXPECT_TRUE(status == 0 || status == c.hostileStatus) << end;
      newestAnswered = status == c.hostileStatus;
    }
    EXPECT_TRUE(newestAnswered);
  }
  EXPECT_GE(server_->counts().droppedWaiting, 40u * 2 - 2 * 16) << "slow heads beyond the limit make way for new ones";
}

TEST_F(Host, KeepsConnectionsOpenForTheNextRequestAndTakesPipelinedOnes) {
  Client client("127.0.0.1", server_->port());
  client.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nfirstGET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(client.readUntil("\r\n\r\nfirst"));
  ASSERT_TRUE(client.readUntil("\r\n\r\nok"));
  client.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nthird");
  const std::string last = client.readToEnd();
  EXPECT_TRUE(last.ends_with("\r\n\r\nthird")) << last;
}

TEST_F(Host, StreamsHaveThreadsOfTheirOwnAndTheOneTooManyIsTurnedAway) {
  Client first("127.0.0.1", server_->port());
  first.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(first.readUntil("data: x"));
  // The only stream thread is taken: another stream is answered at once, and short requests still are.
  EXPECT_EQ(statusOf(request("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n")), 503);
  EXPECT_EQ(statusOf(request(okRequest())), 200);
}

}  // namespace
}  // namespace tl::ui
