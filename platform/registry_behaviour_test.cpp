// Registry values under HKEY_LOCAL_MACHINE, the same on every backend. Each test works below a key of its own,
// removed afterwards, since on Windows the registry is the machine's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/registry.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tl::platform::registry {
namespace {

// Exercises keyExists, createKey, setString, queryString, deleteValue and deleteKey below a base
// key unique to the process and the test, deleted again in TearDown. Checks that key and value
// names match without regard to case, that a value needs an existing key, that an empty string is
// a value, that long values survive, and that deleting a key removes its sub-keys but leaves its
// parent.
class RegistryBehaviour : public testing::Test {
 protected:
  // The result is discarded because a test may already have removed its keys or failed before
  // creating any.
  void TearDown() override { static_cast<void>(deleteKey(base_)); }
  static std::wstring uniqueBase() {
#ifdef _WIN32
    const unsigned long pid = ::GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    // The process id keeps test processes apart, and the address of the current test's info object
    // keeps the tests of one process apart, which matters on Windows where the registry is shared
    // by the machine.
    return L"SOFTWARE\\TessaluneTests\\" + std::to_wstring(pid) + L"-" +
           std::to_wstring(reinterpret_cast<uintptr_t>(testing::UnitTest::GetInstance()->current_test_info()));
  }
  const std::wstring base_ = uniqueBase();
};

TEST_F(RegistryBehaviour, StringValuesIgnoringCase) {
  const std::wstring key = base_ + L"\\Run";
  EXPECT_FALSE(keyExists(key));
  EXPECT_FALSE(setString(key, L"Tessalune", L"x")) << "the key must exist first";
  ASSERT_TRUE(createKey(key));
  EXPECT_TRUE(keyExists(key));
  EXPECT_TRUE(keyExists(base_)) << "parents are created with it";

  const std::wstring command = L"\"D:\\游戏\\Launcher.exe\" --customgame=42";
  ASSERT_TRUE(setString(key, L"Tessalune", command));
  EXPECT_EQ(queryString(key, L"Tessalune"), command);
  EXPECT_EQ(queryString(key, L"TESSALUNE"), command);
  // Both the key path and the value name differ in case from how they were written.
  EXPECT_EQ(queryString(base_ + L"\\RUN", L"tessalune"), command);
  ASSERT_TRUE(setString(key, L"TESSALUNE", L""));
  EXPECT_EQ(queryString(key, L"Tessalune"), L"") << "one value, replaced; empty is a value";

  EXPECT_EQ(queryString(key, L"Other"), std::nullopt);
  EXPECT_EQ(queryString(base_ + L"\\Missing", L"Tessalune"), std::nullopt);
  EXPECT_TRUE(deleteValue(key, L"tessalune"));
  EXPECT_FALSE(deleteValue(key, L"Tessalune")) << "already gone";
  EXPECT_EQ(queryString(key, L"Tessalune"), std::nullopt);
}

TEST_F(RegistryBehaviour, LongValuesAndDeletingKeysWithTheirSubKeys) {
  const std::wstring key = base_ + L"\\Uninstall\\Tessalune";
  ASSERT_TRUE(createKey(key + L"\\Deeper"));
  // The value is over 3000 characters, well past the 260-character path limit, to show values are
  // not cut short.
  const std::wstring path = L"C:\\" + std::wstring(3000, L'x') + L"\\uninst.exe";
  ASSERT_TRUE(setString(key, L"UninstallString", path));
  EXPECT_EQ(queryString(key, L"UninstallString"), path);

  // Deleting the middle key takes Tessalune and Deeper with it, while base_ stays.
  EXPECT_TRUE(deleteKey(base_ + L"\\Uninstall"));
  EXPECT_FALSE(keyExists(key + L"\\Deeper"));
  EXPECT_FALSE(keyExists(base_ + L"\\Uninstall"));
  EXPECT_TRUE(keyExists(base_));
  EXPECT_FALSE(deleteKey(base_ + L"\\Uninstall")) << "already gone";
}

}  // namespace
}  // namespace tl::platform::registry
