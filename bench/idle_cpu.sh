#!/usr/bin/env bash
# What the real programs cost while no hub is attached: each runs on its own virtual X server
# for a while, and the processor time it used, and that of its display server (and, under wine,
# of wineserver and wine's own helper processes), is given in percent of one core, with the
# wake-ups per second (voluntary context switches of all its threads). Where strace is
# installed, the GTK program is then watched as long again for opens under /sys/class/hidraw:
# each is a look at the bus, which a program that waits for the bus to change never makes.
#
#   bash bench/idle_cpu.sh [gtk|win|all]        (default: all)
#
# Builds nothing: it takes the programs that are already built.
#   QX_IDLE_SECONDS  how long to measure (default 30)
#   QX_IDLE_SETTLE   how long to let each program start before measuring (default 5)
#   QX_GTK_PROGRAM   default build/QuibexUpdateAP/QuibexUpdateAP
#   QX_WIN_PROGRAM   default build-win/QuibexUpdateAP/QuibexUpdateAP.exe
#   QX_WINEPREFIX    the wine prefix to run in (default ~/.cache/quibexupdateap-wine-idle; made
#                    on first use, which takes a while)
#
# Times come from /proc/PID/stat (utime + stime, in clock ticks), which count every thread the
# process ever had, the ended ones included; wake-ups from /proc/PID/task/*/status, which count
# the threads alive at both samples (the program keeps its worker threads parked, not ended).
set -euo pipefail
cd "$(dirname "$0")/.."

which=${1:-all}
seconds=${QX_IDLE_SECONDS:-30}
settle=${QX_IDLE_SETTLE:-5}
gtk_program=${QX_GTK_PROGRAM:-build/QuibexUpdateAP/QuibexUpdateAP}
win_program=${QX_WIN_PROGRAM:-build-win/QuibexUpdateAP/QuibexUpdateAP.exe}
export WINEPREFIX=${QX_WINEPREFIX:-$HOME/.cache/quibexupdateap-wine-idle}
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
ticks=$(getconf CLK_TCK)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/idle_cpu.XXXXXX")
started=()  # every process this script started, stopped at the end by its id
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${wine_started:-}" ]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# utime + stime of one process in clock ticks; empty once it is gone.
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # The command name in parentheses may hold spaces: the fields after the last ')' start with
  # field 3 (state), so utime (14) and stime (15) are the 12th and 13th of them.
  set -- ${stat##*)}
  echo $((${12} + ${13}))
}

# Voluntary context switches of every live thread of one process; empty once it is gone.
switches() {
  [ -d "/proc/$1/task" ] || return 0
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}

percent() {  # ticks over the measured time, in percent of one core
  awk -v t="$1" -v hz="$ticks" -v s="$seconds" 'BEGIN { printf "%6.2f%%", 100 * t / hz / s }'
}

# Starts an X server of its own on a free display and sets `display` and `xvfb_pid`.
start_xvfb() {
  local fifo=$tmp/display.$RANDOM
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 9>"$fifo" 2>"$tmp/xvfb.log" &
  xvfb_pid=$!
  started+=("$xvfb_pid")
  local i
  for i in $(seq 100); do
    display=$(head -n1 "$fifo" 2>/dev/null || true)
    [ -n "$display" ] && return 0
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "idle_cpu: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
}

