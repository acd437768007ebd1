# Stands in for Wine when the Windows build was configured without it (cmake/mingw-w64.cmake):
# test discovery and ctest run the cross-built programs through it, and each such run fails here
# with what to do instead of a bare "cannot execute" from the Linux loader.
#   cmake -P wine-missing.cmake PROGRAM [ARGUMENTS...]
message(FATAL_ERROR
    "Wine is needed to run ${CMAKE_ARGV3}, a Windows program, on this machine, and it was not "
    "found when this build was configured. Install it (scripts/install-deps.sh --windows "
    "installs wine), then configure the build again (cmake --preset windows).")
