#pragma once
// For the install tests: an ITaskCallback that keeps the installation percentages and ignores the rest.
#include <cstdint>
#include <string>
#include <vector>

#include "download/download_interfaces.h"

namespace tl::test {

class InstallProgressRecorder : public ITaskCallback {
 public:
  void OnDownloadProgress(uint32_t, uint32_t) override {}
  void OnInstallProgress(uint32_t percent) override { reports.push_back(percent); }
  void OnInstallFinished() override {}
  void OnCheckFileError() override {}
  void OnInstallFailed(const std::wstring&) override {}
  std::vector<uint32_t> reports;
};

}  // namespace tl::test
