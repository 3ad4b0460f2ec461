# The Debian package that `cmake --workflow --preset package` makes from the
# release build: morvel_<version>_<architecture>.deb, with the program, the
# manual page, the copyright file, the changelog and the shell completions.
# Two builds of one commit give the same bytes (see package_config.cmake.in).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvel)
set(CPACK_PACKAGE_VENDOR "The morvel developers")
# Whoever builds the package for others sets this to their own name and
# address. The default's domain is reserved (RFC 2606), so that no mail
# meant for the maintainer reaches a stranger.
set(MORVEL_MAINTAINER "The morvel developers <maintainers@morvel.invalid>"
  CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${MORVEL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MORVEL_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# CPack 3.25 has no variable for Multi-Arch, and writes each field's value
# as it is given: the field rides on Priority's line. foreign: the package
# is a program, which satisfies a dependency of a package of any
# architecture.
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional\nMulti-Arch: foreign")
# Depends: from the shared libraries the program links, by dpkg-shlibdeps;
# and libcrypto's package, which dpkg-shlibdeps cannot see, since the
# program opens that library only when a checksum line comes.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl${MORVEL_OPENSSL_MAJOR} (>= ${OPENSSL_VERSION})")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hexadecimal listings of binary files and back")
# The extended description, in lines that fit 80 columns; CPack indents
# them for the control file.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "morvel turns a binary file into a hexadecimal text listing of 16, 24 or\n"
  "32 bytes a line, with or without a column of the printable characters;\n"
  "runs of one byte fold into repeat lines. From such a listing, written to\n"
  "a file or captured from a console, it rebuilds the exact bytes, and it\n"
  "reports a transfer that lost or changed lines. It also splits a file\n"
  "into pieces of 16 KB.")

# What cpack checks and sets when it runs: the tools and flags the package
# needs, and its dates, SOURCE_DATE_EPOCH when the packager sets it, else
# the date of the last commit.
find_package(Git QUIET)
configure_file(cmake/package_config.cmake.in package_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/package_config.cmake")

# The documentation folder: the copyright file in Debian's machine-readable
# form, and the changelog that Debian asks of every package, dated as the
# release.
set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME}")
install(FILES debian/copyright DESTINATION "${doc_dir}")
configure_file(cmake/changelog.in changelog @ONLY)
add_custom_command(OUTPUT changelog.gz
  COMMAND gzip -9nkf changelog
  DEPENDS "${PROJECT_BINARY_DIR}/changelog" VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS changelog.gz)
install(FILES "${PROJECT_BINARY_DIR}/changelog.gz" DESTINATION "${doc_dir}")
include(CPack)
