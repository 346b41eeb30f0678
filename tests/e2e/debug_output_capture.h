// Captures the debug output of plug-in copies loaded into the test process
// (natively their standard error, on Windows OutputDebugStringW), and can hold
// the thread that writes a chosen line until the test lets it go, which pins a
// scan at a known point without waiting on time. One object at a time per
// process; any thread may write while it lives.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace crateview::test {

class DebugOutputCapture {
 public:
  DebugOutputCapture();
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  // The first line written from now on that contains `text` keeps its writer
  // inside the write until Release(). One hold at a time.
  void HoldAt(const std::string& text);
  // Waits until a writer is held; false when none is after a minute (bounded
  // only so that a regression fails instead of hanging).
  bool WaitUntilHeld();
  // Lets the held writer go on; does nothing when none is held.
  void Release();

  // Lines captured so far, without their line end, oldest first.
  std::vector<std::string> Lines() const;
  // Number of captured lines that contain `text`.
  int Count(const std::string& text) const;
  // Everything captured, one line per line, for failure messages.
  std::string Text() const;

  // Called by the platform hooks with one complete line.
  void Take(const std::string& line);

 private:
  void InstallHook();
  void RemoveHook();
  // Natively, lets other writers through while one is held inside a write.
  void BeforeHolding();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;  // guarded by mutex_
  std::string holdText_;            // guarded by mutex_; empty: no hold armed
  bool held_ = false;               // guarded by mutex_
  bool released_ = false;           // guarded by mutex_
  void* hook_ = nullptr;            // platform state
};

}  // namespace crateview::test
