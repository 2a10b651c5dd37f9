# The Windows image: PE32+ GUI program whose entry point is the installation
# sequence itself. Linked without the C runtime, its start-up code or its
# library: it imports only the system libraries that it calls, and a call
# that the compiler makes to memset or memcpy stops the link rather than
# bring in a C library (the services clear and copy with loops of their own,
# ClearBytes and CopyBytes).
enable_language(RC)

set(IMAGE_NAME BrevmarkForMaxwell)  # no "setup" or "install": Windows treats those names specially

# The image code is compiled for size (-Oz) and optimised again as one
# program when the image is linked (link-time optimisation): small wrappers
# are inlined across files, what no call reaches is dropped, and equal texts
# are stored once. No -ffunction-sections or -fdata-sections: for PE objects
# the first pads every function to 16 bytes, the second puts zero-initialised
# variables into .data, in the file, rather than into .bss. The small code
# model (-mcmodel=small, also for the link, where the code is made): the
# image imports no data from a library, so its references to data of other
# objects, such as the payload's marks, need no pointer in between (.refptr).
# Arrays get the alignment the ABI asks for (-malign-data=abi), not 32 bytes
# from 32 bytes of size on, which only padded the image's tables and texts.
add_library(brevmark_platform STATIC ${PLATFORM_SOURCES})
target_compile_options(brevmark_platform PRIVATE ${IMAGE_FLAGS} -Oz -mcmodel=small -malign-data=abi
                                                 -fno-stack-protector)

# The system libraries whose calls the platform code makes.
target_link_libraries(brevmark_platform PUBLIC kernel32 user32 shell32 ole32 comctl32)
# ADVAPI32 for the installation folder's security descriptor and the registry
# service (the linker imports only what is called: nothing in the image calls
# the registry yet).
target_link_libraries(brevmark_platform PUBLIC advapi32)

set(IMAGE_CODE_FLAGS ${IMAGE_FLAGS} -Oz -mcmodel=small -malign-data=abi -fno-stack-protector)
add_library(brevmark_shared STATIC ${SHARED_SOURCES})
target_compile_options(brevmark_shared PRIVATE ${IMAGE_CODE_FLAGS})
target_link_libraries(brevmark_shared PUBLIC brevmark_platform)
add_library(brevmark_installer STATIC ${INSTALLER_SOURCES})
target_compile_options(brevmark_installer PRIVATE ${IMAGE_CODE_FLAGS})
target_link_libraries(brevmark_installer PUBLIC brevmark_shared)
add_library(brevmark_uninstaller STATIC ${UNINSTALLER_SOURCES})
target_compile_options(brevmark_uninstaller PRIVATE ${IMAGE_CODE_FLAGS})
target_link_libraries(brevmark_uninstaller PUBLIC brevmark_shared)
set_target_properties(brevmark_platform brevmark_shared brevmark_installer brevmark_uninstaller
                      PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)

# The uninstaller, which the installer carries and writes as
# C:\Brevmark_Maxwell\Uninstall.exe: linked as the installer is, from the
# same services, with its own resources (a manifest that asks for no
# elevation and names the Windows versions it knows, a version resource, the
# product's icon). It calls RegDeleteTreeW, which came with Vista: its header
# says so (subsystem 6.0).
set(UNINSTALLER_NAME BrevmarkUninstall)
set(UNINSTALLER_IMAGE "${CMAKE_CURRENT_BINARY_DIR}/${UNINSTALLER_NAME}${CMAKE_EXECUTABLE_SUFFIX}")
brevmark_payload(brevmark_payload "${BREVMARK_PAYLOAD_DIR}"
                 IMAGE "${CMAKE_CURRENT_BINARY_DIR}/${IMAGE_NAME}${CMAKE_EXECUTABLE_SUFFIX}"
                 UNINSTALLER "${UNINSTALLER_IMAGE}" UNINSTALLER_TARGET ${UNINSTALLER_NAME})
