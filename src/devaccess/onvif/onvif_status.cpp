/*
 * Maps ONVIF client status codes to fixed English text. The default case covers the network
 * service's codes and any unknown code, so the result is never null.
 */
#include "devaccess/onvif/onvif_status.h"

namespace devaccess::onvif {

const char* OnvifStatusText(int32_t status) {
  switch (status) {
    case kOnvifOk: return "success";
    case kOnvifNotAuthorized: return "the device refused the user name or password (ter:NotAuthorized)";
    case kOnvifActionNotSupported: return "the device does not support this operation (ter:ActionNotSupported)";
    case kOnvifFault: return "the device answered with a SOAP fault";
    case kOnvifBadResponse: return "the device's answer is not the expected SOAP message";
    case kOnvifHttpStatus: return "the device answered with an HTTP error and no SOAP fault";
    case kOnvifVersionMismatch: return "the device does not take this SOAP version";
    case kOnvifEmptyResponse: return "the device answered with an empty body";
    case kOnvifTimedOut: return "the device did not answer in time";
    case kOnvifUploadRefused: return "the device refused the firmware image (HTTP 415 or 500)";
    case kOnvifBadUploadUri: return "the device gave an upload address other than http://";
    default: return "the exchange with the device failed";
  }
}

}  // namespace devaccess::onvif
