#pragma once
// What the main window asks of the install manager: the configuration step for the folder page, the start of
// an installation and the answers to its questions. The window holds it by reference; the product passes
// InstallManControl (install_man_control.h), tests a recording fake.
//
// Threads: everything on the UI thread, except engineWorkerCount, which the window's network-state reports
// call on engine threads.
#include <cstdint>
#include <string>

#include "download/download_interfaces.h"

namespace tl {

class InstallControl {
 public:
  virtual ~InstallControl() = default;

  // Fetches the package description and returns the bytes the installation needs (blocks while it fetches).
  virtual uint64_t computeRequiredSpace() = 0;
  // Whether the package description names every package with its address and digest.
  [[nodiscard]] virtual bool isConfigComplete() = 0;
  // Places the packages next to `installFolder` and learns their sizes; false when that is not possible.
  [[nodiscard]] virtual bool resolvePackages(const std::wstring& installFolder) = 0;

  virtual void setTaskCallback(ITaskCallback* callback) = 0;
  virtual void setStateCallback(IDownloadStateCallBack* callback) = 0;
  // Starts a new install worker for the folder.
  virtual void startInstallThread(const std::wstring& installFolder) = 0;
  // Asks the worker to stop and waits until it has ended.
  virtual void stop() = 0;
  // The window's answer after a network error that is within its budget.
  virtual void retryDownload(bool retry) = 0;
  // The user's answer to a failed package check: true downloads the damaged packages again.
  virtual void answerCheckFileError(bool retry) = 0;

  // Any thread: the download engine's worker count (segments, or 1 for the helper; 0 without an engine).
  virtual int engineWorkerCount() = 0;
};

}  // namespace tl
