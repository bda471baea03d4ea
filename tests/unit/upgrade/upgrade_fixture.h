/*
 * Test doubles that an upgrade run talks to in place of a real device. PingScript hands out echo
 * probes that play one shared list of answers. FakeHttpDevice serves canned CGI replies by request
 * target on a loopback server and journals each target. DiscoveryResponder answers discovery
 * queries from a background thread and counts them, and StageLog collects every stage record a run
 * reports and can call a hook on each. Tests pass the probe opener, the HTTP port and
 * StageLog::Callback with its log into the run's environment and create info, then read the
 * journals afterwards; each journal sits behind a mutex or atomics, since a server or responder
 * thread may write while the test reads.
 */
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devaccess/net_service.h"
#include "discovery/fake_device.h"
#include "fake_ftp_device.h"
#include "firmware_builder.h"
#include "platform/clock.h"
#include "support/fake_clock.h"
#include "support/loopback_server.h"
#include "support/wait_for.h"
#include "support/temp_folder.h"
#include "upgrade/upgrade.h"

namespace testing_support {


// Echo answers in order (1 answered, 0 silent, or a failure code); the last
// one repeats. Shared by every probe a run opens.
class PingScript {
 public:
  // A nonzero open_status makes every Opener call fail with it and hand out no probe.
  explicit PingScript(std::vector<int32_t> answers, int32_t open_status = 0)
      : answers_(std::move(answers)), open_status_(open_status) {}

  std::function<int32_t(std::unique_ptr<UpgradeEchoProbe>&)> Opener() {
    // Captures this, so the PingScript must outlive every environment holding the opener.
    return [this](std::unique_ptr<UpgradeEchoProbe>& out) {
      if (open_status_ != 0) return open_status_;
      out = std::make_unique<Probe>(*this);
      return 0;
    };
  }
  std::vector<uint32_t> Addresses() {
    std::lock_guard lock(mutex_);
    return addresses_;
  }

 private:
  class Probe final : public UpgradeEchoProbe {
   public:
    explicit Probe(PingScript& script) : script_(script) {}
    // Every probe forwards to the same script, so the answer sequence runs on across probes.
    int32_t Echo(uint32_t address_be) override { return script_.Next(address_be); }

   private:
    PingScript& script_;
  };
  int32_t Next(uint32_t address_be) {
    std::lock_guard lock(mutex_);
    addresses_.push_back(address_be);
    // Past the end the last answer repeats: {1, 0, 1} gives 1, 0, 1, 1, 1, and so on.
    int32_t answer = answers_[next_ < answers_.size() ? next_ : answers_.size() - 1];
    ++next_;
    return answer;
  }

  std::mutex mutex_;
  std::vector<int32_t> answers_;
  int32_t open_status_;
  size_t next_ = 0;
  std::vector<uint32_t> addresses_;
};

// A device's CGI side: replies by request target ("/path?query"), 404 for
// anything else. Requests are journalled by their request line.
class FakeHttpDevice {
 public:
  FakeHttpDevice()
      : server_([this](int fd, const std::string& request, int) {
          // The journal entry and lookup happen under the lock; Send runs after it is released, so
          // a slow reply does not hold up Set or Targets.
          std::string target = Target(request);
          std::string reply;
          {
            std::lock_guard lock(mutex_);
            lines_.push_back(target);
            auto it = replies_.find(target);
            // An unknown target gets a bare 404 with no headers or body.
            reply = it != replies_.end() ? it->second : "HTTP/1.0 404 Not Found\r\n\r\n";
          }
          LoopbackServer::Send(fd, reply);
        }) {}

  uint16_t port() const { return server_.port(); }
  void Set(const std::string& target, const std::string& body, const std::string& status = "200 OK") {
    std::lock_guard lock(mutex_);
    // A later Set for the same target replaces the earlier reply.
    replies_[target] = "HTTP/1.0 " + status + "\r\nContent-Type: text/plain\r\n\r\n" + body;
  }
  std::vector<std::string> Targets() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  static std::string Target(const std::string& request) {
    // "GET /a?b HTTP/1.0" gives "/a?b"; a request line without both markers gives "".
    size_t start = request.find(' ');
    size_t end = request.find(" HTTP/");
    if (start == std::string::npos || end == std::string::npos || end <= start) return "";
    return request.substr(start + 1, end - start - 1);
  }

