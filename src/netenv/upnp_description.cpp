/*
 * Reads a gateway's device description, already fetched, and finds its WAN connection service.
 * UPnPXmlParser_IGDDescription loads the body, takes a base port from URLBase, runs the walk, then
 * formats the gateway and host texts. The walk goes from the root device through
 * InternetGatewayDevice, WANDevice and WANConnectionDevice with SearchEmbedded, picks a service
 * with FindService and reads its URLs with ServiceURL. Every helper shares the document's cursor:
 * each resets the child position before looking, and each successful search leaves the found
 * element as the main position that the next step starts from.
 */
#include "netenv/upnp_description.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "netenv/netenv_log.h"
#include "netenv/upnp_ssdp.h"

namespace {

constexpr const char* kFind = "UPnPXmlParser_FindWANIPConnService";
// Size of every buffer that receives an element's text.
constexpr int32_t kTextSize = 512;

// The text of the main element's first child of that name.
bool ChildText(XML_Document* d, const char* name, char* out, int32_t size) {
  // Without the reset, a child placed before where an earlier lookup left the cursor would not be
  // found.
  XML_ResetChildPosition(d);
  if (XML_FindChildElement(d, name) != XML_FOUND) return false;
  return XML_GetChildData(d, out, size) == XML_OK;
}

// Substring match, so "urn:schemas-upnp-org:device:WANDevice:1" matches "WANDevice" whatever its
// version.
bool TypeContains(XML_Document* d, const char* needle) {
  char type[kTextSize];
  return ChildText(d, "deviceType", type, sizeof type) && std::strstr(type, needle) != nullptr;
}

// Depth first through the main device's deviceList: each device is tested
// by its deviceType, and when it does not match its own deviceList is
// searched before its next sibling. A match leaves the matching device as
// the main position; otherwise the cursor is back on the device it started
// from.
bool SearchEmbedded(XML_Document* d, const char* needle) {
  XML_ResetChildPosition(d);
  if (XML_FindChildElement(d, "deviceList") != XML_FOUND) return false;
  XML_EnterElement(d);  // main: deviceList
  XML_EnterElement(d);  // parent: deviceList, no main
  // Each found device becomes the main position. A failed recursive call leaves its two entered
  // levels, which puts the cursor back on that device, so the loop goes on to the next sibling.
  while (XML_FindElement(d, "device") == XML_FOUND) {
    // On success nothing is left, so the cursor stays inside the matching device for the next step
    // of the walk.
    if (TypeContains(d, needle) || SearchEmbedded(d, needle)) return true;
  }
  XML_LeaveElement(d);
  XML_LeaveElement(d);
  return false;
}

// Looks through the services of the main device's serviceList for a type
// containing needle; leaves it as the main position.
bool FindService(XML_Document* d, const char* needle) {
  // Searches one level only, with the same enter-twice cursor handling as SearchEmbedded; on
  // failure the cursor returns to the device.
  XML_ResetChildPosition(d);
  if (XML_FindChildElement(d, "serviceList") != XML_FOUND) return false;
  XML_EnterElement(d);
  XML_EnterElement(d);
  while (XML_FindElement(d, "service") == XML_FOUND) {
    char type[kTextSize];
    if (ChildText(d, "serviceType", type, sizeof type) && std::strstr(type, needle) != nullptr) return true;
  }
  XML_LeaveElement(d);
  XML_LeaveElement(d);
  return false;
}

bool ServiceURL(XML_Document* d, const char* name, int32_t base_port, bool may_be_empty, char* path,
                int32_t& port) {
  char url[kTextSize];
  if (!ChildText(d, name, url, sizeof url)) return false;
  port = base_port;
  if (url[0] == '\0') {
    path[0] = '\0';
    return may_be_empty;
  }
  return netenv::ParseURL(url, std::strlen(url), port, path, netenv::kUrlPathMax + 1) == UPNPCP_OK;
}

}  // namespace

