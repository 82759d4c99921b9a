/*
 * Builds the release fixtures on disk: a setup program and a zip game archive. sampleSetupProgram
 * either reads the program named by TL_SAMPLE_SETUP_PROGRAM or joins a shell head, the launcher
 * script and a tail into one script that writes the launcher out through a here-document.
 * sampleGameEntries lists the archive's content by UTF-8 path, zipEntriesOf turns each entry into
 * a ZipEntryPlan with its name encoded and flag set, and makeSamplePackages writes both files.
 */
#include "tools/release/sample_packages.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/encoding.h"

namespace tl::release {
namespace {

namespace fs = std::filesystem;

// This text is both sampleLauncherProgram's result and the body of the setup's here-document; its
// closing newline puts LAUNCHER_END on a line of its own once the tail follows.
constexpr const char* kLauncherScript = R"(#!/bin/sh
# Tessalune launcher (test release): records its command line beside itself and exits.
line=
for argument in "$@"; do line="$line[$argument]"; done
printf '%s\n' "$line" >> "$(dirname "$0")/launcher-command-lines.txt"
exit 0
)";

// The launcher is carried inside the setup program, as a real setup carries its files.
constexpr const char* kSetupHead = R"(#!/bin/sh
# Tessalune platform setup (test release): a silent NSIS-style setup.
#   /S  silent (required)   /NCRC  skip the self check   /L=<n>  flag   /D=<folder>  destination, rest of the line
silent=
dest=
while [ $# -gt 0 ]; do
  case "$1" in
    /S) silent=1 ;;
    /NCRC) ;;
    /L=*) ;;
    /D=*) dest="${1#/D=}"; shift; if [ $# -gt 0 ]; then dest="$dest $*"; fi; break ;;
    *) echo "setup: unknown switch $1" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$silent" ] || [ -z "$dest" ]; then echo "usage: setup /S [/NCRC] [/L=n] /D=folder" >&2; exit 2; fi
log="${TMPDIR:-/tmp}/$(basename "$0" .exe).log"
step="${TESSALUNE_SETUP_STEP:-0.4}"
progress() { printf '%s' "$1" > "$log.part" && mv -f "$log.part" "$log"; }
progress 0
mkdir -p "$dest" || exit 3
sleep "$step"; progress 20
cat > "$dest/Launcher.exe" <<'LAUNCHER_END'
)";

// Closes the here-document opened at the end of kSetupHead; since that opener quotes
// 'LAUNCHER_END', the shell copies "$@" and "$line" literally instead of expanding them.
constexpr const char* kSetupTail = R"(LAUNCHER_END
chmod +x "$dest/Launcher.exe"
for p in 40 60 80 100; do sleep "$step"; progress "$p"; done
exit 0
)";

void writeText(const fs::path& file, const std::string& text, bool executable) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // The flushed stream is bad whenever the open or any write failed, so this one test covers both.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
  if (executable) {
    // perm_options::add keeps the read and write bits the file was created with and only adds the
    // three execute bits.
    fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
  }
}

std::string levelData(int level, size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; ++i) {
    // Tiles follow i*7919 mod 1000: i=1 gives 919, i=2 gives 15838 mod 1000 = 838, so level 1's
    // third line is "level 1 tile 838".
    text += "level " + std::to_string(level) + " tile " + std::to_string(i * 7919 % 1000) + "\n";
  }
  return text;
}

}  // namespace

#ifdef TL_SAMPLE_SETUP_PROGRAM
// A Windows build's setup program must be a Windows program: the one built beside the tools, which acts as the
// launcher under that name and so installs a copy of itself.
std::string sampleSetupProgram() {
  std::ifstream in(TL_SAMPLE_SETUP_PROGRAM, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Throws when the stream failed without reaching end of file, as when the named file could not
  // be opened.
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + std::string(TL_SAMPLE_SETUP_PROGRAM));
  if (bytes.empty()) throw std::runtime_error("no sample setup program at " + std::string(TL_SAMPLE_SETUP_PROGRAM));
  return bytes;
}
std::string sampleLauncherProgram() { return sampleSetupProgram(); }
#else
// Head, launcher, tail in this order place the launcher's text between the here-document's opener
// and its terminator.
std::string sampleSetupProgram() { return std::string(kSetupHead) + kLauncherScript + kSetupTail; }
std::string sampleLauncherProgram() { return kLauncherScript; }
#endif

std::vector<SampleGameEntry> sampleGameEntries() {
  // Folder entries end in "/" and carry no data; "deep/er/" has no folder entries of its own, so
  // only the file's path names those folders; the three entries marked true get GBK names.
  return {
      {"mirabo/", ""},
      {"mirabo/Tessalune.exe", "sample game executable\n"},
      {"mirabo/launcher.exe", "sample editor launcher\n"},
      {"mirabo/data/", ""},
      {"mirabo/data/levels/", ""},
      {"mirabo/data/levels/level1.dat", levelData(1, 3000)},
      {"mirabo/data/levels/level2.dat", levelData(2, 500)},
      {"mirabo/data/levels/deep/er/still.txt", "folders that the archive never lists\n"},
      {"mirabo/存档/", "", true},
      {"mirabo/存档/说明.txt", "存档说明\n", true},
      {"mirabo/地图/新手村.map", levelData(3, 200), true},
      {"mirabo/docs/Ünïcødé-名字.txt", "a name stored as UTF-8\n"},
      {"mirabo/empty.txt", ""},
      {"config/", ""},
      {"config/system/", ""},
      {"config/system/settings.ini", "[video]\nwidth=1280\n"},
  };
}

std::vector<ZipEntryPlan> zipEntriesOf(const std::vector<SampleGameEntry>& entries) {
  std::vector<ZipEntryPlan> out;
  for (const SampleGameEntry& entry : entries) {
    ZipEntryPlan plan;
    const bool folder = !entry.path.empty() && entry.path.back() == '/';
    plan.kind = folder ? ZipEntryPlan::Kind::Folder : ZipEntryPlan::Kind::File;
    plan.data = entry.data;
    if (entry.gbkName) {
      // GBK names pass through the wide form of the UTF-8 path and never carry the UTF-8 flag.
      plan.name = platform::toGbk(platform::fromUtf8(entry.path));
    } else {
      plan.name = entry.path;
      // Only a byte of 0x80 or above sets the flag, so "config/system/settings.ini" stays
      // unflagged while "mirabo/docs/Ünïcødé-名字.txt" gets it.
      for (unsigned char c : entry.path) {
        if (c >= 0x80) plan.utf8Flag = true;
      }
    }
    out.push_back(std::move(plan));
  }
  return out;
}

SamplePackages makeSamplePackages(const fs::path& folder) {
  fs::create_directories(folder);
  SamplePackages out{folder / "TessaluneSetup.exe", folder / "tessalune_game.zip"};
  writeText(out.setupProgram, sampleSetupProgram(), true);
  writeZipArchive(out.gameArchive, zipEntriesOf(sampleGameEntries()));
  return out;
}

}  // namespace tl::release
