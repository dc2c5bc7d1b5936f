// What every implementation of the platform layer promises in a folder that
// others can write to, one row for each promise, run against the system's
// own implementation. Each row makes its situation with what the system
// offers (links, FIFOs, mounts, read-only files, taken names) and skips
// itself, with the reason, where the system cannot make it.
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "support/executable_env.h"
#include "support/opened.h"
#include "support/scoped.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "support/tree.h"
#if !defined(_WIN32)
#include "posix/no_follow.h"
#include "posix/posix_env.h"
#include "support/scoped_mount.h"
#endif

namespace {

namespace fs = std::filesystem;
using ambrel::testing::ByPath;
using ambrel::testing::ExecutableEnv;
using ambrel::testing::kPosix;
using ambrel::testing::ReadFile;
using ambrel::testing::ScopedEnv;
using ambrel::testing::TempDir;
using ambrel::testing::TreeOf;

// Runs `operations` and fails when they wait: on a FIFO at `fifo` that no
// one else has open, they are let go by an open of both its ends.
void RunWithoutWaiting(const std::function<void()>& operations,
                       [[maybe_unused]] const fs::path& fifo) {
  auto done = std::async(std::launch::async, operations);
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return;
  ADD_FAILURE() << "an operation waits";
#if !defined(_WIN32)
  // Held open until the operations end, so that every later open goes on.
  const int both = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  done.wait();
  if (both >= 0) ::close(both);
#else
  done.wait();
#endif
}

#if !defined(_WIN32)
// Whether the thread `tid` of this process is, or comes to be, asleep in
// the system call `number`, as /proc tells it (the call's number first,
// "running" while it runs); false when it is not within 20 s.
bool BlockedInSystemCall(long tid, long number) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    std::string first;
    if (!(in >> first)) return false;  // the thread has ended
    if (first == std::to_string(number)) return true;
    std::this_thread::yield();
  }
  return false;
}
#endif

// Whether the layer refuses a link to a directory that is the entry of a
// walk, opened relative to its directory. Not under Wine 8: a handle opened
// on such a link as itself is the directory it leads to, without the
// reparse attribute (Windows shows the attribute), and the walk's child
// open looks only at the handle (WinDirectory::OpenChild). A path's last
// name is looked at by name as well, which Wine answers. The rows that meet
// it check the rest and skip with this reason.
constexpr bool kRefusesTheLinkOpened = kPosix;
constexpr const char* kLinkOpenedFault =
    "Wine: a directory link opened as itself by its handle shows as its target";

#if !defined(_WIN32)
// The process's file-creation mask, changed for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

mode_t ModeOf(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}
#endif

class EnvGuaranteesTest;
struct Row {
  const char* name;
  void (EnvGuaranteesTest::*check)();
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// What an opening operation gave: the object, or null when it failed, and
// then with a Status that says so (and ok with an object).
template <class T>
std::unique_ptr<T> Opened(const platform::Status& status, std::unique_ptr<T> object) {
  EXPECT_EQ(status.ok(), object != nullptr) << status.ToString();
  return object;
}

// The subdirectory `name` of `directory`; null when it does not open.
std::unique_ptr<platform::Directory> ChildDirectory(platform::Directory& directory,
                                                    const std::wstring& name) {
  std::unique_ptr<platform::Directory> child;
  const platform::Status status = directory.OpenChild(name, &child);
  return Opened(status, std::move(child));
}

// The file `name` of `directory` open for reading; null when it does not
// open.
std::unique_ptr<platform::ReadableFile> ChildFile(platform::Directory& directory,
                                                  const std::wstring& name) {
  std::unique_ptr<platform::ReadableFile> file;
  const platform::Status status = directory.OpenChildForRead(name, &file);
  return Opened(status, std::move(file));
}

// The new file `name` of `directory`; null when it is not created.
std::unique_ptr<platform::WritableFile> NewChild(platform::Directory& directory,
                                                 const std::wstring& name) {
  std::unique_ptr<platform::WritableFile> file;
  const platform::Status status = directory.CreateChild(name, &file);
  return Opened(status, std::move(file));
}

#if !defined(_WIN32)
// What the attributes of an entry make it.
std::string KindOf(std::uint32_t attributes) {
  if ((attributes & platform::kAttrReparsePoint) != 0) return "link";
  if ((attributes & platform::kAttrDirectory) != 0) return "directory";
  if ((attributes & platform::kAttrDevice) != 0) return "device";
  return "regular file";
}
#endif

class EnvGuaranteesTest : public ::testing::TestWithParam<Row> {
 public:
  EnvGuaranteesTest() {
    dir_.Write("real/log/Stabilitylog/a.txt", "alpha");
    dir_.Write("outside/secret.txt", "secret");
    fs::create_directories(dir_.path() / "outside" / "empty");
  }
  ~EnvGuaranteesTest() override {
    // Links first, so that the removal of the tree never goes through one.
    for (const fs::path& link : links_) ambrel::testing::RemoveDirectoryLink(link);
  }

  // The rows.
  void TheHostFolderIsTakenAsNamed();
  void NoLinkIsFollowedBelowTheHostFolderOrOutsideIt();
  void NoLinkIsFollowedAnywhereInAPathByTheResolution();
  void AWalkOpensRelativeToItsDirectoryAndNeverThroughALink();
  void AWalkNeverEntersAnotherMount();
  void OnlyRegularFilesAreOpenedAndNoOpenWaits();
  void AReadStopsAtTheSizeAtTheOpen();
  void AFileIsCreatedOnlyUnderAFreeName();
  void NewFilesAreTheirOwnersToWriteWhateverTheMask();
  void AHeldFileIsNotSweptAway();
  void AnEntryIsExaminedAsItself();
  void OnlyTheArchivedUnchangedFileIsDeleted();
  void SyncsSucceedOnAFileAndADirectory();
  void TheCollectionLockIsTheHostFoldersOwnAndKeepsOthersOut();
  void TheRenameThatNeverReplacesNeverDoes();

