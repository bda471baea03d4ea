/*
 * Decides which of six network types the PC is on, from an adapter table and replaceable probes.
 * Detect asks the detector for a PPPoE adapter, a DHCP adapter and a public address, then tries
 * the DNS servers until one reaches the Internet; without one the result is Unconnected. Otherwise
 * it picks an adapter and address in the order PPPoE, public, private, and probes the gateway for
 * UPnP only in the private cases. GetNetworkProfile then reads the chosen entry, so it belongs
 * after Detect.
 */
#include "netenv/network_analysis.h"

#include <cstring>

#include "common/site.h"
#include "netenv/internet_check.h"

const char* NetworkTypeLabel(int32_t type) {
  static const char* const kLabels[] = {"Unconnected",  "PPPoE",        "Public DHCP",
                                        "Public Fixed IP", "Private DHCP", "Private Fixed IP"};
  // Types outside 0 to 5 give an empty label instead of reading past the array.
  return type >= 0 && type <= 5 ? kLabels[type] : "";
}

NetworkAnalysis::Probes NetworkAnalysis::SystemProbes() {
  Probes p;
  p.dns_servers = [] { return ReadDnsServers(); };
  p.internet_through = [](uint32_t server) { return NetUtility_ConnectToInternet(5, server) == 0; };
  p.support_igd = NetenvDetector_SupportIGD;
  return p;
}

NetworkAnalysis::NetworkAnalysis(AdapterTable table, Probes probes)
    : table_(std::move(table)), probes_(std::move(probes)) {}

int32_t NetworkAnalysis::Detect() {
  int32_t flag = 0;
  NetenvDetector_EnablePPPoE(table_, &flag, &pppoe_adapter_);
  pppoe_ = flag == 1;
  NetenvDetector_EnableDHCP(table_, &flag, &dhcp_adapter_);
  dhcp_ = flag == 1;
  NetenvDetector_HasPublicIP(table_, &flag, &public_adapter_, &public_address_);
  public_ = flag == 1;

  // Without a server probe the list is empty, so Detect ends as Unconnected.
  dns_ = probes_.dns_servers ? probes_.dns_servers() : std::vector<uint32_t>{};
  bool internet = false;
  // The loop stops at the first server that answers, so dns_index_ holds that server's position
  // for GetNetworkProfile.
  for (size_t i = 0; i < dns_.size() && !internet; ++i) {
    char text[16];
    FormatIpv4(dns_[i], text);
    // A public PC reaches nothing through a private server of an old LAN.
    if (public_ && NetenvDetector_IsPrivateIP(text)) continue;
    if (probes_.internet_through && probes_.internet_through(dns_[i])) {
      internet = true;
      dns_index_ = static_cast<int32_t>(i);
    }
  }
  if (!internet) return NETWORK_UNCONNECTED;
  if (pppoe_) {
    chosen_adapter_ = pppoe_adapter_;
    chosen_address_ = 0;
    return NETWORK_PPPOE;
  }
  if (public_) {
    chosen_adapter_ = public_adapter_;
    chosen_address_ = public_address_;
    // The public address counts as DHCP only when the DHCP adapter is the same one: public on
    // adapter 1 with DHCP on adapter 0 gives Public Fixed IP.
    return dhcp_adapter_ == public_adapter_ ? NETWORK_PUBLIC_DHCP : NETWORK_PUBLIC_FIXED;
  }
  int32_t type;
  // The break leaves only the inner loop, so a later static adapter with a gateway replaces an
  // earlier one; when none qualifies the chosen indexes keep their values, 0 and 0 on a new
  // object.
  if (dhcp_adapter_ == -1) {
    type = NETWORK_PRIVATE_FIXED;
    for (size_t i = 0; i < table_.size(); ++i) {
      const auto& r = table_[i];
      if (r.dhcp_enabled || r.addresses.empty() || r.gateway == 0) continue;
      for (size_t j = 0; j < r.addresses.size(); ++j) {
        if (r.addresses[j].link_local) continue;
        chosen_adapter_ = static_cast<int32_t>(i);
        chosen_address_ = static_cast<int32_t>(j);
        break;
      }
    }
  } else {
    type = NETWORK_PRIVATE_DHCP;
    chosen_adapter_ = dhcp_adapter_;
    chosen_address_ = 0;
  }
  ProbeGateway();
  return type;
}

void NetworkAnalysis::ProbeGateway() {
  // An out-of-range adapter or one without addresses returns before gateway_tested_ is set, so
  // GatewayResult stays -1.
  if (chosen_adapter_ < 0 || static_cast<size_t>(chosen_adapter_) >= table_.size()) return;
  const auto& r = table_[static_cast<size_t>(chosen_adapter_)];
  if (r.addresses.empty()) return;
  const char* local = nullptr;
  // Link-local addresses are recognised by the text prefix "169.254".
  for (const auto& e : r.addresses)
    if (std::strncmp(e.address_text, "169.254", 7) != 0) {
      local = e.address_text;
      break;
    }
  gateway_tested_ = true;
  // With link-local addresses only there is nothing to ask the gateway from.
  gateway_found_ = local != nullptr && probes_.support_igd &&
                   probes_.support_igd(r.gateway_text, local, site::kGatewayProbeMac, 5) == 0;
}

int32_t NetworkAnalysis::GetNetworkProfile(PCNetworkProfile& profile) const {
  // On -1 the profile is left untouched.
  if (chosen_adapter_ < 0 || static_cast<size_t>(chosen_adapter_) >= table_.size()) return -1;
  const auto& r = table_[static_cast<size_t>(chosen_adapter_)];
  if (r.addresses.empty() || chosen_address_ < 0 || static_cast<size_t>(chosen_address_) >= r.addresses.size())
    return -1;
  const auto& e = r.addresses[static_cast<size_t>(chosen_address_)];
  profile = PCNetworkProfile{};
  // is_public is recomputed from the address text, not read from the entry's flag.
  profile.is_public = NetenvDetector_IsPrivateIP(e.address_text) ? 0 : 1;
  profile.address = e.address;
  profile.mask = e.mask;
  profile.gateway = r.gateway;
  // The cast turns a negative index into a huge one, so it fails this check too and dns_server
  // stays 0.
  if (static_cast<size_t>(dns_index_) < dns_.size()) profile.dns_server = dns_[static_cast<size_t>(dns_index_)];
  // The second server is always the list's second entry, even when it is also the one chosen
  // above.
  if (dns_.size() > 1) profile.second_dns_server = dns_[1];
  // A hardware address longer than the 8-byte field is left out entirely, not cut.
  if (r.hw_length <= 8) std::memcpy(profile.hw_address, r.hw_address, r.hw_length);
  return 0;
}
