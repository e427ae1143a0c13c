# What `cmake --install` puts in place and what `cpack -G DEB` packs: the two programs, the
# manual page (keldranp(1) is a link to keldran(1)), the licence and the change log, an example
# control file and the scheduling examples. The tests that check these files live here too.
include(GNUInstallDirs)

install(TARGETS keldran keldranp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (`cmake --install --strip`, and CPack, which strips) also drops the sections
# Debian's own strip drops: the compilers' version comments and the .note section.
if(NOT WIN32 AND CMAKE_OBJCOPY)
  string(CONFIGURE [[
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program keldran keldranp)
        execute_process(
          COMMAND "@CMAKE_OBJCOPY@" --remove-section=.comment --remove-section=.note
                  "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@/${program}"
          COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()
  ]] keldran_strip_sections @ONLY)
  install(CODE "${keldran_strip_sections}")
endif()

# Manual pages and the change log go in compressed, as Debian keeps them; -n keeps the build
# date out of the file so every build packs the same bytes.
find_program(KELDRAN_GZIP gzip REQUIRED)
set(KELDRAN_MAN_PAGE ${PROJECT_BINARY_DIR}/man/keldran.1.gz)
set(KELDRAN_CHANGELOG ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(
  OUTPUT ${KELDRAN_MAN_PAGE}
  COMMAND ${KELDRAN_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/doc/keldran.1 > ${KELDRAN_MAN_PAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/keldran.1
  VERBATIM)
add_custom_command(
  OUTPUT ${KELDRAN_CHANGELOG}
  COMMAND ${KELDRAN_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/doc/changelog > ${KELDRAN_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/changelog
  VERBATIM)
add_custom_target(keldran_docs ALL DEPENDS ${KELDRAN_MAN_PAGE} ${KELDRAN_CHANGELOG})
install(FILES ${KELDRAN_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man ${PROJECT_BINARY_DIR}/doc)
file(CREATE_LINK keldran.1.gz ${PROJECT_BINARY_DIR}/man/keldranp.1.gz SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/man/keldranp.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KELDRAN_CHANGELOG} README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The licence, in Debian's machine-readable form.
install(FILES doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The control file, the units and the crontab need the sysop's account and directories, so
# they are installed as examples to copy and edit, not as live files. The crontab keeps the
# name it must have in /etc/cron.d, which reads no name with a dot.
install(FILES contrib/KELDRAN.CTL contrib/keldran.service contrib/keldran.timer
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES contrib/cron.d/keldran DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/cron.d)

# Who makes the package: a packager sets this to their own name and address.
set(KELDRAN_MAINTAINER "The Keldran developers <keldran@keldran.invalid>" CACHE STRING
    "The Maintainer of the Debian package: a name and a mail address")

if(PROJECT_IS_TOP_LEVEL)
  # lintian's word for what it finds in the package and the reason for each.
  install(FILES cmake/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME keldran)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME keldran)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unattended purge of inactive users from BBS data files")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Removes inactive users from the user file of a bulletin-board system by\n"
    "configured rules, keeping backups, and brings the last-read pointers, the\n"
    "off-line reader files, the caller log and the call-back file into line.\n"
    "Meant for a nightly cron job or systemd timer.")
  set(CPACK_PACKAGE_CONTACT "${KELDRAN_MAINTAINER}")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  include(CPack)
endif()

if(KELDRAN_TESTS)
  # Checks that need a tool from Debian exit 77 when it is missing (a skip), unless CI is set.
  set(KELDRAN_CHECKS ${PROJECT_SOURCE_DIR}/tests/install)
  add_test(NAME man_page
           COMMAND bash ${KELDRAN_CHECKS}/check-man-page.sh ${PROJECT_SOURCE_DIR}/doc/keldran.1
                   ${PROJECT_SOURCE_DIR})
  add_test(NAME example_control_file
           COMMAND bash ${KELDRAN_CHECKS}/check-example-control.sh ${PROJECT_SOURCE_DIR}/contrib/KELDRAN.CTL
                   $<TARGET_FILE:keldran> $<TARGET_FILE:make-sample-bbs>)
  add_test(NAME systemd_units
           COMMAND bash ${KELDRAN_CHECKS}/check-units.sh ${PROJECT_SOURCE_DIR}/contrib ${PROJECT_SOURCE_DIR}/doc
                   $<TARGET_FILE:keldran>)
  add_test(NAME cron_line
           COMMAND bash ${KELDRAN_CHECKS}/check-cron-line.sh ${PROJECT_SOURCE_DIR}/contrib
                   $<TARGET_FILE:keldran> $<TARGET_FILE:make-sample-bbs>)
  add_test(NAME subproject COMMAND bash ${KELDRAN_CHECKS}/check-subproject.sh ${PROJECT_SOURCE_DIR})
  add_test(NAME installed_files COMMAND bash ${KELDRAN_CHECKS}/check-install.sh ${PROJECT_BINARY_DIR})
  add_test(NAME package_files COMMAND bash ${KELDRAN_CHECKS}/check-package.sh ${PROJECT_BINARY_DIR})
  add_test(NAME sample_summary COMMAND bash ${KELDRAN_CHECKS}/check-sample.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(man_page systemd_units subproject installed_files package_files
                       sample_summary PROPERTIES SKIP_RETURN_CODE 77)
endif()
