# Debian packages, one per install component:
#   libtalvik<major>  (component "runtime")      the shared library and its soname link
#   libtalvik-dev     (component "development")  headers, CMake package, pkg-config file,
#                                                and the unversioned libtalvik.so link
#   libtalvik<major>-dbgsym (.ddeb)             the library's debug symbols
# scripts/package-deb.sh builds them: a tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr (the library lands in the multiarch directory)
# and with tests, benchmarks and examples off, so that only the library is
# built before cpack runs.

# A project that builds talvik inside its own tree packages itself, and the
# packages carry the shared library.
if(NOT TALVIK_TOP_LEVEL OR NOT TALVIK_BUILD_SHARED)
  return()
endif()

# Every installed file must belong to one of the two packages: a rule without
# a COMPONENT lands in "Unspecified", which no package would carry.
get_cmake_property(TALVIK_INSTALL_COMPONENTS COMPONENTS)
if(NOT "runtime" IN_LIST TALVIK_INSTALL_COMPONENTS OR
   NOT "development" IN_LIST TALVIK_INSTALL_COMPONENTS OR
   "Unspecified" IN_LIST TALVIK_INSTALL_COMPONENTS)
  message(WARNING "talvik packaging is disabled: every install() rule needs COMPONENT runtime "
                  "or COMPONENT development (found components: ${TALVIK_INSTALL_COMPONENTS})")
  return()
endif()

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "talvik packages will install into ${CMAKE_INSTALL_PREFIX}; "
                 "configure with -DCMAKE_INSTALL_PREFIX=/usr for system packages")
endif()

set(CPACK_PACKAGE_NAME "talvik")
set(CPACK_PACKAGE_VENDOR "talvik")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "talvik maintainers <maintainers@talvik.invalid>")
# The packages install under the configured prefix, the one the library
# directory was chosen for (with /usr, the multiarch directory).
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")

set(CPACK_GENERATOR "DEB")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development debug)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The -dev package depends on the exact runtime package version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "libtalvik${PROJECT_VERSION_MAJOR}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "libs")
# The first line of each description is the package's synopsis.
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "C++ application logging library
talvik writes stream-style log statements of four severities to per-severity
log files, standard error, the system log, e-mail and host sinks, and offers
CHECK assertions and a failure signal handler.
This package holds the shared library.")
# The shlibs file and the dependencies are written here rather than by
# CPack's generators, which would also add ldconfig calls to the maintainer
# scripts; dpkg's ldconfig trigger refreshes the linker cache instead.
# debian/package-config.cmake runs at package time and asks dpkg-shlibdeps
# for the runtime dependencies of the built library, or reads them from its
# NEEDED entries; the list here is the last resort, when neither works.
set(TALVIK_DEB_SHLIBS ${PROJECT_BINARY_DIR}/debian/shlibs)
file(WRITE ${TALVIK_DEB_SHLIBS}
     "libtalvik ${PROJECT_VERSION_MAJOR} libtalvik${PROJECT_VERSION_MAJOR} (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${TALVIK_DEB_SHLIBS}
    ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
if(TALVIK_HAVE_ZLIB)
  string(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ", zlib1g")
endif()
if(TALVIK_HAVE_OPENSSL)
  string(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ", libssl3")
endif()
if(TALVIK_HAVE_LIBSYSTEMD)
  string(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ", libsystemd0")
endif()
set(CPACK_TALVIK_LIBRARY_ARCHITECTURE "${CMAKE_LIBRARY_ARCHITECTURE}")
set(TALVIK_DEB_LIBRARY $<TARGET_FILE:talvik>)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/debian/package-config.cmake
     INPUT ${PROJECT_SOURCE_DIR}/cmake/debian/package-config.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/debian/package-config.cmake)

# The library ships stripped; its debug symbols go into libtalvik<major>-dbg,
# under /usr/lib/debug/.build-id where gdb and debuginfod clients look.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME "libtalvik${PROJECT_VERSION_MAJOR}-dbg")
set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION "debug")
set(CPACK_COMPONENT_DEBUG_DESCRIPTION "C++ application logging library (debug symbols)
talvik writes stream-style log statements of four severities to per-severity
log files, standard error, the system log, e-mail and host sinks.
This package holds the debug symbols of the shared library.")
install(CODE "
  set(library \"${TALVIK_DEB_LIBRARY}\")
  execute_process(COMMAND readelf -n \"\${library}\" OUTPUT_VARIABLE notes)
  string(REGEX MATCH \"Build ID: ([0-9a-f]+)\" found \"\${notes}\")
  if(NOT found)
    message(FATAL_ERROR \"\${library} has no GNU build id\")
  endif()
  string(SUBSTRING \"\${CMAKE_MATCH_1}\" 0 2 head)
  string(SUBSTRING \"\${CMAKE_MATCH_1}\" 2 -1 tail)
  set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/\${head}\")
  file(MAKE_DIRECTORY \"\${dir}\")
  execute_process(COMMAND objcopy --only-keep-debug --compress-debug-sections
                          \"\${library}\" \"\${dir}/\${tail}.debug\" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"objcopy failed on \${library}\")
  endif()
  file(CHMOD \"\${dir}/\${tail}.debug\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  " COMPONENT debug EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "libtalvik-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "C++ application logging library (development files)
talvik writes stream-style log statements of four severities to per-severity
log files, standard error, the system log, e-mail and host sinks.
This package holds the headers, the CMake package (find_package(talvik)) and
the pkg-config file (pkg-config talvik).")

# Each package carries the copyright and changelog files Debian asks for.
find_program(TALVIK_GZIP gzip)
if(TALVIK_GZIP)
  set(TALVIK_DEB_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  add_custom_command(OUTPUT ${TALVIK_DEB_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
    COMMAND ${TALVIK_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > ${TALVIK_DEB_CHANGELOG}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
    VERBATIM)
  add_custom_target(talvik_deb_changelog ALL DEPENDS ${TALVIK_DEB_CHANGELOG})
endif()
foreach(component runtime development debug)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  if(TALVIK_GZIP)
    install(FILES ${TALVIK_DEB_CHANGELOG}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endif()
endforeach()

# A source package of the tree as it is, without builds and git metadata.
set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/fuzz/build[^/]*/")

include(CPack)

cpack_add_component(runtime DISPLAY_NAME "Shared library")
cpack_add_component(development DISPLAY_NAME "Development files" DEPENDS runtime)
cpack_add_component(debug DISPLAY_NAME "Debug symbols" DEPENDS runtime)
