/*
 * Walks a kind-2 package held in memory as a sequence of tagged records and recreates its flash
 * image, folders and files under a working folder. Unpacker keeps a read position into the bytes
 * and the current folder. Run checks the start value, then reads each tag and hands it to Record,
 * which reads a length and then skips the body, makes folders, or copies the body out through
 * WriteFile. Every read goes through Take16, Take32, Skip or TakeName, which check the bytes left
 * before advancing, so a record cut short ends the run with kUpgradeBadData.
 */
#include "upgrade/package_unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/site.h"
#include "platform/socket.h"
#include "upgrade/file_bytes.h"
#include "upgrade/firmware_format.h"
#include "upgrade/upgrade_status.h"

namespace upgrade {
namespace {

constexpr size_t kCopyBlock = 4096;

class Unpacker {
 public:
  Unpacker(std::span<const uint8_t> data, const std::string& root) : data_(data), root_(root) {}

  int32_t Run() {
    if (data_.size() < 4 || LoadLe32(data_.data()) != kStartKind2) return kUpgradeInvalid;
    if (mkdir(root_.c_str(), 0755) != 0 && errno != EEXIST) return kUpgradeWriteFailed;
    // A package holding only the four-byte start value leaves an empty folder and succeeds.
    pos_ = 4;
    while (pos_ < data_.size()) {
      uint16_t tag;
      if (!Take16(tag)) return kUpgradeBadData;
      int32_t rc = Record(tag);
      if (rc != kUpgradeOk) return rc;
    }
    return kUpgradeOk;
  }

 private:
  int32_t Record(uint16_t tag) {
    if (tag == kTagImage) {
      uint32_t length;
      if (!Take32(length)) return kUpgradeBadData;
      // The declared length plus a fixed 12 bytes is skipped. Widening to uint64_t keeps a length
      // near 2^32 from wrapping before Skip compares it.
      return Skip(uint64_t{length} + 12);
    }
    if (tag == kTagFlashBin) {
      uint32_t length;
      if (!Take32(length)) return kUpgradeBadData;
      return WriteFile(root_ + "/flash.bin", length);
    }
    if (tag == kTagFolderName) {
      std::string name;
      int32_t rc = TakeName(name, true);
      if (rc != kUpgradeOk) return rc;
      return MakeFolders(name);
    }
    if (tag == kTagFileName) {
      std::string name;
      int32_t rc = TakeName(name, false);
      if (rc != kUpgradeOk) return rc;
      uint16_t next;
      uint32_t length;
      if (!Take16(next)) return kUpgradeBadData;
      if (next != kTagFileData) return kUpgradeInvalid;
      if (!Take32(length)) return kUpgradeBadData;
      // A file before any folder record lands at the top of the folder.
      std::string path = current_.empty() ? root_ + "/" + name : root_ + "/" + current_ + "/" + name;
      return WriteFile(path, length);
    }
    if (tag == kTagKind1Image || tag == kTagMarker) {
      uint32_t length, value;
      if (!Take32(length)) return kUpgradeBadData;
      // The value is peeked without advancing because it is the body's first four bytes. Skip then
      // passes the whole body, never fewer than those four.
      if (pos_ + 4 > data_.size()) return kUpgradeBadData;
      value = LoadLe32(data_.data() + pos_);
      uint32_t want = tag == kTagMarker ? site::kFirmwareHeaderMarker : kStartKind1;
      if (value != want) return kUpgradeInvalid;  // not silently a partial success
      return Skip(length < 4 ? 4 : length);
    }
    // Unknown tags are skipped by length: a 32-bit length from kFirstLongTag on, a 16-bit one
    // below it.
    if (tag >= kFirstLongTag) {
      uint32_t length;
      if (!Take32(length)) return kUpgradeBadData;
      return Skip(length);
    }
    uint16_t length;
    if (!Take16(length)) return kUpgradeBadData;
    return Skip(length);
  }

