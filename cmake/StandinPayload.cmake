# The project's own stand-in payload, made by the build into
# <build>/payload from payload/sources, one rule per file with its inputs as
# dependencies, so that a changed source remakes exactly what follows from it:
#
#   Tool                   tool/tool.cpp, tool.rc, manifest.xml and the icon of
#                          tool/make_icon.py (written by tools/ico.py), built
#                          with mingw-w64 (an ordinary target in the windows
#                          preset, the cross compiler called by custom
#                          commands in the host preset)
#   Archiver               win/ia32/7za.exe of the npm package that
#                          archiver/package-lock.json pins (npm ci)
#   Shortcut               tools/make_shortcut.py
#   TrainSSSArchive, AbsoluteArchive
#                          scenes/make_scenes.py, packed by the package's Linux 7za
#   the four *Image        images/make_images.py with tools/jpeg_segments.py (ImageMagick)
#   Manual                 manual/make_manual.py
#   CamerasM2..M5Script    scripts/, copied as they are
#
# (the entries by their names in the manifest, payload/manifest.tsv)
#
# The files' names are the manifest's (cmake/Manifest.cmake): the recipes are
# given the paths they write. Defines the target
# brevmark_standin_payload (all fourteen files) and BREVMARK_STANDIN_7ZA, the
# Linux 7za of the pinned package, for the tests.
set(BREVMARK_STANDIN_SOURCES "${CMAKE_CURRENT_LIST_DIR}/../payload/sources")
cmake_path(NORMAL_PATH BREVMARK_STANDIN_SOURCES)
set(BREVMARK_STANDIN_WORK "${CMAKE_BINARY_DIR}/payload-work")
if(WIN32)
  enable_language(RC)  # the tool's resources
endif()

