#pragma once

// Values that belong to the maker's site rather than to the program. There
// is no configuration file; the lab redirects these names through its own
// DNS server.
namespace site {

// The maker's name, as lists of cameras of many makers show it.
inline constexpr const char* kMakerName = "ORNX";

// Web hosts whose port 80 the Internet check connects to (two of one search
// provider, one of another).
inline constexpr const char* kInternetCheckHosts[3] = {"www.google.com", "www.google.de", "www.bing.com"};

// The hardware address text the gateway probe hands to the UPnP search.
inline constexpr const char* kGatewayProbeMac = "00A0B0C0D0E0";

// The maker's DDNS service (TCP 3495): the server the register and key
// requests go to.
inline constexpr const char* kDdnsServerHost = "ddns.haven77.net";

// The maker's DDNS domain: a bare host name given to snav gets it appended.
inline constexpr const char* kDdnsServiceDomain = "haven77.net";

// The public dynamic-DNS provider's member-update host: the update server of
// the derivative brand's DDNS service, shown as that provider's server name.
inline constexpr const char* kPublicDdnsUpdateHost = "members.dyndns.org";

// Check-IP hosts by service index (No-IP, DNSPark, DynDNS, TZO); their ports
// and reply markers are fixed by the services and live in the DDNS client.
inline constexpr const char* kCheckIpHosts[4] = {"ip1.dynupdate.no-ip.com", "ipdetect.dnspark.com",
                                                 "checkip.dyndns.org", "echo.tzo.com"};

// Firmware files: every header text byte is stored raised by this offset
// (and by its index); mkfirmware and the header reader share it.
inline constexpr unsigned char kFirmwareTextOffset = 0x35;

// Firmware files: the value that a tag 0x8003 record must carry for the
// header to count as this maker's.
inline constexpr unsigned int kFirmwareHeaderMarker = 0x5A4E3446;

}  // namespace site
