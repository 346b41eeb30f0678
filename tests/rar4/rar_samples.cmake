# libarchive's own RAR 4 sample archives, decoded from Debian's libarchive
# source package with bsdtar's listing of each, by a CTest fixture before
# test_rar4 runs (natively and under wine, which cannot run bsdtar).
# Include from tests/CMakeLists.txt after the test programs are defined.
set(CRATEVIEW_LIBARCHIVE_SOURCE "" CACHE PATH "unpacked source of Debian's libarchive package")
find_program(CRATEVIEW_BSDTAR bsdtar)
find_package(Python3 COMPONENTS Interpreter)
if(CRATEVIEW_LIBARCHIVE_SOURCE AND CRATEVIEW_BSDTAR AND Python3_Interpreter_FOUND AND TEST rar4)
  set(rar_sample_dir ${CMAKE_CURRENT_BINARY_DIR}/rar_samples)
  add_test(NAME rar_samples
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_rar_samples.py
                   ${rar_sample_dir} ${CRATEVIEW_LIBARCHIVE_SOURCE} ${CRATEVIEW_BSDTAR})
  set_tests_properties(rar_samples PROPERTIES FIXTURES_SETUP rar_samples TIMEOUT 600)
  crateview_program_path(rar_sample_env ${rar_sample_dir})
  set_tests_properties(rar4 PROPERTIES FIXTURES_REQUIRED rar_samples)
  set_property(TEST rar4 APPEND PROPERTY ENVIRONMENT "CRATEVIEW_RAR_SAMPLES=${rar_sample_env}")
endif()
