#pragma once
// The window's InstallControl over the process's install manager: each operation is the manager's own.
// Threads: as InstallControl says (the manager's operations keep the same rules).
#include "app/install_control.h"
#include "install/install_man.h"

namespace tl {

class InstallManControl : public InstallControl {
 public:
  explicit InstallManControl(InstallMan& manager) : manager_(manager) {}

  uint64_t computeRequiredSpace() override;
  bool isConfigComplete() override;
  bool resolvePackages(const std::wstring& installFolder) override;
  void setTaskCallback(ITaskCallback* callback) override;
  void setStateCallback(IDownloadStateCallBack* callback) override;
  void startInstallThread(const std::wstring& installFolder) override;
  void stop() override;
  void retryDownload(bool retry) override;
  void answerCheckFileError(bool retry) override;
  int engineWorkerCount() override;

 private:
  InstallMan& manager_;
};

}  // namespace tl
