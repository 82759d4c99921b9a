#pragma once
// The page as native code reaches it: a call of a global function of the main window's page. The product's
// connection is the engine window itself; tests put a recording page in its place.
//
// Threads: UI thread only; onResult runs later on the UI thread (or at once, if the page answers at once).
#include <functional>
#include <string>
#include <vector>

#include "uiengine/value.h"

namespace tl {

class PageConnection {
 public:
  virtual ~PageConnection() = default;
  // onResult receives the function's result: undefined when the page has no such function, an error value
  // when it threw.
  virtual void call(const std::string& name, std::vector<ui::Value> args,
                    std::function<void(const ui::Value&)> onResult) = 0;
};

}  // namespace tl
