// A small host for the browser tests: a window over the test pages with a native object whose methods
// exercise every crossing (results, errors, worker messages, page calls before and after the page is ready).
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tl_test_pages.h"
#include "uiengine/page_archive.h"
#include "uiengine/utf16.h"
#include "uiengine/window.h"

namespace {

constexpr std::uint32_t kTickMessage = 0x500;
constexpr std::uint32_t kTicksDoneMessage = 0x501;

}  // namespace

int main() {
  using tl::ui::Value;
  const auto archive = tl::ui::PageArchive::open(tl::ui::embedded::tl_test_pages());
  if (!archive) return 3;

  tl::ui::Window window;
  window.setLoadHandler([&](tl::ui::LoadRequest& request) {
    const auto item = tl::ui::appItemPath(request.url());
    if (!item) return tl::ui::LoadResult::Ok;
    auto bytes = archive->item(*item);
    if (!bytes || bytes->empty()) return tl::ui::LoadResult::Discard;
    request.dataReady(std::move(*bytes));
    return tl::ui::LoadResult::Ok;
  });

  std::vector<std::thread> workers;
  auto native = std::make_shared<tl::ui::NativeObject>();
  native->addMethod("add", 2, [](std::span<const Value> a) {
    return Value(a[0].intData().value_or(0) + a[1].intData().value_or(0));
  });
  native->addMethod("describe", 1, [](std::span<const Value> a) {
    static const char16_t* kNames[] = {u"undefined", u"null", u"bool", u"int", u"double", u"string", u"symbol", u"error"};
    return Value(std::u16string(kNames[static_cast<int>(a[0].type())]) + u":" + a[0].toText());
  });
  native->addMethod("echo", 1, [](std::span<const Value> a) { return a[0]; });
  native->addMethod("fail", 1, [](std::span<const Value> a) -> Value {
    throw std::runtime_error(tl::ui::utf16ToUtf8(a[0].toText()));
  });
  // Worker threads report only by posting; the handler turns each report into a page call in order.
  native->addMethod("startWorker", 1, [&](std::span<const Value> a) {
    const int count = a[0].intData().value_or(0);
    workers.emplace_back([&window, count] {
      // A worker stops reporting once the window is gone, as the installer's workers do.
      for (int i = 0; i < count; ++i)
        if (!window.post({kTickMessage, static_cast<std::uint32_t>(i), 0})) return;
      static_cast<void>(window.post({kTicksDoneMessage, 0, 0}));
    });
    return Value();
  });
  native->addMethod("callThrowingPage", 0, [&](std::span<const Value>) {
    window.callPageFunction("willThrow", {}, [&](const Value& result) {
      window.callPageFunction("report", {Value(result.isError() ? u"error:" + result.toText() : u"no error")});
    });
    window.callPageFunction("noSuchFunction", {Value(1)}, [&](const Value& result) {
      window.callPageFunction("reportMissing", {Value(result.isUndefined())});
    });
    return Value();
  });
  native->addMethod("quit", 1, [&](std::span<const Value> a) {
    static_cast<void>(window.postQuit(a[0].intData().value_or(0)));  // refused only when already closing
    return Value();
  });
  native->addProperty("windowHandle", [&] { return Value(static_cast<int>(window.handle())); });
  window.setNativeObject(native);
  window.setMessageHandler([&](const tl::ui::Message& m) {
    if (m.id == kTickMessage) window.callPageFunction("onTick", {Value(static_cast<int>(m.wParam))});
    if (m.id == kTicksDoneMessage) window.callPageFunction("onTicksDone", {});
  });
  window.setFolderChooser([] { return std::u16string(u"file:///C:/Games"); });
  window.setExternalLinkHandler([&](const std::string& url) {
    window.callPageFunction("linkOpened", {Value(tl::ui::utf8ToUtf16(url))});
  });

  window.loadFile(u"this://app/index.htm");
  // Before the page is there: these wait and arrive in order once it is ready.
  window.callPageFunction("early", {Value(1), Value(true), Value(2.5), Value(u"text ✓"), Value::symbol(u"sym")});
  window.callPageFunction("early", {Value(2)});
  window.callPageFunction("early", {Value(3)});
  window.show();
  const int code = window.run();
  for (auto& w : workers) w.join();
  std::printf("tessalune-ui-testhost: exit %d\n", code);
  return code;
}
