#pragma once

#include <cstdint>

// Status codes of the upgrade engine and its FTP client. 0 is success;
// failures have the top bit set.
namespace upgrade {

constexpr int32_t UpgradeCode(uint32_t value) { return static_cast<int32_t>(value); }

inline constexpr int32_t kUpgradeOk = 0;
inline constexpr int32_t kUpgradeNotFound = -1;  // no version text in an old-format file
inline constexpr int32_t kUpgradeFailed = -1;    // failed without a more specific code
inline constexpr int32_t kUpgradeNoMemory = UpgradeCode(0x80000002);   // also: file cannot be opened
inline constexpr int32_t kUpgradeInvalid = UpgradeCode(0x80000003);    // null argument, unrecognised file
inline constexpr int32_t kUpgradeWriteFailed = UpgradeCode(0x80000004);
inline constexpr int32_t kUpgradeBadData = UpgradeCode(0x80000005);    // bad checksum, short read

inline constexpr int32_t kUpgradeEventFailed = UpgradeCode(0x800A0000);
inline constexpr int32_t kUpgradeHeaderUnreadable = UpgradeCode(0x800A0001);
inline constexpr int32_t kUpgradeUnpackFailed = UpgradeCode(0x800A0003);
inline constexpr int32_t kUpgradeLoginFailed = UpgradeCode(0x800A0006);
inline constexpr int32_t kUpgradeRemoveFailed = UpgradeCode(0x800A0007);
inline constexpr int32_t kUpgradeCopyOpenFailed = UpgradeCode(0x800A000A);
inline constexpr int32_t kUpgradeCopyWriteFailed = UpgradeCode(0x800A000B);
inline constexpr int32_t kUpgradeCopyReadFailed = UpgradeCode(0x800A000C);
inline constexpr int32_t kUpgradeChdirFailed = UpgradeCode(0x800A000D);
inline constexpr int32_t kUpgradeMkdFailed = UpgradeCode(0x800A000E);
inline constexpr int32_t kUpgradeCwdNewFailed = UpgradeCode(0x800A000F);
inline constexpr int32_t kUpgradeRawSocketFailed = UpgradeCode(0x800A0010);
inline constexpr int32_t kUpgradeSocketFailed = UpgradeCode(0x800A0011);
inline constexpr int32_t kUpgradePingTimeOver = UpgradeCode(0x800A0013);
inline constexpr int32_t kUpgradePingError = UpgradeCode(0x800A0014);

inline constexpr int32_t kFtpBadCommand = UpgradeCode(0x800700D1);
inline constexpr int32_t kFtpNegativeReply = UpgradeCode(0x800700D3);

}  // namespace upgrade
