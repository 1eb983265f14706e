# 32-bit Windows: korva_velta3.dll with stdcall exports. Its programs are
# built here but cannot be run (no 32-bit support in this kernel).
set(VELTA3_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
