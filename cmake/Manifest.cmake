# Reads the payload's manifest, payload/manifest.tsv, the one list of the
# fourteen entries, and makes from it what the build needs:
#
#   BREVMARK_MANIFEST_FILE      the manifest's path
#   BREVMARK_PAYLOAD_FILES      the file names in manifest order
#   BREVMARK_PAYLOAD_MARKS      the names of the fifteen marks, in order
#   BREVMARK_PAYLOAD_<name>     the file name of the entry <name> (Tool,
#                               Shortcut, TrainSSSArchive, ...)
#   BREVMARK_MANIFEST_READER    tools/manifest.py, the Python tools' reader
#   BREVMARK_MANIFEST_INCLUDE   the folder of the C++ manifest,
#                               payload_manifest.h: the enum of the entries,
#                               the marks, the destinations as one run of
#                               ASCII texts and the stack size that the
#                               longest of them needs; and the
#                               declaration and bounds of the scenes' member
#                               table, which each payload's object library
#                               defines (tools/scene_members.py, through
#                               brevmark_scene_members below)
#
# The manifest is a configure dependency: an edit makes CMake run again, which
# writes the header anew only when its text changes, so that what includes it
# is compiled again exactly then.
set(BREVMARK_MANIFEST_FILE "${CMAKE_CURRENT_LIST_DIR}/../payload/manifest.tsv")
cmake_path(NORMAL_PATH BREVMARK_MANIFEST_FILE)
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${BREVMARK_MANIFEST_FILE}")
set(BREVMARK_MANIFEST_INCLUDE "${CMAKE_BINARY_DIR}/generated")
set(BREVMARK_MANIFEST_READER "${CMAKE_CURRENT_LIST_DIR}/../tools/manifest.py")
cmake_path(NORMAL_PATH BREVMARK_MANIFEST_READER)

file(STRINGS "${BREVMARK_MANIFEST_FILE}" manifest_lines ENCODING UTF-8)
set(BREVMARK_PAYLOAD_FILES)
set(BREVMARK_PAYLOAD_SCENE_FILES)
set(enumerators)
set(marks)
set(run)
set(longest 0)
set(index 0)
set(scene_archives 0)
foreach(line IN LISTS manifest_lines)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${line}")
  list(LENGTH fields count)
  if(NOT count EQUAL 6)
    message(FATAL_ERROR "${BREVMARK_MANIFEST_FILE}: not six tab-separated fields: ${line}")
  endif()
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 3 destination)
  list(GET fields 4 format)
  if(format STREQUAL "7z archive")
    math(EXPR scene_archives "${scene_archives} + 1")
  endif()
  if(NOT name MATCHES "^[A-Z][A-Za-z0-9]*$")
    message(FATAL_ERROR "${BREVMARK_MANIFEST_FILE}: ${name} is not a name for code")
  endif()
  if(NOT destination MATCHES "^\\\\[ -!#-~]+$")
    message(FATAL_ERROR "${BREVMARK_MANIFEST_FILE}: the destination of ${name} is not a path that begins "
                        "with a backslash, in printable ASCII without quotes")
  endif()
  list(APPEND BREVMARK_PAYLOAD_FILES "${file}")
  if(format STREQUAL "7z archive")
    list(APPEND BREVMARK_PAYLOAD_SCENE_FILES "${file}")
  endif()
  set(BREVMARK_PAYLOAD_${name} "${file}")
  string(APPEND enumerators "  ${name}Entry,  // ${file}\n")
  if(index LESS 10)
    list(APPEND marks "PayloadMark0${index}")
  else()
    list(APPEND marks "PayloadMark${index}")
  endif()
  string(REPLACE "\\" "\\\\" literal "${destination}")
  string(APPEND run " \\\n    \"${literal}\\0\"")
  string(LENGTH "${destination}" length)
  if(length GREATER longest)
    set(longest ${length})
  endif()
  math(EXPR index "${index} + 1")
endforeach()
if(index LESS 10)
  list(APPEND marks "PayloadMark0${index}")
else()
  list(APPEND marks "PayloadMark${index}")
endif()
math(EXPR destination_length "${longest} + 1")
set(BREVMARK_PAYLOAD_MARKS ${marks})
list(JOIN marks ", " mark_list)
list(JOIN marks "[], " mark_declarations)

file(CONFIGURE OUTPUT "${BREVMARK_MANIFEST_INCLUDE}/payload_manifest.h" @ONLY CONTENT
"// Made by cmake/Manifest.cmake from payload/manifest.tsv: do not edit.
#pragma once

// The payload's entries in manifest order.
enum PayloadEntryName : int {
@enumerators@  PayloadEntryCount
};

// The marks around the entries: entry n runs from mark n to mark n + 1.
extern \"C\" {
extern const unsigned char @mark_declarations@[];
}
#define PAYLOAD_MARKS @mark_list@

// The entries' destinations, each ended by a zero, in manifest order.
#define PAYLOAD_DESTINATIONS@run@

// The longest destination with its end, in characters.
const size_t DestinationLength = @destination_length@;

// The scenes' members: what the archiver leaves in the scene's folder for
// each archive (entries of format \"7z archive\", in manifest order), read
// from the archives at build time. They depend on the payload, not on the
// manifest, so each payload's object library defines them (made by
// tools/scene_members.py); this header gives their shape and bounds, which
// the definitions static_assert. Per scene, SceneMemberCounts[n] members;
// all scenes' members in order have their sizes in SceneMemberSizes and
// their destinations, the path joined to InstallDir (\\benchmark\\<name>,
// ASCII), in SceneMemberDestinations, one run each ended by a zero, as the
// entries' destinations are.
const int SceneArchiveCount = @scene_archives@;
const uint32_t SceneMemberLimit = 64;          // members of one scene at most
const size_t MemberDestinationLength = 128;    // a member's destination with its end, at most
extern const uint32_t SceneMemberCounts[SceneArchiveCount];
extern const uint64_t SceneMemberSizes[];
extern const char SceneMemberDestinations[];
")

# brevmark_scene_members(<target> <folder> <stamp> <out var>): the C++ source
# of the scenes' member table of the payload in <folder>, made at build time
# after the payload check's <stamp>, from the listing beside the folder,
# <folder>.scene_members.tsv, where there is one (the tests' fixture), else
# from the archives by the host's 7-Zip.
function(brevmark_scene_members target folder stamp out)
  set(tool "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/scene_members.py")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_scene_members.cpp")
  set(inputs "${tool}" "${BREVMARK_MANIFEST_READER}" "${BREVMARK_MANIFEST_FILE}"
             "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/check_payload.py" "${stamp}")
  if(EXISTS "${folder}.scene_members.tsv")
    list(APPEND inputs "${folder}.scene_members.tsv")
  else()
    foreach(name IN LISTS BREVMARK_PAYLOAD_SCENE_FILES)
      list(APPEND inputs "${folder}/${name}")
    endforeach()
  endif()
  add_custom_command(
    OUTPUT "${source}"
    COMMAND "${Python3_EXECUTABLE}" "${tool}" "${folder}" "${source}"
    DEPENDS ${inputs}
    COMMENT "Listing the scenes' members in ${folder}"
    VERBATIM)
  set(${out} "${source}" PARENT_SCOPE)
endfunction()
