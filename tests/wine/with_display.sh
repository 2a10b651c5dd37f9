#!/bin/sh
# Runs a Windows test program under Wine (tools/wine-run) on an Xvfb of its
# own, for tests that need real windows. Xvfb picks a free display number
# itself (-displayfd), so parallel runs do not collide; it ends with the test.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
: "${WINEPREFIX:=${BREVMARK_WINEPREFIX:-$HOME/.cache/brevmark/wineprefix}}"
export WINEPREFIX
# Without a window manager Wine waits up to two seconds for each of its
# managed windows to be unmapped; unmanaged, it places them itself.
if ! grep -qs '"Managed"="N"' "$WINEPREFIX/user.reg"; then
  "$here/tools/wine-run" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wineserver -w
fi
numberFile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$numberFile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$numberFile"' EXIT
waited=0
while [ ! -s "$numberFile" ]; do
  if ! kill -0 $xvfb 2>/dev/null || [ $waited -ge 100 ]; then
    echo "Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done
DISPLAY=":$(head -n 1 "$numberFile")" "$here/tools/wine-run" "$@"
status=$?
wineserver -w  # the prefix's own processes end before their display goes
exit $status
