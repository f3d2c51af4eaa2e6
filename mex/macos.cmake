# The macOS deliverables, feedersweep.mexmaci64 (x86-64) and
# feedersweep.mexmaca64 (Apple Silicon): a loadable bundle (MH_BUNDLE)
# exporting only the two entry points (feedersweep.exports) and linking libmx
# and libmex through the run-path search list (@rpath/libmx.dylib: the host
# says where they are), the system's C++ runtime and the Cocoa framework.
#
# libmx and libmex are linked through stubs made from our own list of what the
# gateway imports (host-imports.txt), so the bundle needs no host installation
# to link, here or on a Mac.
include(host-imports.cmake)
if(FEEDERSWEEP_ARM64)
  set(bundleTarget arm64-macos)
  set(bundleSuffix .mexmaca64)
else()
  set(bundleTarget x86_64-macos)
  set(bundleSuffix .mexmaci64)
endif()
# Stubs for each deliverable from its own list: prefix host (the module) or
# engine (the study engine).
function(feedersweep_host_stubs prefix output)
  set(stubs)
  foreach(library libmx libmex)
    list(TRANSFORM ${prefix}_${library}_functions PREPEND _ OUTPUT_VARIABLE symbols)
    list(JOIN symbols ", " symbols)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${prefix}-${library}.tbd)
    file(CONFIGURE OUTPUT ${stub} CONTENT "--- !tapi-tbd
tbd-version: 4
targets: [ ${bundleTarget} ]
install-name: '@rpath/${library}.dylib'
exports:
  - targets: [ ${bundleTarget} ]
    symbols: [ ${symbols} ]
...
")
    list(APPEND stubs ${stub})
  endforeach()
  set(${output} ${stubs} PARENT_SCOPE)
endfunction()
feedersweep_host_stubs(host hostStubs)
feedersweep_host_stubs(engine engineStubs)

add_library(feedersweep_bundle MODULE $<TARGET_OBJECTS:fs_gateway>)
set_target_properties(feedersweep_bundle PROPERTIES OUTPUT_NAME feedersweep PREFIX "" SUFFIX ${bundleSuffix}
                      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
target_link_libraries(feedersweep_bundle PRIVATE fs_call ${hostStubs} "-framework Cocoa")
# No -dead_strip_dylibs: it would drop Cocoa, whose symbols the module does not use.
target_link_options(feedersweep_bundle PRIVATE -Wl,-dead_strip
                    -Wl,-exported_symbols_list,${CMAKE_CURRENT_SOURCE_DIR}/feedersweep.exports)
set_property(TARGET feedersweep_bundle APPEND PROPERTY LINK_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/feedersweep.exports ${hostStubs})

# The study engine, feedersweep_engine.mexmaci64 or .mexmaca64, built the
# same way from its own list of imports.
add_library(feedersweep_engine_bundle MODULE $<TARGET_OBJECTS:fs_engine_gateway>)
set_target_properties(feedersweep_engine_bundle PROPERTIES OUTPUT_NAME feedersweep_engine PREFIX ""
                      SUFFIX ${bundleSuffix} LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
target_link_libraries(feedersweep_engine_bundle PRIVATE fs_study ${engineStubs} "-framework Cocoa")
target_link_options(feedersweep_engine_bundle PRIVATE -Wl,-dead_strip
                    -Wl,-exported_symbols_list,${CMAKE_CURRENT_SOURCE_DIR}/feedersweep.exports)
set_property(TARGET feedersweep_engine_bundle APPEND PROPERTY LINK_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/feedersweep.exports ${engineStubs})