  // Takes names in real/log with an entry of every kind that this system
  // can make (a file, a folder, a read-only file, links, a FIFO) and gives
  // them in *taken.
  void PlantTakenNames(std::vector<std::string>* taken);

 protected:
  platform::Env& env() { return platform::DefaultEnv(); }
  fs::path Path(const std::string& relative) const {
    return (dir_.path() / relative).make_preferred();
  }
  // A library path below the test's directory ('/' in `relative` becomes the
  // library's separator).
  std::string Lib(std::string relative) const {
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return dir_.str() + "\\" + relative;
  }
  std::wstring Wide(const std::string& relative) const { return Path(relative).wstring(); }

  // The file at the library path `path` open for reading; null when it does
  // not open.
  std::unique_ptr<platform::ReadableFile> OpenRead(const std::string& path) {
    std::unique_ptr<platform::ReadableFile> file;
    const platform::Status status = ReadByPath(fs::path(path).wstring(), &file);
    return Opened(status, std::move(file));
  }
  // The same by a wide path in the system's form.
  std::unique_ptr<platform::ReadableFile> OpenWideRead(const std::wstring& path) {
    std::unique_ptr<platform::ReadableFile> file;
    const platform::Status status = ReadByPath(path, &file);
    return Opened(status, std::move(file));
  }
  // The library's by-path entry points, as ByPath (support/opened.h) plays them.
  static platform::Status ReadByPath(const std::wstring& path,
                                     std::unique_ptr<platform::ReadableFile>* file) {
    return ByPath(path, [&](platform::Directory& folder, const std::wstring& name) {
      return folder.OpenChildForRead(name, file);
    });
  }
  static platform::Status FindByPath(const std::string& path, platform::FindDataW* found) {
    return ByPath(fs::path(path).wstring(),
                  [&](platform::Directory& folder, const std::wstring& name) {
                    return folder.ExamineChild(name, found, nullptr);
                  });
  }
  static platform::Status DeleteByPath(const std::string& path) {
    return ByPath(fs::path(path).wstring(),
                  [&](platform::Directory& folder, const std::wstring& name) {
                    return folder.RemoveChildFile(name);
                  });
  }
  static platform::Status RemoveEmptyByPath(const std::wstring& path) {
    return ByPath(path, [&](platform::Directory& folder, const std::wstring& name) {
      return folder.RemoveChildDirectory(name);
    });
  }
  // The directory `path`; null when it does not open.
  std::unique_ptr<platform::Directory> OpenDir(const std::wstring& path) {
    std::unique_ptr<platform::Directory> directory;
    const platform::Status status = env().OpenDirectory(path, &directory);
    return Opened(status, std::move(directory));
  }
  // How many of four racers succeed at race(view, i) when they start at
  // once, each through a view of real/log of its own, as another process
  // would open it; -1, and the test failed, when a view does not open.
  int RacersThatWin(const std::function<bool(platform::Directory& view, int i)>& race) {
    std::vector<std::unique_ptr<platform::Directory>> views;
    for (int i = 0; i < 4; ++i) {
      views.push_back(OpenDir(Wide("real/log")));
      if (views.back() == nullptr) {
        ADD_FAILURE() << "real/log does not open";
        return -1;
      }
    }
    std::atomic<int> won{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < 4; ++i) {
      racers.emplace_back([&, i, view = views[i].get()] {
        if (race(*view, i)) ++won;
      });
    }
    for (std::thread& racer : racers) racer.join();
    return won;
  }
  // The directory that holds `relative` and the name of `relative` in it.
  std::unique_ptr<platform::Directory> ParentOf(const std::string& relative, std::wstring* name) {
    *name = fs::path(relative).filename().wstring();
    return OpenDir(Wide(fs::path(relative).parent_path().string()));
  }

  // A link to the directory `target` at `link`; false where none can be
  // made.
  bool DirectoryLink(const std::string& target, const std::string& link) {
    if (!ambrel::testing::MakeDirectoryLink(Path(target), Path(link))) return false;
    links_.push_back(Path(link));
    return true;
  }
  // A link to the file `target` at `link` (POSIX only).
  void FileLink(const std::string& target, const std::string& link) const {
    fs::create_symlink(Path(target), Path(link));
  }

  TempDir dir_;
  std::vector<fs::path> links_;
};

#define LINK_OR_SKIP(target, link) \
  if (!DirectoryLink(target, link)) GTEST_SKIP() << "no directory links here"

// The host folder and the folders above it are the user's choice: a link on
// the way to it is taken, one below it is not.
void EnvGuaranteesTest::TheHostFolderIsTakenAsNamed() {
  dir_.Write("real/host/log/a.txt", "alpha");
  LINK_OR_SKIP("real", "linked");
  LINK_OR_SKIP("outside", "real/host/log/below");
  auto usable = [&] {
    platform::FindDataW found;
    return std::map<std::string, bool>{
        {"read", OpenRead(Lib("linked/host/log/a.txt")) != nullptr},
        {"walk", OpenDir(Wide("linked/host/log")) != nullptr},
        {"find", FindByPath(Lib("linked/host/log/a.txt"), &found).ok()},
    };
  };
  const std::map<std::string, bool> all{{"read", true}, {"walk", true}, {"find", true}};
  const std::map<std::string, bool> none{{"read", false}, {"walk", false}, {"find", false}};
  {
    ExecutableEnv host(Path("linked/host/Host.exe"));
    const ScopedEnv scoped(&host);
    EXPECT_EQ(usable(), all);
    EXPECT_EQ(OpenRead(Lib("linked/host/log/below/secret.txt")), nullptr);
    auto log = OpenDir(Wide("linked/host/log"));
    ASSERT_NE(log, nullptr);
    auto made = NewChild(*log, L"new.zip");
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->Close().ok());
    EXPECT_TRUE(log->Sync(nullptr).ok());
    EXPECT_TRUE(fs::exists(Path("real/host/log/new.zip")));
  }
  // With the host folder elsewhere, the same link is one like any other.
  EXPECT_EQ(usable(), none);
}

