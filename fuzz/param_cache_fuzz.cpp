// The parameter cache holds whatever the device sent; names and values come
// from the application and the user.
#include <cstring>
#include <string>
#include <string_view>

#include "devaccess/param_cache.h"
#include "devaccess/sm_status.h"

using namespace devaccess;

namespace {

// The index must answer exactly as a scan of the whole text.
void SameAsScan(const ParamCache& cache, const std::string& name, size_t size) {
  std::string indexed(size + 1, '#'), scanned(size + 1, '#');
  size_t indexed_length = 0, scanned_length = 0;
  int32_t a = cache.Lookup(name, indexed.data(), size, indexed_length);
  int32_t b = cache.LookupByScan(name, scanned.data(), size, scanned_length);
  if (a != b || indexed_length != scanned_length || std::strcmp(indexed.c_str(), scanned.c_str()) != 0)
    __builtin_trap();
}

}  // namespace

// Input: one byte of buffer size, the name up to a NUL, the value up to a
// NUL, then the cache text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t buffer_size = 1 + data[0];
  auto take = [&rest]() {
    size_t nul = rest.find('\0');
    std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return std::string(part);
  };
  std::string name = take();
  std::string value = take();
  const bool has_nul = rest.find('\0') != std::string_view::npos;
  ParamCache cache;
  cache.Fill(std::string(rest));

  std::string buffer(buffer_size + 8, '#');
  size_t length = 0;
  int32_t rc = cache.Lookup(name, buffer.data(), buffer_size, length);
  if (buffer.compare(buffer_size, 8, "########") != 0) __builtin_trap();
  if (std::strlen(buffer.c_str()) >= buffer_size) __builtin_trap();
  // A value may carry NUL bytes; only a NUL-free one can be measured again.
  if (rc == kSmOk && !has_nul && Utf16Length(buffer.c_str()) != length) __builtin_trap();
  SameAsScan(cache, name, buffer_size);

  rc = cache.Update(name, value, data[0] & 1);
  SameAsScan(cache, name, buffer_size);
  // The value written may hold other names' patterns.
  if (size_t cut = value.find(cache.Grammar().delimiter); cut != std::string::npos)
    SameAsScan(cache, value.substr(0, cut), buffer_size);
  const ReplyGrammar& g = cache.Grammar();
  if (rc == kSmOk && IsSafeParamName(name) && value.find(g.line_end) == std::string::npos &&
      value.find('\0') == std::string::npos) {
    // What was written is what is read back.
    std::string big(value.size() + 16, '\0');
    if (cache.Lookup(name, big.data(), big.size(), length) != kSmOk || value != big.c_str()) __builtin_trap();
  }

  PendingChanges pending;
  for (int i = 0; i < 3; ++i) pending.Add(name, value);
  if (pending.Text().size() > PendingChanges::kCapacity - 1) __builtin_trap();
  std::string encoded;
  if (UrlEncodeValue(value, encoded)) {
    if (encoded.size() > 2048) __builtin_trap();
    for (char c : encoded)
      if (std::strchr("&=?# +\r\n", c) != nullptr && c != '\0') __builtin_trap();
  }
  return 0;
}
