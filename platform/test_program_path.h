#pragma once
// Tests only: the Windows path of a program built beside the running test program.
#include <string>
#include <string_view>

namespace tl::test {

std::wstring programBesideThisOne(std::wstring_view fileName);

}  // namespace tl::test
