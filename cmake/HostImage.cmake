# The host image: installer and platform code over our own Win32 layer, with
# the sanitizers on everything that the tests run.
set(SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${SANITIZERS})
add_link_options(${SANITIZERS})

add_library(w32layer STATIC
    w32layer/calls.cpp w32layer/commandline.cpp w32layer/controls.cpp w32layer/files.cpp w32layer/handles.cpp
    w32layer/heap.cpp w32layer/messagebox.cpp w32layer/modules.cpp w32layer/processes.cpp w32layer/settings.cpp
    w32layer/shell.cpp w32layer/threads.cpp w32layer/upcase.cpp w32layer/windows.cpp)
target_include_directories(w32layer PUBLIC w32layer/include w32layer)
# The per-user registry, which a host file can keep from one process to the next.
target_sources(w32layer PRIVATE w32layer/registry.cpp)
# Security descriptors of files and folders, and the access check of another user.
target_sources(w32layer PRIVATE w32layer/security.cpp)

add_library(brevmark_platform STATIC ${PLATFORM_SOURCES})
target_compile_options(brevmark_platform PRIVATE ${IMAGE_FLAGS})
target_link_libraries(brevmark_platform PUBLIC w32layer)

add_library(brevmark_shared STATIC ${SHARED_SOURCES})
target_compile_options(brevmark_shared PRIVATE ${IMAGE_FLAGS})
target_link_libraries(brevmark_shared PUBLIC brevmark_platform)

add_library(brevmark_installer STATIC ${INSTALLER_SOURCES})
target_compile_options(brevmark_installer PRIVATE ${IMAGE_FLAGS})
target_link_libraries(brevmark_installer PUBLIC brevmark_shared)

add_library(brevmark_uninstaller STATIC ${UNINSTALLER_SOURCES})
target_compile_options(brevmark_uninstaller PRIVATE ${IMAGE_FLAGS})
target_link_libraries(brevmark_uninstaller PUBLIC brevmark_shared)

# The host image carries the host uninstaller, as the Windows image carries
# the Windows one.
brevmark_payload(brevmark_payload "${BREVMARK_PAYLOAD_DIR}" IMAGE "${CMAKE_CURRENT_BINARY_DIR}/brevmark-host"
                 UNINSTALLER "${CMAKE_CURRENT_BINARY_DIR}/brevmark-uninstall-host"
                 UNINSTALLER_TARGET brevmark-uninstall-host)

add_executable(brevmark-host w32layer/host_main.cpp $<TARGET_OBJECTS:brevmark_payload>)
target_link_libraries(brevmark-host PRIVATE brevmark_installer)

# The same start, handing over to the uninstaller; it needs the payload's
# member table only.
add_executable(brevmark-uninstall-host w32layer/host_main.cpp ${brevmark_payload_SCENE_MEMBERS})
target_compile_definitions(brevmark-uninstall-host PRIVATE HOST_UNINSTALLER)
target_link_libraries(brevmark-uninstall-host PRIVATE brevmark_uninstaller)
add_dependencies(brevmark-uninstall-host brevmark_payload_check)

# The host image's whole installation, with the real payload, on the drive of a
# fresh Wine prefix so that the bundled archiver really runs.
add_test(NAME host_image_installs
         COMMAND ${CMAKE_SOURCE_DIR}/tests/host_image/install_under_wine_drive.sh
                 $<TARGET_FILE:brevmark-host> ${BREVMARK_PAYLOAD_DIR})
set_tests_properties(host_image_installs PROPERTIES TIMEOUT 600)

# Damaged copies of the host image (one byte of the first or the last blob,
# or of the payload's end mark, changed) install nothing and end with exit
# code 2.
add_test(NAME host_image_refuses_damage
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/host_image/damaged_image.py
                 $<TARGET_FILE:brevmark-host> ${BREVMARK_PAYLOAD_DIR})
set_tests_properties(host_image_refuses_damage PROPERTIES TIMEOUT 600)

# A registry file that is not one stops the host image before the installer
# starts (exit code 3); the answer No keeps a wrong run short and harmless.
add_test(NAME host_image_rejects_bad_registry
         COMMAND sh -c "mkdir -p \"$1/c\" && echo 'not a registry' > \"$1/registry.txt\" && W32LAYER_REGISTRY=\"$1/registry.txt\" W32LAYER_DRIVE_C=\"$1/c\" W32LAYER_ANSWERS=7 \"$0\"; test $? -eq 3"
                 $<TARGET_FILE:brevmark-host> ${CMAKE_CURRENT_BINARY_DIR}/bad-registry)
