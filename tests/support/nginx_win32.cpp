#include "tests/support/nginx.h"

namespace tl::test {

// nginx is a Linux server; a Windows test cannot start or stop it, so the comparisons with it run only in the
// Linux build.
bool Nginx::installed() { return false; }
std::string Nginx::unavailableReason() { return "nginx runs only in the Linux build; the Linux test run covers this case"; }

Nginx::Nginx(const NginxOptions&) {}
std::string Nginx::url(const std::string&) const { return {}; }
std::string Nginx::accessLog() const { return {}; }
std::string Nginx::errorLog() const { return {}; }
bool Nginx::waitUntilListening() { return false; }

}  // namespace tl::test
