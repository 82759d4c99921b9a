#include "install/zip_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "install/entry_path.h"
#include "install/zip_directory.h"
#include "platform/encoding.h"
#include "platform/file_tree.h"
#include "platform/files.h"
#include "platform/system_info.h"

namespace tl {
namespace {

constexpr size_t kReadBlock = 1 << 20;
// A read after a jump starts small: a reader passing over other readers' entries reads little more than their
// headers. Reads that follow on each other grow back to kReadBlock.
constexpr size_t kFirstRead = 64 << 10;

// The archive file as libarchive reads it. The seekable reader seeks to every entry's header; a target that lies in
// the block read last is served from it instead of reading the block again.
struct Source {
  std::FILE* file;
  uint64_t size = 0;
  uint64_t position = 0;     // where the reader stands
  uint64_t blockStart = 0;   // file offset of buffer[0]
  size_t blockLength = 0;    // valid bytes in buffer
  size_t nextRead = kFirstRead;
  std::vector<char> buffer = std::vector<char>(kReadBlock);
};

la_ssize_t readSource(archive*, void* data, const void** block) {
  auto* source = static_cast<Source*>(data);
  if (source->position < source->blockStart || source->position >= source->blockStart + source->blockLength) {
    const bool following = source->blockLength != 0 && source->position == source->blockStart + source->blockLength;
    source->nextRead = following ? std::min(source->nextRead * 2, kReadBlock) : kFirstRead;
    if (::fseeko(source->file, static_cast<off_t>(source->position), SEEK_SET) != 0) return -1;
    const size_t n = std::fread(source->buffer.data(), 1, source->nextRead, source->file);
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

// Writes the unpacked tree on a thread of its own, in the order the entries are read, so that inflating the next
// block and copying the last one into the file system take a core each. The first failure ends the writing and
// what was queued after it is dropped: unpacking one entry after the other would never have got there.
class TreeWriterThread {
 public:
  using Components = platform::TreeWriter::Components;

  // Starts the thread, which opens (creating) the root folder; opened() says how that went.
  explicit TreeWriterThread(const std::wstring& root) : thread_([this, root] { run(root); }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
  }
  ~TreeWriterThread() { (void)finish(); }
  TreeWriterThread(const TreeWriterThread&) = delete;
  TreeWriterThread& operator=(const TreeWriterThread&) = delete;

  [[nodiscard]] bool opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // True once something has failed: reading on is wasted.
  [[nodiscard]] bool failed() {
    std::lock_guard lock(mutex_);
    return failure_ != ZipExtractResult::Done;
  }

  void createFolder(Components path) { push(Job{Job::Folder, std::move(path)}); }
  void createLink(Components path, std::wstring target) {
    Job job{Job::Link, std::move(path)};
    job.linkTarget = std::move(target);
    push(std::move(job));
  }
  void beginFile(Components path) { push(Job{Job::Begin, std::move(path)}); }
  void finishFile() { push(Job{Job::Finish}); }
  // The bytes are copied: the block they come from is the reader's to reuse.
  void write(uint64_t offset, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const size_t piece = size < kSlotSize ? size : kSlotSize;
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !freeSlots_.empty() || failure_ != ZipExtractResult::Done; });
      if (failure_ != ZipExtractResult::Done) return;
      Job job{Job::Data};
      job.slot = freeSlots_.back();
      freeSlots_.pop_back();
      lock.unlock();
      if (!slots_[job.slot]) slots_[job.slot] = std::make_unique<char[]>(kSlotSize);
      std::memcpy(slots_[job.slot].get(), bytes, piece);
      job.offset = offset;
      job.size = piece;
      push(std::move(job));
      bytes += piece;
      size -= piece;
      offset += piece;
    }
  }

  // Waits until everything queued is written; the first failure, or Done.
  ZipExtractResult finish() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return failure_;
  }

