/*
 * Carries out single HTTP and FTP transfers to a legacy device with libcurl and turns every
 * outcome into a legacy status code. Each NetClient call first validates host, port, path or file
 * name. It then makes sure libcurl is initialised once per process, builds a fresh easy handle
 * with the shared options from Common and performs the transfer synchronously. The libcurl code,
 * and then the HTTP status, are mapped to the result. A refused connection counts as a device that
 * is present; any other failed connect goes to ProbeAfterFailedConnect, which pings the host to
 * tell a silent device from one that answers.
 */
#include "devaccess/legacy/net_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "devaccess/legacy/legacy_status.h"
#include "platform/clock.h"
#include "platform/probe.h"

namespace devaccess::legacy {
namespace {

// curl_global_init is not thread-safe, so call_once runs it exactly once even when several threads
// start transfers together.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one easy handle for one transfer and cleans it up on every return path; h is null when
// curl_easy_init failed, which every caller checks before using it.
struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() {
    if (h != nullptr) curl_easy_cleanup(h);
  }
};

// Write target for HTTP bodies: out grows up to max bytes, and cut records that the body was
// longer.
struct Sink {
  std::string* out = nullptr;
  size_t max = 0;
  bool cut = false;
};

// Keeps what fits and stops the transfer by returning a count other than the bytes offered, which
// libcurl reports as CURLE_WRITE_ERROR. Example: with max 10 and 8 bytes held, a 5-byte chunk
// leaves room for 2, so those 2 are appended and cut is set.
size_t WriteBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t bytes = size * n;
  size_t room = sink->max - sink->out->size();
  if (bytes > room) {
    sink->out->append(data, room);
    sink->cut = true;
    return 0;  // ends the transfer; the kept part is the result
  }
  sink->out->append(data, bytes);
  return bytes;
}

// Writes FTP data straight to the open temporary file; a short fwrite returns less than offered
// and so aborts the transfer.
size_t WriteFile(char* data, size_t size, size_t n, void* user) {
  return std::fwrite(data, size, n, static_cast<FILE*>(user));
}

// Options every transfer shares: no signals from libcurl, no proxy from the environment and no
// redirects. The target's time-out applies to both the connect and the whole transfer, and each
// transfer gets a fresh connection.
void Common(CURL* h, const NetTarget& t) {
  curl_easy_setopt(h, CURLOPT_USERAGENT, "asynchttp");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(t.timeout_ms));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.timeout_ms));
  curl_easy_setopt(h, CURLOPT_USERNAME, t.user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, t.password.c_str());
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
}

// A failed connect: refused means the device is there; otherwise ask ICMP
// for as long as the attempt took.
int32_t ConnectFailure(CURL* h, const NetTarget& t) {
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  if (os_errno == ECONNREFUSED) return kNcOtherStatus;
  double seconds = 0;
  curl_easy_getinfo(h, CURLINFO_TOTAL_TIME, &seconds);
  // Example: a connect that failed after 0.35 s gives 350 ms, which is raised to 1000 so the probe
  // sends at least one request.
  uint32_t ms = static_cast<uint32_t>(seconds * 1000.0);
  return ProbeAfterFailedConnect(t.host, std::max<uint32_t>(ms, 1000));
}

// Only the codes listed get their own status; every other libcurl code becomes kNcOtherStatus.
int32_t MapCurl(CURL* h, CURLcode rc, const NetTarget& t) {
  switch (rc) {
    case CURLE_OK: return kSmOk;
    case CURLE_OPERATION_TIMEDOUT: return kNcTimeout;
    case CURLE_LOGIN_DENIED: return kNcLoginFailed;
    case CURLE_REMOTE_FILE_NOT_FOUND: return kNcNotFound;
    case CURLE_COULDNT_CONNECT: return ConnectFailure(h, t);
    case CURLE_OUT_OF_MEMORY: return kSmOutOfMemory;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return kNcRequestFailed;
    default: return kNcOtherStatus;
  }
}

// Redirects are not followed, so a 3xx, like any status besides 200, 401 and 404, is
// kNcOtherStatus.
int32_t MapHttpStatus(long status) {
  if (status == 200) return kSmOk;
  if (status == 401) return kNcLoginFailed;
  if (status == 404) return kNcNotFound;
  return kNcOtherStatus;
}

