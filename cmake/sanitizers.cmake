# Hardening builds: VORLANE_SANITIZE compiles every target of the build with
# AddressSanitizer (leak checks included) and UndefinedBehaviorSanitizer, any
# report ending the process; VORLANE_FUZZ adds the loader's libFuzzer target
# (clang++ only) and implies VORLANE_SANITIZE.
option(VORLANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VORLANE_FUZZ "Build the loader's libFuzzer target (clang++)" OFF)

if(VORLANE_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VORLANE_FUZZ needs clang++: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

if(VORLANE_SANITIZE OR VORLANE_FUZZ)
  # The sanitizer runtimes need a dynamically linked executable.
  set(VORLANE_STATIC_EXECUTABLE OFF)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VORLANE_FUZZ)
  # Coverage feedback for the fuzzer from every library it runs.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
