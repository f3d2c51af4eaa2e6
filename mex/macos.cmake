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
set(hostStubs)
foreach(library libmx libmex)
  list(TRANSFORM host_${library}_functions PREPEND _ OUTPUT_VARIABLE symbols)
  list(JOIN symbols ", " symbols)
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${library}.tbd)
  file(CONFIGURE OUTPUT ${stub} CONTENT "--- !tapi-tbd
tbd-version: 4
targets: [ ${bundleTarget} ]
install-name: '@rpath/${library}.dylib'
exports:
  - targets: [ ${bundleTarget} ]
    symbols: [ ${symbols} ]
...
")
  list(APPEND hostStubs ${stub})
endforeach()

add_library(feedersweep_bundle MODULE $<TARGET_OBJECTS:fs_gateway>)
set_target_properties(feedersweep_bundle PROPERTIES OUTPUT_NAME feedersweep PREFIX "" SUFFIX ${bundleSuffix}
                      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
target_link_libraries(feedersweep_bundle PRIVATE fs_solver ${hostStubs} "-framework Cocoa")
# No -dead_strip_dylibs: it would drop Cocoa, whose symbols the module does not use.
target_link_options(feedersweep_bundle PRIVATE -Wl,-dead_strip
                    -Wl,-exported_symbols_list,${CMAKE_CURRENT_SOURCE_DIR}/feedersweep.exports)
set_property(TARGET feedersweep_bundle APPEND PROPERTY LINK_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/feedersweep.exports ${hostStubs})
