#pragma once

#include <cstdint>
#include <string>

#include "ddns/ddns_client.h"

namespace ddns {

// LookupPublicIP: asks the four check-IP services at once, each from its own
// worker with its own DDNS client context (firmware "0000", the given MAC),
// and returns 0 with the dotted address of the first that answers, or -1
// when all four fail. Workers still running when it returns finish on their
// own; their state is shared with them, not kept on this call's stack.
// Note: It blocks the calling thread until the first success or the end.
int32_t LookupPublicIP(std::string& address, const char* mac_hex12, uint32_t timeout_s = 10,
                       const Environment& env = {});

// One worker's job, also usable alone: DDNSClient_Initial, GetPublicIP with
// the index, Release. Returns the first failing status.
int32_t PublicAddressWorker(const char* mac_hex12, uint32_t timeout_s, uint32_t index, uint32_t* address_be,
                            const Environment& env = {});

// Workers of LookupPublicIP that have not finished yet.
int PublicIPWorkersRunning();

}  // namespace ddns
