#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "devaccess/model_kind.h"  // ModelClass

// Parameter names of the HTTP-API form translated to the section, key and
// index of a legacy device's configuration file. Two steps: name (and server
// kind) to a numeric identifier, identifier (and model text) to section and
// key.
namespace devaccess::legacy {

struct LegacyName {
  // Low 16 bits: the parameter; high 16 bits, when not 0: a channel number
  // appended to the section name.
  uint32_t id = 0;
  int index = -1;  // indexed value line, -1 for none
};

struct LegacyLocation {
  std::string section;
  std::string key;
};

// kSmInvalidArgument for a name longer than 256 characters,
// kSmNameNotAccepted for one outside the accepted list.
int32_t TranslateName(std::string_view name, int32_t kind, LegacyName& out);

// kCfgNotMapped when the model has no such setting.
int32_t ResolveName(uint32_t id, std::string_view model, LegacyLocation& out);

// Values that legacy devices spell differently.
std::string ConvertReadValue(uint32_t id, std::string_view model, std::string_view value);
std::string ConvertWriteValue(uint32_t id, std::string_view model, std::string_view value);

// Every accepted name pattern ("<N>" stands for a number), for tests and the
// fuzzer's dictionary.
size_t AcceptedPatternCount();
std::string_view AcceptedPattern(size_t i);

}  // namespace devaccess::legacy
