#pragma once

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace testing_support {

// One request as the camera saw it.
struct CameraRequest {
  std::string method;
  std::string target;  // path and query, as sent (still encoded)
  std::string path;
  std::string query;
  std::string body;
  std::string head;  // request line and header lines
};

// An HTTP-API camera on 127.0.0.1: getparam and getparam_cache answer from a
// parameter table (only the names asked for, when a query names any),
// sysinfo gives the model, setparam is accepted. Optionally only root with
// one password may ask (Basic); every request, refused or not, goes to a
// journal. A test adds the pages of its feature, or replaces one, by path.
class HttpApiCamera {
 public:
  using Params = std::map<std::string, std::string>;
  // Answers one request with a whole reply: status line, header and body.
  using Page = std::function<std::string(const CameraRequest&)>;

  static constexpr const char* kFirmware = "FD7131-VVTK-0100";

  // Everything a keeper reads when it loads a camera without wireless.
  static Params DefaultParams(const std::string& firmware = kFirmware) {
    return {
        {"capability_api_httpversion", "0300a"},
        {"system_info_firmwareversion", firmware},
        {"firmwareversion", firmware},
        {"system_hostname", "lobby"},
        {"system_updateinterval", "0"},
        {"network_type", "lan"},
        {"network_pppoe_user", ""},
        {"network_pppoe_pass", ""},
        {"network_ipaddress", "127.0.0.1"},
        {"network_subnet", "255.0.0.0"},
        {"network_router", "127.0.0.1"},
        {"network_dns1", "127.0.0.1"},
        {"network_dns2", "0.0.0.0"},
        {"network_resetip", "0"},
        {"network_rtsp_port", "554"},
        {"network_rtp_videoport", "5556"},
        {"network_rtp_audioport", "5558"},
        {"network_rtsp_s0_accessname", "live.sdp"},
        {"network_rtsp_s1_accessname", "live2.sdp"},
        {"capability_naudioin", "1"},
        {"capability_network_wireless", "0"},
        {"upnpportforwarding_enable", "0"},
    };
  }

  // password empty: no authentication asked.
  explicit HttpApiCamera(Params params = DefaultParams(), std::string password = "")
      : params_(std::move(params)), password_(std::move(password)) {
    auto firmware = params_.find("system_info_firmwareversion");
    if (firmware != params_.end()) model_ = firmware->second.substr(0, 6);
  }

  static std::string Ok(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  static std::string NotFound() { return "HTTP/1.0 404 Not Found\r\n\r\n"; }
  static std::string UrlDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
      } else {
        out += text[i] == '+' ? ' ' : text[i];
      }
    }
    return out;
  }

  uint16_t port() const { return server_.port(); }

  void SetParams(Params params) {
    std::lock_guard lock(mutex_);
    params_ = std::move(params);
  }
  void SetParam(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    params_[name] = value;
  }
  // What sysinfo.cgi names; the first six characters of the firmware version
  // unless set.
  void SetModel(const std::string& model) {
    std::lock_guard lock(mutex_);
    model_ = model;
  }
  // false: sysinfo and getparam are not found, as on the legacy generations;
  // setparam and the added pages still answer.
  void SetHttpApi(bool on) {
    std::lock_guard lock(mutex_);
    http_api_ = on;
  }

  // A key with '?' replaces the page of exactly that target, any other key
  // the page of that path whatever the query.
  void Serve(const std::string& key, Page page) {
    std::lock_guard lock(mutex_);
    pages_[key] = std::move(page);
  }
  void ServeText(const std::string& key, const std::string& body) {
    Serve(key, [body](const CameraRequest&) { return Ok(body); });
  }
  void ForgetPages() {
    std::lock_guard lock(mutex_);
    pages_.clear();
  }

  std::vector<CameraRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Each request as "METHOD target", with " body" when it has one.
  std::vector<std::string> Journal() const {
    std::vector<std::string> out;
    for (const CameraRequest& r : Requests())
      out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
    return out;
  }
  void ClearJournal() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }
  // Requests whose journal line contains text.
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& line : Journal()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  // What was sent to path, decoded: the query, or the body of a POST.
  std::vector<std::string> Sent(const std::string& path) const {
    std::vector<std::string> out;
    for (const CameraRequest& r : Requests())
      if (r.path == path) out.push_back(UrlDecode(r.query.empty() ? r.body : r.query));
    return out;
  }

 private:
  static CameraRequest Parse(const std::string& text) {
    CameraRequest r;
    const size_t head_end = text.find("\r\n\r\n");
    r.head = text.substr(0, head_end);
    r.body = head_end == std::string::npos ? "" : text.substr(head_end + 4);
    const size_t blank = text.find(' ');
    r.method = text.substr(0, blank);
    if (blank != std::string::npos) r.target = text.substr(blank + 1, text.find(" HTTP/") - blank - 1);
    const size_t mark = r.target.find('?');
    r.path = r.target.substr(0, mark);
    r.query = mark == std::string::npos ? "" : r.target.substr(mark + 1);
    return r;
  }

  static std::string Base64(const std::string& text) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
      uint32_t v = static_cast<uint8_t>(text[i]) << 16;
      if (i + 1 < text.size()) v |= static_cast<uint8_t>(text[i + 1]) << 8;
      if (i + 2 < text.size()) v |= static_cast<uint8_t>(text[i + 2]);
      out += kDigits[(v >> 18) & 63];
      out += kDigits[(v >> 12) & 63];
      out += i + 1 < text.size() ? kDigits[(v >> 6) & 63] : '=';
      out += i + 2 < text.size() ? kDigits[v & 63] : '=';
    }
    return out;
  }

  // The parameters named in the query (each name a prefix, '&' between
  // them), or all of them.
  std::string ParamText(const std::string& query) const {
    std::vector<std::string> names;
    for (size_t from = 0; from < query.size();) {
      size_t amp = query.find('&', from);
      if (amp == std::string::npos) amp = query.size();
      if (amp > from) names.push_back(query.substr(from, amp - from));
      from = amp + 1;
    }
    std::string text;
    for (const auto& [name, value] : params_) {
      bool asked = names.empty();
      for (const std::string& n : names) asked = asked || name.rfind(n, 0) == 0;
      if (asked) text += name + "='" + value + "'\r\n";
    }
    return text;
  }

  std::string Answer(const std::string& text) {
    const CameraRequest r = Parse(text);
    Page page;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(r);
      const std::string credentials = "\r\nAuthorization: Basic " + Base64("root:" + password_) + "\r\n";
      if (!password_.empty() && (r.head + "\r\n").find(credentials) == std::string::npos)
        return "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
      auto exact = r.target.find('?') != std::string::npos ? pages_.find(r.target) : pages_.end();
      auto by_path = pages_.find(r.path);
      if (exact != pages_.end())
        page = exact->second;
      else if (by_path != pages_.end())
        page = by_path->second;
      else if (r.path == "/cgi-bin/admin/setparam.cgi")
        return Ok("OK\r\n");
      else if (!http_api_)
        return NotFound();
      else if (r.path == "/cgi-bin/sysinfo.cgi")
        return Ok("Model=" + model_ + "\r\n");
      else if (r.path == "/cgi-bin/admin/getparam.cgi" || r.path == "/cgi-bin/admin/getparam_cache.cgi")
        return Ok(ParamText(r.query));
      else
        return NotFound();
    }
    return page(r);  // outside the lock: a page may use the camera
  }

  mutable std::mutex mutex_;
  Params params_;
  std::string password_;
  std::string model_;
  bool http_api_ = true;
  std::map<std::string, Page> pages_;
  std::vector<CameraRequest> requests_;
  // Last: it serves until destroyed, and answers from the members above.
  LoopbackServer server_{
      [this](int fd, const std::string& request, int) { LoopbackServer::Send(fd, Answer(request)); }};
};

}  // namespace testing_support