configure_file(resources/uninstaller.manifest.xml.in "${BREVMARK_MANIFEST_INCLUDE}/uninstaller.manifest.xml" @ONLY)
add_executable(${UNINSTALLER_NAME} WIN32 resources/uninstaller.rc ${brevmark_payload_SCENE_MEMBERS})
add_dependencies(${UNINSTALLER_NAME} brevmark_payload_check)
target_include_directories(${UNINSTALLER_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/installer)
set_target_properties(${UNINSTALLER_NAME} PROPERTIES LINKER_LANGUAGE CXX INTERPROCEDURAL_OPTIMIZATION ON)
target_compile_options(${UNINSTALLER_NAME} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${IMAGE_CODE_FLAGS}>)
target_link_libraries(${UNINSTALLER_NAME} PRIVATE brevmark_uninstaller -lgcc)
target_link_options(
  ${UNINSTALLER_NAME} PRIVATE -Oz -mcmodel=small -malign-data=abi -nostdlib -nostartfiles
  -Wl,--entry,UninstallerEntry -Wl,--subsystem,windows:6.0 -Wl,--major-os-version,6 -Wl,--minor-os-version,0
  -Wl,--gc-sections -Wl,--no-insert-timestamp -Wl,--build-id=none -s -Wl,--tsaware -Wl,--fatal-warnings
  -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${UNINSTALLER_NAME}.map)

# The image is linked once, with the toolchain's default linker script and
# cmake/payload_last.ld added to it: the sections in the toolchain's order
# (code, data, read-only data, unwind data, imports, resources, relocations)
# and the payload after them all, last in the file. Then
# tools/image_layout.py moves the payload's bytes to the next page boundary
# in the file, so that a loader can map them rather than read them into
# memory, prints the layout, and checks it and the size (it removes the image
# and fails the build when something is off).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(IMAGE_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/payload_last.ld)
add_executable(${IMAGE_NAME} WIN32 resources/installer.rc $<TARGET_OBJECTS:brevmark_payload>)
# linked again when the script or the step after the link changes
set_target_properties(
  ${IMAGE_NAME}
  PROPERTIES LINKER_LANGUAGE CXX INTERPROCEDURAL_OPTIMIZATION ON
             LINK_DEPENDS "${IMAGE_LINKER_SCRIPT};${CMAKE_SOURCE_DIR}/tools/image_layout.py;${CMAKE_SOURCE_DIR}/tools/pe.py")
target_link_libraries(${IMAGE_NAME} PRIVATE brevmark_installer)
target_link_options(
  ${IMAGE_NAME} PRIVATE -Oz -mcmodel=small -malign-data=abi -nostdlib -nostartfiles -Wl,--entry,InstallerEntry
  -Wl,--subsystem,windows:5.2 -Wl,--major-os-version,5 -Wl,--minor-os-version,2 -Wl,--gc-sections
  -Wl,--no-insert-timestamp -Wl,--build-id=none -s
  # on a terminal server, Windows then spares the image its compatibility
  # shadowing of the registry and of INI files, meant for older programs
  -Wl,--tsaware
  # e.g. "base relocation for section ... above .reloc section": the image
  # would lose relocations, and with them its ASLR
  -Wl,--fatal-warnings -Wl,-T,${IMAGE_LINKER_SCRIPT} -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${IMAGE_NAME}.map)
target_link_libraries(${IMAGE_NAME} PRIVATE -lgcc)  # the stack probe for large frames
add_custom_command(
  TARGET ${IMAGE_NAME} POST_BUILD
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/image_layout.py --payload ${BREVMARK_PAYLOAD_DIR}
          $<TARGET_FILE:${IMAGE_NAME}>
  COMMENT "Placing the payload of ${IMAGE_NAME} on a page boundary and checking the layout"
  VERBATIM)

# The image checks read the imports with pefile too (Debian's python3-pefile,
# which tools/setup installs for the system's python3): the build's
# interpreter if it has pefile, else the system's.
set(IMAGE_CHECK_PYTHON "")
foreach(candidate ${Python3_EXECUTABLE} /usr/bin/python3)
  execute_process(COMMAND ${candidate} -c "import pefile" RESULT_VARIABLE no_pefile OUTPUT_QUIET ERROR_QUIET)
  if(NOT no_pefile)
    set(IMAGE_CHECK_PYTHON ${candidate})
    break()
  endif()
endforeach()
if(NOT IMAGE_CHECK_PYTHON)
  message(FATAL_ERROR "The image checks need pefile for Python 3 (Debian: python3-pefile; tools/setup installs it)")
endif()
find_program(LLVM_READOBJ llvm-readobj REQUIRED)

add_test(NAME image_properties
         COMMAND ${IMAGE_CHECK_PYTHON} ${CMAKE_SOURCE_DIR}/tests/image/check_image.py
                 $<TARGET_FILE:${IMAGE_NAME}> ${CMAKE_CURRENT_BINARY_DIR}/${IMAGE_NAME}.map
                 ${CMAKE_SOURCE_DIR}/resources ${LLVM_READOBJ} ${CMAKE_OBJDUMP})
add_test(NAME image_layout
         COMMAND ${IMAGE_CHECK_PYTHON} ${CMAKE_SOURCE_DIR}/tests/image/test_image_layout.py
                 $<TARGET_FILE:${IMAGE_NAME}> ${BREVMARK_PAYLOAD_DIR})
add_test(NAME image_reproducible
         COMMAND ${CMAKE_SOURCE_DIR}/tests/image/check_reproducible.sh ${CMAKE_SOURCE_DIR}
                 ${BREVMARK_PAYLOAD_DIR} $<TARGET_FILE:${IMAGE_NAME}>)
add_test(NAME image_size COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/image-size
                                 --payload ${BREVMARK_PAYLOAD_DIR} $<TARGET_FILE:${IMAGE_NAME}>)

# The test image of the fault campaign, beside the product image and built
# from the same sources; nothing above changes for it.
include(cmake/FaultImage.cmake)
