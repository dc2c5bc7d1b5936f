// Loads the library named on the command line, as a bare program with no
// threads of its own, and counts the process's threads before and after.
// Loading the library does no work of its own, so it starts no thread:
// exits 0 only when the process still has its one thread after the load.
//
// usage: load_threads LIBRARY
#include <stdio.h>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>

// The threads of this process in a Toolhelp32 snapshot; -1 when none is made.
static int ThreadCount(void) {
  const DWORD self = GetCurrentProcessId();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

static int Load(const char* path) {
  wchar_t wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH) == 0) return 0;
  if (LoadLibraryW(wide) != NULL) return 1;
  fprintf(stderr, "cannot load %s: error %lu\n", path, GetLastError());
  return 0;
}
#else
#include <dirent.h>
#include <dlfcn.h>

// The entries of /proc/self/task, one per thread; -1 when it cannot be read.
static int ThreadCount(void) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == NULL) return -1;
  int count = 0;
  for (const struct dirent* entry = readdir(tasks); entry != NULL; entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

static int Load(const char* path) {
  if (dlopen(path, RTLD_NOW | RTLD_LOCAL) != NULL) return 1;
  fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
  return 0;
}
#endif

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: load_threads LIBRARY\n");
    return 2;
  }
  const int before = ThreadCount();
  if (!Load(argv[1])) return 2;
  const int after = ThreadCount();
  printf("threads before loading %s: %d, after: %d\n", argv[1], before, after);
  return before == 1 && after == 1 ? 0 : 1;
}
