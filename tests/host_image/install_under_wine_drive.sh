#!/bin/sh
# The host image installs for real: drive C: of our layer is the drive_c of a
# fresh Wine prefix, so the archiver that the installer writes (a Windows
# program) runs under Wine and unpacks the scenes. The answers are scripted:
# Yes to the question, OK to the report.
# Then the host uninstaller that the image carries removes it all.
# Usage: install_under_wine_drive.sh <brevmark-host> <payload folder> <brevmark-uninstall-host>
set -eu
host_image=$1 payload=$2 uninstaller=$3
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Explorer and the tool may still be starting when the check ends: end them
# and wait for the server to go before the prefix is removed, or they write
# into it while it is being removed.
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
trap cleanup EXIT
unset DISPLAY
wineboot -i >/dev/null 2>&1
wineserver -w
drive_c="$WINEPREFIX/drive_c"
# Explorer and the tool outlive the installer; their output is not ours to read.
status=0
USER=tester W32LAYER_DRIVE_C="$drive_c" W32LAYER_ANSWERS=6,1 \
  "$host_image" </dev/null >"$work/run.log" 2>&1 || status=$?
problems=""
[ "$status" -eq 0 ] || problems="$problems\n  exit code $status, expected 0"
benchmark="$drive_c/Brevmark_Maxwell/benchmark"
count=$(find "$benchmark" -maxdepth 1 -type f | wc -l)
[ "$count" -eq 17 ] || problems="$problems\n  benchmark holds $count files, expected 17"
for archive in TrainSSS.vum Absolute.vum; do
  [ ! -e "$benchmark/$archive" ] || problems="$problems\n  $archive was not unpacked and deleted"
done
for member in TrainSSS.mxs Absolute.mxs "bump greek1.jpg"; do
  [ -f "$benchmark/$member" ] || problems="$problems\n  $member was not unpacked"
done
cmp -s "$payload/7za.exe" "$drive_c/Brevmark_Maxwell/7za.exe" || problems="$problems\n  7za.exe differs from its payload file"
cmp -s "$payload/Brevmark_Maxwell.lnk" "$drive_c/users/tester/Desktop/Brevmark_Maxwell.lnk" ||
  problems="$problems\n  the shortcut differs from its payload file"
cmp -s "$uninstaller" "$drive_c/Brevmark_Maxwell/Uninstall.exe" ||
  problems="$problems\n  Uninstall.exe differs from the host uninstaller that the image carries"
if [ -n "$problems" ]; then
  printf 'FAIL:%b\n' "$problems"
  tail -20 "$work/run.log"
  exit 1
fi
echo "the host image installed under drive C: $drive_c and unpacked both scenes"

# And takes it back: the host uninstaller, run as the installed one, silent.
status=0
USER=tester W32LAYER_DRIVE_C="$drive_c" W32LAYER_MODULE_PATH='C:\Brevmark_Maxwell\Uninstall.exe' \
  "$uninstaller" /S </dev/null >"$work/uninstall.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || problems="$problems\n  uninstaller exit code $status, expected 0"
[ ! -e "$drive_c/Brevmark_Maxwell" ] || problems="$problems\n  C:\\Brevmark_Maxwell is still there: $(find "$drive_c/Brevmark_Maxwell" | head -5)"
[ ! -e "$drive_c/users/tester/Desktop/Brevmark_Maxwell.lnk" ] || problems="$problems\n  the shortcut is still there"
if [ -n "$problems" ]; then
  printf 'FAIL:%b\n' "$problems"
  tail -20 "$work/uninstall.log"
  exit 1
fi
echo "and the host uninstaller removed it"
