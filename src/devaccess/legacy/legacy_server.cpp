// The legacy firmware implementation behind the command layer: the device's
// configuration file is fetched into a local copy, read and edited there,
// and sent back by FTP on apply.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "devaccess/legacy/config_file.h"
#include "devaccess/legacy/device_pages.h"
#include "devaccess/legacy/legacy_status.h"
#include "devaccess/legacy/model_table.h"
#include "devaccess/legacy/name_map.h"
#include "devaccess/legacy/net_client.h"
#include "devaccess/model_kind.h"
#include "devaccess/server_impl.h"
#include "platform/trace.h"

namespace devaccess {
namespace {

using namespace legacy;

// Each page request keeps at most kPageBuffer - 1 bytes of the reply.
constexpr size_t kPageBuffer = 20480;  // one byte kept for the terminator
constexpr int kMaxLegacyServers = 16;
constexpr const char* kTag = "Legacy";

class LegacyServer;

// in_use_ counts live servers: CreateServer raises it, and each LegacyServer lowers it through
// Release in its destructor.
class LegacyImplementation final : public Implementation {
 public:
  int32_t Initial(const ServerManager_VersionInfo&) override { return kSmOk; }
  int32_t CreateServer(const ServerInfo& info, std::unique_ptr<ServerImpl>& out) override;
  void Release() { --in_use_; }

 private:
  std::atomic<int> in_use_{0};
  friend class LegacyServer;
};

// Serves one device through a local copy of its configuration file: Open or ReloadParams loads it,
// GetParamValue and SetParamValue work on the copy on disk, UpdateRemoteConfig uploads it by FTP,
// and PrepareDelete or the destructor deletes it. lock_ guards all state; SendCommand holds it
// only to copy the target.
class LegacyServer final : public ServerImpl {
 public:
  LegacyServer(LegacyImplementation& owner, const ServerInfo& info) : owner_(owner) { SetInfoLocked(info); }
  ~LegacyServer() override {
    RemoveLocalCopy();
    owner_.Release();
  }

  int32_t SetServerInfo(const ServerInfo& info) override {
    std::lock_guard lock(lock_);
    SetInfoLocked(info);
    return kSmOk;
  }

  // A load that reaches neither the device's pages nor an FTP copy becomes kSmNotThisKind; other
  // failures are mapped, and a loaded file without a version key returns the ConfigGet result.
  int32_t Open(char* model, size_t size) override {
    std::lock_guard lock(lock_);
    int32_t rc = Load();
    platform::Trace(kTag, "connect 0x%08X", static_cast<unsigned>(rc));
    if (rc == kNcNotFound || rc == kCfgNoLocalCopy) return kSmNotThisKind;
    if (rc != kSmOk) return MapImplementationResult(rc);
    std::string text;
    rc = ReadConfigFile(local_, text);
    if (rc == kSmOk) rc = ConfigGet(text, "SYSTEM", "software version", kNoIndex, version_);
    // Tried only when the first key fails, so version_ holds the value of whichever key was found.
    if (rc != kSmOk) rc = ConfigGet(text, "SYSTEM", "firmwareversion", kNoIndex, version_);
    if (rc != kSmOk) return rc;
    rc = Identify();
    if (rc != kSmOk) return MapImplementationResult(rc);
    std::string port;
    // Models of class '2' keep the port under "local ftp port"; a missing or non-positive value
    // falls back to "localftpport", and section names match in any case.
    const char* key = ModelClass(model_.name) == '2' ? "local ftp port" : "ftp port";
    if (ConfigGet(text, "NETWORK", key, kNoIndex, port) != kSmOk || std::atoi(port.c_str()) <= 0)
      ConfigGet(text, "network", "localftpport", kNoIndex, port);
    // Only ports 1 to 65535 are taken; otherwise ftp_port_ keeps its earlier value, which may be
    // one learned from a page.
    if (int p = std::atoi(port.c_str()); p > 0 && p < 65536) ftp_port_ = p;
    std::snprintf(model, size, "%s", version_.c_str());
    // A version of size or more characters is cut by snprintf and reported as kApiModelCut.
    return version_.size() < size ? kSmOk : kApiModelCut;
  }

