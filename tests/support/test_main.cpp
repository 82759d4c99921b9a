// Every test gets a machine of its own: a fresh prefix in a temporary folder, removed afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace {

class FreshPrefixPerTest : public testing::EmptyTestEventListener {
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

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshPrefixPerTest);
  return RUN_ALL_TESTS();
}
