# CMake toolchain for the Windows build (scripts/build-windows.sh): Debian's
# MinGW-w64 cross compiler for x86-64, the posix thread variant (the win32
# variant lacks std::thread and std::mutex). QRN_WINDOWS_PREFIX names the
# folder of the libraries built for Windows (curl, nghttp2, yaml-cpp,
# GoogleTest); only it and the compiler's own root are searched.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(DEFINED ENV{QRN_WINDOWS_PREFIX})
  set(QRN_WINDOWS_PREFIX $ENV{QRN_WINDOWS_PREFIX} CACHE PATH "Libraries built for Windows")
endif()
if(QRN_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QRN_WINDOWS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${QRN_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs built here run on Windows, or under Wine when a test needs one.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
