# Cross build for 32-bit Windows with Debian's MinGW-w64 (packages
# g++-mingw-w64-i686 and binutils-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CAWV_MINGW_PREFIX i686-w64-mingw32)
# The "-posix" compilers: the "-win32" ones of GCC 12 have no std::mutex,
# which the client library's handle table needs. Their thread library is
# linked statically like the rest of the runtime, so nothing of it ships.
find_program(CMAKE_C_COMPILER NAMES ${CAWV_MINGW_PREFIX}-gcc-posix ${CAWV_MINGW_PREFIX}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${CAWV_MINGW_PREFIX}-g++-posix ${CAWV_MINGW_PREFIX}-g++
             REQUIRED)
# windres for the version resources, strip for the package (cmake/WindowsDeploy.cmake).
find_program(CMAKE_RC_COMPILER NAMES ${CAWV_MINGW_PREFIX}-windres REQUIRED)
find_program(CMAKE_STRIP NAMES ${CAWV_MINGW_PREFIX}-strip REQUIRED)
find_program(CMAKE_DLLTOOL NAMES ${CAWV_MINGW_PREFIX}-dlltool REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${CAWV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target machine has CAWVAPI.dll and the system's DLLs, nothing of
# GCC's runtime: link that into each binary.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
