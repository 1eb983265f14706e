# Cross-build for Windows with Debian's MinGW-w64 in its posix thread model
# (std::thread and std::mutex need it). Included by the two toolchain files,
# which set VELTA3_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${VELTA3_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTA3_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTA3_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${VELTA3_MINGW_TRIPLET}-dlltool)
set(CMAKE_OBJDUMP ${VELTA3_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${VELTA3_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in: the DLLs and programs need
# nothing beyond the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
