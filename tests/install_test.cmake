# Installs a build tree into a fresh prefix and checks what a user gets:
# bin/morvel, which runs; share/man/man1/morvel.1.gz, the manual page of
# the source tree with the version in its footer, which man renders and
# groff reads without a warning; the shell completions; the licence and
# the changelog in share/doc/morvel, the copyright file in Debian's
# machine-readable form with the licence of LICENSE.
#
#   cmake -DBUILD_DIR=<build tree> -DPREFIX=<scratch prefix> -DVERSION=<version> -P install_test.cmake
foreach(var BUILD_DIR PREFIX VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_test.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

set(program "${PREFIX}/bin/morvel")
set(page "${PREFIX}/share/man/man1/morvel.1.gz")
set(source "${CMAKE_CURRENT_LIST_DIR}/..")
foreach(file "${program}" "${page}" "${PREFIX}/share/bash-completion/completions/morvel"
             "${PREFIX}/share/zsh/vendor-completions/_morvel" "${PREFIX}/share/doc/morvel/copyright"
             "${PREFIX}/share/doc/morvel/changelog.gz")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The installed program runs: alone it prints the usage text and exits with 1.
execute_process(COMMAND "${program}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT out MATCHES "\nUsage: morvel \\[-\\(123cks\\)\\] inputfile" OR NOT err STREQUAL "")
  message(FATAL_ERROR "the installed morvel does not run as built (${rc}):\n${out}${err}")
endif()

# The page is the source's but for its footer, which gives the version.
execute_process(COMMAND gzip -dc "${page}" RESULT_VARIABLE rc OUTPUT_VARIABLE installed)
file(READ "${source}/morvel.1" wanted)
string(REGEX REPLACE "(\n\\.TH MORVEL 1 [^ ]+ )\"morvel\"" "\\1\"morvel ${VERSION}\"" wanted "${wanted}")
if(NOT rc EQUAL 0 OR NOT installed STREQUAL wanted)
  message(FATAL_ERROR "the installed page is not morvel.1 of the source tree with \"morvel ${VERSION}\" in its footer")
endif()
foreach(pair "completions/morvel.bash=bash-completion/completions/morvel"
             "completions/_morvel=zsh/vendor-completions/_morvel" "debian/copyright=doc/morvel/copyright")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${source}/${from}" "${PREFIX}/share/${to}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "share/${to} is not ${from} of the source tree")
  endif()
endforeach()
# The copyright file gives LICENSE's holder and text: its one License
# paragraph, lines indented by a space and a blank line written " .".
file(READ "${source}/LICENSE" licence)
file(READ "${source}/debian/copyright" copyright)
string(REGEX MATCH "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$" _ "${licence}")
set(holder "${CMAKE_MATCH_1}")
set(licence_text "${CMAKE_MATCH_2}")
string(REGEX MATCH "\nFiles: \\*\nCopyright: ([^\n]+)\nLicense: Expat\n(.*)$" _ "${copyright}")
set(copyright_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "(^|\n) \\.\n" "\\1\n" copyright_text "${CMAKE_MATCH_2}")
string(REGEX REPLACE "(^|\n) " "\\1" copyright_text "${copyright_text}")
if(NOT copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: morvel\n"
   OR holder STREQUAL "" OR NOT copyright_holder STREQUAL holder OR NOT copyright_text STREQUAL licence_text)
  message(FATAL_ERROR "debian/copyright does not give LICENSE's notice (${holder}) and text in the machine-readable form")
endif()
execute_process(COMMAND gzip -dc "${PREFIX}/share/doc/morvel/changelog.gz" OUTPUT_VARIABLE changelog)
if(NOT changelog MATCHES "^morvel \\(${VERSION}\\) ")
  message(FATAL_ERROR "the changelog does not begin with version ${VERSION}:\n${changelog}")
endif()

find_program(MAN man)
if(MAN)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env MANPAGER=cat MANWIDTH=80 LC_ALL=C "${MAN}" -l "${page}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "NAME\n +morvel - list a binary file")
    message(FATAL_ERROR "man -l ${page} (${rc}):\n${err}${out}")
  endif()
  # A word broken at a line end would break a quoted message, which a
  # search would then not find.
  if(out MATCHES "[A-Za-z]-\n")
    string(REGEX MATCH "[^\n]*[A-Za-z]-\n[^\n]*" broken "${out}")
    message(FATAL_ERROR "man -l ${page} hyphenates a word at 80 columns:\n${broken}")
  endif()
else()
  message(STATUS "no man on this machine: the page is not rendered")
endif()

# The page read by the two formatters that warn of its faults, each where
# the machine has it.
set(text "${PREFIX}/morvel.1")
file(WRITE "${text}" "${installed}")
find_program(GROFF groff)
if(GROFF)
  execute_process(
    COMMAND "${GROFF}" -man -Tutf8 -ww -z "${text}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "groff warns about the manual page (${rc}):\n${err}")
  endif()
endif()
find_program(MANDOC mandoc)
if(MANDOC)
  execute_process(
    COMMAND "${MANDOC}" -Tlint "${text}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
    message(FATAL_ERROR "mandoc -Tlint finds fault with the manual page (${rc}):\n${out}${err}")
  endif()
endif()

file(REMOVE_RECURSE "${PREFIX}")
