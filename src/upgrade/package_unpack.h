#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace upgrade {

// Unpacks a kind-2 package into work_folder (created when missing): the
// flash image as "flash.bin", folder records as folders, file records as
// files in the current folder. Returns 0, kUpgradeInvalid (unknown start
// value, wrong marker, malformed record, or a name that would leave the
// working folder), kUpgradeBadData (data cut short) or kUpgradeWriteFailed.
// Nothing is ever written outside work_folder: names are single path
// components (folder names may be several joined by '/'), never absolute,
// never "." or "..".
// Note: It may be called from any thread.
int32_t UnpackFirmwarePackage(const char* package_path, const std::string& work_folder);
int32_t UnpackPackageBytes(std::span<const uint8_t> package, const std::string& work_folder);

// true for a name the unpacker accepts; folder names may hold '/' between
// components.
bool IsSafePackageName(std::string_view name, bool folder);

}  // namespace upgrade
