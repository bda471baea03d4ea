/*
 * Builds ONVIF SOAP requests as strings and sorts HTTP replies into an ONVIF status. Request
 * pieces nest: Operation gives the body element, BuildEnvelope wraps it, and Action and
 * ContentType supply the headers. ParseSoapReply keeps the parsed document in the SoapReply, so
 * its response node stays valid as long as that reply lives.
 */
#include "devaccess/onvif/onvif_soap.h"

#include "devaccess/onvif/onvif_status.h"
#include "devaccess/onvif/onvif_xml.h"

namespace devaccess::onvif {
namespace {

constexpr std::string_view kSoap12Ns = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view kSoap11Ns = "http://schemas.xmlsoap.org/soap/envelope/";

}  // namespace

// No Header element at all is written for an empty header. Header and body are inserted verbatim.
std::string BuildEnvelope(SoapVersion version, std::string_view header, std::string_view body) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"";
  out += version == SoapVersion::k12 ? kSoap12Ns : kSoap11Ns;
  out += "\">";
  if (!header.empty()) out.append("<s:Header>").append(header).append("</s:Header>");
  out.append("<s:Body>").append(body).append("</s:Body></s:Envelope>");
  return out;
}

// Operation(kDeviceNs, "GetHostname") gives a self-closing element with xmlns set to the device
// namespace. inner is not escaped.
std::string Operation(std::string_view ns, std::string_view op, std::string_view inner) {
  std::string out = "<";
  out.append(op).append(" xmlns=\"").append(ns).append("\"");
  if (inner.empty()) return out + "/>";
  return out.append(">").append(inner).append("</").append(op).append(">");
}

std::string Action(std::string_view ns, std::string_view op) {
  return std::string(ns) + "/" + std::string(op);
}

std::string ContentType(SoapVersion version, std::string_view action, bool with_action) {
  // SOAP 1.1 ignores action and with_action.
  if (version == SoapVersion::k11) return "text/xml; charset=utf-8";
  std::string out = "application/soap+xml; charset=utf-8";
  if (with_action) out.append("; action=\"").append(action).append("\"");
  return out;
}

void ParseSoapReply(int http_status, std::string_view body, SoapReply& out) {
  // Cleared so a reused reply holds nothing from the previous exchange.
  out.response = {};
  out.fault_code.clear();
  out.fault_subcode.clear();
  out.fault_reason.clear();
  // Separates an empty 200 body from unparsable text.
  bool blank = body.find_first_not_of(" \t\r\n") == std::string_view::npos;
  pugi::xml_node envelope;
  if (!blank && out.document.load_buffer(body.data(), body.size()))
    envelope = out.document.document_element();
  // Without an envelope, the status comes from HTTP alone: 401 gives not authorized, 200 gives
  // empty or bad, anything else gives the HTTP status.
  if (!envelope || LocalName(envelope.name()) != "Envelope") {
    if (http_status == 401) out.status = kOnvifNotAuthorized;
    else if (http_status == 200) out.status = blank ? kOnvifEmptyResponse : kOnvifBadResponse;
    else out.status = kOnvifHttpStatus;
    return;
  }
  pugi::xml_node first;
  if (pugi::xml_node b = Child(envelope, "Body"))
    for (first = b.first_child(); first && first.type() != pugi::node_element;) first = first.next_sibling();
  out.response = first;
  if (first && LocalName(first.name()) == "Fault") {
    // 1.2: Code/Value, Code/Subcode/Value, Reason/Text; 1.1: faultcode, faultstring, and
    // the subcode, when given, in detail.
    std::string code = Text(ChildPath(first, {"Code", "Value"}));
    if (code.empty()) code = Text(Child(first, "faultcode"));
    out.fault_code = std::string(LocalName(code.c_str()));
    out.fault_subcode = Text(ChildPath(first, {"Code", "Subcode", "Value"}));
    if (out.fault_subcode.empty()) out.fault_subcode = Text(Descendant(Child(first, "detail"), "Code"));
    out.fault_reason = Text(ChildPath(first, {"Reason", "Text"}));
    if (out.fault_reason.empty()) out.fault_reason = Text(Child(first, "faultstring"));
    std::string_view sub = LocalName(out.fault_subcode.c_str());
    // VersionMismatch is checked first. After that, HTTP 401 turns any other fault into not
    // authorized.
    if (out.fault_code == "VersionMismatch") out.status = kOnvifVersionMismatch;
    else if (sub == "NotAuthorized" || http_status == 401) out.status = kOnvifNotAuthorized;
    else if (sub == "ActionNotSupported") out.status = kOnvifActionNotSupported;
    else out.status = kOnvifFault;
    return;
  }
  // Success needs both HTTP 200 and a Body element. A fault-free envelope under 500 gives
  // kOnvifHttpStatus.
  if (http_status == 401) out.status = kOnvifNotAuthorized;
  else if (http_status != 200) out.status = kOnvifHttpStatus;
  else out.status = first ? kOnvifOk : kOnvifBadResponse;
}

}  // namespace devaccess::onvif
