#pragma once
// The process command line and the Windows shell's rules for it.
#include <string>
#include <string_view>
#include <vector>

namespace tl::platform {

// Called once by main() with the host arguments (UTF-8); later calls replace the list.
void setProcessArguments(int argc, const char* const* argv);
// The arguments as wide strings, argument 0 first; argument 0 is the executable's Windows path.
const std::vector<std::wstring>& processArguments();
// The whole command line as one string, each argument quoted as the shell would need.
std::wstring processCommandLine();

// CommandLineToArgvW's rules: 2n backslashes + quote -> n backslashes and a quote toggle,
// 2n+1 backslashes + quote -> n backslashes and a literal quote, "" inside quotes -> literal quote,
// argument 0 ends at the first space outside quotes and takes backslashes literally.
std::vector<std::wstring> splitCommandLine(std::wstring_view commandLine);
// The inverse for one argument: quoted only when it is empty or holds a space, tab or quote.
std::wstring quoteArgument(std::wstring_view argument);
std::wstring joinCommandLine(const std::vector<std::wstring>& arguments);

// The same rules for a parameter string without a program name (every argument follows the general rules),
// and its inverse.
std::vector<std::wstring> splitArguments(std::wstring_view parameters);
std::wstring joinArguments(const std::vector<std::wstring>& arguments);

}  // namespace tl::platform
