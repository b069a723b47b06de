// A run as root on a tree that the BBS's user owns follows no link that
// that user could have planted. Only a POSIX host has owners and the rule,
// and only root meets it: the tests skip where they are not root's.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/sys-posix.h"
#include "support/bbs_drive.h"
#include "support/cut_off.h"
#include "support/in_process.h"

namespace {

using test::BbsDrive;
using test::TempDir;

// The BBS's user, who owns the tree.
constexpr uid_t kBbsUser = 65534;
constexpr gid_t kBbsGroup = 65534;

void Own(const std::string& path, uid_t uid, gid_t gid) { ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path; }

void HandTreeTo(const std::string& root, uid_t uid, gid_t gid) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) Own(entry.path(), uid, gid);
  Own(root, uid, gid);
}

// Everything below a directory, links not followed: each entry's kind,
// size, mode, owner, modification time to the nanosecond, and the bytes of
// each regular file.
std::map<std::string, std::string> Everything(const std::string& root) {
  std::map<std::string, std::string> all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat facts {};
    if (::lstat(entry.path().c_str(), &facts) != 0) continue;
    std::string line = std::to_string(facts.st_mode) + " " + std::to_string(facts.st_size) + " " +
                       std::to_string(facts.st_uid) + " " + std::to_string(facts.st_mtim.tv_sec) + "." +
                       std::to_string(facts.st_mtim.tv_nsec);
    if (S_ISREG(facts.st_mode)) line += " " + test::ReadHostFile(entry.path());
    all[entry.path().lexically_relative(root).generic_string()] = line;
  }
  return all;
}

// A copy of what the drive holds at rel, outside the tree, root's and
// readable by root alone: what a planted link would lead the run to.
std::string RootCopy(const BbsDrive& drive, const TempDir& outside, const std::string& rel) {
  const std::string to = outside / ("copy/" + rel);
  std::filesystem::create_directories(std::filesystem::path(to).parent_path());
  std::filesystem::copy(drive / rel, to, std::filesystem::copy_options::recursive);
  HandTreeTo(outside / "copy", 0, 0);
  ::chmod(to.c_str(), std::filesystem::is_directory(to) ? 0700 : 0600);
  return to;
}

// The BBS's user puts a symbolic link to target in place of rel.
void PlantLink(const BbsDrive& drive, const std::string& rel, const std::string& target) {
  std::filesystem::remove_all(drive / rel);
  std::filesystem::create_symlink(target, drive / rel);
  Own(drive / rel, kBbsUser, kBbsGroup);
}

using Plant = std::function<void(const BbsDrive&, const TempDir& outside, const TempDir& own)>;

// The BBS's user links rel to a copy of root's of what the drive holds there.
Plant ToRootCopy(const std::string& rel) {
  return [rel](const BbsDrive& d, const TempDir& out, const TempDir&) { PlantLink(d, rel, RootCopy(d, out, rel)); };
}

// The refusal's first two lines for a symbolic link of the BBS user's at
// the DOS name link to a file or directory of root's.
std::string Refused(const std::string& link) {
  return "Link refused in following " + link + "\r\nIt is nobody's; what it points to is root's.\r\n";
}

struct LinkCase {
  const char* what;
  // Plants the link; outside is root's, beside the tree; own is the BBS
  // user's, beside it too.
  Plant plant;
  std::string report;  // the refusal's first lines; empty where the run goes through
  // Refused only where areas are added: /UNDO and /REPAIR never touch the
  // next area's index file.
  bool adding_only = false;
};

struct Mode {
  const char* what;
  std::vector<std::string> tail;
  bool cut_off;  // a cut-off run for it to repair
  bool adds;     // adds areas, or plans to
};

