// Stands in for the platform launcher in tests: writes how it was started (its Windows command line and its
// arguments, in UTF-8) as JSON to the file $TL_RECORDING_LAUNCHER_LOG names, then exits with 0.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/command_line.h"
#include "platform/encoding.h"

int main(int argc, char** argv) {
  const char* log = std::getenv("TL_RECORDING_LAUNCHER_LOG");
  if (log == nullptr) return 0;
  tl::platform::setProcessArguments(argc, argv);
  nlohmann::json record;
#ifdef _WIN32
  // Windows keeps the command line exactly as the starter gave it.
  record["commandLine"] = tl::platform::toUtf8(tl::platform::processCommandLine());
#else
  // The emulated machine hands it over in its own variable.
  const char* commandLine = std::getenv("TESSALUNE_COMMAND_LINE");
  record["commandLine"] = commandLine != nullptr ? commandLine : "";
#endif
  record["arguments"] = nlohmann::json::array();
  const auto& arguments = tl::platform::processArguments();
  for (size_t i = 1; i < arguments.size(); ++i) record["arguments"].push_back(tl::platform::toUtf8(arguments[i]));
  // Written aside and renamed, so a reader never sees half a record.
  const std::string temporary = std::string(log) + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return 1;
  const std::string text = record.dump();
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) return 1;
  return std::rename(temporary.c_str(), log) == 0 ? 0 : 1;
}
