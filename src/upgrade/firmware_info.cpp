/*
 * Reads a firmware file's header into FirmwareFileInfo. ReadFirmwareFileInfo loads the file with
 * FileBytes and hands its bytes to ParseFirmwareFileInfo, which chooses a path by the first four
 * bytes. A known start value walks the tagged records, storing unscrambled texts and the marker
 * flag. Anything else is read as the old format, either by its marker text or by a length check, a
 * checksum and a version search. Every stored text ends in a terminator within its 32 bytes.
 */
#include "upgrade/firmware_info.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "common/site.h"
#include "upgrade/file_bytes.h"
#include "upgrade/firmware_format.h"
#include "upgrade/upgrade_status.h"

namespace upgrade {
namespace {

void StoreText(char (&field)[32], std::string_view text) {
  // At most 31 bytes are copied, so the field always keeps its terminator; a 40-character text
  // keeps its first 31.
  size_t n = text.size() < sizeof field - 1 ? text.size() : sizeof field - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Bounds are checked against the file before every read, in 64 bits, so a
// declared length can neither wrap nor lead past the end.
void ReadRecords(std::span<const uint8_t> file, uint32_t start, FirmwareFileInfo& info) {
  const uint64_t size = file.size();
  const uint8_t* data = file.data();
  // Records start after the four start-value bytes, and each begins with a 16-bit little-endian
  // tag.
  uint64_t pos = 4;
  // A record whose fields would pass the end stops the walk without error; whatever was stored in
  // info so far stays.
  while (pos + 2 <= size) {
    uint16_t tag = LoadLe16(data + pos);
    pos += 2;
    if (tag == kTagImage) {
      if (pos + 4 > size) return;
      // Skips the length field, the declared length and the kind's trailer. A pos beyond size
      // simply ends the loop.
      pos += 4 + uint64_t{LoadLe32(data + pos)} + ImageTrailer(start);
    } else if (tag == kTagFlashBin || tag == kTagKind1Image || tag == kTagMarker || tag == kTagValue) {
      if (pos + 8 > size) return;
      // The length counts the leading value too, so a length below 4 still skips its 4 bytes; a
      // length of 10 moves pos 14 bytes past the tag.
      uint32_t length = LoadLe32(data + pos);
      uint32_t value = LoadLe32(data + pos + 4);
      // A leading value that does not match its tag stops the walk, and texts read before it are
      // kept.
      if (tag == kTagFlashBin && value != kStartKind0) return;
      if (tag == kTagKind1Image && value != kStartKind1) return;
      if (tag == kTagMarker) {
        if (value != site::kFirmwareHeaderMarker) return;
        info.header_flag = 1;
      }
      // The value is the first part of the record's data.
      pos += 4 + (length < 4 ? 4 : uint64_t{length});
    } else if (tag >= kFirstLongTag) {
      // Other long tags are skipped by their 32-bit length without their data being looked at.
      if (pos + 4 > size) return;
      pos += 4 + uint64_t{LoadLe32(data + pos)};
    } else {
      // Short tags carry a 16-bit length, and their data must fit inside the file or the walk
      // ends.
      if (pos + 2 > size) return;
      uint16_t length = LoadLe16(data + pos);
      pos += 2;
      if (pos + length > size) return;
      // A package's folder and file names are plain, not header texts.
      bool name = start == kStartKind2 && (tag == kTagFileName || tag == kTagFolderName);
      // Only tags 1 to 8 with fewer than 32 bytes are stored, and longer ones are skipped, not
      // cut. Tag N goes to texts[N-1], so the version (tag 1) lands in texts[0], and a later
      // record with the same tag overwrites an earlier one.
      if (tag >= 1 && tag <= 8 && !name && length < kHeaderTextSize) {
        std::string text = UnscrambleHeaderText(std::string_view(reinterpret_cast<const char*>(data + pos), length));
        StoreText(info.texts[tag - 1], text);
      }
      pos += length;
    }
  }
}

// Accepts "-", four alphanumerics, "-", four hex digits, then a zero byte at p[10] or p[11], as in
// "-AB12-0F3C" followed by a zero byte. The length test keeps p[10] and p[11] in range.
bool IsVersionTail(const uint8_t* p, const uint8_t* end) {
  // "-XXXX-HHHH" then at most one more character before a zero byte.
  if (end - p < 11 || p[0] != '-' || p[5] != '-') return false;
  for (int i = 1; i <= 4; ++i)
    if (!std::isalnum(p[i])) return false;
  for (int i = 6; i <= 9; ++i)
    if (!std::isxdigit(p[i])) return false;
  if (p[10] == 0) return true;
  return end - p >= 12 && p[11] == 0;
}

// From offset 4: a zero byte, at most ten non-zero characters, then the
// tail above. The version starts after the zero byte.
bool FindOldVersion(std::span<const uint8_t> file, std::string& version) {
  const uint8_t* begin = file.data();
  const uint8_t* end = begin + file.size();
  // The scan starts past the four start bytes and takes the first '-' that begins a valid tail and
  // has a proper run in front of it.
  for (const uint8_t* p = begin + 4; p < end; ++p) {
    if (*p != '-' || !IsVersionTail(p, end)) continue;
    const uint8_t* q = p;
    int count = 0;
    // Walks back over non-zero bytes without entering the first four. count reaches 11 when the
    // run is longer than ten, and the run must be preceded by a zero byte.
    while (q > begin + 4 && q[-1] != 0 && count <= 10) {
      --q;
      ++count;
    }
    if (count > 10 || q <= begin + 3 || q[-1] != 0) continue;
    // IsVersionTail made sure a zero byte lies within 12 bytes of p, so the version runs from q up
    // to that byte.
    const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    version.assign(reinterpret_cast<const char*>(q), static_cast<size_t>(stop - q));
    return true;
  }
  return false;
}

int32_t ReadOldFormat(std::span<const uint8_t> file, FirmwareFileInfo& info) {
  // The whole file is searched as text, zero bytes included, so the marker may sit anywhere.
  std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  size_t at = text.find(kOldFormatMarker);
  if (at != std::string_view::npos) {
    std::string_view rest = text.substr(at + std::strlen(kOldFormatMarker));
    // The version after the marker ends at the first zero byte or after 31 characters.
    rest = rest.substr(0, std::min(rest.find('\0'), kHeaderTextSize - 1));
    StoreText(info.texts[0], rest);
    return kUpgradeOk;
  }
  // Without the marker, the first byte must be zero and the big-endian value of the first four
  // bytes must equal the file size minus 5; a 105-byte file needs the value 100.
  if (file.size() < 5 || file[0] != 0) return kUpgradeInvalid;
  if (uint64_t{LoadBe32(file.data())} + 5 != file.size()) return kUpgradeInvalid;
  uint8_t sum = 0;
  // Every byte, the length field included, must add up to zero modulo 256.
  for (uint8_t b : file) sum = static_cast<uint8_t>(sum + b);
  if (sum != 0) return kUpgradeBadData;
  std::string version;
  if (!FindOldVersion(file, version)) return kUpgradeNotFound;
  StoreText(info.texts[0], version);
  return kUpgradeOk;
}

}  // namespace

int32_t ParseFirmwareFileInfo(std::span<const uint8_t> file, FirmwareFileInfo& info) {
  // Clearing first leaves every text that is not found empty and both flags at 0.
  std::memset(&info, 0, sizeof info);
  // Fewer than four bytes cannot hold a start value, so such a file takes the old-format path.
  int kind = file.size() >= 4 ? KindOfStartValue(LoadLe32(file.data())) : -1;
  if (kind < 0) {
    info.old_format = 1;
    return ReadOldFormat(file, info);
  }
  info.kind = static_cast<uint32_t>(kind);
  // Records that end early are not an error: a known start value always returns kUpgradeOk.
  ReadRecords(file, LoadLe32(file.data()), info);
  return kUpgradeOk;
}

int32_t ReadFirmwareFileInfo(const char* path, FirmwareFileInfo* info) {
  if (path == nullptr || info == nullptr) return kUpgradeInvalid;
  FileBytes file;
  // Any failure to open or read, a non-regular file included, is reported as kUpgradeNoMemory.
  if (!file.Open(path)) return kUpgradeNoMemory;
  return ParseFirmwareFileInfo(file.bytes(), *info);
}

}  // namespace upgrade
