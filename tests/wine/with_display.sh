#!/bin/sh
# Runs a Windows test program under Wine (tools/wine-run) on an Xvfb of its
# own, for tests that need real windows; it ends with the test.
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
# The display number is drawn at random from a high range rather than left to
# Xvfb (-displayfd alone takes the lowest free one, :0, which other servers on
# a shared machine contend for). Xvfb writes the number once it accepts
# connections; a number taken or a server that does not answer costs a try.
numberFile=$(mktemp)
xvfb=
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; wait 2>/dev/null; rm -f "$numberFile"' EXIT
tries=0
display=
while [ -z "$display" ]; do
  tries=$((tries + 1))
  if [ $tries -gt 8 ]; then
    echo "no Xvfb started that answers" >&2
    exit 1
  fi
  number=$(shuf -i 200-29999 -n 1)
  : >"$numberFile"
  Xvfb ":$number" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$numberFile" >/dev/null 2>&1 &
  xvfb=$!
  waited=0
  while [ ! -s "$numberFile" ] && kill -0 $xvfb 2>/dev/null && [ $waited -lt 100 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if [ -s "$numberFile" ] && xprop -display ":$number" -root -len 0 _XKB_RULES_NAMES >/dev/null 2>&1; then
    display=":$number"
  else
    kill $xvfb 2>/dev/null
    wait $xvfb 2>/dev/null
    xvfb=
  fi
done
DISPLAY="$display" "$here/tools/wine-run" "$@"
status=$?
wineserver -w  # the prefix's own processes end before their display goes
exit $status
