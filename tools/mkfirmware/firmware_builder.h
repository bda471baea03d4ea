#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Builds firmware files in the formats the upgrade engine reads. The record
// layout and the text scrambling come from the engine's own format header.
namespace mkfirmware {

using Bytes = std::vector<uint8_t>;

struct HeaderText {
  uint16_t tag;  // 1: the firmware version; 2 to 8: further texts
  std::string text;
};

struct PackageEntry {
  bool folder;       // a folder record (becomes the current folder) or a file
  std::string name;  // folder names may hold '/'
  std::string data;  // file content
};

struct FirmwareLayout {
  int kind = 0;                 // 0 to 3
  uint32_t start_value = 0;     // 0: the kind's first start value
  std::vector<HeaderText> texts;
  bool marker = true;           // a tag 0x8003 record with the site's marker
  std::string image;            // kinds 0, 1, 3: the image record's content
  std::string flash_bin;        // kind 2: content of "flash.bin" (none when empty)
  std::vector<PackageEntry> entries;  // kind 2
};

Bytes BuildFirmware(const FirmwareLayout& layout);

// A folder tree as package records: the files of a folder first, then each
// subfolder as a folder record (its path below root) and its content.
bool AddFolderTree(const std::string& root, std::vector<PackageEntry>& entries);

// Old-format files: with the "_FV_HEAD_:" marker, or a length-prefixed body
// whose 8-bit sum is zero and that holds "\0VERSION\0" somewhere.
Bytes BuildOldFormatWithMarker(std::string_view version, std::string_view body);
Bytes BuildOldFormatChecked(std::string_view version, std::string_view body);

// Record pieces, for crafting unusual files.
void PutLe16(Bytes& out, uint16_t v);
void PutLe32(Bytes& out, uint32_t v);
void PutText(Bytes& out, uint16_t tag, std::string_view text, bool scramble);
void PutLong(Bytes& out, uint16_t tag, std::string_view data);

bool WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace mkfirmware
