# Runs the end-to-end tests against the Windows build (VORLANE_WINDOWS_EXE)
# under Wine, in Wine prefixes of their own inside the build folder: one for
# the converter's tests, one for vorlane-send's, so that the converter's
# tests know every wineserver of their prefix is theirs (see
# tests/end_to_end_test.cc, fileSizeLimit). Each prefix is created by a
# fixture first, so that no test pays for or sees its first start; Mono and
# Gecko are left out and no display is used, so nothing can wait for a
# dialog.
find_program(VORLANE_WINE wine REQUIRED)
find_program(VORLANE_WINESERVER wineserver REQUIRED)

# Wine turns the Unix command line and file names into Windows' UTF-16 through
# the Unix locale: a UTF-8 one carries every name as it is, whatever locale
# the test run was started in. Wine finds no display: neither X (DISPLAY) nor
# Wayland, whose driver (Wine 9 and later) stays unloaded; without that,
# Wine 10 says on standard error that XDG_RUNTIME_DIR is not set (as for root
# in CI, or under sudo). The runtime folder is the tests' own, private as a
# login's is, so that Wine meets no sound or display server of the user's.
set(wine_runtime_dir ${CMAKE_CURRENT_BINARY_DIR}/wine-runtime)
file(MAKE_DIRECTORY ${wine_runtime_dir})
file(CHMOD ${wine_runtime_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(wine_environment
  LC_ALL=C.UTF-8
  WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wine-prefix
  WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml,winewayland.drv=
  DISPLAY=
  XDG_RUNTIME_DIR=${wine_runtime_dir}
  VORLANE_WINE_EXE=${VORLANE_WINDOWS_EXE}
)

# vorlane_wine_prefix(SUFFIX FIXTURE ENVIRONMENT...): the fixture FIXTURE,
# tests wine_prefixSUFFIX (made) and wine_server_exitSUFFIX (its wineserver
# gone), for the prefix ENVIRONMENT names.
function(vorlane_wine_prefix suffix fixture)
  add_test(NAME wine_prefix${suffix} COMMAND ${VORLANE_WINE} wineboot --init)
  add_test(NAME wine_server_exit${suffix} COMMAND ${VORLANE_WINESERVER} --wait)
  set_tests_properties(wine_prefix${suffix} PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 300)
  set_tests_properties(wine_server_exit${suffix} PROPERTIES FIXTURES_CLEANUP ${fixture})
  set_tests_properties(wine_prefix${suffix} wine_server_exit${suffix}
    PROPERTIES LABELS wine ENVIRONMENT "${ARGN}")
endfunction()

vorlane_wine_prefix("" wine ${wine_environment})
add_test(NAME windows_end_to_end COMMAND vorlane_tests --gtest_filter=EndToEnd.*)
set_tests_properties(windows_end_to_end PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600 LABELS wine
  ENVIRONMENT "${wine_environment}")

# The Windows build's digit decoder (its libvorlane_image.a, beside
# vorlane.exe) under Wine: each path this CPU runs against the portable one,
# the differential check the unit tests run natively, in a program of its own
# (hex_decode_check_main.cc) built by the cross compiler.
find_program(VORLANE_MINGW_CXX x86_64-w64-mingw32-g++ REQUIRED)
set(mingw_flags -std=c++17 -O2 -Wall -Wextra -Wpedantic)
if(VORLANE_WERROR)
  list(APPEND mingw_flags -Werror)
endif()
cmake_path(GET VORLANE_WINDOWS_EXE PARENT_PATH windows_build_dir)
set(windows_image_library ${windows_build_dir}/libvorlane_image.a)
set(decode_check_exe ${CMAKE_CURRENT_BINARY_DIR}/windows-decode-check/hex-decode-check.exe)
add_custom_command(OUTPUT ${decode_check_exe}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/windows-decode-check
  COMMAND ${VORLANE_MINGW_CXX} ${mingw_flags} -static -I${PROJECT_SOURCE_DIR}/src
    -I${CMAKE_CURRENT_SOURCE_DIR} -o ${decode_check_exe}
    ${CMAKE_CURRENT_SOURCE_DIR}/hex_decode_check_main.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/hex_decode_differential.cc ${windows_image_library}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/hex_decode_check_main.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/hex_decode_differential.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/hex_decode_differential.h ${windows_image_library}
  COMMENT "Building the Windows decoder check" VERBATIM)
add_custom_target(windows_decode_check ALL DEPENDS ${decode_check_exe})
add_test(NAME windows_decode_paths COMMAND ${VORLANE_WINE} ${decode_check_exe})
set_tests_properties(windows_decode_paths PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300
  LABELS wine ENVIRONMENT "${wine_environment}")

# vorlane-send.exe, built beside vorlane.exe, through the same tests as the
# native vorlane-send where no MIDI port exists. Wine's ALSA driver stays
# unloaded: it would report on standard error that it finds no sound card,
# and on a machine with one it would offer ports the tests do not control.
if(vorlane_build_sender)
  cmake_path(REPLACE_FILENAME VORLANE_WINDOWS_EXE vorlane-send.exe
    OUTPUT_VARIABLE windows_send_exe)
  set(wine_send_prefix_environment ${wine_environment})
  list(FILTER wine_send_prefix_environment EXCLUDE REGEX "^(WINEPREFIX|VORLANE_WINE_EXE)=")
  list(APPEND wine_send_prefix_environment WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wine-prefix-send)
  vorlane_wine_prefix(_send wine_send ${wine_send_prefix_environment})
  set(wine_send_environment ${wine_send_prefix_environment})
  list(FILTER wine_send_environment EXCLUDE REGEX "^WINEDLLOVERRIDES=")
  list(APPEND wine_send_environment WINEDLLOVERRIDES=mscoree,mshtml,winewayland.drv,winealsa.drv=
    VORLANE_SEND_WINE_EXE=${windows_send_exe})
  add_test(NAME windows_send_end_to_end COMMAND vorlane_tests --gtest_filter=SendEndToEnd.*)
  set_tests_properties(windows_send_end_to_end PROPERTIES
    FIXTURES_REQUIRED wine_send TIMEOUT 600 LABELS wine ENVIRONMENT "${wine_send_environment}")

  # vorlane-send.exe sending through a stand-in winmm.dll of our own
  # (winmm_standin/), built by the cross compiler, that records every message
  # and fails on request. Windows looks for a DLL beside the .exe first, so a
  # copy of the .exe sits beside the stand-in; winmm=n makes Wine load a
  # native winmm.dll only, so a run never falls back on Wine's own.
  set(standin_dir ${CMAKE_CURRENT_BINARY_DIR}/winmm-standin)
  set(standin_source ${CMAKE_CURRENT_SOURCE_DIR}/winmm_standin)
  add_custom_command(OUTPUT ${standin_dir}/winmm.dll
    COMMAND ${CMAKE_COMMAND} -E make_directory ${standin_dir}
    COMMAND ${VORLANE_MINGW_CXX} ${mingw_flags} -shared -static -o ${standin_dir}/winmm.dll
      ${standin_source}/winmm_standin.cc ${standin_source}/winmm.def
    DEPENDS ${standin_source}/winmm_standin.cc ${standin_source}/winmm.def
    COMMENT "Building the stand-in winmm.dll" VERBATIM)
  add_custom_command(OUTPUT ${standin_dir}/vorlane-send.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${standin_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${windows_send_exe} ${standin_dir}/vorlane-send.exe
    DEPENDS ${windows_send_exe} VERBATIM)
  add_custom_target(winmm_standin ALL
    DEPENDS ${standin_dir}/winmm.dll ${standin_dir}/vorlane-send.exe)

  add_executable(vorlane_send_wine_tests send_wine_test.cc child_process.cc test_support.cc)
  target_link_libraries(vorlane_send_wine_tests PRIVATE
    vorlane_sysex GTest::gtest GTest::gtest_main)
  add_dependencies(vorlane_send_wine_tests winmm_standin)
  # The tests add winmm=n to WINEDLLOVERRIDES themselves: a ";" would not
  # survive a CMake list.
  set(wine_standin_environment ${wine_send_prefix_environment}
    VORLANE_STANDIN_EXE=${standin_dir}/vorlane-send.exe)
  # The pace test measures time: it runs alone, like the JACK tests.
  add_test(NAME windows_send_standin
    COMMAND vorlane_send_wine_tests --gtest_filter=-SendWine.KeepsThePace*)
  add_test(NAME windows_send_pace
    COMMAND vorlane_send_wine_tests --gtest_filter=SendWine.KeepsThePace*)
  set_tests_properties(windows_send_standin windows_send_pace PROPERTIES
    FIXTURES_REQUIRED wine_send TIMEOUT 600 LABELS wine ENVIRONMENT "${wine_standin_environment}")
  set_tests_properties(windows_send_pace PROPERTIES RUN_SERIAL ON)
endif()
