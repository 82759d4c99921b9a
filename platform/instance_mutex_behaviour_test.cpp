// The single-instance name, the same on every backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/command_line.h"
#include "platform/instance_mutex.h"
#include "platform/process.h"
#include "platform/test_program_path.h"

namespace tl::platform {
namespace {

// Checks that an InstanceMutex name is taken while one object holds it, that a different name is
// independent, and that the name can be created again once its holder is destroyed or the holding
// process is killed. The second test starts the test program in its hold-mutex role as a hidden
// child and reads its first line before trying the name, so the attempt comes only after the child
// reports holding it.
TEST(InstanceMutexBehaviour, TakenWhileHeldAndFreeAgainAfterwards) {
  // The address of this local goes into the name, and each test uses its own prefix, so the two
  // tests never contend for one name.
  const std::wstring name = L"{5D698D07-behaviour-" +
                            std::to_wstring(reinterpret_cast<uintptr_t>(&name)) + L"}";
  InstanceMutex::Result result = InstanceMutex::Result::Failed;
  auto first = InstanceMutex::create(name, result);
  ASSERT_EQ(result, InstanceMutex::Result::Created);
  ASSERT_NE(first, nullptr);

  InstanceMutex::Result second = InstanceMutex::Result::Failed;
  // A second create in the same process is refused too: it returns null and reports AlreadyExists
  // rather than Failed.
  EXPECT_EQ(InstanceMutex::create(name, second), nullptr);
  EXPECT_EQ(second, InstanceMutex::Result::AlreadyExists);

  InstanceMutex::Result other = InstanceMutex::Result::Failed;
  auto another = InstanceMutex::create(name + L"-other", other);
  EXPECT_EQ(other, InstanceMutex::Result::Created) << "names are told apart";

  // Destroying the first holder is what frees the name for the create below.
  first.reset();
  InstanceMutex::Result again = InstanceMutex::Result::Failed;
  auto third = InstanceMutex::create(name, again);
  EXPECT_EQ(again, InstanceMutex::Result::Created);
  EXPECT_NE(third, nullptr);
}

TEST(InstanceMutexBehaviour, NameIsFreeAgainOnceTheHoldingProcessIsKilled) {
  const std::wstring name = L"{5D698D07-killed-" + std::to_wstring(reinterpret_cast<uintptr_t>(&name)) + L"}";
  auto holder = HiddenChild::start(
      joinCommandLine({test::programBesideThisOne(TL_PROCESS_TEST_PROGRAM), L"hold-mutex", name}), L"");
  ASSERT_NE(holder, nullptr);
  std::string line;
  char c;
  while (holder->read(&c, 1) == 1 && c != '\n') line.push_back(c);
  ASSERT_EQ(line, "created");

  InstanceMutex::Result result = InstanceMutex::Result::Failed;
  EXPECT_EQ(InstanceMutex::create(name, result), nullptr);
  EXPECT_EQ(result, InstanceMutex::Result::AlreadyExists);

  // Waiting for the child before trying again matters, since the lock is dropped only when the
  // process has ended.
  holder->terminate();
  holder->wait();
  auto mine = InstanceMutex::create(name, result);
  EXPECT_EQ(result, InstanceMutex::Result::Created);
  EXPECT_NE(mine, nullptr);
}

}  // namespace
}  // namespace tl::platform
