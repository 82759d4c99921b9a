// tessalune-publish: writes a release environment's installer manifest and patch list for two package files.
#include <iostream>
#include <string>

#include "tools/release/publisher.h"
#include "tools/release/sample_packages.h"
#include "tools/release/tool_arguments.h"

namespace {

// This usage text is printed by --help and accompanies every usage error.
constexpr const char* kUsage = R"(usage: tessalune-publish --env NAME --base-url URL --out DIR --setup FILE --game FILE
                         [--version TEXT] [--no-game-size]
                         [--custom-game MAPNAME --game-id ID --game-name NAME [--game-icon PNG] [--game-logo FILE]]...
       tessalune-publish --make-samples DIR

Writes the environment's installer manifest and patch list below DIR at their endpoint paths
(e.g. DIR/pl/platform_latest_installer_prod.txt and DIR/pl/up1_patchlist_prod), with MD5 and size of the
package files, and places the packages at the base URL's path below DIR (hard link, or copy).

  --env NAME        environment: uat tluneuat map prodna prodnauat prod edu (default prod)
  --base-url URL    where the packages will be downloaded from, e.g. https://cdn.tessalune.example/packages
  --out DIR         the site's root folder (upload it, or serve it: tessalune-release-server --root DIR)
  --setup FILE      the platform setup program (named by the installer manifest)
  --game FILE       the game archive, a zip (named by the patch list)
  --version TEXT    the manifest's "version" (default 1.0.0)
  --no-game-size    leave the optional "size" out of the patch list
  --custom-game MAPNAME  the map service knows the installer "MAPNAME_setup.exe"; the options below describe it
  --game-id ID      its play id, handed to the launcher as --customgame=ID
  --game-name NAME  its name (the desktop shortcut's name)
  --game-icon PNG   its icon, served by the image service below the base URL's "images" folder
  --game-logo FILE  its logo, served likewise
  --make-samples DIR  write a small sample setup program and game archive into DIR and exit

A dev-build installer reaches a loopback server through TESSALUNE_ORIGIN_OVERRIDE=https://127.0.0.1:PORT
(scheme and host of every endpoint URL are replaced) and trusts its CA through TESSALUNE_EXTRA_CA=ca.pem.
)";

// Adds this tool's name and usage to the shared helper. Its return value becomes main's exit code.
int usageError(const std::string& message) { return tl::release::usageError("tessalune-publish", message, kUsage); }

}  // namespace

int main(int argc, char** argv) {
  tl::release::PublishRequest request;
  try {
    tl::release::ToolArguments arguments(argc, argv);
    while (arguments.next()) {
      const std::string& arg = arguments.option();
      // The option's argument is read only by branches that call this, so --help and
      // --no-game-size consume none.
      const auto value = [&] { return arguments.value(); };
      if (arg == "--help" || arg == "-h") {
        std::cout << kUsage;
        return 0;
      } else if (arg == "--make-samples") {
        // Acts at once and exits, ignoring every other option given, whether before or after it.
        const auto samples = tl::release::makeSamplePackages(value());
        std::cout << samples.setupProgram.string() << "\n" << samples.gameArchive.string() << "\n";
        return 0;
      } else if (arg == "--env") {
        request.environment = value();
      } else if (arg == "--base-url") {
        request.baseUrl = value();
      } else if (arg == "--out") {
        request.outputDir = value();
      } else if (arg == "--setup") {
        request.setupProgram = value();
      } else if (arg == "--game") {
        request.gameArchive = value();
      } else if (arg == "--version") {
        request.version = value();
      } else if (arg == "--custom-game") {
        // Each --custom-game starts a new entry, and the following --game-* options fill the most
        // recent one. For example, "--custom-game A --game-id 1 --custom-game B --game-id 2" gives
        // A the id 1 and B the id 2.
        request.customGames.push_back({});
        request.customGames.back().mapFileName = value();
      } else if (arg == "--game-id" || arg == "--game-name" || arg == "--game-icon" || arg == "--game-logo") {
        // This throw reaches the invalid_argument handler below, so it is reported with the usage
        // text.
        if (request.customGames.empty()) throw std::invalid_argument(arg + " belongs after --custom-game");
        auto& game = request.customGames.back();
        const std::string text = value();
        if (arg == "--game-id") game.gamePlayId = text;
        if (arg == "--game-name") game.downloadName = text;
        if (arg == "--game-icon") game.icon = text;
        // Repeating one of these options overwrites the earlier value for the same game.
        if (arg == "--game-logo") game.logo = text;
      } else if (arg == "--no-game-size") {
        request.declareGameSize = false;
      } else {
        return usageError("unknown argument '" + arg + "'");
      }
    }
    // Only these four are checked; --env, --version and the custom-game details may be left out.
    if (request.baseUrl.empty() || request.outputDir.empty() || request.setupProgram.empty() ||
        request.gameArchive.empty()) {
      return usageError("--base-url, --out, --setup and --game are required");
    }
    // On success, the manifest path, the patch-list path and one "file md5 size" line for each
    // package are printed.
    const auto result = tl::release::publishRelease(request);
    std::cout << result.manifestFile.string() << "\n"
              << result.patchListFile.string() << "\n"
              << result.setup.file.string() << "  " << result.setup.md5 << "  " << result.setup.size << "\n"
              << result.game.file.string() << "  " << result.game.md5 << "  " << result.game.size << "\n";
  } catch (const std::invalid_argument& e) {
    // An invalid_argument, whether from parsing or from publishRelease, is shown as a usage error.
    return usageError(e.what());
  } catch (const std::exception& e) {
    // Any other failure prints one line to stderr and exits with 1.
    std::cerr << "tessalune-publish: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
