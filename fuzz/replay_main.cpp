// Runs a fuzz target over every file of the folders given (the seeds and the
// corpus kept by scripts/fuzz-all), so that they are replayed by the ordinary
// test run, under the sanitizers when the build has them. A folder that does
// not exist is skipped: not every target has a kept corpus yet.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Present only in sanitizer builds.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// The file being replayed, for the report of a crash: the sanitizers and the
// target's traps do not know which input it was.
char g_current[4096];

void SayWhich() {
  if (g_current[0] == '\0') return;
  static const char kPrefix[] = "replay: crashed on ";
  (void)!write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
  (void)!write(STDERR_FILENO, g_current, strnlen(g_current, sizeof g_current));
  (void)!write(STDERR_FILENO, "\n", 1);
}

void OnFatalSignal(int signal_number) {
  SayWhich();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

int main(int argc, char** argv) {
  // Signals a sanitizer already handles stay its own: it reports more.
  for (int s : {SIGILL, SIGTRAP, SIGABRT, SIGSEGV, SIGBUS, SIGFPE}) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::signal(s, OnFatalSignal);
  }
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(SayWhich);

  size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    if (!std::filesystem::exists(argv[i], error) && !error) {
      std::printf("no folder %s, skipped\n", argv[i]);
      continue;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i], error))
      if (entry.is_regular_file()) files.push_back(entry.path());
    if (error) {
      std::fprintf(stderr, "cannot read %s: %s\n", argv[i], error.message().c_str());
      return 2;
    }
    std::sort(files.begin(), files.end());  // the same order on every run
    for (const auto& path : files) {
      std::ifstream in(path, std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 2;
      }
      std::snprintf(g_current, sizeof g_current, "%s", path.c_str());
      // An empty vector has no data(); hand the target a valid pointer anyway.
      static const uint8_t kNothing = 0;
      LLVMFuzzerTestOneInput(data.empty() ? &kNothing : data.data(), data.size());
      ++replayed;
    }
    std::printf("replayed %zu inputs of %s\n", files.size(), argv[i]);
  }
  g_current[0] = '\0';
  std::printf("replayed %zu inputs\n", replayed);
  return replayed > 0 ? 0 : 1;
}
