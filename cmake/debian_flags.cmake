# With MORVEL_DEBIAN_FLAGS (the release preset, which the package is built
# from), the program is built with the flags that Debian builds its
# packages with: hardening (stack protector, fortified calls, format
# checks, read-only relocations) and -ffile-prefix-map, which keeps the
# source's path out of the program, so that a build elsewhere gives the
# same bytes. They are dpkg-buildflags' answer on the machine that builds,
# asked at every configure, rather than a copy kept in a preset: it
# follows the architecture and the dpkg release, and a packager's
# DEB_BUILD_MAINT_OPTIONS and DEB_CXXFLAGS_APPEND, as debhelper's builds
# do; and the README's package command needs nothing exported first.
#
# The flags go in front of the build type's, so that Release's -O3, which
# the benchmarks measure, stands over dpkg-buildflags' -O2. CMake has no
# CPPFLAGS: they join the compiler's flags.
#
# Without dpkg-buildflags (dpkg-dev), the program is built all the same,
# with a warning; the package is then refused (see package_config.cmake.in).
option(MORVEL_DEBIAN_FLAGS "Build with the flags of dpkg-buildflags" OFF)
set(MORVEL_DEBIAN_FLAGS_MISSING OFF)
if(MORVEL_DEBIAN_FLAGS)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
endif()
if(MORVEL_DEBIAN_FLAGS AND NOT DPKG_BUILDFLAGS)
  message(WARNING "No dpkg-buildflags (from dpkg-dev): the program is built without Debian's flags")
  set(MORVEL_DEBIAN_FLAGS_MISSING ON)
elseif(MORVEL_DEBIAN_FLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # The prefix map is made from the folder that dpkg-buildflags runs in.
    execute_process(COMMAND "${DPKG_BUILDFLAGS}" --get ${kind} WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE debian_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  string(PREPEND CMAKE_CXX_FLAGS "${debian_CPPFLAGS} ${debian_CXXFLAGS} ")
  string(PREPEND CMAKE_EXE_LINKER_FLAGS "${debian_LDFLAGS} ")
  message(STATUS "Debian's build flags: ${debian_CPPFLAGS} ${debian_CXXFLAGS}; ${debian_LDFLAGS}")
endif()
