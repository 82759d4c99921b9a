#pragma once
// What the installer's command line chooses: an environment name, the word "domestic" and existing paths, each
// optional and in any order.
#include <functional>
#include <string>
#include <vector>

namespace tl {

struct CommandLineChoice {
  // "prod" by default; empty when a URL argument was seen (only counted when the patch list is asked for) and
  // no name was given. Case is kept: "Prod" is not "prod".
  std::string environmentName;
  bool domestic = false;                    // "domestic" in any case
  std::vector<std::wstring> existingPaths;  // arguments naming an existing file or folder, in order
};

// `arguments` as the process received them, the program path first. Each further argument takes the first rule
// that fits: starts with "http" (a URL argument; ignored entirely when wantManifest), "domestic", an existing
// path, fewer than 10 UTF-16 units (the environment name; a later one wins); anything else is ignored.
CommandLineChoice parseCommandLineChoice(const std::vector<std::wstring>& arguments, bool wantManifest,
                                         const std::function<bool(const std::wstring&)>& pathExists);

// The process's own arguments, with existing paths checked on the emulated machine.
CommandLineChoice parseProcessCommandLine(bool wantManifest);

}  // namespace tl
