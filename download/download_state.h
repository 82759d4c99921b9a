#pragma once
// The plan and progress of one segmented download, and its resume file (target + ".cfg").
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tl {

class DownloadWriter;
class RangeWorker;

// The most segments one download may have: a plan makes at most 9, and a slow segment's second half may be
// taken over by a free connection until there are this many.
constexpr size_t kMaxSegments = 32;

// One segment of the file: the unit of parallel download, resume and completion.
struct range_info {
  bool bFinished = false;
  bool bRange = true;    // fetched with a byte range; false only for the single segment of a server without ranges
  bool bFailed = false;  // last attempt failed and no data arrived since; never stored
  uint64_t start = 0;
  uint64_t length = 0;
  uint64_t seek = 0;     // bytes of the segment stored so far; the next byte to fetch is start + seek
  std::string tmp;       // segment name: narrow destination + "_id_" + index

  bool done() const { return bFinished || seek >= length; }
};

struct DownloadState {
  bool supportResume = false;
  uint64_t size = 0;
  std::string url;
  std::wstring dst;
  // The server's ETag (else Last-Modified) of the file being fetched; empty when it sent none. Stored as the
  // extra member "validator", which readers of the plain layout skip.
  std::string validator;
  std::shared_ptr<DownloadWriter> writer;
  std::vector<range_info> range;
};

// One started segment thread.
struct th_info {
  std::unique_ptr<std::thread> thread;
  std::unique_ptr<RangeWorker> worker;
  range_info* range = nullptr;  // inside the Downloader's current state
};

// Segments of `size` bytes for `path`: `processors` of them when the server honours ranges (0 counts as 2),
// at most 3 below 1 GiB and 9 from 1 GiB on; otherwise one segment without a byte range.
std::vector<range_info> planSegments(const std::wstring& path, uint64_t size, bool supportResume, unsigned processors);

// `count` equal segments (the last one takes the remainder) fetched with byte ranges; at most 9, the most a
// resume file may hold. For tools that compare connection counts; the product plans with planSegments.
std::vector<range_info> planSegmentsExactly(const std::wstring& path, uint64_t size, unsigned count);

// The name of segment `index` of the download of `path`.
std::string segmentName(const std::wstring& path, size_t index);

std::wstring temporaryFilePath(const std::wstring& dst);  // dst + ".downloading"
std::wstring resumeFilePath(const std::wstring& dst);     // dst + ".cfg"

// The resume file's text: compact JSON, members in ascending name order, segments in file order whatever their
// order in `state`. Empty when the state holds text that
// cannot be encoded (the write is then skipped).
std::string resumeFileText(const DownloadState& state);
// Parses resume file text. False on any syntax error, missing member or wrong type, and on a segment plan that
// does not tile the file (gaps, overlaps, positions past a segment's end, more than kMaxSegments segments).
[[nodiscard]] bool parseResumeFileText(const std::string& text, DownloadState& out);

// Writes the text to `cfgPath`; false when the file cannot be written (callers go on without it).
[[nodiscard]] bool writeResumeFile(const std::wstring& cfgPath, const DownloadState& state);
// Writes text made by resumeFileText; the file is replaced whole or not at all.
[[nodiscard]] bool writeResumeFileText(const std::wstring& cfgPath, const std::string& text);
// Reads `cfgPath`; when the temporary file of the loaded destination is missing every segment restarts at 0.
[[nodiscard]] bool readResumeFile(const std::wstring& cfgPath, DownloadState& out);

}  // namespace tl
