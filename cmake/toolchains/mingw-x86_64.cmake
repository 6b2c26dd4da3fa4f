# Windows x86_64 with Debian's MinGW-w64 cross compilers (see mingw-common.cmake).
set(PEX_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
