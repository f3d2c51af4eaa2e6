# The macOS deliverables: an x86-64 bundle for macOS 10.14 or later, or with
# CMAKE_OSX_ARCHITECTURES=arm64 (preset macos-arm64) an Apple Silicon bundle
# for macOS 11, the first system that runs on it.
#
# On a Mac this only fixes the target and the system's clang and SDK do the
# rest. Elsewhere it cross-compiles: clang-14 targeting macOS, compiling
# against Debian's libc++ headers with the glibc C headers beneath them (both
# lay out what the module uses, memory, math and exceptions, as macOS does), and
# ld64.lld-14 linking against stub files of our own (macos-sysroot/) in place
# of an SDK. Those stubs list every symbol the module may import from the
# system, so a link that needs anything else fails; see macos-sysroot/README.md.
set(CMAKE_OSX_ARCHITECTURES x86_64 CACHE STRING "The bundle's one architecture: x86_64 or arm64")
if(CMAKE_OSX_ARCHITECTURES STREQUAL "arm64")
  set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0 CACHE STRING "Oldest macOS the bundle loads on")
  set(darwinVersion 20.0)  # Darwin 20 is macOS 11
elseif(CMAKE_OSX_ARCHITECTURES STREQUAL "x86_64")
  set(CMAKE_OSX_DEPLOYMENT_TARGET 10.14 CACHE STRING "Oldest macOS the bundle loads on")
  set(darwinVersion 18.0)  # Darwin 18 is macOS 10.14
else()
  message(FATAL_ERROR "CMAKE_OSX_ARCHITECTURES must be x86_64 or arm64 (one bundle per architecture), not '${CMAKE_OSX_ARCHITECTURES}'")
endif()

if(NOT CMAKE_HOST_APPLE)
  set(CMAKE_SYSTEM_NAME Darwin)
  set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_OSX_ARCHITECTURES})
  set(CMAKE_SYSTEM_VERSION ${darwinVersion})

  set(CMAKE_C_COMPILER clang-14)
  set(CMAKE_CXX_COMPILER clang++-14)
  set(CMAKE_C_COMPILER_TARGET ${CMAKE_OSX_ARCHITECTURES}-apple-macos${CMAKE_OSX_DEPLOYMENT_TARGET})
  set(CMAKE_CXX_COMPILER_TARGET ${CMAKE_OSX_ARCHITECTURES}-apple-macos${CMAKE_OSX_DEPLOYMENT_TARGET})
  set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
  set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "")
  set(CMAKE_INSTALL_NAME_TOOL llvm-install-name-tool-14 CACHE FILEPATH "")

  # Headers: libc++ first, then clang's own, then glibc's, those of the same
  # processor (for arm64 the AArch64 cross C library's). macOS's clang
  # predefines nullability keywords under names glibc uses for attributes;
  # libc++'s localization layer would want macOS's xlocale, which the module
  # does not use.
  if(CMAKE_OSX_ARCHITECTURES STREQUAL "arm64")
    set(glibcHeaders "-nostdlibinc -idirafter /usr/aarch64-linux-gnu/include")
  else()
    set(glibcHeaders "-idirafter /usr/include/x86_64-linux-gnu -idirafter /usr/include")
  endif()
  set(crossHeaders "-nostdinc++ -isystem /usr/lib/llvm-14/include/c++/v1 -U__nonnull -U__nullable -U__null_unspecified -D_GNU_SOURCE -D_LIBCPP_HAS_NO_LOCALIZATION ${glibcHeaders}")
  set(CMAKE_C_FLAGS_INIT "${crossHeaders}")
  set(CMAKE_CXX_FLAGS_INIT "${crossHeaders}")

  # Linking: ld64.lld against the stubs. The linker version tells clang that
  # the linker takes -platform_version, as every ld64 since Xcode 10 does.
  set(crossLink "-Wno-unused-command-line-argument -stdlib=libc++ --ld-path=/usr/bin/ld64.lld-14 -mlinker-version=609 -isysroot ${CMAKE_CURRENT_LIST_DIR}/macos-sysroot")
  # clang would add the directories of LIBRARY_PATH, Linux libraries, to the
  # search; -lc++ must find the stub.
  set(CMAKE_C_LINKER_LAUNCHER env -u LIBRARY_PATH)
  set(CMAKE_CXX_LINKER_LAUNCHER env -u LIBRARY_PATH)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${crossLink}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "${crossLink}")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "${crossLink}")

  # Compiler checks build static libraries: an executable would need more of
  # the system than the stubs allow.
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(CMAKE_FIND_ROOT_PATH ${CMAKE_CURRENT_LIST_DIR}/macos-sysroot)
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()