// Every operation on a path through a link to a directory names nothing,
// wherever the link lies on the path, and whether it lies below the host
// folder or in a path outside it; an open directory's operations take no
// name that leads through one of its entries.
void EnvGuaranteesTest::NoLinkIsFollowedBelowTheHostFolderOrOutsideIt() {
  dir_.Write("outside/nested/secret.txt", "secret");
  fs::create_directories(Path("outside/nested/empty"));
  LINK_OR_SKIP("outside", "real/log/folder-link");
  LINK_OR_SKIP("outside", "top-link");
  const auto outside = TreeOf(Path("outside"));
  // The link as the last folder of the path, further up, and at the top of
  // the test's folder, beside the host folder.
  for (const std::string via :
       {"real/log/folder-link/", "real/log/folder-link/nested/", "top-link/"}) {
    for (const bool below_host : {true, false}) {
      SCOPED_TRACE(via + (below_host ? " below the host folder" : " outside it"));
      ExecutableEnv host(Path(below_host ? "real/Host.exe" : "elsewhere/Host.exe"));
      const ScopedEnv scoped(&host);
      platform::FindDataW found;
      std::unique_ptr<platform::ReadableFile> read;
      std::unique_ptr<platform::Directory> walk;
      const std::map<std::string, platform::Status> done{
          {"examine", FindByPath(Lib(via + "secret.txt"), &found)},
          {"read", ReadByPath(fs::path(Lib(via + "secret.txt")).wstring(), &read)},
          {"read by a wide path", ReadByPath(Wide(via + "secret.txt"), &read)},
          {"OpenDirectory", env().OpenDirectory(Wide(via), &walk)},
          {"OpenDirectory below", env().OpenDirectory(Wide(via + "empty"), &walk)},
          {"delete", DeleteByPath(Lib(via + "secret.txt"))},
          {"remove a directory", RemoveEmptyByPath(Wide(via + "empty"))},
      };
      for (const auto& [operation, status] : done) EXPECT_FALSE(status.ok()) << operation;
      EXPECT_EQ(read, nullptr);
      EXPECT_EQ(walk, nullptr);
      EXPECT_EQ(TreeOf(Path("outside")), outside);
      EXPECT_EQ(ReadFile(Path("real/log/Stabilitylog/a.txt")), "alpha");
    }
  }

  // An open directory names its own entries only: a name with a separator
  // reaches nothing through the link, not even an archived file.
  dir_.Write("real/log/new.zip", "new");
  const auto before = TreeOf(dir_.path());
  auto secret = OpenRead(Lib("outside/secret.txt"));
  ASSERT_NE(secret, nullptr);
  platform::FileStamps archived;
  archived.Insert(secret->Stamp());
  secret.reset();
  auto log = OpenDir(Wide("real/log"));
  ASSERT_NE(log, nullptr);
  std::vector<std::wstring> separators = {L"/"};
  if constexpr (!kPosix) separators.push_back(L"\\");
  for (const std::wstring& separator : separators) {
    const std::wstring via = L"folder-link" + separator;
    platform::FindDataW found;
    std::unique_ptr<platform::Directory> child;
    std::unique_ptr<platform::ReadableFile> read;
    std::unique_ptr<platform::WritableFile> made;
    const std::map<std::string, platform::Status> done{
        {"ExamineChild", log->ExamineChild(via + L"secret.txt", &found, nullptr)},
        {"OpenChild", log->OpenChild(via + L"empty", &child)},
        {"OpenChildForRead", log->OpenChildForRead(via + L"secret.txt", &read)},
        {"CreateChild", log->CreateChild(via + L"made.zip", &made)},
        {"RenameChild out", log->RenameChild(via + L"secret.txt", L"stolen.txt")},
        {"RenameChild in", log->RenameChild(L"new.zip", via + L"new.zip")},
        {"RemoveChildFile", log->RemoveChildFile(via + L"secret.txt")},
        {"RemoveChildFileIfArchived",
         log->RemoveChildFileIfArchived(via + L"secret.txt", archived)},
        {"RemoveChildDirectory", log->RemoveChildDirectory(via + L"empty")},
        {"RemoveChildUnlessHeld", log->RemoveChildUnlessHeld(via + L"secret.txt")},
    };
    for (const auto& [operation, status] : done) EXPECT_FALSE(status.ok()) << operation;
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(TreeOf(dir_.path()), before);
  }
  // The same operations on the folder itself do what they are for.
  EXPECT_NE(OpenRead(Lib("outside/secret.txt")), nullptr);
  auto folder = OpenDir(Wide("outside"));
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->Sync(nullptr).ok());
  EXPECT_NE(ChildFile(*folder, L"secret.txt"), nullptr);
}

