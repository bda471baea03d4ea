#pragma once

#include <cstdint>

#include "devaccess/net_status.h"

// Status codes of the ONVIF client, beside the network service's: a device's
// refusal keeps its own words (the fault's subcode), every other failure names
// what the reply lacked.
namespace devaccess::onvif {

inline constexpr int32_t kOnvifOk = 0;
inline constexpr int32_t kOnvifNotAuthorized = StatusCode(0x800C0001);       // ter:NotAuthorized, HTTP 401
inline constexpr int32_t kOnvifActionNotSupported = StatusCode(0x800C0002);  // ter:ActionNotSupported
inline constexpr int32_t kOnvifFault = StatusCode(0x800C0003);               // any other SOAP fault
inline constexpr int32_t kOnvifBadResponse = StatusCode(0x800C0004);         // not the expected envelope
inline constexpr int32_t kOnvifHttpStatus = StatusCode(0x800C0005);          // HTTP 400/500 without a fault
inline constexpr int32_t kOnvifVersionMismatch = StatusCode(0x800C0006);     // the device refused SOAP 1.2
inline constexpr int32_t kOnvifEmptyResponse = StatusCode(0x800C0007);       // HTTP 200 without a body
inline constexpr int32_t kOnvifTimedOut = StatusCode(0x800C0008);            // the whole exchange's time-out
inline constexpr int32_t kOnvifUploadRefused = StatusCode(0x800C0009);       // the firmware POST got 415 or 500
inline constexpr int32_t kOnvifBadUploadUri = StatusCode(0x800C000A);        // not an http:// UploadUri

// Words for a status code (also the network service's), never empty.
const char* OnvifStatusText(int32_t status);

}  // namespace devaccess::onvif
