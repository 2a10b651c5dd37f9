#!/bin/sh
# Builds the Windows image a second time, in a build folder of its own, from
# the same sources and payload, and compares the two files byte for byte, and
# the two uninstallers that they carry (each image holds its build's).
# Usage: check_reproducible.sh <source dir> <payload dir> <first image>
set -eu
source_dir=$1 payload=$2 first=$3
second_build=$(mktemp -d)
trap 'rm -rf "$second_build"' EXIT
cmake -S "$source_dir" -B "$second_build" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
  -DBREVMARK_PAYLOAD_DIR="$payload" >/dev/null
cmake --build "$second_build" --target BrevmarkForMaxwell >/dev/null
status=0
for name in "$(basename "$first")" BrevmarkUninstall.exe; do
  one="$(dirname "$first")/$name" two="$second_build/$name"
  if cmp "$one" "$two"; then
    echo "two builds gave the same $(wc -c <"$one") bytes of $name"
  else
    echo "FAIL: two builds of the same sources and payload differ: $name"
    status=1
  fi
done
exit $status
