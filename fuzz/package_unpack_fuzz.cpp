// Packages are unpacked to disk: whatever their names say, nothing may land
// outside the working folder, which lives alone in a private folder.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "upgrade/package_unpack.h"

namespace {

std::string g_base;  // for the clean-up at exit

std::string& Base() {
  static std::string base = [] {
    // TMPDIR may point at a memory file system: the target writes a lot.
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/snav-fuzz-unpack-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) __builtin_trap();
    std::string path = templ;
    g_base = path;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(g_base, ignored);
    });
    return path;
  }();
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& base = Base();
  std::string work = base + "/work";
  upgrade::UnpackPackageBytes({data, size}, work);
  // Only "work" may exist in the base folder, and every entry below it is a
  // plain file or a real folder.
  for (const auto& entry : std::filesystem::directory_iterator(base))
    if (entry.path().filename() != "work") __builtin_trap();
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(work, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    auto type = it->symlink_status().type();
    if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::directory)
      __builtin_trap();
  }
  std::filesystem::remove_all(work, ec);
  return 0;
}
