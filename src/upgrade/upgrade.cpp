/*
 * Implements the upgrade API around an UpgradeInstance handle, which holds the device address,
 * credentials and the device information that Upgrade_SetServerInfo fetches over HTTP, or FTP as a
 * fallback. Upgrade_Start runs one UpgradeRun. It reads the firmware header and unpacks or copies
 * the file into a private temporary folder. It then uploads that folder over FTP, asks a package
 * device to restart, and waits for the device by ICMP echo and discovery. Each network step blocks
 * the calling thread on the network service, so the entry points refuse the service's worker
 * thread. The order of calls is Create, SetServerInfo, Start once, then Release, and progress
 * reaches the caller only through the stage callback.
 */
#include "upgrade/upgrade.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <string>

#include "devaccess/http_transaction.h"
#include "devaccess/legacy/device_pages.h"
#include "devaccess/net_service.h"
#include "devaccess/net_status.h"
#include "discovery/alias_addresses.h"
#include "discovery/drm_codec.h"
#include "platform/netif.h"
#include "platform/probe.h"
#include "platform/socket.h"
#include "platform/trace.h"
#include "upgrade/file_bytes.h"
#include "upgrade/firmware_info.h"
#include "upgrade/folder_walk.h"
#include "upgrade/ftp_client.h"
#include "upgrade/ftp_listing.h"
#include "upgrade/package_unpack.h"

using namespace upgrade;