std::string Authority(const NetTarget& t, int port) {
  return t.host + ":" + std::to_string(port);
}

bool ValidPort(int port) { return port > 0 && port < 65536; }

}  // namespace

// Only letters, digits, dots and hyphens are allowed, so no '@', ':' or '/' can add user, port or
// path parts; an IPv6 literal is rejected for the same reason.
bool IsSafeHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool IsSafePath(std::string_view path) {
  // A query after '?' and percent-escapes pass; blanks, control bytes, DEL, '#' and backslash do
  // not.
  if (path.empty() || path[0] != '/' || path.size() > 4096) return false;
  for (unsigned char c : path)
    if (c <= 0x20 || c == 0x7F || c == '#' || c == '\\') return false;
  return true;
}

bool IsSafeFileName(std::string_view name) {
  // Without '/' or backslash the name stays in the login folder; "." and ".." are refused as well.
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '?' || c == '#' || c == '%' || c == ';')
      return false;
  return true;
}

int32_t ProbeAfterFailedConnect(const std::string& host, uint32_t duration_ms) {
  // Only IPv4 is asked for, and the first address getaddrinfo returns is the one probed.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return kNcOtherStatus;
  uint32_t dest = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  platform::IcmpSocket sock;
  // Without an ICMP socket nothing tells us more than the failed connect.
  if (sock.Open() != 0 || sock.SetTimeouts(1000) != 0) return kNcTimeout;
  const uint64_t start = platform::MonotonicMs();
  uint16_t seq = 0;
  // As a do-while loop it sends at least one request, even when duration_ms is below one second.
  do {
    // An ICMP echo request: type in byte 0, checksum in bytes 2 and 3, and process id and sequence
    // number big-endian in bytes 4 to 7. The clock tick goes in bytes 8 to 11, followed by fixed
    // padding.
    uint8_t msg[44] = {};
    msg[0] = 8;
    const uint16_t id = static_cast<uint16_t>(::getpid());
    msg[4] = static_cast<uint8_t>(id >> 8);
    msg[5] = static_cast<uint8_t>(id);
    msg[6] = static_cast<uint8_t>(seq >> 8);
    msg[7] = static_cast<uint8_t>(seq);
    ++seq;
    const uint32_t tick = platform::SystemClock().TickMs();
    for (int i = 0; i < 4; ++i) msg[8 + i] = static_cast<uint8_t>(tick >> (24 - 8 * i));
    for (int i = 12; i < 44; ++i) msg[i] = 0x45;
    // The checksum field is still zero here, as the checksum computation requires, and is filled
    // in afterwards.
    const uint16_t sum = platform::InternetChecksum(msg, sizeof msg);
    msg[2] = static_cast<uint8_t>(sum >> 8);
    msg[3] = static_cast<uint8_t>(sum);
    const uint64_t sent = platform::MonotonicMs();
    // An answering device means the connect failed for some other reason, so the result is
    // kNcOtherStatus.
    if (sock.Send(dest, msg, sizeof msg) == 0 && sock.ReceiveFrom(dest) == 1) return kNcOtherStatus;
    const uint64_t spent = platform::MonotonicMs() - sent;
    // Pads each round to one second, so a duration_ms of 3000 sends about three requests.
    if (spent < 1000) platform::SystemClock().SleepMs(static_cast<uint32_t>(1000 - spent));
  } while (platform::MonotonicMs() - start < duration_ms);
  return kNcTimeout;
}

