#!/bin/sh
# Runs one Windows program under wine, for test discovery and ctest in a mingw-w64 build.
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
# The dialog font (MS Shell Dlg, which is Tahoma) has no Chinese or Japanese characters: as on a
# Western Windows with the East Asian fonts installed, the prefix's font link names the font that
# draws them, here the CJK font installed on the machine (fonts-wqy-microhei); without it every
# such character is drawn as a box. Written once per prefix (the mark qx-fontlink).
# flock -o: the wine server and services started under the lock must not inherit, and so hold, it.
session="${DISPLAY:-} ${XAUTHORITY:-}"
cjk=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
if [ ! -f "$WINEPREFIX/system.reg" ] || [ "$(cat "$WINEPREFIX.session" 2>/dev/null)" != "$session" ] ||
  { [ -f "$cjk" ] && [ ! -f "$WINEPREFIX/qx-fontlink" ]; }
then
  QX_SESSION=$session QX_CJK=$cjk flock -o "$WINEPREFIX.lock" sh -c '
    if [ "$(cat "$WINEPREFIX.session" 2>/dev/null)" != "$QX_SESSION" ]; then
      wineserver -k >/dev/null 2>&1 && wineserver -w >/dev/null 2>&1
      printf "%s" "$QX_SESSION" >"$WINEPREFIX.session"
    fi
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 </dev/null
    if [ -f "$QX_CJK" ] && [ ! -f "$WINEPREFIX/qx-fontlink" ]; then
      for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif"; do
        wine reg add "HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink" \
          /v "$face" /t REG_MULTI_SZ /d "wqy-microhei.ttc,WenQuanYi Micro Hei" /f \
          >/dev/null 2>&1 </dev/null || exit 1
      done
      touch "$WINEPREFIX/qx-fontlink"
    fi'
fi

# A server that ends after its last program races with the next program starting ("wine client
# error: recvmsg: Connection reset by peer", or a program that ends at once with nothing said):
# between one test and the next, and between two test discoveries of a build, which a long
# compile can hold apart for more than any grace period. So the server is started here to stay
# until it is stopped (.ci/win32-cross-test.sh stops it at its end; `wineserver -k` by hand);
# when one is already running this does nothing.
wineserver -p >/dev/null 2>&1 </dev/null

# The program's output goes through files: the services that wine starts along with a program
# inherit its output, and would keep a pipe open for whoever waits for its end (ctest) until
# they exit, seconds later.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
trap 'rm -f "$out" "$err"' EXIT
trap 'exit 143' TERM INT
wine "$@" >"$out" 2>"$err" </dev/null
status=$?
# Should a server still go away under a starting program, the program never ran: run it once more.
if [ $status -ne 0 ] && grep -q '^wine client error' "$err"; then
  cat "$err" >&2
  echo "wine-run: the wine server went away; running $1 again" >&2
  wineserver -p >/dev/null 2>&1 </dev/null
  wine "$@" >"$out" 2>"$err" </dev/null
  status=$?
fi
cat "$out"
cat "$err" >&2
exit $status
