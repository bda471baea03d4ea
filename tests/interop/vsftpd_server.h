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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace interop {

// A real vsftpd on 127.0.0.1 and a free port, anonymous only (any other user
// is refused at login), with uploads into its root. Started from a config in
// a fresh temporary folder; stopped and removed by the destructor.
// Lab mode: with SNAV_INTEROP_FTP_NS and SNAV_INTEROP_FTP_ADDRESS set (the lab
// suite sets them and runs the client in the PC's namespace), the server runs
// in that namespace on that address, so the traffic crosses the lab's LAN.
class VsftpdServer {
 public:
  static constexpr const char* kBinary = "/usr/sbin/vsftpd";

  static bool Available() { return access(kBinary, X_OK) == 0; }

  const std::string& host() const { return host_; }

  bool Start() {
    const char* ns = std::getenv("SNAV_INTEROP_FTP_NS");
    const char* address = std::getenv("SNAV_INTEROP_FTP_ADDRESS");
    const bool lab = ns != nullptr && address != nullptr;
    if (lab) host_ = address;
    char templ[] = "/tmp/snav-vsftpd-XXXXXX";
    if (mkdtemp(templ) == nullptr) return false;
    dir_ = templ;
    std::filesystem::create_directories(dir_ / "root");
    std::filesystem::create_directories(dir_ / "empty");
    std::filesystem::permissions(dir_ / "root", std::filesystem::perms::all);
    // In the lab the server's namespace has nothing else on these ports.
    port_ = lab ? 2121 + 2 * (serial_++ % 100) : testing_support::FreeLoopbackPort();
    const uint16_t pasv = lab ? port_ + 1 : testing_support::FreeLoopbackPort();
    std::ofstream conf(dir_ / "vsftpd.conf");
    conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=" << host_ << "\n"
         << "listen_port=" << port_ << "\n"
         << "background=NO\nrun_as_launching_user=YES\nseccomp_sandbox=NO\n"
         << "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
         << "write_enable=YES\nanon_upload_enable=YES\nanon_other_write_enable=YES\n"
         << "anon_mkdir_write_enable=YES\n"
         << "anon_world_readable_only=NO\nanon_umask=022\n"
         << "anon_root=" << (dir_ / "root").string() << "\n"
         << "secure_chroot_dir=" << (dir_ / "empty").string() << "\n"
         << "pasv_enable=YES\npasv_address=" << host_ << "\n"
         << "pasv_min_port=" << pasv << "\npasv_max_port=" << pasv << "\n"
         << "xferlog_enable=NO\n";
    conf.close();
    std::string conf_path = (dir_ / "vsftpd.conf").string();
    // "ip netns exec" execs the server, so the pid is vsftpd's own.
    const char* direct[] = {kBinary, conf_path.c_str(), nullptr};
    const char* in_ns[] = {"ip", "netns", "exec", ns, kBinary, conf_path.c_str(), nullptr};
    const char* const* argv = lab ? in_ns : direct;
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    // Ready when it accepts connections; a server that exited never will.
    bool exited = false;
    bool ready = testing_support::WaitFor(
        [&] {
          int status;
          exited = waitpid(pid_, &status, WNOHANG) == pid_;
          return exited || testing_support::CanConnect(port_, host_.c_str());
        },
        std::chrono::seconds(10));
    if (exited) pid_ = 0;
    return ready && !exited;
  }

  // A stopped server still completes TCP handshakes in the kernel but never
  // greets: the client's wait for the banner runs into its time-out.
  void Pause() { kill(pid_, SIGSTOP); }
  void Resume() { kill(pid_, SIGCONT); }

  ~VsftpdServer() {
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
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
  std::filesystem::path RootFile(const std::string& name) const { return dir_ / "root" / name; }
  std::filesystem::path Scratch(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
  std::string host_ = "127.0.0.1";
  uint16_t port_ = 0;
  pid_t pid_ = 0;
  static inline int serial_ = 0;
};

}  // namespace interop
