#pragma once

// Values that belong to the maker's site rather than to the program. There
// is no configuration file; the lab redirects these names through its own
// DNS server.
namespace site {

// Web hosts whose port 80 the Internet check connects to (two of one search
// provider, one of another).
inline constexpr const char* kInternetCheckHosts[3] = {"www.google.com", "www.google.de", "www.bing.com"};

// The hardware address text the gateway probe hands to the UPnP search.
inline constexpr const char* kGatewayProbeMac = "00A0B0C0D0E0";

}  // namespace site
