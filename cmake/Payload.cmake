# Lays the fourteen payload files into an object library: one assembler file
# that includes them back to back, in manifest order, between fifteen marks.
# The order here is the manifest's; the installer's table names the same files.
set(BREVMARK_PAYLOAD_FILES
    Brevmark_Maxwell.exe
    7za.exe
    Brevmark_Maxwell.lnk
    TrainSSS.vum
    Absolute.vum
    TrainSSS_Quarl_1mn.jpg
    Absolute_Quarl_1mn.jpg
    Bottles_Quarl_1mn.jpg
    Bottles_Quarl_1mn_gpu.jpg
    Brevmark_Maxwell_PC.pdf
    GetCamerasM2.py
    GetCamerasM3.py
    GetCamerasM4.py
    GetCamerasM5.py)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(BREVMARK_PAYLOAD_CHECK "${CMAKE_CURRENT_LIST_DIR}/../tools/check_payload.py")
include(${CMAKE_CURRENT_LIST_DIR}/PayloadChecksum.cmake)

# brevmark_payload(<target> <folder> [NO_FORMAT_CHECK]): an OBJECT library
# holding the payload from <folder>. Refuses at configure time a folder that
# lacks a file, or a file the writer could not take in one call (2 GiB or
# more). At build time, before anything is assembled from the folder,
# tools/check_payload.py checks every file against its manifest entry (format,
# machine and subsystem of the executables, 7z header sizes, JPEG end) and
# prints the manifest; a bad file stops the build. NO_FORMAT_CHECK keeps only
# the presence and size checks, for a test payload of stand-in bytes.
function(brevmark_payload target folder)
  cmake_parse_arguments(PAYLOAD "NO_FORMAT_CHECK" "" "" ${ARGN})
  if(WIN32)
    set(section ".section .payload,\"dr\"")
  else()
    set(section ".section .rodata.payload,\"a\",@progbits")
  endif()
  set(text "/* Generated from ${folder}: do not edit. */\n${section}\n.p2align 4\n")
  set(depends)
  set(index 0)
  foreach(name IN LISTS BREVMARK_PAYLOAD_FILES)
    set(file "${folder}/${name}")
    math(EXPR number "${index} + 1")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "Payload entry ${number} (${name}): missing: ${file}")
    endif()
    file(SIZE "${file}" size)
    if(size GREATER_EQUAL 2147483648)
      message(FATAL_ERROR "Payload entry ${number} (${name}): ${size} bytes; a payload file must be smaller than 2 GiB")
    endif()
    if(index LESS 10)
      set(mark "PayloadMark0${index}")
    else()
      set(mark "PayloadMark${index}")
    endif()
    string(APPEND text ".globl ${mark}\n${mark}:\n.incbin \"${file}\"\n")
    list(APPEND depends "${file}")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND text ".globl PayloadMark14\nPayloadMark14:\n")
  if(NOT WIN32)
    string(APPEND text ".section .note.GNU-stack,\"\",@progbits\n")
  endif()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}.s")
  file(CONFIGURE OUTPUT "${source}" CONTENT "${text}" @ONLY)

  # The check runs again whenever a payload file or the check itself changes;
  # the assembler file, and so every image, waits for its stamp.
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.checked")
  set(options)
  if(PAYLOAD_NO_FORMAT_CHECK)
    set(options --no-formats)
  endif()
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" -E remove -f "${stamp}"
    COMMAND "${Python3_EXECUTABLE}" "${BREVMARK_PAYLOAD_CHECK}" ${options} --stamp "${stamp}" "${folder}"
    DEPENDS ${depends} "${BREVMARK_PAYLOAD_CHECK}"
    COMMENT "Checking the payload in ${folder}"
    VERBATIM)
  add_custom_target(${target}_check DEPENDS "${stamp}")
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${depends};${stamp}")
  add_library(${target} OBJECT "${source}")
  add_dependencies(${target} ${target}_check)
  brevmark_payload_checksum(${target} "${folder}" ${BREVMARK_PAYLOAD_FILES})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${depends})
endfunction()
