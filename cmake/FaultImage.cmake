# The Windows test image for the fault campaign (tools/campaign --windows):
# BrevmarkForMaxwell_faults, built from the same installer and platform
# sources as the product image, but with every Win32 call the code makes
# reaching the system through a shim (tests/faults/shim.cpp) that records the
# call and, when the environment says so, fails it as a real failure would.
# The product image is not touched: its libraries and link stay as they are.
#
# tests/faults/calls.tsv lists the calls, one line each. From it this file
# writes a header that the test libraries include before anything else
# (-include): it takes in the system's headers, as platform/win32.h does, then
# renames each call to its shim. A call that the code makes and the table
# lacks reaches the system directly; the check after the test libraries are
# built finds its import in their objects and fails the build.
set(FAULT_TABLE ${CMAKE_SOURCE_DIR}/tests/faults/calls.tsv)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${FAULT_TABLE})
file(STRINGS ${FAULT_TABLE} fault_lines REGEX "^[A-Za-z]")
set(fault_dir ${CMAKE_CURRENT_BINARY_DIR}/faults)
set(fault_declarations "")
set(fault_renames "")
set(fault_entries "")
set(fault_index 0)
foreach(line IN LISTS fault_lines)
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(LENGTH fields count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "tests/faults/calls.tsv: not four fields: ${line}")
  endif()
  list(GET fields 0 name)
  list(GET fields 1 failure)
  list(GET fields 2 error)
  list(GET fields 3 texts)
  set(mask 0)
  if(NOT texts STREQUAL "-")
    string(REPLACE "," ";" text_list "${texts}")
    foreach(t IN LISTS text_list)
      math(EXPR mask "${mask} | (1 << (${t} - 1))")
    endforeach()
  endif()
  if(failure STREQUAL "-")
    set(can_fail 0)
    set(failure 0)
  else()
    set(can_fail 1)
  endif()
  if(error STREQUAL "-")
    set(error NO_ERROR)
  endif()
  if(name STREQUAL "ExitProcess")
    # It never returns, and a call through a pointer would not tell the
    # compiler so: a function of its own, written in shim.cpp.
    string(APPEND fault_declarations "extern \"C\" __attribute__((noreturn)) void BrevmarkShim_ExitProcess(UINT code);\n")
    string(APPEND fault_entries "SHIM_EXIT(${name}, ${fault_index})\n")
  else()
    string(APPEND fault_declarations "extern decltype(&::${name}) const BrevmarkShim_${name};\n")
    string(APPEND fault_entries "SHIM(${name}, ${fault_index}, ${can_fail}, ${failure}, ${error}, ${mask})\n")
  endif()
  string(APPEND fault_renames "#define ${name} BrevmarkShim_${name}\n")
  math(EXPR fault_index "${fault_index} + 1")
endforeach()
file(CONFIGURE OUTPUT ${fault_dir}/fault_shim.h CONTENT
"// Made by cmake/FaultImage.cmake from tests/faults/calls.tsv: included before
// every source of the fault test image's libraries.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <aclapi.h>

${fault_declarations}
${fault_renames}")
file(CONFIGURE OUTPUT ${fault_dir}/fault_calls.inc CONTENT "${fault_entries}")

set(FAULT_FLAGS ${IMAGE_FLAGS} -Os -fno-lto -mcmodel=small -fno-stack-protector)
add_library(brevmark_platform_faults STATIC ${PLATFORM_SOURCES})
add_library(brevmark_installer_faults STATIC ${INSTALLER_SOURCES} ${SHARED_SOURCES})
foreach(library brevmark_platform_faults brevmark_installer_faults)
  target_compile_options(${library} PRIVATE ${FAULT_FLAGS} -include ${fault_dir}/fault_shim.h)
endforeach()
target_link_libraries(brevmark_installer_faults PUBLIC brevmark_platform_faults)
add_library(brevmark_fault_shim STATIC tests/faults/shim.cpp)
target_compile_options(brevmark_fault_shim PRIVATE ${FAULT_FLAGS})
target_include_directories(brevmark_fault_shim PRIVATE ${fault_dir})
target_link_libraries(brevmark_fault_shim PUBLIC kernel32 user32 shell32 ole32 comctl32 advapi32)

# No object of the test libraries may import a Win32 call itself.
set(fault_check_stamp ${fault_dir}/no_direct_imports.stamp)
add_custom_command(
  OUTPUT ${fault_check_stamp}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/faults/check_no_imports.py ${CMAKE_NM}
          $<TARGET_FILE:brevmark_platform_faults> $<TARGET_FILE:brevmark_installer_faults>
  COMMAND ${CMAKE_COMMAND} -E touch ${fault_check_stamp}
  DEPENDS brevmark_platform_faults brevmark_installer_faults ${CMAKE_SOURCE_DIR}/tests/faults/check_no_imports.py
  COMMENT "Checking that every Win32 call of the fault test image goes through its shim"
  VERBATIM)
add_custom_target(brevmark_fault_check DEPENDS ${fault_check_stamp})

add_executable(${IMAGE_NAME}_faults WIN32 resources/installer.rc $<TARGET_OBJECTS:brevmark_payload>)
add_dependencies(${IMAGE_NAME}_faults brevmark_fault_check)
set_target_properties(${IMAGE_NAME}_faults PROPERTIES LINKER_LANGUAGE CXX LINK_DEPENDS "${IMAGE_LINKER_SCRIPT}")
target_link_libraries(${IMAGE_NAME}_faults PRIVATE brevmark_installer_faults brevmark_fault_shim)
target_link_options(
  ${IMAGE_NAME}_faults PRIVATE -nostdlib -nostartfiles -Wl,--entry,InstallerEntry -Wl,--subsystem,windows:5.2
  -Wl,--gc-sections -Wl,--no-insert-timestamp -Wl,--build-id=none -Wl,--tsaware -Wl,-T,${IMAGE_LINKER_SCRIPT})
target_link_libraries(${IMAGE_NAME}_faults PRIVATE -lmsvcrt -lgcc)

# The whole campaign on the test image under Wine: every recorded call failed
# once and from then on (about five minutes on two busy cores).
add_test(NAME windows_fault_campaign COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/campaign --windows
                                             --build ${CMAKE_BINARY_DIR})
set_tests_properties(windows_fault_campaign PROPERTIES TIMEOUT 1800)
