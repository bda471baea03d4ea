/*
 * Maps a regular file read-only for MappedFile. Open fills the data, size and mapping fields, and
 * the destructor unmaps whatever Open mapped.
 */
#include "upgrade/engine/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace upgrade {

MappedFile::~MappedFile() {
  if (map_ != nullptr) munmap(map_, size_);
}

bool MappedFile::Open(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // An empty regular file is not mapped, because a zero-length mmap fails; Open still returns true
  // with an empty span.
  if (ok && st.st_size > 0) {
    void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      ok = false;
    } else {
      map_ = map;
      data_ = static_cast<const uint8_t*>(map);
      size_ = static_cast<size_t>(st.st_size);
    }
  }
  // The mapping stays valid after its descriptor is closed, so the descriptor is released on every
  // path.
  close(fd);
  return ok;
}

}  // namespace upgrade
