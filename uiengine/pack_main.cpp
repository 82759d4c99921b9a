// tessalune-pack SOURCE_DIR ARCHIVE: packs a page folder into an archive the window serves pages from.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include "uiengine/page_archive_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tessalune-pack SOURCE_DIR ARCHIVE\n");
    return 2;
  }
  try {
    const std::filesystem::path target = argv[2];
    const auto bytes = tl::ui::writePageArchive(tl::ui::collectPageFolder(argv[1]));
    // Write beside the target and rename, so an interrupted build never leaves half an archive.
    const std::filesystem::path partial = target.string() + ".partial";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, target);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessalune-pack: %s\n", e.what());
    return 1;
  }
  return 0;
}
