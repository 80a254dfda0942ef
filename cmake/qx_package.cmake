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
  include(GNUInstallDirs)
  set(QX_DEB_NAME quibexupdateap)
  set(QX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${QX_DEB_NAME})

  # The udev rule that gives the user at the seat access to the hub; udev reads
  # <prefix>/lib/udev/rules.d for the prefixes /usr and /usr/local.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/70-quibex-hub.rules DESTINATION lib/udev/rules.d)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${QX_DOC_DIR})
  # Debian wants the changelog and the manual page compressed, reproducibly (no name or time in
  # the gzip header); the changelog's entry carries the project's version.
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
  install(FILES ${QX_CHANGELOG_GZ} DESTINATION ${QX_DOC_DIR})
  install(FILES ${QX_MANPAGE_GZ} ${QX_CLI_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME ${QX_DEB_NAME})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quibexupdateap_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "QuibexUpdateAP developers <quibexupdateap@example.org>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the program links, found by dpkg-shlibdeps; the status texts in Chinese and
  # Japanese need a CJK font.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-cjk)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
elseif(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . RENAME README.txt)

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
