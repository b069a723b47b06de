# What `cmake --install` puts in place, and the package that CPack makes of
# it: the Debian package of the host build (`cpack --preset default`), the zip
# of the Windows build (`cpack --preset windows`).

include(GNUInstallDirs)

# The manual page carries the version of project().
set(AREAROLL_MAN_PAGE ${CMAKE_BINARY_DIR}/doc/arearoll.1)
configure_file(${PROJECT_SOURCE_DIR}/doc/arearoll.1.in ${AREAROLL_MAN_PAGE} @ONLY)

if(WIN32)
  # The Windows zip: arearoll.exe, the README and the sample drive, side by side.
  install(TARGETS arearoll RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/drive-c DESTINATION examples)
else()
  install(TARGETS arearoll RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The program is installed stripped even without `cmake --install --strip`;
  # the build tree keeps its symbols for debugging.
  if(CMAKE_STRIP)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:arearoll>\"
      COMMAND_ERROR_IS_FATAL ANY)")
  endif()
  install(FILES ${AREAROLL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(AREAROLL_DOS)
    install(FILES ${AREAROLL_DOS_COM} DESTINATION ${CMAKE_INSTALL_DATADIR}/arearoll)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/drive-c
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

set(CPACK_PACKAGE_NAME arearoll)
set(CPACK_PACKAGE_VENDOR "The arearoll developers")
set(CPACK_PACKAGE_CONTACT "The arearoll developers <arearoll@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "add message areas to a multi-node DOS BBS")
set(CPACK_PACKAGE_INSTALL_DIRECTORY arearoll)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME arearoll-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library versions that the built program needs, as dpkg-shlibdeps
# reads them from it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A maintenance tool for a multi-node DOS bulletin-board system. Given a list
of new message-area names, it appends an area record to MSGBASES.DAT for each,
makes sure that an empty index file exists for it, with /tags appends an echo
tag to ECHOS.DAT, and widens every user's last-read record in USERMSGS for the
new areas. Other nodes of the BBS may keep running: opens share, record writes
lock, and conflicts are waited out. A run either finishes or leaves every file
as it was.
DOS's drives are mapped onto host directories through AREAROLL_DRIVE_<letter>.
The package also holds AREAROLL.COM, the same program for real DOS 3.0 or later
on a 386, and a sample BBS drive.")

include(CPack)
