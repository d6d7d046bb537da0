# The firmware linked into a Linux program: one relocatable object whose globals sit in the sections
# fw_data and fw_bss (see fw_sections.ld), with the firmware's reset entry renamed so that it does not
# clash with the host program's main.
set(VELSO_FW_PARTIAL ${CMAKE_BINARY_DIR}/velso_fw_partial.o)
add_custom_command(
    OUTPUT ${VELSO_FW_PARTIAL}
    COMMAND ${CMAKE_LINKER} -r -T ${VELSO_ROOT}/cmake/fw_sections.ld -o ${VELSO_FW_PARTIAL}
            $<TARGET_OBJECTS:velso_fw>
    COMMAND ${CMAKE_OBJCOPY} --redefine-sym main=velso_fw_main ${VELSO_FW_PARTIAL}
    COMMAND ${CMAKE_COMMAND} -DOBJ=${VELSO_FW_PARTIAL} -DREADELF=${CMAKE_READELF}
            -DSANITIZE=${VELSO_SANITIZE} -P ${VELSO_ROOT}/cmake/check_no_init_array.cmake
    DEPENDS velso_fw $<TARGET_OBJECTS:velso_fw> ${VELSO_ROOT}/cmake/fw_sections.ld
    COMMAND_EXPAND_LISTS
    COMMENT "Partial link of the firmware for the simulated board")
add_custom_target(velso_fw_partial DEPENDS ${VELSO_FW_PARTIAL})

# Links the firmware object into a host program (the simulator, the tests, the benchmarks).
function(velso_link_firmware target)
    add_dependencies(${target} velso_fw_partial)
    target_link_libraries(${target} PRIVATE ${VELSO_FW_PARTIAL} velso_sim velso_fw_flags)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VELSO_FW_PARTIAL})
endfunction()
