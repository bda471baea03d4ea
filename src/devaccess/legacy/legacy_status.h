/*
 * Names the status codes that the NetClient and the legacy configuration code return. Half of them
 * alias shared kLegacy codes from sm_status.h, so a test against a shared code also catches the
 * matching name here. The other half are built with StatusCode from values of their own.
 */
#pragma once

#include <cstdint>

#include "devaccess/sm_status.h"

// Status codes of the legacy firmware implementation and its NetClient.
namespace devaccess {

// NetClient.
inline constexpr int32_t kNcLoginFailed = kLegacyAuthFailed;  // HTTP 401, FTP login refused
inline constexpr int32_t kNcNoFreeRequest = StatusCode(0x80040202);
inline constexpr int32_t kNcOpenFailed = StatusCode(0x80040203);
inline constexpr int32_t kNcTimeout = kLegacyTimeout;
inline constexpr int32_t kNcNotFound = kLegacyNotFound;
inline constexpr int32_t kNcRequestFailed = StatusCode(0x8004020A);
// Any NetClient status that has no code of its own is reported as the shared connect-failed code.
inline constexpr int32_t kNcOtherStatus = kLegacyConnectFailed;

// Legacy implementation.
inline constexpr int32_t kCfgAuthFailed = kLegacyConfigAuthFailed;
inline constexpr int32_t kCfgFtpLoginTimeout = StatusCode(0x80060302);
inline constexpr int32_t kCfgNoFreeRequest = StatusCode(0x80060303);
inline constexpr int32_t kCfgNoFreeServer = StatusCode(0x80060304);
inline constexpr int32_t kCfgWrongMode = StatusCode(0x80060305);
inline constexpr int32_t kCfgNoFtpPort = StatusCode(0x80060307);
inline constexpr int32_t kCfgNoLocalCopy = kLegacyNoLocalCopy;
inline constexpr int32_t kCfgNotFound = kLegacyNoParam;
inline constexpr int32_t kCfgNotMapped = kLegacyNoMappedParam;

}  // namespace devaccess
