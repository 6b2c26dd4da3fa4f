# Shared part of the MinGW-w64 toolchain files: Debian's cross compilers with
# the posix thread model, searching only their own sysroot and the prefix that
# scripts/windows-deps fills for this target, so that no library or header of
# the Linux machine is ever picked up. The C++ runtime, libgcc and winpthread
# are linked statically: the DLL and the test programs import Windows system
# DLLs only.
#
# Expects PEX_MINGW_ARCH (i686 or x86_64) to be set by the including file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${PEX_MINGW_ARCH})

set(triple ${PEX_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

# The dependency prefix: PEX_WINDOWS_DEPS (cache or environment), else the
# folder that scripts/windows-deps writes by default.
if(NOT PEX_WINDOWS_DEPS)
  if(DEFINED ENV{PEX_WINDOWS_DEPS})
    set(PEX_WINDOWS_DEPS $ENV{PEX_WINDOWS_DEPS})
  else()
    get_filename_component(PEX_WINDOWS_DEPS
      "${CMAKE_CURRENT_LIST_DIR}/../../build-windows/${PEX_MINGW_ARCH}/deps" ABSOLUTE)
  endif()
endif()
# try_compile projects read this file again: hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PEX_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${PEX_WINDOWS_DEPS})
set(CMAKE_PREFIX_PATH ${PEX_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${static_runtime}")
