/*
 * Extracts two values from device HTML pages by plain substring search without parsing the markup:
 * the FTP port from a form field, and the configuration text from a read-only textarea.
 */
#include "devaccess/legacy/device_pages.h"

namespace devaccess::legacy {

int FtpPortFromPage(std::string_view page) {
  size_t at = page.find("name=ftpp");
  if (at == std::string_view::npos) at = page.find("name=\"ftpp");
  if (at == std::string_view::npos) return 0;
  size_t v = page.find("value=", at);
  if (v == std::string_view::npos) return 0;
  v += 6;
  if (v < page.size() && page[v] == '"') ++v;
  // Example: name=ftpp value="2121"> gives "2121" and so port 2121; more than five digits, any
  // non-digit or a value outside 1 to 65535 yields 0.
  size_t end = page.find_first_of("\">", v);
  std::string_view num = page.substr(v, end == std::string_view::npos ? std::string_view::npos : end - v);
  if (num.empty() || num.size() > 5) return 0;
  int port = 0;
  for (char c : num) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port > 0 && port < 65536 ? port : 0;
}

bool ConfigFromParafile(std::string_view page, std::string& out) {
  out.clear();
  size_t area = page.find("textarea name");
  if (area == std::string_view::npos) return false;
  size_t ro = page.find("readonly>", area);
  if (ro == std::string_view::npos) return false;
  ro += 9;
  size_t end = page.find("</textarea>", ro);
  if (end == std::string_view::npos) return false;
  out.assign(page.substr(ro, end - ro));
  return true;
}

}  // namespace devaccess::legacy
