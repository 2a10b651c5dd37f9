#!/bin/sh
# Builds the Windows image a second time, in a build folder of its own, from
# the same sources and payload, and compares the two files byte for byte.
# Usage: check_reproducible.sh <source dir> <payload dir> <first image>
set -eu
source_dir=$1 payload=$2 first=$3
second_build=$(mktemp -d)
trap 'rm -rf "$second_build"' EXIT
cmake -S "$source_dir" -B "$second_build" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
  -DBREVMARK_PAYLOAD_DIR="$payload" >/dev/null
cmake --build "$second_build" --target BrevmarkForMaxwell >/dev/null
second="$second_build/$(basename "$first")"
if cmp "$first" "$second"; then
  echo "two builds gave the same $(wc -c <"$first") bytes"
else
  echo "FAIL: two builds of the same sources and payload differ"
  exit 1
fi
