# The archive test's samples with real damage and their table of cases, made
# by a CTest fixture before test_e2e runs, so that the program under wine
# (which cannot start the Linux tools) checks the same files as the native one.
# Include from tests/CMakeLists.txt after rar_samples.cmake, which defines
# CRATEVIEW_LIBARCHIVE_SOURCE.
find_package(Python3 COMPONENTS Interpreter)
if(TEST e2e AND Python3_Interpreter_FOUND)
  crateview_sample_fixture(test_samples ${CMAKE_CURRENT_LIST_DIR}/make_test_samples.py e2e
                           CRATEVIEW_TEST_SAMPLES 300)
endif()
