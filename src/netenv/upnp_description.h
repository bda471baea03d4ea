#pragma once

// Reading a gateway's device description: the walk from the root device to
// a WAN connection service. Pure: works on a body already fetched.

#include <cstdint>

#include "devaccess/xml/xml_processor.h"
#include "netenv/upnp_control_point.h"

// Loads body (length bytes of a buffer of size bytes) into document and
// fills service. description_port is the port the description came from;
// gateway_be names the gateway in the host texts. Returns 0,
// UPNPCP_E_XML or UPNPCP_E_MISSING.
int32_t UPnPXmlParser_IGDDescription(XML_Document* document, char* body, int32_t size, int32_t length,
                                     int32_t description_port, uint32_t gateway_be, UPnPWANService* service);

// The walk itself over a loaded document: root device, InternetGatewayDevice,
// WANDevice, WANConnectionDevice, then a WANPPPConnection or else a
// WANIPConnection service and its three URLs.
int32_t UPnPXmlParser_FindWANIPConnService(XML_Document* document, int32_t base_port, UPnPWANService* service);
