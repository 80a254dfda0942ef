#!/usr/bin/env bash
# The progress display in a real terminal: quibexupdateap-cli updates simulated hubs in a tmux
# window of each size, then the whole screen and its scrollback are read back and checked:
#   - no line of the display is as wide as the terminal (none wrapped);
#   - no bar is left behind: each hub's line appears once, in its final state, and the frame
#     never had more lines than fit (beyond them, one summary line counts the hubs);
#   - the same after Ctrl-C during the write, and after the window was made narrower mid-run.
#
#   bash tests/cli/terminal_display_test.sh PROGRAM
set -euo pipefail
program=$1
command -v tmux >/dev/null || { echo "terminal display test: tmux is not installed"; exit 1; }

# A tmux server of its own for each run: a new one never races with the last one ending.
runs=0
socket=qx-display-$$-0
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Starts `command` in a detached window of the given size; the window stays after it ends, with
# its exit code on the screen.
start() {
  local columns=$1 rows=$2
  shift 2
  tmux_ kill-server 2>/dev/null || true
  runs=$((runs + 1))
  socket=qx-display-$$-$runs
  tmux_ new-session -d -x "$columns" -y "$rows" -s display \
    "env TERM=xterm-256color $* ; echo \"EXIT=\$?\"; sleep 600"
  tmux_ set-option -g window-size manual
}

screen() { tmux_ capture-pane -p -t display; }
# Everything the window shows and has scrolled off, wrapped lines joined into one.
history() { tmux_ capture-pane -p -J -S - -E - -t display; }

# Waits (at most 120 s) until `count` lines of the screen show `pattern`.
wait_for_lines() {
  local count=$1 pattern=$2 i
  for ((i = 0; i < 1200; i++)); do
    [ "$(screen | grep -cE -- "$pattern")" -ge "$count" ] && return 0
    sleep 0.1
  done
  fail "fewer than $count lines with \"$pattern\" on the screen after 120 s:"
  screen
  return 1
}
# Waits (at most 120 s) until the screen shows `pattern`.
wait_for() { wait_for_lines 1 "$1"; }

# The checks on a finished run in a window `columns` wide and `rows` high, of `hubs` hubs.
check() {
  local what=$1 columns=$2 rows=$3 hubs=$4 expected_exit=$5 scope=${6:-history}
  local text display before=$failures
  if [ "$scope" = screen ]; then text=$(tmux_ capture-pane -p -J -t display); else text=$(history); fi
  grep -q "^EXIT=$expected_exit\$" <<<"$text" || fail "$what: $(grep '^EXIT=' <<<"$text")"
  # The display's lines: a hub's bar line (port, two spaces) or the summary line.
  display=$(grep -E '^sim-port:[0-9]+  |^[0-9]+ hubs: ' <<<"$text" || true)
  [ -n "$display" ] || fail "$what: no progress display at all"
  local long
  long=$(awk -v width="$columns" 'length($0) >= width' <<<"$display")
  [ -z "$long" ] || fail "$what: lines as wide as the terminal ($columns):"$'\n'"$long"
  local count
  count=$(wc -l <<<"$display")
  [ "$count" -le $((rows - 1)) ] || fail "$what: $count display lines left for $rows rows"
  local repeated
  repeated=$(grep -oE '^sim-port:[0-9]+ ' <<<"$display" | sort | uniq -d)
  [ -z "$repeated" ] || fail "$what: bars left behind for"$'\n'"$repeated"
  local unfinished
  unfinished=$(grep -E '^sim-port:' <<<"$display" | grep -vE '  (updated|failed|refused)$' || true)
  [ -z "$unfinished" ] || fail "$what: bars not in their final state:"$'\n'"$unfinished"
  if [ "$hubs" -gt $((rows - 1)) ]; then
    grep -qE "^$hubs hubs: 0 writing, [0-9]+ done, [0-9]+ failed" <<<"$display" ||
      fail "$what: no summary line for $hubs hubs on $rows rows"
  else
    [ "$count" = "$hubs" ] || fail "$what: $count display lines for $hubs hubs"
  fi
  if [ "$failures" = "$before" ]; then echo "ok: $what"; else
    echo "--- $what: screen and scrollback"
    echo "$text"
  fi
}

for size in 40x10 80x24 200x50; do
  columns=${size%x*} rows=${size#*x}
  for hubs in 1 3 30; do
    # The third hub refuses the image (exit 1), so that failed lines show too.
    fault=() expected=0
    if [ "$hubs" -ge 3 ]; then fault=(--sim-fault refuse:3) expected=1; fi
    start "$columns" "$rows" "$program" update --all --simulate "$hubs" "${fault[@]}" --sim-report-ms 1
    wait_for '^EXIT=' && check "$hubs hubs at ${columns}x$rows" "$columns" "$rows" "$hubs" "$expected"
  done
done

# Ctrl-C while the images are being written: the writes finish, the display ends cleanly. Sent
# once every hub is being written (or done): a hub not yet begun is rightly left alone, and on a
# busy machine one may begin a while after the others.
start 80 24 "$program" update --all --simulate 3 --sim-report-ms 4
wait_for_lines 3 '^sim-port:[0-9]+  .*(writing the image|update successful|updated)$' &&
  tmux_ send-keys -t display C-c
wait_for '^EXIT=' && check "Ctrl-C during the write of 3 hubs at 80x24" 80 24 3 0

# Made narrower while writing: the new frames fit the new width, and what the terminal wrapped of
# the old one is cleared from the screen. (A terminal that rewraps its lines pushes the top of the
# old frame into its scrollback, beyond the reach of any program: only the screen is checked.)
start 100 24 "$program" update --all --simulate 3 --sim-report-ms 4
wait_for 'writing the image' && tmux_ resize-window -t display -x 40 -y 24
wait_for '^EXIT=' && check "3 hubs, window made 40 wide during the write" 40 24 3 0 screen

[ "$failures" = 0 ] || { echo "terminal display test: $failures failure(s)"; exit 1; }
echo "terminal display test: passed"
