# What `cmake --install` puts in place and what `cpack -G DEB` packs: the two programs, the
# manual page (keldranp(1) is a link to keldran(1)) and the scheduling examples. The tests
# that check these files live here too.
include(GNUInstallDirs)

install(TARGETS keldran keldranp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages go in compressed, as man(1) expects them on Debian; -n keeps the build date out
# of the file so every build packs the same bytes.
find_program(KELDRAN_GZIP gzip REQUIRED)
set(KELDRAN_MAN_PAGE ${PROJECT_BINARY_DIR}/man/keldran.1.gz)
add_custom_command(
  OUTPUT ${KELDRAN_MAN_PAGE}
  COMMAND ${KELDRAN_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/doc/keldran.1 > ${KELDRAN_MAN_PAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/keldran.1
  VERBATIM)
add_custom_target(keldran_man_page ALL DEPENDS ${KELDRAN_MAN_PAGE})
install(FILES ${KELDRAN_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
file(CREATE_LINK keldran.1.gz ${PROJECT_BINARY_DIR}/man/keldranp.1.gz SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/man/keldranp.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The units and the crontab line need the sysop's account and directory, so they are installed
# as examples to copy and edit, not as live units.
install(FILES contrib/keldran.service contrib/keldran.timer contrib/keldran.cron
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keldran)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unattended purge of inactive users from BBS data files")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Removes inactive users from the user file of a bulletin-board system by\n"
  "configured rules, keeping backups, and brings the last-read pointers, the\n"
  "off-line reader files, the caller log and the call-back file into line.\n"
  "Meant for a nightly cron job or systemd timer.")
set(CPACK_PACKAGE_CONTACT "Keldran maintainers <keldran@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

if(KELDRAN_TESTS)
  # Checks that need a tool from Debian exit 77 when it is missing (a skip), unless CI is set.
  set(KELDRAN_CHECKS ${PROJECT_SOURCE_DIR}/tests/install)
  add_test(NAME man_page COMMAND bash ${KELDRAN_CHECKS}/check-man-page.sh ${PROJECT_SOURCE_DIR}/doc/keldran.1)
  add_test(NAME systemd_units
           COMMAND bash ${KELDRAN_CHECKS}/check-units.sh ${PROJECT_SOURCE_DIR}/contrib ${PROJECT_SOURCE_DIR}/doc
                   $<TARGET_FILE:keldran>)
  add_test(NAME installed_files COMMAND bash ${KELDRAN_CHECKS}/check-install.sh ${PROJECT_BINARY_DIR})
  add_test(NAME package_files COMMAND bash ${KELDRAN_CHECKS}/check-package.sh ${PROJECT_BINARY_DIR})
  add_test(NAME sample_summary COMMAND bash ${KELDRAN_CHECKS}/check-sample.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(man_page systemd_units installed_files package_files sample_summary
                       PROPERTIES SKIP_RETURN_CODE 77)
endif()
