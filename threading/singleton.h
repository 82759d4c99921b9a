#pragma once

namespace tl {

// Marks a class of which the program keeps exactly one instance; the holder of that instance decides when it
// is created and whether it is ever destroyed.
template <typename T>
class Singleton {
 public:
  virtual ~Singleton() = default;
};

}  // namespace tl
