// Debug-output capture: a vectored exception handler for the debug-print
// exceptions on Windows, a cookie stream put in place of stderr natively.
#include "debug_output_capture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace crateview::test {

namespace {

// Tells the plug-in's lines from other stderr text. Only the native writer tests it; the Windows
// handler takes every debug print.
constexpr char kPluginLinePrefix[] = "[crateview L";

std::string WithoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The Windows handler gets no context argument and finds its capture here, hence one object at a
// time; native streams use their owner pointer.
std::atomic<DebugOutputCapture*> activeCapture{nullptr};

#if defined(_WIN32)

// OutputDebugStringW raises the wide exception, OutputDebugStringA (and the
// wide one on older systems, after converting) the ANSI one. Parameters:
// length with the terminating zero, then the text.
constexpr DWORD kPrintAnsi = 0x40010006;
constexpr DWORD kPrintWide = 0x4001000A;

// Runs on the printing thread, so a hold in Take() stops that thread inside its print. Continuing
// execution marks the print as handled; other exceptions go on to the next handler.
LONG CALLBACK OnDebugPrint(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  const DWORD code = record->ExceptionCode;
  if ((code != kPrintAnsi && code != kPrintWide) || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  DebugOutputCapture* capture = activeCapture.load();
  if (capture == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  const std::size_t length = static_cast<std::size_t>(record->ExceptionInformation[0]);
  std::string line;
  if (code == kPrintWide) {
    const auto* text = reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]);
    for (std::size_t i = 0; i < length && text[i] != 0; ++i) {
      line.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    }
  } else {
    const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    line.assign(text, strnlen(text, length));
  }
  capture->Take(WithoutLineEnd(line));
  return EXCEPTION_CONTINUE_EXECUTION;
}

struct Hook {
  void* handler = nullptr;
};

#else

// One cookie stream per stand-in for stderr; a held writer keeps the lock of
// its stream, so every hold moves stderr on to a fresh stream.
struct Stream {
  DebugOutputCapture* owner = nullptr;
  std::string pending;  // bytes of an unfinished line; guarded by the stream's lock
  FILE* file = nullptr;
};

// Streams stay until RemoveHook, since a writer may still be inside an older one. The unique_ptr
// keeps each Stream at the address its cookie holds while the vector grows.
struct Hook {
  FILE* original = nullptr;
  std::vector<std::unique_ptr<Stream> > streams;
};

// A write may carry part of a line or several. After "[crateview L1] a" and then "b\n[cr", one
// line goes to Take() and "[cr" stays pending.
ssize_t WriteToCapture(void* cookie, const char* data, std::size_t size) {
  auto* stream = static_cast<Stream*>(cookie);
  stream->pending.append(data, size);
  for (std::size_t end; (end = stream->pending.find('\n')) != std::string::npos;) {
    std::string line = stream->pending.substr(0, end + 1);
    stream->pending.erase(0, end + 1);
    if (line.find(kPluginLinePrefix) == std::string::npos) {
      // Not the plug-in's: pass it on (a sanitizer report, for one).
      ssize_t ignored = ::write(2, line.data(), line.size());
      (void)ignored;
      continue;
    }
    stream->owner->Take(WithoutLineEnd(line));
  }
  return static_cast<ssize_t>(size);
}

void OpenStream(Hook* hook, DebugOutputCapture* owner) {
  auto stream = std::make_unique<Stream>();
  stream->owner = owner;
  cookie_io_functions_t functions = {};
  functions.write = WriteToCapture;
  stream->file = fopencookie(stream.get(), "w", functions);
  if (stream->file == nullptr) return;
  // Unbuffered, so that a line reaches WriteToCapture during the write itself and a hold catches
  // its writer there.
  setvbuf(stream->file, nullptr, _IONBF, 0);
  stderr = stream->file;
  hook->streams.push_back(std::move(stream));
}

#endif

}  // namespace

DebugOutputCapture::DebugOutputCapture() { InstallHook(); }

DebugOutputCapture::~DebugOutputCapture() {
  // Must come first: natively fclose waits for the lock that a held writer keeps, and would never
  // return.
  Release();
  RemoveHook();
}

void DebugOutputCapture::InstallHook() {
  auto* hook = new Hook;
  hook_ = hook;
  activeCapture.store(this);
#if defined(_WIN32)
  hook->handler = AddVectoredExceptionHandler(1, OnDebugPrint);
#else
  std::fflush(stderr);
  hook->original = stderr;
  OpenStream(hook, this);
#endif
}

void DebugOutputCapture::RemoveHook() {
  auto* hook = static_cast<Hook*>(hook_);
#if defined(_WIN32)
  if (hook->handler != nullptr) RemoveVectoredExceptionHandler(hook->handler);
#else
  // Restored before the streams close, so that later writes do not pick up a closed one.
  stderr = hook->original;
  for (auto& stream : hook->streams) std::fclose(stream->file);
#endif
  activeCapture.store(nullptr);
  delete hook;
  hook_ = nullptr;
}

void DebugOutputCapture::BeforeHolding() {
#if !defined(_WIN32)
  OpenStream(static_cast<Hook*>(hook_), this);
#endif
}

// The line is stored before any hold, so Lines() shows it while its writer waits. Clearing
// holdText_ lets later matching lines pass.
void DebugOutputCapture::Take(const std::string& line) {
  std::unique_lock<std::mutex> lock(mutex_);
  lines_.push_back(line);
  if (holdText_.empty() || line.find(holdText_) == std::string::npos) return;
  holdText_.clear();
  // Done before held_ is set: once WaitUntilHeld() returns, stderr already points to a stream that
  // the held writer does not lock.
  BeforeHolding();
  held_ = true;
  changed_.notify_all();
  // Waiting gives up mutex_, so other writers and the test can go on using the capture.
  changed_.wait(lock, [this] { return released_; });
  held_ = false;
}

void DebugOutputCapture::HoldAt(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  holdText_ = text;
  // Both flags are reset, or an earlier hold would satisfy WaitUntilHeld() and an earlier
  // Release() would let the next writer straight through.
  held_ = false;
  released_ = false;
}

bool DebugOutputCapture::WaitUntilHeld() {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::minutes(1), [this] { return held_; });
}

// Also disarms a hold that no line has reached yet.
void DebugOutputCapture::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  holdText_.clear();
  released_ = true;
  changed_.notify_all();
}

std::vector<std::string> DebugOutputCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

// Counts a line once, however often it contains the text.
int DebugOutputCapture::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const std::string& line : lines_) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

std::string DebugOutputCapture::Text() const {
  std::string text;
  // Lines() takes the lock and returns a copy; locking here too would deadlock, as mutex_ is not
  // recursive.
  for (const std::string& line : Lines()) text += line + "\n";
  return text;
}

}  // namespace crateview::test
