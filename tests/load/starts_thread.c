// A library that starts a thread while it is loaded, as a library with a
// load-time thread pool does: what load_threads must catch.
#if defined(_WIN32)
#include <windows.h>

static DWORD WINAPI Idle(void* unused) {
  (void)unused;
  Sleep(INFINITE);
  return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) CloseHandle(CreateThread(NULL, 0, Idle, NULL, 0, NULL));
  return TRUE;
}
#else
#include <pthread.h>
#include <unistd.h>

static void* Idle(void* unused) {
  (void)unused;
  for (;;) pause();
  return NULL;
}

__attribute__((constructor)) static void StartThread(void) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, Idle, NULL) == 0) pthread_detach(thread);
}
#endif
