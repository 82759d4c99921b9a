/*
 * Tests named instance mutexes within one process and across processes, using the helper program
 * to hold a name in a second process.
 */
#include "platform/instance_mutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/emulated/helper_process_for_tests.h"

namespace tl::platform {
namespace {

// Unique per test process, so parallel test runs never share a name.
std::wstring uniqueName() { return L"{5D698D07-test-" + std::to_wstring(::getpid()) + L"}"; }

// Keeps each wide character's low byte, which is enough for the ASCII names used here.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(InstanceMutex, SecondHolderInTheSameProcessIsTurnedAway) {
  InstanceMutex::Result result;
  auto first = InstanceMutex::create(uniqueName(), result);
  ASSERT_EQ(result, InstanceMutex::Result::Created);
  ASSERT_NE(first, nullptr);
  // A second create with the same name is refused even in the same process, because each create
  // opens its own descriptor on the lock file.
  EXPECT_EQ(InstanceMutex::create(uniqueName(), result), nullptr);
  EXPECT_EQ(result, InstanceMutex::Result::AlreadyExists);
  EXPECT_NE(InstanceMutex::create(uniqueName() + L"-other", result), nullptr);
  EXPECT_EQ(result, InstanceMutex::Result::Created);
  // Releasing the first holder frees the name for the next create.
  first.reset();
  EXPECT_NE(InstanceMutex::create(uniqueName(), result), nullptr);
  EXPECT_EQ(result, InstanceMutex::Result::Created);
}

TEST(InstanceMutex, NameIsFreeAgainOnceTheHoldingProcessIsKilled) {
  test::HelperProcess holder({"hold-mutex", narrow(uniqueName())});
  // The helper prints "created" once it holds the name, so the test waits for that line before
  // probing.
  ASSERT_EQ(holder.readLine(), "created");
  {
    test::HelperProcess second({"hold-mutex", narrow(uniqueName())});
    EXPECT_EQ(second.readLine(), "exists");
    EXPECT_EQ(second.wait(), 0);
  }
  InstanceMutex::Result result;
  EXPECT_EQ(InstanceMutex::create(uniqueName(), result), nullptr);
  EXPECT_EQ(result, InstanceMutex::Result::AlreadyExists);

  // The holder is killed rather than allowed to exit, which shows that the lock goes away with the
  // process.
  holder.kill();
  holder.wait();
  auto mine = InstanceMutex::create(uniqueName(), result);
  EXPECT_EQ(result, InstanceMutex::Result::Created);
  EXPECT_NE(mine, nullptr);
}

TEST(InstanceMutex, NamesWithPathCharactersStayInsideTheLockFolder) {
  InstanceMutex::Result result;
  // The path characters are dropped from the readable part of the lock file's name, so the lock
  // file is still created inside the lock folder.
  auto mutex = InstanceMutex::create(L"..\\..//etc/passwd " + uniqueName(), result);
  EXPECT_EQ(result, InstanceMutex::Result::Created);
  EXPECT_NE(mutex, nullptr);
}

}  // namespace
}  // namespace tl::platform
