// The host's system services on POSIX: /proc/self/exe, dlopen, the
// terminal on standard error and the I/O counters of /proc.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "common/user_locale.h"
#include "host_system.h"

namespace host {
namespace {

class SharedLibrary final : public LoadedLibrary {
 public:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  ~SharedLibrary() override { dlclose(handle_); }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  void* Find(const char* name) const override { return dlsym(handle_, name); }

  LibraryVersion Version() const override {
    LibraryVersion found;
    struct link_map* map = nullptr;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
      const char* reason = dlerror();
      found.error = reason != nullptr ? reason : "the loader names no file";
      return found;
    }
    std::error_code error;
    found.file = std::filesystem::canonical(map->l_name, error);
    if (error) {
      found.file = map->l_name;
      found.error = error.message();
      return found;
    }
    // libAmbrel.so.1.0.0: what follows ".so." is the version.
    const std::string name = found.file.filename().string();
    const std::size_t at = name.find(".so.");
    if (at == std::string::npos) {
      found.error = "its file name carries no version";
      return found;
    }
    found.version = name.substr(at + 4);
    return found;
  }

 private:
  void* handle_;
};

class PosixAppendOnlyFile final : public AppendOnlyFile {
 public:
  explicit PosixAppendOnlyFile(int fd) : fd_(fd) {}
  ~PosixAppendOnlyFile() override { ::close(fd_); }
  PosixAppendOnlyFile(const PosixAppendOnlyFile&) = delete;
  PosixAppendOnlyFile& operator=(const PosixAppendOnlyFile&) = delete;