  int32_t GetParamValue(const char* name, char* value, size_t size, size_t& length) override {
    length = 0;
    // size 0 is rejected before writing, since value[0] needs one byte.
    if (size == 0) return kSmInvalidArgument;
    value[0] = '\0';
    std::lock_guard lock(lock_);
    LegacyName id;
    LegacyLocation where;
    int32_t rc = Locate(name, id, where);
    if (rc != kSmOk) return rc;
    std::string raw;
    rc = ConfigFileGet(local_, where.section, where.key, id.index, raw);
    if (rc != kSmOk) return rc;
    std::string v = ConvertReadValue(id.id, model_.name, raw);
    // At most size - 1 bytes are copied and terminated; length reports the copied count, not the
    // full converted length.
    length = std::min(v.size(), size - 1);
    std::memcpy(value, v.data(), length);
    value[length] = '\0';
    return kSmOk;
  }

  int32_t SetParamValue(const char* name, const char* value, bool) override {
    std::lock_guard lock(lock_);
    LegacyName id;
    LegacyLocation where;
    int32_t rc = Locate(name, id, where);
    if (rc != kSmOk) return rc;
    // Only the local copy changes; the device sees the value after UpdateRemoteConfig.
    return ConfigFileSet(local_, where.section, where.key, id.index, ConvertWriteValue(id.id, model_.name, value));
  }

  int32_t UpdateRemoteConfig() override {
    std::lock_guard lock(lock_);
    std::string text;
    if (local_.empty() || ReadConfigFile(local_, text) != kSmOk) return kCfgNoLocalCopy;
    // The upload is the copy with CR LF line ends, written beside it and unlinked after the
    // transfer whatever its result.
    const std::string upload = local_ + ".up";
    int32_t rc = WriteConfigFile(upload, WithCrLf(text));
    if (rc != kSmOk) return rc;
    NetTarget t = Target();
    rc = client_.FtpLogin(t);
    if (rc == kSmOk) {
      rc = client_.FtpPut(t, upload, "config.ini");
    } else {
      // A later operation must load the configuration again.
      RemoveLocalCopy();
    }
    ::unlink(upload.c_str());
    platform::Trace(kTag, "update 0x%08X", static_cast<unsigned>(rc));
    return rc == kNcLoginFailed ? kCfgAuthFailed : rc;
  }

  int32_t ReloadParams() override {
    std::lock_guard lock(lock_);
    return Load();
  }

  int32_t SendCommand(const char* command, bool post, char* buffer, size_t* length) override {
    std::string_view cmd(command);
    // Commands must start with "/"; for POST the text after the first "?" becomes the body, while
    // GET keeps the query in the path.
    if (cmd.empty() || cmd[0] != '/') return kSmInvalidArgument;
    std::string_view path = cmd, body;
    if (post) {
      size_t q = cmd.find('?');
      if (q != std::string_view::npos) {
        path = cmd.substr(0, q);
        body = cmd.substr(q + 1);
      }
    }
    // Only copying the target holds the lock; the request runs unlocked on its own NetClient, not
    // client_.
    NetTarget t;
    {
      std::lock_guard lock(lock_);
      t = Target();
    }
    std::string reply;
    bool cut = false;
    // keep leaves one byte of the caller's buffer for the terminator, and is 0 without a usable
    // buffer and length.
    const size_t keep = buffer != nullptr && length != nullptr && *length > 0 ? *length - 1 : 0;
    NetClient client;
    int32_t rc = client.HttpRequest(t, path, post, body, keep, reply, &cut);
    if (buffer != nullptr && length != nullptr && *length > 0) {
      std::memcpy(buffer, reply.data(), reply.size());
      buffer[reply.size()] = '\0';
      *length = reply.size();
      // A reply cut at keep bytes is reported as kSmMoreData, and only when a buffer was given.
      if (rc == kSmOk && cut) return kSmMoreData;
    }
    return rc;
  }

