# Runs the end-to-end tests against the Windows build (VORLANE_WINDOWS_EXE)
# under Wine, in a Wine prefix of its own inside the build folder. The prefix
# is created by a fixture first, so that no test pays for or sees its first
# start; Mono and Gecko are left out and no display is used, so nothing can
# wait for a dialog.
find_program(VORLANE_WINE wine REQUIRED)
find_program(VORLANE_WINESERVER wineserver REQUIRED)

# Wine turns the Unix command line and file names into Windows' UTF-16 through
# the Unix locale: a UTF-8 one carries every name as it is, whatever locale
# the test run was started in.
set(wine_environment
  LC_ALL=C.UTF-8
  WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wine-prefix
  WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml=
  DISPLAY=
  VORLANE_WINE_EXE=${VORLANE_WINDOWS_EXE}
)

add_test(NAME wine_prefix COMMAND ${VORLANE_WINE} wineboot --init)
add_test(NAME windows_end_to_end COMMAND vorlane_tests --gtest_filter=EndToEnd.*)
add_test(NAME wine_server_exit COMMAND ${VORLANE_WINESERVER} --wait)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
set_tests_properties(windows_end_to_end PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)
set_tests_properties(wine_server_exit PROPERTIES FIXTURES_CLEANUP wine)
set_tests_properties(wine_prefix windows_end_to_end wine_server_exit
  PROPERTIES ENVIRONMENT "${wine_environment}")
