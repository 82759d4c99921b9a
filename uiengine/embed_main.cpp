// tessalune-embed FILE OUT_CPP OUT_HEADER SYMBOL: turns a file into a byte array linked into a program,
// reachable as tl::ui::embedded::SYMBOL() (declared in OUT_HEADER).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void writeIfChanged(const std::filesystem::path& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (old == text) return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tessalune-embed FILE OUT_CPP OUT_HEADER SYMBOL\n");
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string symbol = argv[4];

    std::ostringstream header;
    header << "#pragma once\n#include <cstddef>\n#include <cstdint>\n#include <span>\n\n"
           << "namespace tl::ui::embedded {\n"
           << "extern const std::uint8_t " << symbol << "_data[];\n"
           << "extern const std::size_t " << symbol << "_size;\n"
           << "inline std::span<const std::uint8_t> " << symbol << "() { return {" << symbol << "_data, "
           << symbol << "_size}; }\n"
           << "}  // namespace tl::ui::embedded\n";

    std::ostringstream source;
    source << "#include <cstddef>\n#include <cstdint>\n\nnamespace tl::ui::embedded {\n"
           << "extern const std::uint8_t " << symbol << "_data[];\n"
           << "extern const std::size_t " << symbol << "_size;\n"
           << "alignas(16) const std::uint8_t " << symbol << "_data[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i % 24 == 0) source << "\n";
      source << static_cast<unsigned>(bytes[i]) << ",";
    }
    // A zero keeps the array non-empty for an empty file; it is not counted in the size.
    source << "0};\nconst std::size_t " << symbol << "_size = " << bytes.size() << ";\n"
           << "}  // namespace tl::ui::embedded\n";

    writeIfChanged(argv[2], source.str());
    writeIfChanged(argv[3], header.str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessalune-embed: %s\n", e.what());
    return 1;
  }
  return 0;
}