TEST(LinksAsRoot, NoLinkThatTheBbsUserPlantedLeadsARunOutOfTheTree) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rule holds for root alone, and only root may give the tree away";
  const LinkCase cases[] = {
      {"USERMSGS to a file of root's", ToRootCopy(test::kUserFile), Refused("C:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS")},
      {"MSGBASES.DAT to a file of root's", ToRootCopy(test::kAreaFile),
       Refused("C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT")},
      {"ECHOS.DAT to a file of root's", ToRootCopy(test::kEchoFile), Refused("C:\\BBS\\GLOBAL\\SYSTEM\\ECHOS.DAT")},
      {"AREAROLL.RUN to a file of root's", ToRootCopy(test::kRunRecord),
       Refused("C:\\BBS\\GLOBAL\\SYSTEM\\AREAROLL.RUN")},
      {"USERMSGS a link of root's to a link of the BBS user's to a file of root's",
       [](const BbsDrive& d, const TempDir& out, const TempDir&) {
         const std::string inner = out / "inner";
         std::filesystem::create_symlink(RootCopy(d, out, test::kUserFile), inner);
         Own(inner, kBbsUser, kBbsGroup);
         std::filesystem::remove(d / test::kUserFile);
         std::filesystem::create_symlink(inner, d / test::kUserFile);
       },
       "\r\nIt is nobody's; what it points to is root's.\r\n"},
      {"TEMPFILE.TMP to a file of root's",
       [](const BbsDrive& d, const TempDir& out, const TempDir&) {
         PlantLink(d, "TEMPFILE.TMP", RootCopy(d, out, test::kUserFile));
       },
       Refused("C:\\TEMPFILE.TMP")},
      {"the next area's index file to a file of root's",
       [](const BbsDrive& d, const TempDir& out, const TempDir&) {
         const std::string index = std::string(test::kIndexDir) + "/MSGS_045.IDX";
         d.Write(index, "");
         PlantLink(d, index, RootCopy(d, out, index));
       },
       Refused("C:\\BBS\\GLOBAL\\INDEXES\\MSGS_045.IDX"), true},
      {"the next area's index file, in the sysop's own INDEXES elsewhere, by a relative path to a file of root's",
       [](const BbsDrive& d, const TempDir& out, const TempDir& own) {
         // The relative path is taken from where the sysop's link leads, not
         // from the tree: ../KEPT is a file beside the linked INDEXES.
         const std::string kept = own / "INDEXES";
         std::filesystem::copy(d / test::kIndexDir, kept, std::filesystem::copy_options::recursive);
         std::filesystem::copy(RootCopy(d, out, test::kUserFile), own / "KEPT");
         HandTreeTo(own.Path(), kBbsUser, kBbsGroup);
         Own(own / "KEPT", 0, 0);
         PlantLink(d, test::kIndexDir, kept);
         const std::string index = kept + "/MSGS_045.IDX";
         std::filesystem::remove(index);
         std::filesystem::create_symlink("../KEPT", index);
         Own(index, kBbsUser, kBbsGroup);
       },
       "\r\nIt is nobody's; what it points to is root's.\r\n", true},
      {"INDEXES to a directory of root's", ToRootCopy(test::kIndexDir), Refused("C:\\BBS\\GLOBAL\\INDEXES")},
      {"SYSTEM to a directory of root's", ToRootCopy(test::kSystemDir), Refused("C:\\BBS\\GLOBAL\\SYSTEM")},
      {"GLOBAL to a directory of root's", ToRootCopy("BBS/GLOBAL"), Refused("C:\\BBS\\GLOBAL")},
      {"MSGBASES.DAT a hard link to a file of root's",
       [](const BbsDrive& d, const TempDir& out, const TempDir&) {
         const std::string root_file = RootCopy(d, out, test::kAreaFile);
         std::filesystem::remove(d / test::kAreaFile);
         std::filesystem::create_hard_link(root_file, d / test::kAreaFile);
       },
       "Link refused in writing through C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\n"
       "It is a hard link to a file of root's, in a directory of nobody's.\r\n"},
      {"the sysop's own link: USERMSGS to a file of the BBS user's elsewhere",
       [](const BbsDrive& d, const TempDir&, const TempDir& own) {
         const std::string kept = own / "USERMSGS";
         std::filesystem::copy(d / test::kUserFile, kept);
         HandTreeTo(own.Path(), kBbsUser, kBbsGroup);
         PlantLink(d, test::kUserFile, kept);
       },
       ""},
  };
  const Mode modes[] = {
      {"the run", {"C:\\NEW.LST", "/TAGS"}, false, true},
      {"/PLAN", {"C:\\NEW.LST", "/TAGS", "/PLAN"}, false, true},
      {"/UNDO", {"/UNDO"}, false, false},
      {"/REPAIR", {"/REPAIR"}, true, false},
  };
  for (const auto& c : cases) {
    for (const auto& mode : modes) {
      const std::string what = std::string(c.what) + ", " + mode.what;
      test::TypicalDrive drive;
      TempDir outside;
      TempDir own;
      // A sentinel of root's beside the tree, of the kind a stranger would
      // aim at: mode 600, 1,230 bytes.
      const std::string sentinel = outside.Write("sentinel", std::string(1230, 's'));
      ASSERT_EQ(::chmod(sentinel.c_str(), 0600), 0);
      HandTreeTo(drive.Path(), kBbsUser, kBbsGroup);
      // A finished run of root's, for /UNDO to take back and /REPAIR to
      // find cut off.
      ASSERT_EQ(drive.Run({"C:\\NEW.LST", "/TAGS"}).code, 0) << what;
      if (mode.cut_off) test::MarkInProgress(drive);
      ASSERT_NO_FATAL_FAILURE(c.plant(drive, outside, own)) << what;
      const auto outside_before = Everything(outside.Path());
      const test::Snapshot tree_before = drive.Take();

      const auto r = drive.Run(mode.tail);
      EXPECT_EQ(Everything(outside.Path()), outside_before)
          << what << ": a file outside the tree changed\n" << r.output;
      if (!c.report.empty() && (mode.adds || !c.adding_only)) {
        EXPECT_EQ(r.code, 255) << what << ":\n" << r.output;
        EXPECT_NE(r.output.find(c.report), std::string::npos) << what << ":\n" << r.output;
        EXPECT_EQ(drive.Take(), tree_before) << what << ": a refused run changed the tree";
      } else {
        EXPECT_NE(r.code, 255) << what << ":\n" << r.output;
        EXPECT_EQ(r.output.find("Link refused"), std::string::npos) << what << ":\n" << r.output;
      }
    }
  }
}