  int32_t PrepareDelete() override {
    std::lock_guard lock(lock_);
    RemoveLocalCopy();
    return kSmOk;
  }

 private:
  void SetInfoLocked(const ServerInfo& info) {
    info_ = info;
    // A zero port or time-out takes the defaults of port 80 and 60000 ms.
    if (info_.http_port == 0) info_.http_port = 80;
    if (info_.timeout_ms == 0) info_.timeout_ms = 60000;
  }

  NetTarget Target() const {
    NetTarget t;
    t.host = info_.host;
    t.http_port = info_.http_port;
    // FTP port order: the learned port, then the configured one, then 21.
    t.ftp_port = ftp_port_ > 0 ? ftp_port_ : (info_.ftp_port > 0 ? info_.ftp_port : 21);
    t.user = info_.user;
    t.password = info_.password;
    t.timeout_ms = info_.timeout_ms;
    return t;
  }

  int32_t Locate(const char* name, LegacyName& id, LegacyLocation& where) {
    // Parameters need a loaded copy; before a load or after PrepareDelete this gives
    // kCfgNoLocalCopy.
    if (local_.empty()) return kCfgNoLocalCopy;
    std::string kind_text = version_;
    // The version is passed with at least one trailing NUL: "abc" becomes 4 bytes, an empty
    // version 2 bytes.
    kind_text.resize(std::max<size_t>(kind_text.size(), 1) + 1, '\0');
    int32_t kind = KindFromModelText(kind_text.data(), kind_text.size());
    int32_t rc = TranslateName(name, kind, id);
    if (rc != kSmOk) return rc;
    return ResolveName(id.id, model_.name, where);
  }

  void RemoveLocalCopy() {
    if (!local_.empty()) ::unlink(local_.c_str());
    local_.clear();
  }

  int32_t NewLocalCopy(std::string_view text) {
    // The file is created once under a unique name in the cache folder and then rewritten with LF
    // line ends; a failed write deletes it and clears local_.
    if (local_.empty()) {
      std::string folder = CacheFolder();
      if (folder.empty()) return kCfgNoLocalCopy;
      std::string path = folder + "/config-XXXXXX";
      int fd = ::mkstemp(path.data());
      if (fd < 0) return kCfgNoLocalCopy;
      ::close(fd);
      local_ = path;
    }
    int32_t rc = WriteConfigFile(local_, NormaliseLines(text));
    if (rc != kSmOk) RemoveLocalCopy();
    return rc;
  }

  // configfile.cgi, else parafile.html, else config.ini by FTP.
  int32_t Load() {
    NetTarget t = Target();
    std::string page;
    bool cut = false;
    int32_t rc = client_.HttpRequest(t, "/cgi-bin/admin/configfile.cgi", false, "", kPageBuffer - 1, page, &cut);
    // A file cut to the page buffer would lose its tail on the next apply:
    // only FTP gives it whole then.
    if (rc == kSmOk && cut) return LoadByFtp();
    if (rc == kSmOk) return NewLocalCopy(page);
    // Any failure other than not-found ends the load here, a rejected login as kCfgAuthFailed.
    if (rc != kNcNotFound) return rc == kNcLoginFailed ? kCfgAuthFailed : rc;
    rc = client_.HttpRequest(t, "/setup/parafile.html", false, "", kPageBuffer - 1, page);
    std::string config;
    // parafile.html is used only when its textarea markers are present; a page without them or a
    // not-found reply falls through to FTP.
    if (rc == kSmOk && ConfigFromParafile(page, config)) return NewLocalCopy(config);
    if (rc != kSmOk && rc != kNcNotFound) return rc == kNcLoginFailed ? kCfgAuthFailed : rc;
    return LoadByFtp();
  }