  std::mutex mutex_;
  std::map<std::string, std::string> replies_;
  std::vector<std::string> lines_;
  LoopbackServer server_;
};

// Matching is by exact string, so parameter order and spelling must match what the run sends.
inline const char* kCurrentInfoTarget =
    "/cgi-bin/admin/getparam.cgi?system_info_firmwareversion&network_resetip&network_ftp_port&"
    "system_info_serialnumber";
inline const char* kOlderInfoTarget =
    "/cgi-bin/admin/getparam.cgi?system_firmwareversion&network_resetip&network_localftpport&system_serialnumber";
inline const char* kRestartTarget = "/cgi-bin/admin/setparam.cgi?system_reset=5";

// Reports firmware FD8134-VVTK-0104a, the given FTP port and serial 0002D1000005, which is the
// kMac the tests use.
inline std::string CurrentInfoReply(uint16_t ftp_port) {
  return "system_info_firmwareversion='FD8134-VVTK-0104a'\r\nnetwork_resetip='0'\r\nnetwork_ftp_port='" +
         std::to_string(ftp_port) + "'\r\nsystem_info_serialnumber='0002D1000005'\r\n";
}

// A discovery responder on loopback: answers every query with the record of
// MAC 00-02-D1-00-00-<mac_last>, or stays silent and only counts.
class DiscoveryResponder {
 public:
  DiscoveryResponder(bool answer, uint8_t mac_last) : answer_(answer), mac_last_(mac_last) {
    // Each pass waits for input up to 20, drains every datagram and counts the pass, so stop_ is
    // seen within one wait.
    thread_ = std::thread([this] {
      while (!stop_) {
        device_.WaitReadable(20);
        for (const auto& d : device_.Drain()) {
          // Only datagrams whose first byte is 1 count as queries.
          if (d.bytes.empty() || d.bytes[0] != 1) continue;  // acknowledgements
          ++queries_;
          if (answer_) device_.SendTo(d.from, Answer(mac_last_));
        }
        ++passes_;
      }
    });
  }
  ~DiscoveryResponder() {
    // stop_ is set before the join, and the loop sees it after its current wait.
    stop_ = true;
    thread_.join();
  }
  DRMEnvironment Environment(platform::Clock* clock) {
    return LoopbackEnvironment({Lan("127.0.0.1")}, device_.port(), clock);
  }
  int queries() const { return queries_.load(); }
  // The queries once everything sent so far has been read: two passes over
  // the socket after the call, so one started after it.
  int SettledQueries() const {
    // Example: passes_ is 5 at the call; pass 6 may have begun before the call, but pass 7 surely
    // after it, so the wait is for 7.
    const int from = passes_.load();
    WaitFor([&] { return passes_.load() >= from + 2; });
    return queries_.load();
  }

 private:
  bool answer_;
  uint8_t mac_last_;
  FakeDevice device_;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::atomic<int> passes_{0};
  std::thread thread_;
};

// What a run reported, in order.
class StageLog {
 public:
  static void Callback(void* context, const UpgradeStageRecord* record) {
    // The hook is called with the lock held, so a hook must not call Stages, Records or TextOf.
    auto* log = static_cast<StageLog*>(context);
    std::lock_guard lock(log->mutex_);
    log->records_.push_back(*record);
    // A null text is kept as "".
    log->texts_.push_back(record->text != nullptr ? record->text : "");
    if (log->hook_) log->hook_(*record);
  }
  // Not locked, so set it before the run starts.
  void OnStage(std::function<void(const UpgradeStageRecord&)> hook) { hook_ = std::move(hook); }
  // Stage numbers; the many progress reports of stage 7 as one.
  std::vector<uint32_t> Stages() {
    std::lock_guard lock(mutex_);
    std::vector<uint32_t> out;
    // Consecutive sending reports fold into one: x, 7, 7, 7, y gives x, 7, y, while a 7 after
    // another stage starts a new entry.
    for (const auto& r : records_)
      if (r.stage != kUpgradeStageSending || out.empty() || out.back() != kUpgradeStageSending)
        out.push_back(r.stage);
    return out;
  }
  std::vector<UpgradeStageRecord> Records(uint32_t stage) {
    std::lock_guard lock(mutex_);
    std::vector<UpgradeStageRecord> out;
    for (const auto& r : records_)
      if (r.stage == stage) out.push_back(r);
    return out;
  }
  std::string TextOf(uint32_t stage) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < records_.size(); ++i)
      if (records_[i].stage == stage) return texts_[i];
    return "";
  }

 private:
  std::mutex mutex_;
  // records_ and texts_ grow together, so index i in one matches index i in the other.
  std::vector<UpgradeStageRecord> records_;
  std::vector<std::string> texts_;
  std::function<void(const UpgradeStageRecord&)> hook_;
};

}  // namespace testing_support
