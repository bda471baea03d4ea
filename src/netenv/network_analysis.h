#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "netenv/netenv_detector.h"

// The six network types the analysis proposes for a device.
enum NetworkType : int32_t {
  NETWORK_UNCONNECTED = 0,
  NETWORK_PPPOE = 1,
  NETWORK_PUBLIC_DHCP = 2,
  NETWORK_PUBLIC_FIXED = 3,
  NETWORK_PRIVATE_DHCP = 4,
  NETWORK_PRIVATE_FIXED = 5,
};

// "Unconnected", "PPPoE", ... (untranslated).
const char* NetworkTypeLabel(int32_t type);

struct PCNetworkProfile {
  int32_t is_public = 0;
  uint32_t address = 0;  // network order
  uint32_t mask = 0;
  uint32_t gateway = 0;
  uint32_t dns_server = 0;
  uint32_t second_dns_server = 0;
  uint8_t hw_address[8] = {};
};

// The analysis of the PC's network: the detection state of the application's
// network environment object, without any window.
// Note: Detect runs on a worker thread; read the results after it returned.
class NetworkAnalysis {
 public:
  struct Probes {
    // 0 when the Internet is reached through the DNS server (network order).
    std::function<bool(uint32_t dns_server)> internet_through;
    // NetenvDetector_SupportIGD(gateway, local, mac, seconds).
    std::function<int32_t(const char* gateway, const char* local, const char* mac, int seconds)> support_igd;
    std::function<std::vector<uint32_t>()> dns_servers;
  };

  NetworkAnalysis(AdapterTable table, Probes probes);
  // The real probes: /etc/resolv.conf, the TCP check, the UPnP search.
  static Probes SystemProbes();

  int32_t Detect();
  void ProbeGateway();
  int32_t GetNetworkProfile(PCNetworkProfile& profile) const;

  const AdapterTable& Table() const { return table_; }
  AdapterTable& MutableTable() { return table_; }
  bool PPPoE() const { return pppoe_; }
  bool Public() const { return public_; }
  // -1 when the gateway probe did not run, else 0 or 1.
  int32_t GatewayResult() const { return gateway_tested_ ? (gateway_found_ ? 1 : 0) : -1; }
  bool GatewayTested() const { return gateway_tested_; }
  int32_t ChosenAdapter() const { return chosen_adapter_; }
  int32_t ChosenAddress() const { return chosen_address_; }
  const std::vector<uint32_t>& DnsServers() const { return dns_; }

 private:
  AdapterTable table_;
  Probes probes_;
  std::vector<uint32_t> dns_;
  bool pppoe_ = false, dhcp_ = false, public_ = false;
  int32_t pppoe_adapter_ = -1, dhcp_adapter_ = -1, public_adapter_ = -1, public_address_ = -1;
  int32_t chosen_adapter_ = 0, chosen_address_ = 0;
  int32_t dns_index_ = 0;
  bool gateway_tested_ = false, gateway_found_ = false;
};
