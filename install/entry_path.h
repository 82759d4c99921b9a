#pragma once
// Which archive entry names may be unpacked: a name is split into folder components below the target folder,
// and anything that would lead out of it is refused. Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl {

// The components of an entry name ("/" and "\" both separate; empty and "." components are dropped).
// Nothing for a rooted or absolute name, a drive letter or any ":" (also a stream name), or a ".." component.
std::optional<std::vector<std::wstring>> safeEntryComponents(std::wstring_view name);

// Whether a link stored at `link` (components from safeEntryComponents) pointing at `target` resolves inside
// the target folder: a relative target that climbs with leading ".." no higher than the target folder, then only
// descends (so it stays inside even when what it names is another such link).
bool linkStaysInside(const std::vector<std::wstring>& link, std::wstring_view target);

}  // namespace tl
