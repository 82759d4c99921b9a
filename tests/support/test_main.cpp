// Every test gets a machine of its own, removed afterwards. On Linux that is a fresh prefix of the emulated
// machine in a temporary folder. On Windows the machine is the real one (under Wine: the runner's prefix), so a
// test gets a fresh temporary folder instead (TMP and TEMP, which GetTempPathW and every TempDir of the test
// follow); tests that touch the registry use keys of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace {

#ifdef _WIN32
// Both copies of the environment: the C runtime's (getenv) and the process's (GetEnvironmentVariableW).
void setVariable(const wchar_t* name, const std::wstring* value) {
  ::SetEnvironmentVariableW(name, value != nullptr ? value->c_str() : nullptr);
  ::_wputenv_s(name, value != nullptr ? value->c_str() : L"");
}

std::unique_ptr<std::wstring> variable(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
  if (length == 0 || length >= 32768) return nullptr;
  return std::make_unique<std::wstring>(buffer, length);
}

class FreshMachinePerTest : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    temp_ = std::make_unique<tl::test::TempDir>("machine");
    savedTmp_ = variable(L"TMP");
    savedTemp_ = variable(L"TEMP");
    const std::wstring folder = temp_->path().wstring();
    setVariable(L"TMP", &folder);
    setVariable(L"TEMP", &folder);
  }
  void OnTestEnd(const testing::TestInfo&) override {
    setVariable(L"TMP", savedTmp_.get());
    setVariable(L"TEMP", savedTemp_.get());
    temp_.reset();
  }

 private:
  std::unique_ptr<tl::test::TempDir> temp_;
  std::unique_ptr<std::wstring> savedTmp_;
  std::unique_ptr<std::wstring> savedTemp_;
};
#else
class FreshMachinePerTest : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    prefix_ = std::make_unique<tl::test::TempDir>("prefix");
    setenv("TESSALUNE_PREFIX", prefix_->path().string().c_str(), 1);
  }
  void OnTestEnd(const testing::TestInfo&) override {
    unsetenv("TESSALUNE_PREFIX");
    prefix_.reset();
  }

 private:
  std::unique_ptr<tl::test::TempDir> prefix_;
};
#endif

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshMachinePerTest);
  return RUN_ALL_TESTS();
}
