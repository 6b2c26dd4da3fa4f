# Settings of the Windows cross build (included by the top-level CMakeLists.txt
# when WIN32).

# Test programs run through Wine, in a Wine prefix of this build tree that the
# wrapper creates on first use. Only a 64-bit build can run: this machine's
# kernel runs no 32-bit programs, so the i686 tree is built and never run.
if(CMAKE_CROSSCOMPILING)
  find_program(PEX_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(PEX_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${PROJECT_SOURCE_DIR}/cmake/run-under-wine.sh ${PEX_WINE64} ${PROJECT_BINARY_DIR}/wine-prefix)
  else()
    message(STATUS "windows: no wine64, the tests cannot run on this machine")
  endif()
endif()

# Everything, tests included, links the C++ runtime statically (the toolchain
# files' linker flags), so a program needs no MinGW DLL beside it.

# libyaml comes as an imported target `yaml` from the dependency prefix that
# scripts/windows-deps fills; found here so that every folder sees it.
find_package(yaml CONFIG REQUIRED)
