#!/bin/bash
# Runs inside the virtual machine of .ci/vm-win32.sh, as root in the chroot of a Debian root file
# system with wine32 (read-only; /tmp, /run and the like are memory file systems). The programs
# are in /tmp/qx. Every check prints "qx-w32: PASS name" or "qx-w32: FAIL name"; the last line is
# "qx-w32: summary N checks, M failed", which the host reads.
export PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin
export HOME=/tmp/home WINEPREFIX=/tmp/wine WINEARCH=win32 WINEDEBUG=-all DISPLAY=:1
# No offers to install Mono or Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$HOME"
cd /tmp/qx || exit 1

checks=0
failed=0
now() { cut -d' ' -f1 /proc/uptime; }
pass() { checks=$((checks + 1)); echo "qx-w32: PASS $1 ($(now) s)"; }
fail() {
  checks=$((checks + 1)); failed=$((failed + 1)); echo "qx-w32: FAIL $1: $2 ($(now) s)"
  for f in /tmp/out /tmp/err; do [ -s $f ] && sed "s|^|    $f: |" $f | tail -15; done
}
# expect NAME CODE COMMAND...: runs the command with stdout in /tmp/out, stderr in /tmp/err;
# one that has not ended after 300 s is stopped (exit 124).
expect() {
  local name=$1 code=$2; shift 2
  timeout 300 "$@" </dev/null >/tmp/out 2>/tmp/err
  local rc=$?
  if [ $rc = "$code" ]; then pass "$name"; return 0; fi
  fail "$name" "exit $rc, expected $code"; return 1
}
# has NAME FILE TEXT: the file holds the text.
has() { if grep -q -- "$3" "$2"; then pass "$1"; else fail "$1" "no '$3' in $2"; fi; }
# within SECONDS COMMAND...: true once the command succeeds, false when the time is up.
within() {
  local end=$(($(date +%s) + $1)); shift
  until "$@"; do [ "$(date +%s)" -lt $end ] || return 1; sleep 0.5; done
}

uname -m | grep -q x86_64 && [ "$(getconf LONG_BIT)" = 64 ] && echo "qx-w32: kernel $(uname -r)"
Xvfb :1 -screen 0 1024x768x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
within 60 test -S /tmp/.X11-unix/X1 || echo "qx-w32: no X server; $(tail -5 /tmp/xvfb.log)"

# The wine prefix, 32-bit, made here: the kernel refuses 32-bit programs on the host.
echo "qx-w32: making the wine prefix ($(now) s)"
t=$(now)
if timeout 300 wineboot -i </dev/null >/tmp/out 2>/tmp/err && [ -f $WINEPREFIX/system.reg ]; then
  pass "wine32-prefix (made in $(echo "$(now) $t" | awk '{printf "%.0f", $1 - $2}') s)"
else
  fail wine32-prefix "wineboot failed"
fi
# One server for all the programs below, not one started and ended around each.
wineserver -p >/dev/null 2>&1 </dev/null

# ---- the command line ----
CLI=./quibexupdateap-cli-x86.exe
expect cli-version 0 wine $CLI version && has cli-version-names-the-image /tmp/out 'bytes'
expect cli-simulated-update 0 wine $CLI update --simulate 1 && has cli-simulated-update-says-updated /tmp/out 'updated'
expect cli-simulated-refusal 1 wine $CLI update --all --simulate 2 --sim-fault refuse:2 --json &&
  has cli-simulated-refusal-names-it /tmp/out '"result":"refused"'

# ---- the dialog programs: each starts, shows its dialog, and ends on a close request ----
# dialog NAME EXE TEXT: starts EXE with its hub trace in /tmp/NAME.trace, waits for its window
# and for TEXT in the trace, asks it to close (taskkill without /f sends WM_CLOSE, as the
# window's close button does) and expects it to end with exit code 0.
# wine names each window's X class after its program.
windows() { xwininfo -root -tree 2>/dev/null | grep -qi "(\"$1\""; }
dialog() {
  local name=$1 exe=$2 text=$3
  QUIBEXUPDATEAP_TRACE=/tmp/$name.trace wine ./$exe </dev/null >/tmp/$name.log 2>&1 &
  local pid=$!
  if within 180 windows "$exe"; then
    pass "$name-shows-its-dialog"
  else
    fail "$name-shows-its-dialog" "no window; the windows:"
    xwininfo -root -tree 2>&1 | grep '"' | head -10
  fi
  if within 60 grep -q -- "$text" /tmp/$name.trace; then pass "$name-talks-to-the-bus"; else
    fail "$name-talks-to-the-bus" "no '$text' in the trace: $(tail -3 /tmp/$name.trace 2>&1)"
  fi
  wine taskkill /im $exe </dev/null >/tmp/out 2>/tmp/err
  if within 120 sh -c "! kill -0 $pid 2>/dev/null"; then
    wait $pid
    local rc=$?
    [ $rc = 0 ] && pass "$name-ends-on-close" || fail "$name-ends-on-close" "exit $rc"
  else
    fail "$name-ends-on-close" "still running 120 s after the close request"
    kill $pid 2>/dev/null
  fi
}
# The program itself: no hub on wine's bus, the trace shows its start.
dialog dialog QuibexUpdateAP-x86.exe 'HID trace'
# The demo: the simulated hub is plugged in after 1.5 s and answers with its version.
dialog demo QuibexUpdateAP-demo-x86.exe 'read h[0-9]* Ok'

wineserver -k 2>/dev/null
echo "qx-w32: summary $checks checks, $failed failed"
