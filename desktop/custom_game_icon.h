#pragma once
// The custom game's icon: fetched from the image service as PNG into temp\ico\<id>.ico below the installation
// folder and rewritten there as an icon file. Runs on its caller's thread (the user-interface thread or the
// install worker); the fetch blocks that thread.
#include <string>

namespace tl::desktop {

// folder\temp\ico\<id>.ico
std::wstring CustomGameIconPath(const std::wstring& folder, const std::wstring& id);
// Appends the image service's PNG request to the address: "?fop=imageView/0/w/99999/f/png", or with "&" when the
// address already has a query.
void AppendImageRequest(std::wstring& iconUrl);

// Deletes a stale icon, creates the folder, fetches the image (extending iconUrl in place) and converts it.
// The icon path, or empty when no usable icon came of it. Throws std::filesystem::filesystem_error when a
// stale icon cannot be deleted, its status cannot be read or the folder cannot be created.
std::wstring PrepareCustomGameIcon(const std::wstring& folder, const std::wstring& id, std::wstring& iconUrl);

// Decodes the PNG file at path and writes the icon over it. False when it is not a PNG this decoder reads, or
// the icon cannot be written.
bool ConvertPngToIco(const std::wstring& path);

}  // namespace tl::desktop
