// Measures the device access library on loopback:
//  1. a 5 MiB body fetched through HttpTransaction, against curl fetching the
//     same body from the same lighttpd in the same run (goal: within 1.2x);
//  2. 1000 ServerManager_GetParamValue lookups on a 40 KiB cache (goal: under
//     5 ms in all).
// Usage: http_bench [ROUNDS]
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "devaccess/http_transaction.h"
#include "devaccess/net_status.h"
#include "devaccess/server_manager.h"
#include "devaccess/sm_status.h"
#include "lighttpd_server.h"

using namespace devaccess;
using Clock = std::chrono::steady_clock;

namespace {

// Converts a steady-clock span to milliseconds as a double, so fractions of a millisecond are kept
// in the medians.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, sorts it and returns the element at size/2, which is the upper middle for an even
// count: with 30 rounds it returns the 16th smallest (index 15). An empty vector is never passed,
// because rounds is at least 1 and the lookup loop always makes 5 runs.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs one transaction for /open/body.bin with a 10000 timeout, then reads the body into the
// buffer. It succeeds only when both calls return kNetOk and exactly expect bytes arrived, so a
// short body counts as a failure.
bool FetchOurs(NetService& service, uint16_t port, std::vector<char>& buffer, size_t expect) {
  HttpTarget target;
  SetTargetHost(target, "127.0.0.1", port);
  SetTargetText(target.path, "/open/body.bin");
  HttpResult result;
  if (RunHttpTransaction(service, target, 10000, result) != kNetOk) return false;
  size_t received = 0;
  return ReadBodyToBuffer(service, result.connection, buffer.data(), buffer.size(), received) == kNetOk &&
         received == expect;
}

// Spawns curl silently with -f, so an HTTP error gives a non-zero exit, and with -0 for HTTP/1.0,
// discarding the body. Its timing therefore includes process start-up, and it succeeds only on a
// normal exit with status 0.
bool FetchCurl(uint16_t port) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/open/body.bin";
  const char* argv[] = {"curl", "-s", "-f", "-0", "-o", "/dev/null", url.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 30 rounds; atoi turns a non-number into 0, and std::max lifts that or any negative
  // count to 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  if (!interop::LighttpdServer::Available()) {
    std::fprintf(stderr, "lighttpd is not installed\n");
    return 1;
  }
  interop::LighttpdServer server;
  if (!server.Start({{"root", "pass"}})) {
    std::fprintf(stderr, "lighttpd did not start\n");
    return 1;
  }
  const size_t body_size = 5u * 1024 * 1024;
  // Writes the 5,242,880-byte body of 'x' into the server's web folder before any fetch asks for
  // it.
  std::ofstream(server.WebFile("open/body.bin"), std::ios::binary) << std::string(body_size, 'x');

  NetServiceOptions options;
  options.read_system_dns = false;
  std::unique_ptr<NetService> service;
  if (NetService::Create(options, service) != kNetOk) return 1;
  // The buffer is 1024 bytes larger than the body.
  std::vector<char> buffer(body_size + 1024);

  // Warm both paths once, then alternate so that both see the same machine.
  if (!FetchOurs(*service, server.port(), buffer, body_size) || !FetchCurl(server.port())) {
    std::fprintf(stderr, "warm-up fetch failed\n");
    return 1;
  }
  std::vector<double> ours, curl;
  // Each round times our fetch and then curl's right after it, so both see the same load; a single
  // failed fetch ends the run with 1.
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    if (!FetchOurs(*service, server.port(), buffer, body_size)) return 1;
    auto t1 = Clock::now();
    if (!FetchCurl(server.port())) return 1;
    auto t2 = Clock::now();
    ours.push_back(Ms(t1 - t0));
    curl.push_back(Ms(t2 - t1));
  }
  // Compares medians rather than means, so one slow round does not skew the result: for example,
  // 40 ms against 36 ms gives 1.11, which is inside the 1.2 goal.
  double ratio = Median(ours) / Median(curl);
  std::printf("5 MiB body, %d rounds: HttpTransaction median %.2f ms, curl median %.2f ms, ratio %.2f (goal <= 1.2)\n",
              rounds, Median(ours), Median(curl), ratio);

  // A 40 KiB parameter cache, served as the device's getparam_cache reply.
  std::string cache = "capability_api_httpversion='0300a'\r\nfirmwareversion='KM6020-ORNX-0213'\r\n";
  // Adds names until the text reaches 40*1024 = 40960 bytes. The i % 37 prefix spreads them over
  // 37 groups, and the trailing i keeps every name distinct.
  std::vector<std::string> names;
  for (int i = 0; cache.size() < 40 * 1024; ++i) {
    names.push_back("group" + std::to_string(i % 37) + "_item_i" + std::to_string(i));
    cache += names.back() + "='value number " + std::to_string(i) + "'\r\n";
  }
  std::filesystem::create_directories(server.WebFile("cgi-bin/admin"));
  // The cache text is served as a static file at the path the library asks for.
  std::ofstream(server.WebFile("cgi-bin/admin/getparam_cache.cgi"), std::ios::binary) << cache;
  ServerManager_VersionInfo version{};
  ServerManager_GetVersionInfo(&version);
  ServerManagerHandle library = nullptr;
  ServerHandle handle = nullptr;
  ServerInfo info{};
  std::snprintf(info.host, sizeof info.host, "127.0.0.1");
  info.http_port = server.port();
  info.timeout_ms = 10000;
  char model[48];
  // The calls short-circuit in order, so a server is only created, configured and opened after the
  // previous step returned kSmOk; model receives up to 48 bytes.
  if (ServerManager_Initial(&library, service.get(), 1, 0, &version) != kSmOk ||
      ServerManager_CreateServer(library, &handle) != kSmOk || ServerManager_SetServerInfo(handle, &info) != kSmOk ||
      ServerManager_OpenServer(handle, model, sizeof model) != kSmOk) {
    std::fprintf(stderr, "open failed\n");
    return 1;
  }
  std::vector<double> runs;
  // Makes five timed runs of 1000 lookups each and reports the median and the best.
  for (int run = 0; run < 5; ++run) {
    auto t0 = Clock::now();
    for (int i = 0; i < 1000; ++i) {
      // Spread over the whole cache; the last names are the far end.
      const std::string& name = names[(static_cast<size_t>(i) * 7919) % names.size()];
      // length is reset to the 64-byte room before every call.
      char value[64];
      int32_t length = sizeof value;
      if (ServerManager_GetParamValue(handle, name.c_str(), value, &length) != kSmOk) return 1;
    }
    runs.push_back(Ms(Clock::now() - t0));
  }
  std::printf("1000 GetParamValue lookups on a %zu-byte cache (%zu names): median %.3f ms, best %.3f ms (goal < 5 ms)\n",
              cache.size(), names.size(), Median(runs), *std::min_element(runs.begin(), runs.end()));
  ServerManager_Release(&library);
  return 0;
}
