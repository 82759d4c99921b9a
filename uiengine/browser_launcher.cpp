#include "uiengine/browser_launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace tl::ui {

std::string makeSecret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no randomness for the window secret");
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

namespace {

std::filesystem::path runtimeBase() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != '\0' &&
                                                        std::filesystem::is_directory(dir))
    return dir;
  return std::filesystem::temp_directory_path();
}

bool isExecutable(const std::filesystem::path& p) { return ::access(p.c_str(), X_OK) == 0; }

std::optional<std::string> onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string all(path);
  std::size_t pos = 0;
  while (pos <= all.size()) {
    std::size_t end = all.find(':', pos);
    if (end == std::string::npos) end = all.size();
    const std::filesystem::path candidate = std::filesystem::path(all.substr(pos, end - pos)) / name;
    if (end > pos && isExecutable(candidate)) return candidate.string();
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace

LaunchFolder::LaunchFolder(const std::string& sessionUrl, const std::string& secret) {
  std::string pattern = (runtimeBase() / "tessalune-ui-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  folder_ = pattern;  // mkdtemp makes it 0700
  redirect_ = folder_ / "open.html";
  // The form posts the secret in a request body: it never appears in a URL, a history entry or a log.
  const std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Tessalune</title></head><body>"
      "<form method=\"post\" action=\"" + sessionUrl + "\"><input type=\"hidden\" name=\"key\" value=\"" +
      secret + "\"></form><script>document.forms[0].submit();</script></body></html>\n";
  const int fd = ::open(redirect_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create redirect file");
  const bool written = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write the redirect file");
}

LaunchFolder::~LaunchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string LaunchFolder::address() const { return "file://" + redirect_.string(); }

void LaunchFolder::forgetRedirect() {
  std::error_code ignored;
  std::filesystem::remove(redirect_, ignored);
}

bool spawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return false;
  }
  if (child == 0) {
    // The grandchild is adopted by init, so nobody has to wait for it.
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp(args[0], args.data());
    const char failed = 1;
    [[maybe_unused]] auto n = ::write(ready[1], &failed, 1);
    ::_exit(127);
  }
  ::close(ready[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  char failed = 0;
  // The pipe closes on a successful exec (close-on-exec) and reports a failed one.
  const bool execFailed = ::read(ready[0], &failed, 1) == 1;
  ::close(ready[0]);
  return !execFailed;
}

std::vector<std::string> browserCommand(const std::string& address, const std::filesystem::path& profile,
                                        std::optional<std::pair<int, int>> size) {
  for (const char* variable : {"TESSALUNE_UI_BROWSER", "BROWSER"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return {value, address};
  }
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
    if (const auto found = onPath(name)) {
      std::vector<std::string> cmd{*found, "--app=" + address, "--user-data-dir=" + profile.string(),
                                   "--no-first-run", "--no-default-browser-check"};
      if (size) cmd.push_back("--window-size=" + std::to_string(size->first) + "," + std::to_string(size->second));
      return cmd;
    }
  }
  return {};
}

}  // namespace tl::ui
