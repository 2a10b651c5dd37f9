# The payload's checksum, recorded in the image beside the payload itself:
# tools/payload_checksum.py writes a C source with the CRC-32 of the payload
# files in manifest order, made again whenever a file or the tool changes, and
# the source joins the payload's object library. Every payload gets its own:
# the product's and the tests' fixture alike. It waits for the payload check's
# stamp, which is made anew whenever a payload file changes, so that a folder
# that lacks a file reaches the check and its message first.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(BREVMARK_PAYLOAD_CHECKSUM_TOOL "${CMAKE_CURRENT_LIST_DIR}/../tools/payload_checksum.py")

# brevmark_payload_checksum(<payload object library> <folder> <check stamp> <file names in manifest order...>)
function(brevmark_payload_checksum target folder stamp)
  set(files)
  foreach(name IN LISTS ARGN)
    list(APPEND files "${folder}/${name}")
  endforeach()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_checksum.c")
  add_custom_command(
    OUTPUT "${source}"
    COMMAND "${Python3_EXECUTABLE}" "${BREVMARK_PAYLOAD_CHECKSUM_TOOL}" "${source}" ${files}
    DEPENDS "${stamp}" "${BREVMARK_PAYLOAD_CHECKSUM_TOOL}"
    COMMENT "Recording the checksum of the payload in ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}")
endfunction()
