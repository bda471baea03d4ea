// snav firmware-info: the header of a firmware file, as the upgrade dialog
// reads it.

#include <cstdio>

#include "cli/commands.h"
#include "cli/json.h"
#include "upgrade/engine/firmware_info.h"

namespace cli {

int RunFirmwareInfo(const std::vector<std::string>& args, const GlobalOptions& options) {
  if (args.size() != 1) return UsageError("firmware-info takes one FILE");
  upgrade::FirmwareFileInfo info{};
  int32_t rc = upgrade::ReadFirmwareFileInfo(args[0].c_str(), &info);
  if (rc != 0) return ReportError(rc, "cannot read the firmware header of " + args[0]);
  if (options.json) {
    JsonWriter json;
    json.BeginObject()
        .Key("version")
        .String(info.texts[0])
        .Key("kind")
        .Number(info.kind)
        .Key("old_format")
        .Number(info.old_format)
        .Key("header_flag")
        .Number(info.header_flag)
        .Key("texts")
        .BeginArray();
    for (const auto& text : info.texts) json.String(text);
    json.EndArray().EndObject();
    std::printf("%s\n", json.str().c_str());
    return kExitOk;
  }
  std::printf("version: %s\nkind: %u\nold format: %u\nheader flag: %u\n", info.texts[0], info.kind,
              info.old_format, info.header_flag);
  for (int i = 1; i < 8; ++i)
    if (info.texts[i][0] != '\0') std::printf("text %d: %s\n", i + 1, info.texts[i]);
  return kExitOk;
}

}  // namespace cli