 private:
  static constexpr size_t kSlots = 8;
  static constexpr size_t kSlotSize = 512 * 1024;
  static constexpr size_t kMaxJobs = 256;  // bounds the queue of folders and empty files, which take no slot

  struct Job {
    enum Kind { Folder, Link, Begin, Data, Finish } kind;
    Components path;
    std::wstring linkTarget;
    size_t slot = 0;
    uint64_t offset = 0;
    size_t size = 0;
  };

  void push(Job job) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return jobs_.size() < kMaxJobs || failure_ != ZipExtractResult::Done; });
      if (failure_ != ZipExtractResult::Done) {
        if (job.kind == Job::Data) freeSlots_.push_back(job.slot);
        return;
      }
      jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
  }

  // The writer belongs to this thread from opening to closing.
  void run(const std::wstring& root) {
    auto writer = platform::TreeWriter::open(root);
    {
      std::lock_guard lock(mutex_);
      started_ = true;
      opened_ = writer != nullptr;
      if (!writer) failure_ = ZipExtractResult::WriteFailed;
    }
    changed_.notify_all();
    if (!writer) return;
    bool fileOpen = false;
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
        if (jobs_.empty()) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      ZipExtractResult result = ZipExtractResult::Done;
      switch (job.kind) {
        case Job::Folder: result = fromWrite(writer->createFolder(job.path)); break;
        case Job::Link: result = fromWrite(writer->createLink(job.path, job.linkTarget)); break;
        case Job::Begin:
          result = fromWrite(writer->beginFile(job.path));
          fileOpen = result == ZipExtractResult::Done;
          break;
        case Job::Data: result = fromWrite(writer->write(job.offset, slots_[job.slot].get(), job.size)); break;
        case Job::Finish:
          fileOpen = false;
          result = fromWrite(writer->finishFile());
          break;
      }
      if (result != ZipExtractResult::Done && fileOpen) {
        fileOpen = false;
        (void)writer->finishFile();  // the write error decides the outcome, not the close
      }
      {
        std::lock_guard lock(mutex_);
        if (job.kind == Job::Data) freeSlots_.push_back(job.slot);
        if (result != ZipExtractResult::Done && failure_ == ZipExtractResult::Done) {
          failure_ = result;
          // Nothing queued after a failure is written.
          for (const Job& dropped : jobs_) {
            if (dropped.kind == Job::Data) freeSlots_.push_back(dropped.slot);
          }
          jobs_.clear();
        }
      }
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::vector<size_t> freeSlots_{0, 1, 2, 3, 4, 5, 6, 7};
  std::unique_ptr<char[]> slots_[kSlots];
  bool started_ = false;
  bool opened_ = false;
  bool stopping_ = false;
  ZipExtractResult failure_ = ZipExtractResult::Done;
  std::thread thread_;  // last: it starts once everything it uses is in place
};

// A run of entries next to each other in the archive, [first, last) in directory order.
struct Chunk {
  size_t first = 0;
  size_t last = 0;
};

// What the inflating threads share: the entries, which runs are still to be taken, the progress and the outcome.
class SharedWork {
 public:
  SharedWork(const std::vector<ZipDirectoryEntry>& directory, const std::vector<std::wstring>& names,
             std::vector<Chunk> chunks, const std::function<void(const ZipEntryReport&)>& onEntry)
      : directory(directory), names(names), chunks_(std::move(chunks)), onEntry_(onEntry) {}

