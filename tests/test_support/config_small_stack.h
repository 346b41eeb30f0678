// Test helper: runs a function on a thread with a chosen stack size, the way a
// host may call the plug-in from a thread with a small stack (std::thread
// cannot choose one). Any test thread may use it.
#pragma once

#include <cstddef>
#include <functional>

namespace crateview::test {

// Runs `task` on a new thread with a stack of `stackBytes` and waits for it.
// False when the thread could not be started or `task` threw.
bool RunWithStackSize(std::size_t stackBytes, const std::function<void()>& task);

}  // namespace crateview::test
