# zlib, optional: with it FLAGS_compress_rotated_logs gzips closed log
# files; without it the library builds and works, and the setting says once
# on standard error that compression is unavailable.
option(TALVIK_WITH_ZLIB "Compress rotated log files with zlib when it is found" ON)

set(TALVIK_HAVE_ZLIB OFF)
set(TALVIK_CONFIG_NEEDS_ZLIB OFF)
set(TALVIK_PC_ZLIB "")
if(TALVIK_WITH_ZLIB)
  find_package(ZLIB QUIET)
  if(ZLIB_FOUND)
    set(TALVIK_HAVE_ZLIB ON)
    # The static library compiles its units into talvik_objects.
    if(TARGET talvik_objects)
      set(compiled talvik_objects)
      # Programs linking the archive link zlib themselves.
      set(TALVIK_CONFIG_NEEDS_ZLIB ON)
      set(TALVIK_PC_ZLIB " -lz")
    else()
      set(compiled talvik)
    endif()
    target_link_libraries(${compiled} PRIVATE ZLIB::ZLIB)
    target_compile_definitions(${compiled} PRIVATE TALVIK_HAVE_ZLIB=1)
    if(NOT compiled STREQUAL "talvik")
      target_link_libraries(talvik PRIVATE ZLIB::ZLIB)
    endif()
    message(STATUS "talvik: zlib ${ZLIB_VERSION_STRING} found: rotated logs can be compressed")
  else()
    message(STATUS "talvik: zlib not found (Debian: zlib1g-dev): log compression unavailable")
  endif()
else()
  message(STATUS "talvik: built without zlib (TALVIK_WITH_ZLIB=OFF): log compression unavailable")
endif()
