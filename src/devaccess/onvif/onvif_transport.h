#pragma once

#include <string>
#include <string_view>

#include "devaccess/net_service.h"
#include "devaccess/onvif/onvif_client.h"

// The client's HTTP/1.1 POST over the network service: one connection a call
// (Connection: close), the reply read until the device closes.
namespace devaccess::onvif {

// The request as sent (pure, for tests).
std::string ComposeSoapPost(const HttpExchange& ex);
// Reads a whole reply (status line, headers, a Content-Length, chunked or
// closing body); false when it is not HTTP.
bool ParseHttpAnswer(std::string_view raw, HttpAnswer& out);

// A SoapTransport over service. Blocks the calling thread (never the
// service's worker) for at most timeout_ms.
SoapTransport NetServiceTransport(NetService& service);

}  // namespace devaccess::onvif
