// The main window without a browser: its reports, messages, reconnect decision, native methods and page loading.
#include "app/main_wnd.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/app_test_support.h"
#include "app/window_messages.h"
#include "platform/drives.h"
#include "tests/support/temp_dir.h"
#include "uiengine/page_archive_writer.h"

namespace tl {
namespace {

using test::concat;
using test::times;
using ui::Value;

// Headless, with no address printing, so the tests need no browser and print nothing.
ui::WindowOptions quietOptions() {
  ui::WindowOptions options;
  options.headless = true;
  options.printAddress = [](const std::string&) {};
  return options;
}

class WindowTest : public testing::Test {
 protected:
  // Maps D: onto a temporary folder so that D:\Games\Tessalune can be used as an installation
  // path. On Windows the test is skipped if no drive letter can be mapped.
  void SetUp() override {
#ifdef _WIN32
    if (!platform::mapDrive(L'D', drive_.path()))
      GTEST_SKIP() << "no drive letter can be given to a folder here (Wine keeps its drives in the prefix)";
#else
    ASSERT_TRUE(platform::mapDrive(L'D', drive_.path()));
#endif
    // Every page call goes to the recording page instead of a browser.
    window_.setPageConnection(&page_);
  }
  // Handles everything posted so far, in order, as the loop does; then the loop has ended.
  int drain() {
    // The quit is queued behind everything posted so far, so Run handles those messages in order
    // and then returns.
    EXPECT_TRUE(window_.engineWindow().postQuit(0));
    return window_.Run();
  }
  Value call(const char* method, std::vector<Value> args = {}) {
    // Invokes a native method as page script would, through the table built in the constructor.
    return window_.nativeInterface()->call(method, std::move(args));
  }

