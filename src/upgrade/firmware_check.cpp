/*
 * Compares a firmware file's header version text with a device's model text and picks the verdict,
 * message and title that the dialogs show; SelectedVersionText cuts the version for display. The
 * checks run in a fixed order: the first six characters, then the part after each text's first
 * '-', then the part from each text's last '-'. An earlier failure therefore hides the later ones.
 */
#include "upgrade/firmware_check.h"

#include "common/tr_later.h"

namespace upgrade {
namespace {

constexpr const char* kUnmatched = TrLater("The model is unmatched.");
constexpr const char* kInvalidText = TrLater("Invalid firmware, please choose another one");
constexpr const char* kInvalidTitle = TrLater("Invalid Firmware");
constexpr const char* kOlderText =
    TrLater("The firmware you selected is older than the current one, do you really want to select this firmware?");
constexpr const char* kOlderTitle = TrLater("Upgrade to older firmware");

// Compares at most n characters the way fixed C text fields compare: a
// shorter text ends where its terminator is.
bool SamePrefix(std::string_view a, std::string_view b, size_t n) {
  return a.substr(0, n) == b.substr(0, n);
}

}  // namespace

FirmwareCheckResult CheckFirmwareAgainstDevice(std::string_view file_version, std::string_view device_model,
                                               bool derivative_brand) {
  // Texts end at their first terminator, as the header fields do.
  file_version = file_version.substr(0, file_version.find('\0'));
  device_model = device_model.substr(0, device_model.find('\0'));
  // The first six characters stand for the model. For example, "ABC123-..." against "ABC124-..."
  // fails here, and so does a text shorter than six that differs in length.
  if (!SamePrefix(file_version, device_model, 6))
    return {FirmwareVerdict::kModelUnmatched, true, kUnmatched, kInvalidTitle};
  size_t f_dash = file_version.find('-'), d_dash = device_model.find('-');
  if (f_dash == std::string_view::npos || d_dash == std::string_view::npos)
    return {FirmwareVerdict::kInvalid, false, kInvalidText, kInvalidTitle};
  // The brand part after the first '-' must match in 4 characters, or in 2 for a derivative brand;
  // only this verdict sets clear_first.
  if (!SamePrefix(file_version.substr(f_dash + 1), device_model.substr(d_dash + 1), derivative_brand ? 2 : 4))
    return {FirmwareVerdict::kModelUnmatched, true, kUnmatched, kInvalidTitle, true};
  // Both slices start at the last '-', dash included, and compare lexicographically, so "-0102" is
  // older than "-0200". With only one '-', rfind equals find and the brand part is compared again.
  std::string_view f_version = file_version.substr(file_version.rfind('-'));
  std::string_view d_version = device_model.substr(device_model.rfind('-'));
  if (f_version < d_version) return {FirmwareVerdict::kOlder, true, kOlderText, kOlderTitle};
  return {FirmwareVerdict::kAccepted, false, nullptr, nullptr};
}

std::string SelectedVersionText(std::string_view file_version) {
  // The text is cut at the first terminator before 17 characters are taken, so bytes after a
  // terminator never show.
  file_version = file_version.substr(0, file_version.find('\0'));
  return std::string(file_version.substr(0, kSelectedVersionLength));
}

}  // namespace upgrade
