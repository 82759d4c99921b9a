#pragma once
// What the desktop and custom-game steps need of the main window. The application's main window implements it;
// every call is made on the user-interface thread.
#include <string>
#include <vector>

namespace tl::desktop {

// One argument of a page function: plain text, or a symbol (the engine's string value of the symbol kind).
struct PageArgument {
  enum class Kind { String, Symbol };
  Kind kind = Kind::String;
  std::wstring text;

  static PageArgument string(std::wstring text) { return {Kind::String, std::move(text)}; }
  static PageArgument symbol(std::wstring text) { return {Kind::Symbol, std::move(text)}; }
  bool operator==(const PageArgument&) const = default;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Calls a global function of the window's page; a function the page lacks has no effect. A script error is
  // thrown as std::runtime_error carrying its text.
  virtual void callPageFunction(const std::string& name, const std::vector<PageArgument>& arguments) = 0;
  // Shows the window (shown, not maximised).
  virtual void showWindow() = 0;
  // The installation folder: confirmed by the folder page, or the installed product's folder.
  virtual std::wstring installFolder() const = 0;
  virtual void setInstallFolder(const std::wstring& folder) = 0;
  // Ends the message loop; the process then exits with this code.
  virtual void postQuit(int exitCode) = 0;
};

}  // namespace tl::desktop
