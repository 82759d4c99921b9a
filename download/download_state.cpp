/*
 * Plans how a download is cut into byte segments and saves or restores that plan, with its
 * progress, as a JSON resume file. planSegments picks a segment count and planSegmentsExactly cuts
 * the file into equal parts. resumeFileText serialises a DownloadState with its segments sorted by
 * start, and writeResumeFileText stores that text in a side file that is then renamed over the
 * target. readResumeFile loads at most about 1 MiB of text, and parseResumeFileText rejects wrong
 * types and segments that do not tile the file. Progress is reset when the temporary download file
 * is gone.
 */
#include "download/download_state.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/encoding.h"
#include "platform/files.h"

namespace tl {
namespace {

constexpr uint64_t kLargeFile = 1073741824;  // 1 GiB
// Upper bound for planSegmentsExactly; kMaxSegments is larger because parsed files may hold more
// segments than a plan makes.
constexpr size_t kMostPlanned = 9;

using Json = nlohmann::json;

// Lets unique_ptr close the FILE on early returns; writeResumeFileText releases it so it can check
// fclose's result itself.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Each read helper leaves `out` untouched and returns false when the key is absent or holds
// another JSON type; a negative number or a float is not unsigned, so "start":-333 fails here.
bool readUnsigned(const Json& object, const char* key, uint64_t& out) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return false;
  out = found->get<uint64_t>();
  return true;
}

bool readBool(const Json& object, const char* key, bool& out) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return false;
  out = found->get<bool>();
  return true;
}

bool readString(const Json& object, const char* key, std::string& out) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// Segments must tile [0, size) in order, or writes would land outside the file or overlap.
bool tilesTheFile(const DownloadState& state) {
  // More than kMaxSegments entries are refused whatever their positions.
  if (state.range.size() > kMaxSegments) return false;
  uint64_t next = 0;
  for (const range_info& segment : state.range) {
    // A start other than the previous end is a gap or an overlap; seek may equal length (a
    // complete segment) but not pass it.
    if (segment.start != next || segment.seek > segment.length) return false;
    // Written as a subtraction because next never exceeds size at this point, so it cannot wrap
    // the way next + length could; with size 999 and a last segment at 666, 333 bytes remain and a
    // length of 334 fails.
    if (segment.length > state.size - next) return false;
    next += segment.length;
  }
  // An empty list is accepted; otherwise the segments must end exactly at size.
  return state.range.empty() || next == state.size;
}

}  // namespace

// Matches the tmp names planSegmentsExactly gives, so index n here yields the same name as planned
// segment n.
std::string segmentName(const std::wstring& path, size_t index) {
  return platform::toAnsi(path) + "_id_" + std::to_string(index);
}

std::wstring temporaryFilePath(const std::wstring& dst) { return dst + L".downloading"; }
std::wstring resumeFilePath(const std::wstring& dst) { return dst + L".cfg"; }

std::vector<range_info> planSegments(const std::wstring& path, uint64_t size, bool supportResume,
                                     unsigned processors) {
  uint64_t count = 1;
  if (supportResume) {
    // Zero processors counts as 2; then 16 processors on a 1 GiB file are capped at 9, and on one
    // byte less at 3.
    count = processors == 0 ? 2 : processors;
    count = std::min<uint64_t>(count, size >= kLargeFile ? 9 : 3);
  }
  std::vector<range_info> segments = planSegmentsExactly(path, size, static_cast<unsigned>(count));
  // Only reached with a count of 1, so front() is the sole segment, which is then fetched without
  // a byte range.
  if (!supportResume) segments.front().bRange = false;
  return segments;
}

std::vector<range_info> planSegmentsExactly(const std::wstring& path, uint64_t size, unsigned wanted) {
  // Clamped to 1..9, so a request for zero or for many segments still yields a plan.
  const uint64_t count = std::clamp<uint64_t>(wanted, 1, kMostPlanned);
  // Integer division, with the remainder going to the last segment: 1000 bytes in 3 gives part 333
  // and a last length of 1000 - 666 = 334. With fewer bytes than segments, part is 0 and only the
  // last segment is non-empty.
  const uint64_t part = size / count;
  const std::string narrowPath = platform::toAnsi(path);
  std::vector<range_info> segments(count);
  for (uint64_t i = 0; i < count; ++i) {
    range_info& segment = segments[i];
    segment.start = i * part;
    segment.length = i + 1 == count ? size - part * (count - 1) : part;
    segment.tmp = narrowPath + "_id_" + std::to_string(i);
  }
  return segments;
}

