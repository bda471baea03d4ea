/*
 * Holds the PC's network state for one run of the wizard and runs the network analysis on a worker
 * thread. The constructor reads the adapter table, ending the process when no adapter has an
 * address, and derives the PPPoE, DHCP and public-address findings from it. Cleanup undoes aliases
 * and searches and frees the table, and does so only once. Discovery and ONVIF callbacks run on
 * their own threads and only queue events to the app handler, which reads the records back on the
 * UI thread. NetworkDetection gives each run a heap Job that holds the analysis, so a thread left
 * running after an abort keeps only its Job.
 */
#include "gui/app/network_keeper.h"

#include <wx/intl.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "gui/app/app_events.h"
#include "platform/rtnl.h"
#include "session/thread_helper.h"

namespace {
// Within the search dialog's five seconds, with time for the answers to be listed.
constexpr uint32_t kOnvifSearchMs = 3000;
}  // namespace

// The flag is ignored: the constructor passes 1, Cleanup passes 0, and both get 0.
int SetFirewallException(int /*flag*/) { return 0; }

CNetworkKeeper::CNetworkKeeper(wxEvtHandler* app, const AdapterTableReader& read_table) : app_(app) {
  SetFirewallException(1);
  // A non-zero rc from either reader counts as failure.
  int32_t rc = read_table ? read_table(table_) : NetenvDetector_GetAdapterTable(table_);
  size_t usable = 0;
  for (const auto& adapter : table_) usable += adapter.addresses.size();
  // An empty table or adapters without addresses end the process here, before table_read_ is set.
  if (rc != 0 || usable == 0) std::exit(0);
  table_read_ = true;
  NetenvDetector_EnablePPPoE(table_, &pppoe_flag_, &pppoe_index_);
  NetenvDetector_EnableDHCP(table_, &dhcp_flag_, &dhcp_index_);
  NetenvDetector_HasPublicIP(table_, &public_flag_, &public_index_, &public_address_index_);
}

CNetworkKeeper::~CNetworkKeeper() { Cleanup(); }

void CNetworkKeeper::Cleanup() {
  // Guarded so that an explicit call followed by the destructor runs the steps once; ReachDevice
  // also refuses work once this is set.
  if (cleaned_) return;
  cleaned_ = true;
  SetFirewallException(0);
  // Aliases are removed only when AddAliasAddresses ran; the table is freed last, and only when
  // the constructor read it.
  if (alias_procedure_ && aliases_) aliases_->RemoveAliasAddresses();
  temporary_.reset();
  onvif_.reset();
  if (discovery_) discovery_->StopDiscovery();
  discovery_.reset();
  aliases_.reset();
  if (table_read_) NetenvDetector_FreeAdapterTable(table_);
}

int32_t CNetworkKeeper::AddAliasAddresses() {
  alias_procedure_ = true;
  aliases_ = std::make_unique<AliasAddresses>(table_, alias_record_);
  return aliases_->AddAliasAddresses();
}

wxString CNetworkKeeper::ReachDevice(const FoundDevice& record) {
  uint32_t device_be = 0;
  // Nothing is done after Cleanup, for an unknown arrival adapter, or for an address that is not
  // IPv4 text; the TemporaryAliases is made on first need and shares the alias record.
  if (cleaned_ || record.arrival_ifindex == 0 || inet_pton(AF_INET, record.ip, &device_be) != 1) return {};
  if (!temporary_) temporary_ = std::make_unique<TemporaryAliases>(alias_record_);
  const TemporaryAliases::Result result = temporary_->Reach(device_be, record.arrival_ifindex);
  wxString text;
  switch (result.outcome) {
    case TemporaryAliases::Outcome::kNotNeeded: return {};
    case TemporaryAliases::Outcome::kAdded:
    case TemporaryAliases::Outcome::kShared:
      text = wxString::Format(_("%s is outside the subnets of %s: the wizard reaches it through the temporary "
                                "address %s on %s until it closes."),
                              record.ip, result.adapter, result.address, result.adapter);
      break;
    case TemporaryAliases::Outcome::kFailed:
      // result.error holds a negative errno, hence the sign flip for strerror.
      text = wxString::Format(_("%s is outside the subnets of %s and no temporary address could be added there "
                                "(%s): the wizard may not reach it."),
                              record.ip, result.adapter, wxString(std::strerror(-result.error)));
      break;
  }
  // A later call for the same address replaces the text; kNotNeeded returns before this, so
  // ReachText stays empty for such a device.
  reach_texts_[record.ip] = text;
  return text;
}

wxString CNetworkKeeper::ReachText(const std::string& ip) const {
  auto it = reach_texts_.find(ip);
  return it == reach_texts_.end() ? wxString() : it->second;
}

