// The single-instance name, the same on every backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/instance_mutex.h"

namespace tl::platform {
namespace {

TEST(InstanceMutexBehaviour, TakenWhileHeldAndFreeAgainAfterwards) {
  const std::wstring name = L"{5D698D07-behaviour-" +
                            std::to_wstring(reinterpret_cast<uintptr_t>(&name)) + L"}";
  InstanceMutex::Result result = InstanceMutex::Result::Failed;
  auto first = InstanceMutex::create(name, result);
  ASSERT_EQ(result, InstanceMutex::Result::Created);
  ASSERT_NE(first, nullptr);

  InstanceMutex::Result second = InstanceMutex::Result::Failed;
  EXPECT_EQ(InstanceMutex::create(name, second), nullptr);
  EXPECT_EQ(second, InstanceMutex::Result::AlreadyExists);

  InstanceMutex::Result other = InstanceMutex::Result::Failed;
  auto another = InstanceMutex::create(name + L"-other", other);
  EXPECT_EQ(other, InstanceMutex::Result::Created) << "names are told apart";

  first.reset();
  InstanceMutex::Result again = InstanceMutex::Result::Failed;
  auto third = InstanceMutex::create(name, again);
  EXPECT_EQ(again, InstanceMutex::Result::Created);
  EXPECT_NE(third, nullptr);
}

}  // namespace
}  // namespace tl::platform