namespace {

// Checked compares every handle against this value, and Upgrade_Release clears it before the
// instance is destroyed.
constexpr uint32_t kInstanceIdent = 0x52475055;  // "UPGR"
constexpr size_t kCopyBlock = 10240;
constexpr size_t kInfoReplyLimit = 10240;
constexpr size_t kConfigPageLimit = 20480;
constexpr size_t kRestartReplyLimit = 1024;
constexpr uint16_t kFirstFtpPort = 21;
// PingUntilSilent gives up after kSilenceLimitMs. Discovery searches kSearchPasses times, waiting
// up to kSearchWaitMs each time, which is 205 s at most. PingUntilAnswer waits kAnswerLimitMs.
constexpr uint32_t kSilenceLimitMs = 40000;
constexpr int kSearchPasses = 41;
constexpr uint32_t kSearchWaitMs = 5000;
constexpr uint32_t kAnswerLimitMs = 60000;
constexpr uint32_t kEchoPeriodMs = 1000;
// Ports below 1024 need a privilege and parallel runs may draw the same
// port: a client that cannot bind gets another draw.
constexpr int kDiscoveryPortDraws = 8;
// A device's folder tree is shallow; a server whose listing never ends
// must not recurse forever.
constexpr int kMaxRemoteDepth = 32;

const char* kGetparamPath = "/cgi-bin/admin/getparam.cgi";
const char* kSetparamPath = "/cgi-bin/admin/setparam.cgi";
const char* kRestartQuery = "?system_reset=5";

template <size_t N>
void CopyText(char (&field)[N], const char* text) {
  // At most N - 1 bytes are copied and the result is always terminated, so an over-long host or
  // password is cut, never overflowed. text must not be null.
  size_t n = strnlen(text, N - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// Gives the last component of a path relative to the work folder; "a/b/c.bin" gives "c.bin".
std::string BaseName(const std::string& relative) {
  size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

class IcmpEchoProbe final : public UpgradeEchoProbe {
 public:
  int32_t Open() {
    if (socket_.Open() != 0) return kUpgradeRawSocketFailed;
    if (socket_.SetTimeouts(static_cast<int>(kEchoPeriodMs)) != 0) return kUpgradeSocketFailed;
    return kUpgradeOk;
  }
  // Returns the receive result, 0 when the send would block, and kUpgradeSocketFailed for other
  // errors. Callers take any positive value as an answer and 0 as silence.
  int32_t Echo(uint32_t address_be) override {
    // The identifier comes from the process id, and the sequence number grows by one per request.
    std::vector<uint8_t> request = BuildEchoRequest(identifier_, sequence_++, platform::SystemClock().TickMs());
    int sent = socket_.Send(address_be, request.data(), request.size());
    if (sent == -EAGAIN) return 0;
    if (sent != 0) return kUpgradeSocketFailed;
    int got = socket_.ReceiveFrom(address_be);
    return got < 0 ? kUpgradeSocketFailed : got;
  }

 private:
  platform::IcmpSocket socket_;
  uint16_t identifier_ = static_cast<uint16_t>(getpid());
  uint16_t sequence_ = 0;
};

int32_t OpenIcmpProbe(std::unique_ptr<UpgradeEchoProbe>& out) {
  auto probe = std::make_unique<IcmpEchoProbe>();
  int32_t rc = probe->Open();
  if (rc == kUpgradeOk) out = std::move(probe);
  return rc;
}

uint32_t DrawRandom() {
  // Not rand(): parallel runs seeded in the same second would draw alike.
  thread_local std::mt19937 generator(std::random_device{}());
  return static_cast<uint32_t>(generator());
}

}  // namespace

// The instance lives either in caller memory, built by placement new with caller_memory set, or on
// the heap. server_set becomes true only after device information was read, and started makes
// Start one-shot.
struct UpgradeInstance {
  uint32_t ident = kInstanceIdent;
  bool caller_memory = false;
  uint32_t timeout_ms = 0;
  UpgradeStageCallback callback = nullptr;
  void* context = nullptr;
  devaccess::NetService* service = nullptr;
  UpgradeEnvironment env;
  platform::Clock* clock = nullptr;
  uint32_t created_ms = 0;
  bool server_set = false;
  bool started = false;
  UpgradeServerInfo server{};
  DeviceUpgradeInfo device{};
};

namespace {

UpgradeInstance* Checked(UpgradeHandle handle) {
  return handle != nullptr && handle->ident == kInstanceIdent ? handle : nullptr;
}

// An empty user logs into FTP as "root".
std::string FtpUser(const UpgradeInstance& u) { return u.server.user[0] != '\0' ? u.server.user : "root"; }

// One authenticated GET; the body (at most limit - 1 bytes) into body when
// asked for. A body cut at the limit counts as read.
int32_t HttpGet(UpgradeInstance& u, const char* path, const char* query, size_t limit, std::string* body) {
  devaccess::HttpTarget target;
  // Port zero means the HTTP default of 80.
  int32_t port = u.server.http_port != 0 ? static_cast<int32_t>(u.server.http_port) : 80;
  // Any field too long for the target fails as kUpgradeInvalid before a request goes out.
  if (!devaccess::SetTargetHost(target, u.server.host, port) || !devaccess::SetTargetText(target.path, path) ||
      !devaccess::SetTargetText(target.query, query) || !devaccess::SetTargetText(target.user, u.server.user) ||
      !devaccess::SetTargetText(target.password, u.server.password))
    return kUpgradeInvalid;
  devaccess::HttpResult result;
  int32_t rc = devaccess::RunHttpTransaction(*u.service, target, u.timeout_ms, result);
  platform::Trace("Upgrade", "GET %s%s: 0x%08X", path, query, static_cast<unsigned>(rc));
  if (rc != devaccess::kNetOk) return rc;
  std::string buffer(limit, '\0');
  size_t got = 0;
  rc = devaccess::ReadBodyToBuffer(*u.service, result.connection, buffer.data(), buffer.size(), got);
  if (rc == devaccess::kNetMoreData) rc = devaccess::kNetOk;
  // body receives whatever arrived, even when the read failed.
  if (body != nullptr) body->assign(buffer.data(), got);
  return rc;
}

int32_t FtpDo(FtpClient& client, upgrade::FtpCommand command, std::string_view argument) {
  // FtpDo and FtpLoginTo block until the client completes through RunFtp, so they must not run on
  // the service's worker thread.
  return RunFtp([&](FtpClient::Done done) { return client.Command(command, argument, std::move(done)); });
}

int32_t FtpLoginTo(FtpClient& client, const FtpLogin& login) {
  return RunFtp([&](FtpClient::Done done) { return client.Login(login, std::move(done)); });
}

// QUIT's status is ignored; the outcome is already decided when it is sent.
void FtpQuit(FtpClient& client) { FtpDo(client, upgrade::FtpCommand::kQuit, ""); }

// "config.ini" over FTP: port 21 first (the environment's); when that cannot be reached at all
// (not refused credentials, not a time-out), the port the device's web
// pages name.
int32_t FetchConfigByFtp(UpgradeInstance& u, std::string& text) {
  FtpLogin login{u.server.host, u.env.config_ftp_port, FtpUser(u), u.server.password};
  FtpClient client(*u.service, u.timeout_ms);
  int32_t rc = FtpLoginTo(client, login);
  if (rc != kUpgradeOk && rc != kFtpNegativeReply && rc != devaccess::kNetTimedOut) {
    int port = 0;
    std::string page;
    // network.html is tried first and mailftp.html only when the first gave no port. A port
    // outside 1..65535 returns the first login's status.
    if (HttpGet(u, "/setup/network.html", "", kConfigPageLimit, &page) == devaccess::kNetOk)
      port = devaccess::legacy::FtpPortFromPage(page);
    if (port <= 0 && HttpGet(u, "/setup/mailftp.html", "", kConfigPageLimit, &page) == devaccess::kNetOk)
      port = devaccess::legacy::FtpPortFromPage(page);
    if (port <= 0 || port > 65535) return rc;
    login.port = static_cast<uint16_t>(port);
    rc = FtpLoginTo(client, login);
  }
  if (rc != kUpgradeOk) return rc;
  // The file is retrieved into text in passive mode. QUIT follows whether or not the retrieve
  // succeeded.
  rc = RunFtp([&](FtpClient::Done done) { return client.Retrieve("config.ini", FtpMode::kPassive, &text, done); });
  FtpQuit(client);
  return rc;
}

// Three sources are tried in order: configfile.cgi, then the configuration held in parafile.html,
// then FTP. A fallback is taken only after "not found", or after a parafile page that held no
// configuration. Any other failure ends the search with its own status.
int32_t FetchConfig(UpgradeInstance& u, std::string& text) {
  int32_t rc = HttpGet(u, "/cgi-bin/admin/configfile.cgi", "", kConfigPageLimit, &text);
  if (rc != devaccess::kHttpNotFound) return rc;
  std::string page;
  rc = HttpGet(u, "/setup/parafile.html", "", kConfigPageLimit, &page);
  if (rc == devaccess::kNetOk && devaccess::legacy::ConfigFromParafile(page, text)) return kUpgradeOk;
  if (rc != devaccess::kNetOk && rc != devaccess::kHttpNotFound) return rc;
  return FetchConfigByFtp(u, text);
}

// Each step only when the one before failed; the last step's status counts.
int32_t QueryDeviceInfo(UpgradeInstance& u, DeviceUpgradeInfo& info) {
  int32_t rc = kUpgradeFailed;
  // The current getparam form is tried first, then the older one. An HTTP success whose reply
  // cannot be parsed counts as kUpgradeFailed and moves on to the next form.
  for (GetparamForm form : {GetparamForm::kCurrent, GetparamForm::kOlder}) {
    std::string reply;
    rc = HttpGet(u, kGetparamPath, GetparamQuery(form), kInfoReplyLimit, &reply);
    if (rc == kUpgradeOk) rc = ParseGetparamDeviceInfo(reply, form, info) ? kUpgradeOk : kUpgradeFailed;
    if (rc == kUpgradeOk) return rc;
  }
  std::string config;
  // The configuration file is fetched only after both getparam forms failed.
  rc = FetchConfig(u, config);
  if (rc == kUpgradeOk) rc = ParseConfigDeviceInfo(config, info) ? kUpgradeOk : kUpgradeFailed;
  return rc;
}

int32_t WriteAll(int fd, const char* data, size_t size) {
  // Partial writes loop and EINTR is retried. A write of zero bytes counts as failure, so the loop
  // cannot spin.
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kUpgradeCopyWriteFailed;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return kUpgradeOk;
}

// The file must still hold the bytes whose header was read: one that was
// shortened or replaced meanwhile would be sent cut or unchecked.
int32_t CopyFirmware(const char* source, const std::string& target, uint64_t expected_size) {
  platform::UniqueFd in(open(source, O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return kUpgradeCopyOpenFailed;
  // O_EXCL with O_NOFOLLOW requires the target to be new in the freshly made work folder. An
  // existing file or link there fails the copy.
  platform::UniqueFd out(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out.valid()) return kUpgradeCopyOpenFailed;
  char block[kCopyBlock];
  uint64_t copied = 0;
  for (;;) {
    ssize_t n = read(in.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kUpgradeCopyReadFailed;
    // Traced: with 30000 expected, reads of 10240, 10240 and 9520, then 0, succeed. Ending short,
    // or reading past expected_size as checked below, fails with kUpgradeCopyReadFailed.
    if (n == 0) return copied == expected_size ? kUpgradeOk : kUpgradeCopyReadFailed;
    copied += static_cast<uint64_t>(n);
    if (copied > expected_size) return kUpgradeCopyReadFailed;
    int32_t rc = WriteAll(out.get(), block, static_cast<size_t>(n));
    if (rc != kUpgradeOk) return rc;
  }
}

// One Upgrade_Start.
class UpgradeRun {
 public:
  UpgradeRun(UpgradeInstance& u, const UpgradeStartInfo& start) : u_(u), start_(start) {}

  // CleanUp runs after every outcome. A failure that Upload already reported is not reported a
  // second time.
  int32_t Run() {
    int32_t rc = RunSteps();
    CleanUp();
    if (rc != kUpgradeOk && !failure_reported_) Report(kUpgradeStageFailure, rc);
    platform::Trace("Upgrade", "%s: run ended 0x%08X", u_.server.host, static_cast<unsigned>(rc));
    return rc;
  }

 private:
  int32_t RunSteps() {
    FirmwareFileInfo info;
    {
      FileBytes file;
      if (!file.Open(start_.path) || ParseFirmwareFileInfo(file.bytes(), info) != kUpgradeOk)
        return kUpgradeHeaderUnreadable;
      // The size is kept so that Prepare can check that it reads again the same file.
      file_size_ = file.size();
    }
    kind_ = info.kind;
    Report(kUpgradeStageFileRead);
    // When no folder can be made, work_ stays empty and Prepare fails with a kind-specific status.
    MakeWorkFolder();
    int32_t rc = Prepare();
    if (rc != kUpgradeOk) return rc;
    rc = Transfer();
    if (rc != kUpgradeOk) return rc;
    return WaitForDevice();
  }

  void Report(uint32_t stage, int32_t status = 0, uint64_t count = 0, uint64_t total = 0,
              const char* text = nullptr) {
    UpgradeStageRecord record;
    // The record is zeroed first, so fields not set here read as zero. text is owned by Report's
    // caller and lasts only for the callback.
    std::memset(&record, 0, sizeof record);
    record.context = u_.context;
    record.status = status;
    record.count = count;
    record.total = total;
    record.text = text;
    record.stage = stage;
    u_.callback(u_.context, &record);
  }

  void MakeWorkFolder() {
    std::string base = u_.env.temp_folder;
    if (base.empty()) {
      const char* tmp = getenv("TMPDIR");
      // The base folder is env.temp_folder, or else TMPDIR when it is set and non-empty, or else
      // "/tmp". mkdtemp creates the folder with mode 0700.
      base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    // No shared fallback name: another run or another user could own it.
    std::string templ = base + "/extXXXXXX";
    if (mkdtemp(templ.data()) != nullptr) work_ = templ;
    else platform::Trace("Upgrade", "no working folder in %s: %s", base.c_str(), std::strerror(errno));
  }

  int32_t Prepare() {
    // Kind 2 is unpacked. Every other kind is copied whole, as flash.bin for kind 0 and as
    // flash.pkg otherwise.
    if (kind_ == 2) {
      Report(kUpgradeStageUnpack);
      if (work_.empty()) return kUpgradeUnpackFailed;
      // Read again, and it must be the file whose header was read.
      FileBytes package;
      // A size differing from the header read gives kUpgradeBadData, which is then reported as
      // kUpgradeUnpackFailed like every unpack failure.
      int32_t rc = package.Open(start_.path) && package.size() == file_size_ ? UnpackPackageBytes(package.bytes(), work_)
                                                                             : kUpgradeBadData;
      platform::Trace("Upgrade", "unpack: 0x%08X", static_cast<unsigned>(rc));
      return rc == kUpgradeOk ? kUpgradeOk : kUpgradeUnpackFailed;
    }
    if (work_.empty()) return kUpgradeCopyOpenFailed;
    return CopyFirmware(start_.path, work_ + (kind_ == 0 ? "/flash.bin" : "/flash.pkg"), file_size_);
  }

  // Runs the FTP side of the upgrade in a fixed order. It measures the work folder for the total
  // shown to the caller, logs in, and for kind 2 removes the earlier package on the device. It
  // then uploads, quits, and for kind 2 asks for the restart through setparam.
  int32_t Transfer() {
    Report(kUpgradeStageMeasure);
    uint64_t total = 0;
    if (!MeasureFolder(work_, total)) return kUpgradeCopyReadFailed;
    Report(kUpgradeStageTotal, 0, 0, total);

    Report(kUpgradeStageLogin);
    FtpClient client(*u_.service, u_.timeout_ms);
    // The FTP port comes from the device information, or 21 when it gave none.
    FtpLogin login{u_.server.host, static_cast<uint16_t>(u_.device.ftp_port != 0 ? u_.device.ftp_port : kFirstFtpPort),
                   FtpUser(u_), u_.server.password};
    int32_t started = kUpgradeOk;
    // started keeps Login's own return value. This separates a login that never began from one
    // that was refused or timed out, which becomes kUpgradeLoginFailed.
    int32_t rc = RunFtp([&](FtpClient::Done done) { return started = client.Login(login, std::move(done)); });
    if (rc != kUpgradeOk) {
      platform::Trace("Upgrade", "FTP login: 0x%08X (reply %d)", static_cast<unsigned>(rc),
                      client.last_reply().code);
      // A login that could not even start keeps its own code.
      return started != kUpgradeOk ? started : kUpgradeLoginFailed;
    }
    if (kind_ == 2) {
      Report(kUpgradeStageRemove);
      rc = RemoveOnDevice(client);
      if (rc != kUpgradeOk) return rc;
    }
    Report(kUpgradeStageUpload);
    rc = Upload(client);
    if (rc != kUpgradeOk) return rc;
    FtpQuit(client);

    Report(kUpgradeStageSent);
    if (kind_ == 2) {
      rc = HttpGet(u_, kSetparamPath, kRestartQuery, kRestartReplyLimit, nullptr);
      if (rc != kUpgradeOk) return rc;
      // For kind 2, kUpgradeStageSent is reported again once the restart request succeeded.
      Report(kUpgradeStageSent);
    }
    return kUpgradeOk;
  }

  // The earlier package's top-level files (its "flash.bin" excepted) and
  // folders. What is not there need not be removed: a refused DELE or CWD
  // at the top is taken as "absent"; inside a folder that was entered,
  // every refusal fails.
  int32_t RemoveOnDevice(FtpClient& client) {
    int32_t failure = kUpgradeOk;
    // Returning false stops the walk, and failure keeps the status that stopped it.
    bool walked = WalkFolder(work_, WalkOrder::kTopLevel, [&](const std::string& relative, bool folder, int) {
      int32_t rc = kUpgradeOk;
      if (!folder) {
        if (relative == "flash.bin") return true;
        rc = FtpDo(client, upgrade::FtpCommand::kDele, relative);
        if (rc == kFtpNegativeReply) rc = kUpgradeOk;
      } else {
        rc = RemoveRemoteFolder(client, relative, 0, true);
      }
      failure = rc;
      return rc == kUpgradeOk;
    });
    // A walk that failed by itself, with failure still kUpgradeOk, also gives
    // kUpgradeRemoveFailed.
    if (!walked || failure != kUpgradeOk) {
      platform::Trace("Upgrade", "removing on the device: 0x%08X", static_cast<unsigned>(failure));
      return kUpgradeRemoveFailed;
    }
    return kUpgradeOk;
  }

  // Removes depth-first. It enters the folder, deletes the files, recurses into subfolders, goes
  // back up, and removes the folder, so RMD only ever meets an emptied folder. depth counts levels
  // below the top and stops at kMaxRemoteDepth.
  int32_t RemoveRemoteFolder(FtpClient& client, const std::string& name, int depth, bool top) {
    if (depth >= kMaxRemoteDepth) return kUpgradeRemoveFailed;
    int32_t rc = FtpDo(client, upgrade::FtpCommand::kCwd, name);
    // Only a top folder may be absent; a refused CWD further down fails.
    if (rc != kUpgradeOk) return top && rc == kFtpNegativeReply ? kUpgradeOk : rc;
    std::string listing;
    // LIST without an argument lists the folder just entered.
    rc = RunFtp([&](FtpClient::Done done) { return client.List("", FtpMode::kPassive, &listing, std::move(done)); });
    if (rc != kUpgradeOk) return rc;
    std::vector<FtpListEntry> entries = ParseFtpListing(listing);
    for (const FtpListEntry& entry : entries) {
      if (entry.folder) continue;
      rc = FtpDo(client, upgrade::FtpCommand::kDele, entry.name);
      if (rc != kUpgradeOk) return rc;
    }
    for (const FtpListEntry& entry : entries) {
      if (!entry.folder) continue;
      rc = RemoveRemoteFolder(client, entry.name, depth + 1, false);
      if (rc != kUpgradeOk) return rc;
    }
    // CWD ".." returns to the parent so that RMD can name the folder relative to it.
    rc = FtpDo(client, upgrade::FtpCommand::kCwd, "..");
    if (rc != kUpgradeOk) return rc;
    return FtpDo(client, upgrade::FtpCommand::kRmd, name);
  }

  // Files before subfolders, subfolders in pre-order; the remote directory
  // follows the walk's depth.
  int32_t Upload(FtpClient& client) {
    int32_t failure = kUpgradeOk;
    int remote_depth = 0;
    uint64_t sent_before = 0;
    bool walked = WalkFolder(work_, WalkOrder::kFoldersFirst, [&](const std::string& relative, bool folder, int depth) {
      // depth is the walk's depth of the entry, and remote_depth is how many created folders the
      // connection has entered. The loop climbs until the two match. After a/b/x at remote depth
      // 2, a top-level entry at depth 0 first sends CWD ".." twice.
      for (; remote_depth > depth; --remote_depth) {
        if (FtpDo(client, upgrade::FtpCommand::kCwd, "..") != kUpgradeOk) {
          failure = kUpgradeChdirFailed;
          return false;
        }
      }
      if (folder) {
        // MKD and CWD take only the base name, since the connection already sits in the parent.
        std::string name = BaseName(relative);
        if (FtpDo(client, upgrade::FtpCommand::kMkd, name) != kUpgradeOk) {
          failure = kUpgradeMkdFailed;
          return false;
        }
        if (FtpDo(client, upgrade::FtpCommand::kCwd, name) != kUpgradeOk) {
          failure = kUpgradeCwdNewFailed;
          return false;
        }
        ++remote_depth;
        return true;
      }
      std::string local = work_ + "/" + relative;
      uint64_t file_sent = 0;
      // before is copied into the progress callback, while file_sent is captured by reference.
      // When Store completes, file_sent holds this file's last reported count.
      const uint64_t before = sent_before;
      int32_t rc = RunFtp([&](FtpClient::Done done) {
        return client.Store(
            local, FtpMode::kPassive,
            [&, before](uint64_t sent, uint64_t) {
              file_sent = sent;
              // count carries this file's bytes so far, and total carries that plus the bytes of
              // all earlier files.
              Report(kUpgradeStageSending, 0, sent, before + sent);
            },
            std::move(done));
      });
      if (rc != kUpgradeOk) {
        platform::Trace("Upgrade", "STOR %s: 0x%08X", relative.c_str(), static_cast<unsigned>(rc));
        // The failing file's local path goes out with the failure, and failure_reported_ keeps Run
        // from reporting it again.
        Report(kUpgradeStageFailure, rc, 0, 0, local.c_str());
        failure_reported_ = true;
        failure = rc;
        return false;
      }
      sent_before += file_sent;
      Report(kUpgradeStageFileSent);
      return true;
    });
    if (failure != kUpgradeOk) return failure;
    // A walk stopped with no recorded failure means the local folder could not be read.
    return walked ? kUpgradeOk : kUpgradeCopyReadFailed;
  }

  int32_t OpenProbe(std::unique_ptr<UpgradeEchoProbe>& probe) {
    // When env.open_probe is set, it replaces the ICMP socket.
    return u_.env.open_probe ? u_.env.open_probe(probe) : OpenIcmpProbe(probe);
  }

  // Echo requests go out one a second, however long the last answer took.
  void Pace(uint32_t sent_at) {
    // Unsigned subtraction keeps elapsed right across a wrap of the tick counter.
    uint32_t elapsed = u_.clock->TickMs() - sent_at;
    if (elapsed < kEchoPeriodMs) u_.clock->SleepMs(kEchoPeriodMs - elapsed);
  }

  // Succeeds at the first echo that gets no answer. While answers keep coming, it gives
  // kUpgradePingTimeOver after kSilenceLimitMs.
  int32_t PingUntilSilent(uint32_t address_be) {
    std::unique_ptr<UpgradeEchoProbe> probe;
    int32_t rc = OpenProbe(probe);
    if (rc != kUpgradeOk) return rc;
    const uint32_t start = u_.clock->TickMs();
    for (;;) {
      const uint32_t sent_at = u_.clock->TickMs();
      rc = probe->Echo(address_be);
      if (rc < 0) return rc;
      if (rc == 0) return kUpgradeOk;
      if (u_.clock->TickMs() - start >= kSilenceLimitMs) return kUpgradePingTimeOver;
      Pace(sent_at);
    }
  }

  // Reports silence once, then probes about once a second until an answer arrives or
  // kAnswerLimitMs has passed.
  int32_t PingUntilAnswer(uint32_t address_be) {
    Report(kUpgradeStagePingWait);
    std::unique_ptr<UpgradeEchoProbe> probe;
    int32_t rc = OpenProbe(probe);
    if (rc != kUpgradeOk) return rc;
    const uint32_t start = u_.clock->TickMs();
    bool silence_reported = false;
    for (;;) {
      const uint32_t sent_at = u_.clock->TickMs();
      rc = probe->Echo(address_be);
      if (rc < 0) return rc;
      if (rc > 0) {
        Report(kUpgradeStagePingAnswer);
        return kUpgradeOk;
      }
      if (!silence_reported) {
        Report(kUpgradeStagePingSilent);
        silence_reported = true;
      }
      if (u_.clock->TickMs() - start >= kAnswerLimitMs) return kUpgradePingTimeOver;
      Pace(sent_at);
    }
  }

  // Shared between the discovery receive thread and the waiting thread. found is atomic, and
  // wakeup cuts the current pass's wait short.
  struct FoundMark {
    uint8_t mac[6] = {};
    std::atomic<bool> found{false};
    platform::Wakeup wakeup;  // set with found: ends the pass's wait
  };

  // Note: It is called on the discovery client's receive thread.
  static int32_t OnDiscovery(void* context, int32_t event, void* data) {
    if (event != DRM_EVENT_DEVICE || data == nullptr) return 0;
    auto* mark = static_cast<FoundMark*>(context);
    const auto* device = static_cast<const DRMDeviceInfo*>(data);
    if (std::memcmp(device->mac, mark->mac, sizeof mark->mac) != 0) return 0;
    // A matching device that reports no address yet does not count.
    if (std::strncmp(device->ip, "0.0.0.0", sizeof device->ip) == 0) return 0;
    mark->found.store(true);
    mark->wakeup.Set();
    return 0;
  }

  // Draws a local port in 1000..9999, up to kDiscoveryPortDraws times, until a client is created.
  // It then searches by MAC for up to kSearchPasses passes, or until the callback marks the device
  // found.
  bool FoundByDiscovery() {
    FoundMark mark;
    drm::ParseMacText(start_.mac, mark.mac);
    DRMHandle client = nullptr;
    for (int draw = 0; draw < kDiscoveryPortDraws && client == nullptr; ++draw) {
      uint32_t random = u_.env.random ? u_.env.random() : DrawRandom();
      DRMCreateOptions options{0, 1000 + random % 9000, 1};
      int32_t rc = DRMControl_CreateWith(&client, &options, u_.env.discovery);
      platform::Trace("Upgrade", "DRMControl_Create port %u: %d", options.local_port, rc);
    }
    if (client == nullptr) return false;
    if (DRMControl_SetCallback(client, &mark, OnDiscovery) == DRM_OK && DRMControl_Start(client) == DRM_OK) {
      for (int pass = 0; pass < kSearchPasses && !mark.found.load(); ++pass) {
        DRMControl_SearchByMAC(client, start_.mac);
        u_.clock->WakeableSleepMs(kSearchWaitMs, mark.wakeup);
      }
      DRMControl_Stop(client);
    }
    // The client is released whether or not setting the callback and starting succeeded.
    DRMControl_Release(&client);
    return mark.found.load();
  }

  int32_t WaitForDevice() {
    uint32_t address_be = 0;
    // Upgrade_SetServerInfo already checked that the host is a dotted address.
    platform::ParseIpv4(u_.server.host, address_be);
    // The silence result is only traced, and discovery follows either way. Pinging for an answer
    // is the last resort, used when discovery did not see the device.
    int32_t silent = PingUntilSilent(address_be);
    platform::Trace("Upgrade", "%s: ping till silent 0x%08X", u_.server.host, static_cast<unsigned>(silent));
    if (FoundByDiscovery()) return kUpgradeOk;
    platform::Trace("Upgrade", "Do Pinginginging");
    int32_t rc = PingUntilAnswer(address_be);
    if (rc == kUpgradeOk) return rc;
    platform::Trace("Upgrade", "UPGRADE_E_PING_ERROR");
    // A socket that cannot be used says so; silence is the device's.
    return rc == kUpgradePingTimeOver ? kUpgradePingError : rc;
  }

  void CleanUp() {
    if (work_.empty()) return;
    // When EmptyFolder does not succeed, remove_all takes the whole tree and ignores errors. rmdir
    // then removes the folder itself.
    if (!EmptyFolder(work_)) {
      std::error_code ignored;
      std::filesystem::remove_all(work_, ignored);
    }
    rmdir(work_.c_str());
  }

  UpgradeInstance& u_;
  // Both references outlive the run, which ends inside Upgrade_Start.
  const UpgradeStartInfo& start_;
  uint32_t kind_ = 0;
  uint64_t file_size_ = 0;  // as its header was read
  std::string work_;
  bool failure_reported_ = false;
};

}  // namespace

// With info->memory, the instance is built in caller memory, which must be aligned for
// UpgradeInstance and holds Upgrade_InstanceSize() bytes of it. Otherwise the instance is
// allocated. *out stays null on every failure after the first check.
int32_t Upgrade_CreateWith(UpgradeHandle* out, const UpgradeCreateInfo* info, const UpgradeEnvironment& env) {
  if (out == nullptr) return kUpgradeInvalid;
  *out = nullptr;
  if (info == nullptr || info->callback == nullptr || info->service == nullptr) return kUpgradeInvalid;
  // A version mismatch gives kUpgradeBadData, unlike the kUpgradeInvalid returned for missing
  // arguments.
  if (info->version != kUpgradeVersion) return kUpgradeBadData;
  UpgradeInstance* u;
  if (info->memory != nullptr) {
    if (reinterpret_cast<uintptr_t>(info->memory) % alignof(UpgradeInstance) != 0) return kUpgradeInvalid;
    u = new (info->memory) UpgradeInstance();
    u->caller_memory = true;
  } else {
    u = new (std::nothrow) UpgradeInstance();
    if (u == nullptr) return kUpgradeNoMemory;
  }
  u->timeout_ms = info->timeout_ms;
  u->callback = info->callback;
  u->context = info->context;
  u->service = info->service;
  u->env = env;
  // Without a clock in the environment, the system clock is used.
  u->clock = env.clock != nullptr ? env.clock : &platform::SystemClock();
  u->created_ms = u->clock->TickMs();
  *out = u;
  return kUpgradeOk;
}

int32_t Upgrade_Create(UpgradeHandle* out, const UpgradeCreateInfo* info) {
  return Upgrade_CreateWith(out, info, UpgradeEnvironment{});
}

size_t Upgrade_InstanceSize() { return sizeof(UpgradeInstance); }

int32_t Upgrade_SetServerInfo(UpgradeHandle handle, const UpgradeServerInfo* server) {
  UpgradeInstance* u = Checked(handle);
  if (u == nullptr || server == nullptr) return kUpgradeInvalid;
  if (u->service->OnWorkerThread()) return kUpgradeInvalid;  // it would wait for itself
  CopyText(u->server.host, server->host);
  CopyText(u->server.user, server->user);
  CopyText(u->server.password, server->password);
  u->server.http_port = server->http_port;
  // The old device information is cleared and server_set dropped first. A failed call therefore
  // blocks Start until a later call succeeds.
  std::memset(&u->device, 0, sizeof u->device);
  u->server_set = false;
  uint32_t address_be = 0;
  // Pings and the FTP login need the address itself, not a name.
  if (!platform::ParseIpv4(u->server.host, address_be)) return kUpgradeInvalid;
  DeviceUpgradeInfo info;
  // This blocks on HTTP queries, and FTP when it falls back to the configuration file.
  int32_t rc = QueryDeviceInfo(*u, info);
  platform::Trace("Upgrade", "%s: device information 0x%08X", u->server.host, static_cast<unsigned>(rc));
  if (rc != kUpgradeOk) return rc;
  u->device = info;
  u->server_set = true;
  return kUpgradeOk;
}

int32_t Upgrade_GetDeviceInfo(UpgradeHandle handle, DeviceUpgradeInfo* out) {
  UpgradeInstance* u = Checked(handle);
  if (u == nullptr || out == nullptr) return kUpgradeInvalid;
  *out = u->device;
  return kUpgradeOk;
}

int32_t Upgrade_Start(UpgradeHandle handle, const UpgradeStartInfo* start) {
  UpgradeInstance* u = Checked(handle);
  // started is set before the run and never cleared, so a second Start on the same instance is
  // refused.
  if (u == nullptr || start == nullptr || !u->server_set || u->started) return kUpgradeInvalid;
  if (u->service->OnWorkerThread()) return kUpgradeInvalid;
  // Text fields that fill their array without a terminator are refused before any use as C
  // strings.
  if (strnlen(start->path, sizeof start->path) == sizeof start->path) return kUpgradeInvalid;
  uint8_t mac[6];
  if (strnlen(start->mac, sizeof start->mac) == sizeof start->mac || !drm::ParseMacText(start->mac, mac))
    return kUpgradeInvalid;
  u->started = true;
  return UpgradeRun(*u, *start).Run();
}

int32_t Upgrade_Release(UpgradeHandle handle) {
  UpgradeInstance* u = Checked(handle);
  if (u == nullptr) return kUpgradeInvalid;
  // ident is cleared before destruction. Caller memory is destroyed in place and never freed here.
  u->ident = 0;
  if (u->caller_memory) u->~UpgradeInstance();
  else delete u;
  return kUpgradeOk;
}
