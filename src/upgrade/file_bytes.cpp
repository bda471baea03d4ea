/*
 * Reads a whole regular file into FileBytes' vector. The size from fstat sets the buffer, then
 * pread fills it at explicit offsets until every byte has arrived.
 */
#include "upgrade/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/socket.h"

namespace upgrade {

bool FileBytes::Open(const char* path) {
  data_.clear();
  platform::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A size too large to allocate is reported as a failed open rather than thrown.
  try {
    data_.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t done = 0;
  while (done < data_.size()) {
    ssize_t n = pread(fd.get(), data_.data() + done, data_.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Reading zero bytes before the stat size is reached means the file shrank; the partial data
    // is dropped and Open fails.
    if (n <= 0) {
      data_.clear();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace upgrade
