#pragma once
// A small JSON document kept in one file of the prefix and shared by every process of the emulated machine:
// read under a shared lock, changed under an exclusive one and replaced atomically (write, sync, rename), so
// readers never see half a file and two writers never lose each other's change.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

namespace tl::platform::json_store {

// The document, or an empty object when the file is missing or unreadable.
nlohmann::json read(const std::filesystem::path& file);
// Runs change on the current document while holding the lock; writes it back when change returns true.
// False when change declined or the file could not be replaced.
[[nodiscard]] bool update(const std::filesystem::path& file, const std::function<bool(nlohmann::json&)>& change);

}  // namespace tl::platform::json_store
