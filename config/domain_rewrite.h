#pragma once
// The domestic rewrite: with the domestic switch on, every URL fetched on the overseas company domain goes to
// the same leading labels under the domestic company domain.
#include <string>

namespace tl {

// Off at start; the "domestic" command-line argument turns it on for the rest of the process.
void setDomesticSwitch(bool on);
bool domesticSwitch();

// The two domain texts; the build's options unless replaced (tests use loopback names).
void setRewriteDomains(const std::string& overseas, const std::string& domestic);

// Each occurrence of the overseas domain replaced, scanning on after each inserted text; unchanged when off.
std::string rewriteDomain(const std::string& url);

}  // namespace tl
