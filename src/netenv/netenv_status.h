#pragma once

#include <cstdint>

// Status codes of the network environment layer: the small HTTP client
// (HTTPClient_) and the UPnP control point (UPNPControlPoint_).

// Small HTTP client, argument checks.
enum : int32_t {
  HTTPCLIENT_OK = 0,
  HTTPCLIENT_E_HANDLE = static_cast<int32_t>(0x80010001),        // null handle or out pointer
  HTTPCLIENT_E_VERSION = static_cast<int32_t>(0x80010002),       // create: wrong version
  HTTPCLIENT_E_NOMEMORY = static_cast<int32_t>(0x80010003),      // create: out of memory
  HTTPCLIENT_E_BUSY = static_cast<int32_t>(0x80010004),          // release: a request is under way
  HTTPCLIENT_E_INFO = static_cast<int32_t>(0x80010007),          // no request record
  HTTPCLIENT_E_RUNNING = static_cast<int32_t>(0x80010008),       // a request is under way
  HTTPCLIENT_E_TIMEOUTARG = static_cast<int32_t>(0x8001000C),    // time-out 0
  HTTPCLIENT_E_BUFFERARG = static_cast<int32_t>(0x8001000D),     // no reply buffer
  HTTPCLIENT_E_BUFFERSIZEARG = static_cast<int32_t>(0x8001000E), // reply buffer size 0
  HTTPCLIENT_E_PROXYPORT = static_cast<int32_t>(0x80010010),
  HTTPCLIENT_E_PROXYHOST = static_cast<int32_t>(0x80010011),
  HTTPCLIENT_E_PORT = static_cast<int32_t>(0x80010012),
  HTTPCLIENT_E_HOST = static_cast<int32_t>(0x80010013),
  HTTPCLIENT_E_PATH = static_cast<int32_t>(0x80010014),
};

// Small HTTP client, failures of a request.
enum : int32_t {
  HTTPCLIENT_E_SOCKET = static_cast<int32_t>(0x80010016),             // a wait finds no socket
  HTTPCLIENT_E_NONBLOCKING = static_cast<int32_t>(0x80010017),
  HTTPCLIENT_E_SOCKETSELECTERROR = static_cast<int32_t>(0x80010018),  // the wait failed
  HTTPCLIENT_E_SEND = static_cast<int32_t>(0x80010019),
  HTTPCLIENT_E_RECV = static_cast<int32_t>(0x8001001A),
  HTTPCLIENT_E_CONNECTTIMEOUT = static_cast<int32_t>(0x8001001B),
  HTTPCLIENT_E_RECVBUF = static_cast<int32_t>(0x8001001C),
  HTTPCLIENT_E_RECVTIMEOUT = static_cast<int32_t>(0x8001001D),
  HTTPCLIENT_E_SENDBUF = static_cast<int32_t>(0x8001001E),
  HTTPCLIENT_E_SENDTIMEOUT = static_cast<int32_t>(0x8001001F),
  HTTPCLIENT_E_RESOLVE = static_cast<int32_t>(0x80010020),
  HTTPCLIENT_E_SOCKETCREATE = static_cast<int32_t>(0x80010021),
  HTTPCLIENT_E_SOCKETCLOSED = static_cast<int32_t>(0x80010022),
  HTTPCLIENT_E_CHUNKLEN = static_cast<int32_t>(0x80010024),
  HTTPCLIENT_E_BUFFERFULL = static_cast<int32_t>(0x80010026),  // the body filled the reply buffer
  HTTPCLIENT_E_STATUS = static_cast<int32_t>(0x80010100),      // plus the status's position
  HTTPCLIENT_E_UNAUTHORIZED = static_cast<int32_t>(0x80010112),       // 401
  HTTPCLIENT_E_PROXYUNAUTHORIZED = static_cast<int32_t>(0x80010118),  // 407
};

// Small HTTP client, signals that make the loop run the same step again.
enum : int32_t {
  HTTPCLIENT_W_WAITEMPTY = 0x70010001,  // the wait ended with nothing ready
  HTTPCLIENT_W_NOTINSET = 0x70010002,   // the socket was not in the ready set
  HTTPCLIENT_W_WOULDBLOCK = 0x70010003,
};

inline constexpr uint32_t HTTPCLIENT_VERSION = 0x03020001;

// UPnP control point.
enum : int32_t {
  UPNPCP_OK = 0,
  UPNPCP_FAIL = -1,
  UPNPCP_E_VERSION = static_cast<int32_t>(0x80010001),
  UPNPCP_E_NOMEMORY = static_cast<int32_t>(0x80010002),
  UPNPCP_E_INVALIDARG = static_cast<int32_t>(0x80010003),  // also an invalid gateway, local address or MAC
  UPNPCP_E_EVENT = static_cast<int32_t>(0x80010004),
  UPNPCP_E_SEMAPHORE = static_cast<int32_t>(0x80010008),
  UPNPCP_E_SOCKET = static_cast<int32_t>(0x80010009),      // a UDP socket cannot be created
  UPNPCP_E_MISSING = static_cast<int32_t>(0x80010011),     // a required value is missing from an answer
  UPNPCP_E_HTTPCLIENT = static_cast<int32_t>(0x80010014),
  UPNPCP_E_XML = static_cast<int32_t>(0x80010015),
};

inline constexpr uint32_t UPNPCP_VERSION = 0x03000102;
