# Archives with names in many scripts, made by real archivers and decoded from
# libarchive's samples, with bsdtar's listing of each, by a CTest fixture
# before test_e2e runs (natively and under wine, which cannot run the tools).
# Include from tests/CMakeLists.txt after the test programs are defined.
find_program(CRATEVIEW_BSDTAR bsdtar)
find_package(Python3 COMPONENTS Interpreter)
if(CRATEVIEW_LIBARCHIVE_SOURCE AND CRATEVIEW_BSDTAR AND Python3_Interpreter_FOUND AND TEST e2e)
  crateview_sample_fixture(name_samples ${CMAKE_CURRENT_LIST_DIR}/make_name_samples.py e2e
                           CRATEVIEW_NAME_SAMPLES 600)
endif()
# The system-names test runs only in its own runs below, one per system.
if(TEST e2e)
  set_property(TEST e2e APPEND PROPERTY ENVIRONMENT
    "GTEST_FILTER=-EntryNames.AreWhatAUserOfTheSystemSees*")
endif()

# The native plug-in in the locales of three countries and the C locale: the
# legacy code page of undeclared names follows the locale's language.
if(NOT WIN32 AND TEST name_samples)
  foreach(system de:de_DE.UTF-8 ru:ru_RU.UTF-8 ja:ja_JP.UTF-8 C:C)
    string(REPLACE ":" ";" parts ${system})
    list(GET parts 0 code)
    list(GET parts 1 locale)
    add_test(NAME e2e_names_linux_${code}
             COMMAND test_e2e --gtest_filter=EntryNames.AreWhatAUserOfTheSystemSees*)
    set_tests_properties(e2e_names_linux_${code} PROPERTIES
      FIXTURES_REQUIRED name_samples
      TIMEOUT 600
      SKIP_RETURN_CODE 77
      ENVIRONMENT "LANG=${locale};LC_ALL=${locale};LC_CTYPE=${locale};CRATEVIEW_NAME_SYSTEM=linux-${code};CRATEVIEW_NAME_SAMPLES=${name_samples_env}")
  endforeach()
endif()

# The Windows plug-in on Windows systems of three countries: wine takes the
# ANSI and OEM code pages from the Unix locale (German 1252/850, Russian
# 1251/866, Japanese 932/932). One run of the system-names test per locale;
# they share the wine prefix, so they never run at the same time.
if(WIN32 AND TEST name_samples)
  foreach(system de:de_DE.UTF-8 ru:ru_RU.UTF-8 ja:ja_JP.UTF-8)
    string(REPLACE ":" ";" parts ${system})
    list(GET parts 0 code)
    list(GET parts 1 locale)
    add_test(NAME e2e_names_${code}
             COMMAND test_e2e --gtest_filter=EntryNames.AreWhatAUserOfTheSystemSees*)
    set_tests_properties(e2e_names_${code} PROPERTIES
      FIXTURES_REQUIRED name_samples
      RESOURCE_LOCK wine_locale
      TIMEOUT 600
      SKIP_RETURN_CODE 77
      ENVIRONMENT "LANG=${locale};LC_ALL=${locale};CRATEVIEW_NAME_SYSTEM=${code};CRATEVIEW_NAME_SAMPLES=${name_samples_env}")
  endforeach()
endif()
