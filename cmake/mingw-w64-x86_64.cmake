# Cross-compiles vorlane for 64-bit Windows with Debian's mingw-w64 toolchain
# (package g++-mingw-w64-x86-64):
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VORLANE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VORLANE_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VORLANE_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${VORLANE_MINGW_TRIPLET}-windres)

# Look for libraries and headers only in the cross environment, for programs
# only on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VORLANE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No link time in the .exe's header (the PE time stamp): the same source links
# to the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")
