# A bzip2-compressed tar with one entry of 1 GiB of zeros for test_scan, made
# by a CTest fixture so that the program under wine reads the same file.
# Include from tests/CMakeLists.txt after the test programs are defined.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND TEST scan)
  set(scan_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/scan_fixtures)
  add_test(NAME scan_fixtures
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_long_entry.py
                   ${scan_fixture_dir})
  set_tests_properties(scan_fixtures PROPERTIES FIXTURES_SETUP scan_archives TIMEOUT 300)
  crateview_program_path(scan_fixture_env ${scan_fixture_dir})
  set_property(TEST scan APPEND PROPERTY FIXTURES_REQUIRED scan_archives)
  set_property(TEST scan APPEND PROPERTY ENVIRONMENT "CRATEVIEW_SCAN_FIXTURES=${scan_fixture_env}")
endif()
