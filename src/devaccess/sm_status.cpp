/*
 * Translates result codes of the implementations and the network layer into the library's public
 * codes; any code not listed passes through unchanged, so callers can still see
 * implementation-specific codes.
 */
#include "devaccess/sm_status.h"

namespace devaccess {

int32_t MapImplementationResult(int32_t status) {
  switch (status) {
    case kLegacyConnectFailed: return kSmConnectFailed;
    case kLegacyAuthFailed:
    case kLegacyConfigAuthFailed:
    case kHttpAuthFailed: return kSmAuthFailed;
    case kNetCancelled: return kSmCancelled;
    case kLegacyTimeout:
    case kNetTimedOut:
    case kTransferTimeout: return kSmTimeout;
    case kLegacyNotFound:
    case kHttpNotFound: return kSmNotFound;
    case kApiTooManyRequests: return kSmTooManyRequests;
    default: return status;
  }
}

int32_t MapGetParamResult(int32_t status) {
  switch (status) {
    case kLegacyNoParam:
    case kLegacyNoMappedParam:
    case kApiNoParam: return kSmNoSuchParam;
    default: return status;
  }
}

// Every code is copied into mapped, and only authentication and time-out codes return true; with
// false the caller goes on, as UpdateRemoteConfigBlock does to clear its flag and reset.
bool MapUpdateResult(int32_t status, int32_t& mapped) {
  switch (status) {
    case kHttpAuthFailed:
    case kLegacyAuthFailed:
    case kLegacyConfigAuthFailed: mapped = kSmAuthFailed; return true;
    case kLegacyTimeout:
    case kNetTimedOut:
    case kTransferTimeout: mapped = kSmTimeout; return true;
    default: mapped = status; return false;
  }
}

}  // namespace devaccess
