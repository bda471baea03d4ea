// 1000 parameter lookups on a 40 KiB cache, by a scan of the whole text (as
// the lookup worked before its index) and through the index.
// Goal: the indexed 1000 lookups under 0.5 ms.
// Usage: param_cache_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "devaccess/param_cache.h"
#include "devaccess/sm_status.h"

using namespace devaccess;

namespace {

// The cache a device with many parameters sends, and the names to look up,
// spread over the whole text (the last ones are the far end).
struct Cache {
  ParamCache cache;
  std::vector<std::string> names;
  size_t bytes = 0;
  Cache() {
    std::string text = "capability_api_httpversion='0300a'\r\nfirmwareversion='KM6020-ORNX-0213'\r\n";
    for (int i = 0; text.size() < 40 * 1024; ++i) {
      names.push_back("group" + std::to_string(i % 37) + "_item_i" + std::to_string(i));
      text += names.back() + "='value number " + std::to_string(i) + "'\r\n";
    }
    bytes = text.size();
    cache.Fill(std::move(text));
  }
};

const Cache& TheCache() {
  static const Cache cache;
  return cache;
}

template <bool kByScan>
void ThousandLookups(benchmark::State& state) {
  const Cache& c = TheCache();
  char value[64];
  for (auto _ : state) {
    for (size_t i = 0; i < 1000; ++i) {
      const std::string& name = c.names[(i * 7919) % c.names.size()];
      size_t length = 0;
      int32_t rc = kByScan ? c.cache.LookupByScan(name, value, sizeof value, length)
                           : c.cache.Lookup(name, value, sizeof value, length);
      if (rc != kSmOk) state.SkipWithError("lookup failed");
      benchmark::DoNotOptimize(value);
    }
  }
  state.counters["cache_bytes"] = static_cast<double>(c.bytes);
  state.counters["names"] = static_cast<double>(c.names.size());
}

// An update rebuilds the index: its price, paid by setters only.
void UpdateAndReindex(benchmark::State& state) {
  Cache c;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& name = c.names[(i++ * 7919) % c.names.size()];
    if (c.cache.Update(name, "changed", true) != kSmOk) state.SkipWithError("update failed");
  }
}

}  // namespace

BENCHMARK(ThousandLookups<true>)->Name("1000_lookups_40KiB/scan")->Unit(benchmark::kMillisecond);
BENCHMARK(ThousandLookups<false>)->Name("1000_lookups_40KiB/index")->Unit(benchmark::kMillisecond);
BENCHMARK(UpdateAndReindex)->Name("update_40KiB")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
