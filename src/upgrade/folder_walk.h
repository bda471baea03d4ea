#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace upgrade {

enum class WalkOrder {
  kFoldersFirst,   // measuring and uploading: a folder, then its content
  kTopLevel,       // removing on the device: the top level only
  kContentFirst,   // cleaning: a folder's content, then the folder
};

// relative: the path below the root ("a/b.txt"); depth: 0 at the top.
// Returning false ends the walk with failure.
using WalkVisitor = std::function<bool(const std::string& relative, bool is_folder, int depth)>;

// Every plain file of a folder is visited before its subfolders; entries
// are taken in name order so that runs repeat. Symbolic links count as
// files and are never followed. false when the visitor refused or a folder
// could not be read.
bool WalkFolder(const std::string& root, WalkOrder order, const WalkVisitor& visit);

// Total bytes of the plain files below root; false when unreadable.
bool MeasureFolder(const std::string& root, uint64_t& total);

// Deletes everything below root, depth first; the root itself stays.
bool EmptyFolder(const std::string& root);

}  // namespace upgrade
