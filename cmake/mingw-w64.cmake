# Cross-building for 64-bit Windows with mingw-w64 (the posix-threads flavour, for std::thread).
# Used through scripts/build-windows.sh; any CMake run may pass it as CMAKE_TOOLCHAIN_FILE.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KOVRIX_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${KOVRIX_MINGW_TRIPLE}-gcc-posix ${KOVRIX_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KOVRIX_MINGW_TRIPLE}-g++-posix ${KOVRIX_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KOVRIX_MINGW_TRIPLE}-windres REQUIRED)

# Libraries and headers come from the mingw sysroot and the folders named in CMAKE_PREFIX_PATH;
# build tools (brotli, cmake itself) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KOVRIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes linked in, so the program needs no DLL from the compiler beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
