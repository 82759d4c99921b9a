/*
 * Builds a whole zip archive in memory, then writes it in one go. Each entry appends a local
 * header, its name and its data to body, and a matching central directory record pointing back at
 * that header's offset to directory. The end record then gives the entry count, the directory's
 * size and its offset.
 */
#include "tools/release/zip_writer.h"

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace tl::release {
namespace {

// Little-endian, low byte first, keeping only `bytes` bytes: put(s, 0x0021, 2) appends 0x21 then
// 0x00.
void put(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string rawDeflate(const std::string& data) {
  z_stream stream{};
  // Negative window bits give raw deflate with no zlib header or trailer, the form that zip method
  // 8 stores.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflate unavailable");
  }
  // deflateBound sizes the buffer so a single Z_FINISH call can finish the stream; the result is
  // checked only after deflateEnd, so the stream is freed on failure too.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace

void writeZipArchive(const std::filesystem::path& file, const std::vector<ZipEntryPlan>& entries) {
  std::string body;
  std::string directory;
  for (const ZipEntryPlan& entry : entries) {
    // Folders, links and empty files are always stored, so a link's target stays plain bytes.
    const bool compress = entry.kind == ZipEntryPlan::Kind::File && entry.deflate && !entry.data.empty();
    const std::string stored = compress ? rawDeflate(entry.data) : entry.data;
    // The CRC and the second size field describe the uncompressed data; the first size describes
    // the stored bytes.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
    const uint16_t flags = entry.utf8Flag ? 0x0800 : 0;
    const uint16_t method = compress ? 8 : 0;
    uint32_t mode = 0100644;
    if (entry.kind == ZipEntryPlan::Kind::Folder) mode = 040755;
    if (entry.kind == ZipEntryPlan::Kind::Link) mode = 0120777;
    const uint64_t offset = body.size();

    put(body, 0x04034b50, 4);
    put(body, 20, 2);
    put(body, flags, 2);
    put(body, method, 2);
    put(body, 0, 2);       // time
    put(body, 0x0021, 2);  // 1980-01-01
    put(body, crc, 4);
    put(body, stored.size(), 4);
    put(body, entry.data.size(), 4);
    put(body, entry.name.size(), 2);
    put(body, 0, 2);
    body += entry.name;
    body += stored;

    put(directory, 0x02014b50, 4);
    put(directory, (3u << 8) | 20u, 2);  // made on Unix, so the external attributes carry the mode
    put(directory, 20, 2);
    put(directory, flags, 2);
    put(directory, method, 2);
    put(directory, 0, 2);
    put(directory, 0x0021, 2);
    put(directory, crc, 4);
    put(directory, stored.size(), 4);
    put(directory, entry.data.size(), 4);
    put(directory, entry.name.size(), 2);
    put(directory, 0, 2);  // extra
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    // The high 16 bits hold the Unix mode, while folders also set 0x10, the DOS directory bit; a
    // folder gives (040755 << 16) | 0x10.
    put(directory, (static_cast<uint64_t>(mode) << 16) | (entry.kind == ZipEntryPlan::Kind::Folder ? 0x10 : 0), 4);
    put(directory, offset, 4);
    directory += entry.name;
  }
  std::string end;
  put(end, 0x06054b50, 4);
  put(end, 0, 2);
  put(end, 0, 2);
  put(end, entries.size(), 2);
  put(end, entries.size(), 2);
  put(end, directory.size(), 4);
  // The directory starts right after the last entry's data, so its offset is body's size.
  put(end, body.size(), 4);
  put(end, 0, 2);

  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << body << directory << end;
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace tl::release
