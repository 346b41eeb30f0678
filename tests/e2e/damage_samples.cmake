# The damage sweep's samples, one per format, made by a CTest fixture before
# test_e2e runs, so that the cross-compiled program under wine (which cannot
# start the Linux tools) sweeps the same archives as the native one.
# Include from tests/CMakeLists.txt after rar_samples.cmake, which defines
# CRATEVIEW_LIBARCHIVE_SOURCE.
find_package(Python3 COMPONENTS Interpreter)
if(TEST e2e AND Python3_Interpreter_FOUND)
  set(damage_sample_dir ${CMAKE_CURRENT_BINARY_DIR}/damage_samples)
  add_test(NAME damage_samples
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_damage_samples.py
                   ${damage_sample_dir} "${CRATEVIEW_LIBARCHIVE_SOURCE}")
  set_tests_properties(damage_samples PROPERTIES FIXTURES_SETUP damage_samples TIMEOUT 300)
  crateview_program_path(damage_sample_env ${damage_sample_dir})
  set_property(TEST e2e APPEND PROPERTY FIXTURES_REQUIRED damage_samples)
  set_property(TEST e2e APPEND PROPERTY ENVIRONMENT
               "CRATEVIEW_DAMAGE_SAMPLES=${damage_sample_env}")
endif()
