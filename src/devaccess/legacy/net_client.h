#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// HTTP and FTP transfers to legacy devices over libcurl. Every call is
// synchronous and bounded by the target's time-out; results are the
// 0x8004xxxx codes of legacy_status.h.
// Note: It may be called from any thread; one NetClient per caller at a time.
namespace devaccess::legacy {

struct NetTarget {
  std::string host;  // dotted IPv4 or a host name
  int http_port = 80;
  int ftp_port = 21;
  std::string user;
  std::string password;
  int timeout_ms = 60000;
};

// Reachability after a failed connect: ICMP echo requests once a second for
// up to duration_ms. kNcTimeout when the device stays silent,
// kNcOtherStatus when it answers.
int32_t ProbeAfterFailedConnect(const std::string& host, uint32_t duration_ms);

class NetClient {
 public:
  // GET (post false) or POST of body to path ("/..." with an optional query).
  // At most max_body bytes of the reply body are kept; *cut tells whether
  // more came.
  int32_t HttpRequest(const NetTarget& target, std::string_view path, bool post, std::string_view body,
                      size_t max_body, std::string& reply, bool* cut = nullptr);
  // Logs in and out: kNcLoginFailed for refused credentials.
  int32_t FtpLogin(const NetTarget& target);
  // The remote file (a plain name in the login folder) into local_path,
  // written through a temporary file; on failure local_path is untouched.
  int32_t FtpGet(const NetTarget& target, std::string_view remote_name, const std::string& local_path);
  int32_t FtpPut(const NetTarget& target, const std::string& local_path, std::string_view remote_name);
};

// Checks of text that goes into a URL: a host without user, port or path
// parts; a path with no blanks, controls or fragment; a plain file name.
bool IsSafeHost(std::string_view host);
bool IsSafePath(std::string_view path);
bool IsSafeFileName(std::string_view name);

}  // namespace devaccess::legacy
