# Lays the fourteen payload files into an object library: one assembler file
# that includes them back to back, in manifest order, between fifteen marks,
# and ends them with the end mark.
# The files and their order are the manifest's (payload/manifest.tsv, read by
# cmake/Manifest.cmake), from which the installer's table is made too.
include(${CMAKE_CURRENT_LIST_DIR}/Manifest.cmake)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(BREVMARK_PAYLOAD_CHECK "${CMAKE_CURRENT_LIST_DIR}/../tools/check_payload.py")
include(${CMAKE_CURRENT_LIST_DIR}/PayloadChecksum.cmake)

# A product build names the folder of its own fourteen files; left at its
# default, the folder is the one where the build makes the project's stand-in
# payload from payload/sources (cmake/StandinPayload.cmake).
set(BREVMARK_STANDIN_PAYLOAD_DIR "${CMAKE_BINARY_DIR}/payload")
set(BREVMARK_PAYLOAD_DIR "${BREVMARK_STANDIN_PAYLOAD_DIR}" CACHE PATH
    "Folder of the fourteen payload files (default: the stand-in payload that the build makes)")
if(BREVMARK_PAYLOAD_DIR STREQUAL BREVMARK_STANDIN_PAYLOAD_DIR)
  include("${CMAKE_CURRENT_LIST_DIR}/StandinPayload.cmake")
  brevmark_standin_payload("${BREVMARK_STANDIN_PAYLOAD_DIR}")
endif()

