// Pages and replies of legacy devices: parafile.html, network.html,
// sysinfo.cgi.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "devaccess/legacy/device_pages.h"
#include "devaccess/legacy/legacy_status.h"
#include "devaccess/legacy/model_table.h"

using namespace devaccess;
using namespace devaccess::legacy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  std::string config;
  // Extracted configuration text may never be longer than the page it came from.
  if (ConfigFromParafile(page, config) && config.size() > page.size()) __builtin_trap();
  int port = FtpPortFromPage(page);
  if (port < 0 || port > 65535) __builtin_trap();
  std::map<std::string, std::string> info;
  if (ParseSysinfo(page, info) == kSmOk) {
    for (const auto& [k, v] : info) {
      // Every sysinfo value is at most 40 characters and free of markup, quote and line-break
      // characters.
      if (v.size() > 40 || v.find_first_of("<>&\"'\r\n") != std::string::npos) __builtin_trap();
    }
    ModelRecord r;
    // substr(0, 6) yields the whole page when it is shorter; a successful LearnModel must name the
    // model.
    if (LearnModel(page.substr(0, 6), info, r) == kSmOk && r.name.empty()) __builtin_trap();
  }
  return 0;
}
