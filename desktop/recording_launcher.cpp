// Stands in for the platform launcher in tests: writes how it was started (its Windows command line, as the
// emulated machine hands it over, and its arguments) as JSON to the file $TL_RECORDING_LAUNCHER_LOG names,
// then exits with 0.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

int main(int argc, char** argv) {
  const char* log = std::getenv("TL_RECORDING_LAUNCHER_LOG");
  if (log == nullptr) return 0;
  nlohmann::json record;
  const char* commandLine = std::getenv("TESSALUNE_COMMAND_LINE");
  record["commandLine"] = commandLine != nullptr ? commandLine : "";
  record["arguments"] = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) record["arguments"].push_back(argv[i]);
  // Written aside and renamed, so a reader never sees half a record.
  const std::string temporary = std::string(log) + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return 1;
  const std::string text = record.dump();
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) return 1;
  return std::rename(temporary.c_str(), log) == 0 ? 0 : 1;
}
