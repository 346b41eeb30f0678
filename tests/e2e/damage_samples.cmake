# The damage sweep's samples, one per format, made by a CTest fixture before
# test_e2e runs, so that the cross-compiled program under wine (which cannot
# start the Linux tools) sweeps the same archives as the native one.
# Include from tests/CMakeLists.txt after rar_samples.cmake, which defines
# CRATEVIEW_LIBARCHIVE_SOURCE.
find_package(Python3 COMPONENTS Interpreter)
if(TEST e2e AND Python3_Interpreter_FOUND)
  crateview_sample_fixture(damage_samples ${CMAKE_CURRENT_LIST_DIR}/make_damage_samples.py e2e
                           CRATEVIEW_DAMAGE_SAMPLES 300)
endif()
