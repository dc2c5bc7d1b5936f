// Who may change what runs as administrator: the file and every folder on
// its path must be root's alone, or a user could change the script between
// the prompt and its run. And who owns a folder, for what a collection says.

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "platform/env.h"
#include "posix/posix_env.h"
#include "posix/posix_process.h"

namespace platform::posix {
namespace {

// Who besides `trusted` and root may change the entry `info`, for a path
// through it to an entry owned by `child_owner` (-1: it is the end of the
// path); empty when nobody.
std::string OtherWriters(const struct stat& info, uid_t trusted, long long child_owner) {
  const auto trusted_owner = [trusted](long long uid) { return uid == 0 || uid == trusted; };
  std::string who;
  const auto add = [&who](const std::string& more) { who += (who.empty() ? "" : ", ") + more; };
  if (!trusted_owner(info.st_uid)) add("owner uid " + std::to_string(info.st_uid));
  // A sticky folder lets no one but the owner rename or remove an entry of
  // another owner in it.
  const bool sticky_over_trusted = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0 &&
                                   child_owner >= 0 && trusted_owner(child_owner);
  if (!sticky_over_trusted) {
    if ((info.st_mode & S_IWGRP) != 0 && info.st_gid != 0) {
      add("group gid " + std::to_string(info.st_gid));
    }
    if ((info.st_mode & S_IWOTH) != 0) add("others");
  }
  if (who.empty()) return who;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return who + "; mode " + mode;
}

// The names of a path, without empty ones and ".".
std::deque<std::string> Names(const std::string& path) {
  std::deque<std::string> names;
  std::string::size_type start = 0;
  while (start <= path.size()) {
    const std::string::size_type end = std::min(path.find('/', start), path.size());
    const std::string name = path.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(name);
    start = end + 1;
  }
  return names;
}

// The folder above `dir`, an absolute path without links; "/" above "/".
std::string Parent(const std::string& dir) {
  const std::string::size_type slash = dir.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

// As the system's own limit on links followed in one path.
constexpr int kMostLinks = 40;

}  // namespace

Status PosixEnv::CheckOnlyAdministratorsChange(const std::wstring& file) {
  const std::string path = SystemPath(file);
  const char* const operation = "checking that only root can change what runs as root:";
  const Elevation elevation = CurrentElevation();
  // Started without elevation, the script runs as this account, which may
  // then own what it runs.
  const uid_t trusted = elevation.is_administrator ? ::geteuid() : 0;
  // The path is followed one name at a time, each folder checked for the
  // entry it leads to; a link's target is followed the same way, from the
  // root when it is absolute.
  std::deque<std::string> rest = Names(path);
  std::string dir = "/";
  struct stat dir_info{};
  if (path.empty() || path[0] != '/') {
    return Status(Status::Kind::kOther, "not an absolute path", operation, path);
  }
  if (::lstat(dir.c_str(), &dir_info) != 0) return ErrnoStatus(errno, operation, dir);
  int links = 0;
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == "..") {
      dir = Parent(dir);
      if (::lstat(dir.c_str(), &dir_info) != 0) return ErrnoStatus(errno, operation, dir);
      continue;
    }
    const std::string entry = dir == "/" ? "/" + name : dir + "/" + name;
    struct stat info{};
    // Nothing there runs nothing: the start fails for that itself.
    if (::lstat(entry.c_str(), &info) != 0) {
      return errno == ENOENT ? Status() : ErrnoStatus(errno, operation, entry);
    }
    if (const std::string who = OtherWriters(dir_info, trusted, info.st_uid); !who.empty()) {
      return Status(Status::Kind::kPermissionDenied, "may be written by " + who, operation, dir);
    }
    if (!S_ISLNK(info.st_mode)) {
      dir = entry;
      dir_info = info;
      continue;
    }
    if (++links > kMostLinks) {
      return Status(Status::Kind::kOther, "too many links", operation, entry);
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlink(entry.c_str(), target, sizeof target - 1);
    if (length < 0) return ErrnoStatus(errno, operation, entry);
    const std::string followed(target, static_cast<std::size_t>(length));
    std::deque<std::string> names = Names(followed);
    rest.insert(rest.begin(), names.begin(), names.end());
    if (!followed.empty() && followed[0] == '/') {
      dir = "/";
      if (::lstat(dir.c_str(), &dir_info) != 0) return ErrnoStatus(errno, operation, dir);
    }
  }
  if (const std::string who = OtherWriters(dir_info, trusted, -1); !who.empty()) {
    return Status(Status::Kind::kPermissionDenied, "may be written by " + who, operation, dir);
  }
  return Status();
}

std::string PosixEnv::OtherAccountOwning(const std::wstring& path) {
  struct stat info{};
  if (::lstat(SystemPath(path).c_str(), &info) != 0) return std::string();
  if (info.st_uid == 0 || info.st_uid == ::geteuid()) return std::string();
  std::string who = "uid " + std::to_string(info.st_uid);
  struct passwd entry{};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(info.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    who += " (" + std::string(found->pw_name) + ")";
  }
  return who;
}

}  // namespace platform::posix
