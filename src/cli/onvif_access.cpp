// snav access of other makers' ONVIF cameras: the web page at the device's
// address and each media profile's RTSP address, as the device gives it but
// never with the login some devices put into it.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/device_session.h"
#include "cli/json.h"
#include "cli/onvif_session.h"
#include "session/access_info.h"

namespace cli {
namespace {

using devaccess::onvif::OnvifStream;

constexpr size_t kColumns = 80;
constexpr size_t kIndent = 12;  // "stream:     "

// The text cut to width with "~" marking the cut (the table's convention).
std::string Fit(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  return text.substr(0, width - 1) + "~";
}

std::string StreamLabel(const OnvifStream& st) {
  return st.profile + " " + st.encoding + " " + std::to_string(st.width) + "x" + std::to_string(st.height);
}

void PrintText(const std::string& where, const devaccess::onvif::OnvifDeviceModel& m, const std::string& web,
               const std::vector<OnvifStream>& streams) {
  const std::string maker = m.info.manufacturer + " " + m.info.model;
  const std::string head = where + " (ONVIF, ";
  std::printf("device:     %s%s)\n", head.c_str(), Fit(maker, kColumns - kIndent - head.size() - 1).c_str());
  std::printf("web page:   %s\n", web.c_str());
  if (streams.empty()) std::printf("stream:     none (the device gives no media profile)\n");
  for (const OnvifStream& st : streams) {
    std::printf("stream:     %s\n", Fit(StreamLabel(st), kColumns - kIndent).c_str());
    // An address is never cut: one too long for the indent gets a line of its own.
    std::printf("%s%s\n", st.uri.size() + kIndent <= kColumns ? "            " : "", st.uri.c_str());
  }
}

}  // namespace

int OnvifAccess(KeeperOptions& options, const AccessArgs& access, bool json) {
  OnvifSession s;
  if (int rc = s.Open(options); rc != kExitOk) return rc;
  std::string ip;
  int32_t port = 80;
  ParseIpPort(s.where(), ip, port);
  const std::string web = "http://" + ip + (port == 80 ? "" : ":" + std::to_string(port)) + "/";
  std::vector<OnvifStream> streams = s.model().streams;
  for (OnvifStream& st : streams) st.uri = session::WithoutUserinfo(st.uri);

  session::ExportResult exported;
  if (!access.html_path.empty()) {
    const session::CameraAccess page = session::CameraAccessOf(s.model(), ip, static_cast<uint16_t>(port));
    exported.path = access.html_path;
    exported.ok = session::WriteTextFile(access.html_path, session::AccessLinksPage(page.heading, page.rows),
                                         exported.error);
  }

  if (json) {
    std::optional<std::string> html;
    if (!access.html_path.empty()) html = exported.ok ? exported.path : "";
    PrintJson(OnvifAccessJson(web, streams, html));
  } else {
    PrintText(s.where(), s.model(), web, streams);
    if (exported.ok) std::printf("page written to %s\n", exported.path.c_str());
  }
  if (!access.html_path.empty() && !exported.ok) return ReportError(-1, exported.error);
  return kExitOk;
}

}  // namespace cli