# The processes of our wine prefix other than `$1` and wineserver: explorer.exe (the desktop),
# services.exe, winedevice.exe and the like.
wine_helpers() {
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$pid" = "$1" ] && continue
    case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
      /usr/lib/wine/wineserver*) continue ;;
      /usr/lib/wine/*) ;;
      *) continue ;;
    esac
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    echo "$pid"
  done
}

wineserver_pid() {
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in /usr/lib/wine/wineserver*) ;; *) continue ;; esac
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    echo "$pid"
    return 0
  done
}

# Samples every (name, pid) pair given, sleeps the measured time, samples again, prints a line
# each. A name may stand for several pids separated by commas; their times are added.
measure() {
  local -a names=() pids=() before=() woken=()
  while [ $# -gt 0 ]; do
    names+=("$1")
    pids+=("$2")
    shift 2
  done
  local i pid sum wake
  for i in "${!pids[@]}"; do
    sum=0
    wake=0
    for pid in ${pids[$i]//,/ }; do
      sum=$((sum + $(cpu_ticks "$pid" || echo 0)))
      wake=$((wake + $(switches "$pid" || echo 0)))
    done
    before+=("$sum")
    woken+=("$wake")
  done
  sleep "$seconds"
  for i in "${!pids[@]}"; do
    sum=0
    wake=0
    for pid in ${pids[$i]//,/ }; do
      local t w
      t=$(cpu_ticks "$pid")
      w=$(switches "$pid")
      if [ -z "$t" ] || [ -z "$w" ]; then
        echo "idle_cpu: ${names[$i]} (pid $pid) ended while it was measured" >&2
        exit 1
      fi
      sum=$((sum + t))
      wake=$((wake + w))
    done
    printf '  %-34s %s  (%d ticks in %ss)  %6.2f wake-ups/s\n' "${names[$i]}" \
      "$(percent $((sum - before[i])))" $((sum - before[i])) "$seconds" \
      "$(awk -v n=$((wake - woken[i])) -v s="$seconds" 'BEGIN { print n / s }')"
  done
}

run_gtk() {
  [ -x "$gtk_program" ] || { echo "idle_cpu: $gtk_program is not built" >&2; exit 1; }
  start_xvfb
  DISPLAY=:$display "$gtk_program" >"$tmp/gtk.log" 2>&1 &
  local pid=$!
  started+=("$pid")
  sleep "$settle"
  kill -0 "$pid" 2>/dev/null || { echo "idle_cpu: the GTK program ended" >&2; cat "$tmp/gtk.log" >&2; exit 1; }
  echo "GTK program, no hub, ${seconds}s:"
  measure "$(basename "$gtk_program")" "$pid" "Xvfb" "$xvfb_pid"
  if command -v strace >/dev/null; then
    # Traced apart from the measurement above: tracing stops the program at every system call.
    timeout "$seconds" strace -f -qq -e trace=openat,open -p "$pid" -o "$tmp/strace.log" \
      2>"$tmp/strace.err" || true
    if [ -s "$tmp/strace.log" ] || ! [ -s "$tmp/strace.err" ]; then
      printf '  opens under /sys/class/hidraw: %d in %ss\n' \
        "$(grep -c '/sys/class/hidraw' "$tmp/strace.log" 2>/dev/null || true)" "$seconds"
    else
      echo "  (strace could not watch it: $(head -n1 "$tmp/strace.err"))"
    fi
  fi
  kill "$pid" "$xvfb_pid" 2>/dev/null || true
}

run_win() {
  [ -f "$win_program" ] || { echo "idle_cpu: $win_program is not built" >&2; exit 1; }
  start_xvfb
  export DISPLAY=:$display
  wine_started=1
  # A server left from another display would put the window on a display that is gone.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    wineboot -i >/dev/null 2>&1 </dev/null
    wineserver -w
  fi
  # The wine loader replaces itself with the program (same pid): this is the program's process.
  wine "$win_program" >"$tmp/win.log" 2>&1 </dev/null &
  local pid=$!
  started+=("$pid")
  sleep "$settle"
  kill -0 "$pid" 2>/dev/null || { echo "idle_cpu: the Windows program ended" >&2; cat "$tmp/win.log" >&2; exit 1; }
  local server helpers
  server=$(wineserver_pid)
  helpers=$(wine_helpers "$pid" | paste -sd, -)
  echo "Windows program under wine, no hub, ${seconds}s:"
  local -a rows=("$(basename "$win_program")" "$pid" "wineserver" "$server" "Xvfb" "$xvfb_pid")
  local helper
  for helper in ${helpers//,/ }; do
    rows+=("  (wine) $(cat "/proc/$helper/comm" 2>/dev/null)" "$helper")
  done
  measure "${rows[@]}"
  kill "$pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}

case "$which" in
  gtk) run_gtk ;;
  win) run_win ;;
  all) run_gtk; run_win ;;
  *) echo "usage: $0 [gtk|win|all]" >&2; exit 2 ;;
esac
