// crateview-bench-walk [--names] FILE: prints the number of entries of FILE
// after a bare libarchive header walk (see header_walk.h), with --names also
// asking each entry's name and size; exit status 1 on failure. Runs in the locale of
// the environment, as the bench host does.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "header_walk.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const bool names = argc == 3 && std::strcmp(argv[1], "--names") == 0;
  if (argc != 2 && !names) {
    std::fputs("usage: crateview-bench-walk [--names] FILE\n", stderr);
    return 2;
  }
  const char* file = argv[argc - 1];
  std::string error;
  const long long entries = crateview::bench::WalkHeaders(file, names, &error);
  if (entries < 0) {
    std::fprintf(stderr, "crateview-bench-walk: %s: %s\n", file, error.c_str());
    return 1;
  }
  std::printf("%lld\n", entries);
  return 0;
}
