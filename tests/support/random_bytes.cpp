#include "tests/support/random_bytes.h"

#include <random>

namespace tl::test {

// Keeps the low 8 bits of each 32-bit draw; the same size and seed give the same bytes.
std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

}  // namespace tl::test
