# Windows i686 with Debian's MinGW-w64 cross compilers (see mingw-common.cmake).
set(PEX_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