function(brevmark_standin_payload out)
  set(src "${BREVMARK_STANDIN_SOURCES}")
  set(work "${BREVMARK_STANDIN_WORK}")
  set(made)
  set(tool "${out}/${BREVMARK_PAYLOAD_Tool}")
  set(archiver "${out}/${BREVMARK_PAYLOAD_Archiver}")
  set(shortcut "${out}/${BREVMARK_PAYLOAD_Shortcut}")
  set(scenes "${out}/${BREVMARK_PAYLOAD_TrainSSSArchive}" "${out}/${BREVMARK_PAYLOAD_AbsoluteArchive}")
  set(images ${BREVMARK_PAYLOAD_TrainSSSImage} ${BREVMARK_PAYLOAD_AbsoluteImage} ${BREVMARK_PAYLOAD_BottlesImage}
             ${BREVMARK_PAYLOAD_BottlesGpuImage})
  list(TRANSFORM images PREPEND "${out}/")
  set(manual "${out}/${BREVMARK_PAYLOAD_Manual}")
  set(scripts ${BREVMARK_PAYLOAD_CamerasM2Script} ${BREVMARK_PAYLOAD_CamerasM3Script}
              ${BREVMARK_PAYLOAD_CamerasM4Script} ${BREVMARK_PAYLOAD_CamerasM5Script})

  # The tool. Windows GUI, subsystem version 5.2, everything static so that it
  # needs no DLL beyond the system's, no time stamp so that every build gives
  # the same bytes.
  set(compile_flags -Os -Wall -Wextra -Werror -municode -fno-exceptions -fno-rtti -ffunction-sections
                    -fdata-sections)
  set(link_flags -municode -mwindows -static -static-libgcc -static-libstdc++ -Wl,--subsystem,windows:5.2
                 -Wl,--major-os-version,5 -Wl,--minor-os-version,2 -Wl,--no-insert-timestamp
                 -Wl,--build-id=none -Wl,--gc-sections -s)
  set(icon "${work}/tool/tool.ico")
  add_custom_command(
    OUTPUT "${icon}"
    COMMAND "${Python3_EXECUTABLE}" "${src}/tool/make_icon.py" "${icon}"
    DEPENDS "${src}/tool/make_icon.py" "${CMAKE_SOURCE_DIR}/tools/ico.py"
    COMMENT "Drawing the stand-in tool's icon"
    VERBATIM)
  if(WIN32)
    add_executable(brevmark_standin_tool WIN32 "${src}/tool/tool.cpp" "${src}/tool/tool.rc")
    target_compile_options(brevmark_standin_tool PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:${compile_flags}> $<$<COMPILE_LANGUAGE:RC>:--codepage=65001>)
    target_include_directories(brevmark_standin_tool PRIVATE "${src}/tool" "${work}/tool")
    target_link_options(brevmark_standin_tool PRIVATE ${link_flags})
    set_source_files_properties("${src}/tool/tool.rc" PROPERTIES
        OBJECT_DEPENDS "${icon};${src}/tool/manifest.xml")
    cmake_path(GET tool STEM tool_name)
    set_target_properties(brevmark_standin_tool PROPERTIES
        OUTPUT_NAME "${tool_name}" RUNTIME_OUTPUT_DIRECTORY "${out}"
        ARCHIVE_OUTPUT_DIRECTORY "${work}/tool")
  else()
    find_program(BREVMARK_MINGW_CXX x86_64-w64-mingw32-g++ REQUIRED)
    find_program(BREVMARK_MINGW_WINDRES x86_64-w64-mingw32-windres REQUIRED)
    set(resources "${work}/tool/tool.res.o")
    add_custom_command(
      OUTPUT "${resources}"
      COMMAND "${BREVMARK_MINGW_WINDRES}" --codepage=65001 -I "${src}/tool" -I "${work}/tool" -O coff
              "${src}/tool/tool.rc" "${resources}"
      DEPENDS "${src}/tool/tool.rc" "${src}/tool/manifest.xml" "${icon}"
      COMMENT "Compiling the stand-in tool's resources"
      VERBATIM)
    add_custom_command(
      OUTPUT "${tool}"
      COMMAND "${BREVMARK_MINGW_CXX}" -std=c++17 ${compile_flags} "${src}/tool/tool.cpp" "${resources}"
              -o "${tool}" ${link_flags}
      DEPENDS "${src}/tool/tool.cpp" "${resources}"
      COMMENT "Building the stand-in tool Brevmark_Maxwell.exe with mingw-w64"
      VERBATIM)
    add_custom_target(brevmark_standin_tool DEPENDS "${tool}")
  endif()

  # The pinned archiver package, fetched into the build folder. npm gives the
  # unpacked files a fixed old time, so they are touched to tell the build
  # that they are new.
  set(package "${work}/archiver/node_modules/7zip-bin")
  set(fetched "${package}/win/ia32/7za.exe" "${package}/linux/x64/7za" "${package}/package.json")
  file(MAKE_DIRECTORY "${work}/archiver")
  add_custom_command(
    OUTPUT ${fetched}
    COMMAND "${CMAKE_COMMAND}" -E copy "${src}/archiver/package.json" "${src}/archiver/package-lock.json"
            "${work}/archiver"
    COMMAND npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
    COMMAND "${CMAKE_COMMAND}" -E touch ${fetched}
    DEPENDS "${src}/archiver/package.json" "${src}/archiver/package-lock.json"
    WORKING_DIRECTORY "${work}/archiver"
    COMMENT "Fetching the pinned archiver package (npm ci)"
    VERBATIM)
  add_custom_command(
    OUTPUT "${archiver}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${package}/win/ia32/7za.exe" "${archiver}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${archiver}"
    DEPENDS "${package}/win/ia32/7za.exe"
    COMMENT "Copying 7za.exe from the pinned package"
    VERBATIM)
  set(linux_7za "${work}/bin/7za")
  add_custom_command(
    OUTPUT "${linux_7za}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${package}/linux/x64/7za" "${linux_7za}"
    COMMAND chmod 755 "${linux_7za}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${linux_7za}"
    DEPENDS "${package}/linux/x64/7za"
    COMMENT "Taking the pinned package's Linux 7za"
    VERBATIM)
  set(BREVMARK_STANDIN_7ZA "${linux_7za}" PARENT_SCOPE)
  set(BREVMARK_STANDIN_PACKAGE "${package}" PARENT_SCOPE)
  list(APPEND made "${archiver}")

  add_custom_command(
    OUTPUT "${shortcut}"
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tools/make_shortcut.py" "${shortcut}"
    DEPENDS "${CMAKE_SOURCE_DIR}/tools/make_shortcut.py"
    COMMENT "Writing the stand-in shortcut Brevmark_Maxwell.lnk"
    VERBATIM)
  list(APPEND made "${shortcut}")

  add_custom_command(
    OUTPUT ${scenes}
    COMMAND "${Python3_EXECUTABLE}" "${src}/scenes/make_scenes.py" "${linux_7za}" "${work}/scenes" ${scenes}
    DEPENDS "${src}/scenes/make_scenes.py" "${linux_7za}"
    COMMENT "Packing the stand-in scenes TrainSSS.vum and Absolute.vum"
    VERBATIM)
  list(APPEND made ${scenes})

  add_custom_command(
    OUTPUT ${images}
    COMMAND "${Python3_EXECUTABLE}" "${src}/images/make_images.py" ${images}
    DEPENDS "${src}/images/make_images.py" "${CMAKE_SOURCE_DIR}/tools/jpeg_segments.py"
    COMMENT "Drawing the stand-in reference images"
    VERBATIM)
  list(APPEND made ${images})

  add_custom_command(
    OUTPUT "${manual}"
    COMMAND "${Python3_EXECUTABLE}" "${src}/manual/make_manual.py" "${manual}"
    DEPENDS "${src}/manual/make_manual.py"
    COMMENT "Writing the stand-in manual Brevmark_Maxwell_PC.pdf"
    VERBATIM)
  list(APPEND made "${manual}")

  foreach(script IN LISTS scripts)
    add_custom_command(
      OUTPUT "${out}/${script}"
      COMMAND "${CMAKE_COMMAND}" -E copy "${src}/scripts/${script}" "${out}/${script}"
      COMMAND "${CMAKE_COMMAND}" -E touch "${out}/${script}"
      DEPENDS "${src}/scripts/${script}"
      COMMENT "Copying ${script}"
      VERBATIM)
    list(APPEND made "${out}/${script}")
  endforeach()

  add_custom_target(brevmark_standin_payload DEPENDS ${made})
  add_dependencies(brevmark_standin_payload brevmark_standin_tool)
endfunction()
