/*
 * Reads a password from the first line of a file, after fstat on the opened descriptor shows a
 * regular file owned by the real uid and closed to group and others. The bytes go into a fixed
 * buffer in Held, whose destructor closes the descriptor and zeroes the buffer on every return, so
 * only the caller's string keeps the password.
 */
#include "cli/password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {
namespace {

// Closes the file and wipes what was read of it on every way out.
class Held {
 public:
  explicit Held(int fd) : fd_(fd) {}
  ~Held() {
    if (fd_ >= 0) close(fd_);
    std::fill(std::begin(data), std::end(data), '\0');
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  int fd() const { return fd_; }
  // The first line and a little more: a longer one is too long anyway.
  char data[kMaxPasswordLength + 3];

 private:
  int fd_;
};

}  // namespace

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
  password.clear();
  // Not blocking: a FIFO given by mistake is refused, not waited on.
  Held file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.fd() < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(file.fd(), &st) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + ": " + (S_ISDIR(st.st_mode) ? std::string(std::strerror(EISDIR)) : "not a regular file");
    return false;
  }
  if (st.st_uid != getuid()) {
    error = path + ": owned by another user (uid " + std::to_string(st.st_uid) + "); a password file must be your own";
    return false;
  }
  // Any group or other bit fails: 0640 leaves 040 and is reported as "permissions 0640"; 0600 and
  // 0400 pass.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    error = path + ": permissions " + mode + " are too open; it must be readable by its owner only (chmod 600 " +
            path + ")";
    return false;
  }
  size_t size = 0;
  // At most sizeof data bytes are read (67 with a 64-character limit): room for 64 characters, CR
  // LF and one byte more, so a longer first line still reads as too long.
  while (size < sizeof file.data) {
    const ssize_t n = read(file.fd(), file.data + size, sizeof file.data - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  const char* end = std::find(file.data, file.data + size, '\n');
  size_t length = static_cast<size_t>(end - file.data);
  // Example: "secret\r\n" finds the LF at 7, giving 7, and dropping the CR gives 6.
  if (length > 0 && file.data[length - 1] == '\r') --length;
  if (length > kMaxPasswordLength) {
    error = path + ": the password on its first line is longer than " + std::to_string(kMaxPasswordLength) +
            " characters";
    return false;
  }
  if (std::find(file.data, file.data + length, '\0') != file.data + length) {
    error = path + ": the first line holds a NUL byte";
    return false;
  }
  // Checked last, so an empty file or a first line of only CR LF ends here.
  if (length == 0) {
    error = path + ": the first line is empty";
    return false;
  }
  password.assign(file.data, length);
  return true;
}

}  // namespace cli
