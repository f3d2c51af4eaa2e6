# Windows builds, native (MinGW-w64) or cross from Linux.

# Every program and DLL carries its own copy of the GCC runtime (and of
# winpthreads, in the tests that call POSIX thread functions), so none needs
# the compiler's DLLs at run time. Exceptions still cross DLL boundaries (the
# stand-in host's error function throws through the module): on x86-64
# Windows unwinding follows the system's SEH tables, which every copy reads
# alike, and GCC matches exception types by name.
# The runtime's symbols are kept out of the export tables of our DLLs, which
# would otherwise export every global symbol, the runtime's included.
if(MINGW)
  add_link_options(-static -Wl,--exclude-libs,libgcc_eh.a)
endif()

# Windows finds a program's DLLs in the program's own folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# Cross builds run their programs (tests, test discovery) under wine, with a
# prefix of their own in the build tree.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_HOST_WIN32)
  find_program(FEEDERSWEEP_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
  set(FEEDERSWEEP_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${PROJECT_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
  # Wine maps the Linux root to drive Z:, so build-tree paths handed to a
  # Windows program need that drive in front.
  set(FEEDERSWEEP_HOST_PATH_PREFIX "Z:")
endif()
