# The project's own stand-in payload, made by the build into
# <build>/payload from payload/sources, one rule per file with its inputs as
# dependencies, so that a changed source remakes exactly what follows from it:
#
#   Brevmark_Maxwell.exe   tool/tool.cpp, tool.rc, manifest.xml and the icon of
#                          tool/make_icon.py, built with mingw-w64 (an ordinary
#                          target in the windows preset, the cross compiler
#                          called by custom commands in the host preset)
#   7za.exe                win/ia32/7za.exe of the npm package that
#                          archiver/package-lock.json pins (npm ci)
#   Brevmark_Maxwell.lnk   tools/make_shortcut.py
#   TrainSSS.vum, Absolute.vum
#                          scenes/make_scenes.py, packed by the package's Linux 7za
#   *_Quarl_1mn*.jpg       images/make_images.py with jpeg_segments.py (ImageMagick)
#   Brevmark_Maxwell_PC.pdf  manual/make_manual.py
#   GetCamerasM2..M5.py    scripts/, copied as they are
#
# Defines the target brevmark_standin_payload (all fourteen files) and
# BREVMARK_STANDIN_7ZA, the Linux 7za of the pinned package, for the tests.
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
    DEPENDS "${src}/tool/make_icon.py"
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
    set_target_properties(brevmark_standin_tool PROPERTIES
        OUTPUT_NAME Brevmark_Maxwell RUNTIME_OUTPUT_DIRECTORY "${out}"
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
      OUTPUT "${out}/Brevmark_Maxwell.exe"
      COMMAND "${BREVMARK_MINGW_CXX}" -std=c++17 ${compile_flags} "${src}/tool/tool.cpp" "${resources}"
              -o "${out}/Brevmark_Maxwell.exe" ${link_flags}
      DEPENDS "${src}/tool/tool.cpp" "${resources}"
      COMMENT "Building the stand-in tool Brevmark_Maxwell.exe with mingw-w64"
      VERBATIM)
    add_custom_target(brevmark_standin_tool DEPENDS "${out}/Brevmark_Maxwell.exe")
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
    OUTPUT "${out}/7za.exe"
    COMMAND "${CMAKE_COMMAND}" -E copy "${package}/win/ia32/7za.exe" "${out}/7za.exe"
    COMMAND "${CMAKE_COMMAND}" -E touch "${out}/7za.exe"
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
  list(APPEND made "${out}/7za.exe")

  add_custom_command(
    OUTPUT "${out}/Brevmark_Maxwell.lnk"
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tools/make_shortcut.py" "${out}/Brevmark_Maxwell.lnk"
    DEPENDS "${CMAKE_SOURCE_DIR}/tools/make_shortcut.py"
    COMMENT "Writing the stand-in shortcut Brevmark_Maxwell.lnk"
    VERBATIM)
  list(APPEND made "${out}/Brevmark_Maxwell.lnk")

  add_custom_command(
    OUTPUT "${out}/TrainSSS.vum" "${out}/Absolute.vum"
    COMMAND "${Python3_EXECUTABLE}" "${src}/scenes/make_scenes.py" "${linux_7za}" "${work}/scenes" "${out}"
    DEPENDS "${src}/scenes/make_scenes.py" "${linux_7za}"
    COMMENT "Packing the stand-in scenes TrainSSS.vum and Absolute.vum"
    VERBATIM)
  list(APPEND made "${out}/TrainSSS.vum" "${out}/Absolute.vum")

  set(images TrainSSS_Quarl_1mn.jpg Absolute_Quarl_1mn.jpg Bottles_Quarl_1mn.jpg Bottles_Quarl_1mn_gpu.jpg)
  list(TRANSFORM images PREPEND "${out}/")
  add_custom_command(
    OUTPUT ${images}
    COMMAND "${Python3_EXECUTABLE}" "${src}/images/make_images.py" "${out}"
    DEPENDS "${src}/images/make_images.py" "${src}/images/jpeg_segments.py"
    COMMENT "Drawing the stand-in reference images"
    VERBATIM)
  list(APPEND made ${images})

  add_custom_command(
    OUTPUT "${out}/Brevmark_Maxwell_PC.pdf"
    COMMAND "${Python3_EXECUTABLE}" "${src}/manual/make_manual.py" "${out}/Brevmark_Maxwell_PC.pdf"
    DEPENDS "${src}/manual/make_manual.py"
    COMMENT "Writing the stand-in manual Brevmark_Maxwell_PC.pdf"
    VERBATIM)
  list(APPEND made "${out}/Brevmark_Maxwell_PC.pdf")

  foreach(script GetCamerasM2.py GetCamerasM3.py GetCamerasM4.py GetCamerasM5.py)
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