// The POSIX resolution of a path (by one open where the kernel offers it,
// else component by component) opens a directory only when no name of the
// path is a link, and the directory of an entry only when nothing that
// leads to it is one.
void EnvGuaranteesTest::NoLinkIsFollowedAnywhereInAPathByTheResolution() {
#if defined(_WIN32)
  GTEST_SKIP() << "the POSIX path resolution; Windows opens by handle";
#else
  using platform::posix::Resolution;
  LINK_OR_SKIP("real/log", "log-link");
  LINK_OR_SKIP("outside", "real/log/folder-link");
  LINK_OR_SKIP("outside", "top-link");
  FileLink("outside/secret.txt", "real/log/file-link");
  const auto path = [&](const std::string& relative) { return Path(relative).string(); };
  struct Case {
    std::string path;
    bool directory_opens;
  } cases[] = {
      {path("real/log/Stabilitylog"), true},
      {path("real/./log//Stabilitylog/"), true},
      {path("real/log/Stabilitylog/../Stabilitylog"), true},
      {path("log-link/Stabilitylog"), false},  // a link above
      {path("log-link"), false},               // the last component
      {path("real/log/folder-link"), false},
      {path("top-link"), false},
      {path("real/log/file-link"), false},
      {path("real/log/Stabilitylog/a.txt"), false},  // no directory
      {path("missing"), false},
  };
  for (Resolution resolution : {Resolution::kAuto, Resolution::kComponentWalk}) {
    for (const Case& c : cases) {
      EXPECT_EQ(platform::posix::OpenDirectoryNoFollow(c.path, resolution).valid(),
                c.directory_opens)
          << c.path << (resolution == Resolution::kAuto ? " (auto)" : " (walk)");
    }
  }
  // The directory of an entry: the entry itself may be a link, what leads
  // to it may not.
  std::unique_ptr<platform::Directory> parent;
  std::wstring name;
  EXPECT_TRUE(platform::OpenParent(Wide("real/log/file-link"), &parent, &name).ok());
  EXPECT_EQ(name, L"file-link");
  EXPECT_FALSE(platform::OpenParent(Wide("log-link/file-link"), &parent, &name).ok());
  for (const wchar_t* no_entry : {L"/", L"", L".", L"a/..", L"real/"}) {
    EXPECT_EQ(platform::OpenParent(no_entry, &parent, &name).kind(),
              platform::Status::Kind::kNotFound)
        << fs::path(no_entry);
    EXPECT_EQ(parent, nullptr);
  }
#endif
}

// The entries of a walk are opened relative to their open directory: a
// directory swapped for a link meanwhile is neither entered nor read, and
// the directory already open goes on naming what it named.
void EnvGuaranteesTest::AWalkOpensRelativeToItsDirectoryAndNeverThroughALink() {
  LINK_OR_SKIP("outside", "real/log/folder-link");
  if constexpr (kPosix) FileLink("outside/secret.txt", "real/log/file-link");
  auto log = OpenDir(Wide("real/log"));
  ASSERT_NE(log, nullptr);
  if (kRefusesTheLinkOpened) {
    EXPECT_EQ(ChildDirectory(*log, L"folder-link"), nullptr);
  }
  EXPECT_EQ(ChildFile(*log, L"folder-link"), nullptr);
  EXPECT_EQ(ChildFile(*log, L"file-link"), nullptr);
  auto folder = ChildDirectory(*log, L"Stabilitylog");
  ASSERT_NE(folder, nullptr);

  fs::rename(Path("real/log/Stabilitylog"), Path("real/log/moved"));
  LINK_OR_SKIP("outside", "real/log/Stabilitylog");
  EXPECT_EQ(ChildFile(*folder, L"secret.txt"), nullptr);
  EXPECT_FALSE(folder->RemoveChildFile(L"secret.txt").ok());
  EXPECT_EQ(ReadFile(Path("outside/secret.txt")), "secret");
  EXPECT_EQ(OpenDir(Wide("real/log/Stabilitylog")), nullptr);
  if (!kRefusesTheLinkOpened) GTEST_SKIP() << kLinkOpenedFault;
  EXPECT_EQ(ChildDirectory(*log, L"Stabilitylog"), nullptr);
  // Wine 8 opens nothing relative to a directory renamed since its open.
  auto read = ChildFile(*folder, L"a.txt");
  ASSERT_NE(read, nullptr);
  std::array<char, 16> buffer{};
  EXPECT_EQ(std::string(buffer.data(), read->Read(buffer.data(), buffer.size())), "alpha");
}

// A folder or file of another file system or mount, even one reached
// without a link, is not entered or opened by a walk.
void EnvGuaranteesTest::AWalkNeverEntersAnotherMount() {
#if defined(_WIN32)
  GTEST_SKIP() << "no mount of another volume inside a Wine drive can be made here";
#else
  fs::create_directories(Path("real/log/tmpfs"));
  fs::create_directories(Path("real/log/bound"));
  dir_.Write("real/log/bound.txt", "");
  using ambrel::testing::ScopedMount;
  const ScopedMount tmpfs("ambrel-test", Path("real/log/tmpfs"), "tmpfs", 0);
  if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs mount here: " << tmpfs.error;
  dir_.Write("real/log/tmpfs/cache.bin", "cache");
  // Bind mounts of the same file system: only the mount tells them apart.
  const ScopedMount folder(Path("outside").c_str(), Path("real/log/bound"), nullptr, MS_BIND);
  const ScopedMount file(Path("outside/secret.txt").c_str(), Path("real/log/bound.txt"), nullptr,
                         MS_BIND);
  if (!folder.mounted() || !file.mounted()) GTEST_SKIP() << "no bind mount here";
  auto log = OpenDir(Wide("real/log"));
  ASSERT_NE(log, nullptr);
  EXPECT_NE(ChildDirectory(*log, L"Stabilitylog"), nullptr);
  EXPECT_EQ(ChildDirectory(*log, L"tmpfs"), nullptr);
  EXPECT_EQ(ChildDirectory(*log, L"bound"), nullptr);
  EXPECT_EQ(ChildFile(*log, L"bound.txt"), nullptr);
  EXPECT_FALSE(log->RemoveChildFile(L"bound.txt").ok());
  EXPECT_EQ(ReadFile(Path("outside/secret.txt")), "secret");
#endif
}

