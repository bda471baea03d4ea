#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtnl.h"

// The PC's adapters and addresses as the network analysis and the alias
// addresses see them.

enum : int32_t {
  NETENV_OK = 0,
  NETENV_INVALID_ARGUMENT = static_cast<int32_t>(0x80003001),
  NETENV_ADDRESS_MISSING = static_cast<int32_t>(0x80003004),
  NETENV_OUT_OF_MEMORY = static_cast<int32_t>(0x80003005),
  NETENV_SOCKETS_FAILED = static_cast<int32_t>(0x80003006),
  NETENV_NO_ADAPTER = static_cast<int32_t>(0x80003008),
  NETENV_HW_ADDRESS_TOO_LONG = static_cast<int32_t>(0x80003009),
  NETENV_ADAPTER_INFO_UNREADABLE = static_cast<int32_t>(0x8000300A),
};

// Adapter kinds.
enum : int32_t {
  ADAPTER_KIND_OTHER = 1,
  ADAPTER_KIND_ETHERNET = 2,
  ADAPTER_KIND_PPP = 5,
  ADAPTER_KIND_LOOPBACK = 6,
};

struct IPAddrEntry {
  uint32_t address = 0;  // network order
  char address_text[16] = {};
  uint32_t mask = 0;  // network order
  char mask_text[16] = {};
  int32_t link_local = 0;
  int32_t is_public = 0;
  platform::AddressContext context;  // to delete the address again
};

struct AdapterRecord {
  int32_t count = 0;  // records in the table
  uint32_t index = 0;
  char name[516] = {};
  int32_t kind = 0;
  uint8_t hw_address[16] = {};
  uint8_t hw_length = 0;
  int32_t dhcp_enabled = 0;
  std::vector<IPAddrEntry> addresses;  // the admitted addresses, in order
  uint32_t gateway = 0;  // network order, 0 when none
  char gateway_text[16] = {};
};

using AdapterTable = std::vector<AdapterRecord>;

// Where the system tables come from; tests hand in their own.
struct NetenvSystem {
  int (*read_adapters)(std::vector<platform::Adapter>&) = platform::ReadAdapters;
  int (*read_address_indexes)(std::vector<unsigned>&) = platform::ReadAddressTableIndexes;
};

int32_t NetenvDetector_GetAdapterTable(AdapterTable& table, const NetenvSystem& system = {});
int32_t NetenvDetector_FreeAdapterTable(AdapterTable& table);
int32_t NetenvDetector_IsPrivateIP(const char* address_text);
int32_t NetenvDetector_AnalysisIPAddress(const char* address_text, int32_t* kind);
int32_t NetenvDetector_EnablePPPoE(const AdapterTable& table, int32_t* flag, int32_t* adapter_index);
int32_t NetenvDetector_EnableDHCP(const AdapterTable& table, int32_t* flag, int32_t* adapter_index);
int32_t NetenvDetector_HasPublicIP(const AdapterTable& table, int32_t* flag, int32_t* adapter_index,
                                   int32_t* address_index);
// Interface indexes of the address table, one per run of equal indexes; the
// count excludes the first (the loopback row). -1 when more than capacity.
int32_t NetenvDetector_GetInterfaceIdxList(uint32_t* indexes, int32_t capacity, int32_t* count,
                                           const NetenvSystem& system = {});

// Dotted text of an address in network order, into a 16-byte field.
void FormatIpv4(uint32_t address_be, char (&text)[16]);

// 0 when a UPnP Internet Gateway Device with a WAN connection service answers
// at the gateway; 0x80003004 when either address is empty or "0.0.0.0".
int32_t NetenvDetector_SupportIGD(const char* gateway_text, const char* local_text, const char* mac_text,
                                  int timeout_seconds);

// The interface index of the first row of the system's address table; 0 or -1.
int32_t NetenvDetector_GetAnIPAddrIdx(uint32_t* index, const NetenvSystem& system = {});

// 1 when the name is not empty and the system's host lookup finds it.
int32_t NetUtility_IsValidDomainName(const char* name);
