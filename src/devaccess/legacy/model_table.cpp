/*
 * Describes the legacy models in three ways: a built-in table keyed by firmware-version prefix,
 * records learned from a device's sysinfo.cgi reply, and a per-user Data.xml cache of learned
 * records. The functions chain together. LearnModel and LoadCachedModel compare the first six
 * characters of the name that ModelFromVersion gives. LearnModel reads the map that ParseSysinfo
 * fills, and StoreCachedModel writes the record that LearnModel builds. LoadCachedModel and
 * StoreCachedModel hold one process-wide mutex for their whole file access. Device text passes
 * through Clean before it reaches a record or the file.
 */
#include "devaccess/legacy/model_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "devaccess/legacy/config_file.h"
#include "devaccess/legacy/legacy_status.h"
#include "devaccess/xml/xml_processor.h"

namespace devaccess::legacy {
namespace {

// Over-size input is cut (version prefix, field text) or skipped whole (sysinfo lines and keys,
// and a Data.xml larger than 256 KiB).
constexpr size_t kMaxVersionPrefix = 15;
constexpr size_t kMaxFieldText = 40;
constexpr size_t kMaxSysinfoLine = 298;
constexpr size_t kMaxSysinfoKey = 24;
constexpr size_t kMaxDataXml = 256 * 1024;

// The 23 record fields, in the order StoreCachedModel writes them and LoadCachedModel reads them
// back; a field the record lacks is written as an empty element.
const char* const kFieldNames[] = {"ServerName", "CamNum",        "ComNum",          "DiNum",        "DoNum",
                                   "MDWinNum",   "Flag",          "DefaultVSize",    "DefaultQuality",
                                   "DefaultProtocol", "DefaultMediaType", "VideoCodec", "AudioCodec",
                                   "VideoUrl",   "PtzUrl",        "PresetUrl",       "RecallUrl",    "QuadUrl",
                                   "GetDiUrl",   "SetDoUrl",      "UartUrl",         "TxUrl",        "RxUrl"};

struct BuiltIn {
  const char* prefix;  // firmware-version prefix
  const char* model;
  const char* cams;
  const char* coms;
  const char* dis;
  const char* dos;
  const char* ptz;  // camera-control path, empty without one
};

// Our own product list: one family per model class.
const BuiltIn kBuiltIn[] = {
    {"CV7100", "CV7100", "1", "0", "1", "1", ""},
    {"CV7000", "CV7000", "1", "0", "1", "1", ""},
    {"CV6100", "CV6100", "1", "1", "1", "1", "/cgi-bin/camctrl.cgi"},
    {"CV6000", "CV6000", "1", "1", "1", "1", "/cgi-bin/camctrl.cgi"},
    {"CV3100", "CV3100", "4", "1", "4", "4", ""},
    {"CV3000", "CV3000", "4", "1", "4", "4", ""},
    {"CV2100", "CV2100", "1", "1", "1", "1", "/cgi-bin/ptz.cgi"},
    {"CV2000", "CV2000", "1", "1", "1", "1", "/cgi-bin/ptz.cgi"},
};

// Fills 15 of the 23 fields from the row's values plus shared defaults; the other eight, such as
// PresetUrl and UartUrl, stay absent.
ModelRecord Record(const BuiltIn& b) {
  ModelRecord r;
  r.name = b.model;
  r.fields = {{"ServerName", b.model}, {"CamNum", b.cams},   {"ComNum", b.coms},       {"DiNum", b.dis},
              {"DoNum", b.dos},        {"MDWinNum", "3"},    {"Flag", "0"},           {"DefaultVSize", "2"},
              {"DefaultQuality", "3"}, {"DefaultProtocol", "1"}, {"DefaultMediaType", "1"},
              {"VideoCodec", "MPEG4"}, {"AudioCodec", "G.711"}, {"VideoUrl", "/cgi-bin/video.jpg"},
              {"PtzUrl", b.ptz}};
  return r;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Text that came from a device goes into Data.xml and model texts: only
// plain characters, at most 40 of them.
std::string Clean(std::string_view s) {
  std::string out;
  // Cuts to 40 characters first, then replaces every character outside the allowed set with '_':
  // "CV6120 <b>" becomes "CV6120 _b_".
  for (char c : s.substr(0, kMaxFieldText)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
              c == '-' || c == '_' || c == '/' || c == ':' || c == '?' || c == '=' || c == ',';
    out += ok ? c : '_';
  }
  return out;
}

// Built on first use; LoadCachedModel and StoreCachedModel hold it across their whole file access,
// so within this process a store never interleaves with a load.
std::mutex& DataXmlLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// "CV6120-0104" has its dash at 6 and gives "CV6120"; a version with no dash, or one that starts
// with a dash, gives an empty name; a longer prefix is cut to 15 characters.
std::string ModelFromVersion(std::string_view version) {
  size_t dash = version.find('-');
  if (dash == std::string_view::npos || dash == 0) return {};
  return std::string(version.substr(0, std::min(dash, kMaxVersionPrefix)));
}

bool BuiltInModel(std::string_view version, ModelRecord& out) {
  for (const auto& b : kBuiltIn) {
    // The first row whose prefix the version starts with, ignoring case, wins; the version needs
    // no dash.
    if (StartsNoCase(version, b.prefix)) {
      out = Record(b);
      return true;
    }
  }
  return false;
}

bool BuiltInFamily(std::string_view model, ModelRecord& out) {
  if (model.size() < 3) return false;
  // The family is the first three characters plus "000": "CV6120" gives "CV6000", and that row
  // supplies the record.
  std::string family = std::string(model.substr(0, 3)) + "000";
  for (const auto& b : kBuiltIn) {
    if (EqualNoCase(b.model, family)) {
      out = Record(b);
      return true;
    }
  }
  return false;
}

int32_t ParseSysinfo(std::string_view reply, std::map<std::string, std::string>& out) {
  out.clear();
  static const char* const kKeys[] = {"Model",      "HostName",   "Location",      "CapVersion",  "Event",
                                      "RTSPPort",   "RTSPAccessName", "Preset",   "PTZEnabled",  "CameraNumber",
                                      "UartNumber", "DINumber",   "DONumber",      "VideoCodec",  "AudioCodec",
                                      "MotionDetectionMethod", "StreamingProtocol"};
  // Splits on '\n' and drops one trailing '\r', so CRLF and LF replies parse alike; a final line
  // without a newline is still read.
  size_t pos = 0;
  while (pos < reply.size()) {
    size_t nl = reply.find('\n', pos);
    size_t end = nl == std::string_view::npos ? reply.size() : nl;
    std::string_view line = reply.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? reply.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxSysinfoLine) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty() || key.size() > kMaxSysinfoKey) continue;
    for (const char* k : kKeys) {
      // Keys match ignoring case but are stored in kKeys spelling, and the first line for a key
      // wins: "model = CV6120" followed by "Model=X" leaves Model as "CV6120". Values are trimmed
      // and cleaned, so each holds at most 40 characters.
      if (EqualNoCase(key, k) && out.find(k) == out.end()) out[k] = Clean(Trim(line.substr(eq + 1)));
    }
  }
  auto model = out.find("Model");
  // A Model value that was all blanks trims to empty and counts as missing.
  if (model == out.end() || model->second.empty()) return kCfgNotFound;
  return kSmOk;
}

int32_t LearnModel(std::string_view expected_model, const std::map<std::string, std::string>& sysinfo,
                   ModelRecord& out) {
  auto model = sysinfo.find("Model");
  // The reported model must begin with expected_model's first six characters, compared ignoring
  // case; an expected name shorter than six is refused outright.
  if (model == sysinfo.end() || expected_model.size() < 6 || !StartsNoCase(model->second, expected_model.substr(0, 6)))
    return kCfgNotFound;
  // Without a built-in family the record starts empty apart from Flag "0", so only the fields the
  // reply supplies get filled.
  if (!BuiltInFamily(model->second, out)) {
    out = ModelRecord{};
    out.fields["Flag"] = "0";
  }
  out.name = model->second;
  out.fields["ServerName"] = model->second;
  // Overwrites a family default only with a value that is present and non-empty; an empty report
  // keeps the default.
  auto take = [&](const char* from, const char* to) {
    auto it = sysinfo.find(from);
    if (it != sysinfo.end() && !it->second.empty()) out.fields[to] = it->second;
  };
  take("CameraNumber", "CamNum");
  take("UartNumber", "ComNum");
  take("DINumber", "DiNum");
  take("DONumber", "DoNum");
  take("VideoCodec", "VideoCodec");
  take("AudioCodec", "AudioCodec");
  take("StreamingProtocol", "DefaultProtocol");
  auto ptz = sysinfo.find("PTZEnabled");
  // PTZEnabled of "0", or "no" in any case, blanks PtzUrl, the same empty value the built-in rows
  // use when there is no camera-control path.
  if (ptz != sysinfo.end() && (ptz->second == "0" || EqualNoCase(ptz->second, "no"))) out.fields["PtzUrl"] = "";
  return kSmOk;
}

bool LoadCachedModel(const std::string& path, std::string_view model, ModelRecord& out) {
  std::lock_guard lock(DataXmlLock());
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty file, or one over 256 KiB, is treated as holding no cached model.
  if (text.empty() || text.size() > kMaxDataXml) return false;
  std::vector<char> buffer(text.begin(), text.end());
  // The parser gets a zero-terminated copy, while the data length passed beside it excludes the
  // terminator.
  buffer.push_back('\0');
  XML_CreateInfo info{XML_VERSION, 4096};
  XML_Document* doc = nullptr;
  if (XML_Initial(&doc, &info) != XML_OK) return false;
  bool found = false;
  if (XML_SetBuffer(doc, buffer.data(), static_cast<int32_t>(buffer.size()), static_cast<int32_t>(text.size())) ==
          XML_OK &&
      XML_FindElement(doc, "sysinfodat") == XML_FOUND) {
    // Walks the "model" children in file order and takes the first whose name attribute begins,
    // ignoring case, with model's first six characters; a model argument shorter than six skips
    // every entry.
    while (!found && XML_FindChildElement(doc, "model") == XML_FOUND) {
      char name[64] = {};
      // Learned records carry the device's own model name, which begins with
      // the six characters of the name the firmware version gives.
      if (XML_GetChildAttribute(doc, "name", name, sizeof name) != XML_OK || model.size() < 6 ||
          !StartsNoCase(name, model.substr(0, 6)))
        continue;
      // Once found is set, the while loop ends after this record.
      if (XML_EnterElement(doc) != XML_FOUND) break;
      found = true;
      out = ModelRecord{};
      out.name = name;
      for (const char* field : kFieldNames) {
        // Each field search restarts at the first child, so field order in the file does not
        // matter; a missing field stays absent, and a value is read into 41 bytes.
        XML_ResetChildPosition(doc);
        char value[kMaxFieldText + 1] = {};
        if (XML_FindChildElement(doc, field) == XML_FOUND && XML_GetChildData(doc, value, sizeof value) == XML_OK)
          out.fields[field] = value;
      }
    }
  }
  XML_Release(doc);
  return found;
}

int32_t StoreCachedModel(const std::string& path, const ModelRecord& record) {
  std::lock_guard lock(DataXmlLock());
  // Keep the other models' elements: read them back as text blocks.
  std::vector<std::string> others;
  {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing file reads as empty text; a file over 256 KiB keeps no blocks, so only the new
    // record survives.
    if (text.size() <= kMaxDataXml) {
      size_t pos = 0;
      for (;;) {
        size_t a = text.find("<model name=\"", pos);
        if (a == std::string::npos) break;
        size_t b = text.find("</model>", a);
        if (b == std::string::npos) break;
        // A block runs from "<model name=\"" through "</model>" (8 characters); the quoted name
        // starts at offset 13, the length of the opening text.
        std::string block = text.substr(a, b + 8 - a);
        size_t q = block.find('"', 13);
        // A block whose name equals the record's name, ignoring case, is dropped so the new record
        // replaces it; all other blocks are kept verbatim.
        if (q != std::string::npos && !EqualNoCase(block.substr(13, q - 13), record.name)) others.push_back(block);
        pos = b + 8;
      }
    }
  }
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\"?>\n<sysinfodat schemaversion=\"1.0\">\n";
  for (const auto& o : others) xml << o << "\n";
  // The new record always comes last, after the kept blocks.
  xml << "<model name=\"" << Clean(record.name) << "\">";
  for (const char* field : kFieldNames) {
    auto it = record.fields.find(field);
    xml << "<" << field << ">" << (it == record.fields.end() ? "" : Clean(it->second)) << "</" << field << ">";
  }
  xml << "</model>\n</sysinfodat>\n";
  // The whole file is rewritten on every store, and WriteConfigFile's status is returned.
  return WriteConfigFile(path, xml.str());
}

std::string CacheFolder() {
  std::string base;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // XDG_CACHE_HOME is used only when it is absolute; otherwise HOME must be absolute, or the
  // result is empty.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    base = std::string(home) + "/.cache";
  }
  ::mkdir(base.c_str(), 0700);
  std::string folder = base + "/setup-navigator";
  // The base folder's mkdir result is ignored; the final folder must either be created or already
  // exist.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return folder;
}

}  // namespace devaccess::legacy
