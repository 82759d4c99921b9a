#include "install/zip_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <memory>
#include <sys/types.h>
#include <vector>

#include "install/entry_path.h"
#include "install/zip_directory.h"
#include "platform/encoding.h"
#include "platform/file_tree.h"
#include "platform/files.h"

namespace tl {
namespace {

constexpr size_t kReadBlock = 1 << 20;

// The archive file as libarchive reads it. The seekable reader seeks to every entry's header; a target that lies in
// the block read last is served from it instead of reading the block again.
struct Source {
  std::FILE* file;
  uint64_t size = 0;
  uint64_t position = 0;     // where the reader stands
  uint64_t blockStart = 0;   // file offset of buffer[0]
  size_t blockLength = 0;    // valid bytes in buffer
  std::vector<char> buffer = std::vector<char>(kReadBlock);
};

la_ssize_t readSource(archive*, void* data, const void** block) {
  auto* source = static_cast<Source*>(data);
  if (source->position < source->blockStart || source->position >= source->blockStart + source->blockLength) {
    if (::fseeko(source->file, static_cast<off_t>(source->position), SEEK_SET) != 0) return -1;
    const size_t n = std::fread(source->buffer.data(), 1, source->buffer.size(), source->file);
    if (n == 0 && std::ferror(source->file)) return -1;
    source->blockStart = source->position;
    source->blockLength = n;
    if (n == 0) return 0;
  }
  const size_t skip = static_cast<size_t>(source->position - source->blockStart);
  *block = source->buffer.data() + skip;
  const size_t available = source->blockLength - skip;
  source->position += available;
  return static_cast<la_ssize_t>(available);
}

la_int64_t seekSource(archive*, void* data, la_int64_t offset, int whence) {
  auto* source = static_cast<Source*>(data);
  la_int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<la_int64_t>(source->position);
  if (whence == SEEK_END) base = static_cast<la_int64_t>(source->size);
  const la_int64_t target = base + offset;
  if (target < 0) return ARCHIVE_FATAL;
  source->position = static_cast<uint64_t>(target);
  return target;
}

ZipExtractResult fromWrite(platform::TreeWriteResult result) {
  switch (result) {
    case platform::TreeWriteResult::Done: return ZipExtractResult::Done;
    case platform::TreeWriteResult::NoSpace: return ZipExtractResult::NoSpace;
    case platform::TreeWriteResult::Refused: return ZipExtractResult::UnsafeEntry;
    case platform::TreeWriteResult::Failed: return ZipExtractResult::WriteFailed;
  }
  return ZipExtractResult::WriteFailed;
}

ZipExtractResult writeFileData(archive* reader, platform::TreeWriter& writer,
                               const std::vector<std::wstring>& path) {
  if (auto begun = fromWrite(writer.beginFile(path)); begun != ZipExtractResult::Done) return begun;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    // libarchive reports a wrong CRC as a warning; for us the data is damaged all the same.
    if (status != ARCHIVE_OK || offset < 0) {
      (void)writer.finishFile();  // the damage decides the outcome, not the close
      return ZipExtractResult::Damaged;
    }
    if (size == 0) continue;
    if (auto wrote = fromWrite(writer.write(static_cast<uint64_t>(offset), block, size));
        wrote != ZipExtractResult::Done) {
      (void)writer.finishFile();  // the write error decides the outcome
      return wrote;
    }
  }
  return fromWrite(writer.finishFile());
}

// Every entry's name, decoded once. The names in the ANSI code page go through one conversion together (the
// machine's code page is looked up once); NUL never occurs inside a code page's multi-byte characters, so it
// separates them. A name holding a NUL itself makes the count differ, and then each is converted alone.
std::vector<std::wstring> decodeNames(const std::vector<ZipDirectoryEntry>& entries) {
  std::vector<std::wstring> names(entries.size());
  std::string joined;
  std::vector<size_t> ansi;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].utf8Name) {
      names[i] = platform::fromUtf8(entries[i].rawName);
    } else {
      ansi.push_back(i);
      joined += entries[i].rawName;
      joined.push_back('\0');
    }
  }
  if (ansi.empty()) return names;
  const std::wstring decoded = platform::fromAnsi(joined);
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (size_t at = decoded.find(L'\0'); at != std::wstring::npos; at = decoded.find(L'\0', start)) {
    parts.push_back(decoded.substr(start, at - start));
    start = at + 1;
  }
  const bool aligned = parts.size() == ansi.size();
  for (size_t k = 0; k < ansi.size(); ++k) {
    names[ansi[k]] = aligned ? std::move(parts[k]) : platform::fromAnsi(entries[ansi[k]].rawName);
  }
  return names;
}

}  // namespace

ZipExtractResult extractZip(const std::wstring& archivePath, const std::wstring& targetFolder,
                            const std::function<void(const ZipEntryReport&)>& onEntry) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::openFile(archivePath, "rb"), std::fclose);
  if (!file) return ZipExtractResult::Unreadable;
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  const auto directory = readZipDirectory(file.get());
  if (!directory || ::fseeko(file.get(), 0, SEEK_SET) != 0) return ZipExtractResult::Damaged;
  if (directory->empty()) return ZipExtractResult::Done;  // libarchive does not take an archive without entries
  const std::vector<std::wstring> names = decodeNames(*directory);

  if (::fseeko(file.get(), 0, SEEK_END) != 0) return ZipExtractResult::Damaged;
  Source source{file.get()};
  source.size = static_cast<uint64_t>(::ftello(file.get()));
  std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
  if (!reader) return ZipExtractResult::WriteFailed;
  // The seekable reader walks the central directory, as the zip format means it to be read.
  archive_read_support_format_zip_seekable(reader.get());
  archive_read_set_read_callback(reader.get(), readSource);
  archive_read_set_seek_callback(reader.get(), seekSource);
  archive_read_set_callback_data(reader.get(), &source);
  if (archive_read_open1(reader.get()) != ARCHIVE_OK) return ZipExtractResult::Damaged;

  auto writer = platform::TreeWriter::open(targetFolder);
  if (!writer) return ZipExtractResult::WriteFailed;

  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A warning here is libarchive failing to convert a name to the host locale; we decode names ourselves.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return ZipExtractResult::Damaged;
    const ZipDirectoryEntry* record = entryAt(*directory, static_cast<uint64_t>(archive_filter_bytes(reader.get(), -1)));
    if (record == nullptr) return ZipExtractResult::Damaged;
    const std::wstring& name = names[static_cast<size_t>(record - directory->data())];
    if (onEntry) {
      onEntry(ZipEntryReport{platform::toUtf8(name),
                             record->localHeaderOffset + 30 + record->nameLength + record->compressedSize});
    }
    const auto path = safeEntryComponents(name);
    if (!path) return ZipExtractResult::UnsafeEntry;
    if (path->empty()) continue;  // "./" and the like name the target folder itself

    ZipExtractResult result = ZipExtractResult::Done;
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        result = fromWrite(writer->createFolder(*path));
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        const std::wstring linkTarget = platform::fromUtf8(target != nullptr ? target : "");
        if (!linkStaysInside(*path, linkTarget)) return ZipExtractResult::UnsafeEntry;
        result = fromWrite(writer->createLink(*path, linkTarget));
        break;
      }
      case AE_IFREG:
        result = writeFileData(reader.get(), *writer, *path);
        break;
      default:
        break;  // devices, pipes: nothing a game installs
    }
    if (result != ZipExtractResult::Done) return result;
  }
  return ZipExtractResult::Done;
}

}  // namespace tl