  bool Take16(uint16_t& v) {
    if (pos_ + 2 > data_.size()) return false;
    v = LoadLe16(data_.data() + pos_);
    pos_ += 2;
    return true;
  }
  bool Take32(uint32_t& v) {
    if (pos_ + 4 > data_.size()) return false;
    v = LoadLe32(data_.data() + pos_);
    pos_ += 4;
    return true;
  }
  int32_t Skip(uint64_t n) {
    // The check compares against the bytes left rather than computing pos_ + n, so a huge n cannot
    // wrap. pos_ never passes data_.size().
    if (n > data_.size() - pos_) return kUpgradeBadData;
    pos_ += n;
    return kUpgradeOk;
  }

  int32_t TakeName(std::string& name, bool folder) {
    uint16_t length;
    if (!Take16(length)) return kUpgradeBadData;
    // A length over kMaxPackageName is refused as invalid before checking whether that many bytes
    // are even present.
    if (length > kMaxPackageName) return kUpgradeInvalid;
    if (length > data_.size() - pos_) return kUpgradeBadData;
    name.assign(reinterpret_cast<const char*>(data_.data() + pos_), length);
    pos_ += length;
    return IsSafePackageName(name, folder) ? kUpgradeOk : kUpgradeInvalid;
  }

  int32_t MakeFolders(const std::string& name) {
    // Each component in turn, so "a/b" works without "a" first.
    for (size_t slash = 0; slash != std::string::npos;) {
      // Example with "a/b": the first pass finds the slash at 1 and makes root/a. The second finds
      // none, makes root/a/b, and ends the loop.
      slash = name.find('/', slash + 1);
      std::string path = root_ + "/" + name.substr(0, slash);
      if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return kUpgradeWriteFailed;
      struct stat st {};
      // A symbolic link or a file of that name is not ours to enter.
      if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kUpgradeWriteFailed;
    }
    // Later file records land in this folder until the next folder record.
    current_ = name;
    return kUpgradeOk;
  }

  int32_t WriteFile(const std::string& path, uint32_t length) {
    // Checked first: a declared length beyond the package is not copied.
    if (length > data_.size() - pos_) return kUpgradeBadData;
    // O_NOFOLLOW refuses a symbolic link at the final name. O_TRUNC replaces a file written
    // earlier under the same name.
    platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return kUpgradeWriteFailed;
    size_t left = length;
    while (left > 0) {
      size_t n = left < kCopyBlock ? left : kCopyBlock;
      ssize_t w = write(fd.get(), data_.data() + pos_, n);
      // A short write counts as failure. The file stays as far as it was written.
      if (w != static_cast<ssize_t>(n)) return kUpgradeWriteFailed;
      pos_ += n;
      left -= n;
    }
    return kUpgradeOk;
  }

  std::span<const uint8_t> data_;
  // Only a reference is kept, so the string given to the constructor must outlive the Unpacker.
  const std::string& root_;
  size_t pos_ = 0;
  std::string current_;
};

bool IsSafeComponent(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  return part.find('\0') == std::string_view::npos;
}

}  // namespace

bool IsSafePackageName(std::string_view name, bool folder) {
  if (name.empty() || name.front() == '/') return false;
  // A file name must be a single component. "a/b" is refused here but accepted as a folder name.
  if (!folder) return name.find('/') == std::string_view::npos && IsSafeComponent(name);
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    // Splitting on '/' gives an empty component for "a//b" or a trailing '/', and that empty
    // component is refused. With npos, slash - start takes the rest of the name.
    if (!IsSafeComponent(name.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

int32_t UnpackPackageBytes(std::span<const uint8_t> package, const std::string& work_folder) {
  // An empty work folder would turn root_ + "/" + name into an absolute path, so it is refused.
  if (work_folder.empty()) return kUpgradeInvalid;
  return Unpacker(package, work_folder).Run();
}

int32_t UnpackFirmwarePackage(const char* package_path, const std::string& work_folder) {
  if (package_path == nullptr) return kUpgradeInvalid;
  FileBytes file;
  // Any failure to open or read the file is reported as kUpgradeNoMemory.
  if (!file.Open(package_path)) return kUpgradeNoMemory;
  return UnpackPackageBytes(file.bytes(), work_folder);
}

}  // namespace upgrade
