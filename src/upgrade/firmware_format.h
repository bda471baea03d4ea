#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The firmware file format, shared by the header reader, the package
// unpacker and the mkfirmware tool so that both sides agree byte for byte.
namespace upgrade {

// Start values (first four bytes, little-endian) by kind.
inline constexpr uint32_t kStartKind0 = 0xF51614DE;
inline constexpr uint32_t kStartKind1 = 0x8C3937BF;
inline constexpr uint32_t kStartKind2 = 0xB80425A3;  // a package of several files
inline constexpr uint32_t kStartKind3a = 0x27051956;
inline constexpr uint32_t kStartKind3b = 0x30BCD8F4;
inline constexpr uint32_t kStartKind3c = 0x76B539A9;  // its tag 0 records carry 4 extra bytes, not 12

// Record tags.
inline constexpr uint16_t kTagImage = 0;           // 32-bit length, then length + 12 (or + 4) bytes
inline constexpr uint16_t kTagVersion = 1;         // text
inline constexpr uint16_t kTagFileName = 6;        // package: text, followed by kTagFileData
inline constexpr uint16_t kTagFolderName = 7;      // package: text
inline constexpr uint16_t kTagFlashBin = 0x8000;   // 32-bit length; data starts with kStartKind0
inline constexpr uint16_t kTagKind1Image = 0x8001;  // 32-bit length; data starts with kStartKind1
inline constexpr uint16_t kTagFileData = 0x8002;   // 32-bit length and the file's bytes
inline constexpr uint16_t kTagMarker = 0x8003;     // 32-bit length; data starts with the marker value
inline constexpr uint16_t kTagValue = 0x8005;      // 32-bit length; value not checked
inline constexpr uint16_t kFirstLongTag = 0x8000;  // tags from here on carry 32-bit lengths

inline constexpr size_t kHeaderTextSize = 32;      // a text field, terminator included
inline constexpr size_t kMaxPackageName = 4095;    // longest folder or file name in a package
inline constexpr const char* kOldFormatMarker = "_FV_HEAD_:";

// -1 for a value that starts no known kind (an old-format file).
int KindOfStartValue(uint32_t start);

// Image records skip this many bytes beyond their declared length.
inline size_t ImageTrailer(uint32_t start) { return start == kStartKind3c ? 4 : 12; }

uint32_t LoadLe32(const uint8_t* p);
uint16_t LoadLe16(const uint8_t* p);
uint32_t LoadBe32(const uint8_t* p);

// Header texts are stored with every byte raised by its index and by the
// site's fixed offset.
std::string ScrambleHeaderText(std::string_view plain);
std::string UnscrambleHeaderText(std::string_view stored);

}  // namespace upgrade
