/*
 * Walks a folder tree in name order and builds measuring and emptying on top of the walk. Walk
 * lists one folder and sorts its plain entries and subfolders apart. It visits every file, then
 * handles each subfolder as WalkOrder says: the folder before its content, after it, or without
 * descending. A read error or a false from the visitor stops the whole walk and makes it return
 * false.
 */
#include "upgrade/folder_walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace upgrade {
namespace {

bool Walk(const std::string& root, const std::string& relative, int depth, WalkOrder order,
          const WalkVisitor& visit) {
  std::error_code ec;
  // relative is empty only at the root, so joined paths never start with a slash.
  std::filesystem::directory_iterator it(relative.empty() ? root : root + "/" + relative, ec);
  if (ec) return false;
  std::vector<std::string> files, folders;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::string name = it->path().filename().string();
    // symlink_status does not follow links, so a link to a folder is listed as a file and never
    // walked into.
    bool folder = it->symlink_status(ec).type() == std::filesystem::file_type::directory;
    if (ec) return false;
    (folder ? folders : files).push_back(relative.empty() ? name : relative + "/" + name);
  }
  if (ec) return false;
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  for (const auto& file : files)
    if (!visit(file, false, depth)) return false;
  // kFoldersFirst visits the folder and then recurses, while kContentFirst recurses and then
  // visits. kTopLevel visits without recursing, so only depth 0 is ever seen.
  for (const auto& folder : folders) {
    if (order == WalkOrder::kFoldersFirst && !visit(folder, true, depth)) return false;
    if (order != WalkOrder::kTopLevel && !Walk(root, folder, depth + 1, order, visit)) return false;
    if (order != WalkOrder::kFoldersFirst && !visit(folder, true, depth)) return false;
  }
  return true;
}

}  // namespace

bool WalkFolder(const std::string& root, WalkOrder order, const WalkVisitor& visit) {
  return Walk(root, "", 0, order, visit);
}

bool MeasureFolder(const std::string& root, uint64_t& total) {
  total = 0;
  // Folders add nothing, and each file adds its lstat size, so a link counts its own size, not its
  // target's.
  return WalkFolder(root, WalkOrder::kFoldersFirst, [&](const std::string& relative, bool folder, int) {
    if (folder) return true;
    struct stat st {};
    if (lstat((root + "/" + relative).c_str(), &st) != 0) return false;
    total += static_cast<uint64_t>(st.st_size);
    return true;
  });
}

bool EmptyFolder(const std::string& root) {
  // The content comes first, so each folder is already empty when rmdir reaches it. The first
  // failed removal stops the walk and leaves the rest in place.
  return WalkFolder(root, WalkOrder::kContentFirst, [&](const std::string& relative, bool folder, int) {
    std::string path = root + "/" + relative;
    return (folder ? rmdir(path.c_str()) : unlink(path.c_str())) == 0;
  });
}

}  // namespace upgrade
