# What `cmake --install` puts in the prefix: the engine's public headers
# under include/pondrel/engine/, libpondrel (static, or shared with
# BUILD_SHARED_LIBS), the CMake package Pondrel (target Pondrel::engine) and
# pondrel.pc for pkg-config; where it was built, the picture loader as the
# package's component `picture` (Pondrel::picture, pondrel-picture.pc); and
# the licence, which must go wherever the library goes, in share/doc/Pondrel/.
include(CMakePackageConfigHelpers)

set(PONDREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pondrel)

install(FILES engine/ripple_engine.h engine/bitmap_access.h engine/pondrel_api.h
  ${PONDREL_VERSION_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pondrel/engine)
install(TARGETS pondrel_engine EXPORT PondrelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
)
install(EXPORT PondrelTargets NAMESPACE Pondrel:: DESTINATION ${PONDREL_CMAKE_DIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET pondrel_picture)
  install(FILES picture/picture_file.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pondrel/picture)
  install(TARGETS pondrel_picture EXPORT PondrelPictureTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(EXPORT PondrelPictureTargets NAMESPACE Pondrel:: DESTINATION ${PONDREL_CMAKE_DIR})
endif()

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

# The .pc files find the prefix from their own place, so they stay right when
# the tree is installed with `cmake --install --prefix` or moved afterwards.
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
set(pc_files pondrel)
if(TARGET pondrel_picture)
  list(APPEND pc_files pondrel-picture)
  # The decoders the static loader links, which its users link too.
  list(JOIN PONDREL_PICTURE_DECODER_MODULES " " PONDREL_PICTURE_REQUIRES)
endif()
foreach(pc ${pc_files})
  configure_file(cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
