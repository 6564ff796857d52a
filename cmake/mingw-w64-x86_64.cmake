# Cross toolchain: 64-bit Windows programs built on Debian with mingw-w64 (posix threads) and run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELLUMIX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELLUMIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELLUMIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELLUMIX_MINGW_PREFIX}-windres)

# VELLUMIX_QT_WINDOWS: the Qt for Windows that scripts/build-qt-windows put into the cache, for the client.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELLUMIX_QT_WINDOWS)
set(CMAKE_FIND_ROOT_PATH /usr/${VELLUMIX_MINGW_PREFIX} ${VELLUMIX_QT_WINDOWS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Qt-free programs are fully static: with only -static-libgcc/-static-libstdc++ they still import
# libwinpthread-1.dll, which Wine cannot find next to them. The Qt programs share the compiler's runtime
# libraries with the Qt DLLs beside them.
if(NOT VELLUMIX_QT_WINDOWS)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()

# UTF-8 strings in the resource script stay UTF-8.
set(CMAKE_RC_FLAGS_INIT "-c 65001")

# CTest runs the cross-built programs through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
