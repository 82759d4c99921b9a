// InstallerHelper.exe: the helper download program placed beside the installer. It is the aria2 downloader
// under the name the installer looks for; the installer's command line reaches aria2c unchanged.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/program_image.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
#ifdef TESSALUNE_TEST_HOOKS
  // Development builds reach a loopback release whose CA the installer also trusts.
  if (const char* ca = std::getenv("TESSALUNE_EXTRA_CA"); ca != nullptr && ca[0] != '\0')
    arguments.push_back(std::string("--ca-certificate=") + ca);
#endif
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  if (!tl::platform::runInPlace("aria2c", arguments)) {
    std::fprintf(stderr, "InstallerHelper.exe: aria2c could not be started\n");
    return 127;
  }
  return 0;
}
