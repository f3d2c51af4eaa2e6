# Reads cmake/flags.txt, the flags every build system of the project shares
# (python/meson.build reads the same file), into FEEDERSWEEP_FLAGS_<name>
# lists: FEEDERSWEEP_FLAGS_everywhere, FEEDERSWEEP_FLAGS_kernel_fma, ...
set(flagsFile ${CMAKE_CURRENT_LIST_DIR}/flags.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${flagsFile})
file(STRINGS ${flagsFile} flagLines REGEX "^[A-Za-z_0-9]+[ ]*=")
foreach(line IN LISTS flagLines)
  string(REGEX MATCH "^([A-Za-z_0-9]+)[ ]*=[ ]*(.*)$" matched "${line}")
  string(STRIP "${CMAKE_MATCH_2}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(FEEDERSWEEP_FLAGS_${CMAKE_MATCH_1} ${flags})
endforeach()
foreach(name everywhere kernel_fma kernel_wide baseline)
  if(NOT DEFINED FEEDERSWEEP_FLAGS_${name})
    message(FATAL_ERROR "${flagsFile} names no flags '${name}'")
  endif()
endforeach()
