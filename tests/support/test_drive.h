#pragma once
// A drive letter standing for a folder, for tests that install onto a drive of their own. Called from the test's
// thread only.
#include <filesystem>

namespace tl::test {

// Maps the letter with the platform's own call. Wine accepts that call but cannot reach files through it; there
// the drive becomes Wine's own kind of mapping, a link in the prefix's "dosdevices" folder made from the Linux
// side. False when neither worked.
[[nodiscard]] bool mapDrive(wchar_t letter, const std::filesystem::path& folder);
// Ends a mapping made by mapDrive.
[[nodiscard]] bool unmapDrive(wchar_t letter);

}  // namespace tl::test
