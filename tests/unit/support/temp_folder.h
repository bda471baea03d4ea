/*
 * Gives each test its own folder, made by mkdtemp under /tmp and deleted with its whole tree by
 * the destructor. Static helpers read a file whole and list a folder tree as sorted relative paths
 * for comparison in assertions.
 */
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    char templ[] = "/tmp/snav-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in templ in place, so templ holds the created path; on failure
    // path_ stays empty and the destructor deletes nothing.
    path_ = mkdtemp(templ) ? templ : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code keeps remove_all from throwing inside a destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  static std::string Read(const std::string& path) {
    // A file that cannot be opened reads back as empty text.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // Every path below root, relative, sorted; folders end in '/'.
  static std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    // Errors go to ec instead of throwing, so a missing root yields an empty list.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::string rel = std::filesystem::relative(it->path(), root).string();
      out.push_back(it->is_directory() ? rel + "/" : rel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

}  // namespace testing_support
