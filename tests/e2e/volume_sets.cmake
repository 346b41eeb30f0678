# Multi-volume sets made by the real tools (7z, zip, split, zpaq) and
# libarchive's own RAR sets, broken copies of them and look-alikes, with a
# table of what 7z, lsar, bsdtar, gzip and zpaq say about each volume, made
# by a CTest fixture before test_e2e compares the plug-in's answers for every
# volume with it. Include from tests/CMakeLists.txt after rar_samples.cmake,
# which defines CRATEVIEW_LIBARCHIVE_SOURCE.
find_package(Python3 COMPONENTS Interpreter)
if(TEST e2e AND CRATEVIEW_LIBARCHIVE_SOURCE AND Python3_Interpreter_FOUND)
  crateview_sample_fixture(volume_sets ${CMAKE_CURRENT_LIST_DIR}/make_volume_sets.py e2e
                           CRATEVIEW_VOLUME_SETS 120)
endif()
