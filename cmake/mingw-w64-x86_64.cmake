# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compiler, the
# variant with POSIX threads (std::thread needs them). Used for Qt, zstd and
# GoogleTest by scripts/windows and for the project's own build-windows/.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZERBILO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZERBILO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZERBILO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZERBILO_MINGW_TRIPLE}-windres)

# Libraries and headers from the MinGW sysroot and from the prefixes given
# in CMAKE_PREFIX_PATH (the Windows Qt, zstd and GoogleTest); programs from
# the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZERBILO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
