#pragma once
// A small tmpfs mounted on a folder, for running out of space for real. Mounting needs root; under Wine the Linux
// side mounts it and the Windows program sees the same folder through its drive.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tl::test {

// Empty on success, otherwise why it could not be mounted (for the skip message).
std::string mountSmallDrive(const std::filesystem::path& folder, uint64_t bytes);
void unmountSmallDrive(const std::filesystem::path& folder);

}  // namespace tl::test
