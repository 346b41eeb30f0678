# The archive test's samples with real damage and their table of cases, made
# by a CTest fixture before test_e2e runs, so that the program under wine
# (which cannot start the Linux tools) checks the same files as the native one.
# Include from tests/CMakeLists.txt after rar_samples.cmake, which defines
# CRATEVIEW_LIBARCHIVE_SOURCE.
find_package(Python3 COMPONENTS Interpreter)
if(TEST e2e AND Python3_Interpreter_FOUND)
  set(test_sample_dir ${CMAKE_CURRENT_BINARY_DIR}/test_samples)
  add_test(NAME test_samples
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_test_samples.py
                   ${test_sample_dir} "${CRATEVIEW_LIBARCHIVE_SOURCE}")
  set_tests_properties(test_samples PROPERTIES FIXTURES_SETUP test_samples TIMEOUT 300)
  crateview_program_path(test_sample_env ${test_sample_dir})
  set_property(TEST e2e APPEND PROPERTY FIXTURES_REQUIRED test_samples)
  set_property(TEST e2e APPEND PROPERTY ENVIRONMENT "CRATEVIEW_TEST_SAMPLES=${test_sample_env}")
endif()
