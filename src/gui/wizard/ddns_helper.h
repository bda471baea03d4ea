#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ddns/ddns_client.h"

// The DDNS page's requests to the maker's DDNS service. The page fills a
// DDNSClientInfo on the UI thread and hands a copy to a CDDNSHelper that a
// worker runs on its own thread; the worker touches nothing else.

// One register or key request, as the page filled it. The limits are those
// of the DDNS client's fields, which cut longer values; the page refuses
// them instead, so that what is registered is what the device will use.
struct DDNSClientInfo {
  static constexpr size_t kServerMax = 63;
  static constexpr size_t kHostMax = 127;
  static constexpr size_t kEmailMax = 63;
  static constexpr size_t kKeyMax = 20;
  static constexpr size_t kFirmwareMax = 31;

  enum Operation : int32_t { kRegister = 0, kRequestKey = 1 };

  std::string server;     // the maker's server or the custom one
  std::string host;       // host part followed by the domain with its dot
  std::string email;
  std::string key;
  std::string firmware;
  uint8_t mac[6] = {};
  int32_t operation = kRegister;
  uint32_t budget_s = 30;

  // Same registration as far as the service is concerned.
  bool SameAccount(const DDNSClientInfo& other) const {
    return server == other.server && host == other.host && email == other.email && key == other.key;
  }
};

// Runs one request with its own client context.
// Note: RunDDNSRequest is called on the worker thread.
class CDDNSHelper : public wxObject {
 public:
  CDDNSHelper() = default;
  // Where the client meets the network; the defaults in production.
  explicit CDDNSHelper(const ddns::Environment& env) : env_(env) {}

  // The client's result (0 success), -1 for no record.
  int32_t RunDDNSRequest(const DDNSClientInfo* record);

 private:
  ddns::Environment env_;
};

// The message for a request's result: "" for 0, "Other errors." for a code
// without a message of its own.
void DDNSResultMessage(int32_t code, wxString& text);
