/*
 * The fakes turn each exchange with the window into a line of text, so a test checks a whole
 * sequence with one vector comparison. RecordingPage records every page call through describeCall
 * and feeds callbacks from answers. RecordingInstall appends one log entry per request and returns
 * the fields a test set beforehand. times and concat build the expected sequences that these
 * records are compared with.
 */
#pragma once
// Test doubles of the window's neighbours: an install manager that records what the window asks of it, and a
// page that records the functions native code calls.
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/install_control.h"
#include "app/page_connection.h"
#include "platform/encoding.h"
#include "uiengine/utf16.h"

namespace tl::test {

// "name(arg, arg)" with strings quoted, booleans as true/false and numbers as the script sees them.
inline std::string describeCall(const std::string& name, const std::vector<ui::Value>& args) {
  // Example: setDiskSpace with the number 5000 and true gives "setDiskSpace(5000, true)", and an
  // empty list gives "configServerInvalid()".
  std::string out = name + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    const ui::Value& a = args[i];
    // Only values whose type is String are quoted; every other type is written as its toText.
    if (a.type() == ui::Value::Type::String) out += "\"" + ui::utf16ToUtf8(a.toText()) + "\"";
    else out += ui::utf16ToUtf8(a.toText());
  }
  return out + ")";
}

class RecordingPage : public PageConnection {
 public:
  void call(const std::string& name, std::vector<ui::Value> args,
            std::function<void(const ui::Value&)> onResult, ui::KeepForReload keep) override {
    // Every call lands in calls, but only one with a non-empty slot lands in kept; a later call
    // for the same slot replaces the earlier entry, so kept shows the last call per slot.
    calls.push_back(describeCall(name, args));
    if (!keep.slot.empty()) kept[keep.slot] = describeCall(name, args) + (keep.untilAnswered ? " until answered" : "");
    values.push_back(args);
    // The callback gets the answer set for that name, or a default Value when none is set; without
    // a callback the answer is dropped.
    const auto answer = answers.find(name);
    if (onResult) onResult(answer != answers.end() ? answer->second : ui::Value());
  }
  void keep(const std::string& slot, const std::string& name, std::vector<ui::Value> args) override {
    // Kept without being added to calls, so a test sees it only in kept.
    kept[slot] = describeCall(name, args);
  }
  // Erasing a slot that was never kept does nothing.
  void forget(const std::string& slot) override { kept.erase(slot); }
  void setLeaveWarning(bool on) override { leaveWarning = on; }

  std::vector<std::string> calls;
  std::vector<std::vector<ui::Value>> values;
  // What a reloaded page would be given, by slot.
  std::map<std::string, std::string> kept;
  bool leaveWarning = false;
  std::map<std::string, ui::Value> answers;  // what a function returns (an error value: it threw)
};

class RecordingInstall : public InstallControl {
 public:
  // The comma operator runs note first and then yields the field, so the request is logged even
  // when the answer is 0 or false.
  uint64_t computeRequiredSpace() override { return note("computeRequiredSpace()"), requiredSpace; }
  bool isConfigComplete() override { return note("isConfigComplete()"), configComplete; }
  bool resolvePackages(const std::wstring& folder) override {
    return note("resolvePackages(" + platform::toUtf8(folder) + ")"), resolves;
  }
  void setTaskCallback(ITaskCallback* callback) override {
    // Only whether a callback was passed is logged; any non-null pointer is written as "window".
    note(callback ? "setTaskCallback(window)" : "setTaskCallback(null)");
  }
  void setStateCallback(IDownloadStateCallBack* callback) override {
    note(callback ? "setStateCallback(window)" : "setStateCallback(null)");
  }
  void startInstallThread(const std::wstring& folder) override {
    note("startInstallThread(" + platform::toUtf8(folder) + ")");
  }
  void stop() override { note("stop()"); }
  void retryDownload(bool retry) override { note(retry ? "retryDownload(true)" : "retryDownload(false)"); }
  void answerCheckFileError(bool retry) override {
    note(retry ? "answerCheckFileError(true)" : "answerCheckFileError(false)");
  }
  // Not logged, so log is touched only by the other calls, while this one reads the atomic
  // counter.
  int engineWorkerCount() override { return workers.load(); }

  std::vector<std::string> log;
  std::atomic<int> workers{0};
  uint64_t requiredSpace = 0;
  bool configComplete = true;
  bool resolves = true;

 private:
  void note(std::string entry) { log.push_back(std::move(entry)); }
};

// n copies of text.
inline std::vector<std::string> times(int n, const std::string& text) { return std::vector<std::string>(n, text); }
// Joins expected sequences in order: concat({{"a"}, times(2, "b")}) gives {"a", "b", "b"}.
inline std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace tl::test
