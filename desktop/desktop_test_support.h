#pragma once
// Shared by the desktop tests: readers that are tools others wrote (lnkinfo, icotool), a PNG writer on libpng and
// a window that records what it is asked to do.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/window_host.h"

namespace tl::desktop::test {

// Output of a shell command (stdout and stderr), and its exit status in `status` when given.
std::string run(const std::string& command, int* status = nullptr);
std::string shellQuote(const std::string& text);

// The host file of a Windows path of the test's machine.
std::filesystem::path hostPath(const std::wstring& windowsPath);

// A file name given in UTF-8, as the tests spell names, on either system.
std::filesystem::path utf8Name(const std::string& name);

// The fields lnkinfo prints ("Local path", "Relative path", "Command line arguments", "Icon location",
// "Description", ...); nothing when lnkinfo cannot read the file. The link's narrow strings are read in the
// system's ANSI code page, as its shell wrote them.
std::optional<std::map<std::string, std::string>> readLinkWithLnkinfo(const std::filesystem::path& link);

// The .lnk files on the emulated all-users desktop, by name.
std::vector<std::string> desktopLinks();
// Empties the all-users desktop. Under Wine it outlives a test, unlike the emulated machine's.
void clearDesktop();
// Removes what the desktop tests leave on the machine: the all-users desktop's links, the game's folder
// (C:\Games\Tessalune) and the product's start-up and uninstall registry entries. The emulated machine is fresh
// for every test anyway; under Wine one prefix serves every test, so each clears them before and after.
void resetDesktopMachine();

// A PNG written by libpng's own writer. Rows are packed samples as PNG stores them (16-bit big-endian).
struct PngPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  int colourType = 0;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<std::vector<uint8_t>> rows;                 // top row first
  std::vector<std::array<uint8_t, 3>> palette;            // red, green, blue
  std::vector<uint8_t> transAlpha;                        // palette tRNS
  std::optional<std::array<uint16_t, 3>> transColour;     // red, green, blue (or grey in [0]) tRNS
};
std::string encodePng(const PngPicture& picture);

// RGBA pixels of a PNG file, top row first, read with libpng's simplified reader.
struct Rgba {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};
std::optional<Rgba> readPngAsRgba(const std::filesystem::path& file);

// A main window that records every call.
class RecordingWindow : public WindowHost {
 public:
  struct PageCall {
    std::string name;
    std::vector<PageArgument> arguments;
  };
  void callPageFunction(const std::string& name, const std::vector<PageArgument>& arguments) override;
  void showWindow() override { ++shown; }
  std::wstring installFolder() const override { return folder; }
  void setInstallFolder(const std::wstring& value) override { folder = value; }
  void postQuit(int exitCode) override { quitCodes.push_back(exitCode); }

  std::vector<PageCall> pageCalls;
  std::wstring folder;
  int shown = 0;
  std::vector<int> quitCodes;
  bool throwScriptErrors = false;  // each page call fails as a script error would
};

}  // namespace tl::desktop::test
