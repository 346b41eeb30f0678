# Archives with dates after 2038 and before 1901, made by bsdtar and decoded
# from libarchive's samples, with the dates expected of each, by a CTest
# fixture before test_e2e runs (natively and under wine, which cannot run the
# tools). Include from tests/CMakeLists.txt after the test programs are defined.
find_program(CRATEVIEW_BSDTAR bsdtar)
find_package(Python3 COMPONENTS Interpreter)
if(CRATEVIEW_LIBARCHIVE_SOURCE AND CRATEVIEW_BSDTAR AND Python3_Interpreter_FOUND AND TEST e2e)
  crateview_sample_fixture(date_samples ${CMAKE_CURRENT_LIST_DIR}/make_date_samples.py e2e
                           CRATEVIEW_DATE_SAMPLES 300)
endif()
