# Archives made by Debian's zpaq tool for test_zpaq and test_e2e, made by a
# CTest fixture before the programs run, so that the cross-compiled programs
# under wine (which cannot start the Linux tool themselves) read the same
# archives as the native ones.
# Include from tests/CMakeLists.txt after the test programs are defined:
#   include(${CMAKE_CURRENT_SOURCE_DIR}/zpaq/fixtures.cmake)
find_program(CRATEVIEW_ZPAQ_TOOL zpaq)
if(CRATEVIEW_ZPAQ_TOOL AND TEST zpaq)
  set(zpaq_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/zpaq_fixtures)
  add_test(NAME zpaq_fixtures
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/make_fixtures.sh ${zpaq_fixture_dir}
                   ${CRATEVIEW_ZPAQ_TOOL})
  set_tests_properties(zpaq_fixtures PROPERTIES FIXTURES_SETUP zpaq_archives TIMEOUT 300)
  crateview_program_path(zpaq_fixture_env ${zpaq_fixture_dir})
  set_tests_properties(zpaq PROPERTIES FIXTURES_REQUIRED zpaq_archives
                       ENVIRONMENT "CRATEVIEW_ZPAQ_FIXTURES=${zpaq_fixture_env}")
  # The end-to-end tests read a journal through a plug-in without archive.dll.
  if(TEST e2e)
    set_property(TEST e2e APPEND PROPERTY FIXTURES_REQUIRED zpaq_archives)
    set_property(TEST e2e APPEND PROPERTY ENVIRONMENT "CRATEVIEW_ZPAQ_FIXTURES=${zpaq_fixture_env}")
  endif()
endif()
