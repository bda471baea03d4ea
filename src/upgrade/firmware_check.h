#pragma once

#include <string>
#include <string_view>

namespace upgrade {

// The checks of a chosen firmware file against the first selected device,
// shared by the upgrade dialog and snav. file_version is the file's header
// version text, device_model the device's model name text (model, brand
// part and version joined by '-').
enum class FirmwareVerdict {
  kAccepted,
  kOlder,           // acceptable only when the user agrees
  kModelUnmatched,  // model or brand part differs: the path is cleared
  kInvalid,         // a text without '-': the path stays shown
};

struct FirmwareCheckResult {
  FirmwareVerdict verdict;
  bool clear_path;        // for kOlder: only when the user answers "No"
  const char* message;    // untranslated; null for kAccepted
  const char* title;
  // The brand check clears the path before its message, the model check
  // after it (and kOlder after the question).
  bool clear_first = false;
};

FirmwareCheckResult CheckFirmwareAgainstDevice(std::string_view file_version, std::string_view device_model,
                                               bool derivative_brand);

// The selected firmware version field holds 17 characters: longer texts
// are cut.
inline constexpr size_t kSelectedVersionLength = 17;
std::string SelectedVersionText(std::string_view file_version);

}  // namespace upgrade
