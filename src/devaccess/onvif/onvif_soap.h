#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

// SOAP envelopes as ONVIF devices take them, and the reading of their replies.
namespace devaccess::onvif {

enum class SoapVersion { k12, k11 };

inline constexpr std::string_view kDeviceNs = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr std::string_view kMediaNs = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr std::string_view kSchemaNs = "http://www.onvif.org/ver10/schema";

// A compact envelope: body is the operation's element (in its namespace),
// header the header's content ("" for none; a UsernameToken uses prefix s).
std::string BuildEnvelope(SoapVersion version, std::string_view header, std::string_view body);
// "<Op xmlns="ns">inner</Op>".
std::string Operation(std::string_view ns, std::string_view op, std::string_view inner = {});
// The action URI of an operation: ns + "/" + op.
std::string Action(std::string_view ns, std::string_view op);
// SOAP 1.2: application/soap+xml with charset and, when wanted, action=;
// SOAP 1.1: text/xml (the action goes into the SOAPAction header instead).
std::string ContentType(SoapVersion version, std::string_view action, bool with_action);

struct SoapReply {
  int32_t status = 0;           // kOnvifOk or a failure of onvif_status.h
  pugi::xml_document document;  // owns the nodes below
  pugi::xml_node response;      // the Body's first element (the answer or the Fault)
  std::string fault_code;       // "Sender", "Receiver", "VersionMismatch" (local names)
  std::string fault_subcode;    // "ter:NotAuthorized" as the device wrote it
  std::string fault_reason;
};

// Reads an HTTP reply: a SOAP envelope (either version) with an answer or a
// fault, an HTTP status without one, or nothing.
void ParseSoapReply(int http_status, std::string_view body, SoapReply& out);

}  // namespace devaccess::onvif
