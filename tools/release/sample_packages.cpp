#include "tools/release/sample_packages.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tl::release {
namespace {

namespace fs = std::filesystem;

// The setup program the emulated machine runs: it reports progress the way the real one does, through a log
// named after itself in the temporary folder ($TMPDIR on the host side), then ends.
constexpr const char* kSetupScript = R"(#!/bin/sh
# Tessalune platform setup (sample): pretends to install, reports progress, exits 0.
log="${TMPDIR:-/tmp}/$(basename "$0" .exe).log"
for p in 10 50 100; do printf '%s' "$p" > "$log"; sleep 0.2; done
exit 0
)";

void writeZip(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::unique_ptr<archive, int (*)(archive*)> zip(archive_write_new(), archive_write_free);
  if (!zip || archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
      archive_write_open_filename(zip.get(), file.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error("cannot write " + file.string());
  }
  for (const auto& [name, data] : entries) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    if (archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK ||
        archive_write_data(zip.get(), data.data(), data.size()) != static_cast<la_ssize_t>(data.size())) {
      throw std::runtime_error("cannot write " + file.string() + ": " + archive_error_string(zip.get()));
    }
  }
  if (archive_write_close(zip.get()) != ARCHIVE_OK) throw std::runtime_error("cannot finish " + file.string());
}

}  // namespace

SamplePackages makeSamplePackages(const fs::path& folder) {
  fs::create_directories(folder);
  SamplePackages out{folder / "TessaluneSetup.exe", folder / "tessalune_game.zip"};
  {
    std::ofstream script(out.setupProgram, std::ios::binary | std::ios::trunc);
    script << kSetupScript;
    if (!script.flush()) throw std::runtime_error("cannot write " + out.setupProgram.string());
  }
  fs::permissions(out.setupProgram, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  std::string levels;
  for (int i = 0; i < 2000; ++i) levels += "level " + std::to_string(i) + "\n";
  writeZip(out.gameArchive, {{"Tessalune.exe", "sample game executable\n"},
                             {"data/levels.dat", levels},
                             {"data/readme.txt", "Tessalune sample game archive.\n"}});
  return out;
}

}  // namespace tl::release
