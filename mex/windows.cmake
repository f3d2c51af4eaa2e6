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
# Import libraries for each deliverable from its own list: prefix host (the
# module) or engine (the study engine).
function(feedersweep_import_libraries prefix output)
  set(libraries)
  foreach(library libmx libmex)
    list(JOIN ${prefix}_${library}_functions "\n    " exports)
    set(definitions ${CMAKE_CURRENT_BINARY_DIR}/${prefix}-${library}.def)
    file(CONFIGURE OUTPUT ${definitions} CONTENT "LIBRARY ${library}.dll\nEXPORTS\n    ${exports}\n")
    set(importLibrary ${CMAKE_CURRENT_BINARY_DIR}/${prefix}-${library}.imports.a)
    add_custom_command(OUTPUT ${importLibrary}
                       COMMAND ${CMAKE_DLLTOOL} --input-def ${definitions} --dllname ${library}.dll
                               --output-lib ${importLibrary}
                       DEPENDS ${definitions}
                       COMMENT "Import library for ${library}.dll (${prefix})")
    list(APPEND libraries ${importLibrary})
  endforeach()
  add_custom_target(fs_${prefix}_imports DEPENDS ${libraries})
  set(${output} ${libraries} PARENT_SCOPE)
endfunction()
feedersweep_import_libraries(host importLibraries)
feedersweep_import_libraries(engine engineImportLibraries)

add_library(feedersweep_mexw64 MODULE $<TARGET_OBJECTS:fs_gateway> feedersweep.def)
set_target_properties(feedersweep_mexw64 PROPERTIES OUTPUT_NAME feedersweep PREFIX "" SUFFIX ".mexw64"
                      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(feedersweep_mexw64 fs_host_imports)
target_link_libraries(feedersweep_mexw64 PRIVATE fs_call ${importLibraries})
target_link_options(feedersweep_mexw64 PRIVATE -Wl,--gc-sections)

# The study engine, feedersweep_engine.mexw64, built the same way from its
# own list of imports.
add_library(feedersweep_engine_mexw64 MODULE $<TARGET_OBJECTS:fs_engine_gateway> feedersweep.def)
set_target_properties(feedersweep_engine_mexw64 PROPERTIES OUTPUT_NAME feedersweep_engine PREFIX "" SUFFIX ".mexw64"
                      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(feedersweep_engine_mexw64 fs_engine_imports)
target_link_libraries(feedersweep_engine_mexw64 PRIVATE fs_study ${engineImportLibraries})
target_link_options(feedersweep_engine_mexw64 PRIVATE -Wl,--gc-sections)
