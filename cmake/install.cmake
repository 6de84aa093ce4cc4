# What `cmake --install` puts in the prefix: the engine's two public headers
# under include/pondrel/engine/, the static libraries of the engine and of its
# bitmap, the CMake package Pondrel (target Pondrel::engine, which brings
# Pondrel::bitmap) and pondrel.pc for pkg-config.
include(CMakePackageConfigHelpers)

set(PONDREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pondrel)

install(FILES engine/ripple_engine.h engine/bitmap_access.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pondrel/engine)
install(TARGETS pondrel_engine pondrel_bitmap EXPORT PondrelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
)
install(EXPORT PondrelTargets NAMESPACE Pondrel:: DESTINATION ${PONDREL_CMAKE_DIR})

configure_package_config_file(cmake/PondrelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/PondrelConfig.cmake
  INSTALL_DESTINATION ${PONDREL_CMAKE_DIR}
)
# Before 1.0 a minor release may change the API.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/PondrelConfigVersion.cmake
  COMPATIBILITY SameMinorVersion
)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/PondrelConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/PondrelConfigVersion.cmake
  DESTINATION ${PONDREL_CMAKE_DIR}
)

# pondrel.pc finds the prefix from its own place, so it stays right when the
# tree is installed with `cmake --install --prefix` or moved afterwards.
file(RELATIVE_PATH PONDREL_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" PONDREL_PC_TO_PREFIX "${PONDREL_PC_TO_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(PONDREL_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(PONDREL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/pondrel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pondrel.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pondrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
