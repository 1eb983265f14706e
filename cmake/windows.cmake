# Settings of the Windows build (MinGW-w64 cross-build, see the toolchain files).

# <windows.h> without the rarely used parts (libstdc++ already keeps it from
# defining min and max).
add_compile_definitions(WIN32_LEAN_AND_MEAN)

# Every program and DLL in one folder, so that the tests find korva_velta3.dll
# and the simulated FTD2XX.DLL beside them.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# The simulated FTD2XX.DLL there too (sim/ gives its targets folders of their
# own); the programs that import it load it from beside them, and the
# driver's LoadLibraryW("FTD2XX.DLL") then finds that loaded module.
function(velta3_sim_beside_programs)
  if(TARGET ftd2xx_sim)
    set_target_properties(ftd2xx_sim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endif()
endfunction()
cmake_language(DEFER CALL velta3_sim_beside_programs)

# Programs of the 64-bit build run under wine64, for ctest and for the test
# discovery after each build. The 32-bit ones cannot run here: their tests are
# built but discovered only when ctest runs, which it never does for them.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_program(VELTA3_WINE64 NAMES wine64 PATHS /usr/lib/wine)
  if(VELTA3_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine64-run.sh ${VELTA3_WINE64}
        ${PROJECT_BINARY_DIR}/wineprefix)
    if(VELTA3_TESTS)
      # The prefix is made now, not inside the first discovery's time limit.
      execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
  endif()
endif()
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

# GoogleTest built from Debian's sources (package googletest) with the cross
# compiler; find_package(GTest) then finds these targets.
set(VELTA3_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
if(VELTA3_TESTS)
  include(FetchContent)
  FetchContent_Declare(GTest SOURCE_DIR ${VELTA3_GTEST_SOURCE_DIR} OVERRIDE_FIND_PACKAGE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  FetchContent_MakeAvailable(GTest)
endif()

# korva_velta3.dll: named without the "lib" prefix, exports from its .def
# file only. The 32-bit stdcall functions are decorated inside ("name@N");
# the DLL exports the plain names, and its import library is made anew from
# the decorated ones so that 32-bit programs can link against it.
function(velta3_windows_dll target def_file)
  target_sources(${target} PRIVATE ${def_file})
  set_target_properties(${target} PROPERTIES PREFIX "" LINK_DEPENDS ${def_file})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE -Wl,--kill-at,--enable-stdcall-fixup)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DDEF=${def_file} "-DOBJECTS=$<TARGET_OBJECTS:${target}>"
              -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL} -DDLL=$<TARGET_FILE_NAME:${target}>
              -DIMPLIB=$<TARGET_LINKER_FILE:${target}> -DWORK=${CMAKE_CURRENT_BINARY_DIR}
              -P ${PROJECT_SOURCE_DIR}/cmake/stdcall_implib.cmake
      COMMAND_EXPAND_LISTS VERBATIM)
  endif()
endfunction()
