#pragma once
#include <cstddef>
#include <string>

namespace tl::test {

// `size` bytes that do not repeat in any pattern a transfer could get right by accident; the same for a seed.
std::string randomBytes(size_t size, unsigned seed);

}  // namespace tl::test
