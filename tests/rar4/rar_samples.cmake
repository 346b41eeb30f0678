# libarchive's own RAR 4 sample archives, decoded from Debian's libarchive
# source package with bsdtar's listing of each, by a CTest fixture before
# test_rar4 runs (natively and under wine, which cannot run bsdtar).
# Include from tests/CMakeLists.txt after the test programs are defined.
set(CRATEVIEW_LIBARCHIVE_SOURCE "" CACHE PATH "unpacked source of Debian's libarchive package")
find_program(CRATEVIEW_BSDTAR bsdtar)
find_package(Python3 COMPONENTS Interpreter)
if(CRATEVIEW_LIBARCHIVE_SOURCE AND CRATEVIEW_BSDTAR AND Python3_Interpreter_FOUND AND TEST rar4)
  crateview_sample_fixture(rar_samples ${CMAKE_CURRENT_LIST_DIR}/make_rar_samples.py rar4
                           CRATEVIEW_RAR_SAMPLES 600 ${CRATEVIEW_BSDTAR})
endif()
# The end-to-end tests check the archive test's verdict of every intact one.
if(TEST rar_samples AND TEST e2e)
  set_property(TEST e2e APPEND PROPERTY FIXTURES_REQUIRED rar_samples)
  set_property(TEST e2e APPEND PROPERTY ENVIRONMENT "CRATEVIEW_RAR_SAMPLES=${rar_samples_env}")
endif()