wxString CNetworkKeeper::AliasFailureText() const {
  wxString text = _("Add Alias IP fail");
  // Without aliases_ the error is 0, and the result is only the bare text unless PrivilegeHint
  // accepts 0.
  const int error = aliases_ ? aliases_->LastSystemError() : 0;
  if (platform::PrivilegeHint(error) != nullptr)
    text += "\n\n" + _("Adding addresses to the network adapters needs the CAP_NET_ADMIN privilege: "
                       "install the program with its install step, which grants it, or run it as root.");
  return text;
}

const std::vector<std::string>& CNetworkKeeper::AliasTexts() const {
  // A static empty vector keeps the returned reference valid when no aliases exist.
  static const std::vector<std::string> none;
  return aliases_ ? aliases_->AliasTexts() : none;
}

int32_t CNetworkKeeper::CreateDiscovery() {
  // The keeper and its callback are built once; a later call only re-runs CreateDiscovery on it.
  if (!discovery_) {
    // Runs on the discovery receive thread: only queue an event.
    discovery_ = std::make_unique<DiscoveryKeeper>([handler = app_](int32_t index) {
      auto* event = new wxCommandEvent(EVT_DEVICE_FOUND);
      event->SetExtraLong(index);
      wxQueueEvent(handler, event);
    });
  }
  int32_t rc = discovery_->CreateDiscovery();
  return rc;
}

int32_t CNetworkKeeper::StartDiscovery() {
  // CreateDiscovery must have run first; a keeper whose handle is gone is recreated before
  // starting.
  if (!discovery_) return -1;
  if (discovery_->Handle() == nullptr) {
    const int32_t rc = CreateDiscovery();
    if (rc != 0) return rc;
  }
  const int32_t rc = discovery_->StartDiscovery();
  if (rc != 0) return rc;
  if (!onvif_) {
    // Runs on the finder's thread: only queue an event.
    onvif_ = std::make_unique<OnvifFinder>(
        [handler = app_](uint64_t search, std::vector<devaccess::onvif::DiscoveredDevice> devices) {
          auto* event = new wxCommandEvent(EVT_ONVIF_FOUND);
          event->SetExtraLong(static_cast<long>(search));
          // The vector is put on the heap as client data, so the EVT_ONVIF_FOUND handler owns and
          // must delete it; the search number can be compared with OnvifSearch().
          event->SetClientData(new std::vector<devaccess::onvif::DiscoveredDevice>(std::move(devices)));
          wxQueueEvent(handler, event);
        },
        kOnvifSearchMs);
  }
  // The finder is built once, but Start runs on every successful call.
  onvif_->Start();
  return 0;
}

int32_t CNetworkKeeper::RestartDiscovery() {
  if (onvif_) onvif_->Stop();
  return discovery_ ? discovery_->RestartDiscovery() : -1;
}

std::optional<FoundDevice> CNetworkKeeper::ReceivedRecord(int32_t index) const {
  return discovery_ ? discovery_->Record(index) : std::nullopt;
}

NetworkDetection::Job::Job(const AdapterTable& table) : analysis(table, NetworkAnalysis::SystemProbes()) {}

int32_t NetworkDetection::Job::Run(void*) { return analysis.Detect(); }

NetworkDetection::~NetworkDetection() {
  // Only a finished job is freed here, because an unfinished one is still used by its thread.
  if (job_ != nullptr && job_->finished.load() != 0) delete job_;
  // A job whose thread still runs stays allocated for that thread.
}

int32_t NetworkDetection::StartDetection() {
  // The thread writes finished and result through the job's atomics, which the other methods poll.
  job_ = new Job(keeper_.Table());
  started_ = true;
  return StartThreadHelper(job_, &Job::Run, nullptr, &job_->finished, &job_->result);
}

bool NetworkDetection::IsDetectionDone() const { return job_ != nullptr && job_->finished.load() != 0; }

void NetworkDetection::AbortDetection() {
  // A thread blocked in a socket cannot be ended safely; it is abandoned with
  // its own copy of the adapter table and its answer is ignored.
  if (job_ != nullptr && job_->finished.load() == 0) job_ = nullptr;
}

NetworkDetection::Result NetworkDetection::GetDetectionResult() {
  Result r;
  // Before any start or after an abort, the default Result is returned.
  if (!started_ || job_ == nullptr) return r;
  r.network_type = job_->result.load();
  r.internet = r.network_type != NETWORK_UNCONNECTED;
  job_->analysis.GetNetworkProfile(r.profile);
  // gateway_found needs the gateway both tested and answered with 1.
  r.gateway_found = job_->analysis.GatewayTested() && job_->analysis.GatewayResult() == 1;
  // SetAnalysis stores its own copy, so the keeper's analysis stays valid after this job is freed.
  keeper_.SetAnalysis(job_->analysis);
  return r;
}
