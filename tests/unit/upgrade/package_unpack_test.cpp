/*
 * Tests how firmware package bytes are unpacked into a work folder, and tests the folder walker.
 * Most tests build a package with the mkfirmware builder, or by hand as the kind-2 start value
 * followed by tagged records. They write it to package.pkg in a temporary folder, unpack it into
 * the sibling work folder, and compare the resulting tree and file contents. The parameterised
 * reject suite feeds malformed records and path names, then checks the returned status, that
 * nothing appeared beside the package, and that nothing exists at a fixed probe path under /tmp.
 * The last test covers the walk orders, measuring, early stop and emptying.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/site.h"
#include "firmware_builder.h"
#include "support/temp_folder.h"
#include "upgrade/firmware_format.h"
#include "upgrade/folder_walk.h"
#include "upgrade/package_unpack.h"
#include "upgrade/upgrade_status.h"

namespace {

using mkfirmware::Bytes;
using testing_support::TempFolder;

// Each test gets its own TempFolder; the package always goes to dir_/package.pkg and the unpack
// target is dir_/work, which Outside() relies on to tell the two apart.
class UnpackTest : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT on the write, so a failed write still lets the unpack run and return
  // its own status for the caller's check.
  int32_t Unpack(const Bytes& bytes) {
    std::string path = dir_ / "package.pkg";
    EXPECT_TRUE(mkfirmware::WriteFile(path, bytes));
    return upgrade::UnpackFirmwarePackage(path.c_str(), work());
  }
  // The fixture never creates this folder; the first test unpacks without making it, so there the
  // unpack brings it into being.
  std::string work() const { return dir_ / "work"; }
  // Everything in the temporary folder except the package and the work folder.
  std::vector<std::string> Outside() const {
    std::vector<std::string> out;
    for (const auto& entry : TempFolder::Tree(dir_.path()))
      if (entry != "package.pkg" && entry.rfind("work/", 0) != 0) out.push_back(entry);
    return out;
  }
  // Only the little-endian 32-bit kind-2 start value, with no records, so the reject cases can
  // append exactly the records they test.
  static Bytes Start() {
    Bytes bytes;
    mkfirmware::PutLe32(bytes, upgrade::kStartKind2);
    return bytes;
  }
  TempFolder dir_;
};

TEST_F(UnpackTest, WritesFlashBinFoldersAndFilesByteExact) {
  std::string big(10000, '\0');
  // i * 7 cut to a char gives varying bytes, so a shifted or truncated copy does not compare
  // equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  mkfirmware::FirmwareLayout layout;
  layout.kind = 2;
  layout.texts = {{1, "FD8134-VVTK-0104a"}};
  layout.flash_bin = std::string("\xDE\x14\x16\xF5", 4) + big;
  // Folder entries carry a path from the root, while file entries carry a bare name placed in the
  // latest folder: index.html lands in www, run.cgi in www/cgi and empty in etc. top.txt, listed
  // before any folder, lands at the top, and flash_bin comes out as flash.bin.
  layout.entries = {{false, "top.txt", "top"},       {true, "www", ""},         {false, "index.html", "<html/>"},
                  {true, "www/cgi", ""},          {false, "run.cgi", big},   {true, "etc", ""},
                  {false, "empty", ""}};
  ASSERT_EQ(Unpack(mkfirmware::BuildFirmware(layout)), upgrade::kUpgradeOk);
  EXPECT_EQ(TempFolder::Tree(work()),
            (std::vector<std::string>{"etc/", "etc/empty", "flash.bin", "top.txt", "www/", "www/cgi/",
                                      "www/cgi/run.cgi", "www/index.html"}));
  // flash.bin holds the whole flash_bin payload, its four leading bytes included.
  EXPECT_EQ(TempFolder::Read(work() + "/flash.bin"), layout.flash_bin);
  EXPECT_EQ(TempFolder::Read(work() + "/www/cgi/run.cgi"), big);
  EXPECT_EQ(TempFolder::Read(work() + "/www/index.html"), "<html/>");
}

TEST_F(UnpackTest, FolderTreeRoundTripsThroughAPackage) {
  std::string tree = dir_ / "tree";
  // Order matters: mkdir makes no parents, so the root ("") comes before /b, and /b before /b/c.
  for (const char* folder : {"", "/b", "/b/c", "/a"}) ASSERT_EQ(mkdir((tree + folder).c_str(), 0755), 0);
  for (const char* file : {"/z.txt", "/b/x", "/b/c/y", "/a/w"}) ASSERT_TRUE(mkfirmware::WriteFile(tree + file, {'q'}));
  mkfirmware::FirmwareLayout layout;
  layout.kind = 2;
  ASSERT_TRUE(mkfirmware::AddFolderTree(tree, layout.entries));
  ASSERT_EQ(Unpack(mkfirmware::BuildFirmware(layout)), upgrade::kUpgradeOk);
  // Comparing against the source tree checks that AddFolderTree and the unpack agree on every
  // folder and file name.
  EXPECT_EQ(TempFolder::Tree(work()), TempFolder::Tree(tree));
  EXPECT_EQ(TempFolder::Read(work() + "/b/c/y"), "q");
}

TEST_F(UnpackTest, SkipsImageRecordsUnknownTagsAndAcceptsMarkers) {
  Bytes bytes = Start();
  mkfirmware::PutLe16(bytes, upgrade::kTagImage);
  mkfirmware::PutLe32(bytes, 3);
  // An image record is skipped by its declared length plus 12, so 3 + 12 = 15 filler bytes bring
  // the reader exactly to the next record.
  bytes.insert(bytes.end(), 15, 'z');  // length + 12
  mkfirmware::PutText(bytes, 1, "FD8134-VVTK-0104a", true);
  mkfirmware::PutLong(bytes, 0x8010, "unknown long");
  Bytes marker, kind1;
  mkfirmware::PutLe32(marker, site::kFirmwareHeaderMarker);
  mkfirmware::PutLe32(kind1, upgrade::kStartKind1);
  mkfirmware::PutLong(bytes, upgrade::kTagMarker, std::string(marker.begin(), marker.end()));
  mkfirmware::PutLong(bytes, upgrade::kTagKind1Image, std::string(kind1.begin(), kind1.end()) + "image");
  mkfirmware::PutText(bytes, upgrade::kTagFileName, "only.txt", false);
  mkfirmware::PutLong(bytes, upgrade::kTagFileData, "x");
  // Marker and kind-1 records with matching values are accepted and the unknown long tag 0x8010 is
  // passed over; only the file record leaves anything in the work folder.
  ASSERT_EQ(Unpack(bytes), upgrade::kUpgradeOk);
  EXPECT_EQ(TempFolder::Tree(work()), std::vector<std::string>{"only.txt"});
}

// name becomes the test name suffix, records appends to the start value, and status is the
// expected result.
struct BadCase {
  const char* name;
  std::function<void(Bytes&)> records;
  int32_t status;
};

class UnpackRejectTest : public UnpackTest, public ::testing::WithParamInterface<BadCase> {};

// Every escape attempt fails cleanly and leaves nothing outside the work folder.
TEST_P(UnpackRejectTest, FailsWithoutWritingOutside) {
  Bytes bytes = Start();
  GetParam().records(bytes);
  EXPECT_EQ(Unpack(bytes), GetParam().status);
  // Outside() must be empty, so nothing was written beside the package, even in a folder the
  // records named.
  EXPECT_EQ(Outside(), std::vector<std::string>{});
  struct stat st;
  // lstat, not stat, so a link left at the probe path counts even when its target does not exist.
  EXPECT_NE(lstat("/tmp/snav-escape-probe", &st), 0);
}

void Folder(Bytes& b, const std::string& name) { mkfirmware::PutText(b, upgrade::kTagFolderName, name, false); }
// A file is a name record followed by its data record; the data defaults to one byte.
void File(Bytes& b, const std::string& name, const std::string& data = "d") {
  mkfirmware::PutText(b, upgrade::kTagFileName, name, false);
  mkfirmware::PutLong(b, upgrade::kTagFileData, data);
}

// Name rules (dot-dot parts, absolute paths, empty parts, a slash or NUL in a file name, ".", a
// 4096-character name) fail as kUpgradeInvalid. Lengths running past the input, or input ending
// mid-record, fail as kUpgradeBadData. A file name with nothing after it is BadData, but a file
// name followed by another tag is Invalid.
INSTANTIATE_TEST_SUITE_P(
    Packages, UnpackRejectTest,
    ::testing::Values(
        BadCase{"folder_dotdot", [](Bytes& b) { Folder(b, ".."); File(b, "escaped"); }, upgrade::kUpgradeInvalid},
        BadCase{"folder_dotdot_inside", [](Bytes& b) { Folder(b, "a/../../x"); }, upgrade::kUpgradeInvalid},
        BadCase{"folder_absolute", [](Bytes& b) { Folder(b, "/tmp"); File(b, "snav-escape-probe"); },
                upgrade::kUpgradeInvalid},
        BadCase{"folder_double_slash", [](Bytes& b) { Folder(b, "a//b"); }, upgrade::kUpgradeInvalid},
        BadCase{"file_dotdot", [](Bytes& b) { File(b, "../escaped"); }, upgrade::kUpgradeInvalid},
        BadCase{"file_absolute", [](Bytes& b) { File(b, "/tmp/snav-escape-probe"); }, upgrade::kUpgradeInvalid},
        BadCase{"file_with_slash", [](Bytes& b) { File(b, "a/b"); }, upgrade::kUpgradeInvalid},
        BadCase{"file_is_dot", [](Bytes& b) { File(b, "."); }, upgrade::kUpgradeInvalid},
        BadCase{"file_with_nul", [](Bytes& b) { File(b, std::string("a\0b", 3)); }, upgrade::kUpgradeInvalid},
        BadCase{"name_too_long", [](Bytes& b) { File(b, std::string(4096, 'n')); }, upgrade::kUpgradeInvalid},
        BadCase{"file_without_data", [](Bytes& b) { mkfirmware::PutText(b, upgrade::kTagFileName, "f", false); },
                upgrade::kUpgradeBadData},
        BadCase{"file_then_other_tag",
                [](Bytes& b) {
                  mkfirmware::PutText(b, upgrade::kTagFileName, "f", false);
                  mkfirmware::PutLong(b, upgrade::kTagFlashBin, "x");
                },
                upgrade::kUpgradeInvalid},
        BadCase{"huge_file_length",
                [](Bytes& b) {
                  mkfirmware::PutText(b, upgrade::kTagFileName, "f", false);
                  mkfirmware::PutLe16(b, upgrade::kTagFileData);
                  // Claims 0xFFFFFFF0 data bytes while only one follows.
                  mkfirmware::PutLe32(b, 0xFFFFFFF0);
                  b.push_back('x');
                },
                upgrade::kUpgradeBadData},
        BadCase{"huge_flash_length",
                [](Bytes& b) {
                  mkfirmware::PutLe16(b, upgrade::kTagFlashBin);
                  // Claims 0x7FFFFFFF bytes with none following.
                  mkfirmware::PutLe32(b, 0x7FFFFFFF);
                },
                upgrade::kUpgradeBadData},
        BadCase{"image_skip_past_end",
                [](Bytes& b) {
                  mkfirmware::PutLe16(b, upgrade::kTagImage);
                  // 0xFFFFFFFF plus the 12 extra bytes passes the end; in 32-bit arithmetic the
                  // sum would wrap to 11, so this also covers a wrapping skip.
                  mkfirmware::PutLe32(b, 0xFFFFFFFF);
                },
                upgrade::kUpgradeBadData},
        BadCase{"half_tag", [](Bytes& b) { b.push_back(7); }, upgrade::kUpgradeBadData},
        BadCase{"wrong_marker", [](Bytes& b) { mkfirmware::PutLong(b, upgrade::kTagMarker, "nope"); },
                upgrade::kUpgradeInvalid},
        BadCase{"wrong_kind1_value", [](Bytes& b) { mkfirmware::PutLong(b, upgrade::kTagKind1Image, "nope"); },
                upgrade::kUpgradeInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

// A kind-0 start value is not accepted as a package; a path that cannot be opened comes back as
// kUpgradeNoMemory rather than as a file error.
TEST_F(UnpackTest, UnknownStartValueAndMissingFile) {
  Bytes bytes;
  mkfirmware::PutLe32(bytes, upgrade::kStartKind0);
  EXPECT_EQ(Unpack(bytes), upgrade::kUpgradeInvalid);
  EXPECT_EQ(upgrade::UnpackFirmwarePackage((dir_ / "missing").c_str(), work()), upgrade::kUpgradeNoMemory);
}

TEST_F(UnpackTest, SymbolicLinkInTheWorkFolderIsNotFollowed) {
  // A work folder reused with a planted link must not lead outside.
  ASSERT_EQ(mkdir(work().c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ / "outside").c_str(), 0755), 0);
  // www links to dir_/outside and link.txt to a not yet existing outside/target, so following
  // either link would put a file under outside.
  ASSERT_EQ(symlink((dir_ / "outside").c_str(), (work() + "/www").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "outside/target").c_str(), (work() + "/link.txt").c_str()), 0);
  Bytes folder = Start(), file = Start();
  Folder(folder, "www");
  File(folder, "f");
  File(file, "link.txt");
  // UnpackPackageBytes takes the bytes directly; a folder reached through a link and a file
  // written over a link both end in kUpgradeWriteFailed.
  EXPECT_EQ(upgrade::UnpackPackageBytes(folder, work()), upgrade::kUpgradeWriteFailed);
  EXPECT_EQ(upgrade::UnpackPackageBytes(file, work()), upgrade::kUpgradeWriteFailed);
  EXPECT_EQ(TempFolder::Tree(dir_ / "outside"), std::vector<std::string>{});
}

// Depth counts levels below the walked root, and in every order a folder's files come before its
// subfolders (z.txt first, b/x before b/c/).
TEST(FolderWalkTest, OrdersFilesBeforeFoldersInEachMode) {
  TempFolder dir;
  for (const char* folder : {"b", "b/c", "a"}) ASSERT_EQ(mkdir((dir / folder).c_str(), 0755), 0);
  for (const char* file : {"z.txt", "b/x", "b/c/y", "a/w"}) ASSERT_TRUE(mkfirmware::WriteFile(dir / file, {1, 2, 3}));
  auto walk = [&](upgrade::WalkOrder order) {
    std::vector<std::string> seen;
    EXPECT_TRUE(upgrade::WalkFolder(dir.path(), order, [&](const std::string& rel, bool folder, int depth) {
      seen.push_back(rel + (folder ? "/" : "") + "@" + std::to_string(depth));
      return true;
    }));
    return seen;
  };
  // kFoldersFirst reports each folder and then what it holds, with subfolders by name (a before
  // b).
  EXPECT_EQ(walk(upgrade::WalkOrder::kFoldersFirst),
            (std::vector<std::string>{"z.txt@0", "a/@0", "a/w@1", "b/@0", "b/x@1", "b/c/@1", "b/c/y@2"}));
  // kTopLevel stops at depth 0.
  EXPECT_EQ(walk(upgrade::WalkOrder::kTopLevel), (std::vector<std::string>{"z.txt@0", "a/@0", "b/@0"}));
  // kContentFirst reports a folder after its contents, as a/w@1 before a/@0.
  EXPECT_EQ(walk(upgrade::WalkOrder::kContentFirst),
            (std::vector<std::string>{"z.txt@0", "a/w@1", "a/@0", "b/x@1", "b/c/y@2", "b/c/@1", "b/@0"}));
  uint64_t total = 0;
  ASSERT_TRUE(upgrade::MeasureFolder(dir.path(), total));
  // Four files of three bytes each: 4 × 3 = 12.
  EXPECT_EQ(total, 12u);
  int visits = 0;
  // The callback returns true on the first visit (1 < 2) and false on the second (2 < 2), so the
  // walk stops there and WalkFolder reports false.
  EXPECT_FALSE(upgrade::WalkFolder(dir.path(), upgrade::WalkOrder::kFoldersFirst,
                                   [&](const std::string&, bool, int) { return ++visits < 2; }));
  EXPECT_EQ(visits, 2);
  ASSERT_TRUE(upgrade::EmptyFolder(dir.path()));
  // EmptyFolder removes everything below the root.
  EXPECT_EQ(TempFolder::Tree(dir.path()), std::vector<std::string>{});
}

}  // namespace
