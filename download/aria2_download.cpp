#include "download/aria2_download.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "download/helper_command.h"
#include "download/helper_output.h"
#include "platform/drives.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "threading/thread_pool.h"

namespace tl {

ThreadPool& helperThreadPool() {
  // Created once even when two engines start their first download at the same moment.
  static ThreadPool* const pool = new ThreadPool;
  return *pool;
}

// Lives as long as the engine or any of its jobs.
struct CAria2Download::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::wstring failedRename;  // a finished download that could not take its name (mutex)
};

// One download attempt. The job keeps everything it touches, so it never reaches into the engine.
struct CAria2Download::Job {
  enum class Phase { Queued, Running, Ended };

  std::shared_ptr<Shared> shared;
  IDownloadCallBack* report = nullptr;
  IDownloadStateCallBack* stateReport = nullptr;
  std::wstring url;
  std::wstring path;
  bool renameOnly = false;  // the helper already finished; only the final rename is left to do
  std::atomic<bool> running{false};
  bool completed = false;  // job thread only

  // Guarded by shared->mutex.
  Phase phase = Phase::Queued;
  bool stopRequested = false;
  bool detached = false;  // the engine is gone: start nothing, report nothing
  platform::HiddenChild* child = nullptr;
  std::thread::id thread;
  std::shared_ptr<Job> previous;

  bool attached() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return !detached;
  }
};

namespace {

// On a pipe the helper's stdio holds its progress lines back until it exits; on a terminal they arrive as it
// prints them. A pipe still does when no terminal can be had: the download then works with a late readout.
std::unique_ptr<platform::HiddenChild> startHelper(const std::wstring& commandLine,
                                                   const std::wstring& workingDirectory) {
  const std::vector<std::string> environment = helperLocaleEnvironment(std::getenv("LC_ALL"));
  for (const auto start : {&platform::HiddenChild::startWithTerminal, &platform::HiddenChild::start}) {
    std::unique_ptr<platform::HiddenChild> child = start(commandLine, workingDirectory, environment);
    if (child != nullptr) return child;
  }
  return nullptr;
}

}  // namespace

CAria2Download::CAria2Download(IDownloadCallBack* report, IDownloadStateCallBack* stateReport)
    : report(report), stateReport(stateReport), shared(std::make_shared<Shared>()) {}

CAria2Download::~CAria2Download() {
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (const auto& job : jobs) {
    job->detached = true;
    StopJob(*job);
  }
  const auto self = std::this_thread::get_id();
  for (const auto& job : jobs) {
    shared->changed.wait(lock, [&] { return job->phase != Job::Phase::Running || job->thread == self; });
  }
}

void CAria2Download::StopJob(Job& job) {
  job.running = false;
  job.stopRequested = true;
  // Killing the child ends the job's pending read at once instead of after the helper's next line.
  if (job.child != nullptr) job.child->terminate();
  job.shared->changed.notify_all();
}

void CAria2Download::Stop() {
  std::lock_guard<std::mutex> lock(shared->mutex);
  if (!jobs.empty()) StopJob(*jobs.back());
}

void CAria2Download::Download(const std::string& url, const std::wstring& path, uint64_t size) {
  queueJob(url, path, size, false);
}

void CAria2Download::queueJob(const std::string& url, const std::wstring& path, uint64_t size, bool renameOnly) {
  auto job = std::make_shared<Job>();
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->failedRename.clear();
    if (!jobs.empty()) StopJob(*jobs.back());
    jobs.remove_if([](const auto& earlier) { return earlier->phase == Job::Phase::Ended; });
    this->url = platform::fromAnsi(url);
    this->path = path;
    this->size = size;
    job->shared = shared;
    job->report = report;
    job->stateReport = stateReport;
    job->url = this->url;
    job->path = path;
    job->renameOnly = renameOnly;
    // The download is still the one whose helper ran; it counts as one worker until the next Stop.
    job->running = renameOnly;
    if (!jobs.empty()) job->previous = jobs.back();
    jobs.push_back(job);
  }
  helperThreadPool().AddTask([job](void*) { return DownloadTask(job); }, nullptr);
}

void CAria2Download::Continue(bool retry) {
  if (!retry) return;
  std::string narrowUrl;
  std::wstring storedPath;
  uint64_t storedSize = 0;
  bool renameOnly = false;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    narrowUrl = platform::toAnsi(url);
    storedPath = path;
    storedSize = size;
    renameOnly = !shared->failedRename.empty() && shared->failedRename == path;
  }
  if (renameOnly) {
    queueJob(narrowUrl, storedPath, storedSize, true);
  } else {
    Download(narrowUrl, storedPath, storedSize);
  }
}