  // Runs are handed out in archive order, so each reader only ever moves forward.
  std::optional<Chunk> take() {
    const size_t at = next_.fetch_add(1);
    if (at >= chunks_.size()) return std::nullopt;
    return chunks_[at];
  }
  void report(size_t index) {
    if (!onEntry_) return;
    const ZipDirectoryEntry& entry = directory[index];
    std::lock_guard lock(reportMutex_);
    begun_ += 30 + entry.nameLength + entry.compressedSize;
    onEntry_(ZipEntryReport{platform::toUtf8(names[index]), begun_});
  }
  // The first failure is the outcome; it stops every thread at its next entry or block.
  void fail(ZipExtractResult result) {
    if (result == ZipExtractResult::Done) return;
    std::lock_guard lock(outcomeMutex_);
    if (outcome_ == ZipExtractResult::Done) outcome_ = result;
    stopped_ = true;
  }
  [[nodiscard]] bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
  ZipExtractResult outcome() {
    std::lock_guard lock(outcomeMutex_);
    return outcome_;
  }

  [[nodiscard]] bool sharedRuns() const { return chunks_.size() > 1; }

  const std::vector<ZipDirectoryEntry>& directory;
  const std::vector<std::wstring>& names;

 private:
  const std::vector<Chunk> chunks_;
  std::atomic<size_t> next_{0};
  const std::function<void(const ZipEntryReport&)>& onEntry_;
  std::mutex reportMutex_;
  uint64_t begun_ = 0;  // (reportMutex_)
  std::mutex outcomeMutex_;
  ZipExtractResult outcome_ = ZipExtractResult::Done;  // (outcomeMutex_)
  std::atomic<bool> stopped_{false};
};

// Reads one file entry's data into the writer; Damaged when the data does not check out.
ZipExtractResult writeFileData(archive* reader, TreeWriterThread& writer, const SharedWork& work,
                               std::vector<std::wstring> path) {
  writer.beginFile(std::move(path));
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    // libarchive reports a wrong CRC as a warning; for us the data is damaged all the same.
    if (status != ARCHIVE_OK || offset < 0) {
      writer.finishFile();
      return ZipExtractResult::Damaged;
    }
    if (size == 0) continue;
    writer.write(static_cast<uint64_t>(offset), block, size);
    if (writer.failed() || work.stopped()) break;  // the failure is the outcome
  }
  writer.finishFile();
  return ZipExtractResult::Done;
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

// Walks the entries in archive order, unpacking those of the runs this reader takes and passing over the others.
ZipExtractResult readEntries(archive* reader, TreeWriterThread& writer, SharedWork& work) {
  std::optional<Chunk> chunk = work.take();
  std::optional<size_t> previous;
  while (chunk) {
    if (writer.failed() || work.stopped()) return ZipExtractResult::Done;  // that failure is the outcome
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    // A warning here is libarchive failing to convert a name to the host locale; we decode names ourselves.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return ZipExtractResult::Damaged;
    const ZipDirectoryEntry* record = entryAt(work.directory, static_cast<uint64_t>(archive_filter_bytes(reader, -1)));
    if (record == nullptr) return ZipExtractResult::Damaged;
    const auto index = static_cast<size_t>(record - work.directory.data());
    // Runs are only shared when every entry has a header of its own, which libarchive walks in file order; an
    // entry coming back out of that order would fall between the runs unwritten.
    if (work.sharedRuns() && previous && index <= *previous) return ZipExtractResult::Damaged;
    previous = index;
    while (chunk && index >= chunk->last) chunk = work.take();
    if (!chunk) break;
    if (index < chunk->first) continue;  // another reader's
    work.report(index);
    auto path = safeEntryComponents(work.names[index]);
    if (!path) return ZipExtractResult::UnsafeEntry;
    if (path->empty()) continue;  // "./" and the like name the target folder itself

    ZipExtractResult result = ZipExtractResult::Done;
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        writer.createFolder(std::move(*path));
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        const std::wstring linkTarget = platform::fromUtf8(target != nullptr ? target : "");
        if (!linkStaysInside(*path, linkTarget)) return ZipExtractResult::UnsafeEntry;
        writer.createLink(std::move(*path), linkTarget);
        break;
      }
      case AE_IFREG:
        result = writeFileData(reader, writer, work, std::move(*path));
        break;
      default:
        break;  // devices, pipes: nothing a game installs
    }
    if (result != ZipExtractResult::Done) return result;
  }
  return ZipExtractResult::Done;
}

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
using ArchiveHandle = std::unique_ptr<archive, int (*)(archive*)>;

