// The cache's index must give the plain scan's answer for every name: the
// first occurrence of name + delimiter anywhere, also on the tail of a
// longer name or inside a value.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "devaccess/param_cache.h"
#include "devaccess/sm_status.h"

namespace devaccess {
namespace {

struct Answer {
  int32_t status;
  size_t length;
  std::string value;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << "{" << a.status << ", " << a.length << ", \"" << a.value << "\"}";
}

Answer Indexed(const ParamCache& cache, const std::string& name, size_t size) {
  std::string buffer(size + 1, '#');
  Answer a{};
  a.status = cache.Lookup(name, buffer.data(), size, a.length);
  a.value = buffer.substr(0, buffer.find('\0'));
  return a;
}

Answer Scanned(const ParamCache& cache, const std::string& name, size_t size) {
  std::string buffer(size + 1, '#');
  Answer a{};
  a.status = cache.LookupByScan(name, buffer.data(), size, a.length);
  a.value = buffer.substr(0, buffer.find('\0'));
  return a;
}

TEST(ParamIndex, FindsWhatTheScanFindsOnTheKnownTraps) {
  ParamCache cache;
  cache.Fill(
      "system_info_firmwareversion='FD7131-VVTK-0100'\r\n"
      "note='see system_hostname='inside''\r\n"
      "system_hostname='lobby'\r\n"
      "xnetwork_type='tail'\r\n"
      "network_type='lan'\r\n"
      "network_type='second'\r\n");
  const struct {
    const char* name;
    int32_t status;
    const char* value;
  } cases[] = {
      // Only a longer name holds it: its tail counts.
      {"firmwareversion", kSmOk, "FD7131-VVTK-0100"},
      // A value that holds the pattern comes first.
      {"system_hostname", kSmOk, "inside'"},
      // The tail of an earlier longer name, not the line of its own.
      {"network_type", kSmOk, "tail"},
      {"hostname", kSmOk, "inside'"},
      {"network_dns1", kApiNoParam, ""},
      {"e", kSmOk, "see system_hostname='inside'"},
  };
  for (const auto& c : cases) {
    Answer expected{c.status, c.status == kApiNoParam ? 0 : Utf16Length(c.value), c.value};
    EXPECT_EQ(Indexed(cache, c.name, 256), expected) << c.name;
    EXPECT_EQ(Scanned(cache, c.name, 256), expected) << c.name;
  }
}

TEST(ParamIndex, UpdatesKeepTheIndexTrue) {
  ParamCache cache;
  cache.Fill("a_b='1'\r\nc_d='2'\r\n");
  ASSERT_EQ(cache.Update("c_d", "x_b='9", true), kSmOk);  // a value that now holds "x_b='"
  EXPECT_EQ(Indexed(cache, "x_b", 64), (Answer{kSmOk, 1, "9"}));
  ASSERT_EQ(cache.Update("a_e", "new", false), kSmOk);  // inserted before a_b
  EXPECT_EQ(Indexed(cache, "a_e", 64), (Answer{kSmOk, 3, "new"}));
  EXPECT_EQ(Indexed(cache, "a_b", 64), (Answer{kSmOk, 1, "1"}));
  EXPECT_EQ(cache.Text(), "a_e='new'\r\na_b='1'\r\nc_d='x_b='9'\r\n");
  cache.Clear();
  EXPECT_EQ(Indexed(cache, "a_b", 64).status, kApiNoParam);
}

// Random caches built to collide: names that are tails of other names,
// values holding "name='" or "name = ", both grammars, stray quotes, line
// feeds and multi-byte characters; random names and buffer sizes; random
// updates in between.
class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  bool Chance(int percent) { return Below(100) < static_cast<size_t>(percent); }

  std::string Word() {
    static const char* const kParts[] = {"a", "b", "ab", "network", "type", "info", "s0", "i1", "é"};
    std::string w = kParts[Below(std::size(kParts))];
    if (Chance(10)) w += kOdd[Below(std::size(kOdd))];
    return w;
  }
  std::string Name(char separator) {
    std::string name = Word();
    for (size_t parts = Below(4); parts > 0; --parts) name += std::string(1, separator) + Word();
    return name;
  }
  // A name from the pool, a tail or a longer form of one, or something odd.
  std::string Query(const std::vector<std::string>& pool) {
    if (pool.empty() || Chance(15)) return Name(Chance(50) ? '_' : '.');
    std::string name = pool[Below(pool.size())];
    switch (Below(6)) {
      case 0: return name.substr(Below(name.size()));
      case 1: return Word() + "_" + name;
      case 2: {
        for (char& c : name)
          if (c == '_' || c == '.') c = c == '_' ? '.' : '_';
        return name;
      }
      case 3: return name + std::string(1, kOdd[Below(std::size(kOdd))]);
      default: return name;
    }
  }
  std::string Value(const std::vector<std::string>& pool, const char* delimiter) {
    std::string value;
    for (size_t parts = Below(4); parts > 0; --parts) {
      if (!pool.empty() && Chance(30))
        value += pool[Below(pool.size())] + delimiter;
      else if (Chance(10))
        value += kOdd[Below(std::size(kOdd))];
      else
        value += Word();
    }
    return value;
  }
  std::string Cache(std::vector<std::string>& pool) {
    const bool spaced = Chance(40);
    const char* delimiter = spaced ? " = " : "='";
    const char* line_end = spaced ? "\r\n" : "'\r\n";
    std::string text;
    for (size_t lines = Below(40); lines > 0; --lines) {
      std::string name = !pool.empty() && Chance(25) ? Query(pool) : Name(spaced ? '.' : '_');
      pool.push_back(name);
      if (Chance(5)) {
        text += Value(pool, delimiter) + "\r\n";  // a line without a name
        continue;
      }
      text += name + delimiter + Value(pool, delimiter);
      if (!Chance(3)) text += line_end;
    }
    return text;
  }

  static constexpr char kOdd[] = {'\'', '=', ' ', '\r', '\n', '.', '_', 'x'};

 private:
  std::mt19937 random_;
};

TEST(ParamIndex, AgreesWithTheScanOnRandomCachesAndUpdates) {
  int compared = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    Generator g(seed);
    std::vector<std::string> pool;
    ParamCache cache;
    cache.Fill(g.Cache(pool));
    for (int round = 0; round < 60; ++round) {
      if (g.Chance(15)) {
        const char* delimiter = cache.Grammar().delimiter.data();
        std::string name = g.Query(pool);
        pool.push_back(name);
        cache.Update(name, g.Value(pool, delimiter), g.Chance(50));
      }
      if (g.Chance(2)) cache.Fill(g.Cache(pool));
      std::string name = g.Query(pool);
      if (g.Chance(3)) name = std::string(120 + g.Below(20), 'a');  // around the length limit
      const size_t size = 1 + g.Below(g.Chance(50) ? 8 : 300);
      ASSERT_EQ(Indexed(cache, name, size), Scanned(cache, name, size))
          << "seed " << seed << " round " << round << " name [" << name << "] size " << size << "\ncache:\n"
          << cache.Text();
      ++compared;
    }
  }
  EXPECT_EQ(compared, 400 * 60);
}

}  // namespace
}  // namespace devaccess
