#!/bin/sh
# Runs one Windows program under wine with the display at another DPI (120 for 125%, 144 for
# 150%): wine-dpi-run.sh DPI [--own-desktop LAUNCHER] PROGRAM [ARGS...] (as wine-run.sh)
#
# The DPI is the registry value HKCU\Control Panel\Desktop\LogPixels, which a program reads when
# it starts. Programs of the shared wine prefix run side by side with the other tests, so each
# DPI gets a prefix of its own (QX_WINEPREFIX with -dpiN appended), made by the first run.
set -u
dpi=$1
shift
here=$(dirname "$0")
QX_WINEPREFIX=${QX_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quibexupdateap-wine}-dpi$dpi
export QX_WINEPREFIX
sh "$here/wine-run.sh" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
  /d "$dpi" /f >/dev/null || exit 1
exec sh "$here/wine-run.sh" "$@"
