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
  # Journals of the archive test's verdict cases, intact and damaged, with
  # what `zpaq x` made of each (test_zpaq, and test_scan for the limits).
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    set(zpaq_verdict_dir ${CMAKE_CURRENT_BINARY_DIR}/zpaq_verdicts)
    add_test(NAME zpaq_verdict_fixtures
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_damaged_journals.py
                     ${zpaq_verdict_dir} ${CRATEVIEW_ZPAQ_TOOL})
    set_tests_properties(zpaq_verdict_fixtures PROPERTIES FIXTURES_SETUP zpaq_verdicts
                         TIMEOUT 600)
    crateview_program_path(zpaq_verdict_env ${zpaq_verdict_dir})
    set_property(TEST zpaq APPEND PROPERTY FIXTURES_REQUIRED zpaq_verdicts)
    set_property(TEST zpaq APPEND PROPERTY ENVIRONMENT
                 "CRATEVIEW_ZPAQ_VERDICTS=${zpaq_verdict_env}")
    if(TEST scan)
      set_property(TEST scan APPEND PROPERTY FIXTURES_REQUIRED zpaq_verdicts)
      set_property(TEST scan APPEND PROPERTY ENVIRONMENT
                   "CRATEVIEW_ZPAQ_VERDICTS=${zpaq_verdict_env}")
    endif()
  endif()
  # The end-to-end tests read a journal through a plug-in without archive.dll.
  if(TEST e2e)
    set_property(TEST e2e APPEND PROPERTY FIXTURES_REQUIRED zpaq_archives)
    set_property(TEST e2e APPEND PROPERTY ENVIRONMENT "CRATEVIEW_ZPAQ_FIXTURES=${zpaq_fixture_env}")
  endif()
endif()
