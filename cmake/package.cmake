# What `cmake --install` puts in place, and the package that CPack makes of
# it: the Debian package of the host build (`cpack --preset default`), the zip
# of the Windows build (`cpack --preset windows`).

include(GNUInstallDirs)

# The manual pages carry the version of project(): the program's, and that
# of the files it reads and changes.
set(AREAROLL_MAN_PAGE ${CMAKE_BINARY_DIR}/doc/arearoll.1)
set(AREAROLL_FORMATS_PAGE ${CMAKE_BINARY_DIR}/doc/arearoll.5)
configure_file(${PROJECT_SOURCE_DIR}/doc/arearoll.1.in ${AREAROLL_MAN_PAGE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/doc/arearoll.5.in ${AREAROLL_FORMATS_PAGE} @ONLY)

# Text files for Windows have CR LF line ends, whatever the checkout has.
function(arearoll_crlf_copy from to)
  file(READ ${from} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${to} "${text}")
endfunction()

if(WIN32)
  # The Windows zip: arearoll.exe, its README, the manual as text, the licence,
  # AREAROLL.COM and the sample drive, side by side.
  install(TARGETS arearoll RUNTIME DESTINATION .)
  set(windows_dir ${CMAKE_BINARY_DIR}/windows)
  configure_file(${PROJECT_SOURCE_DIR}/doc/README-windows.txt ${windows_dir}/README.lf @ONLY)
  arearoll_crlf_copy(${windows_dir}/README.lf ${windows_dir}/README.txt)
  arearoll_crlf_copy(${PROJECT_SOURCE_DIR}/LICENSE ${windows_dir}/LICENSE.txt)
  # The manual as plain text: mandoc's rendering without its overstrikes,
  # the program's page and then that of the files.
  find_program(AREAROLL_MANDOC mandoc)
  if(AREAROLL_MANDOC)
    string(ASCII 8 backspace)
    set(manual "")
    foreach(page ${AREAROLL_MAN_PAGE} ${AREAROLL_FORMATS_PAGE})
      execute_process(COMMAND ${AREAROLL_MANDOC} -T ascii -O width=78 ${page}
                      OUTPUT_VARIABLE rendered COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX REPLACE ".${backspace}" "" rendered "${rendered}")
      string(APPEND manual "${rendered}\n")
    endforeach()
    file(WRITE ${windows_dir}/arearoll-manual.lf "${manual}")
    arearoll_crlf_copy(${windows_dir}/arearoll-manual.lf ${windows_dir}/arearoll-manual.txt)
    install(FILES ${windows_dir}/arearoll-manual.txt DESTINATION .)
  else()
    message(WARNING "mandoc is missing: the zip gets no arearoll-manual.txt (tools/setup.sh test)")
  endif()
  install(FILES ${windows_dir}/README.txt ${windows_dir}/LICENSE.txt DESTINATION .)
  # The DOS program is built by the host's g++ (the default preset), not by
  # mingw-w64: the zip takes the one that build made.
  set(AREAROLL_PACKAGED_COM ${PROJECT_SOURCE_DIR}/build/dos/AREAROLL.COM
      CACHE FILEPATH "The AREAROLL.COM that the Windows zip holds (built by the default preset)")
  install(CODE "if(NOT EXISTS \"${AREAROLL_PACKAGED_COM}\")
    message(FATAL_ERROR \"No ${AREAROLL_PACKAGED_COM}: build the default preset first \"
                        \"(cmake --preset default && cmake --build --preset default)\")
  endif()")
  install(FILES ${AREAROLL_PACKAGED_COM} DESTINATION .)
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
  # Debian wants the manual page and the changelog compressed, with no name
  # or time in the gzip header (-n), so that a rebuild makes the same bytes.
  find_program(AREAROLL_GZIP gzip REQUIRED)
  set(doc_dir ${CMAKE_BINARY_DIR}/doc)
  configure_file(${PROJECT_SOURCE_DIR}/doc/changelog.Debian.in ${doc_dir}/changelog.Debian @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/doc/copyright.in ${doc_dir}/copyright @ONLY)
  foreach(file arearoll.1 arearoll.5 changelog.Debian)
    execute_process(COMMAND ${AREAROLL_GZIP} -9 -n -c ${doc_dir}/${file}
                    OUTPUT_FILE ${doc_dir}/${file}.gz COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  install(FILES ${doc_dir}/arearoll.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${doc_dir}/arearoll.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
  if(AREAROLL_DOS)
    install(FILES ${AREAROLL_DOS_COM} DESTINATION ${CMAKE_INSTALL_DATADIR}/arearoll)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${doc_dir}/copyright ${doc_dir}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/drive-c ${PROJECT_SOURCE_DIR}/examples/systemd
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/arearoll.cron DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  # lintian's tags that cannot apply to a package built outside Debian, each
  # with the reason beside it.
  install(FILES ${PROJECT_SOURCE_DIR}/doc/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME arearoll)
endif()

set(CPACK_PACKAGE_NAME arearoll)
set(CPACK_PACKAGE_VENDOR "The arearoll developers")
set(CPACK_PACKAGE_CONTACT "${AREAROLL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${AREAROLL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "add message areas to a multi-node DOS BBS")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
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
