# Debian packages, one per install component:
#   libtalvik<major>  (component "runtime")      the shared library and its soname link
#   libtalvik-dev     (component "development")  headers, CMake package, pkg-config file,
#                                                and the unversioned libtalvik.so link
# Build them from a tree configured with -DCMAKE_INSTALL_PREFIX=/usr, so that
# the library lands in the multiarch directory:
#   cmake -S . -B build-deb -DCMAKE_INSTALL_PREFIX=/usr && cmake --build build-deb
#   (cd build-deb && cpack -G DEB)

# A project that builds talvik inside its own tree packages itself.
if(NOT CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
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
set(CPACK_COMPONENTS_ALL runtime development)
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
# A shlibs file for packages built against the library; CPack adds the
# ldconfig calls to postinst and postrm by itself.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
find_program(TALVIK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TALVIK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
else()
  # Without dpkg-dev the dependencies are the C and C++ runtimes, unversioned.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "libtalvik-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "C++ application logging library (development files)
talvik writes stream-style log statements of four severities to per-severity
log files, standard error, the system log, e-mail and host sinks.
This package holds the headers, the CMake package (find_package(talvik)) and
the pkg-config file (pkg-config talvik).")

# A source package of the tree as it is, without builds and git metadata.
set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/fuzz/build[^/]*/")

include(CPack)

cpack_add_component(runtime DISPLAY_NAME "Shared library")
cpack_add_component(development DISPLAY_NAME "Development files" DEPENDS runtime)