  test::TempDir drive_{"drive-d"};
  test::RecordingInstall install_;
  DesktopActions desktop_;
  test::RecordingPage page_;
  // Declared last, so the window is built after the install, desktop and page it refers to, and
  // destroyed before them.
  CMainWnd window_{install_, desktop_, nullptr, quietOptions()};
};

TEST_F(WindowTest, NetworkErrorsAreRetriedWithinTheBudgetThenTheUserIsAskedOnce) {
  install_.workers = 4;
  // With 4 workers the budget is 3 × 4 = 12, so the errors counted 0 to 12 each post one retry.
  for (int i = 0; i < 13; ++i) window_.OnNetworkError();
  window_.OnNetworkError();  // the 14th: the question
  // confirmShown_ is set, so these neither count nor show the indicator.
  for (int i = 0; i < 5; ++i) window_.OnNetworkError();  // while it is open: neither counted nor retried
  drain();
  EXPECT_EQ(install_.log, concat({times(13, "retryDownload(true)"), {"stop()"}}));
  EXPECT_EQ(page_.calls, std::vector<std::string>{"showConfirmReconnect()"});
}

TEST_F(WindowTest, ErrorsFromManySegmentThreadsAtOnceStillGiveOneQuestion) {
  install_.workers = 4;
  std::vector<std::thread> segments;
  for (int t = 0; t < 8; ++t) {
    // 80 errors from 8 threads; the mutex serialises them, so the result matches the sequential
    // case: 13 retries and one question.
    segments.emplace_back([this] {
      for (int i = 0; i < 10; ++i) window_.OnNetworkError();
    });
  }
  for (auto& segment : segments) segment.join();
  drain();
  EXPECT_EQ(install_.log, concat({times(13, "retryDownload(true)"), {"stop()"}}));
  EXPECT_EQ(page_.calls, std::vector<std::string>{"showConfirmReconnect()"});
}

TEST_F(WindowTest, RetryAnswerRestartsTheInstallationOnTheSameFolderAndCountsAfresh) {
  install_.workers = 4;
  ASSERT_EQ(call("startInstall", {Value(u"D:\\Games\\Tessalune")}), Value::boolean(true));
  // Errors 1 to 13 retry and the 14th asks; the 15th after it changes nothing.
  for (int i = 0; i < 14; ++i) window_.OnNetworkError();
  window_.OnNetworkError();
  // Retry resets the counter, starts again on the stored path and posts the indicator.
  EXPECT_TRUE(call("responseReconnect", {Value(true)}).isUndefined());
  // The second round has the full budget again: 13 retries, then a second question.
  for (int i = 0; i < 14; ++i) window_.OnNetworkError();
  drain();

  // The start sequence as the recording install logs it, once for each BeginInstall.
  const std::vector<std::string> start = {"resolvePackages(D:\\Games\\Tessalune)", "setTaskCallback(window)",
                                          "setStateCallback(window)", "startInstallThread(D:\\Games\\Tessalune)"};
  EXPECT_EQ(install_.log, concat({start, start, times(13, "retryDownload(true)"), {"stop()"},
                                  times(13, "retryDownload(true)"), {"stop()"}}));
  EXPECT_EQ(page_.calls, (std::vector<std::string>{"showConfirmReconnect()", "showReconnectting(0, 0)",
                                                    "showConfirmReconnect()"}));
  EXPECT_EQ(window_.installFolder, L"D:\\Games\\Tessalune");
}

TEST_F(WindowTest, RefusedRetryChangesNoInstallStateAndTheNextErrorAsksAgain) {
  ASSERT_EQ(call("startInstall", {Value(u"D:\\Games\\Tessalune")}), Value::boolean(true));
  install_.log.clear();
  // Without engine workers the budget is 3 × 0, so only the error counted 0 retries.
  window_.OnNetworkError();  // no engine: the budget is 0, the first error retries
  window_.OnNetworkError();
  // Refusing clears the flags but keeps the count, so the next error asks again at once, with
  // another stop().
  call("responseReconnect", {Value(false)});
  window_.OnNetworkError();
  drain();
  EXPECT_EQ(install_.log, (std::vector<std::string>{"retryDownload(true)", "stop()", "stop()"}));
  EXPECT_EQ(page_.calls, (std::vector<std::string>{"showConfirmReconnect()", "showConfirmReconnect()"}));
}

TEST_F(WindowTest, RecoveryClosesTheIndicatorAndLetsItShowAgain) {
  // Posts the close whether or not the indicator was up; the page just receives it.
  window_.OnNetworkRecovered();  // closes even when nothing was shown
  window_.OnDownloadError();     // retried
  // OnDownloadError gives up without setting confirmShown_, so the next network error shows the
  // indicator.
  window_.OnDownloadError();     // asks, without the confirmation flag
  window_.OnNetworkError();      // so the indicator shows, once
  window_.OnNetworkError();
  window_.OnNetworkRecovered();
  // Recovery cleared reconnectingShown_, so the indicator appears once more.
  window_.OnNetworkError();
  drain();
  EXPECT_EQ(install_.log, (std::vector<std::string>{"retryDownload(true)", "stop()"}));
  EXPECT_EQ(page_.calls, (std::vector<std::string>{"closeReconnectDlg()", "showConfirmReconnect()",
                                                    "showReconnectting(0, 0)", "closeReconnectDlg()",
                                                    "showReconnectting(0, 0)"}));
}

TEST_F(WindowTest, MessagesBecomePageCallsInOrder) {
  // Three download reports, at 0, 50 and 100 percent, all at the same speed.
  for (uint32_t percent = 0; percent <= 100; percent += 50) window_.OnDownloadProgress(percent, 2097152);
  window_.OnInstallProgress(95);
  window_.requiredSpace = 1000;
  // With requiredSpace 1000, 999 free is too little and 1000 is just enough.
  window_.PostMessage(WM_DISK_SPACE, 0, 999);
  window_.PostMessage(WM_DISK_SPACE, 0, 1000);
  window_.PostMessage(WM_DISK_SPACE, 1, 5);  // 2^32 + 5: the high half travels in wParam
  window_.PostMessage(WM_PACKAGE_SPACE, 1, 7);
  window_.PostMessage(WM_PATH_INVALID, 1);
  window_.PostMessage(WM_PATH_INVALID, 0);
  window_.PostMessage(WM_CONFIG_INVALID);
  window_.PostMessage(0x600, 1, 2);  // not ours: nothing
  window_.OnCheckFileError();
  // The reason reaches the page as text, unchanged.
  window_.OnInstallFailed(L"磁盘空间不足");
  window_.OnInstallFinished();
  // A retry message produces no page call; it only reaches the install log.
  window_.PostMessage(WM_RETRY_DOWNLOAD);
  drain();
  EXPECT_EQ(page_.calls, (std::vector<std::string>{
                             "updateDownloadProgress(0, 2097152)", "updateDownloadProgress(50, 2097152)",
                             "updateDownloadProgress(100, 2097152)", "updateInstallProgress(95)",
                             "setDiskSpace(999, false)", "setDiskSpace(1000, true)", "setDiskSpace(4294967301, true)",
                             "setPackageSpace(4294967303)", "pathIsInvalid(true)", "pathIsInvalid(false)",
                             "configServerInvalid()", "onCheckFileErr()", "showInstallFailed(\"磁盘空间不足\")",
                             "onInstallFinish()"}));
  EXPECT_EQ(install_.log, std::vector<std::string>{"retryDownload(true)"});
  // Byte counts reach the page as numbers with a fraction part, percentages as integers.
  EXPECT_EQ(page_.values[6][0].type(), Value::Type::Double);
  EXPECT_EQ(page_.values[0][0].type(), Value::Type::Int);
}

TEST_F(WindowTest, CancelStopsTheWorkerAndDropsLaterProgressButNotCheckErrors) {
  // Nothing was started, so cancelInstall returns before stop().
  call("cancelInstall");  // nothing was started: nothing to stop
  EXPECT_TRUE(install_.log.empty());
  ASSERT_EQ(call("startInstall", {Value(u"D:\\Games\\Tessalune")}), Value::boolean(true));
  install_.log.clear();
  // The filter works at report time, so this report passes and is shown.
  window_.OnDownloadProgress(10, 0);  // queued before the cancel: still delivered
  call("cancelInstall");
  window_.OnDownloadProgress(20, 0);
  window_.OnInstallProgress(95);
  window_.OnInstallFinished();
  // Dropped before queuing, so no reason is stored either.
  window_.OnInstallFailed(L"stopped");
  // Check-file errors ignore the cancel and still reach the page.
  window_.OnCheckFileError();
  drain();
  EXPECT_EQ(install_.log, std::vector<std::string>{"stop()"});
  EXPECT_EQ(page_.calls, (std::vector<std::string>{"updateDownloadProgress(10, 0)", "onCheckFileErr()"}));
}

TEST_F(WindowTest, ClosingTheWindowDuringAnInstallationIsAConfirmedCancel) {
  ASSERT_EQ(call("startInstall", {Value(u"D:\\Games\\Tessalune")}), Value::boolean(true));
  // The leave warning is switched on as part of starting.
  EXPECT_TRUE(page_.leaveWarning) << "leaving the page asks first while the installation runs";
  install_.log.clear();
  EXPECT_EQ(window_.OnEngineDestroyed(), 0);
  // The reports are detached first, then the worker is stopped, as cancelInstall does.
  EXPECT_EQ(install_.log, (std::vector<std::string>{"setTaskCallback(null)", "stop()"}));
  EXPECT_FALSE(page_.leaveWarning);
  // The handle is now zero, so these posts fail and nothing reaches the page.
  window_.OnDownloadProgress(30, 0);  // a last report of the stopping worker: no window to show it
  window_.OnInstallFinished();
  EXPECT_TRUE(page_.calls.empty());
}

TEST_F(WindowTest, AReloadedPageIsGivenTheFiguresThePanelTheLastProgressAndOpenQuestions) {
  window_.PostMessage(WM_PACKAGE_SPACE, 0, 2048);
  window_.PostMessage(WM_DISK_SPACE, 0, 4096);
  ASSERT_EQ(call("startInstall", {Value(u"D:\\Games\\Tessalune")}), Value::boolean(true));
  EXPECT_TRUE(page_.leaveWarning);
  window_.OnDownloadProgress(10, 4096);
  window_.OnDownloadProgress(40, 8192);
  // No workers: the budget is 0, so the first error retries and the second asks.
  install_.workers = 0;
  window_.OnDownloadError();
  window_.OnDownloadError();  // beyond the budget of a window without segments: the user is asked
  drain();
  // Each slot holds only its latest call, as the progress entry at 40 rather than 10 shows.
  EXPECT_EQ(page_.kept, (std::map<std::string, std::string>{
                            {"package-space", "setPackageSpace(2048)"},
                            {"disk-space", "setDiskSpace(4096, true)"},
                            {"panel", "showProgressPanel()"},
                            {"progress", "updateDownloadProgress(40, 8192)"},
                            {"question", "showConfirmReconnect() until answered"},
                        }));
  call("responseReconnect", {Value(true)});
  // responseReconnect forgets the question slot for either answer.
  EXPECT_EQ(page_.kept.count("question"), 0u) << "an answered question is not asked again";
}

TEST_F(WindowTest, AReloadedPageOfAFinishedInstallationIsGivenItsOutcomeAndLeavesFreely) {
  ASSERT_EQ(call("startInstall", {Value(u"D:\\Games\\Tessalune")}), Value::boolean(true));
  window_.OnInstallProgress(97);
  window_.OnInstallFinished();
  drain();
  EXPECT_EQ(page_.kept["panel"], "showProgressPanel()");
  EXPECT_EQ(page_.kept["progress"], "updateInstallProgress(97)");
  EXPECT_EQ(page_.kept["outcome"], "onInstallFinish()");
  // WM_INSTALL_FINISHED switched the leave warning off before the outcome was shown.
  EXPECT_FALSE(page_.leaveWarning) << "nothing is lost by leaving a finished installation";
}

TEST_F(WindowTest, CancelConnectEndsTheLoopWithOrWithoutAnInstallation) {
  call("cancelConnect");
  // Queued behind the quit, so Run returns before handling it.
  window_.OnDownloadProgress(10, 0);  // after the quit: never handled
  EXPECT_EQ(window_.Run(), 0);
  EXPECT_TRUE(install_.log.empty());
  EXPECT_TRUE(page_.calls.empty());
}

TEST_F(WindowTest, AProgressReportThePageAlreadyShowsIsLeftOut) {
  struct Report {
    bool install;
    uint32_t percent, speed;
  };
  struct Case {
    const char* what;
    std::vector<Report> reports;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"one report per unpacked file, many within one percent",
       {{true, 95, 0}, {true, 95, 0}, {true, 95, 0}, {true, 96, 0}, {true, 96, 0}, {true, 100, 0}},
       {"updateInstallProgress(95)", "updateInstallProgress(96)", "updateInstallProgress(100)"}},
      {"the same percent at another speed is news",
       {{false, 40, 100}, {false, 40, 200}, {false, 40, 200}},
       {"updateDownloadProgress(40, 100)", "updateDownloadProgress(40, 200)"}},
      {"a value shown before something else is shown again",
       {{false, 90, 0}, {true, 90, 0}, {false, 90, 0}, {true, 90, 0}},
       {"updateDownloadProgress(90, 0)", "updateInstallProgress(90)", "updateDownloadProgress(90, 0)",
        "updateInstallProgress(90)"}},
  };
  for (const Case& c : cases) {
    test::RecordingPage page;
    // A fresh window for each case, so the last shown progress starts empty.
    CMainWnd window{install_, desktop_, nullptr, quietOptions()};
    window.setPageConnection(&page);
    for (const Report& r : c.reports) {
      if (r.install) window.OnInstallProgress(r.percent);
      else window.OnDownloadProgress(r.percent, r.speed);
    }
    // A fixed last message, so the loop has something after the progress reports to end with.
    window.OnInstallFinished();
    ASSERT_TRUE(window.engineWindow().postQuit(0));
    window.Run();
    std::vector<std::string> expected = c.calls;
    expected.push_back("onInstallFinish()");
    EXPECT_EQ(page.calls, expected) << c.what;
    // The kept progress slot follows the calls that were made, never the skipped repeats.
    EXPECT_EQ(page.kept["progress"], c.calls.back()) << c.what << ": a reloaded page gets the last one shown";
  }
}

TEST_F(WindowTest, APageFunctionThatThrowsDoesNotStopLaterMessages) {
  // The recording page answers this function with a script error for every call.
  page_.answers["updateInstallProgress"] = Value::error(u"page boom");
  window_.OnInstallProgress(91);
  window_.OnInstallProgress(92);
  window_.OnInstallFinished();
  drain();
  EXPECT_EQ(page_.calls, (std::vector<std::string>{"updateInstallProgress(91)", "updateInstallProgress(92)",
                                                    "onInstallFinish()"}));
}

// A desktop that throws a std::runtime_error with narrow bytes from one method and a non-standard
// exception from another, and records the text it is given by the rest.
class ThrowingDesktop : public DesktopActions {
 public:
  bool lanuchPlatform(bool, bool, const std::wstring&, const std::wstring&) override {
    throw std::runtime_error("exists: \xb4\xc5\xc5\xcc\xce\xb4\xd7\xbc\xb1\xb8\xba\xc3");  // GBK: 磁盘未准备好
  }
  bool closeInstaller(bool, const std::wstring&, const std::wstring&) override { throw 42; }
  bool isInstalled(const std::wstring& name, std::wstring& folder) override {
    seen.push_back(name);
    folder = L"C:\\Program Files\\Tessalune";
    return true;
  }
  void createCustomShortcut(const std::wstring& folder) override { seen.push_back(folder); }
  std::vector<std::wstring> seen;
};

// describe() lists the methods in the order they are added, with their argument counts, and then
// the one property.
TEST(WindowNativeInterface, TableArgumentRulesAndErrors) {
  test::RecordingInstall install;
  ThrowingDesktop desktop;
  CMainWnd window(install, desktop, nullptr, quietOptions());
  const auto& native = *window.nativeInterface();

  EXPECT_EQ(native.describe(), nlohmann::json::parse(R"({"methods":[
      {"name":"startInstall","args":1},{"name":"cancelInstall","args":0},{"name":"selectDirectory","args":1},
      {"name":"lanuchPlatform","args":3},{"name":"responseReconnect","args":1},{"name":"cancelConnect","args":0},
      {"name":"reStartInstall","args":1},{"name":"closeInstaller","args":2},{"name":"createCustomShortcut","args":0},
      {"name":"isInstalled","args":1}],"properties":["windowHandle"]})"));
  EXPECT_EQ(native.get("windowHandle"), Value(static_cast<int>(window.windowHandle())));

