# Windows i686 with Debian's MinGW-w64 cross compilers (see mingw-common.cmake).
# SSE2 is assumed, as every processor that runs a supported 32-bit Windows has
# it: the JSON reader's fast paths use it.
set(PEX_MINGW_ARCH i686)
set(CMAKE_C_FLAGS_INIT "-msse2")
set(CMAKE_CXX_FLAGS_INIT "-msse2")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
