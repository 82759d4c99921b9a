#include "app/install_man_control.h"

namespace tl {

uint64_t InstallManControl::computeRequiredSpace() { return manager_.computeRequiredSpace(); }
bool InstallManControl::isConfigComplete() { return manager_.isConfigComplete(); }
bool InstallManControl::resolvePackages(const std::wstring& installFolder) {
  return manager_.resolvePackages(installFolder);
}

void InstallManControl::setTaskCallback(ITaskCallback*) {}             // wired when the workflow lands
void InstallManControl::setStateCallback(IDownloadStateCallBack*) {}   // wired when the workflow lands
void InstallManControl::startInstallThread(const std::wstring&) {}     // wired when the workflow lands
void InstallManControl::stop() {}                                      // wired when the workflow lands
void InstallManControl::retryDownload(bool) {}                         // wired when the workflow lands
void InstallManControl::answerCheckFileError(bool) {}                  // wired when the workflow lands
int InstallManControl::engineWorkerCount() { return 0; }               // wired when the workflow lands

}  // namespace tl
