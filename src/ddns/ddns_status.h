#pragma once

#include <cstdint>

// Status codes of the DDNS client. The 0x8001xxxx codes are the library's
// own; the 0x8002xxxx codes are results of the maker's service and of the
// check-IP exchanges, which the DDNS page turns into messages.

enum : int32_t {
  DDNSCLIENT_OK = 0,
  DDNSCLIENT_FAIL = -1,  // also: a check-IP reply without an address
  DDNSCLIENT_E_VERSION = static_cast<int32_t>(0x80010001),
  DDNSCLIENT_E_NOMEMORY = static_cast<int32_t>(0x80010002),
  DDNSCLIENT_E_MAC = static_cast<int32_t>(0x80010003),
  DDNSCLIENT_E_FIRMWARE = static_cast<int32_t>(0x80010004),
  DDNSCLIENT_E_SERVERNAME = static_cast<int32_t>(0x80010005),
  DDNSCLIENT_E_INVALIDARG = static_cast<int32_t>(0x80010006),
  DDNSCLIENT_E_LOCK = static_cast<int32_t>(0x80010008),
  DDNSCLIENT_E_HTTPCLIENT = static_cast<int32_t>(0x8001000A),
};

enum : int32_t {
  DDNS_R_INVALID_PROVIDER = static_cast<int32_t>(0x80020000),
  DDNS_R_INVALID_HOSTNAME = static_cast<int32_t>(0x80020001),
  DDNS_R_INVALID_USER = static_cast<int32_t>(0x80020002),
  DDNS_R_INVALID_PASSWORD = static_cast<int32_t>(0x80020003),
  DDNS_R_AUTH_FAILED = static_cast<int32_t>(0x80020004),
  DDNS_R_TOO_SOON = static_cast<int32_t>(0x80020005),
  DDNS_R_SERVER_ERROR = static_cast<int32_t>(0x80020006),
  DDNS_R_ABUSE = static_cast<int32_t>(0x80020007),
  DDNS_R_REGISTER_INTERVAL = static_cast<int32_t>(0x80020008),  // "retc=2"
  DDNS_R_INVALID_MAC = static_cast<int32_t>(0x80020009),        // "retc=3"
  DDNS_R_HOSTNAME_IN_USE = static_cast<int32_t>(0x8002000A),    // "retc=4"
  DDNS_R_CHECKIP_FAILED = static_cast<int32_t>(0x8002000B),
  DDNS_R_KEY_MISMATCH = static_cast<int32_t>(0x8002000C),       // request-key "retc=1"
  DDNS_R_UNKNOWN_RESPONSE = static_cast<int32_t>(0x8002000D),
  DDNS_R_UPDATE_SYSTEM = static_cast<int32_t>(0x8002000E),
  DDNS_R_USER_AGENT = static_cast<int32_t>(0x8002000F),
  DDNS_R_NETWORK = static_cast<int32_t>(0x80020010),
  DDNS_R_RECEIVE = static_cast<int32_t>(0x80020011),
  DDNS_R_DB_CONNECT = static_cast<int32_t>(0x80020012),
  DDNS_R_DB_UPDATE = static_cast<int32_t>(0x80020013),
  DDNS_R_DB_REFERENCE = static_cast<int32_t>(0x80020014),
  DDNS_R_DNS_UPDATE = static_cast<int32_t>(0x80020015),
};

// The message the DDNS page shows for a result: "" for 0, "Other errors."
// for every code without a message of its own.
const char* DDNSClient_ResultMessage(int32_t code);
