# Archives with names in many scripts, made by real archivers and decoded from
# libarchive's samples, with bsdtar's listing of each, by a CTest fixture
# before test_e2e runs (natively and under wine, which cannot run the tools).
# Include from tests/CMakeLists.txt after the test programs are defined.
find_program(CRATEVIEW_BSDTAR bsdtar)
find_package(Python3 COMPONENTS Interpreter)
if(CRATEVIEW_LIBARCHIVE_SOURCE AND CRATEVIEW_BSDTAR AND Python3_Interpreter_FOUND AND TEST e2e)
  set(name_sample_dir ${CMAKE_CURRENT_BINARY_DIR}/name_samples)
  add_test(NAME name_samples
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_name_samples.py
                   ${name_sample_dir} ${CRATEVIEW_LIBARCHIVE_SOURCE})
  set_tests_properties(name_samples PROPERTIES FIXTURES_SETUP name_samples TIMEOUT 600)
  crateview_program_path(name_sample_env ${name_sample_dir})
  set_property(TEST e2e APPEND PROPERTY FIXTURES_REQUIRED name_samples)
  set_property(TEST e2e APPEND PROPERTY ENVIRONMENT "CRATEVIEW_NAME_SAMPLES=${name_sample_env}")
endif()