int CAria2Download::GetWorkerCount() {
  std::lock_guard<std::mutex> lock(shared->mutex);
  return !jobs.empty() && jobs.back()->running ? 1 : 0;
}

int CAria2Download::DownloadTask(const std::shared_ptr<Job>& job) {
  Shared& shared = *job->shared;
  {
    std::unique_lock<std::mutex> lock(shared.mutex);
    if (!job->detached) {
      job->phase = Job::Phase::Running;
      job->thread = std::this_thread::get_id();
      // The job this one replaces may still be killing its helper; both would write the same files.
      shared.changed.wait(lock, [&] {
        return job->detached || job->previous == nullptr || job->previous->phase == Job::Phase::Ended;
      });
      job->previous.reset();
    }
    if (job->detached) {
      job->phase = Job::Phase::Ended;
      shared.changed.notify_all();
      return 0;
    }
  }

  enum class Outcome { Completed, Interrupted, HelperFailed };
  Outcome outcome = Outcome::HelperFailed;
  const std::wstring temp = job->path + L".downloading";
  const std::wstring control = temp + L".aria2";
  if (job->renameOnly) {
    outcome = Outcome::Completed;
  } else {
    try {
      // A partial file without its control file cannot be continued by the helper.
      bool ready = !(platform::fileExists(temp) && !platform::fileExists(control)) || platform::removeFile(temp);
      const std::wstring workingDirectory = ready ? platform::currentFolder() : std::wstring();
      ready = ready && !workingDirectory.empty() && platform::isDirectory(workingDirectory);
      if (ready) {
        // Whether the helper could be started shows in what it left behind, which is judged below.
        static_cast<void>(RunHelperProcess(*job, helperCommandLineFor(job->path, job->url), workingDirectory));
        if (job->completed) {
          outcome = Outcome::Completed;
        } else if (platform::fileExists(control)) {
          outcome = Outcome::Interrupted;
        }
      }
    } catch (...) {
      // Contained on the pool thread; reported as a failed helper below.
      outcome = Outcome::HelperFailed;
    }
  }

  if (job->report != nullptr && job->attached()) {
    switch (outcome) {
      case Outcome::Completed:
        if (platform::renameReplacing(temp, job->path)) {
          job->report->OnFinish(platform::toAnsi(job->path));
        } else {
          // The package is not at its path: not finished. The helper's work is kept; a retry renames again.
          {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.failedRename = job->path;
          }
          if (job->stateReport != nullptr) job->stateReport->OnDownloadError();
        }
        break;
      case Outcome::Interrupted:
        if (job->stateReport != nullptr) job->stateReport->OnNetworkError();
        break;
      case Outcome::HelperFailed:
        if (job->stateReport != nullptr) job->stateReport->OnHelperFailed();
        break;
    }
  }

  std::lock_guard<std::mutex> lock(shared.mutex);
  job->phase = Job::Phase::Ended;
  shared.changed.notify_all();
  return 0;
}

bool CAria2Download::RunHelperProcess(Job& job, const std::wstring& commandLine,
                                      const std::wstring& workingDirectory) {
  if (commandLine.empty()) return false;
  platform::debugOutput(commandLine);
  {
    std::lock_guard<std::mutex> lock(job.shared->mutex);
    if (job.stopRequested) return false;
  }
  std::unique_ptr<platform::HiddenChild> child = startHelper(commandLine, workingDirectory);
  if (child == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(job.shared->mutex);
    job.child = child.get();
    if (job.stopRequested) {
      child->terminate();
    } else {
      job.running = true;
    }
  }

  HelperLineSplitter splitter;
  char buffer[512];
  while (job.running) {
    const ptrdiff_t count = child->read(buffer, sizeof buffer - 1);
    if (count <= 0) break;
    splitter.feed(std::string_view(buffer, static_cast<size_t>(count)),
                  [&job](const std::string& line) { ParseHelperOutput(job, line); });
  }

  {
    std::lock_guard<std::mutex> lock(job.shared->mutex);
    if (!job.running) child->terminate();
    job.child = nullptr;
  }
  child->wait();
  return true;
}

void CAria2Download::ParseHelperOutput(Job& job, const std::string& line) {
  platform::debugOutput(line + "\n");
  const HelperLine parsed = parseHelperLine(line);
  if (parsed.progress) {
    if (job.report != nullptr && job.attached()) {
      job.report->OnProgressPercent(parsed.progress->percent, parsed.progress->bytesPerSecond,
                                    platform::toAnsi(job.path));
    }
  } else if (parsed.completed) {
    job.completed = true;
  }
}

}  // namespace tl
