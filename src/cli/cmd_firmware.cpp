// snav firmware-info: the header of a firmware file, as the upgrade dialog
// reads it.

#include <cstdio>

#include "cli/commands.h"
#include "cli/json.h"
#include "upgrade/firmware_info.h"

namespace cli {

int RunFirmwareInfo(CommandLine& line) {
  const std::string& file = line.firmware_file;
  upgrade::FirmwareFileInfo info{};
  // ReadFirmwareFileInfo fills the zero-initialised info from the file's header and returns
  // nonzero when it cannot.
  int32_t rc = upgrade::ReadFirmwareFileInfo(file.c_str(), &info);
  if (rc != 0) {
    const std::string why = UnreadableReason(file);
    // UnreadableReason gives a cause for the path; when it is empty, the message ends at the file
    // name with no trailing colon.
    return ReportError(rc, "cannot read the firmware header of " + file + (why.empty() ? "" : ": " + why));
  }
  if (line.global.json) {
    PrintJson(FirmwareInfoJson(info));
    return kExitOk;
  }
  std::printf("version: %s\nkind: %u\nold format: %u\nheader flag: %u\n", info.texts[0], info.kind,
              info.old_format, info.header_flag);
  // texts[0] is already printed as the version. Texts 1 to 7 are shown numbered 2 to 8, and only
  // when their first character is not NUL.
  for (int i = 1; i < 8; ++i)
    if (info.texts[i][0] != '\0') std::printf("text %d: %s\n", i + 1, info.texts[i]);
  return kExitOk;
}

}  // namespace cli
