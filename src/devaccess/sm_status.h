#pragma once

#include <cstdint>

#include "devaccess/net_status.h"

// Status codes of the device command layer (ServerManager_ operations and the
// HTTP-API implementation), and the codes of the layers below that its
// result mapping knows.
namespace devaccess {

inline constexpr int32_t kSmOk = 0;
inline constexpr int32_t kSmMoreData = StatusCode(0x00080020);  // body cut to the buffer
inline constexpr int32_t kSmBadHandle = StatusCode(0x80000001);
inline constexpr int32_t kSmOutOfMemory = StatusCode(0x80000002);
inline constexpr int32_t kSmInvalidArgument = StatusCode(0x80000003);
inline constexpr int32_t kSmUnsupportedVersion = StatusCode(0x80000005);

// HTTP-API implementation.
inline constexpr int32_t kApiNoFreeEntry = StatusCode(0x80080000);
inline constexpr int32_t kApiTooManyRequests = StatusCode(0x80080001);
inline constexpr int32_t kApiModelCut = StatusCode(0x80080002);
inline constexpr int32_t kApiBusy = StatusCode(0x80080003);
inline constexpr int32_t kApiNoCapability = StatusCode(0x80080005);
inline constexpr int32_t kApiBadName = StatusCode(0x80080010);
inline constexpr int32_t kApiNotOpened = StatusCode(0x80080011);
inline constexpr int32_t kApiNoParam = StatusCode(0x80080012);
inline constexpr int32_t kApiValueCut = StatusCode(0x80080013);
inline constexpr int32_t kApiNameTooLong = StatusCode(0x80080014);
inline constexpr int32_t kApiCommandTooLong = StatusCode(0x80080020);

// Library.
inline constexpr int32_t kSmNoFreeServer = StatusCode(0x80090000);
inline constexpr int32_t kSmNotOpened = StatusCode(0x80090003);
inline constexpr int32_t kSmNameNotAccepted = StatusCode(0x80090005);
inline constexpr int32_t kSmNoSuchParam = StatusCode(0x80090006);
inline constexpr int32_t kSmChangesPending = StatusCode(0x80090007);
inline constexpr int32_t kSmTimeout = StatusCode(0x80090008);
inline constexpr int32_t kSmAuthFailed = StatusCode(0x80090009);
inline constexpr int32_t kSmConnectFailed = StatusCode(0x8009000A);
inline constexpr int32_t kSmNotFound = StatusCode(0x8009000B);
inline constexpr int32_t kSmNotThisKind = StatusCode(0x8009000C);
inline constexpr int32_t kSmCancelled = StatusCode(0x80090012);
inline constexpr int32_t kSmNoImplementation = StatusCode(0x80090013);
inline constexpr int32_t kSmTooManyRequests = StatusCode(0x80090014);

// Results of the legacy implementation that the mapping below knows.
inline constexpr int32_t kLegacyAuthFailed = StatusCode(0x80040201);
inline constexpr int32_t kLegacyTimeout = StatusCode(0x80040205);
inline constexpr int32_t kLegacyNotFound = StatusCode(0x80040206);
inline constexpr int32_t kLegacyConnectFailed = StatusCode(0x8004020B);
inline constexpr int32_t kLegacyConfigAuthFailed = StatusCode(0x80060301);
inline constexpr int32_t kLegacyNoLocalCopy = StatusCode(0x80060308);
inline constexpr int32_t kLegacyNoParam = StatusCode(0x8006030A);
inline constexpr int32_t kLegacyNoMappedParam = StatusCode(0x80060315);
inline constexpr int32_t kTransferTimeout = StatusCode(0x80070073);

// Implementation result -> public result, for OpenServer, the send-command
// operations, SendHttpRequestByInfo and ResetSystemBlock. Unlisted codes pass.
int32_t MapImplementationResult(int32_t status);
// GetParamValue: the "no such parameter" codes of both generations.
int32_t MapGetParamResult(int32_t status);
// UpdateRemoteConfigBlock and ReloadParams: only authentication and time-out
// are mapped; true when the mapped code ends the operation at once.
bool MapUpdateResult(int32_t status, int32_t& mapped);

}  // namespace devaccess
