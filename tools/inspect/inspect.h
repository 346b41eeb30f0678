// The inspector: a command-line host that drives the plug-in through its
// exports as a file manager does and prints what it answers, as a table or as
// JSON lines. RunInspector is called once, from the program's main thread.
#pragma once

#include <string>
#include <vector>

namespace crateview::inspect {

// Exit codes: 0 all went well, 1 a file was missing, 2 bad usage or no plug-in.
constexpr int kExitOk = 0;
constexpr int kExitMissingFile = 1;
constexpr int kExitFailure = 2;

// `args` without the program name.
int RunInspector(const std::vector<std::u16string>& args);

}  // namespace crateview::inspect
