// verify-extract-bench: the installer's own package digest and zip extraction, for bench/verify-extract/run.sh.
//   verify-extract-bench md5 FILE            prints the digest
//   verify-extract-bench extract ZIP FOLDER [THREADS]  unpacks (host paths), no progress lines; THREADS inflating
//                                                      threads (default: as the installer chooses)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "install/package_digest.h"
#include "install/zip_extract.h"
#include "platform/drives.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc == 3 && std::strcmp(argv[1], "md5") == 0) {
    const auto digest = tl::fileMd5Hex(tl::platform::toWindowsPath(fs::absolute(argv[2])));
    if (!digest) return 1;
    std::printf("%s\n", digest->c_str());
    return 0;
  }
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "extract") == 0) {
    const unsigned threads = argc == 5 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 0;
    fs::create_directories(argv[3]);
    const auto result = tl::extractZip(tl::platform::toWindowsPath(fs::absolute(argv[2])),
                                       tl::platform::toWindowsPath(fs::absolute(argv[3])), nullptr, threads);
    return result == tl::ZipExtractResult::Done ? 0 : 1;
  }
  std::fprintf(stderr, "usage: verify-extract-bench md5 FILE | extract ZIP FOLDER [THREADS]\n");
  return 2;
}