// Only a regular file is opened for reading, by any of the three opens, and
// an open never waits, not even on a FIFO that no one writes to. Listed,
// looked up or examined, a FIFO and a socket are devices, and a link to a
// file is a link: none is a regular file.
void EnvGuaranteesTest::OnlyRegularFilesAreOpenedAndNoOpenWaits() {
  // The entries of real/log that are no regular file, and other paths.
  std::vector<std::string> entries = {"Stabilitylog"};
  std::vector<std::string> paths;
  if (DirectoryLink("outside", "real/log/folder-link")) entries.push_back("folder-link");
#if defined(_WIN32)
  const std::string pipe = "\\\\.\\pipe\\" + Path("").parent_path().filename().string();
  const HANDLE server =
      ::CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  paths = {pipe, "NUL"};
#else
  FileLink("outside/secret.txt", "real/log/file-link");
  ASSERT_TRUE(ambrel::testing::MakeFifo(Path("real/log/fifo")));
  // A socket: bound, so that it exists as an entry.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = Path("real/log/socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(sock);
  entries.insert(entries.end(), {"file-link", "fifo", "socket"});
  // A terminal too: an open of it could make it the process's own.
  paths = {"/dev/null", "/dev/zero", "/dev/tty"};
#endif
  auto log = OpenDir(Wide("real/log"));
  ASSERT_NE(log, nullptr);
  RunWithoutWaiting(
      [&] {
        for (const std::string& entry : entries) {
          EXPECT_EQ(OpenRead(Lib("real/log/" + entry)), nullptr) << entry;
          EXPECT_EQ(OpenWideRead(Wide("real/log/" + entry)), nullptr) << entry;
          EXPECT_EQ(ChildFile(*log, fs::path(entry).wstring()), nullptr) << entry;
        }
        for (const std::string& path : paths) {
          EXPECT_EQ(OpenRead(path), nullptr) << path;
          EXPECT_EQ(OpenWideRead(fs::path(path).wstring()), nullptr) << path;
        }
        EXPECT_NE(OpenRead(Lib("real/log/Stabilitylog/a.txt")), nullptr);
        EXPECT_NE(OpenWideRead(Wide("real/log/Stabilitylog/a.txt")), nullptr);
      },
      Path("real/log/fifo"));
#if defined(_WIN32)
  ::CloseHandle(server);
#else
  std::map<std::wstring, std::uint32_t> listed;
  platform::FindDataW entry;
  while (log->Next(&entry)) listed[entry.name] = entry.attributes;
  const std::map<std::string, std::string> kinds = {
      {"fifo", "device"}, {"socket", "device"}, {"file-link", "link"}};
  for (const auto& [name, kind] : kinds) {
    const std::wstring wide = fs::path(name).wstring();
    platform::FindDataW found;
    ASSERT_TRUE(FindByPath(Lib("real/log/" + name), &found).ok()) << name;
    EXPECT_EQ(KindOf(found.attributes), kind) << name << " looked up";
    platform::FindDataW examined;
    ASSERT_TRUE(log->ExamineChild(wide, &examined, nullptr).ok()) << name;
    EXPECT_EQ(KindOf(examined.attributes), kind) << name << " examined";
    ASSERT_EQ(listed.count(wide), 1u) << name;
    EXPECT_EQ(KindOf(listed[wide]), kind) << name << " listed";
  }
#endif
}

// A file is read no further than the size it had when it was opened.
// Read in pieces, it is at its end only after the last one, and its stamp
// stays the one of the open.
void EnvGuaranteesTest::AReadStopsAtTheSizeAtTheOpen() {
  const fs::path file = dir_.Write("real/log/growing.log", std::string(10000, 'x'));
  auto read = OpenRead(Lib("real/log/growing.log"));
  ASSERT_NE(read, nullptr);
  const platform::FileStamp stamp = read->Stamp();
  EXPECT_EQ(stamp.size, 10000u);
  std::ofstream(file, std::ios::binary | std::ios::app) << std::string(5000, 'y');
  std::array<char, 8192> buffer{};
  EXPECT_EQ(read->Read(buffer.data(), buffer.size()), 8192u);
  EXPECT_FALSE(read->AtEnd());
  EXPECT_EQ(read->Read(buffer.data(), buffer.size()), 10000u - 8192u);
  EXPECT_TRUE(read->AtEnd());  // at the size of the open, not at a read error
  EXPECT_EQ(std::string(buffer.data(), 10000 - 8192), std::string(10000 - 8192, 'x'));
  EXPECT_EQ(read->Read(buffer.data(), buffer.size()), 0u);
  EXPECT_EQ(read->Size(), 10000u);
  EXPECT_EQ(read->Stamp(), stamp);
  EXPECT_TRUE(read->Close().ok());
}

void EnvGuaranteesTest::PlantTakenNames(std::vector<std::string>* taken) {
  *taken = {"real/log/Stabilitylog/a.txt", "real/log/Stabilitylog", "real/log/read-only.txt"};
  dir_.Write("real/log/read-only.txt", "kept");
  fs::permissions(Path("real/log/read-only.txt"), fs::perms::all, fs::perm_options::remove);
  if (DirectoryLink("outside", "real/log/folder-link")) taken->push_back("real/log/folder-link");
  if constexpr (kPosix) {
    FileLink("outside/secret.txt", "real/log/file-link");
    FileLink("outside/missing", "real/log/dangling");
    ASSERT_TRUE(ambrel::testing::MakeFifo(Path("real/log/fifo")));
    taken->insert(taken->end(), {"real/log/file-link", "real/log/dangling", "real/log/fifo"});
  }
}

// Every name that an entry of any kind has is refused, and nothing is
// written through it; of creations that race for one name, each through a
// directory of its own as another process would open it, one wins.
void EnvGuaranteesTest::AFileIsCreatedOnlyUnderAFreeName() {
  std::vector<std::string> taken;
  PlantTakenNames(&taken);
  if (HasFatalFailure()) return;
  const auto before = TreeOf(dir_.path());
  RunWithoutWaiting(
      [&] {
        for (const std::string& path : taken) {
          std::wstring name;
          auto parent = ParentOf(path, &name);
          ASSERT_NE(parent, nullptr) << path;
          std::unique_ptr<platform::WritableFile> file;
          const platform::Status status = parent->CreateChild(name, &file);
          EXPECT_EQ(status.kind(), platform::Status::Kind::kExists)
              << path << ": " << status.ToString();
          EXPECT_EQ(file, nullptr) << path;
        }
      },
      Path("real/log/fifo"));
  EXPECT_EQ(TreeOf(dir_.path()), before);
  auto log = OpenDir(Wide("real/log"));
  ASSERT_NE(log, nullptr);
  auto created = NewChild(*log, L"made.tmp");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->Write("new", 3), 3u);
  EXPECT_TRUE(created->Sync().ok());
  EXPECT_TRUE(created->Close().ok());
  EXPECT_EQ(ReadFile(Path("real/log/made.tmp")), "new");

  for (int round = 0; round < 20; ++round) {
    const std::wstring name = L"race-" + std::to_wstring(round);
    const int made = RacersThatWin([&](platform::Directory& view, int) {
      std::unique_ptr<platform::WritableFile> file;
      return view.CreateChild(name, &file).ok();
    });
    ASSERT_NE(made, -1);
    EXPECT_EQ(made, 1) << round;
  }
}

