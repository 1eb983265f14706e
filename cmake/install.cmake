# What `cmake --install` puts under the prefix: the shared library, its
# header, a CMake package (korva_velta3::korva_velta3) and, on Linux, a
# pkg-config file; on Windows also the DLL's import library and .def file.
# The core, the simulator, the tests and the benchmarks stay in the build.
include(CMakePackageConfigHelpers)

set(VELTA3_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/korva_velta3)

install(TARGETS korva_velta3 EXPORT korva_velta3
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/korva_velta3.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # Beside the import library, for tool chains that make their own from it.
  install(FILES ${PROJECT_SOURCE_DIR}/src/korva_velta3.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The package has no dependency of its own to find, so the exported targets
# are its config file.
install(EXPORT korva_velta3 NAMESPACE korva_velta3:: FILE korva_velta3Config.cmake
        DESTINATION ${VELTA3_PACKAGE_DIR})
# The version check also refuses a package built for the other pointer size.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/korva_velta3ConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/korva_velta3ConfigVersion.cmake DESTINATION ${VELTA3_PACKAGE_DIR})

if(NOT WIN32)
  # The prefix is taken from where the file lies, so the file stays right
  # under any prefix given to `cmake --install --prefix`.
  file(RELATIVE_PATH VELTA3_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" VELTA3_PC_TO_PREFIX "${VELTA3_PC_TO_PREFIX}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/korva_velta3.pc.in ${PROJECT_BINARY_DIR}/korva_velta3.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/korva_velta3.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
