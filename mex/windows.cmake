# The Windows deliverable, feedersweep.mexw64: a DLL exporting the two entry
# points by name (feedersweep.def), importing only libmx.dll, libmex.dll and
# system DLLs. The GCC runtime is linked in (see cmake/windows.cmake), and the
# gateway catches every exception, so none reaches a host built with another
# compiler.
#
# The import libraries come from our own list of what the gateway imports
# (host-imports.txt), not from a host installation, so the same file loads in
# MATLAB and against the stand-in host.
include(host-imports.cmake)
set(importLibraries)
foreach(library libmx libmex)
  list(JOIN host_${library}_functions "\n    " exports)
  set(definitions ${CMAKE_CURRENT_BINARY_DIR}/${library}.def)
  file(CONFIGURE OUTPUT ${definitions} CONTENT "LIBRARY ${library}.dll\nEXPORTS\n    ${exports}\n")
  set(importLibrary ${CMAKE_CURRENT_BINARY_DIR}/${library}.imports.a)
  add_custom_command(OUTPUT ${importLibrary}
                     COMMAND ${CMAKE_DLLTOOL} --input-def ${definitions} --dllname ${library}.dll
                             --output-lib ${importLibrary}
                     DEPENDS ${definitions}
                     COMMENT "Import library for ${library}.dll")
  list(APPEND importLibraries ${importLibrary})
endforeach()
add_custom_target(fs_host_imports DEPENDS ${importLibraries})

add_library(feedersweep_mexw64 MODULE $<TARGET_OBJECTS:fs_gateway> feedersweep.def)
set_target_properties(feedersweep_mexw64 PROPERTIES OUTPUT_NAME feedersweep PREFIX "" SUFFIX ".mexw64"
                      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(feedersweep_mexw64 fs_host_imports)
target_link_libraries(feedersweep_mexw64 PRIVATE fs_solver ${importLibraries})
target_link_options(feedersweep_mexw64 PRIVATE -Wl,--gc-sections)
