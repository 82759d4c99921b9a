/*
 * Helpers for the desktop tests that run command-line tools, read their output, reset the shared
 * test machine and build or read PNG files. run merges stderr into the captured text, which
 * readLinkWithLnkinfo parses into a field map and the icon tests compare against expected
 * listings. clearDesktop and resetDesktopMachine remove the all-users desktop's entries, the game
 * folder and registry values, ignoring anything already absent. encodePng drives libpng's writer
 * into an in-memory string, and readPngAsRgba uses its simplified reader. RecordingWindow keeps
 * every call in public fields for tests to inspect.
 */
#include "desktop/desktop_test_support.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "desktop/platform_launch.h"
#include "platform/drives.h"
#include "platform/encoding.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "tests/support/child_process.h"

namespace tl::desktop::test {

std::string run(const std::string& command, int* status) {
  // Appending the redirect puts a failing tool's error text into the returned output, so
  // assertions that print it show why the tool failed.
  const tl::test::CommandResult result = tl::test::runCommand(command + " 2>&1");
  if (status != nullptr) *status = result.status;
  return result.output;
}

std::string shellQuote(const std::string& text) { return tl::test::shellQuoted(text); }

std::filesystem::path hostPath(const std::wstring& windowsPath) {
  const auto host = platform::toHostPath(windowsPath);
  // Throwing keeps a test from acting on an empty path when the Windows path has no host file.
  if (!host) throw std::runtime_error("no host path");
  return *host;
}

// Building a u8string makes the path treat the bytes as UTF-8 rather than in the narrow locale.
std::filesystem::path utf8Name(const std::string& name) { return std::u8string(name.begin(), name.end()); }

std::optional<std::map<std::string, std::string>> readLinkWithLnkinfo(const std::filesystem::path& link) {
  int status = 0;
  // The code page is passed so the link's narrow strings decode as they were written; for example,
  // code page 1252 gives "windows-1252".
  const std::string codePage = "windows-" + std::to_string(platform::ansiCodePage());
  const std::string out = run("lnkinfo -c " + codePage + " " + shellQuote(tl::test::toolPath(link)), &status);
  if (status != 0 || out.find("Link information:") == std::string::npos) return std::nullopt;
  std::map<std::string, std::string> fields;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    // Only tab-indented lines with a colon are fields, so section headings such as "Link
    // information:" are skipped.
    if (line.empty() || line[0] != '\t' || colon == std::string::npos) continue;
    // For "\tLocal path\t\t: C:\x" the name runs from after the tab to before the colon and loses
    // its padding, giving "Local path", and the value is "C:\x".
    std::string name = line.substr(1, colon - 1);
    while (!name.empty() && (name.back() == '\t' || name.back() == ' ')) name.pop_back();
    // The value skips the colon and one space, and it is empty when the line ends at the colon.
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
    // A repeated name keeps its last value.
    fields[name] = value;
  }
  return fields;
}

void clearDesktop() {
  std::error_code error;
  // With the error_code overload, a missing desktop folder gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(hostPath(platform::commonDesktopFolder()), error)) {
    std::filesystem::remove_all(entry.path());
  }
}

void resetDesktopMachine() {
  clearDesktop();
  std::error_code error;
  std::filesystem::remove_all(hostPath(L"C:\\Games\\Tessalune"), error);
  // The result is dropped because the key may not exist.
  static_cast<void>(platform::registry::deleteKey(std::wstring(kUninstallKeyPrefix) + InstalledProductName()));
  for (const wchar_t* name : {L"Tessalune", L"Mirabo Editor", L"Mirabo Platform"}) {
    static_cast<void>(platform::registry::deleteValue(kRunKey, name));  // absent is fine
  }
}

std::vector<std::string> desktopLinks() {
  std::vector<std::string> names;
  // Without an error_code, a missing desktop folder throws here.
  for (const auto& entry : std::filesystem::directory_iterator(hostPath(platform::commonDesktopFolder()))) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  // Sorting makes results independent of directory order.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

void appendPng(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void noFlush(png_structp) {}

}  // namespace

std::string encodePng(const PngPicture& picture) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any write error; the structs are destroyed and the failure becomes
  // an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("test PNG could not be written");
  }
  png_set_write_fn(png, &out, appendPng, noFlush);
  png_set_IHDR(png, info, picture.width, picture.height, picture.bitDepth, picture.colourType,
               picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (const auto& c : picture.palette) palette.push_back({c[0], c[1], c[2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_color_16 transColour{};
  if (picture.transColour) {
    transColour.red = (*picture.transColour)[0];
    transColour.green = (*picture.transColour)[1];
    transColour.blue = (*picture.transColour)[2];
    // Grey images take their tRNS level from the first element.
    transColour.gray = (*picture.transColour)[0];
  }
  if (!picture.transAlpha.empty() || picture.transColour) {
    png_set_tRNS(png, info, picture.transAlpha.empty() ? nullptr : picture.transAlpha.data(),
                 static_cast<int>(picture.transAlpha.size()), picture.transColour ? &transColour : nullptr);
  }
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  // libpng takes non-const row pointers. Each row must hold the packed samples for the width at
  // the given depth.
  for (const auto& row : picture.rows) rows.push_back(const_cast<png_bytep>(row.data()));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::optional<Rgba> readPngAsRgba(const std::filesystem::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.string().c_str())) return std::nullopt;
  // The format is set after the header is read, so that any input is converted to 8-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  Rgba out;
  out.width = image.width;
  out.height = image.height;
  // For RGBA, PNG_IMAGE_SIZE is width × height × 4.
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means packed rows, top row first.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

void RecordingWindow::callPageFunction(const std::string& name, const std::vector<PageArgument>& arguments) {
  pageCalls.push_back({name, arguments});
  // The call is recorded before the throw, so tests see attempted calls too.
  if (throwScriptErrors) throw std::runtime_error("ReferenceError: " + name + " is not defined");
}

}  // namespace tl::desktop::test
