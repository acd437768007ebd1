# Cross-compiles the 64-bit Unicode Windows programs with mingw-w64 (Debian's mingw-w64 packages).
# The tests run under Wine through the emulator; scripts/wine-prefix.sh prepares its prefix. Wine is
# needed only to run them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wide-character entry points and the W forms of every Windows call.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
# The C and C++ run-times and the thread library go into the executables, so nothing but the
# system's own DLLs has to travel beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Runs the cross-built programs (test discovery, the tests) under Wine. Building needs no Wine:
# without it the emulator is a stand-in that fails every run with a message saying Wine is
# needed, and configuring again after installing Wine finds it.
find_program(KESTROVA_WINE NAMES wine wine64)
if(KESTROVA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTROVA_WINE})
else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/wine-missing.cmake)
endif()
