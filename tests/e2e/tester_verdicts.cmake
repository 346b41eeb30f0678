# The verdicts of The Unarchiver's lsar -t and of 7z t over libarchive's
# samples, flipped copies of them and the archive test's own samples, made by
# a CTest fixture (after the fixtures whose samples it tests) before test_e2e
# compares the plug-in's verdicts with them. The Windows builds, whose tests
# run slower under wine, take a quarter of libarchive's samples.
# Include from tests/CMakeLists.txt after test_samples.cmake and
# damage_samples.cmake.
find_package(Python3 COMPONENTS Interpreter)
find_program(CRATEVIEW_LSAR lsar)
find_program(CRATEVIEW_7Z 7z)
if(TEST e2e AND TEST test_samples AND TEST damage_samples AND CRATEVIEW_LIBARCHIVE_SOURCE AND
   Python3_Interpreter_FOUND AND CRATEVIEW_LSAR AND CRATEVIEW_7Z)
  set(crateview_tester_subset "")
  if(CMAKE_CROSSCOMPILING)
    set(crateview_tester_subset --subset)
  endif()
  crateview_sample_fixture(tester_verdicts ${CMAKE_CURRENT_LIST_DIR}/make_tester_verdicts.py e2e
                           CRATEVIEW_TESTER_VERDICTS 300 ${crateview_tester_subset}
                           ${CMAKE_CURRENT_BINARY_DIR}/test_samples
                           ${CMAKE_CURRENT_BINARY_DIR}/damage_samples)
  set_property(TEST tester_verdicts APPEND PROPERTY FIXTURES_REQUIRED test_samples damage_samples)
endif()