// Whatever the mask takes away, the owner may read and write what the layer
// made, and the layer, which keeps a read-only file, deletes it as its own,
// again and again.
void EnvGuaranteesTest::NewFilesAreTheirOwnersToWriteWhateverTheMask() {
#if defined(_WIN32)
  GTEST_SKIP() << "no file-creation mask on Windows";
#else
  const ScopedUmask mask(0277);
  auto log = OpenDir(Wide("real/log"));
  ASSERT_NE(log, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto file = NewChild(*log, L"new.zip");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Write("zip", 3), 3u);
    EXPECT_TRUE(file->Close().ok());
    EXPECT_EQ(ModeOf(Path("real/log/new.zip")) & 0777, 0600u);
    auto read = ChildFile(*log, L"new.zip");
    ASSERT_NE(read, nullptr);
    std::array<char, 8> buffer{};
    EXPECT_EQ(std::string(buffer.data(), read->Read(buffer.data(), buffer.size())), "zip");
    EXPECT_TRUE(log->RemoveChildFile(L"new.zip").ok());
  }
#endif
}

// A file that CreateChild holds open is left by another process's sweep
// (RemoveChildUnlessHeld) until it is closed; a read-only file and a
// directory are never taken.
void EnvGuaranteesTest::AHeldFileIsNotSweptAway() {
  auto log = OpenDir(Wide("real/log"));
  ASSERT_NE(log, nullptr);
  auto held = NewChild(*log, L"held.tmp");
  ASSERT_NE(held, nullptr);
  // Another process's view: a directory of its own on the same folder.
  auto other = OpenDir(Wide("real/log"));
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->RemoveChildUnlessHeld(L"held.tmp").ok());
  EXPECT_TRUE(fs::exists(Path("real/log/held.tmp")));
  EXPECT_TRUE(held->Close().ok());
  held.reset();
  EXPECT_TRUE(other->RemoveChildUnlessHeld(L"held.tmp").ok());
  EXPECT_FALSE(fs::exists(Path("real/log/held.tmp")));

  dir_.Write("real/log/read-only.tmp", "kept");
  fs::permissions(Path("real/log/read-only.tmp"), fs::perms::all, fs::perm_options::remove);
  EXPECT_FALSE(other->RemoveChildUnlessHeld(L"read-only.tmp").ok());
  EXPECT_FALSE(other->RemoveChildUnlessHeld(L"Stabilitylog").ok());
  EXPECT_TRUE(fs::exists(Path("real/log/read-only.tmp")));
  EXPECT_EQ(ReadFile(Path("real/log/Stabilitylog/a.txt")), "alpha");
}

// An entry is looked at as itself: a link as a link, a missing one as not
// found, a file with the stamp that its open gives; the listing starts
// again from its first entry.
void EnvGuaranteesTest::AnEntryIsExaminedAsItself() {
  dir_.Write("real/log/file.txt", "file");
  auto log = OpenDir(Wide("real/log"));
  ASSERT_NE(log, nullptr);
  platform::FindDataW found;
  platform::FileStamp stamp;
  EXPECT_EQ(log->ExamineChild(L"missing", &found, &stamp).kind(),
            platform::Status::Kind::kNotFound);
  ASSERT_TRUE(log->ExamineChild(L"file.txt", &found, &stamp).ok());
  EXPECT_TRUE(found.IsRegularFile());
  EXPECT_EQ(found.size, 4u);
  auto read = ChildFile(*log, L"file.txt");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Stamp(), stamp);
  ASSERT_TRUE(log->ExamineChild(L"Stabilitylog", &found, nullptr).ok());
  EXPECT_TRUE(found.IsDirectory());
  EXPECT_FALSE(found.IsDirectoryLink());
  if (DirectoryLink("outside", "real/log/folder-link") && kRefusesTheLinkOpened) {
    ASSERT_TRUE(log->ExamineChild(L"folder-link", &found, nullptr).ok());
    EXPECT_FALSE(found.IsRegularFile());
    EXPECT_NE(found.attributes & platform::kAttrReparsePoint, 0u);
  }
  const auto names = [&] {
    std::vector<std::wstring> listed;
    platform::FindDataW entry;
    while (log->Next(&entry)) listed.push_back(entry.name);
    std::sort(listed.begin(), listed.end());
    return listed;
  };
  const std::vector<std::wstring> first = names();
  EXPECT_TRUE(names().empty());
  ASSERT_TRUE(log->RestartListing().ok());
  EXPECT_EQ(names(), first);
  EXPECT_NE(std::find(first.begin(), first.end(), L"file.txt"), first.end());
}

