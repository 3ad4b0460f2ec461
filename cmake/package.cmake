# The Debian package that `cmake --workflow --preset package` makes from the
# release build: morvel_<version>_<architecture>.deb, with the program, the
# manual page, the licence as the copyright file, the changelog and the
# shell completions.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvel)
set(CPACK_PACKAGE_VENDOR "The morvel developers")
set(CPACK_PACKAGE_CONTACT "The morvel developers <maintainers@users.noreply.c-seed-b84bb0d4.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from the shared libraries the program links, by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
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

# The documentation folder: the licence as the copyright file, and the
# changelog that Debian asks of every package, dated as the release.
set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME}")
install(FILES LICENSE DESTINATION "${doc_dir}" RENAME copyright)
configure_file(cmake/changelog.in changelog @ONLY)
add_custom_command(OUTPUT changelog.gz
  COMMAND gzip -9nkf changelog
  DEPENDS "${PROJECT_BINARY_DIR}/changelog" VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS changelog.gz)
install(FILES "${PROJECT_BINARY_DIR}/changelog.gz" DESTINATION "${doc_dir}")
include(CPack)
