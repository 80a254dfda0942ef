#!/bin/sh
# Runs one Windows program under wine, for test discovery and ctest in a mingw-w64 build.
#
#   wine-run.sh [--own-desktop LAUNCHER] PROGRAM [ARGS...]
#
# --own-desktop runs the program through LAUNCHER (the tests' own_desktop.exe) on a wine desktop
# of its own, where no other program's window can take the activation and the keyboard focus
# from its windows; the tests run that way.
#
# The wine prefix is made once (QX_WINEPREFIX, else ~/.cache/quibexupdateap-wine) and shared by
# every run; wine's own debug output and its offers to install Mono and Gecko are turned off.
set -u
WINEPREFIX=${QX_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quibexupdateap-wine}
WINEDEBUG=${WINEDEBUG:--all}
WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
mkdir -p "$(dirname "$WINEPREFIX")"

# Several tests may start at once: one of them makes the prefix, the others wait. A wine server
# outlives its programs by a few seconds, and its desktop stays on the X display it started on:
# when that display is gone (the last run's xvfb-run) new windows cannot be made. So a server
# of another display session is stopped first.
#
# Stopping a server ends every program it serves, and the prefix is shared by every build on the
# machine: a test suite of one worktree (on its own virtual display) and a build of another (test
# discovery, no display) would end each other's programs half way, which showed as a test that
# ended at once with nothing said. So every program here runs holding the prefix's use lock
# shared, and the server is stopped (or the prefix set up) only under it exclusively, once the
# programs that run have ended; a turnstile taken before the shared lock keeps new programs from
# starting meanwhile, so the one that waits to stop the server is not starved by a busy suite.
# `wine-run.sh --stop-server` stops the server that way, for the end of a suite.
#
# The dialog font (MS Shell Dlg, which is Tahoma) has no Chinese or Japanese characters: as on a
# Western Windows with the East Asian fonts installed, the prefix's font link names the font that
# draws them, here the CJK font installed on the machine (fonts-wqy-microhei); without it every
# such character is drawn as a box. Written once per prefix (the mark qx-fontlink).
#
# The lock descriptors (8, 9) are closed for every wine process: the wine server and the services
# started along with a program outlive it, and must not hold the locks.
launcher=
if [ "${1:-}" = --own-desktop ]; then
  launcher=$2
  shift 2
fi
session="${DISPLAY:-} ${XAUTHORITY:-}"
cjk=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
exec 8>>"$WINEPREFIX.turn" 9>>"$WINEPREFIX.use" || exit 1
ready() {
  [ -f "$WINEPREFIX/system.reg" ] && [ "$(cat "$WINEPREFIX.session" 2>/dev/null)" = "$session" ] &&
    { [ ! -f "$cjk" ] || [ -f "$WINEPREFIX/qx-fontlink" ]; }
}
exclusive() {
  flock -x 8 && flock -x 9
}
release_exclusive() {
  flock -u 9
  flock -u 8
}
if [ "${1:-}" = --stop-server ]; then
  exclusive || exit 1
  wineserver -k >/dev/null 2>&1 8>&- 9>&-
  wineserver -w >/dev/null 2>&1 8>&- 9>&-
  rm -f "$WINEPREFIX.session"
  exit 0
fi
while :; do
  flock -x 8 && flock -s 9 && flock -u 8 || exit 1
  ready && break
  flock -u 9
  exclusive || exit 1
  if [ "$(cat "$WINEPREFIX.session" 2>/dev/null)" != "$session" ]; then
    { wineserver -k && wineserver -w; } >/dev/null 2>&1 8>&- 9>&-
    printf "%s" "$session" >"$WINEPREFIX.session"
  fi
  [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 </dev/null 8>&- 9>&-
  if [ -f "$cjk" ] && [ ! -f "$WINEPREFIX/qx-fontlink" ]; then
    for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif"; do
      wine reg add "HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink" \
        /v "$face" /t REG_MULTI_SZ /d "wqy-microhei.ttc,WenQuanYi Micro Hei" /f \
        >/dev/null 2>&1 </dev/null 8>&- 9>&- || exit 1
    done
    touch "$WINEPREFIX/qx-fontlink"
  fi
  release_exclusive
done

# A server that ends after its last program races with the next program starting ("wine client
# error: recvmsg: Connection reset by peer", or a program that ends at once with nothing said):
# between one test and the next, and between two test discoveries of a build, which a long
# compile can hold apart for more than any grace period. So the server is started here to stay
# until it is stopped (.ci/win32-cross-test.sh stops it at its end; `wineserver -k` by hand);
# when one is already running this does nothing.
wineserver -p >/dev/null 2>&1 </dev/null 8>&- 9>&-

# The program's output goes through files: the services that wine starts along with a program
# inherit its output, and would keep a pipe open for whoever waits for its end (ctest) until
# they exit, seconds later.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
trap 'rm -f "$out" "$err"' EXIT
trap 'exit 143' TERM INT
program=$1
[ -z "$launcher" ] || set -- "$launcher" "$@"
wine "$@" >"$out" 2>"$err" </dev/null 8>&- 9>&-
status=$?
# Should a server still go away under a starting program, the program never ran: run it once more.
if [ $status -ne 0 ] && grep -q '^wine client error' "$err"; then
  cat "$err" >&2
  echo "wine-run: the wine server went away; running $program again" >&2
  wineserver -p >/dev/null 2>&1 </dev/null 8>&- 9>&-
  wine "$@" >"$out" 2>"$err" </dev/null 8>&- 9>&-
  status=$?
fi
cat "$out"
cat "$err" >&2
# A Windows program's output to a file is buffered: one that dies takes it along. Say at least
# how it ended, so that such a failure is not a blank.
if [ $status -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  echo "wine-run: $program ended with status $status and wrote nothing" >&2
fi
exit $status