// The conditional deletion takes a file only while it is the one archived,
// unchanged: same file, size, last-write time and change time.
void EnvGuaranteesTest::OnlyTheArchivedUnchangedFileIsDeleted() {
  const fs::path folder = Path("real/log/Stabilitylog");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    bool deleted;
  };
  std::vector<Case> cases = {
      {"same.txt", [](const fs::path&) {}, true},
      {"grown.txt", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "more"; }, false},
      {"rewritten.txt",
       [](const fs::path& f) {
         // The same size, and the last-write time set back: only the change
         // time tells.
         const fs::file_time_type time = fs::last_write_time(f);
         std::ofstream(f, std::ios::binary) << "DATA";
         fs::last_write_time(f, time);
       },
       false},
      {"replaced.txt",
       [](const fs::path& f) {
         // Another file of the same size and last-write time under the name.
         const fs::path other = f.string() + ".new";
         std::ofstream(other, std::ios::binary) << "data";
         fs::last_write_time(other, fs::last_write_time(f));
         fs::rename(other, f);
       },
       false},
      {"later.txt",
       [](const fs::path& f) {
         // The same size, a later last-write time.
         std::ofstream(f, std::ios::binary) << "data";
         fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(100));
       },
       false},
      {"read-only.txt",
       [](const fs::path& f) { fs::permissions(f, fs::perms::all, fs::perm_options::remove); },
       false},
      {"readable-read-only.txt",
       [](const fs::path& f) {
         fs::permissions(f,
                         fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       },
       false},
  };
  if constexpr (kPosix) {
    // A link under the name of the archived file.
    cases.push_back({"linked.txt",
                     [](const fs::path& f) {
                       fs::rename(f, f.string() + ".target");
                       fs::create_symlink(f.string() + ".target", f);
                     },
                     false});
  }
  platform::FileStamps archived;
  for (const Case& c : cases) {
    dir_.Write("real/log/Stabilitylog/" + c.name, "data");
    auto read = OpenRead(Lib("real/log/Stabilitylog/" + c.name));
    ASSERT_NE(read, nullptr) << c.name;
    archived.Insert(read->Stamp());
  }
  // Past the resolution of every file time, so that a change shows.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const Case& c : cases) c.change(folder / c.name);

  auto listing = OpenDir(folder.wstring());
  ASSERT_NE(listing, nullptr);
  for (const Case& c : cases) {
    // One that stays, stays by the rule, not for a reason of the system's.
    const platform::Status status =
        listing->RemoveChildFileIfArchived(fs::path(c.name).wstring(), archived);
    EXPECT_EQ(status.kind(),
              c.deleted ? platform::Status::Kind::kOk : platform::Status::Kind::kNotArchived)
        << c.name << ": " << status.ToString();
    EXPECT_EQ(fs::exists(fs::symlink_status(folder / c.name)), !c.deleted) << c.name;
  }
  // The plain deletions keep a read-only file too.
  EXPECT_EQ(listing->RemoveChildFile(L"read-only.txt").kind(),
            platform::Status::Kind::kPermissionDenied);
  EXPECT_EQ(DeleteByPath(Lib("real/log/Stabilitylog/read-only.txt")).kind(),
            platform::Status::Kind::kPermissionDenied);
  EXPECT_TRUE(fs::exists(folder / "read-only.txt"));
#if !defined(_WIN32)
  // A name with a backslash is never the file the library archived, even
  // with its stamp.
  dir_.Write("real/log/Stabilitylog/x\\y", "data");
  EXPECT_EQ(OpenRead(folder.string() + "/x\\y"), nullptr);  // no library path names it
  struct stat st{};
  ASSERT_EQ(::stat((folder / "x\\y").c_str(), &st), 0);
  archived.Insert(platform::posix::StampOf(st));
  EXPECT_EQ(listing->RemoveChildFileIfArchived(L"x\\y", archived).kind(),
            platform::Status::Kind::kNotArchived);
  EXPECT_TRUE(fs::exists(folder / "x\\y"));
#endif
}

// A file's sync and a directory's sync succeed on what they are for. A file
// system that flushes no directory (Windows: FAT, a share) cannot be made
// here.
void EnvGuaranteesTest::SyncsSucceedOnAFileAndADirectory() {
  auto log = OpenDir(Wide("real/log"));
  ASSERT_NE(log, nullptr);
  auto file = NewChild(*log, L"new.zip");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Write("zip", 3), 3u);
  EXPECT_TRUE(file->Sync().ok());
  EXPECT_TRUE(file->Close().ok());
  EXPECT_TRUE(file->status().ok()) << file->status().ToString();
  EXPECT_EQ(ReadFile(Path("real/log/new.zip")), "zip");
  // And it says that it flushed: POSIX always, Windows on NTFS, and Wine
  // always answers so.
  platform::DirectorySync done = platform::DirectorySync::kNotFlushed;
  EXPECT_TRUE(log->Sync(&done).ok());
  EXPECT_EQ(done, platform::DirectorySync::kFlushed);
  EXPECT_TRUE(log->Sync(nullptr).ok());
  auto folder = ChildDirectory(*log, L"Stabilitylog");
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->Sync(nullptr).ok());
}

// The lock of one account's collections belongs to the host folder,
// whatever its name is now: another collection waits until it is released,
// and is told once that it waits; nothing is made in, below or beside the
// host folder, and nothing planted under an old lock's name takes its
// place.
void EnvGuaranteesTest::TheCollectionLockIsTheHostFoldersOwnAndKeepsOthersOut() {
  fs::create_directories(Path("real.lock"));
  fs::create_directories(Path("real/log.lock"));
  fs::create_directories(Path("real/log/Stabilitylog.lock"));
  const auto before = TreeOf(dir_.path());
  int first_waits = 0;
  std::unique_ptr<platform::FileLock> lock;
  const auto host = OpenDir(Wide("real"));
  ASSERT_NE(host, nullptr);
  const platform::Status locked = env().LockCollection(*host, [&] { ++first_waits; }, &lock);
  ASSERT_TRUE(locked.ok()) << locked.ToString();
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(first_waits, 0);
  fs::rename(Path("real"), Path("renamed"));
  std::atomic<int> second_waits{0};
  std::atomic<bool> second_held{false};
  std::atomic<bool> released{false};
  std::atomic<bool> held_before_release{false};
  std::promise<void> told_waiting;
  std::atomic<long> second_thread{0};
  std::thread second([&] {
#if !defined(_WIN32)
    second_thread = static_cast<long>(::gettid());
#endif
    std::unique_ptr<platform::FileLock> second_lock;
    const auto renamed = OpenDir(Wide("renamed"));
    const auto waiting = [&] {
      if (++second_waits == 1) told_waiting.set_value();
    };
    second_held = renamed != nullptr && env().LockCollection(*renamed, waiting, &second_lock).ok();
    held_before_release = second_held && !released;
  });
  // The second is told that it waits once its own attempt has found the
  // lock taken, ...
  const bool told =
      told_waiting.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(told) << "the second collection was not told that it waits";
#if !defined(_WIN32)
  // ... and then sleeps in the system's lock call until the first lets go.
  if (told) {
    EXPECT_TRUE(BlockedInSystemCall(second_thread, SYS_flock))
        << "the second collection does not wait in flock";
  }
#endif
  EXPECT_FALSE(second_held);  // still waiting
  released = true;
  lock.reset();
  second.join();
  EXPECT_TRUE(second_held);
  EXPECT_FALSE(held_before_release)
      << "the second collection took the lock while the first held it";
  EXPECT_EQ(second_waits, 1);
  fs::rename(Path("renamed"), Path("real"));
  EXPECT_EQ(TreeOf(dir_.path()), before);
}

