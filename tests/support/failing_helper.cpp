// Stands in for a helper download program that fails at once: notes its run in "helper-runs.txt" in its working
// folder (the installer's folder, where the helper lives) and exits with 1, leaving nothing else behind.
#include <cstdio>

int main() {
  if (std::FILE* runs = std::fopen("helper-runs.txt", "ab")) {
    std::fputs("run\n", runs);
    std::fclose(runs);
  }
  return 1;
}
