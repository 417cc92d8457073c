# What `cmake --install <build> --prefix <folder>` puts in the folder:
#   include/xsi/        the seam (xsi.h and the headers it includes)
#   include/xsisim/     the control interface, for programs that embed the host
#   lib/ (bin/ on Windows) the host library; lib/ its import library on Windows;
#                       (Linux) the Python engine it opens, libxsihost-python.so
#   bin/xsisim-report   (Linux) the host's crash reporter: a crash's backtrace
#   bin/xsisim          the command-line host
#   lib/xsisim/         the installed xsisim's factory folder: Tovarin in its
#                       Application/Plugins, which xsisim loads as it starts;
#                       the sample plug-in beside it
#   lib/cmake/XsiSim/   the package: find_package(XsiSim) gives XsiSim::xsihost,
#                       xsi_add_plugin() and xsi_add_check() (a CTest test that
#                       runs the installed xsisim's check), as this tree uses
#                       them; in the
#                       Windows build also the mingw-w64 toolchain file
#   share/xsisim/template/  a plug-in to start from: a command, a property,
#                       every callback, its CMake file
#   bin/xsisim-wine     (Windows build) xsisim.exe under Wine, quietly
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS xsihost xsihost_control EXPORT XsiSimTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET xsihost_python)
  # The Python engine, which the host opens from beside itself.
  install(TARGETS xsihost_python LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TARGET xsisim-report)
  # The host's crash reporter, which the host is told to find beside xsisim.
  install(TARGETS xsisim-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xsi
  FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sim/include/xsisim/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xsisim
  FILES_MATCHING PATTERN "*.h")

if(NOT WIN32)
  # What installs that links the host library runs, in the build tree and
  # installed alike, with one run path relative to itself, linked in. Left to
  # rewrite it at install, CMake pads the build tree's path with empty entries,
  # and an empty entry has the loader search the current folder for libraries.
  set(host_from_bin "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  foreach(installed "xsisim|${host_from_bin}" "Tovarin|$ORIGIN/../../.." "TovarinSample|$ORIGIN/.."
          "xsihost_python|")
    string(REPLACE "|" ";" installed "${installed}")
    list(GET installed 0 target)
    list(GET installed 1 host)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON
                                                 INSTALL_RPATH "$ORIGIN;${host}")
    endif()
  endforeach()
endif()
install(TARGETS xsisim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Tovarin in the installed xsisim's factory folder, which it loads as it starts.
install(TARGETS Tovarin
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/xsisim/Application/Plugins
  RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/xsisim/Application/Plugins)
install(TARGETS TovarinSample
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/xsisim
  RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/xsisim)
if(WIN32 AND TOVARIN_RUNTIME_DLLS)
  # The programs and the plug-ins they load share these runtimes.
  install(FILES ${TOVARIN_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/templates/plugin/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/xsisim/template)
if(WIN32)
  # What a Linux machine needs to build plug-ins against this package and run
  # the installed xsisim.exe.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-i686.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/XsiSim)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/xsisim-wine ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh
    DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT XsiSimTargets NAMESPACE XsiSim:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/XsiSim)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/XsiPlugin.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/XsiSim)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/XsiSimConfig.cmake.in
  ${PROJECT_BINARY_DIR}/XsiSimConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/XsiSim
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/XsiSimConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/XsiSimConfig.cmake
  ${PROJECT_BINARY_DIR}/XsiSimConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/XsiSim)
