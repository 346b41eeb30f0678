# Archives with dates after 2038 and before 1901, made by bsdtar and decoded
# from libarchive's samples, with the dates expected of each, by a CTest
# fixture before test_e2e runs (natively and under wine, which cannot run the
# tools). Include from tests/CMakeLists.txt after the test programs are defined.
find_program(CRATEVIEW_BSDTAR bsdtar)
find_package(Python3 COMPONENTS Interpreter)
if(CRATEVIEW_LIBARCHIVE_SOURCE AND CRATEVIEW_BSDTAR AND Python3_Interpreter_FOUND AND TEST e2e)
  set(date_sample_dir ${CMAKE_CURRENT_BINARY_DIR}/date_samples)
  add_test(NAME date_samples
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_date_samples.py
                   ${date_sample_dir} ${CRATEVIEW_LIBARCHIVE_SOURCE})
  set_tests_properties(date_samples PROPERTIES FIXTURES_SETUP date_samples TIMEOUT 300)
  crateview_program_path(date_sample_env ${date_sample_dir})
  set_property(TEST e2e APPEND PROPERTY FIXTURES_REQUIRED date_samples)
  set_property(TEST e2e APPEND PROPERTY ENVIRONMENT "CRATEVIEW_DATE_SAMPLES=${date_sample_env}")
endif()
