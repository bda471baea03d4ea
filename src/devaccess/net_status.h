#pragma once

#include <cstdint>

// Status codes of the network service and the HTTP client. 0 is success;
// failures have the top bit set.
namespace devaccess {

constexpr int32_t StatusCode(uint32_t value) { return static_cast<int32_t>(value); }

inline constexpr int32_t kNetOk = 0;
inline constexpr int32_t kNetResend = StatusCode(0x00070081);      // internal, never delivered
inline constexpr int32_t kNetMoreData = StatusCode(0x00080020);    // body reader: buffer full
inline constexpr int32_t kNetOutOfMemory = StatusCode(0x80000002);
inline constexpr int32_t kNetInvalidArgument = StatusCode(0x80000003);
inline constexpr int32_t kNetShuttingDown = StatusCode(0x80070041);
inline constexpr int32_t kNetTimedOut = StatusCode(0x80070042);    // also an invalid DNS reply
inline constexpr int32_t kNetCancelled = StatusCode(0x80070043);
inline constexpr int32_t kNetPeerClosed = StatusCode(0x80070071);  // or a failed connection attempt
inline constexpr int32_t kNetSocketError = StatusCode(0x80070072);
inline constexpr int32_t kNetSocketCreateFailed = StatusCode(0x80070074);
inline constexpr int32_t kNetConnectCallFailed = StatusCode(0x80070076);
inline constexpr int32_t kNetRefused = StatusCode(0x8007007B);
inline constexpr int32_t kNetNoAddress = StatusCode(0x800700A1);
inline constexpr int32_t kNetNoDnsServer = StatusCode(0x800700A5);
inline constexpr int32_t kHttpNotHttp = StatusCode(0x80070081);
inline constexpr int32_t kHttpAuthFailed = StatusCode(0x80070082);
inline constexpr int32_t kHttpNotFound = StatusCode(0x80070083);
inline constexpr int32_t kHttpUnavailable = StatusCode(0x80070084);
inline constexpr int32_t kHttpMethodNotAllowed = StatusCode(0x80070085);
inline constexpr int32_t kHttpServerError = StatusCode(0x80070086);
inline constexpr int32_t kHttpOtherStatus = StatusCode(0x80070087);

}  // namespace devaccess
