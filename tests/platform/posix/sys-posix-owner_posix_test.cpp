// Files that a run as root makes belong to the BBS's user: only a POSIX host
// has owners to hand them to, and only root may hand them over.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/sys-posix.h"
#include "support/bbs_drive.h"
#include "support/in_process.h"

namespace {

using test::TypicalDrive;

// The BBS's user: nobody, whom the tests' as_nobody runs are too.
constexpr uid_t kBbsUser = 65534;
constexpr gid_t kBbsGroup = 65534;

void HandTreeTo(const std::string& root, uid_t uid, gid_t gid) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
  }
  ASSERT_EQ(::chown(root.c_str(), uid, gid), 0);
}

// Every file below root that is not the BBS user's.
std::string NotTheBbsUsers(const std::string& root) {
  std::string wrong;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat facts {};
    if (::lstat(entry.path().c_str(), &facts) != 0 || facts.st_uid != kBbsUser || facts.st_gid != kBbsGroup) {
      wrong += entry.path().string() + " ";
    }
  }
  return wrong;
}

// A node of the BBS, as the BBS's user, writing a message into an index file.
bool NodeWrites(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kBbsGroup) != 0 || ::setuid(kBbsUser) != 0) ::_exit(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ::_exit(fd >= 0 && ::write(fd, "message", 7) == 7 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class RootRun : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give files away";
  }
};

TEST_F(RootRun, EveryFileItMakesIsTheBbsUsersAndTheBbsCanGoOn) {
  TypicalDrive drive;
  // ECHOS.DAT and USERMSGS too are made by the run.
  std::filesystem::remove(drive / test::kEchoFile);
  std::filesystem::remove(drive / test::kUserFile);
  HandTreeTo(drive.Path(), kBbsUser, kBbsGroup);
  auto r = drive.Run({"C:\\NEW.LST", "/TAGS"});
  ASSERT_EQ(r.code, 0) << r.output;
  for (const char* made : {"BBS/GLOBAL/INDEXES/MSGS_042.IDX", test::kRunRecord, test::kEchoFile, test::kUserFile}) {
    EXPECT_TRUE(std::filesystem::exists(drive / made)) << made;
  }
  EXPECT_EQ(NotTheBbsUsers(drive.Path()), "");
  // A node posts in a new area, and the BBS's own next run goes through.
  EXPECT_TRUE(NodeWrites(drive / "BBS/GLOBAL/INDEXES/MSGS_043.IDX"));
  drive.Write("MORE.LST", "Chess\r\n");
  auto next = test::RunProgram({"C:\\MORE.LST", "/TAGS"}, drive.Path(), {}, true);
  EXPECT_EQ(next.code, 0) << next.output;
  EXPECT_NE(next.output.find("Done."), std::string::npos) << next.output;
}

// A file that cannot be handed over (EINVAL: an owner unknown where the
// process runs): before the commit the run is undone (nothing of root's is
// left), an index file is said to be missing after "Done.".
TEST_F(RootRun, AFileThatCannotBeHandedOverIsAFailureOfItsStep) {
  TypicalDrive drive;
  HandTreeTo(drive.Path(), kBbsUser, kBbsGroup);
  const test::Snapshot before = drive.Take();
  // The first file made is the run record.
  auto r = test::RunInProcess(drive, "C:\\NEW.LST /TAGS", [] { dos::PosixFailNth(dos::PosixCall::Fchown, 1, EINVAL); });
  EXPECT_EQ(r.code, 255) << r.output;
  EXPECT_EQ(r.output.find("Done."), std::string::npos) << r.output;
  EXPECT_EQ(drive.Take(), before);
  EXPECT_EQ(NotTheBbsUsers(drive.Path()), "");

  // Then TEMPFILE.TMP (made, and given USERMSGS's owner), and the index
  // files, one per area.
  r = test::RunInProcess(drive, "C:\\NEW.LST /TAGS", [] { dos::PosixFailNth(dos::PosixCall::Fchown, 4, EINVAL); });
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("Done.\r\nWarning: MSGS_043.IDX could not be made ("), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(drive / "BBS/GLOBAL/INDEXES/MSGS_043.IDX"));
  EXPECT_EQ(NotTheBbsUsers(drive.Path()), "");
}

// A file system that keeps no other owner refuses the hand-over (fusefat:
// ENOSYS; others EOPNOTSUPP, or EPERM even to root): the files keep the owner
// they have, the run goes through as anywhere else, and standard error says
// so once.
TEST_F(RootRun, WhereNoOtherOwnerCanBeKeptTheFilesKeepTheirsAndTheRunGoesOn) {
  TypicalDrive elsewhere;
  HandTreeTo(elsewhere.Path(), kBbsUser, kBbsGroup);
  ASSERT_EQ(elsewhere.Run({"C:\\NEW.LST", "/TAGS"}).code, 0);
  for (const int refusal : {ENOSYS, EOPNOTSUPP, EPERM}) {
    SCOPED_TRACE(refusal);
    TypicalDrive drive;
    HandTreeTo(drive.Path(), kBbsUser, kBbsGroup);
    auto r = test::RunInProcess(drive, "C:\\NEW.LST /TAGS",
                                [refusal] { dos::PosixFailNth(dos::PosixCall::Fchown, 1, refusal, 0); });
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(drive.Take(), elsewhere.Take());
    const std::string note = " holds no other owner (";
    const std::size_t at = r.errors.find(note);
    EXPECT_NE(at, std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find(note, at + 1), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("): the files that this run makes keep the one they have\n"), std::string::npos)
        << r.errors;
    struct stat facts {};
    ASSERT_EQ(::stat((drive / "BBS/GLOBAL/INDEXES/MSGS_042.IDX").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_uid, 0u);
  }
}

// Root without the right to give files away (CAP_CHOWN dropped, as in some
// containers): EPERM is the process's own limit, not the file system's, and
// a file that the BBS's user could not write is never left behind.
TEST_F(RootRun, WithoutTheRightToGiveFilesAwayTheRunIsRefused) {
  TypicalDrive drive;
  HandTreeTo(drive.Path(), kBbsUser, kBbsGroup);
  const test::Snapshot before = drive.Take();
  auto r = test::RunInProcess(drive, "C:\\NEW.LST /TAGS", [] {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) ::_exit(122);
    data[CAP_TO_INDEX(CAP_CHOWN)].effective &= ~CAP_TO_MASK(CAP_CHOWN);
    if (::syscall(SYS_capset, &header, data) != 0) ::_exit(123);
  });
  EXPECT_EQ(r.code, 255) << r.output;
  EXPECT_NE(r.output.find("Permission denied"), std::string::npos) << r.output;
  EXPECT_EQ(drive.Take(), before);
  EXPECT_EQ(NotTheBbsUsers(drive.Path()), "");
}

}  // namespace
