/*
 * Serializes a FirmwareLayout into tagged little-endian records after a 4-byte start value. It
 * also builds the two old-format files. Text records carry a 16-bit length and long records a
 * 32-bit one. Kind 2 ends with package records for flash.bin, folders and files, which
 * AddFolderTree can gather from disk, and every other kind ends with at most one image record.
 */
#include "firmware_builder.h"

#include <fstream>
#include <sstream>

#include "common/site.h"
#include "upgrade/firmware_format.h"
#include "upgrade/folder_walk.h"

namespace mkfirmware {

void PutLe16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Header texts are scrambled with the engine's own function, and the length field holds the size
// of the stored form.
void PutText(Bytes& out, uint16_t tag, std::string_view text, bool scramble) {
  std::string stored = scramble ? upgrade::ScrambleHeaderText(text) : std::string(text);
  PutLe16(out, tag);
  PutLe16(out, static_cast<uint16_t>(stored.size()));
  out.insert(out.end(), stored.begin(), stored.end());
}

void PutLong(Bytes& out, uint16_t tag, std::string_view data) {
  PutLe16(out, tag);
  PutLe32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

Bytes BuildFirmware(const FirmwareLayout& layout) {
  static constexpr uint32_t kStarts[4] = {upgrade::kStartKind0, upgrade::kStartKind1, upgrade::kStartKind2,
                                          upgrade::kStartKind3a};
  // A start_value of 0 picks the kind's default, and the & 3 keeps the index within the four
  // entries.
  uint32_t start = layout.start_value != 0 ? layout.start_value : kStarts[layout.kind & 3];
  Bytes out;
  PutLe32(out, start);
  for (const auto& text : layout.texts) PutText(out, text.tag, text.text, true);
  if (layout.marker) {
    Bytes value;
    // The marker goes out as a long record whose 4 data bytes are the site value in little-endian
    // order.
    PutLe32(value, site::kFirmwareHeaderMarker);
    PutLong(out, upgrade::kTagMarker, std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  }
  if (layout.kind != 2) {
    if (!layout.image.empty()) {
      PutLe16(out, upgrade::kTagImage);
      PutLe32(out, static_cast<uint32_t>(layout.image.size()));
      // ImageTrailer(start) zero bytes are reserved between the length and the content. The length
      // field counts only the content.
      out.insert(out.end(), upgrade::ImageTrailer(start), 0);  // load address and checksum room
      out.insert(out.end(), layout.image.begin(), layout.image.end());
    }
    return out;
  }
  if (!layout.flash_bin.empty()) PutLong(out, upgrade::kTagFlashBin, layout.flash_bin);
  for (const auto& entry : layout.entries) {
    if (entry.folder) {
      PutText(out, upgrade::kTagFolderName, entry.name, false);
    } else {
      PutText(out, upgrade::kTagFileName, entry.name, false);
      PutLong(out, upgrade::kTagFileData, entry.data);
    }
  }
  return out;
}

bool AddFolderTree(const std::string& root, std::vector<PackageEntry>& entries) {
  return upgrade::WalkFolder(root, upgrade::WalkOrder::kFoldersFirst,
                             [&](const std::string& relative, bool folder, int) {
                               // Folders keep their whole relative path as the name. Files keep
                               // only the part after the last '/', or the whole path when it has
                               // none, because npos + 1 is 0.
                               PackageEntry entry{folder, relative, {}};
                               if (!folder) {
                                 entry.name = std::string(relative.substr(relative.rfind('/') + 1));
                                 std::ifstream file(root + "/" + relative, std::ios::binary);
                                 // A file that cannot be opened makes the callback return false,
                                 // and WalkFolder's result is returned as it is.
                                 if (!file) return false;
                                 std::stringstream text;
                                 text << file.rdbuf();
                                 entry.data = text.str();
                               }
                               entries.push_back(std::move(entry));
                               return true;
                             });
}

Bytes BuildOldFormatWithMarker(std::string_view version, std::string_view body) {
  Bytes out = {0x12, 0x34, 0x56, 0x78};  // any start but a known one
  out.insert(out.end(), body.begin(), body.end());
  std::string_view marker = upgrade::kOldFormatMarker;
  out.insert(out.end(), marker.begin(), marker.end());
  out.insert(out.end(), version.begin(), version.end());
  out.push_back(0);
  return out;
}

// The content is body, NUL, version, NUL and "tail", preceded by its length in four big-endian
// bytes. For body "A" and version "1" the content is 8 bytes, so the prefix is 00 00 00 08.
Bytes BuildOldFormatChecked(std::string_view version, std::string_view body) {
  Bytes content(body.begin(), body.end());
  content.push_back(0);
  content.insert(content.end(), version.begin(), version.end());
  content.push_back(0);
  content.insert(content.end(), {'t', 'a', 'i', 'l'});
  Bytes out;
  uint32_t length = static_cast<uint32_t>(content.size());
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  out.insert(out.end(), content.begin(), content.end());
  uint8_t sum = 0;
  for (uint8_t b : out) sum = static_cast<uint8_t>(sum + b);
  // This byte brings the 8-bit sum of all bytes to zero. For example, a sum of 0x37 appends 0xC9,
  // and 0x37 + 0xC9 wraps to 0. A sum of 0 appends 0, because 0x100 truncates to 0.
  out.push_back(static_cast<uint8_t>(0x100 - sum));
  return out;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace mkfirmware
