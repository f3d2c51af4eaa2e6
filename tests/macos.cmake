# The macOS bundle cannot be loaded on this side: its structure is checked
# instead (Xcode's objdump and nm are LLVM's too).
find_program(FEEDERSWEEP_LLVM_OBJDUMP NAMES llvm-objdump-14 llvm-objdump objdump REQUIRED)
find_program(FEEDERSWEEP_LLVM_NM NAMES llvm-nm-14 llvm-nm nm REQUIRED)
foreach(bundle feedersweep_bundle feedersweep_engine_bundle)
  add_test(NAME macos_${bundle}_structure
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_macos_bundle.sh $<TARGET_FILE:${bundle}>
                   ${FEEDERSWEEP_LLVM_OBJDUMP} ${FEEDERSWEEP_LLVM_NM} $<TARGET_FILE:fs_solver>)
endforeach()
