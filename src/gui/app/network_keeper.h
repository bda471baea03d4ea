#pragma once

#include <wx/event.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "discovery/alias_addresses.h"
#include "discovery/discovery_keeper.h"
#include "discovery/temporary_alias.h"
#include "gui/app/onvif_finder.h"
#include "netenv/network_analysis.h"

// The Linux firewall layer: no host firewall is managed, so adding and
// removing the program's exception always succeed. Returns the step number
// of a failure, 0 on success.
int SetFirewallException(int flag);

// The PC's network environment for one run: adapter table, detection result,
// alias addresses and the discovery client.
// Note: UI thread, except Detect, which runs on the detection thread.
class CNetworkKeeper {
 public:
  // Where the adapter table comes from: the system's by default; tests give
  // a table of their own so that they do not depend on the machine's network.
  using AdapterTableReader = std::function<int32_t(AdapterTable& table)>;

  // Reads the adapter table; ends the process with code 0, silently, when
  // no adapter has a usable address. app receives EVT_DEVICE_FOUND.
  explicit CNetworkKeeper(wxEvtHandler* app, const AdapterTableReader& read_table = {});
  ~CNetworkKeeper();
  CNetworkKeeper(const CNetworkKeeper&) = delete;
  CNetworkKeeper& operator=(const CNetworkKeeper&) = delete;

  // Firewall entry, aliases, discovery, adapter table, received records.
  void Cleanup();

  // 0, or the failure; the caller shows the message (see AliasFailureText).
  int32_t AddAliasAddresses();
  // "Add Alias IP fail" plus, when the system refused, the missing privilege.
  wxString AliasFailureText() const;
  bool AliasesAdded() const { return aliases_ != nullptr && aliases_->AliasesAdded(); }
  const std::vector<std::string>& AliasTexts() const;

  // Before a session with a device: a temporary address of the device's
  // subnet on the adapter its answer came in on, when none of that adapter's
  // subnets holds it; kept until Cleanup. Returns what was done, for the
  // user, "" when nothing was needed.
  wxString ReachDevice(const FoundDevice& record);
  // That text for a device address reached so, "" otherwise.
  wxString ReachText(const std::string& ip) const;

  int32_t CreateDiscovery();
  // The maker's discovery and, beside it, one search for ONVIF cameras.
  int32_t StartDiscovery();
  // Stops the ONVIF search too; its devices are dropped.
  int32_t RestartDiscovery();
  // The number of the latest ONVIF search (EVT_ONVIF_FOUND's extra long).
  uint64_t OnvifSearch() const { return onvif_ ? onvif_->Current() : 0; }
  std::optional<FoundDevice> ReceivedRecord(int32_t index) const;
  DiscoveryKeeper* Discovery() { return discovery_.get(); }

  // The detection's copy of the PC's analysis, and what it found.
  const AdapterTable& Table() const { return table_; }
  void SetAnalysis(const NetworkAnalysis& analysis) { analysis_ = std::make_unique<NetworkAnalysis>(analysis); }
  const NetworkAnalysis* Analysis() const { return analysis_.get(); }
  int32_t PPPoEFlag() const { return pppoe_flag_; }
  int32_t PublicFlag() const { return public_flag_; }

 private:
  wxEvtHandler* app_;
  AdapterTable table_;
  bool table_read_ = false;
  int32_t pppoe_flag_ = 0, pppoe_index_ = -1, dhcp_flag_ = 0, dhcp_index_ = -1;
  int32_t public_flag_ = 0, public_index_ = -1, public_address_index_ = -1;
  bool alias_procedure_ = false;
  FileAliasRecord alias_record_;
  std::unique_ptr<AliasAddresses> aliases_;
  std::unique_ptr<TemporaryAliases> temporary_;
  std::map<std::string, wxString> reach_texts_;  // by device address
  std::unique_ptr<DiscoveryKeeper> discovery_;
  std::unique_ptr<OnvifFinder> onvif_;
  std::unique_ptr<NetworkAnalysis> analysis_;
  bool cleaned_ = false;
};

// The detection thread and its result.
class NetworkDetection {
 public:
  explicit NetworkDetection(CNetworkKeeper& keeper) : keeper_(keeper) {}
  ~NetworkDetection();

  // 0, -1 when the thread could not be created, -2 when it could not run.
  int32_t StartDetection();
  bool IsDetectionDone() const;
  void AbortDetection();
  struct Result {
    bool internet = false;
    PCNetworkProfile profile;
    bool gateway_found = false;
    int32_t network_type = 0;
  };
  Result GetDetectionResult();

 private:
  // Owned by whoever outlives the other: an abandoned job is left to its thread.
  struct Job {
    explicit Job(const AdapterTable& table);
    int32_t Run(void*);
    NetworkAnalysis analysis;
    std::atomic<int32_t> finished{0};
    std::atomic<int32_t> result{0};
  };
  CNetworkKeeper& keeper_;
  Job* job_ = nullptr;
  bool started_ = false;
};
