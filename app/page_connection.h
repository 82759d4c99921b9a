#pragma once
// The page as native code reaches it: a call of a global function of the main window's page. The product's
// connection is the engine window itself; tests put a recording page in its place.
//
// Threads: UI thread only; onResult runs later on the UI thread (or at once, if the page answers at once).
#include <functional>
#include <string>
#include <vector>

#include "uiengine/value.h"
#include "uiengine/window.h"

namespace tl {

class PageConnection {
 public:
  virtual ~PageConnection() = default;
  // onResult receives the function's result: undefined when the page has no such function, an error value
  // when it threw.
  // keep: whether (and until when) the call is made again on a page loaded anew (the user reloads it).
  virtual void call(const std::string& name, std::vector<ui::Value> args,
                    std::function<void(const ui::Value&)> onResult, ui::KeepForReload keep) = 0;
  // A call made only on pages loaded anew, under slot; forget drops what a slot holds.
  virtual void keep(const std::string& slot, const std::string& name, std::vector<ui::Value> args) = 0;
  virtual void forget(const std::string& slot) = 0;
  // While on, leaving the page (closing or reloading the window) asks the user first, where the browser can.
  virtual void setLeaveWarning(bool on) = 0;
};

}  // namespace tl
