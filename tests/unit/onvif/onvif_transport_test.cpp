#include "devaccess/onvif/onvif_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "devaccess/net_status.h"

namespace devaccess::onvif {
namespace {

TEST(OnvifTransport, ComposesThePost) {
  HttpExchange ex;
  ex.host = "192.168.0.5";
  ex.port = 8080;
  ex.path = "/onvif/device_service";
  ex.content_type = "text/xml; charset=utf-8";
  ex.soap_action = "\"http://www.onvif.org/ver10/device/wsdl/GetHostname\"";
  ex.body = "<x/>";
  EXPECT_EQ(ComposeSoapPost(ex),
            "POST /onvif/device_service HTTP/1.1\r\nHost: 192.168.0.5:8080\r\n"
            "Content-Type: text/xml; charset=utf-8\r\nContent-Length: 4\r\n"
            "SOAPAction: \"http://www.onvif.org/ver10/device/wsdl/GetHostname\"\r\n"
            "Connection: close\r\n\r\n<x/>");
}

TEST(OnvifTransport, ReadsReplies) {
  struct Case {
    const char* name;
    std::string raw;
    bool ok;
    int status;
    std::string body;
    size_t challenges;
  } cases[] = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, 200, "hello", 0},
      {"until close", "HTTP/1.0 500 Internal\r\nContent-Type: text/xml\r\n\r\n<a/>", true, 500, "<a/>", 0},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=1\r\nde\r\n0\r\n\r\n", true,
       200, "abcde", 0},
      {"two challenges", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest a=1\r\nwww-authenticate: Digest b=2"
       "\r\nContent-Length: 0\r\n\r\n", true, 401, "", 2},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", false, 0, "", 0},
      {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, 0, "", 0},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, 0, "", 0},
      {"no end of header", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", false, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswer a;
    ASSERT_EQ(ParseHttpAnswer(c.raw, a), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.www_authenticate.size(), c.challenges);
  }
}

// A one-shot server on loopback: reads the request, sends reply, closes.
class OneShotServer {
 public:
  explicit OneShotServer(std::string reply, bool answer = true) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 1);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this, reply, answer] {
      int c = accept(fd_, nullptr, nullptr);
      char buf[8192];
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n > 0) request.assign(buf, static_cast<size_t>(n));
      if (answer) {
        send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      } else {
        recv(c, buf, sizeof buf, 0);  // holds the connection until the client gives up
      }
      close(c);
    });
  }
  ~OneShotServer() {
    thread_.join();
    close(fd_);
  }
  uint16_t port = 0;
  std::string request;

 private:
  int fd_ = -1;
  std::thread thread_;
};

TEST(OnvifTransport, PostsOverTheNetworkService) {
  std::unique_ptr<NetService> service;
  ASSERT_EQ(NetService::Create(NetServiceOptions{}, service), kNetOk);
  SoapTransport transport = NetServiceTransport(*service);
  HttpExchange ex;
  ex.host = "127.0.0.1";
  ex.path = "/onvif/device_service";
  ex.content_type = "application/soap+xml; charset=utf-8";
  ex.body = "<e/>";
  {
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\n<r/>");
    ex.port = server.port;
    HttpAnswer a;
    ASSERT_EQ(transport(ex, 5000, a), kNetOk);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "<r/>");
  }
  {
    OneShotServer silent("", false);
    ex.port = silent.port;
    HttpAnswer a;
    EXPECT_EQ(transport(ex, 300, a), kNetTimedOut);
  }
}

}  // namespace
}  // namespace devaccess::onvif