// A rename that must not replace refuses every name that is taken, by an
// entry of any kind, a file and a folder alike; of renames that race for
// one name, each through a directory of its own as another process would
// open it, one wins, and every other source stays where it was.
void EnvGuaranteesTest::TheRenameThatNeverReplacesNeverDoes() {
  std::vector<std::string> taken;
  PlantTakenNames(&taken);
  if (HasFatalFailure()) return;
  // A source beside each taken name.
  for (const std::string& path : taken) {
    dir_.Write((fs::path(path).parent_path() / "new.zip").string(), "new");
  }
  const auto before = TreeOf(dir_.path());
  for (const std::string& path : taken) {
    std::wstring name;
    auto parent = ParentOf(path, &name);
    ASSERT_NE(parent, nullptr) << path;
    const platform::Status status = parent->RenameChild(L"new.zip", name);
    EXPECT_EQ(status.kind(), platform::Status::Kind::kExists) << path << ": " << status.ToString();
  }
  EXPECT_EQ(TreeOf(dir_.path()), before);
  auto log = OpenDir(Wide("real/log"));
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(log->RenameChild(L"new.zip", L"moved.zip").ok());
  EXPECT_EQ(ReadFile(Path("real/log/moved.zip")), "new");
  EXPECT_TRUE(log->RenameChild(L"Stabilitylog", L"Stabilitylog.aside").ok());
  EXPECT_EQ(ReadFile(Path("real/log/Stabilitylog.aside/a.txt")), "alpha");

  for (int round = 0; round < 20; ++round) {
    const std::wstring to = L"race-" + std::to_wstring(round);
    const auto from = [&](int i) { return to + L"-from-" + std::to_wstring(i); };
    for (int i = 0; i < 4; ++i) {
      std::ofstream(Path("real/log") / from(i), std::ios::binary) << "from";
    }
    const int moved = RacersThatWin(
        [&](platform::Directory& view, int i) { return view.RenameChild(from(i), to).ok(); });
    ASSERT_NE(moved, -1);
    EXPECT_EQ(moved, 1) << round;
    int left = 0;
    for (int i = 0; i < 4; ++i) left += fs::exists(Path("real/log") / from(i));
    EXPECT_EQ(left, 3) << round;
    EXPECT_EQ(ReadFile(Path("real/log") / to), "from") << round;
  }
}

TEST_P(EnvGuaranteesTest, Holds) { (this->*GetParam().check)(); }

const Row kRows[] = {
    {"TheHostFolderIsTakenAsNamed", &EnvGuaranteesTest::TheHostFolderIsTakenAsNamed},
    {"NoLinkIsFollowedBelowTheHostFolderOrOutsideIt",
     &EnvGuaranteesTest::NoLinkIsFollowedBelowTheHostFolderOrOutsideIt},
    {"NoLinkIsFollowedAnywhereInAPathByTheResolution",
     &EnvGuaranteesTest::NoLinkIsFollowedAnywhereInAPathByTheResolution},
    {"AWalkOpensRelativeToItsDirectoryAndNeverThroughALink",
     &EnvGuaranteesTest::AWalkOpensRelativeToItsDirectoryAndNeverThroughALink},
    {"AWalkNeverEntersAnotherMount", &EnvGuaranteesTest::AWalkNeverEntersAnotherMount},
    {"OnlyRegularFilesAreOpenedAndNoOpenWaits",
     &EnvGuaranteesTest::OnlyRegularFilesAreOpenedAndNoOpenWaits},
    {"AReadStopsAtTheSizeAtTheOpen", &EnvGuaranteesTest::AReadStopsAtTheSizeAtTheOpen},
    {"AFileIsCreatedOnlyUnderAFreeName", &EnvGuaranteesTest::AFileIsCreatedOnlyUnderAFreeName},
    {"NewFilesAreTheirOwnersToWriteWhateverTheMask",
     &EnvGuaranteesTest::NewFilesAreTheirOwnersToWriteWhateverTheMask},
    {"AHeldFileIsNotSweptAway", &EnvGuaranteesTest::AHeldFileIsNotSweptAway},
    {"AnEntryIsExaminedAsItself", &EnvGuaranteesTest::AnEntryIsExaminedAsItself},
    {"OnlyTheArchivedUnchangedFileIsDeleted",
     &EnvGuaranteesTest::OnlyTheArchivedUnchangedFileIsDeleted},
    {"SyncsSucceedOnAFileAndADirectory", &EnvGuaranteesTest::SyncsSucceedOnAFileAndADirectory},
    {"TheCollectionLockIsTheHostFoldersOwnAndKeepsOthersOut",
     &EnvGuaranteesTest::TheCollectionLockIsTheHostFoldersOwnAndKeepsOthersOut},
    {"TheRenameThatNeverReplacesNeverDoes",
     &EnvGuaranteesTest::TheRenameThatNeverReplacesNeverDoes},
};

INSTANTIATE_TEST_SUITE_P(Env, EnvGuaranteesTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