  // Booleans: an integer read that succeeds and is not zero; anything else (missing ones too) is false.
  for (const auto& [argument, expected] : std::vector<std::pair<std::vector<Value>, const char*>>{
           {{Value(true)}, "answerCheckFileError(true)"},
           {{Value(2)}, "answerCheckFileError(true)"},
           {{Value(0)}, "answerCheckFileError(false)"},
           {{Value(u"true")}, "answerCheckFileError(false)"},
           {{Value(1.0)}, "answerCheckFileError(false)"},
           {{}, "answerCheckFileError(false)"}}) {
    // The log is cleared each time, so the single entry checked belongs to this call.
    install.log.clear();
    EXPECT_TRUE(native.call("reStartInstall", argument).isUndefined());
    EXPECT_EQ(install.log, std::vector<std::string>{expected});
  }

  // Text: a string as it is, any other value in its plain text form.
  EXPECT_EQ(native.call("isInstalled", {Value(u"Tessalune")}), Value::boolean(true));
  // A number is read as the text "42", as the seen list below shows.
  EXPECT_EQ(native.call("isInstalled", {Value(42)}), Value::boolean(true));
  // isInstalled set this field through the reference it was given.
  EXPECT_EQ(window.installFolder, L"C:\\Program Files\\Tessalune");
  native.call("createCustomShortcut", {});
  EXPECT_EQ(desktop.seen, (std::vector<std::wstring>{L"Tessalune", L"42", L"C:\\Program Files\\Tessalune"}));

