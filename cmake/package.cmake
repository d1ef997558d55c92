# What is installed besides the program, and the Debian package of it all: cpack -G DEB in the
# build directory makes kronlog_VERSION_ARCH.deb, installing into /usr.

set(CPACK_PACKAGE_NAME kronlog)
set(CPACK_PACKAGE_VENDOR "the kronlog authors")
set(CPACK_PACKAGE_CONTACT "the kronlog authors <kronlog@example.org>")

# The manual page is installed with the version in its title line. It and the changelog are
# compressed as Debian wants them, with no name or time stamp in the gzip header.
file(READ ${PROJECT_SOURCE_DIR}/doc/kronlog.1 manual)
string(REGEX REPLACE "^(\\.TH [^\n]* \"kronlog)\"" "\\1 ${PROJECT_VERSION}\"" manual "${manual}")
file(WRITE ${PROJECT_BINARY_DIR}/kronlog.1 "${manual}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/kronlog.1)
# The package's changelog names only the release; the changes are in the history of the sources.
string(TIMESTAMP release_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/changelog "kronlog (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${release_date}
")
add_custom_command(OUTPUT kronlog.1.gz changelog.gz
  COMMAND gzip -9nkf kronlog.1 changelog
  DEPENDS ${PROJECT_BINARY_DIR}/kronlog.1 ${PROJECT_BINARY_DIR}/changelog)
add_custom_target(package_files ALL DEPENDS kronlog.1.gz changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/kronlog.1.gz DESTINATION share/man/man1)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION share/doc/kronlog)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/kronlog RENAME copyright)
# The hourly measurement under systemd, shipped but not enabled, and the file that names its
# server: a configuration file dpkg keeps across upgrades. The correction set again at boot,
# shipped but not enabled either.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kronlog-apply.service
              ${PROJECT_SOURCE_DIR}/packaging/kronlog-ntp.service
              ${PROJECT_SOURCE_DIR}/packaging/kronlog-ntp.timer
        DESTINATION /lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/default-kronlog DESTINATION /etc/default
        RENAME kronlog)
file(WRITE ${PROJECT_BINARY_DIR}/conffiles "/etc/default/kronlog\n")
# The maintainer scripts make systemd read the units on install, upgrade and removal, and purge
# the timer's links and the service's state; none enables or starts anything. The scripts go
# in executable, the conffiles not.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "measure how far the system clock drifts")
# Debian shows the description as it stands: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "kronlog is a full-screen terminal program that measures how far the
computer's clock drifts. Set the clock against a reference you trust and mark
the moment; weeks later, kronlog shows the clock's error in seconds per day and
per month and in parts per million. It can also set the system time and date
by hand.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are those of the built binary, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Nettle's symbols carry no versions, so the list above names libnettle8 bare; NTS's AES-SIV came
# with Nettle 3.6. GnuTLS is loaded at run time for the key exchange, so no list of the binary's
# libraries names it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libnettle8 (>= 3.6), libgnutls30 (>= 3.6.14)")
include(CPack)
