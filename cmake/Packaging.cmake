# Install rules and the Debian package. Paths follow GNUInstallDirs, so
# `cmake --install <build> --prefix /usr/local` gives bin/dabrin,
# share/man/man1/dabrin.1.gz and share/doc/dabrin/ with the README, the
# copyright file, the changelog and the sample board.
include(GNUInstallDirs)

set(DABRIN_MAINTAINER "The Dabrin developers <dabrin@example.org>" CACHE STRING
  "The package's maintainer, as Name <address>")

# The manual page and the changelog are installed compressed, as Debian
# wants them; -n keeps the name and time out, so that builds are reproducible.
# The package is Debian-native (version without a Debian revision), so its
# changelog is changelog.gz, not changelog.Debian.gz.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in changelog @ONLY)
set(dabrin_gzipped ${PROJECT_BINARY_DIR}/dabrin.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${dabrin_gzipped}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/doc/dabrin.1 > dabrin.1.gz
  COMMAND gzip -9nc changelog > changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/dabrin.1 ${PROJECT_BINARY_DIR}/changelog
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
add_custom_target(dabrin_gzipped_docs ALL DEPENDS ${dabrin_gzipped})

install(TARGETS dabrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/dabrin.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/dabrin
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
  ${PROJECT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The developers' notes the README links to, beside it as in the sources.
install(FILES ${PROJECT_SOURCE_DIR}/doc/building.md ${PROJECT_SOURCE_DIR}/doc/performance.md
  ${PROJECT_SOURCE_DIR}/doc/reliability.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)
# The sample board is copied byte for byte: its listing keeps its DOS line
# ends. It is a directory of plain data files, never executables.
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/sample)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/sample/
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/sample
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

set(CPACK_GENERATOR DEB)
# Write the values below into the CPack configuration as they stand.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME dabrin)
set(CPACK_PACKAGE_VENDOR "The Dabrin developers")
set(CPACK_PACKAGE_CONTACT ${DABRIN_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "re-date a PCBoard DIR file listing by the revision notes in its descriptions")
set(CPACK_PACKAGE_DESCRIPTION
  "Dabrin is a tool for the operator (sysop) of a PCBoard bulletin board. It
reads the board's DIR file listings and, for every ZIP entry older than a
number of days the sysop chooses, moves the revision date that the
description ends with (\"last revision date in archive:\", \"files - new:\",
\"(last revised:\") into the entry's date column, removes that note and
re-wraps the description to the listing's layout. The previous listing is
kept as a .BAK backup, and the new one takes the listing's name in one
atomic step.
.
Given the number of days with --days, it runs unattended from the board's
nightly event or from cron, over the listings named on the command line and
in the board's DIR.LST and CNAMES.@@@ files: a listing that the board holds
is retried, each listing is reported in one line, optionally to a log file
with the time of day, and the exit status tells failure from success. A dry
run writes the changes as a unified diff, --restore puts the backups back,
and --check reports the entries whose files are missing or differ.
.
Run without arguments it shows, on an 80x25 colour text screen in any
ANSI/UTF-8 terminal, the screens and keys of the MS-DOS original.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME dabrin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DABRIN_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libzip is opened when --check first reads an archive, not linked, so the
# shared-library dependencies do not name it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${DABRIN_LIBZIP_PACKAGE})

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/\\\\.cache/")

include(CPack)
