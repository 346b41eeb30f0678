// Entry point of crateview-stress: Windows passes the arguments as UTF-16,
// elsewhere they are UTF-8.
#include "plugin_binding.h"
#include "stress.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace {

// Names a stack word by the module it points into, as module+offset.
void DescribeAddress(std::uintptr_t value) {
  if (value == 0) return;  // the module lookup would name the program for it
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(value), &module) &&
      module != nullptr) {
    wchar_t name[MAX_PATH] = {};
    GetModuleFileNameW(module, name, MAX_PATH);
    const wchar_t* base = name;
    for (const wchar_t* c = name; *c != 0; ++c) {
      if (*c == L'\\' || *c == L'/') base = c + 1;
    }
    std::fprintf(stderr, "  %p %ls+0x%llx\n", reinterpret_cast<void*>(value), base,
                 static_cast<unsigned long long>(value - reinterpret_cast<std::uintptr_t>(module)));
  }
}

// A crash of any thread: the faulting address, then every stack word near
// the top of the stack that points into a module (the return addresses of
// the calls that led there, whatever the code's unwind information).
LONG CALLBACK ReportCrash(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (code != EXCEPTION_ACCESS_VIOLATION && code != EXCEPTION_ILLEGAL_INSTRUCTION &&
      code != EXCEPTION_PRIV_INSTRUCTION && code != EXCEPTION_STACK_OVERFLOW) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
#if defined(_WIN64)
  const std::uintptr_t pc = info->ContextRecord->Rip;
  const std::uintptr_t sp = info->ContextRecord->Rsp;
#else
  const std::uintptr_t pc = info->ContextRecord->Eip;
  const std::uintptr_t sp = info->ContextRecord->Esp;
#endif
  std::fprintf(stderr, "stress: CRASH: exception %08lx at %p (thread %lu), stack %p:\n",
               static_cast<unsigned long>(code), reinterpret_cast<void*>(pc),
               static_cast<unsigned long>(GetCurrentThreadId()), reinterpret_cast<void*>(sp));
  DescribeAddress(pc);
  const std::uintptr_t* word = reinterpret_cast<const std::uintptr_t*>(sp);
  for (int i = 0; i < 512; ++i) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(word + i, &region, sizeof(region)) == 0 || region.State != MEM_COMMIT) break;
    DescribeAddress(word[i]);
  }
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 4);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Last in line: exceptions that code handles itself never get here.
  SetUnhandledExceptionFilter(ReportCrash);
  return crateview::stress::RunStress(crateview::inspect::ProgramArguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  return crateview::stress::RunStress(crateview::inspect::ProgramArguments(argc, argv));
}
#endif
