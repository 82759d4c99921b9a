// tessalune-install FOLDER: the whole installation without the window. Reads the environment's documents (the
// command line after FOLDER chooses it, as the installer's own), downloads, verifies, runs the setup program,
// unpacks the game and finishes, answering as the window does; prints every report. For the demo and for checking
// a release end to end.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "install/install_man.h"
#include "platform/command_line.h"
#include "platform/encoding.h"
#include "platform/files.h"

namespace {

// The window's part: reports are printed; decisions run on this (main) thread, as the window runs them on its own.
class ConsoleWindow : public tl::ITaskCallback, public tl::IDownloadStateCallBack {
 public:
  void OnDownloadProgress(uint32_t percent, uint32_t speed) override {
    std::printf("download %3u%%  %u KiB/s\n", percent, speed / 1024);
  }
  void OnInstallProgress(uint32_t percent) override { std::printf("install  %3u%%\n", percent); }
  void OnInstallFinished() override { end(0, "installation finished"); }
  void OnInstallFailed(const std::wstring& reason) override { end(1, "installation failed: " + tl::platform::toUtf8(reason)); }
  void OnCheckFileError() override {
    std::printf("a package is damaged\n");
    post([this] { manager->answerCheckFileError(++damaged <= 1); });
  }
  void OnNetworkError() override { networkError(); }
  void OnNetworkRecovered() override {}
  void OnDownloadError() override { networkError(); }

  // Runs posted decisions until the installation ends; its exit status.
  int run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return exitCode >= 0 || !tasks.empty(); });
      if (exitCode >= 0) return exitCode;
      auto task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  tl::InstallMan* manager = nullptr;

 private:
  void networkError() {
    std::printf("network error\n");
    post([this] {
      if (++errors > 3 * manager->engineWorkerCount()) {
        manager->stop();
        end(2, "gave up after repeated network errors");
      } else {
        manager->retryDownload(true);
      }
    });
  }
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(task));
    changed.notify_all();
  }
  void end(int code, const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::lock_guard lock(mutex);
    if (exitCode < 0) exitCode = code;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> tasks;
  int exitCode = -1;
  int errors = 0;
  int damaged = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Progress is read line by line by whoever runs us (a pipe would otherwise hold it until the end).
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) {
    std::fprintf(stderr, "usage: tessalune-install FOLDER [installer arguments...]\n"
                         "  FOLDER is a Windows path of the emulated machine, e.g. C:\\Games\\Tessalune.\n");
    return 64;
  }
  // Read as the platform reads a command line (on Windows the wide one, not the code page's copy), then passed on
  // without the folder, in UTF-8.
  tl::platform::setProcessArguments(argc, argv);
  std::vector<std::string> given;
  for (const std::wstring& argument : tl::platform::processArguments()) given.push_back(tl::platform::toUtf8(argument));
  if (given.size() < 2) return 64;
  const std::wstring folder = tl::platform::fromUtf8(given[1]);
  given.erase(given.begin() + 1);
  std::vector<const char*> arguments;
  for (const std::string& argument : given) arguments.push_back(argument.c_str());
  tl::platform::setProcessArguments(static_cast<int>(arguments.size()), arguments.data());

  tl::InstallMan& manager = tl::InstallMan::instance();
  const uint64_t required = manager.computeRequiredSpace();
  if (!manager.isConfigComplete() || !tl::platform::createDirectories(folder) || !manager.resolvePackages(folder)) {
    std::fprintf(stderr, "tessalune-install: the release's documents are incomplete or unreachable\n");
    return 3;
  }
  std::printf("required space %llu bytes; installing into %s\n", static_cast<unsigned long long>(required), argv[1]);
  ConsoleWindow window;
  window.manager = &manager;
  manager.setTaskCallback(&window);
  manager.setStateCallback(&window);
  manager.startInstallThread(folder);
  const int code = window.run();
  manager.stop();
  manager.setTaskCallback(nullptr);
  manager.setStateCallback(nullptr);
  return code;
}
