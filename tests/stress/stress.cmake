# The stress runs: the built plug-in loaded by crateview-stress, many short
# runs of a busy host's patterns over files made by the real tools (a CTest
# fixture, so that the Windows programs under wine read the same files). A
# run fails on a crash, on a request that makes no progress for a minute (the
# program's own watchdog), on a run that outlasts its time-out (a hang at
# exit, say) and on any answer that differs from the quiet pass.
# Include from tests/CMakeLists.txt after crateview_program_path is defined.
find_program(CRATEVIEW_STRESS_ZPAQ zpaq)
if(TARGET crateview-stress AND CRATEVIEW_STRESS_ZPAQ)
  # The ThreadSanitizer build builds the programs of the "threads" tests.
  add_dependencies(crateview_thread_tests crateview-stress)
  set(stress_dir ${CMAKE_CURRENT_BINARY_DIR}/stress_samples)
  add_test(NAME stress_samples
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/make_stress_samples.sh ${stress_dir}
                   ${PROJECT_SOURCE_DIR}/crateview.ini.sample ${CRATEVIEW_STRESS_ZPAQ})
  set_tests_properties(stress_samples PROPERTIES FIXTURES_SETUP stress_samples TIMEOUT 120)
  crateview_program_path(stress_env ${stress_dir})
  set(stress_files ${stress_env}/plain.zip ${stress_env}/app.jar ${stress_env}/texts.tar.gz
                   ${stress_env}/manifest.zip ${stress_env}/journal.zpaq
                   ${stress_env}/pieces.tar.gz.001 ${stress_env}/pieces.tar.gz.002
                   ${stress_env}/pieces.tar.gz.003 ${stress_env}/pieces.tar.gz.004)
  # name, arguments...
  function(crateview_stress_test name)
    add_test(NAME ${name} COMMAND crateview-stress --hang-seconds 60 ${ARGN} ${stress_files})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED stress_samples TIMEOUT 600
                         LABELS "threads;stress")
  endfunction()
  # Every column of every file from four threads, twice, the cache emptied
  # between the rounds and at the end, stop requests at random.
  crateview_stress_test(stress_rounds --pattern rounds --runs 40)
  # Main-thread requests with the quick flag beside background threads.
  crateview_stress_test(stress_host --pattern host --runs 15)
  # The cache emptied while requests run (a host that exits mid-scan).
  crateview_stress_test(stress_unload --pattern unload-midscan --runs 40)
  # 2,000 short-lived threads, each asking a few columns.
  crateview_stress_test(stress_pool --pattern pool --runs 5 --pool-threads 400)
  # Rule, extract and test columns of the sample settings file, more threads;
  # the rounds on threads that live through every run, as a host's workers do.
  crateview_stress_test(stress_settings --pattern all --runs 3 --threads 6 --keep-threads
                        --ini ${stress_env}/with-test.ini)
endif()