// Rejects unsafe input before any network work. reply is emptied on every failure and on any
// status but 200, so callers see text only with kSmOk.
int32_t NetClient::HttpRequest(const NetTarget& t, std::string_view path, bool post, std::string_view body,
                               size_t max_body, std::string& reply, bool* cut) {
  reply.clear();
  if (cut != nullptr) *cut = false;
  if (!IsSafeHost(t.host) || !IsSafePath(path) || !ValidPort(t.http_port)) return kSmInvalidArgument;
  GlobalInit();
  Easy easy;
  if (easy.h == nullptr) return kNcOpenFailed;
  CURL* h = easy.h;
  Common(h, t);
  const std::string url = "http://" + Authority(t, t.http_port) + std::string(path);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  // Lets libcurl choose Basic or Digest from the device's challenge.
  curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  // Always from the device, never from a cache.
  curl_slist* headers = curl_slist_append(nullptr, "Pragma: no-cache");
  headers = curl_slist_append(headers, "Cache-Control: no-cache");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (post) {
    // POSTFIELDS stores only the pointer, so body must stay valid until curl_easy_perform returns,
    // which happens within this call.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  Sink sink{&reply, max_body, false};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(headers);
  if (cut != nullptr) *cut = sink.cut;
  // The write error that WriteBody raises on purpose counts as success with a shortened body.
  if (rc == CURLE_WRITE_ERROR && sink.cut) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    reply.clear();
    return MapCurl(h, rc, t);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  int32_t result = MapHttpStatus(status);
  if (result != kSmOk) reply.clear();
  return result;
}

// NOBODY on the root URL makes libcurl log in and out without transferring a file; refused
// credentials come back as CURLE_LOGIN_DENIED and so as kNcLoginFailed.
int32_t NetClient::FtpLogin(const NetTarget& t) {
  if (!IsSafeHost(t.host) || !ValidPort(t.ftp_port)) return kSmInvalidArgument;
  GlobalInit();
  Easy easy;
  if (easy.h == nullptr) return kNcOpenFailed;
  Common(easy.h, t);
  const std::string url = "ftp://" + Authority(t, t.ftp_port) + "/";
  curl_easy_setopt(easy.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(easy.h, CURLOPT_NOBODY, 1L);
  return MapCurl(easy.h, curl_easy_perform(easy.h), t);
}

int32_t NetClient::FtpGet(const NetTarget& t, std::string_view remote_name, const std::string& local_path) {
  if (!IsSafeHost(t.host) || !ValidPort(t.ftp_port) || !IsSafeFileName(remote_name)) return kSmInvalidArgument;
  GlobalInit();
  // mkstemp replaces the six X characters in place; the file sits beside local_path, so the final
  // rename stays within one file system.
  std::string tmp = local_path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return kCfgNoLocalCopy;
  FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return kCfgNoLocalCopy;
  }
  int32_t result;
  {
    // The handle is cleaned up at the end of this block, before the file is closed.
    Easy easy;
    if (easy.h == nullptr) {
      result = kNcOpenFailed;
    } else {
      Common(easy.h, t);
      const std::string url = "ftp://" + Authority(t, t.ftp_port) + "/" + std::string(remote_name);
      curl_easy_setopt(easy.h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, "ftp");
      curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, WriteFile);
      curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, f);
      result = MapCurl(easy.h, curl_easy_perform(easy.h), t);
    }
  }
  // Buffered data is written out at fclose, so a failed close means an incomplete copy even after
  // a good transfer.
  const bool closed = std::fclose(f) == 0;
  if (result == kSmOk && !closed) result = kCfgNoLocalCopy;
  if (result == kSmOk && std::rename(tmp.c_str(), local_path.c_str()) != 0) result = kCfgNoLocalCopy;
  // Any failure removes the temporary file and leaves local_path as it was.
  if (result != kSmOk) ::unlink(tmp.c_str());
  return result;
}

int32_t NetClient::FtpPut(const NetTarget& t, const std::string& local_path, std::string_view remote_name) {
  if (!IsSafeHost(t.host) || !ValidPort(t.ftp_port) || !IsSafeFileName(remote_name)) return kSmInvalidArgument;
  GlobalInit();
  FILE* f = std::fopen(local_path.c_str(), "rb");
  if (f == nullptr) return kCfgNoLocalCopy;
  // ftell gives -1 on failure; the size is then not announced and the upload runs without it.
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  int32_t result;
  {
    Easy easy;
    if (easy.h == nullptr) {
      result = kNcOpenFailed;
    } else {
      Common(easy.h, t);
      const std::string url = "ftp://" + Authority(t, t.ftp_port) + "/" + std::string(remote_name);
      curl_easy_setopt(easy.h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, "ftp");
      curl_easy_setopt(easy.h, CURLOPT_UPLOAD, 1L);
      // No read callback is set, so libcurl reads the FILE* with fread.
      curl_easy_setopt(easy.h, CURLOPT_READDATA, f);
      if (size >= 0) curl_easy_setopt(easy.h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
      result = MapCurl(easy.h, curl_easy_perform(easy.h), t);
    }
  }
  std::fclose(f);
  return result;
}

}  // namespace devaccess::legacy