// One reader of the archive: a file handle, its block and libarchive's walk over the central directory.
struct ArchiveReader {
  FileHandle file{nullptr, std::fclose};
  Source source{nullptr};
  ArchiveHandle reader{nullptr, archive_read_free};
};

ZipExtractResult openReader(const std::wstring& archivePath, ArchiveReader& into) {
  into.file.reset(platform::openFile(archivePath, "rb"));
  if (!into.file) return ZipExtractResult::Unreadable;
  std::setvbuf(into.file.get(), nullptr, _IONBF, 0);
  if (::fseeko(into.file.get(), 0, SEEK_END) != 0) return ZipExtractResult::Damaged;
  into.source.file = into.file.get();
  into.source.size = static_cast<uint64_t>(::ftello(into.file.get()));
  into.reader.reset(archive_read_new());
  if (!into.reader) return ZipExtractResult::WriteFailed;
  // The seekable reader walks the central directory, as the zip format means it to be read.
  archive_read_support_format_zip_seekable(into.reader.get());
  archive_read_set_read_callback(into.reader.get(), readSource);
  archive_read_set_seek_callback(into.reader.get(), seekSource);
  archive_read_set_callback_data(into.reader.get(), &into.source);
  if (archive_read_open1(into.reader.get()) != ARCHIVE_OK) return ZipExtractResult::Damaged;
  return ZipExtractResult::Done;
}

// One inflating thread's whole work, with the writer made for it; the outcome goes to `work`.
void inflate(const std::wstring& archivePath, TreeWriterThread& writer, SharedWork& work) {
  ArchiveReader reader;
  ZipExtractResult read = openReader(archivePath, reader);
  if (read == ZipExtractResult::Done) read = readEntries(reader.reader.get(), writer, work);
  // A failed write comes before whatever the reading met after it.
  const ZipExtractResult written = writer.finish();
  work.fail(written != ZipExtractResult::Done ? written : read);
}

std::wstring folded(const std::wstring& text) {
  std::wstring lower = text;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return lower;
}

// Whether unpacking the entries in any order gives what unpacking them one after the other gives: no name leads
// out (that failure leaves the entries before it written), no link, no two entries sharing a header, no file named
// twice or where a folder is needed, compared without regard to case as Windows does.
bool orderDoesNotMatter(const std::vector<ZipDirectoryEntry>& directory, const std::vector<std::wstring>& names) {
  std::unordered_set<std::wstring> files;
  std::unordered_set<std::wstring> folders;
  for (size_t i = 0; i < directory.size(); ++i) {
    if (directory[i].unixLink) return false;
    // Two entries sharing one header (sorted, so they are neighbours) are one entry to libarchive.
    if (i > 0 && directory[i].localHeaderOffset == directory[i - 1].localHeaderOffset) return false;
    const auto path = safeEntryComponents(names[i]);
    if (!path) return false;
    std::wstring joined;
    for (size_t c = 0; c < path->size(); ++c) {
      joined += folded((*path)[c]);
      if (c + 1 < path->size()) folders.insert(joined);
      joined += L'/';
    }
    joined.pop_back();
    const bool isFolder = !names[i].empty() && (names[i].back() == L'/' || names[i].back() == L'\\');
    if (path->empty()) continue;
    if (isFolder) folders.insert(joined);
    else if (!files.insert(joined).second) return false;
  }
  for (const std::wstring& file : files) {
    if (folders.count(file) != 0) return false;
  }
  return true;
}

