#pragma once

#include "support/loopback_socket.h"
#include "support/wait_for.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devaccess/md5.h"

extern char** environ;

namespace interop {

// A real lighttpd on 127.0.0.1 and a free port, with Digest and Basic
// authentication from an htdigest file written here. Started from a config
// in a fresh temporary folder; stopped and removed by the destructor.
//   /digest/...  Digest, realm "cam"    /basic/...  Basic, realm "cam"
//   /open/...    no authentication
class LighttpdServer {
 public:
  static constexpr const char* kBinary = "/usr/sbin/lighttpd";
  static constexpr const char* kRealm = "cam";

  static bool Available() { return access(kBinary, X_OK) == 0; }

  // users: name and password pairs.
  bool Start(const std::vector<std::pair<std::string, std::string>>& users) {
    char templ[] = "/tmp/snav-lighttpd-XXXXXX";
    if (mkdtemp(templ) == nullptr) return false;
    dir_ = templ;
    for (const char* sub : {"www/digest", "www/basic", "www/open"}) std::filesystem::create_directories(dir_ / sub);
    std::ofstream users_file(dir_ / "htdigest");
    for (const auto& [user, password] : users)
      users_file << user << ':' << kRealm << ':' << devaccess::Md5Hex(user + ":" + kRealm + ":" + password) << '\n';
    users_file.close();
    port_ = testing_support::FreeLoopbackPort();
    std::ofstream conf(dir_ / "lighttpd.conf");
    conf << "server.document-root = \"" << (dir_ / "www").string() << "\"\n"
         << "server.bind = \"127.0.0.1\"\n"
         << "server.port = " << port_ << "\n"
         << "server.errorlog = \"" << (dir_ / "error.log").string() << "\"\n"
         << "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_accesslog\")\n"
         << "accesslog.filename = \"" << (dir_ / "access.log").string() << "\"\n"
         << "accesslog.format = \"%r %>s %b\"\n"
         << "mimetype.assign = (\"\" => \"application/octet-stream\")\n"
         << "auth.backend = \"htdigest\"\n"
         << "auth.backend.htdigest.userfile = \"" << (dir_ / "htdigest").string() << "\"\n"
         << "auth.require = (\n"
         << "  \"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"cam\", \"require\" => \"valid-user\"),\n"
         << "  \"/basic/\" => (\"method\" => \"basic\", \"realm\" => \"cam\", \"require\" => \"valid-user\"),\n"
         << ")\n";
    conf.close();
    std::string conf_path = (dir_ / "lighttpd.conf").string();
    const char* argv[] = {kBinary, "-D", "-f", conf_path.c_str(), nullptr};
    if (posix_spawn(&pid_, kBinary, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    // Ready when it accepts connections; a server that exited never will.
    bool exited = false;
    bool ready = testing_support::WaitFor(
        [&] {
          int status;
          exited = waitpid(pid_, &status, WNOHANG) == pid_;
          return exited || testing_support::CanConnect(port_);
        },
        std::chrono::seconds(10));
    if (exited) pid_ = 0;
    return ready && !exited;
  }

  ~LighttpdServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  uint16_t port() const { return port_; }
  std::filesystem::path WebFile(const std::string& relative) const { return dir_ / "www" / relative; }
  std::string ErrorLog() const { return ReadAll(dir_ / "error.log"); }

  // Access log lines that mention path ("GET /digest/x HTTP/1.0 401 ...").
  // lighttpd buffers its log: a marker request goes last and SIGHUP makes
  // it write what it holds; once the marker is in the file, every earlier
  // request is too.
  std::vector<std::string> AccessLines(const std::string& path) {
    const std::string marker = "/open/marker-" + std::to_string(++markers_);
    Get(marker);
    bool marked = testing_support::WaitFor(
        [&] {
          kill(pid_, SIGHUP);
          return !ReadAccessLines(marker).empty();
        },
        std::chrono::seconds(10));
    if (!marked) return {"no marker " + marker + " in the access log"};
    return ReadAccessLines(path);
  }

 private:
  std::vector<std::string> ReadAccessLines(const std::string& path) const {
    std::vector<std::string> lines;
    std::istringstream log(ReadAll(dir_ / "access.log"));
    for (std::string line; std::getline(log, line);)
      if (line.find(" " + path + " ") != std::string::npos) lines.push_back(line);
    return lines;
  }

  static std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A plain request, answer ignored.
  void Get(const std::string& path) const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      testing_support::SendAll(fd, "GET " + path + " HTTP/1.0\r\n\r\n");
      testing_support::ReadUntilClosed(fd);
    }
    close(fd);
  }

  std::filesystem::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = 0;
  int markers_ = 0;
};

}  // namespace interop
