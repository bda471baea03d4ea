/*
 * Emulates a device's FTP server for upgrade tests. A background thread accepts one control
 * connection at a time, and Serve answers its commands line by line against files_ and folders_.
 * These hold absolute paths that a test can preload with PutFile and PutFolder and inspect
 * afterwards. Data moves in passive mode only: PASV opens a new loopback listener whose port goes
 * into the 227 reply, and STOR, RETR or LIST accept a connection on it. mutex_ guards the journal
 * and the tree, which the server thread and the test share. It is released during the data
 * transfer itself.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

namespace testing_support {

// Each fault is matched against the command's argument exactly as sent, not against the joined
// path.
struct FakeFtpOptions {
  std::string password = "secret";
  std::string broken_store;  // STOR of this name takes the data, then answers 426
  std::string refused_mkd;   // MKD of this name answers 550
  std::string refused_cwd;   // CWD of this name (".." too) answers 550
};

// A device's FTP server on 127.0.0.1 with an in-memory file tree: enough
// of USER/PASS, TYPE, PASV, STOR, RETR, LIST, CWD, MKD, RMD, DELE, QUIT
// for the upgrade's runs. Connections are served one after the other.
// Every command is journalled (PASS as "PASS ****").
class FakeFtpDevice {
 public:
  using Options = FakeFtpOptions;

  FakeFtpDevice() : FakeFtpDevice(Options()) {}
  // "/" is seeded so that CWD back to the root and a listing of the root work before anything is
  // added.
  explicit FakeFtpDevice(Options options) : options_(std::move(options)) {
    folders_.insert("/");
    listen_fd_ = ListenLoopback(port_);
    thread_ = std::thread([this] { Run(); });
  }
  // Same shutdown order as LoopbackServer: stop, join within one 20 ms poll, then close the
  // listener.
  ~FakeFtpDevice() {
    stop_ = true;
    thread_.join();
    close(listen_fd_);
  }

  uint16_t port() const { return port_; }
  std::vector<std::string> Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::map<std::string, std::string> Files() const {
    std::lock_guard lock(mutex_);
    return files_;
  }
  std::set<std::string> Folders() const {
    std::lock_guard lock(mutex_);
    return folders_;
  }
  void PutFile(const std::string& path, const std::string& content) {
    std::lock_guard lock(mutex_);
    files_[path] = content;
  }
  void PutFolder(const std::string& path) {
    std::lock_guard lock(mutex_);
    folders_.insert(path);
  }
  int connections() const { return connections_.load(); }

 private:
  static int ListenLoopback(uint16_t& port) { return testing_support::ListenLoopback(port); }
  static void Send(int fd, const std::string& text) { testing_support::SendAll(fd, text); }
  // Returns -1 when nothing connects within timeout_ms, which lets callers recheck stop_ or give
  // up on a data connection.
  static int Accept(int listen_fd, int timeout_ms) {
    pollfd p{listen_fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return -1;
    return accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  }

  // One Serve runs at a time, so a second client waits until the first session ends.
  void Run() {
    while (!stop_) {
      int fd = Accept(listen_fd_, 20);
      if (fd < 0) continue;
      ++connections_;
      Serve(fd);
      close(fd);
    }
  }

  // Only CRLF ends a line; bytes after it stay in pending for the next call, so commands sent
  // together are not lost. Returns false on stop, peer close or error, dropping any partial line.
  bool ReadLine(int fd, std::string& pending, std::string& line) {
    for (;;) {
      size_t end = pending.find("\r\n");
      if (end != std::string::npos) {
        line = pending.substr(0, end);
        pending.erase(0, end + 2);
        return true;
      }
      if (stop_) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[1024];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
    }
  }

  // Example: Join("/", "a") is "/a" and Join("/a", "b") is "/a/b"; the special case avoids a
  // doubled slash at the root.
  static std::string Join(const std::string& cwd, const std::string& name) {
    return cwd == "/" ? "/" + name : cwd + "/" + name;
  }
  // Example: "/a/b" gives "/a", while "/a" (slash at index 0) and "/" give "/".
  static std::string Parent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  // The trailing slash in the prefix keeps "/ab" from counting as a child of "/a".
  bool HasChildren(const std::string& folder) const {
    std::string prefix = folder + "/";
    for (const auto& [path, content] : files_)
      if (path.rfind(prefix, 0) == 0) return true;
    for (const auto& path : folders_)
      if (path.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Only direct children are listed. With cwd "/www", "/www/a" appears but "/www/a/b" and "/www"
  // do not. Folders come first, then files, each in the sorted order of its container, with a
  // fixed date and file sizes from the stored content.
  std::string Listing(const std::string& cwd) const {
    std::string prefix = cwd == "/" ? "/" : cwd + "/";
    std::string out;
    auto direct = [&](const std::string& path) {
      return path.size() > prefix.size() && path.rfind(prefix, 0) == 0 &&
             path.find('/', prefix.size()) == std::string::npos;
    };
    for (const auto& path : folders_)
      if (direct(path)) out += "drwxr-xr-x 2 root root 0 Jan  1 00:00 " + path.substr(prefix.size()) + "\r\n";
    for (const auto& [path, content] : files_)
      if (direct(path))
        out += "-rw-r--r-- 1 root root " + std::to_string(content.size()) + " Jan  1 00:00 " +
               path.substr(prefix.size()) + "\r\n";
    return out;
  }

  // The port goes out as high and low byte, as the 227 reply requires: port 50000 gives 195,80,
  // since 195*256+80 = 50000.
  static int OpenPassive(std::string& reply) {
    uint16_t port = 0;
    int fd = ListenLoopback(port);
    reply = "227 Entering Passive Mode (127,0,0,1," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF) +
            ").\r\n";
    return fd;
  }
  // Reads until the client closes the data connection or stays silent for 5 seconds.
  static std::string ReadAll(int fd) { return testing_support::ReadUntilClosed(fd); }

  void Serve(int fd) {
    Send(fd, "220 device FTP ready\r\n");
    std::string pending, line, cwd = "/", user;
    int pasv = -1;
    while (ReadLine(fd, pending, line)) {
      // verb is the text before the first space, or the whole line; arg is everything after that
      // one space. Example: "STOR a b.bin" gives STOR and "a b.bin".
      std::string verb = line.substr(0, line.find(' '));
      std::string arg = line.size() > verb.size() + 1 ? line.substr(verb.size() + 1) : "";
      // The lock covers the journal entry and each tree change, so the test never sees a command
      // logged without its effect.
      std::unique_lock lock(mutex_);
      commands_.push_back(verb == "PASS" ? "PASS ****" : line);
      if (verb == "USER") {
        user = arg;
        Send(fd, "331 Password required\r\n");
      } else if (verb == "PASS") {
        // USER is stored but not checked, and later commands are served whatever the login result
        // was.
        Send(fd, arg == options_.password ? "230 Logged in\r\n" : "530 Login incorrect\r\n");
      } else if (verb == "TYPE" || verb == "NOOP") {
        Send(fd, "200 OK\r\n");
      } else if (verb == "QUIT") {
        Send(fd, "221 Bye\r\n");
        break;
      } else if (verb == "PASV") {
        std::string reply;
        // Only the latest passive listener is kept; an earlier unused one is closed.
        if (pasv >= 0) close(pasv);
        pasv = OpenPassive(reply);
        Send(fd, reply);
      } else if (verb == "CWD") {
        // refused_cwd is compared with the raw argument, so setting it to ".." blocks moving up.
        std::string target = arg == ".." ? Parent(cwd) : Join(cwd, arg);
        if (arg != options_.refused_cwd && folders_.count(target)) {
          cwd = target;
          Send(fd, "250 OK\r\n");
        } else {
          Send(fd, "550 No such folder\r\n");
        }
      } else if (verb == "MKD") {
        std::string target = Join(cwd, arg);
        // MKD fails if a folder or a file already has that path; the parent folder is not checked.
        if (arg == options_.refused_mkd || folders_.count(target) || files_.count(target)) {
          Send(fd, "550 Cannot create\r\n");
        } else {
          folders_.insert(target);
          Send(fd, "257 Created\r\n");
        }
      } else if (verb == "DELE") {
        Send(fd, files_.erase(Join(cwd, arg)) ? "250 Deleted\r\n" : "550 No such file\r\n");
      } else if (verb == "RMD") {
        std::string target = Join(cwd, arg);
        // Only an existing folder with no files or folders below it can be removed.
        if (folders_.count(target) && !HasChildren(target)) {
          folders_.erase(target);
          Send(fd, "250 Removed\r\n");
        } else {
          Send(fd, "550 Cannot remove\r\n");
        }
      } else if (verb == "STOR" || verb == "RETR" || verb == "LIST") {
        std::string path = Join(cwd, arg);
        // A missing file is refused before 150, so no data connection is accepted.
        if (verb == "RETR" && !files_.count(path)) {
          Send(fd, "550 No such file\r\n");
          continue;
        }
        // What RETR or LIST will send is taken while locked; the lock is then dropped so the wait
        // of up to 5 seconds for the data connection does not hold mutex_.
        std::string out = verb == "RETR" ? files_[path] : verb == "LIST" ? Listing(cwd) : "";
        lock.unlock();
        Send(fd, "150 Opening data connection\r\n");
        // The passive listener stays open after accept, so later transfers without a new PASV
        // accept on it again.
        int data = pasv >= 0 ? Accept(pasv, 5000) : -1;
        if (data < 0) {
          Send(fd, "425 No data connection\r\n");
          continue;
        }
        if (verb == "STOR") {
          std::string content = ReadAll(data);
          close(data);
          lock.lock();
          // A broken_store upload is read in full and discarded; the file is not stored, and 226
          // is never sent.
          if (arg == options_.broken_store) {
            Send(fd, "426 Connection closed; transfer aborted\r\n");
            continue;
          }
          files_[path] = content;
        } else {
          Send(data, out);
          close(data);
        }
        Send(fd, "226 Transfer complete\r\n");
      } else {
        Send(fd, "502 Not implemented\r\n");
      }
    }
    // Closes any passive listener left when the session ends by QUIT, disconnect or stop.
    if (pasv >= 0) close(pasv);
  }

  Options options_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::map<std::string, std::string> files_;
  std::set<std::string> folders_;
  std::thread thread_;
};

}  // namespace testing_support
