# The packages, made with `cpack` in a build folder: on Linux a .deb of what `cmake --install`
# installs; on Windows a .zip with the 64-bit and the 32-bit program and the README. Every name
# and number comes from the project (name, version) so that the packages and the programs agree.
# Included by the top-level CMakeLists.txt after the targets.

set(CPACK_PACKAGE_NAME QuibexUpdateAP)
set(CPACK_PACKAGE_VENDOR "QuibexUpdateAP developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updater for the Android AOA/OTG HUB")
# Lines of at most 80 characters, as Debian wants them in a package's description.
set(CPACK_PACKAGE_DESCRIPTION
    "QuibexUpdateAP updates the firmware of the Android AOA/OTG HUB, a USB HID\n"
    "device (vendor ID 0x3F1D, product ID 0x0C2B). The firmware image travels\n"
    "inside the program. One small dialog shows whether the hub is detected,\n"
    "connected or in programming mode, its firmware version, a progress bar and\n"
    "an Update button.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES OFF)  # stripped when built, debug information kept (cmake/qx_release.cmake)

if(QX_LINUX)
  # Two .debs from one installation, by component: `dialog` (quibexupdateap: the GTK program, its
  # desktop entry and icons) and `cli` (quibexupdateap-cli: the command line, which needs neither
  # GTK nor fonts, for build servers and line stations). Both programs need the udev rule: the
  # command-line package owns it and the dialog's package depends on that package.
  include(GNUInstallDirs)
  set(QX_DEB_NAME quibexupdateap)
  set(QX_CLI_DEB_NAME quibexupdateap-cli)

  # The udev rule that gives the user at the seat access to the hub; udev reads
  # <prefix>/lib/udev/rules.d for the prefixes /usr and /usr/local.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/70-quibex-hub.rules DESTINATION lib/udev/rules.d
          COMPONENT cli)
  # The line station as a service (installed disabled), its options' file, and the group it runs
  # in, to which a rule of its own gives the hub. The unit names the program where this
  # installation puts it, known only when it is installed (cpack installs under /usr).
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/71-quibexupdateap-station.rules
          DESTINATION lib/udev/rules.d COMPONENT cli)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/quibexupdateap.sysusers DESTINATION lib/sysusers.d
          RENAME quibexupdateap.conf COMPONENT cli)
  install(CODE "configure_file(\"${PROJECT_SOURCE_DIR}/packaging/quibexupdateap-station.service.in\"
                              \"${PROJECT_BINARY_DIR}/packaging/quibexupdateap-station.service\"
                              @ONLY)"
          COMPONENT cli)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/quibexupdateap-station.service
          DESTINATION lib/systemd/system COMPONENT cli)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/quibexupdateap-station.default
          DESTINATION /etc/default RENAME quibexupdateap-station COMPONENT cli)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/quibexupdateap-cli.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME quibexupdateap-cli COMPONENT cli)
  # Debian wants the changelog and the manual page compressed, reproducibly (no name or time in
  # the gzip header); the changelog's entry carries the project's version. Both packages come
  # from one source and carry its changelog and copyright.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
                 ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  set(QX_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  set(QX_MANPAGE_GZ ${PROJECT_BINARY_DIR}/packaging/QuibexUpdateAP.1.gz)
  set(QX_CLI_MANPAGE_GZ ${PROJECT_BINARY_DIR}/packaging/quibexupdateap-cli.1.gz)
  add_custom_command(
    OUTPUT ${QX_CHANGELOG_GZ} ${QX_MANPAGE_GZ} ${QX_CLI_MANPAGE_GZ}
    COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/packaging/changelog > ${QX_CHANGELOG_GZ}
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/QuibexUpdateAP.1 > ${QX_MANPAGE_GZ}
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/quibexupdateap-cli.1
            > ${QX_CLI_MANPAGE_GZ}
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/packaging/QuibexUpdateAP.1
            ${PROJECT_SOURCE_DIR}/packaging/quibexupdateap-cli.1
    COMMENT "Compressing the package's changelog and manual pages")
  add_custom_target(qx_package_documents ALL
                    DEPENDS ${QX_CHANGELOG_GZ} ${QX_MANPAGE_GZ} ${QX_CLI_MANPAGE_GZ})
  foreach(component_and_package "dialog;${QX_DEB_NAME}" "cli;${QX_CLI_DEB_NAME}")
    list(GET component_and_package 0 component)
    list(GET component_and_package 1 package)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${QX_CHANGELOG_GZ}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  endforeach()
  install(FILES ${QX_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT dialog)
  install(FILES ${QX_CLI_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # Installed with DESTDIR under the prefix /usr: /etc stays /etc in the package, and the service's
  # unit names /usr/bin.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL dialog cli)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # <package>_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "QuibexUpdateAP developers <quibexupdateap@example.org>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The libraries each program links, found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

  set(CPACK_DEBIAN_DIALOG_PACKAGE_NAME ${QX_DEB_NAME})
  # The rule, from the command-line package of the same build.
  set(CPACK_DEBIAN_DIALOG_PACKAGE_DEPENDS "${QX_CLI_DEB_NAME} (= ${PROJECT_VERSION})")
  # The status texts in Chinese and Japanese need a CJK font.
  set(CPACK_DEBIAN_DIALOG_PACKAGE_RECOMMENDS fonts-noto-cjk)
  # Each package's own summary line: the common one would be put before both descriptions.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  set(CPACK_DEBIAN_DIALOG_DESCRIPTION
      "Firmware updater for the Android AOA/OTG HUB (dialog)\n${CPACK_PACKAGE_DESCRIPTION}")

  set(CPACK_DEBIAN_CLI_PACKAGE_NAME ${QX_CLI_DEB_NAME})
  set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst
                                            ${PROJECT_SOURCE_DIR}/packaging/prerm
                                            ${PROJECT_SOURCE_DIR}/packaging/conffiles)
  set(QX_CLI_DESCRIPTION
      "QuibexUpdateAP's command line, quibexupdateap-cli, updates the firmware of\n"
      "the Android AOA/OTG HUB (USB vendor ID 0x3F1D, product ID 0x0C2B) without a\n"
      "desktop: one hub, a USB port or every attached hub in parallel, with\n"
      "progress on the terminal or one JSON object per line, and exit codes for\n"
      "scripts. It needs neither GTK nor fonts. The package carries the udev rule\n"
      "that gives the user at the seat access to the hub.")
  string(JOIN "" QX_CLI_DESCRIPTION ${QX_CLI_DESCRIPTION})
  set(CPACK_DEBIAN_CLI_DESCRIPTION
      "Firmware updater for the Android AOA/OTG HUB (command line)\n${QX_CLI_DESCRIPTION}")
elseif(WIN32)
  # The users' README, not the developers' one.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
                 ${PROJECT_BINARY_DIR}/packaging/README.txt @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/README.txt DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME QuibexUpdateAP-${PROJECT_VERSION}-windows)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # The other architecture's build folder, whose program goes into the same .zip.
  set(QX_PACKAGE_WITH_BUILD "" CACHE PATH
      "Another Windows build folder whose program the .zip carries as well")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
  if(QX_PACKAGE_WITH_BUILD)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${QX_PACKAGE_WITH_BUILD};${PROJECT_NAME};ALL;/")
  endif()
endif()

include(CPack)
