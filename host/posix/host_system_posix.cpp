// The host's system services on POSIX: /proc/self/exe and dlopen.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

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
  struct termios modes {};
  if (::tcgetattr(fd, &modes) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixTerminalModes>(fd, modes);
}

std::unique_ptr<AppendOnlyFile> OpenForAppend(const std::filesystem::path& path) {
  // Its folder, not through a link (the folders above come from the
  // program's own resolved path), then the entry in it by name.
  const int folder =
      ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return nullptr;
  const std::string name = path.filename().string();
  // The kind first: a FIFO or device there is never opened.
  struct stat checked {};
  const bool exists = ::fstatat(folder, name.c_str(), &checked, AT_SYMLINK_NOFOLLOW) == 0;
  const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd =
      exists && !S_ISREG(checked.st_mode)
          ? -1
          : ::openat(folder, name.c_str(), exists ? flags : flags | O_CREAT | O_EXCL, 0644);
  ::close(folder);
  if (fd < 0) return nullptr;
  auto file = std::make_unique<PosixAppendOnlyFile>(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
      (exists && (opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino))) {
    return nullptr;
  }
  return file;
}

void PrepareProcess() {
  // A write to a closed pipe fails with EPIPE instead of ending the host.
  std::signal(SIGPIPE, SIG_IGN);
}

std::filesystem::path ExecutableDir() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return executable.parent_path();
}

const char* LibraryFileName() { return "libAmbrel.so"; }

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