int32_t UPnPXmlParser_FindWANIPConnService(XML_Document* d, int32_t base_port, UPnPWANService* service) {
  XML_ResetPosition(d);
  // Moves to the document's first element, then to its device child.
  if (XML_FindElement(d, nullptr) != XML_FOUND || XML_FindChildElement(d, "device") != XML_FOUND) {
    netenv::LogRoutine(kFind, "Find root device failed");
    return UPNPCP_E_MISSING;
  }
  // Makes the root device the main position so ChildText looks among its children.
  XML_EnterElement(d);
  char type[kTextSize];
  if (!ChildText(d, "deviceType", type, sizeof type)) {
    netenv::LogRoutine(kFind, "Find root device failed");
    return UPNPCP_E_MISSING;
  }
  // The root device may itself be the gateway; only when it is not are its embedded devices
  // searched.
  if (std::strstr(type, "InternetGatewayDevice") == nullptr && !SearchEmbedded(d, "InternetGatewayDevice")) {
    netenv::LogRoutine(kFind, "Find InternetGatewayDevice failed");
    return UPNPCP_E_MISSING;
  }
  if (!SearchEmbedded(d, "WANDevice")) {
    netenv::LogRoutine(kFind, "Find WANDevice failed");
    return UPNPCP_E_MISSING;
  }
  if (!SearchEmbedded(d, "WANConnectionDevice")) {
    netenv::LogRoutine(kFind, "Find WANConnectionDevice failed");
    return UPNPCP_E_MISSING;
  }
  // PPP is tried first, so when both services exist kind is 2. A failed FindService leaves the
  // cursor on the WANConnectionDevice, so the IP lookup still starts there.
  if (FindService(d, "WANPPPConnection")) {
    service->kind = 2;
  } else if (FindService(d, "WANIPConnection")) {
    service->kind = 1;
  } else {
    return UPNPCP_E_MISSING;
  }
  if (!ServiceURL(d, "SCPDURL", base_port, false, service->description_path, service->description_port)) {
    netenv::LogRoutine(kFind, "Retrieve service description port and path failed");
    return UPNPCP_E_MISSING;
  }
  if (!ServiceURL(d, "controlURL", base_port, false, service->control_path, service->control_port)) {
    netenv::LogRoutine(kFind, "Retrieve service control port and path failed");
    return UPNPCP_E_MISSING;
  }
  // Only the event URL may be empty; its port then stays base_port.
  if (!ServiceURL(d, "eventSubURL", base_port, true, service->event_path, service->event_port)) {
    netenv::LogRoutine(kFind, "Retrieve service eventing port and path failed");
    return UPNPCP_E_MISSING;
  }
  return UPNPCP_OK;
}

int32_t UPnPXmlParser_IGDDescription(XML_Document* d, char* body, int32_t size, int32_t length,
                                     int32_t description_port, uint32_t gateway_be, UPnPWANService* service) {
  constexpr const char* kRoutine = "UPnPXmlParser_IGDDescription";
  *service = UPnPWANService{};
  int32_t r = XML_SetBuffer(d, body, size, length);
  if (r != XML_OK) {
    netenv::LogRoutine(kRoutine, "XML_SetBuffer failed: %d", r);
    return UPNPCP_E_XML;
  }

  int32_t base_port = description_port;
  char base[kTextSize];
  XML_ResetPosition(d);
  if (XML_FindElement(d, nullptr) == XML_FOUND && ChildText(d, "URLBase", base, sizeof base) && base[0] != '\0' &&
      std::strncmp(base, "http://", 7) == 0) {
    int32_t port = base_port;
    if (netenv::ParseURLPort(base, std::strlen(base), port) == UPNPCP_OK) base_port = port;
  }

  if (UPnPXmlParser_FindWANIPConnService(d, base_port, service) != UPNPCP_OK) {
    netenv::LogRoutine(kRoutine, "WAN{IP/PPP}Connection service not found");
    *service = UPnPWANService{};
    return UPNPCP_E_MISSING;
  }
  in_addr gateway{gateway_be};
  inet_ntop(AF_INET, &gateway, service->gateway, sizeof service->gateway);
  // "%s:%d" of a dotted address and a port is at most 21 characters, which fits the 24-byte host
  // texts.
  std::snprintf(service->control_host, sizeof service->control_host, "%s:%d", service->gateway,
                static_cast<int>(service->control_port));
  std::snprintf(service->event_host, sizeof service->event_host, "%s:%d", service->gateway,
                static_cast<int>(service->event_port));
  return UPNPCP_OK;
}