  // A runtime error becomes a script error with its text (ANSI code page); any other exception one too.
  // (Under a Windows of another code page than 936 the same bytes read as other characters.)
  const std::string thrown = "exists: \xb4\xc5\xc5\xcc\xce\xb4\xd7\xbc\xb1\xb8\xba\xc3";
  // The exact characters are checked only under that code page. The error comparison below holds
  // for any code page, because it converts the same way.
  if (platform::ansiCodePage() == 936) {
    EXPECT_EQ(platform::fromAnsi(thrown), L"exists: 磁盘未准备好");
  }
  // Only three arguments are passed; the folder comes from installFolder, and the exception text
  // becomes the script error.
  EXPECT_EQ(native.call("lanuchPlatform", {Value(true), Value(true), Value(u"Tessalune")}),
            Value::error(ui::utf8ToUtf16(platform::toUtf8(platform::fromAnsi(thrown)))));
  // An int thrown by closeInstaller still becomes a script error.
  EXPECT_TRUE(native.call("closeInstaller", {Value(true), Value(u"Tessalune")}).isError());
}

TEST(WindowPages, ServedFromTheArchiveOrDiscarded) {
  // One page item with content and one empty item.
  const auto bytes = ui::writePageArchive({{"index.htm", {'<', 'p', '>'}}, {"empty.css", {}}});
  const auto archive = ui::PageArchive::open(bytes);
  ASSERT_TRUE(archive);
  test::RecordingInstall install;
  DesktopActions desktop;
  CMainWnd window(install, desktop, &*archive, quietOptions());
  struct Case {
    std::u16string url;
    ui::LoadResult result;
    std::optional<std::string> data;
  };
  // Extra slashes after the app host still find the item. Empty and res: items are discarded, and
  // other URLs are Ok with no data supplied.
  for (const Case& c : std::vector<Case>{
           {u"this://app/index.htm", ui::LoadResult::Ok, "<p>"},
           {u"this://app///index.htm", ui::LoadResult::Ok, "<p>"},
           {u"this://app/missing.png", ui::LoadResult::Discard, std::nullopt},
           {u"this://app/empty.css", ui::LoadResult::Discard, std::nullopt},
           {u"res:index.htm", ui::LoadResult::Discard, std::nullopt},
           {u"res://about.html", ui::LoadResult::Discard, std::nullopt},
           {u"https://example.org/", ui::LoadResult::Ok, std::nullopt},
       }) {
    ui::LoadRequest request(c.url);
    EXPECT_EQ(window.LoadData(request), c.result) << ui::utf16ToUtf8(c.url);
    const auto& data = request.data();
    EXPECT_EQ(data ? std::optional<std::string>(std::string(data->begin(), data->end())) : std::nullopt, c.data);
  }
}

TEST(WindowLifetime, AfterTheEngineIsDestroyedReportsAreLost) {
  test::RecordingInstall install;
  DesktopActions desktop;
  CMainWnd window(install, desktop, nullptr, quietOptions());
  // Succeeds while the window is alive.
  EXPECT_TRUE(window.PostMessage(WM_INSTALL_PROGRESS, 1));
  EXPECT_EQ(window.OnEngineDestroyed(), 0);
  // No installation was started, so the only logged step is detaching the reports.
  EXPECT_EQ(install.log, std::vector<std::string>{"setTaskCallback(null)"});
  EXPECT_EQ(window.windowHandle(), 0u);
  EXPECT_FALSE(window.PostMessage(WM_INSTALL_PROGRESS, 2));
  // The handle is zero, so the retry post fails quietly.
  window.OnNetworkError();  // posts to no window; nothing breaks
}

}  // namespace
}  // namespace tl
