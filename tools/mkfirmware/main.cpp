// mkfirmware: writes firmware files for tests, the demo and camsim.
//   mkfirmware -o OUT --kind 0|1|2|3 --version TEXT [--text TAG=TEXT]...
//              [--start HEX] [--no-marker] [--image FILE]
//              [--flash-bin FILE] [--dir FOLDER]          (kind 2)
//   mkfirmware -o OUT --old --version TEXT [--checked] [--body FILE]

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "firmware_builder.h"

namespace {

// Prints the reason and the usage text to stderr and returns 2, the exit code for every argument
// error.
int Usage(const char* why) {
  std::fprintf(stderr,
               "mkfirmware: %s\n"
               "usage: mkfirmware -o OUT --kind 0|1|2|3 --version TEXT [--text TAG=TEXT]... [--start HEX]\n"
               "                  [--no-marker] [--image FILE] [--flash-bin FILE] [--dir FOLDER]\n"
               "       mkfirmware -o OUT --old --version TEXT [--checked] [--body FILE]\n",
               why);
  return 2;
}

// Reads the whole file in binary mode and returns false only when the file cannot be opened.
bool ReadAll(const std::string& path, std::string& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::stringstream text;
  text << file.rdbuf();
  out = text.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  mkfirmware::FirmwareLayout layout;
  std::string out, version, body, dir;
  bool old = false, checked = false, have_kind = false;
  // Options without a value are matched first. Every other option consumes the next argument with
  // ++i, so such an option in last place is refused.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    std::string value = has_value ? argv[i + 1] : "";
    if (arg == "--old") {
      old = true;
    } else if (arg == "--checked") {
      checked = true;
    } else if (arg == "--no-marker") {
      layout.marker = false;
    } else if (!has_value) {
      return Usage(("missing value or unknown option " + arg).c_str());
    } else if (arg == "-o") {
      out = value, ++i;
    } else if (arg == "--kind") {
      // Only a single digit from 0 to 3 is accepted, so "03" and "4" are refused.
      if (value.size() != 1 || value[0] < '0' || value[0] > '3') return Usage("--kind takes 0 to 3");
      layout.kind = value[0] - '0', have_kind = true, ++i;
    } else if (arg == "--version") {
      version = value, ++i;
    } else if (arg == "--text") {
      size_t eq = value.find('=');
      // A missing '=' or a non-numeric tag gives 0, which the range check refuses. Tag 1 is left
      // for --version.
      int tag = eq == std::string::npos ? 0 : std::atoi(value.substr(0, eq).c_str());
      if (tag < 2 || tag > 8) return Usage("--text takes TAG=TEXT with TAG 2 to 8");
      layout.texts.push_back({static_cast<uint16_t>(tag), value.substr(eq + 1)});
      ++i;
    } else if (arg == "--start") {
      // The value is parsed as hex. Text that does not parse gives 0, which keeps the kind's
      // default start value.
      layout.start_value = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16)), ++i;
    } else if (arg == "--image" || arg == "--flash-bin" || arg == "--body") {
      // A repeated file option replaces the earlier content.
      std::string& target = arg == "--image" ? layout.image : arg == "--flash-bin" ? layout.flash_bin : body;
      if (!ReadAll(value, target)) return Usage(("cannot read " + value).c_str());
      ++i;
    } else if (arg == "--dir") {
      dir = value, ++i;
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }
  if (out.empty()) return Usage("no output file (-o)");
  if (version.empty()) return Usage("no --version");
  mkfirmware::Bytes bytes;
  // The old formats use only the version and the body, so --kind and the layout options are
  // ignored here.
  if (old) {
    bytes = checked ? mkfirmware::BuildOldFormatChecked(version, body)
                    : mkfirmware::BuildOldFormatWithMarker(version, body);
  } else {
    if (!have_kind) return Usage("no --kind");
    // The version always becomes the first header text, with tag 1, ahead of the --text ones.
    layout.texts.insert(layout.texts.begin(), {1, version});
    if (!dir.empty()) {
      if (layout.kind != 2) return Usage("--dir needs --kind 2");
      if (!mkfirmware::AddFolderTree(dir, layout.entries)) return Usage(("cannot read folder " + dir).c_str());
    }
    bytes = mkfirmware::BuildFirmware(layout);
  }
  // A failed write exits with 1, which sets it apart from the 2 used for argument errors.
  if (!mkfirmware::WriteFile(out, bytes)) {
    std::fprintf(stderr, "mkfirmware: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
