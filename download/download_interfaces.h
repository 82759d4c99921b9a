#pragma once
// The contracts between the install manager and the download engines.
#include <cstdint>
#include <optional>
#include <string>

namespace tl {

// A download engine. Owners delete engines through this interface.
class IDownload {
 public:
  virtual ~IDownload() = default;
  // Starts producing `path` from `url`; `size` is the expected length. Returns once the work is under way.
  virtual void Download(const std::string& url, const std::wstring& path, uint64_t size) = 0;
  virtual void Stop() = 0;
  // The owner's answer after OnNetworkError or OnDownloadError: true retries, false gives up.
  virtual void Continue(bool retry) = 0;
  virtual int GetWorkerCount() = 0;
  // The MD5 digest (32 lower-case hexadecimal digits) of the finished file at `path`, when the engine computed
  // it while downloading and the file has not changed since; otherwise nothing, and the owner reads the file.
  virtual std::optional<std::string> offeredDigest(const std::wstring& path) {
    static_cast<void>(path);
    return std::nullopt;
  }
};

// Reports of an engine (and of segment workers to their engine). Always called on engine threads.
class IDownloadCallBack {
 public:
  virtual ~IDownloadCallBack() = default;
  virtual void OnStart(const std::string& name) = 0;
  virtual void OnProgressPercent(int percent, unsigned int bytesPerSecond, const std::string& path) = 0;
  virtual void OnProgress(uint64_t bytes, const std::string& name) = 0;
  virtual void OnFinish(const std::string& name) = 0;
};

// Network state reports.
class IDownloadStateCallBack {
 public:
  virtual ~IDownloadStateCallBack() = default;
  virtual void OnNetworkError() = 0;
  virtual void OnNetworkRecovered() = 0;
  virtual void OnDownloadError() = 0;
  virtual void OnHelperFailed() {}
};

// What the install manager reports to the window.
class ITaskCallback {
 public:
  virtual ~ITaskCallback() = default;
  virtual void OnDownloadProgress(uint32_t percent, uint32_t bytesPerSecond) = 0;
  virtual void OnInstallProgress(uint32_t percent) = 0;
  virtual void OnInstallFinished() = 0;
  virtual void OnCheckFileError() = 0;
  // The installation could not be completed (nothing more follows); reason is short text for the user. The
  // downloaded packages are kept for a retry.
  virtual void OnInstallFailed(const std::wstring& reason) = 0;
};

}  // namespace tl