std::string resumeFileText(const DownloadState& state) {
  try {
    Json root;
    root["supportResume"] = state.supportResume;
    root["size"] = state.size;
    root["url"] = state.url;
    root["dst"] = platform::toUtf8(state.dst);
    if (!state.validator.empty()) root["validator"] = state.validator;
    // Pointers are sorted instead of the segments so `state` stays const; stable_sort keeps equal
    // starts in list order.
    std::vector<const range_info*> inFileOrder;
    inFileOrder.reserve(state.range.size());
    for (const range_info& segment : state.range) inFileOrder.push_back(&segment);
    std::stable_sort(inFileOrder.begin(), inFileOrder.end(),
                     [](const range_info* a, const range_info* b) { return a->start < b->start; });
    Json segments = Json::array();
    for (const range_info* each : inFileOrder) {
      const range_info& segment = *each;
      Json item;
      item["bFinished"] = segment.bFinished;
      item["bRange"] = segment.bRange;
      item["start"] = segment.start;
      item["length"] = segment.length;
      item["seek"] = segment.seek;
      // tmp is converted through the platform encoding helpers for storage, and
      // parseResumeFileText converts it back.
      item["tmp"] = platform::toUtf8(platform::fromGbk(segment.tmp));
      segments.push_back(std::move(item));
    }
    root["range"] = std::move(segments);
    // Keys come out in ascending order because nlohmann's default object is an ordered map; the
    // strict handler throws on strings that are not valid UTF-8, and the catch turns that into
    // empty text.
    return root.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception&) {
    return {};  // a URL that is not UTF-8 cannot be stored; the download goes on without a resume file
  }
}

bool parseResumeFileText(const std::string& text, DownloadState& out) {
  // Parsing without exceptions yields a discarded value on syntax errors, including empty or
  // truncated text.
  Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return false;
  // Filled locally and assigned to `out` only on success, so a rejected text leaves the caller's
  // state as it was.
  DownloadState state;
  std::string dst;
  if (!readBool(root, "supportResume", state.supportResume) || !readUnsigned(root, "size", state.size) ||
      !readString(root, "url", state.url) || !readString(root, "dst", dst)) {
    return false;
  }
  state.dst = platform::fromUtf8(dst);
  // The validator may be absent, but when present it must be a string.
  if (root.contains("validator") && !readString(root, "validator", state.validator)) return false;
  auto segments = root.find("range");
  if (segments != root.end()) {
    if (!segments->is_array()) return false;
    for (const Json& item : *segments) {
      if (!item.is_object()) return false;
      range_info segment;
      std::string name;
      if (!readBool(item, "bFinished", segment.bFinished) || !readBool(item, "bRange", segment.bRange) ||
          !readUnsigned(item, "start", segment.start) || !readUnsigned(item, "length", segment.length) ||
          !readUnsigned(item, "seek", segment.seek) || !readString(item, "tmp", name)) {
        return false;
      }
      segment.tmp = platform::toGbk(platform::fromUtf8(name));
      state.range.push_back(std::move(segment));
    }
  }
  if (!tilesTheFile(state)) return false;
  out = std::move(state);
  return true;
}

bool writeResumeFile(const std::wstring& cfgPath, const DownloadState& state) {
  return writeResumeFileText(cfgPath, resumeFileText(state));
}

bool writeResumeFileText(const std::wstring& cfgPath, const std::string& text) {
  // Empty text is what resumeFileText returns for a state it could not encode; nothing is written
  // then.
  if (text.empty()) return false;
  // Written beside and moved over the old one, so a process killed mid-write never leaves half a file.
  const std::wstring partPath = cfgPath + L".part";
  FileHandle file(platform::openFile(partPath, "wb"));
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // release() hands the FILE to fclose so that an error while flushing on close is seen; the side
  // file is removed on any failure.
  if (std::fclose(file.release()) != 0 || !written) {
    platform::removeFile(partPath);
    return false;
  }
  return platform::renameReplacing(partPath, cfgPath);
}

bool readResumeFile(const std::wstring& cfgPath, DownloadState& out) {
  if (cfgPath.empty() || !platform::fileExists(cfgPath)) return false;
  FileHandle file(platform::openFile(cfgPath, "rb"));
  if (!file) return false;
  std::string text;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, got);
    // Checked after each chunk, so reading stops soon after the text passes 1 MiB.
    if (text.size() > (1u << 20)) return false;  // no resume file of ours is anywhere near this
  }
  // A read error ends the loop just as end of file does, so it is checked separately.
  if (std::ferror(file.get())) return false;
  DownloadState state;
  if (!parseResumeFileText(text, state)) return false;
  // Without the temporary file, the stored progress has no data behind it; the plan is kept but
  // every segment restarts.
  if (!platform::fileExists(temporaryFilePath(state.dst))) {
    for (range_info& segment : state.range) {
      segment.bFinished = false;
      segment.seek = 0;
    }
  }
  out = std::move(state);
  return true;
}

}  // namespace tl
