// Entry point of every test program.
#include <gtest/gtest.h>

#include "test_support/test_exit.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // CTest runs one program per subsystem; a skipped test would vanish in a
  // passing program, so a program that skipped any test says so by its exit
  // status, and CTest lists it as skipped.
  if (status == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
    return crateview::test::kSkippedExitStatus;
  }
  return status;
}
