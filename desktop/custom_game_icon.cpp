/*
 * Fetches a custom game's icon as PNG from the image service and turns it into an .ico in place.
 * PrepareCustomGameIcon derives folder\temp\ico\<id>.ico, removes an earlier file there, makes the
 * folder, extends the caller's URL with the PNG request and downloads into the file. It then calls
 * ConvertPngToIco, which decodes the whole file before reopening the same path for writing.
 * Removal and folder failures throw filesystem_error, while a failed download or conversion only
 * yields an empty path.
 */
#include "desktop/custom_game_icon.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "desktop/ico_file.h"
#include "desktop/png_image.h"
#include "download/http_transfer.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/winpath.h"

namespace tl::desktop {
namespace {

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The handle closes the file with fclose when it leaves scope; a null FILE from openFile gives an
// empty handle that tests false.
FileHandle open(const std::wstring& path, const char* mode) {
  return FileHandle(platform::openFile(path, mode), std::fclose);
}

// Both call sites report permission_denied, with the path converted to UTF-8.
[[noreturn]] void fileSystemError(const char* operation, const std::wstring& path, std::errc code) {
  throw std::filesystem::filesystem_error(operation, std::filesystem::path(platform::toUtf8(path)),
                                          std::make_error_code(code));
}

}  // namespace

std::wstring CustomGameIconPath(const std::wstring& folder, const std::wstring& id) {
  using platform::winpath::join;
  return join(join(join(folder, L"temp"), L"ico"), id + L".ico");
}

void AppendImageRequest(std::wstring& iconUrl) {
  // The request is appended unconditionally, so a second call on the same string adds it again.
  iconUrl += iconUrl.find(L'?') == std::wstring::npos ? L"?fop=imageView/0/w/99999/f/png"
                                                      : L"&fop=imageView/0/w/99999/f/png";
}

std::wstring PrepareCustomGameIcon(const std::wstring& folder, const std::wstring& id, std::wstring& iconUrl) {
  const std::wstring iconPath = CustomGameIconPath(folder, id);
  // An earlier icon is removed first, so a failed fetch cannot leave an old icon to be converted
  // and returned.
  if (platform::fileExists(iconPath) && !platform::removeFile(iconPath)) {
    fileSystemError("remove", iconPath, std::errc::permission_denied);
  }
  const std::wstring iconFolder = platform::winpath::parentFolder(iconPath);
  if (!platform::isDirectory(iconFolder) && !platform::createDirectories(iconFolder)) {
    fileSystemError("create_directories", iconFolder, std::errc::permission_denied);
  }
  AppendImageRequest(iconUrl);
  // When the file cannot be opened nothing is fetched, and the conversion below then fails.
  if (FileHandle file = open(iconPath, "wb")) {
    // What arrived is judged by the conversion below, not by the transfer's outcome.
    [[maybe_unused]] const bool fetched = HttpFetchToFile(platform::toUtf8(iconUrl), file.get());
  }
  return ConvertPngToIco(iconPath) ? iconPath : std::wstring();
}

bool ConvertPngToIco(const std::wstring& path) {
  std::optional<DecodedImage> image;
  {
    FileHandle in = open(path, "rb");
    if (!in) return false;
    image = decodePng(in.get());
  }
  if (!image) return false;
  const auto icon = encodeIco(*image);
  if (!icon) return false;
  FileHandle out = open(path, "wb");
  if (!out) return false;
  const bool written = std::fwrite(icon->data(), 1, icon->size(), out.get()) == icon->size();
  // release hands the FILE straight to fclose, so that call's result, which reports failed
  // buffered writes, is part of the answer.
  return std::fclose(out.release()) == 0 && written;
}

}  // namespace tl::desktop
