// The stress host's options and entry point (see stress.cpp). One call per
// process; the host runs its own threads and the plug-in none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crateview::stress {

struct Options {
  std::u16string plugin;  // empty: next to the program
  std::u16string ini;     // passed as the host's default settings file
  std::string pattern = "all";
  int runs = 20;
  int threads = 4;
  int stopPercent = 5;
  int poolThreads = 400;  // threads of one run of the pool pattern
  int hangSeconds = 60;   // no answer from any thread for this long is a hang
  bool keepThreads = false;  // the rounds run on long-lived threads
  int holdOnHangSeconds = 0;  // the hung process waits this long before it exits
  std::uint32_t seed = 0;
  std::vector<std::u16string> files;
};

bool ParseOptions(const std::vector<std::u16string>& args, Options* options);

// 0 when every run ended with every answer right; 1 on a wrong answer; 2 on
// bad arguments or a plug-in that does not load. A hang ends the process
// with 3.
int RunStress(const std::vector<std::u16string>& args);

}  // namespace crateview::stress
