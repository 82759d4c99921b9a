// A detached program we did not wait for: seen running, asked to end, seen gone.
#include "platform/process_watch.h"

#include <gtest/gtest.h>

namespace tl::platform {
namespace {

TEST(ProcessWatch, ADetachedProgramRunsUntilAskedToEndAndIsThenGone) {
  const auto pid = launchDetached(L"sleep", L"sleep 600");
  ASSERT_TRUE(pid.has_value());
  EXPECT_TRUE(processRunning(*pid));
  EXPECT_FALSE(waitForProcessEnd(*pid, std::chrono::milliseconds(50))) << "still sleeping";
  ASSERT_TRUE(askProcessToEnd(*pid));
  // Generous: only a program that never ends fails here.
  EXPECT_TRUE(waitForProcessEnd(*pid, std::chrono::seconds(60)));
  EXPECT_FALSE(processRunning(*pid));
  EXPECT_FALSE(askProcessToEnd(*pid));
}

TEST(ProcessWatch, NoProcessIdIsNeverRunning) {
  EXPECT_FALSE(processRunning(0));
  EXPECT_FALSE(processRunning(-1));
  EXPECT_FALSE(askProcessToEnd(0));
  EXPECT_TRUE(waitForProcessEnd(0, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace tl::platform
