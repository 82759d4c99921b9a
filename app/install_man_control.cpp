/*
 * Each InstallControl operation forwards to the referenced InstallMan with the same arguments and
 * result, so blocking and threading are the manager's own. The adapter keeps no state beyond that
 * reference, which must outlive it.
 */
#include "app/install_man_control.h"

namespace tl {

uint64_t InstallManControl::computeRequiredSpace() { return manager_.computeRequiredSpace(); }
bool InstallManControl::isConfigComplete() { return manager_.isConfigComplete(); }
bool InstallManControl::resolvePackages(const std::wstring& installFolder) {
  return manager_.resolvePackages(installFolder);
}

void InstallManControl::setTaskCallback(ITaskCallback* callback) { manager_.setTaskCallback(callback); }
void InstallManControl::setStateCallback(IDownloadStateCallBack* callback) { manager_.setStateCallback(callback); }
void InstallManControl::startInstallThread(const std::wstring& installFolder) {
  manager_.startInstallThread(installFolder);
}
void InstallManControl::stop() { manager_.stop(); }
void InstallManControl::retryDownload(bool retry) { manager_.retryDownload(retry); }
void InstallManControl::answerCheckFileError(bool retry) { manager_.answerCheckFileError(retry); }
// May be called on engine threads; the adapter adds no locking of its own.
int InstallManControl::engineWorkerCount() { return manager_.engineWorkerCount(); }

}  // namespace tl
