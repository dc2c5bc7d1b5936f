// The lock of one account's collections on POSIX: which directory holds its
// files, and that a lock another account holds, on the log directory or on
// the host folder, holds no collection up.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "posix/posix_collection_lock.h"
#include "stability_log_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::Status;
using platform::posix::LockPlaces;
using platform::posix::OpenLockDirectory;

// Accounts are given as bare numbers to lchown, setgid and setuid, which look up no account name,
// so neither of the two below has to exist on the machine.
constexpr uid_t kRoot = 0;
constexpr uid_t kUser = 65534;   // the account the lock is for, when not root
// Differs from both kUser and kRoot, so a directory it owns belongs neither to the account under
// test nor to root.
constexpr uid_t kOther = 65533;  // someone else

// A directory at `path` with `mode` and `owner`.
void MakeDirectory(const fs::path& path, mode_t mode, uid_t owner) {
  // Missing parents are made too, but only the last directory gets the mode and owner below. A
  // failed ASSERT leaves just this helper; the calling test is marked failed and runs on.
  fs::create_directories(path);
  // Set explicitly because the umask takes bits away from the mode that a new directory is created
  // with.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  // A group of -1 leaves the group as it is.
  ASSERT_EQ(::lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
}

// A user's runtime directory at `path` with its folder of lock files, both
// `owner`'s with mode 0700.
void MakeRuntime(const fs::path& path, uid_t owner) {
  MakeDirectory(path, 0700, owner);
  MakeDirectory(path / "ambrel", 0700, owner);
}

// The inode of the directory open as `fd`, and of the one at `path`.
ino_t InodeOf(int fd) {
  // A failure gives 0. The callers assert that the descriptor is valid first, so a missing
  // directory at the expected path shows up as a mismatch.
  struct stat st{};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}
ino_t InodeOf(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each row lays out the candidate directories, asks OpenLockDirectory for one and identifies the
// result by inode, since a descriptor carries no path. Root's rows turn on the root directory
// alone; a user's rows try the runtime directory first and then the user directory.
TEST(CollectionLockDirectory, OnlyADirectoryThatTheAccountAloneCanWriteIsTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "gives directories to other accounts: needs root";
  enum class Chosen { kRootDirectory, kRuntimeDirectory, kUserDirectory, kNone };
  struct Row {
    const char* what;
    uid_t uid;
    // When false, the runtime path is withheld from LockPlaces, even if setup made a good
    // directory there.
    bool runtime_set;
    // Runs before the directory is opened. None of the three paths exists yet, so a path that
    // setup leaves alone stays missing.
    std::function<void(const fs::path& root, const fs::path& runtime, const fs::path& user)> setup;
    Chosen chosen;
    // Compared only in rows with kNone; the other rows carry kOk as a filler.
    Status::Kind why;  // of a row that chooses none
  };
  const Row rows[] = {
      {"root: made when missing", kRoot, false, [](auto&, auto&, auto&) {}, Chosen::kRootDirectory,
       Status::Kind::kOk},
      {"root: there already, 0700", kRoot, false,
       [](auto& root, auto&, auto&) { MakeDirectory(root, 0700, kRoot); }, Chosen::kRootDirectory,
       Status::Kind::kOk},
      {"root: a link", kRoot, false,
       [](auto& root, auto& runtime, auto&) {
         // The link's target would itself pass, being root's with mode 0700, so only the link can
         // cause the refusal.
         MakeDirectory(runtime, 0700, kRoot);
         fs::create_directory_symlink(runtime, root);
       },
       Chosen::kNone, Status::Kind::kIsALink},
      {"root: another's", kRoot, false,
       [](auto& root, auto&, auto&) { MakeDirectory(root, 0700, kOther); }, Chosen::kNone,
       Status::Kind::kPermissionDenied},
      {"root: others may read it", kRoot, false,
       [](auto& root, auto&, auto&) { MakeDirectory(root, 0755, kRoot); }, Chosen::kNone,
       Status::Kind::kPermissionDenied},
      {"root: a file", kRoot, false,
       [](auto& root, auto&, auto&) { std::ofstream(root) << "a file"; }, Chosen::kNone,
       Status::Kind::kNotADirectory},
      {"user: the runtime directory", kUser, true,
       [](auto&, auto& runtime, auto& user) {
         // Both candidates are good here, so the result shows which one is preferred.
         MakeRuntime(runtime, kUser);
         MakeRuntime(user, kUser);
       },
       Chosen::kRuntimeDirectory, Status::Kind::kOk},
      {"user: runtime directory unset", kUser, false,
       [](auto&, auto& runtime, auto& user) {
         // The runtime directory is good but not named in LockPlaces, so it must not be found by
         // other means.
         MakeRuntime(runtime, kUser);
         MakeRuntime(user, kUser);
       },
       Chosen::kUserDirectory, Status::Kind::kOk},
      {"user: runtime directory 0755", kUser, true,
       [](auto&, auto& runtime, auto& user) {
         MakeDirectory(runtime, 0755, kUser);
         MakeRuntime(user, kUser);
       },
       Chosen::kUserDirectory, Status::Kind::kOk},
      {"user: runtime directory another's", kUser, true,
       [](auto&, auto& runtime, auto& user) {
         // The mode is right and only the owner is wrong, which separates this row from the 0755
         // one.
         MakeDirectory(runtime, 0700, kOther);
         MakeRuntime(user, kUser);
       },
       Chosen::kUserDirectory, Status::Kind::kOk},
      {"user: runtime directory a link to a good one", kUser, true,
       [](auto&, auto& runtime, auto& user) {
         MakeRuntime(user, kUser);
         // The link's parent has to be made first, because creating a symlink makes no missing
         // folders.
         fs::create_directories(runtime.parent_path());
         fs::create_directory_symlink(user, runtime);
       },
       Chosen::kUserDirectory, Status::Kind::kOk},
      {"user: its lock folder in the runtime directory another's", kUser, true,
       [](auto&, auto& runtime, auto& user) {
         // The runtime directory itself passes; the refusal comes one level down and must still
         // lead on to the user directory.
         MakeDirectory(runtime, 0700, kUser);
         MakeDirectory(runtime / "ambrel", 0700, kOther);
         MakeRuntime(user, kUser);
       },
       Chosen::kUserDirectory, Status::Kind::kOk},
      {"user: its lock folder in the runtime directory a link", kUser, true,
       [](auto&, auto& runtime, auto& user) {
         MakeDirectory(runtime, 0700, kUser);
         MakeRuntime(user, kUser);
         fs::create_directory_symlink(user / "ambrel", runtime / "ambrel");
       },
       Chosen::kUserDirectory, Status::Kind::kOk},
      {"user: its lock folder in the user directory 0755", kUser, false,
       [](auto&, auto&, auto& user) {
         // The outer directory passes and only the lock folder is too open. With no candidate left
         // after it, the refusal becomes the result.
         MakeDirectory(user, 0700, kUser);
         MakeDirectory(user / "ambrel", 0755, kUser);
       },
       Chosen::kNone, Status::Kind::kPermissionDenied},
      {"user: runtime directory missing", kUser, true,
       [](auto&, auto&, auto& user) { MakeRuntime(user, kUser); }, Chosen::kUserDirectory,
       Status::Kind::kOk},
      {"user: neither", kUser, true, [](auto&, auto&, auto&) {}, Chosen::kNone,
       Status::Kind::kNotFound},
      {"user: the user directory root's", kUser, false,
       [](auto&, auto&, auto& user) { MakeDirectory(user, 0700, kRoot); }, Chosen::kNone,
       Status::Kind::kPermissionDenied},
      {"user: the user directory group-writable", kUser, false,
       [](auto&, auto&, auto& user) { MakeDirectory(user, 0770, kUser); }, Chosen::kNone,
       Status::Kind::kPermissionDenied},
      {"user: a root directory is never the user's", kUser, false,
       [](auto& root, auto&, auto&) { MakeDirectory(root, 0700, kUser); }, Chosen::kNone,
       Status::Kind::kNotFound},
  };
  for (const Row& row : rows) {
    // A new directory for each row, so that nothing one row made can decide the next.
    ambrel::testing::TempDir dir;
    const fs::path root = dir.path() / "run-ambrel";
    const fs::path runtime = dir.path() / "xdg" / "runtime";
    const fs::path base = dir.path() / "run-user";
    // For kUser this is run-user/65534. LockPlaces receives only the base, so OpenLockDirectory
    // has to add the uid itself.
    const fs::path user = base / std::to_string(row.uid);
    row.setup(root, runtime, user);
    const LockPlaces places{root.string(), base.string(), row.runtime_set ? runtime.string() : ""};
    Status why;
    const platform::posix::UniqueFd fd = OpenLockDirectory(places, row.uid, &why);
    switch (row.chosen) {
      case Chosen::kRootDirectory:
        ASSERT_TRUE(fd.valid()) << row.what << ": " << why.ToString();
        EXPECT_EQ(InodeOf(fd.get()), InodeOf(root)) << row.what;
        // The comparison is exact: 0700 and no other bit. It matters most for the row where the
        // directory had to be made.
        EXPECT_EQ(fs::status(root).permissions(), fs::perms::owner_all) << row.what;
        break;
      case Chosen::kRuntimeDirectory:
        ASSERT_TRUE(fd.valid()) << row.what << ": " << why.ToString();
        EXPECT_EQ(InodeOf(fd.get()), InodeOf(runtime / "ambrel")) << row.what;
        break;
      case Chosen::kUserDirectory:
        ASSERT_TRUE(fd.valid()) << row.what << ": " << why.ToString();
        EXPECT_EQ(InodeOf(fd.get()), InodeOf(user / "ambrel")) << row.what;
        break;
      case Chosen::kNone:
        EXPECT_FALSE(fd.valid()) << row.what;
        // The kind tells of the last candidate tried, while the text must also account for the
        // runtime directory.
        EXPECT_EQ(why.kind(), row.why) << row.what << ": " << why.ToString();
        // A user's reason says why the runtime directory was not taken.
        if (row.uid != kRoot) {
          EXPECT_NE(why.ToString().find(row.runtime_set ? "($XDG_RUNTIME_DIR refused: "
                                                        : "($XDG_RUNTIME_DIR unset)"),
                    std::string::npos)
              << row.what << ": " << why.ToString();
        }
        break;
    }
  }
}

// The account's folder of lock files is made in its runtime directory, by
// a process of that account, private to it.
TEST(CollectionLockDirectory, TheAccountsLockFolderIsMadePrivateInItsRuntimeDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs a process of another account: needs root";
  ambrel::testing::TempDir dir;
  // The child runs as kUser and needs search permission on this directory to reach the runtime
  // directory inside it.
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
  const fs::path runtime = dir.path() / "runtime";
  // Made without its "ambrel" folder, so the folder found later must come from the child's call.
  MakeDirectory(runtime, 0700, kUser);
  // The run-user base is never created, which leaves the runtime directory as the only one that
  // can be taken.
  const LockPlaces places{"", (dir.path() / "run-user").string(), runtime.string()};
  // The identity is changed in a child, so this process stays root for the checks that follow.
  const pid_t child = ::fork();
  if (child == 0) {
    ::umask(0077);
    // The group goes first: once the uid is no longer root's, the process may not change its
    // group. _exit keeps the child from running the parent's cleanup or flushing its copied output
    // buffers.
    if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(2);
    Status why;
    ::_exit(OpenLockDirectory(places, kUser, &why).valid() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 1 means that no directory was opened, 2 that the child could not change its account.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat st{};
  // lstat does not follow a link, so a link in the folder's place would fail the directory check.
  ASSERT_EQ(::lstat((runtime / "ambrel").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, kUser);
  // The mask keeps the set-id and sticky bits as well, so none of them may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A process of another account that holds flock on the log directory and
// on the host folder, as anyone who can read them can.
class OtherAccountHolding {
 public:
  // The child takes every lock and then writes one byte to the pipe. The constructor waits for
  // that byte, so the locks are in place when it returns with held() true.
  explicit OtherAccountHolding(const std::vector<fs::path>& paths) {
    int ready[2];
    // pid_ stays -1 and held_ false, so the destructor has nothing to stop.
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(1);
      for (const fs::path& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
        // The descriptors are left open on purpose, since closing one would drop its lock. Exiting
        // on a failure closes the pipe and so wakes the parent.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      }
      if (::write(ready[1], "x", 1) != 1) ::_exit(1);
      // Keeps the process, and with it the locks, until the destructor kills it.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // With the parent's own write end closed, a child that exits early gives end of file: read
    // returns 0 and held_ stays false.
    held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  // The check matters because kill with -1 would signal every process it may reach. Waiting for
  // the child also ensures that its locks are gone afterwards.
  ~OtherAccountHolding() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and reap the same process a second time.
  OtherAccountHolding(const OtherAccountHolding&) = delete;
  OtherAccountHolding& operator=(const OtherAccountHolding&) = delete;

  // The constructor reports no failure itself, so a test must check this before it relies on the
  // locks.
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

using ambrel::testing::ReadersAccept;
using ambrel::testing::ReportText;
using ambrel::testing::StabilityLogTest;

TEST_F(StabilityLogTest, ALockThatAnotherAccountHoldsHoldsNothingUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs a process of another account: needs root";
  fs::create_directories(host_ / "log");
  // The other account may read both.
  for (fs::path path = host_; path != dir_.path().parent_path(); path = path.parent_path()) {
    // The walk goes from the host folder up to and including the test's own directory, and ends
    // only if host_ lies within it. Read permission lets the child open the two folders, search
    // permission lets it pass through those above.
    fs::permissions(path, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  }
  // Lives to the end of the test, so both locks are held during the whole run.
  const OtherAccountHolding other({host_, host_ / "log"});
  ASSERT_TRUE(other.held());
  displays_.script = {dui::testing::Press('a')};
  // The holder never lets go by itself, so a collection that waited for either lock would not get
  // this far.
  EXPECT_EQ(Run(), ReportText(ambrel::kResultDone));
  EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers()));
  EXPECT_FALSE(fs::exists(folder_));
}

}  // namespace
