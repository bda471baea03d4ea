#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// What the program knows of a legacy model: its name and the record fields
// (counts, flags, default stream settings, camera-control CGI paths).
namespace devaccess::legacy {

struct ModelRecord {
  std::string name;
  std::map<std::string, std::string> fields;  // "CamNum" -> "1", ...
};

// The model name that a firmware version names: the text before its first
// "-" (at most 15 characters), empty when there is none.
std::string ModelFromVersion(std::string_view version);

// The built-in table: firmware-version prefix to model record.
bool BuiltInModel(std::string_view version, ModelRecord& out);
// The built-in record of a model family ("XYZ000"), for learned models.
bool BuiltInFamily(std::string_view model, ModelRecord& out);

// Reads a sysinfo.cgi reply (key=value lines). kSmOk with the "Model" and
// the known keys; kCfgNotFound without a "Model" line. Over-long lines and
// keys are skipped.
int32_t ParseSysinfo(std::string_view reply, std::map<std::string, std::string>& out);

// The record for a model learned from a sysinfo reply: the family record
// completed with the reported values. kCfgNotFound when the reported model
// does not begin with the six characters of expected_model.
int32_t LearnModel(std::string_view expected_model, const std::map<std::string, std::string>& sysinfo,
                   ModelRecord& out);

// The cache file "Data.xml" (root "sysinfodat", schemaversion 1.0, one
// element per model). Loading finds the first record whose name begins with
// the six characters of model; a missing or broken file finds nothing.
bool LoadCachedModel(const std::string& path, std::string_view model, ModelRecord& out);
int32_t StoreCachedModel(const std::string& path, const ModelRecord& record);

// The per-user cache folder ($XDG_CACHE_HOME or ~/.cache)/setup-navigator,
// created (mode 0700) when missing; empty when it cannot be.
std::string CacheFolder();

}  // namespace devaccess::legacy