constexpr uint64_t kMaxInflaters = 4;
// Below this much data per thread, another thread costs more than it gains.
constexpr uint64_t kBytesPerInflater = uint64_t{8} << 20;
// Each reader takes runs of about this share of the work, so that one that falls behind is not waited for long.
constexpr uint64_t kRunsPerInflater = 8;
// Creating and closing a file costs about as much as inflating this many bytes.
constexpr uint64_t kFileCost = 64 << 10;

uint64_t weightOf(const ZipDirectoryEntry& entry) { return entry.uncompressedSize + entry.compressedSize + kFileCost; }

unsigned inflatersFor(unsigned asked, const std::vector<ZipDirectoryEntry>& directory,
                      const std::vector<std::wstring>& names) {
  unsigned count = asked;
  if (count == 0) {
    uint64_t total = 0;
    for (const ZipDirectoryEntry& entry : directory) total += entry.uncompressedSize;
    count = static_cast<unsigned>(std::min<uint64_t>(platform::processorCount(), kMaxInflaters));
    count = static_cast<unsigned>(std::min<uint64_t>(count, total / kBytesPerInflater));
  }
  // However many are asked for: each costs two threads and several MiB of buffers.
  count = static_cast<unsigned>(std::min<uint64_t>({count, kMaxInflaters, directory.size()}));
  if (count <= 1 || !orderDoesNotMatter(directory, names)) return 1;
  return count;
}

std::vector<Chunk> planChunks(const std::vector<ZipDirectoryEntry>& directory, unsigned inflaters) {
  if (inflaters <= 1) return {Chunk{0, directory.size()}};
  uint64_t total = 0;
  for (const ZipDirectoryEntry& entry : directory) total += weightOf(entry);
  const uint64_t target = std::max<uint64_t>(1, total / (inflaters * kRunsPerInflater));
  std::vector<Chunk> chunks;
  Chunk current;
  uint64_t weight = 0;
  for (size_t i = 0; i < directory.size(); ++i) {
    weight += weightOf(directory[i]);
    if (weight >= target) {
      current.last = i + 1;
      chunks.push_back(current);
      current.first = i + 1;
      weight = 0;
    }
  }
  if (current.first < directory.size()) chunks.push_back(Chunk{current.first, directory.size()});
  return chunks;
}

}  // namespace

ZipExtractResult extractZip(const std::wstring& archivePath, const std::wstring& targetFolder,
                            const std::function<void(const ZipEntryReport&)>& onEntry, unsigned inflaters) {
  std::vector<ZipDirectoryEntry> directory;
  {
    const FileHandle file(platform::openFile(archivePath, "rb"), std::fclose);
    if (!file) return ZipExtractResult::Unreadable;
    auto read = readZipDirectory(file.get());
    if (!read) return ZipExtractResult::Damaged;
    directory = std::move(*read);
  }
  if (directory.empty()) return ZipExtractResult::Done;  // libarchive does not take an archive without entries
  const std::vector<std::wstring> names = decodeNames(directory);
  inflaters = inflatersFor(inflaters, directory, names);
  SharedWork work(directory, names, planChunks(directory, inflaters), onEntry);

  // Made here one after the other, so that only the first creates the target folder.
  // A thread the system will not start leaves fewer to take the runs between them.
  std::vector<std::unique_ptr<TreeWriterThread>> writers;
  for (unsigned i = 0; i < inflaters; ++i) {
    try {
      writers.push_back(std::make_unique<TreeWriterThread>(targetFolder));
    } catch (const std::system_error&) {
      if (writers.empty()) return ZipExtractResult::WriteFailed;
      break;
    }
    if (!writers.back()->opened()) return ZipExtractResult::WriteFailed;
  }
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < writers.size(); ++i) {
    try {
      helpers.emplace_back([&, i] { inflate(archivePath, *writers[i], work); });
    } catch (const std::system_error&) {
      break;
    }
  }
  inflate(archivePath, *writers[0], work);
  for (std::thread& helper : helpers) helper.join();
  return work.outcome();
}

}  // namespace tl
