# A configure without a preset, as distribution tooling runs it: a Release
# build of the program alone, unless a build type is given. Each configure
# goes into a fresh scratch tree; nothing is built.
#
#   cmake -DSOURCE_DIR=<source tree> -DSCRATCH=<scratch folder> -DGENERATOR=<generator> -P configure_test.cmake
foreach(var SOURCE_DIR SCRATCH GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "configure_test.cmake needs -D${var}=...")
  endif()
endforeach()

# configure(ARGS) configures into SCRATCH and reads two entries of its cache.
function(configure)
  file(REMOVE_RECURSE "${SCRATCH}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${SCRATCH}" -G "${GENERATOR}" ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake ${ARGN} failed (${rc}):\n${out}${err}")
  endif()
  load_cache("${SCRATCH}" READ_WITH_PREFIX cached_ CMAKE_BUILD_TYPE BUILD_TESTING)
  set(build_type "${cached_CMAKE_BUILD_TYPE}" PARENT_SCOPE)
  set(testing "${cached_BUILD_TESTING}" PARENT_SCOPE)
endfunction()

foreach(case "=Release;OFF" "-DCMAKE_BUILD_TYPE=Debug=Debug;OFF" "-DBUILD_TESTING=ON=Release;ON")
  string(REGEX MATCH "^(.*)=([^=;]*);(.*)$" _ "${case}")
  set(args "${CMAKE_MATCH_1}")
  set(want_type "${CMAKE_MATCH_2}")
  set(want_testing "${CMAKE_MATCH_3}")
  configure(${args})
  if(NOT build_type STREQUAL want_type OR NOT testing STREQUAL want_testing)
    message(FATAL_ERROR "cmake ${args}: CMAKE_BUILD_TYPE ${build_type}, BUILD_TESTING ${testing};"
                        " wanted ${want_type}, ${want_testing}")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
