// Threads with a chosen stack size, for the tests only (the core never creates
// threads).
#include "test_support/config_small_stack.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace crateview::test {

namespace {

struct Job {
  const std::function<void()>* task;
  bool threw = false;
};

void RunJob(Job& job) {
  try {
    (*job.task)();
  } catch (...) {
    job.threw = true;
  }
}

#ifdef _WIN32
DWORD WINAPI ThreadMain(void* argument) {
  RunJob(*static_cast<Job*>(argument));
  return 0;
}
#else
void* ThreadMain(void* argument) {
  RunJob(*static_cast<Job*>(argument));
  return nullptr;
}
#endif

}  // namespace

bool RunWithStackSize(std::size_t stackBytes, const std::function<void()>& task) {
  Job job{&task};
#ifdef _WIN32
  // Without the reservation flag the size would only be the initial commit and
  // the thread would get the executable's default reservation.
  HANDLE thread = CreateThread(nullptr, stackBytes, ThreadMain, &job,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
#else
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                       pthread_create(&thread, &attributes, ThreadMain, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return false;
  pthread_join(thread, nullptr);
#endif
  return !job.threw;
}

}  // namespace crateview::test
