# The Windows image: PE32+ GUI program whose entry point is the installation
# sequence itself. Linked without the C runtime's start-up code; it imports
# only the system libraries that it calls and msvcrt for memcpy and memset.
enable_language(RC)

set(IMAGE_NAME BrevmarkForMaxwell)  # no "setup" or "install": Windows treats those names specially

# The image code is compiled for size (-Oz) and optimised again as one
# program when the image is linked (link-time optimisation): small wrappers
# are inlined across files, what no call reaches is dropped, and equal texts
# are stored once. No -ffunction-sections or -fdata-sections: for PE objects
# the first pads every function to 16 bytes, the second puts zero-initialised
# variables into .data, in the file, rather than into .bss.
add_library(brevmark_platform STATIC ${PLATFORM_SOURCES})
target_compile_options(brevmark_platform PRIVATE ${IMAGE_FLAGS} -Oz
                                                 -fno-stack-protector)

# The system libraries whose calls the platform code makes.
target_link_libraries(brevmark_platform PUBLIC kernel32 user32 shell32 ole32 comctl32)

add_library(brevmark_installer STATIC ${INSTALLER_SOURCES})
target_compile_options(brevmark_installer PRIVATE ${IMAGE_FLAGS} -Oz
                                                  -fno-stack-protector)
target_link_libraries(brevmark_installer PUBLIC brevmark_platform)
set_target_properties(brevmark_platform brevmark_installer PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)

brevmark_payload(brevmark_payload "${BREVMARK_PAYLOAD_DIR}")

# The toolchain's default linker script with the import tables in .rdata
# (tools/image_linker_script.py says why), made again when ld or the tool changes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(IMAGE_LINKER_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/${IMAGE_NAME}.ld)
add_custom_command(
  OUTPUT ${IMAGE_LINKER_SCRIPT}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/image_linker_script.py ${CMAKE_LINKER}
          ${IMAGE_LINKER_SCRIPT}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/image_linker_script.py ${CMAKE_LINKER}
  COMMENT "Deriving the image's linker script from ${CMAKE_LINKER}"
  VERBATIM)
add_custom_target(${IMAGE_NAME}_linker_script DEPENDS ${IMAGE_LINKER_SCRIPT})

add_executable(${IMAGE_NAME} WIN32 resources/installer.rc $<TARGET_OBJECTS:brevmark_payload>)
set_target_properties(${IMAGE_NAME} PROPERTIES LINKER_LANGUAGE CXX LINK_DEPENDS ${IMAGE_LINKER_SCRIPT}
                                                INTERPROCEDURAL_OPTIMIZATION ON)
add_dependencies(${IMAGE_NAME} ${IMAGE_NAME}_linker_script)
target_link_libraries(${IMAGE_NAME} PRIVATE brevmark_installer)
target_link_options(${IMAGE_NAME} PRIVATE -Oz -Wl,-T,${IMAGE_LINKER_SCRIPT}
    -nostdlib -nostartfiles -Wl,--entry,InstallerEntry -Wl,--subsystem,windows:5.2
    -Wl,--major-os-version,5 -Wl,--minor-os-version,2
    -Wl,--gc-sections -Wl,--no-insert-timestamp -Wl,--build-id=none -s
    -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${IMAGE_NAME}.map)
target_link_libraries(${IMAGE_NAME} PRIVATE -lmsvcrt -lgcc)

add_test(NAME image_properties
         COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/image/check_image.py
                 $<TARGET_FILE:${IMAGE_NAME}> ${CMAKE_CURRENT_BINARY_DIR}/${IMAGE_NAME}.map
                 ${CMAKE_SOURCE_DIR}/resources)
add_test(NAME image_reproducible
         COMMAND ${CMAKE_SOURCE_DIR}/tests/image/check_reproducible.sh ${CMAKE_SOURCE_DIR}
                 ${BREVMARK_PAYLOAD_DIR} $<TARGET_FILE:${IMAGE_NAME}>)
add_test(NAME image_size COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/image-size
                                 --payload ${BREVMARK_PAYLOAD_DIR} $<TARGET_FILE:${IMAGE_NAME}>)