  bool Append(const std::string& bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

class PosixTerminalModes final : public TerminalModes {
 public:
  PosixTerminalModes(int fd, const struct termios& modes) : fd_(fd), modes_(modes) {}
  ~PosixTerminalModes() override {
    ::tcsetattr(fd_, TCSADRAIN, &modes_);
    ::close(fd_);
  }
  PosixTerminalModes(const PosixTerminalModes&) = delete;
  PosixTerminalModes& operator=(const PosixTerminalModes&) = delete;

 private:
  int fd_;
  struct termios modes_;
};

}  // namespace

std::unique_ptr<TerminalModes> KeepTerminalModes() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct termios modes{};
  if (::tcgetattr(fd, &modes) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixTerminalModes>(fd, modes);
}

namespace {

// Opens the regular file `name` of the open `folder` with `flags`, never a
// link, FIFO or device. With `create` a missing file is made (mode 0600)
// under a name nobody took first. -1 on failure.
int OpenRegularFileAt(int folder, const std::string& name, int flags, bool create) {
  // The kind first: a FIFO or device there is never opened.
  struct stat checked{};
  const bool exists = ::fstatat(folder, name.c_str(), &checked, AT_SYMLINK_NOFOLLOW) == 0;
  flags |= O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  if (exists ? S_ISREG(checked.st_mode) : create) {
    fd = ::openat(folder, name.c_str(), exists ? flags : flags | O_CREAT | O_EXCL, 0600);
  }
  if (fd < 0) return -1;
  struct stat opened{};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
      (exists && (opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The same for `path`: its folder opened not through a link (the folders
// above come from the program's own resolved path).
int OpenRegularFile(const std::filesystem::path& path, int flags, bool create) {
  const int folder =
      ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return -1;
  const int fd = OpenRegularFileAt(folder, path.filename().string(), flags, create);
  ::close(folder);
  return fd;
}

// An append-only file on `fd`, readable by its owner alone: a log file of
// the account's made by an earlier version loses the others' rights.
std::unique_ptr<AppendOnlyFile> AppendOnly(int fd) {
  if (fd < 0) return nullptr;
  struct stat info{};
  if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
    ::fchmod(fd, info.st_mode & 0700);
  }
  return std::make_unique<PosixAppendOnlyFile>(fd);
}

}  // namespace

std::unique_ptr<AppendOnlyFile> OpenForAppendAt(int folder, const std::string& name) {
  return AppendOnly(OpenRegularFileAt(folder, name, O_WRONLY | O_APPEND, true));
}

std::unique_ptr<AppendOnlyFile> OpenForAppend(const std::filesystem::path& path) {
  return AppendOnly(OpenRegularFile(path, O_WRONLY | O_APPEND, true));
}

std::optional<std::string> ReadFileTail(const std::filesystem::path& path, std::size_t max_bytes,
                                        std::uint64_t* size) {
  const int fd = OpenRegularFile(path, O_RDONLY, false);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> tail;
  struct stat info{};
  if (::fstat(fd, &info) == 0) {
    *size = static_cast<std::uint64_t>(info.st_size);
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(*size, max_bytes));
    std::string bytes(length, '\0');
    std::size_t done = 0;
    const off_t start = static_cast<off_t>(*size - length);
    while (done < length) {
      const ssize_t n =
          ::pread(fd, bytes.data() + done, length - done, start + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done == length) tail = std::move(bytes);
  }
  ::close(fd);
  return tail;
}

namespace {

class PosixReadOnlyFile final : public ReadOnlyFile {
 public:
  PosixReadOnlyFile(int fd, const struct stat& info) : fd_(fd), info_(info) {}
  ~PosixReadOnlyFile() override { ::close(fd_); }
  PosixReadOnlyFile(const PosixReadOnlyFile&) = delete;
  PosixReadOnlyFile& operator=(const PosixReadOnlyFile&) = delete;

  std::uint64_t Volume() const override { return static_cast<std::uint64_t>(info_.st_dev); }
  std::uint64_t Index() const override { return static_cast<std::uint64_t>(info_.st_ino); }
  std::uint64_t Size() const override { return static_cast<std::uint64_t>(info_.st_size); }
  bool ReadAt(std::uint64_t offset, char* buffer, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd_, buffer + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  struct stat info_;
};

}  // namespace

std::unique_ptr<ReadOnlyFile> OpenReadOnly(const std::filesystem::path& path) {
  const int fd = OpenRegularFile(path, O_RDONLY, false);
  if (fd < 0) return nullptr;
  struct stat info{};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixReadOnlyFile>(fd, info);
}

bool ElevationMayPromptOnTerminal() { return ::geteuid() != 0; }

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int TerminalColumns() {
  struct winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void WriteToStandardOutput(std::string_view text) { WriteAll(STDOUT_FILENO, text); }
void WriteToStandardError(std::string_view text) { WriteAll(STDERR_FILENO, text); }

void PrepareProcess() {
  // Each closed one of descriptors 0 to 2 gets the null device, lowest
  // first, as open() takes the lowest free descriptor.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_device = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null_device >= 0 && null_device != fd) ::close(null_device);
  }
  // A write to a closed pipe fails with EPIPE, and one beyond the file size
  // limit with EFBIG, instead of ending the host.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

std::wstring UserLocaleName() { return user_locale::FromEnvironment(); }

namespace {

// One directory of a walk: its entries, the one to visit next, and what
// tells it again once the walk comes back up from a child.
struct WalkLevel {
  std::vector<std::string> names;
  std::size_t next = 0;
  std::string member;  // its own path in the archive's form, with a backslash at its end
  bool nameable = true;
  dev_t device = 0;
  ino_t inode = 0;
};

// The names in the open directory `fd`, but "." and ".."; false when the
// listing failed on the way. The descriptor stays open.
bool ListNames(int fd, std::vector<std::string>* names) {
  const int listed = ::dup(fd);
  if (listed < 0) return false;
  DIR* directory = ::fdopendir(listed);
  if (directory == nullptr) {
    ::close(listed);
    return false;
  }
  ::rewinddir(directory);
  errno = 0;
  while (const struct dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
    errno = 0;
  }
  const bool complete = errno == 0;
  ::closedir(directory);
  return complete;
}

std::filesystem::file_time_type WrittenAt(const struct stat& st) {
  const auto since_epoch =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch)));
}

}  // namespace

bool WalkTree(const std::filesystem::path& dir,
              const std::function<void(const TreeEntry&)>& visit) {
  // One directory open at a time (two while its names are read): the walk
  // goes down by name and back up by "..", which must be the directory it
  // came from. Paths are never built, so no path limit applies.
  int current = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (current < 0) return false;
  bool complete = true;
  std::vector<WalkLevel> levels(1);
  struct stat st{};
  if (::fstat(current, &st) != 0 || !ListNames(current, &levels[0].names)) complete = false;
  levels[0].device = st.st_dev;
  levels[0].inode = st.st_ino;
  while (!levels.empty()) {
    WalkLevel& level = levels.back();
    if (level.next == level.names.size()) {
      levels.pop_back();
      if (levels.empty()) break;
      const int parent = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat up{};
      const bool same = parent >= 0 && ::fstat(parent, &up) == 0 &&
                        up.st_dev == levels.back().device && up.st_ino == levels.back().inode;
      ::close(current);
      current = parent;
      if (!same) {
        complete = false;  // the tree moved under the walk
        break;
      }
      continue;
    }
    const std::string name = level.names[level.next++];
    struct stat entry_stat{};
    if (::fstatat(current, name.c_str(), &entry_stat, AT_SYMLINK_NOFOLLOW) != 0) {
      complete = false;
      continue;
    }
    const bool nameable = level.nameable && name.find('\\') == std::string::npos;
    TreeEntry entry;
    entry.directory = S_ISDIR(entry_stat.st_mode);
    entry.written = WrittenAt(entry_stat);
    if (nameable) entry.member = level.member + name;
    if (S_ISREG(entry_stat.st_mode)) {
      entry.size = static_cast<std::uint64_t>(entry_stat.st_size);
      visit(entry);
      continue;
    }
    if (!entry.directory) continue;
    visit(entry);
    const int child =
        ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      complete = false;  // no right to enter, or no descriptor left
      continue;
    }
    WalkLevel below;
    below.member = entry.member + "\\";
    below.nameable = nameable;
    below.device = entry_stat.st_dev;
    below.inode = entry_stat.st_ino;
    if (!ListNames(child, &below.names)) complete = false;
    ::close(current);
    current = child;
    levels.push_back(std::move(below));
  }
  if (current >= 0) ::close(current);
  return complete;
}

std::filesystem::path ExecutableDir() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return executable.parent_path();
}

const char* LibraryFileName() { return AMBREL_LIBRARY_FILE_NAME; }

std::unique_ptr<LoadedLibrary> LoadLibraryAt(const std::filesystem::path& path,
                                             std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "unknown error";
    return nullptr;
  }
  return std::make_unique<SharedLibrary>(handle);
}

}  // namespace host
