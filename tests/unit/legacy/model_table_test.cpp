/*
 * Checks each source of model records. The built-in table is matched by model prefix regardless of
 * case, and falls back to a family record. The model name is cut from a version string at its
 * first dash and limited to 15 characters. ParseSysinfo reads key=value lines, and LearnModel
 * merges a sysinfo reply with the family record. The Data.xml cache keeps one element per model
 * and replaces an entry when the same model is stored again.
 */
#include "devaccess/legacy/model_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "devaccess/legacy/legacy_status.h"

using namespace devaccess;
using namespace devaccess::legacy;

namespace {

TEST(ModelTable, BuiltInAndFamilies) {
  ModelRecord r;
  ASSERT_TRUE(BuiltInModel("cv6100-AB-2.01", r));
  EXPECT_EQ(r.name, "CV6100");
  EXPECT_EQ(r.fields["PtzUrl"], "/cgi-bin/camctrl.cgi");
  EXPECT_FALSE(BuiltInModel("QQ6100-AB-2.01", r));
  ASSERT_TRUE(BuiltInFamily("CV3456", r));
  EXPECT_EQ(r.name, "CV3000");
  EXPECT_FALSE(BuiltInFamily("CV", r));
  EXPECT_EQ(ModelFromVersion("QQ3456-X-1"), "QQ3456");
  EXPECT_EQ(ModelFromVersion("nodash"), "");
  EXPECT_EQ(ModelFromVersion("-x"), "");
  EXPECT_EQ(ModelFromVersion(std::string(30, 'A') + "-x"), std::string(15, 'A'));
}

TEST(ModelTable, SysinfoLines) {
  std::map<std::string, std::string> info;
  // Keys and values are trimmed of spaces and tabs around '=', and lines may end in LF or CRLF. A
  // 30-character key or a 400-character value drops its line, and <, > and & become underscores.
  const std::string reply = " Model \t= CV3456 \r\n" + std::string(30, 'k') + "=long key\r\n" + "HostName=" +
                            std::string(400, 'h') + "\r\nCameraNumber=4\nDINumber=<b>&\n";
  ASSERT_EQ(ParseSysinfo(reply, info), kSmOk);
  EXPECT_EQ(info["Model"], "CV3456");
  EXPECT_EQ(info.count("HostName"), 0u) << "an over-long line is skipped";
  EXPECT_EQ(info["CameraNumber"], "4");
  EXPECT_EQ(info["DINumber"], "_b__") << "markup characters do not survive";
  EXPECT_EQ(info.size(), 3u);
  // Without a non-empty Model entry, or with no usable line at all, the reply counts as not found.
  EXPECT_EQ(ParseSysinfo("HostName=x\r\n", info), kCfgNotFound);
  EXPECT_EQ(ParseSysinfo("Model=\r\n", info), kCfgNotFound);
  EXPECT_EQ(ParseSysinfo(std::string(100000, '='), info), kCfgNotFound);
}

TEST(ModelTable, LearnNeedsTheSameSixCharacters) {
  std::map<std::string, std::string> info = {{"Model", "CV3456B"}, {"CameraNumber", "2"}, {"PTZEnabled", "0"}};
  ModelRecord r;
  // LearnModel requires the sysinfo Model to start with the same six characters as the given name.
  // Fields come from sysinfo where present, e.g. CamNum 2 from CameraNumber, and otherwise from
  // the family record.
  ASSERT_EQ(LearnModel("CV3456", info, r), kSmOk);
  EXPECT_EQ(r.name, "CV3456B");
  EXPECT_EQ(r.fields["CamNum"], "2");
  EXPECT_EQ(r.fields["ComNum"], "1") << "from the family record CV3000";
  EXPECT_EQ(r.fields["PtzUrl"], "");
  EXPECT_EQ(LearnModel("CV3457", info, r), kCfgNotFound);
  EXPECT_EQ(LearnModel("CV3", info, r), kCfgNotFound);
}

class DataXml : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/snav-dataxml-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/Data.xml";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, path_;
};

TEST_F(DataXml, RoundTripKeepsOtherModels) {
  ModelRecord a, b, got;
  a.name = "QQ3456B";
  a.fields = {{"CamNum", "4"}, {"VideoUrl", "/cgi-bin/v.jpg"}};
  b.name = "ZZ7000";
  b.fields = {{"CamNum", "1"}};
  ASSERT_EQ(StoreCachedModel(path_, a), kSmOk);
  ASSERT_EQ(StoreCachedModel(path_, b), kSmOk);
  // Storing a again with CamNum 8 must replace its element; the rfind check at the end confirms
  // only one copy remains.
  a.fields["CamNum"] = "8";
  ASSERT_EQ(StoreCachedModel(path_, a), kSmOk);
  ASSERT_TRUE(LoadCachedModel(path_, "QQ3456", got));
  EXPECT_EQ(got.name, "QQ3456B");
  EXPECT_EQ(got.fields["CamNum"], "8");
  EXPECT_EQ(got.fields["VideoUrl"], "/cgi-bin/v.jpg");
  // Lookup ignores case, and a stored longer name is found by its start, as QQ3456 finds QQ3456B.
  ASSERT_TRUE(LoadCachedModel(path_, "zz7000", got));
  EXPECT_EQ(got.fields["CamNum"], "1");
  EXPECT_FALSE(LoadCachedModel(path_, "QQ9999", got));
  std::ifstream in(path_);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("<sysinfodat schemaversion=\"1.0\">"), std::string::npos);
  EXPECT_EQ(text.find("QQ3456B"), text.rfind("QQ3456B")) << "one element per model";
}

TEST_F(DataXml, BrokenFileFindsNothing) {
  ModelRecord got;
  EXPECT_FALSE(LoadCachedModel(path_, "QQ3456", got));
  // A missing file, unbalanced tags, plain text, an empty file and an unclosed element all make
  // the lookup fail rather than return a partial record.
  for (const char* text : {"<sysinfodat><model name=\"QQ3456\"><CamNum>1</model>", "garbage", "",
                           "<sysinfodat><model name=\"QQ3456\">"}) {
    std::ofstream(path_) << text;
    EXPECT_FALSE(LoadCachedModel(path_, "QQ3456", got)) << text;
  }
}

}  // namespace
