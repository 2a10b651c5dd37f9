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

# brevmark_payload(<target> <folder>): an OBJECT library holding the payload
# from <folder>. Refuses a folder that lacks a file, or a file the writer could
# not take in one call (2 GiB or more).
function(brevmark_payload target folder)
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
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "Payload entry ${index} (${name}): missing: ${file}")
    endif()
    file(SIZE "${file}" size)
    if(size GREATER_EQUAL 2147483648)
      message(FATAL_ERROR "Payload entry ${index} (${name}): ${size} bytes; a payload file must be smaller than 2 GiB")
    endif()
    math(EXPR number "${index}" OUTPUT_FORMAT DECIMAL)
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
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${depends}")
  add_library(${target} OBJECT "${source}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${depends})
endfunction()
