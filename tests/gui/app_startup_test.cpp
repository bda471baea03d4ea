// Where the wizard keeps its single-instance lock, and what happens when
// there is nowhere to keep it.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gui/app/app.h"

namespace {

// Sets or clears an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ErrorLog : public wxLog {
 public:
  std::vector<wxString> errors;

 protected:
  void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override {
    if (level <= wxLOG_Error) errors.push_back(text);
  }
};

class AppStartup : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("snav-startup-" + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "runtime");
    std::filesystem::create_directories(root_ / "home");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string Path(const char* leaf) const { return (root_ / leaf).string(); }

  std::filesystem::path root_;
};

TEST_F(AppStartup, TheLockLivesInTheRuntimeFolderElseTheHomeFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> runtime, home;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"runtime folder", Path("runtime"), Path("home"), Path("runtime")},
      {"runtime folder missing", Path("gone"), Path("home"), Path("home")},
      {"runtime folder unset", std::nullopt, Path("home"), Path("home")},
      {"neither exists", Path("gone"), Path("also-gone"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(CZN4AppBase::InstanceLockFolder().utf8_string(), c.want);
  }
}

TEST_F(AppStartup, WithoutAFolderForTheLockTheWizardStartsWithoutAnErrorBox) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", Path("gone"));
  ScopedEnv home("HOME", Path("also-gone"));
  auto* log = new ErrorLog;
  wxLog* old = wxLog::SetActiveTarget(log);
  const int rc = static_cast<CZN4AppBase*>(wxTheApp)->CreateInstanceGuard();
  wxLog::SetActiveTarget(old);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(log->errors.empty()) << log->errors.front();
  delete log;
}

TEST_F(AppStartup, TheGuardTakesItsLockInTheRuntimeFolder) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", Path("runtime"));
  ScopedEnv home("HOME", Path("home"));
  EXPECT_EQ(static_cast<CZN4AppBase*>(wxTheApp)->CreateInstanceGuard(), 0);
  EXPECT_TRUE(std::filesystem::exists(root_ / "runtime" / "Setup Navigator 4"));
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "home"));
  static_cast<CZN4AppBase*>(wxTheApp)->ReleaseInstanceGuard();
  EXPECT_FALSE(std::filesystem::exists(root_ / "runtime" / "Setup Navigator 4"));
}

}  // namespace
