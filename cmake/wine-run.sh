#!/bin/sh
# Runs one Windows program under wine, for test discovery and ctest in a mingw-w64 build.
#
# The wine prefix is made once (QX_WINEPREFIX, else ~/.cache/quibexupdateap-wine) and shared by
# every run; wine's own debug output and its offers to install Mono and Gecko are turned off.
# The program's output goes through a file: the services that wine starts along with a program
# inherit its output, and would keep a pipe open for whoever waits for its end (ctest) until
# they exit, seconds later.
set -u
WINEPREFIX=${QX_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quibexupdateap-wine}
WINEDEBUG=${WINEDEBUG:--all}
WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # Several tests may start at once on a fresh prefix: one of them makes it, the others wait.
  mkdir -p "$(dirname "$WINEPREFIX")"
  flock "$WINEPREFIX.lock" sh -c \
    '[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 </dev/null'
fi

out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
wine "$@" >"$out" 2>"$err" </dev/null
status=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit $status
