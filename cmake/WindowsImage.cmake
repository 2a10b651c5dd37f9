# The Windows image: PE32+ GUI program whose entry point is the installation
# sequence itself. Linked without the C runtime's start-up code; it imports
# only the system libraries that it calls and msvcrt for memcpy and memset.
enable_language(RC)

set(IMAGE_NAME BrevmarkForMaxwell)  # no "setup" or "install": Windows treats those names specially

add_library(brevmark_platform STATIC ${PLATFORM_SOURCES})
target_compile_options(brevmark_platform PRIVATE ${IMAGE_FLAGS} -ffunction-sections -fdata-sections
                                                 -fno-stack-protector)

# The system libraries whose calls the platform code makes.
target_link_libraries(brevmark_platform PUBLIC kernel32 user32 shell32 ole32 comctl32)

add_library(brevmark_installer STATIC ${INSTALLER_SOURCES})
target_compile_options(brevmark_installer PRIVATE ${IMAGE_FLAGS} -ffunction-sections -fdata-sections
                                                  -fno-stack-protector)
target_link_libraries(brevmark_installer PUBLIC brevmark_platform)

brevmark_payload(brevmark_payload "${BREVMARK_PAYLOAD_DIR}")

add_executable(${IMAGE_NAME} WIN32 resources/installer.rc $<TARGET_OBJECTS:brevmark_payload>)
set_target_properties(${IMAGE_NAME} PROPERTIES LINKER_LANGUAGE CXX)
target_link_libraries(${IMAGE_NAME} PRIVATE brevmark_installer)
target_link_options(${IMAGE_NAME} PRIVATE
    -nostdlib -nostartfiles -Wl,--entry,InstallerEntry -Wl,--subsystem,windows:5.2
    -Wl,--major-os-version,5 -Wl,--minor-os-version,2
    -Wl,--gc-sections -Wl,--no-insert-timestamp -Wl,--build-id=none -s
    -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${IMAGE_NAME}.map)
target_link_libraries(${IMAGE_NAME} PRIVATE -lmsvcrt -lgcc)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME image_properties
         COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/image/check_image.py
                 $<TARGET_FILE:${IMAGE_NAME}> ${CMAKE_CURRENT_BINARY_DIR}/${IMAGE_NAME}.map
                 ${CMAKE_SOURCE_DIR}/resources)
add_test(NAME image_reproducible
         COMMAND ${CMAKE_SOURCE_DIR}/tests/image/check_reproducible.sh ${CMAKE_SOURCE_DIR}
                 ${BREVMARK_PAYLOAD_DIR} $<TARGET_FILE:${IMAGE_NAME}>)
add_test(NAME image_size COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/image-size
                                 $<TARGET_FILE:${IMAGE_NAME}>)