// The sysop's own link does its work: the file that it points to is
// widened, and the link stays.
TEST(LinksAsRoot, TheSysopsOwnLinkIsFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rule holds for root alone, and only root may give the tree away";
  test::TypicalDrive drive;
  TempDir own;
  const std::string kept = own / "USERMSGS";
  std::filesystem::copy(drive / test::kUserFile, kept);
  HandTreeTo(own.Path(), kBbsUser, kBbsGroup);
  HandTreeTo(drive.Path(), kBbsUser, kBbsGroup);
  PlantLink(drive, test::kUserFile, kept);
  const auto r = drive.Run({"C:\\NEW.LST", "/TAGS"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(test::ReadHostFile(kept).size(), 7u * 5 * 44);
  EXPECT_TRUE(std::filesystem::is_symlink(drive / test::kUserFile));
  struct stat facts {};
  ASSERT_EQ(::stat(kept.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_uid, kBbsUser);
}

// What a stranger swaps in between the run's look at a way and its open: a
// link of the BBS user's at at (a host path of the tree) to to, just before
// the first open of a path that ends in before.
struct Swap {
  std::string at;
  std::string to;
  std::string before;
};
Swap planned_swap;

int SwapThenOpen(const char* path, int flags, mode_t mode) {
  const std::string_view p(path);
  Swap& swap = planned_swap;
  const bool before = !swap.before.empty() && p.size() >= swap.before.size() &&
                      p.substr(p.size() - swap.before.size()) == swap.before;
  if (before) {
    swap.before.clear();
    std::filesystem::rename(swap.at, swap.at + ".OLD");
    std::filesystem::create_symlink(swap.to, swap.at);
    [[maybe_unused]] const int ignored = ::lchown(swap.at.c_str(), kBbsUser, kBbsGroup);
  }
  return ::open(path, flags, mode);
}

// The names below a directory and every regular file's bytes, mode and
// time; directories' own times left out, which a name made and removed again
// moves.
std::map<std::string, std::string> NamesAndFiles(const std::string& root) {
  auto all = Everything(root);
  for (auto& [rel, line] : all) {
    if (std::filesystem::is_directory(root + "/" + rel)) line = "a directory";
  }
  return all;
}

// A link swapped in after the run looked at the way and before it opens or
// makes the file is caught at the open: the file opened is not the one
// judged, or the file made does not lie where the way now leads.
TEST(LinksAsRoot, ALinkSwappedInBeforeAnOpenLeadsNowhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rule holds for root alone, and only root may give the tree away";
  struct SwapCase {
    const char* what;
    const char* at;      // below the drive
    const char* before;  // the open that it comes just before
  };
  const SwapCase swaps[] = {
      {"MSGBASES.DAT swapped for a link to a file of root's before its open", test::kAreaFile,
       "SYSTEM/MSGBASES.DAT"},
      {"INDEXES swapped for a link to a directory of root's before a create", test::kIndexDir,
       "INDEXES/MSGS_042.IDX"},
  };
  for (const auto& swap : swaps) {
    test::TypicalDrive drive;
    TempDir outside;
    HandTreeTo(drive.Path(), kBbsUser, kBbsGroup);
    const std::string target = RootCopy(drive, outside, swap.at);
    const auto before = NamesAndFiles(outside.Path());
    const auto r = test::RunInProcess(drive, "C:\\NEW.LST /TAGS", [&] {
      planned_swap = {drive / swap.at, target, swap.before};
      dos::PosixSyscallTable().open = SwapThenOpen;
    });
    EXPECT_TRUE(r.exited) << swap.what;
    EXPECT_NE(r.code, 0) << swap.what << ":\n" << r.output;
    EXPECT_NE(r.output.find("Link refused"), std::string::npos) << swap.what << ":\n" << r.output;
    EXPECT_EQ(NamesAndFiles(outside.Path()), before) << swap.what << ": a file outside the tree changed";
  }
}

}  // namespace