# brevmark_payload(<target> <folder> UNINSTALLER <file> [UNINSTALLER_TARGET <target>] [NO_FORMAT_CHECK]
#                  [IMAGE <image file>]):
# an OBJECT library holding the payload from <folder>. At build time, before
# anything is assembled from the folder, tools/check_payload.py checks every
# file against its manifest entry and prints the manifest with what it found:
# errors (a missing or empty file, one of 2 GiB or more, a file that would
# break the installation or the product) stop the build, and then the image
# file IMAGE is removed, so that no image of an earlier payload stays in the
# build folder; warnings (what differs from the manifest's description but
# installs) are printed and the build goes on. NO_FORMAT_CHECK keeps only the
# presence and size checks, for a test payload of stand-in bytes.
#
# The check runs again whenever a payload file, the manifest or the check
# itself changes:
# it names the files it read in a depfile, so a folder that lacks a file still
# reaches the check and its message rather than stopping the build tool. The
# assembler file, and so every image, waits for the check's stamp.
#
# UNINSTALLER <file> (required): the uninstaller's image that the installer
# carries and writes beside the installed files, laid out between the marks
# UninstallerImage and UninstallerImageEnd in a section of its own (.uninst
# in the Windows image, which cmake/payload_last.ld places before the
# resources). It is the project's own program, not a payload file: it is not
# in the payload's checksum, and the image's size counts it as a part of its
# own (tools/image_layout.py). A target that builds the file is named by
# UNINSTALLER_TARGET, so that the payload waits for it.
function(brevmark_payload target folder)
  cmake_parse_arguments(PAYLOAD "NO_FORMAT_CHECK" "IMAGE;UNINSTALLER;UNINSTALLER_TARGET" "" ${ARGN})
  if(NOT PAYLOAD_UNINSTALLER)
    message(FATAL_ERROR "brevmark_payload(${target}): no UNINSTALLER file: the installer carries one")
  endif()
  if(WIN32)
    set(section ".section .payload,\"dr\"")
  else()
    set(section ".section .rodata.payload,\"a\",@progbits")
  endif()
  set(text "/* Generated from ${folder}: do not edit. */\n${section}\n.p2align 4\n")
  set(depends)
  foreach(name mark IN ZIP_LISTS BREVMARK_PAYLOAD_FILES BREVMARK_PAYLOAD_MARKS)
    string(APPEND text ".globl ${mark}\n${mark}:\n")
    if(DEFINED name)  # not after the last mark
      set(file "${folder}/${name}")
      string(APPEND text ".incbin \"${file}\"\n")
      list(APPEND depends "${file}")
    endif()
  endforeach()
  # The end mark after the last blob: the filler byte up to 16 bytes before
  # the next multiple of 512 from the first mark, then the 16 bytes of the
  # mark, and PayloadEnd where they end. In the Windows image the section
  # starts on a page, so it ends exactly at its file alignment and the file's
  # last byte is the mark's: a download cut short by any number of bytes
  # loses some of the mark (a loader reads what is missing as zeros), which
  # the installer checks before anything else. The filler and the mark are
  # the installer's (installer/integrity.cpp) and tools/image_layout.py's.
  list(GET BREVMARK_PAYLOAD_MARKS 0 first)
  string(APPEND text ".fill -(. - ${first} + 16) & 511, 1, 0xA5\n"
                     ".ascii \"Brevmark payload\"\n"
                     ".globl PayloadEnd\nPayloadEnd:\n")
  if(WIN32)
    string(APPEND text ".section .uninst,\"dr\"\n")
  else()
    string(APPEND text ".section .rodata.uninst,\"a\",@progbits\n")
  endif()
  string(APPEND text ".globl UninstallerImage\nUninstallerImage:\n.incbin \"${PAYLOAD_UNINSTALLER}\"\n"
                     ".globl UninstallerImageEnd\nUninstallerImageEnd:\n")
  if(NOT WIN32)
    string(APPEND text ".section .note.GNU-stack,\"\",@progbits\n")
  endif()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}.s")
  file(CONFIGURE OUTPUT "${source}" CONTENT "${text}" @ONLY)

  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.checked")
  # What the check reads besides the payload: the manifest, and for the
  # formats the JPEG reader it shares with the stand-in's recipe.
  set(options)
  set(check_inputs "${BREVMARK_PAYLOAD_CHECK}" "${BREVMARK_MANIFEST_READER}" "${BREVMARK_MANIFEST_FILE}")
  if(PAYLOAD_NO_FORMAT_CHECK)
    set(options --no-formats)
  else()
    list(APPEND check_inputs "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/jpeg_segments.py")
  endif()
  if(PAYLOAD_IMAGE)
    list(APPEND options --drop "${PAYLOAD_IMAGE}")
  endif()
  # The stand-in payload's files are made by the build: the check waits for them.
  set(made)
  if(folder STREQUAL BREVMARK_STANDIN_PAYLOAD_DIR AND TARGET brevmark_standin_payload)
    set(made ${depends})
  endif()
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" -E remove -f "${stamp}"
    COMMAND "${Python3_EXECUTABLE}" "${BREVMARK_PAYLOAD_CHECK}" ${options} --stamp "${stamp}"
            --depfile "${stamp}.d" "${folder}"
    DEPENDS ${check_inputs} ${made}
    DEPFILE "${stamp}.d"
    COMMENT "Checking the payload in ${folder}"
    VERBATIM)
  add_custom_target(${target}_check DEPENDS "${stamp}")
  if(made)
    add_dependencies(${target}_check brevmark_standin_payload)
  endif()
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${stamp};${PAYLOAD_UNINSTALLER}")
  brevmark_scene_members(${target} "${folder}" "${stamp}" members)  # the scenes' member table
  # for the uninstaller, which needs the table without the payload
  set(${target}_SCENE_MEMBERS "${members}" PARENT_SCOPE)
  add_library(${target} OBJECT "${source}" "${members}")
  add_dependencies(${target} ${target}_check)
  if(PAYLOAD_UNINSTALLER_TARGET)
    add_dependencies(${target} ${PAYLOAD_UNINSTALLER_TARGET})
  endif()
  brevmark_payload_checksum(${target} "${folder}" "${stamp}" ${BREVMARK_PAYLOAD_FILES})
endfunction()
