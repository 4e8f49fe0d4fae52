# Optional libraries of the remote sinks, found at configure time: OpenSSL
# for tls:// remote syslog, libsystemd for the journal sink. Each one missing
# leaves its feature out and says so once here; the rest of the library
# builds and works without it (the feature then reports, when asked for,
# that this build lacks it). TALVIK_WITH_<NAME>=OFF leaves a library out
# even when it is installed, to build and test that case.

option(TALVIK_WITH_OPENSSL "TLS for the remote syslog sink (tls://), when OpenSSL is found" ON)
option(TALVIK_WITH_LIBSYSTEMD "The journal sink, when libsystemd is found" ON)

# The static library compiles its units into talvik_objects; programs that
# link the archive then link these libraries themselves.
if(TARGET talvik_objects)
  set(talvik_sinks_compiled talvik_objects)
else()
  set(talvik_sinks_compiled talvik)
endif()

set(TALVIK_HAVE_OPENSSL OFF)
set(TALVIK_CONFIG_NEEDS_OPENSSL OFF)
set(TALVIK_PC_OPENSSL "")
if(TALVIK_WITH_OPENSSL)
  find_package(OpenSSL 1.1.1 QUIET)
  if(OpenSSL_FOUND)
    set(TALVIK_HAVE_OPENSSL ON)
    target_link_libraries(${talvik_sinks_compiled} PRIVATE OpenSSL::SSL OpenSSL::Crypto)
    if(NOT talvik_sinks_compiled STREQUAL "talvik")
      target_link_libraries(talvik PRIVATE OpenSSL::SSL OpenSSL::Crypto)
      set(TALVIK_CONFIG_NEEDS_OPENSSL ON)
      set(TALVIK_PC_OPENSSL " -lssl -lcrypto")
    endif()
    message(STATUS "talvik: OpenSSL ${OPENSSL_VERSION} found: tls:// remote syslog")
  else()
    message(STATUS "talvik: OpenSSL not found (Debian: libssl-dev): tls:// remote syslog is left out")
  endif()
else()
  message(STATUS "talvik: built without OpenSSL (TALVIK_WITH_OPENSSL=OFF): tls:// remote syslog is left out")
endif()
target_compile_definitions(${talvik_sinks_compiled}
  PRIVATE TALVIK_HAVE_OPENSSL=$<BOOL:${TALVIK_HAVE_OPENSSL}>)

set(TALVIK_HAVE_LIBSYSTEMD OFF)
set(TALVIK_PC_LIBSYSTEMD "")
if(TALVIK_WITH_LIBSYSTEMD)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(TALVIK_LIBSYSTEMD QUIET libsystemd)
  endif()
  if(TALVIK_LIBSYSTEMD_FOUND)
    set(TALVIK_HAVE_LIBSYSTEMD ON)
    # Plain paths rather than an imported target: an exported static
    # library can name them without a find step of the consumer's.
    target_include_directories(${talvik_sinks_compiled} PRIVATE ${TALVIK_LIBSYSTEMD_INCLUDE_DIRS})
    target_link_libraries(${talvik_sinks_compiled} PRIVATE ${TALVIK_LIBSYSTEMD_LINK_LIBRARIES})
    if(NOT talvik_sinks_compiled STREQUAL "talvik")
      target_link_libraries(talvik PRIVATE ${TALVIK_LIBSYSTEMD_LINK_LIBRARIES})
      set(TALVIK_PC_LIBSYSTEMD " -lsystemd")
    endif()
    message(STATUS "talvik: libsystemd ${TALVIK_LIBSYSTEMD_VERSION} found: the journal sink")
  else()
    message(STATUS "talvik: libsystemd not found (Debian: libsystemd-dev): the journal sink is left out")
  endif()
else()
  message(STATUS "talvik: built without libsystemd (TALVIK_WITH_LIBSYSTEMD=OFF): the journal sink is left out")
endif()
target_compile_definitions(${talvik_sinks_compiled}
  PRIVATE TALVIK_HAVE_LIBSYSTEMD=$<BOOL:${TALVIK_HAVE_LIBSYSTEMD}>)
