// Trace lines: the time stamp, the device of the writing thread (also of a
// worker it started), and the JSON lines of the log file.
#include "platform/trace.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "support/temp_folder.h"

namespace {

using testing_support::TempFolder;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Trace : public testing::Test {
 protected:
  void SetUp() override { platform::SetTraceEnabled(true); }
  void TearDown() override {
    platform::SetTraceEnabled(false);
    platform::CloseTraceLog();
  }

  // The stderr lines what writes.
  template <typename What>
  static std::vector<std::string> Written(What what) {
    testing::internal::CaptureStderr();
    what();
    return Lines(testing::internal::GetCapturedStderr());
  }

  TempFolder folder_;
};

TEST_F(Trace, LinesCarryTheSecondsSinceTheStartAndTheThreadsDevice) {
  const std::vector<std::string> lines = Written([] {
    platform::Trace("keeper", "before %d", 1);
    {
      platform::TraceDevice outer("192.168.0.21");
      platform::Trace("keeper", "outer");
      {
        platform::TraceDevice inner("00-02-D1-11-22-33");
        platform::Trace("http", "inner");
      }
      platform::Trace("keeper", "outer again");
    }
    platform::Trace("keeper", "after");
  });
  const std::string stamp = R"(^ *\d+\.\d{3} )";
  const std::vector<std::string> expected = {
      stamp + R"(\[keeper\] before 1$)",
      stamp + R"(192\.168\.0\.21 \[keeper\] outer$)",
      stamp + R"(00-02-D1-11-22-33 \[http\] inner$)",
      stamp + R"(192\.168\.0\.21 \[keeper\] outer again$)",
      stamp + R"(\[keeper\] after$)",
  };
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
  // The stamps never go back.
  double last = 0;
  for (const std::string& line : lines) {
    const double seconds = std::stod(line);
    EXPECT_GE(seconds, last) << line;
    last = seconds;
  }
}

TEST_F(Trace, EachThreadShowsItsOwnDeviceAndAWorkerTakesItsStartersDevice) {
  platform::DetachedThreads workers;
  const std::vector<std::string> lines = Written([&] {
    std::vector<std::thread> threads;
    for (const char* device : {"192.168.0.21", "192.168.0.22"}) {
      threads.emplace_back([&workers, device] {
        platform::TraceDevice traced(device);
        platform::Trace("inventory", "read by %s", device);
        ASSERT_TRUE(workers.Start([device] { platform::Trace("upgrade", "worker of %s", device); }));
      });
    }
    threads.emplace_back([] { platform::Trace("search", "no device here"); });
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(workers.WaitUntilNoneRunning(5000));
  });
  ASSERT_EQ(lines.size(), 5u);
  int with_device = 0;
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex(R"(^ *\d+\.\d{3} (\S+) \[(inventory|upgrade)\] (read by|worker of) (\S+)$)"))) {
      EXPECT_EQ(m[1], m[4]) << line;
      ++with_device;
    } else {
      EXPECT_TRUE(std::regex_match(line, std::regex(R"(^ *\d+\.\d{3} \[search\] no device here$)"))) << line;
    }
  }
  EXPECT_EQ(with_device, 4);
}

TEST_F(Trace, TheLogFileHoldsEveryLineAsJsonAlsoWithoutVerbose) {
  platform::SetTraceEnabled(false);
  const std::string path = folder_ / "trace.jsonl";
  {
    std::ofstream earlier(path);
    earlier << "an earlier run's lines\n";
  }
  chmod(path.c_str(), 0644);
  std::string error;
  ASSERT_TRUE(platform::OpenTraceLog(path, error)) << error;
  const std::vector<std::string> on_stderr = Written([] {
    platform::Trace("onvif", "plain");
    platform::TraceDevice traced("192.168.0.21");
    // A device's bytes: a quote, a line break, a tab and a byte that is not UTF-8.
    platform::Trace("keeper", "host \"lobby\"\n\tcam\xff");
  });
  EXPECT_TRUE(on_stderr.empty());

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::vector<std::string> lines = Lines(TempFolder::Read(path));
  ASSERT_EQ(lines.size(), 2u);
  const nlohmann::json first = nlohmann::json::parse(lines[0]);
  const nlohmann::json second = nlohmann::json::parse(lines[1]);
  // Written in this order, for people reading the file.
  EXPECT_EQ(lines[0].find("{\"time\":"), 0u);
  EXPECT_LT(lines[0].find("\"tag\":"), lines[0].find("\"device\":"));
  EXPECT_LT(lines[0].find("\"device\":"), lines[0].find("\"text\":"));
  const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (const nlohmann::json& line : {first, second}) {
    ASSERT_TRUE(line["time"].is_string());
    EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(), utc)) << line;
    EXPECT_EQ(line.size(), 4u) << line;
  }
  EXPECT_EQ(first["tag"], "onvif");
  EXPECT_TRUE(first["device"].is_null());
  EXPECT_EQ(first["text"], "plain");
  EXPECT_EQ(second["tag"], "keeper");
  EXPECT_EQ(second["device"], "192.168.0.21");
  EXPECT_EQ(second["text"], "host \"lobby\"\n\tcam\xEF\xBF\xBD");
}

TEST_F(Trace, ALogThatCannotBeOpenedSaysWhyAndNothingIsWritten) {
  std::string error;
  EXPECT_FALSE(platform::OpenTraceLog(folder_ / "missing/trace.jsonl", error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(platform::OpenTraceLog(folder_.path(), error));
  EXPECT_EQ(error, "Is a directory");
}

}  // namespace
