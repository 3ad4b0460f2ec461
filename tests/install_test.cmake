# Installs a build tree into a fresh prefix and checks what a user gets:
# bin/morvel, which runs, and share/man/man1/morvel.1, the manual page of
# the source tree, which man renders and groff reads without a warning.
#
#   cmake -DBUILD_DIR=<build tree> -DPREFIX=<scratch prefix> -P install_test.cmake
foreach(var BUILD_DIR PREFIX)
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
set(page "${PREFIX}/share/man/man1/morvel.1")
foreach(file "${program}" "${page}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The installed program runs: alone it prints the usage text and exits with 1.
execute_process(COMMAND "${program}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT out MATCHES "\nUsage: morvel \\[-\\(123cks\\)\\] inputfile" OR NOT err STREQUAL "")
  message(FATAL_ERROR "the installed morvel does not run as built (${rc}):\n${out}${err}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${page}"
                        "${CMAKE_CURRENT_LIST_DIR}/../morvel.1" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed page differs from morvel.1 in the source tree")
endif()

find_program(MAN man)
if(MAN)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env MANPAGER=cat MANWIDTH=80 "${MAN}" -l "${page}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "NAME\n +morvel - list a binary file")
    message(FATAL_ERROR "man -l ${page} (${rc}):\n${err}${out}")
  endif()
else()
  message(STATUS "no man on this machine: the page is not rendered")
endif()

find_program(GROFF groff)
if(GROFF)
  execute_process(
    COMMAND "${GROFF}" -man -Tutf8 -ww -z "${page}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "groff warns about ${page} (${rc}):\n${err}")
  endif()
endif()

file(REMOVE_RECURSE "${PREFIX}")
