#include "cli/args.h"

#include <gtest/gtest.h>

#include "cli/json.h"

namespace {

TEST(CliArgs, GlobalOptionsAreTakenFromAnywhere) {
  const char* argv[] = {"snav", "discover", "--json", "--wait", "1", "-v"};
  cli::GlobalOptions options;
  auto rest = cli::TakeGlobalOptions(6, const_cast<char**>(argv), options);
  EXPECT_TRUE(options.json);
  EXPECT_TRUE(options.verbose);
  EXPECT_EQ(rest, (std::vector<std::string>{"discover", "--wait", "1"}));
}

TEST(CliArgs, MacTextForms) {
  const std::pair<const char*, const char*> good[] = {
      {"00-02-D1-11-22-33", "0002D1112233"},
      {"00:02:d1:11:22:33", "0002D1112233"},
      {"0002d1112233", "0002D1112233"},
  };
  for (const auto& [in, out] : good) EXPECT_EQ(cli::NormaliseMacText(in).value_or("none"), out) << in;
  for (const char* bad : {"", "0002D111223", "0002D11122334", "00-02-D1-11-22-3G", "0-002-D1-11-22-33",
                          "00-02-D1-11-22-33-", "00--02D1112233", "-0002D1112233"})
    EXPECT_FALSE(cli::NormaliseMacText(bad).has_value()) << bad;
}

TEST(CliArgs, Seconds) {
  EXPECT_EQ(cli::ParseSeconds("5").value_or(-1), 5.0);
  EXPECT_EQ(cli::ParseSeconds("1.5").value_or(-1), 1.5);
  EXPECT_EQ(cli::ParseSeconds("0").value_or(-1), 0.0);
  for (const char* bad : {"", "-1", "x", "1x", "inf", "nan", " 1", "100000"})
    EXPECT_FALSE(cli::ParseSeconds(bad).has_value()) << bad;
}

TEST(CliJson, EscapesWhatCouldBreakTheDocumentAndKeepsUtf8) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string replacement = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"specials", "a\"b\\c\nd\x01\x7F", "a\\\"b\\\\c\\nd\\u0001\\u007F"},
      {"two-byte", "C\xC3\xA2mara", "C\xC3\xA2mara"},
      {"three-and-four-byte", "\xE2\x82\xAC \xF0\x9F\x93\xB7", "\xE2\x82\xAC \xF0\x9F\x93\xB7"},
      {"lone-latin1", "caf\xE9!", "caf" + replacement + "!"},
      {"truncated-at-end", "x\xE2\x82", "x" + replacement + replacement},
      {"overlong", "\xC0\xAF", replacement + replacement},
      {"surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
      {"above-max", "\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::JsonEscape(c.in), c.out) << c.name;

  cli::JsonWriter json;
  json.BeginObject().Key("a").BeginArray().Number(1).String("x").Bool(true).EndArray().Key("b").Number(-2);
  json.Key("c").Bool(false).EndObject();
  EXPECT_EQ(json.str(), R"({"a":[1,"x",true],"b":-2,"c":false})");
}

}  // namespace
