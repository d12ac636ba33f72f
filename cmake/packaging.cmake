# Install rules and the packages CPack makes from them: a .deb from a native
# Linux build, made to Debian's rules (a DEP-5 copyright file, a changelog,
# man pages compressed with gzip -9n, a wrapped description), and a .zip from
# the Windows build. vorlane_package_program() adds an executable to both.

include(GNUInstallDirs)
include(cmake/changelog.cmake)

set(VORLANE_PACKAGE_CONTACT "vorlane packager <packager@invalid>" CACHE STRING
    "Maintainer of the .deb, \"Name <address>\"; the default is a placeholder")

set(vorlane_package_doc_dir ${PROJECT_BINARY_DIR}/package-doc)
set(vorlane_man_section 1)

# vorlane_package_program(TARGET): installs the executable TARGET into bin/
# and, outside Windows, its man page doc/TARGET.1 into the man pages' section
# 1, with the .TH line's date and source set from the newest changelog entry
# and the project version, compressed with gzip -9n (no name or time stamp,
# the same bytes on every build).
function(vorlane_package_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(WIN32)
    return()
  endif()

  # A stripped package binary loses the compiler's version notes too, as
  # Debian's own packages do.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")

  set(source ${PROJECT_SOURCE_DIR}/doc/${target}.${vorlane_man_section})
  set(page ${vorlane_package_doc_dir}/${target}.${vorlane_man_section})
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REGEX REPLACE "(^|\n)\\.TH +([^ \n]+) +([^ \n]+)[^\n]*"
         "\\1.TH \\2 \\3 \"${VORLANE_RELEASE_DATE}\" \"${PROJECT_NAME} ${PROJECT_VERSION}\" \"User Commands\""
         dated "${text}")
  if(dated STREQUAL text)
    message(FATAL_ERROR "${source} has no .TH line")
  endif()
  vorlane_write_if_changed(${page} "${dated}")
  vorlane_gzip(${page})
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${vorlane_man_section})
endfunction()

# vorlane_gzip(FILE): FILE.gz made at build time by gzip -9n.
function(vorlane_gzip file)
  cmake_path(GET file FILENAME name)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${VORLANE_GZIP} -9nkf ${file}
    DEPENDS ${file}
    COMMENT "Compressing ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "compress_${name}" compress_target)
  add_custom_target(${compress_target} ALL DEPENDS ${file}.gz)
endfunction()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the vorlane developers")
set(CPACK_PACKAGE_CONTACT "${VORLANE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Intel HEX to MIDI SysEx converter for the morvik2.1 bootloader")
# Debian shows the description as it is: lines of at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[
vorlane turns a firmware file in Intel HEX form into what the morvik2.1
MIDI bootloader takes: a .syx file of MIDI System Exclusive messages, or
a .raw image of the flash.

It lays the HEX data into an image of erased flash, checks that the
firmware starts at address 0 and fits the bootloader's application area,
and writes the output next to the input file. Anything it cannot vouch
for is refused with a message and exit status 1. It is made for this one
bootloader and is not a general HEX-to-SysEx converter.
]])
if(vorlane_build_sender)
  string(APPEND CPACK_PACKAGE_DESCRIPTION [[

vorlane-send sends such a file, or the HEX file itself, to the bootloader
through a MIDI port (ALSA or JACK), once it has checked that the file is
one whole firmware, paced so that neither the MIDI cable nor the device
is outrun, with a progress line.
]])
endif()
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION .)
  # The chapters and man pages the README links to, and its picture.
  install(DIRECTORY doc/ DESTINATION doc
    FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "*.1")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
else()
  find_program(VORLANE_GZIP gzip REQUIRED)

  # /usr/share/doc/vorlane/copyright in Debian's machine-readable form, the
  # licence text taken from LICENSE (Debian calls the MIT licence "Expat").
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.*)$")
    message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDER\"")
  endif()
  set(copyright_holder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" license_text)
  string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
  string(REPLACE "\n" "\n " license_text " ${license_text}")
  vorlane_write_if_changed(${vorlane_package_doc_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${copyright_holder}
License: Expat
${license_text}
")

  vorlane_write_debian_changelog(${vorlane_package_doc_dir}/changelog ${PROJECT_NAME}
                                 "${VORLANE_PACKAGE_CONTACT}")
  vorlane_gzip(${vorlane_package_doc_dir}/changelog)

  # Lintian's notes that do not apply, each with the reason it shows.
  set(unfortified "${PROJECT_NAME}: hardening-no-fortify-functions [usr/bin/vorlane]\n")
  if(vorlane_build_sender)
    string(APPEND unfortified
           "${PROJECT_NAME}: hardening-no-fortify-functions [usr/bin/vorlane-send]\n")
  endif()
  vorlane_write_if_changed(${vorlane_package_doc_dir}/lintian-overrides
"# \"occured\" is part of an error message whose text is fixed.
${PROJECT_NAME}: spelling-error-in-binary occured occurred *
${PROJECT_NAME}: typo-in-manual-page occured occurred *
# Built with -D_FORTIFY_SOURCE=2; their copies and reads go to heap buffers
# whose size the compiler cannot know, so there is nothing to fortify.
${unfortified}")

  install(FILES ${vorlane_package_doc_dir}/copyright ${vorlane_package_doc_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${vorlane_package_doc_dir}/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${PROJECT_NAME})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
endif()

include(CPack)