  int32_t LoadByFtp() {
    NetTarget t = Target();
    int32_t rc = client_.FtpLogin(t);
    // When login fails for another reason and no port is learned yet, the port is read from
    // network.html or mailftp.html and login is retried once on it.
    if (rc != kSmOk && rc != kNcLoginFailed && rc != kNcTimeout && ftp_port_ == 0) {
      int port = 0;
      for (const char* page_path : {"/setup/network.html", "/setup/mailftp.html"}) {
        std::string page;
        if (client_.HttpRequest(t, page_path, false, "", kPageBuffer - 1, page) == kSmOk)
          port = FtpPortFromPage(page);
        if (port > 0) break;
      }
      if (port == 0) return kCfgNoFtpPort;
      ftp_port_ = port;
      t.ftp_port = port;
      rc = client_.FtpLogin(t);
    }
    if (rc == kNcLoginFailed) return kCfgAuthFailed;
    if (rc == kNcTimeout) return kCfgFtpLoginTimeout;
    if (rc != kSmOk) return rc;
    // FtpGet writes into local_, so an empty copy is created first when none exists.
    if (local_.empty()) {
      int32_t made = NewLocalCopy("");
      if (made != kSmOk) return made;
    }
    rc = client_.FtpGet(t, "config.ini", local_);
    if (rc != kSmOk) return rc;
    std::string text;
    rc = ReadConfigFile(local_, text);
    // The fetched file is read back and rewritten through NewLocalCopy so its line ends become LF.
    return rc == kSmOk ? NewLocalCopy(text) : rc;
  }

  // Built-in table, else Data.xml, else the device's sysinfo.cgi.
  int32_t Identify() {
    if (BuiltInModel(version_, model_)) return kSmOk;
    const std::string expected = ModelFromVersion(version_);
    const std::string folder = CacheFolder();
    const std::string data_xml = folder.empty() ? std::string() : folder + "/Data.xml";
    // Data.xml is consulted only when the version yields an expected model and a cache folder
    // exists.
    if (!expected.empty() && !data_xml.empty() && LoadCachedModel(data_xml, expected, model_)) return kSmOk;
    std::string reply;
    int32_t rc = client_.HttpRequest(Target(), "/cgi-bin/sysinfo.cgi", false, "", kPageBuffer - 1, reply);
    if (rc != kSmOk) return rc;
    std::map<std::string, std::string> sysinfo;
    rc = ParseSysinfo(reply, sysinfo);
    if (rc == kSmOk) rc = LearnModel(expected, sysinfo, model_);
    if (rc != kSmOk) return rc;
    // A model learned from sysinfo.cgi is stored in Data.xml when possible; a failure to store is
    // not reported.
    if (!data_xml.empty()) StoreCachedModel(data_xml, model_);
    return kSmOk;
  }

  LegacyImplementation& owner_;
  std::mutex lock_;
  ServerInfo info_{};
  int ftp_port_ = 0;  // learned; 0 until then
  // Path of the local copy; empty means nothing is loaded.
  std::string local_;
  std::string version_;
  ModelRecord model_;
  NetClient client_;
};

int32_t LegacyImplementation::CreateServer(const ServerInfo& info, std::unique_ptr<ServerImpl>& out) {
  // The increment and the check are one atomic step, and the count is lowered again when it passes
  // kMaxLegacyServers.
  if (++in_use_ > kMaxLegacyServers) {
    --in_use_;
    return kCfgNoFreeServer;
  }
  out = std::make_unique<LegacyServer>(*this, info);
  return kSmOk;
}

}  // namespace

// Both arguments are unused; every call makes a fresh implementation with its own server count.
std::unique_ptr<Implementation> CreateLegacyImplementation(NetService&, int32_t) {
  return std::make_unique<LegacyImplementation>();
}

}  // namespace devaccess
