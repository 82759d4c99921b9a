#pragma once
// The release fixtures for the demo and the tests, built by the project itself: a platform setup program that
// runs on this machine, the launcher it installs, and a game archive shaped like the real one.
#include <filesystem>
#include <string>
#include <vector>

#include "tools/release/zip_writer.h"

namespace tl::release {

struct SamplePackages {
  std::filesystem::path setupProgram;  // "TessaluneSetup.exe"
  std::filesystem::path gameArchive;   // "tessalune_game.zip"
};

// The setup program: it takes the NSIS switches /S /NCRC /L=<n> /D=<folder> (the folder is the rest of the line),
// writes its progress 0..100 in steps to <its name>.log in the temporary folder and installs "Launcher.exe" into
// the folder. $TESSALUNE_SETUP_STEP sets the seconds between steps (0.4 by default). A shell script on Linux, a
// Windows program in the Windows build.
std::string sampleSetupProgram();
// The launcher: appends its arguments, each in brackets, as one line to "launcher-command-lines.txt" beside it.
std::string sampleLauncherProgram();

// One entry of the sample game archive, with its name as the installer must unpack it.
struct SampleGameEntry {
  std::string path;  // UTF-8, "/"-separated; folders end in "/"
  std::string data;
  bool gbkName = false;  // stored in GBK without the UTF-8 flag; otherwise UTF-8 with the flag (or plain ASCII)
};
// Everything below the top folder "mirabo", nested folders, GBK and UTF-8 names, and "config/system/" beside it.
std::vector<SampleGameEntry> sampleGameEntries();
// The entries as the zip writer stores them (names encoded, flags set).
std::vector<ZipEntryPlan> zipEntriesOf(const std::vector<SampleGameEntry>& entries);

// Writes both packages into `folder` (created when missing); throws std::runtime_error.
SamplePackages makeSamplePackages(const std::filesystem::path& folder);

}  // namespace tl::release
