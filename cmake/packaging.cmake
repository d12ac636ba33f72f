# Installs the man pages next to the binaries and lets CPack package the
# install tree: a .deb from a native Linux build, a .zip from the Windows build.
if(WIN32)
  install(FILES README.md DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "vorlane-${PROJECT_VERSION}-win64")
else()
  install(FILES doc/vorlane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(vorlane_build_sender)
    install(FILES doc/vorlane-send.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME vorlane)
set(CPACK_PACKAGE_VENDOR "vorlane")
set(CPACK_PACKAGE_CONTACT "vorlane developers <vorlane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Intel HEX to MIDI SysEx converter for the morvik2.1 bootloader")
set(CPACK_PACKAGE_DESCRIPTION
    "vorlane turns a firmware file in Intel HEX form into a .syx stream of MIDI System Exclusive messages, or a .raw flash image, for the morvik2.1 MIDI bootloader. vorlane-send checks such a file and sends it to the bootloader over MIDI, paced so that the device can keep up.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY vorlane)

set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
