#!/bin/sh
# Runs inside the virtual machine of .ci/vm-test.sh (busybox sh, as root): the kernel's USB
# gadget plays the hub (qx-gadget-hub), the kernel's dummy host controller, usbhid and hidraw
# bring it to the programs. Every check prints "qx-vm: PASS name" or "qx-vm: FAIL name"; the last
# line is "qx-vm: summary N checks, M failed", which the host reads.
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
chmod 1777 /tmp
modprobe configfs
mount -t configfs none /sys/kernel/config
for m in usbhid hid_generic dummy_hcd libcomposite usb_f_hid; do modprobe $m || echo "qx-vm: no module $m"; done

CLI=quibexupdateap-cli
FW=/qx/fw.bin
checks=0
failed=0
now() { cut -d' ' -f1 /proc/uptime; }
pass() { checks=$((checks + 1)); echo "qx-vm: PASS $1 ($(now) s)"; }
fail() {
  checks=$((checks + 1)); failed=$((failed + 1)); echo "qx-vm: FAIL $1: $2 ($(now) s)"
  for f in /tmp/out /tmp/err /tmp/gadget.log; do [ -s $f ] && sed "s|^|    $f: |" $f | tail -15; done
}
# expect NAME CODE COMMAND...: runs the command with stdout in /tmp/out, stderr in /tmp/err.
expect() {
  name=$1 code=$2; shift 2
  # No terminal on standard input: the console is one, and a program that asks there (an
  # image file to confirm) would wait for good.
  "$@" </dev/null >/tmp/out 2>/tmp/err
  rc=$?
  if [ $rc = $code ]; then pass "$name"; return 0; fi
  fail "$name" "exit $rc, expected $code"; return 1
}
# has NAME FILE TEXT: the file holds the text.
has() { if cat $2 | grep -q -- "$3"; then pass "$1"; else fail "$1" "no '$3' in $2"; fi; }

GADGET=
gadget_start() {  # options of qx-gadget-hub; waits for the hidraw node unless it binds later
  qx-gadget-hub "$@" >/tmp/gadget.log 2>&1 &
  GADGET=$!
  case " $* " in *" --bind-after "*) return ;; esac
  i=0
  while [ ! -e /dev/hidraw0 ] && [ $i -lt 100 ]; do usleep 50000; i=$((i + 1)); done
  [ -e /dev/hidraw0 ] || echo "qx-vm: no /dev/hidraw0 after the gadget's bind"
}
gadget_stop() {
  [ -n "$GADGET" ] || return
  kill $GADGET; wait $GADGET; GADGET=
  i=0
  while [ -e /dev/hidraw0 ] && [ $i -lt 100 ]; do usleep 20000; i=$((i + 1)); done
}
binds() { grep -c 'gadget: bound' /tmp/gadget.log; }

# ---- a hub that speaks what the program speaks, leaving the bus on each mode change ----
gadget_start --variant noid7 --replug 300 --expect $FW --flash-out /tmp/flash.bin
echo "qx-vm: booted ($(now) s)"
expect list 0 $CLI list && has list-shows-hub /tmp/out '1-1' && has list-shows-version /tmp/out 'V01.1'
expect list-json 0 $CLI list --json && has list-json-port /tmp/out '"1-1"'
expect list-verbose 0 $CLI list --verbose && has list-verbose-descriptor /tmp/out \
  'report descriptor (27 bytes): 06 00 FF 09 01 A1 01' && has list-verbose-strings /tmp/out \
  'product: "Android AOA/OTG HUB"' && has list-verbose-matches /tmp/out 'matches: yes'
rm -f /tmp/flash.bin
expect update-replug 0 $CLI update --image $FW --sha256 "$(sha256sum $FW | cut -d' ' -f1)" \
  --timeout 90 --trace /tmp/trace.txt
blocks=$(grep -c 'write h[0-9]* Ok 414F41330F20' /tmp/trace.txt)
[ "$blocks" -ge 911 ] && pass update-trace-has-every-block || fail update-trace-has-every-block "$blocks blocks"
has update-trace-version /tmp/trace.txt '^program QuibexUpdateAP '
has update-trace-sees-the-hub-leave /tmp/trace.txt 'read h[0-9]* Gone'
[ "$(binds)" = 3 ] && pass update-two-reenumerations || fail update-two-reenumerations "binds: $(binds)"
cmp -s /tmp/flash.bin $FW && pass update-flash-equals-image || fail update-flash-equals-image "flash differs"
# The hub runs the embedded image's version now; it is chosen by the serial string the kernel
# read from its USB device, and left alone unless a reinstall is asked for.
expect list-serial 0 $CLI list && has list-shows-serial /tmp/out 'QXVM0001'
expect update-serial-unknown 3 $CLI update --serial QXVM9999 && has update-serial-unknown-names /tmp/err 'QXVM0001'
expect update-up-to-date 0 $CLI update --serial QXVM0001 --timeout 30 && has update-up-to-date-says /tmp/out 'already up to date'
[ "$(binds)" = 3 ] && pass update-up-to-date-writes-nothing || fail update-up-to-date-writes-nothing "binds: $(binds)"
gadget_stop

# ---- no hub ----
expect no-hub 3 $CLI update

# ---- the hub plugged in after the program started ----
gadget_start --variant noid7 --replug 300 --bind-after 2000 --expect $FW
expect update-wait 0 $CLI update --wait 30 --timeout 90
gadget_stop

# ---- the hub leaves for good in the middle of the write ----
gadget_start --variant noid7 --replug 300 --leave-at-block 300 --expect $FW
expect hub-leaves-mid-write 1 $CLI update --timeout 60
has hub-left-at-block-300 /tmp/gadget.log 'leaving-for-good at block 300'
gadget_stop

# ---- a hub that answers nothing ----
gadget_start --variant noid7 --silent
expect silent-hub 5 $CLI update --timeout 5
gadget_stop

# ---- report IDs (input report 1, output report 0x41), on a hub slow to answer ----
gadget_start --variant ids --replug 300 --slow 40 --expect $FW --flash-out /tmp/flash.bin
rm -f /tmp/flash.bin
expect ids-update 0 $CLI update --timeout 90
cmp -s /tmp/flash.bin $FW && pass ids-flash-equals-image || fail ids-flash-equals-image "flash differs"
gadget_stop

# ---- 8-byte input reports without IDs: the kernel would cut them; the hub is named, not written
gadget_start --variant noid8 --expect $FW
expect noid8-list-verbose 4 $CLI list --verbose && has noid8-verbose-says-no /tmp/out 'matches: no'
expect noid8-list 4 $CLI list && has noid8-list-reason '/tmp/out /tmp/err' 'input report is 8 bytes'
expect noid8-update 4 $CLI update --timeout 10 && has noid8-update-reason '/tmp/out /tmp/err' 'nothing was written'
gadget_stop
has noid8-nothing-written /tmp/gadget.log 'stopped after 0 reports'

# ---- a user without access to the node, and one who gains it while the program runs ----
gadget_start --variant noid7 --expect $FW
chmod 600 /dev/hidraw0
expect no-access 4 su qx -s /bin/sh -c "$CLI update"
has no-access-message /tmp/out 'no permission' || has no-access-message-err /tmp/err 'no permission'
su qx -s /bin/sh -c "qx-vm-engine --connect-only --bound 30" >/tmp/engine.log 2>&1 &
engine=$!
i=0
while ! grep -q message-box /tmp/engine.log && [ $i -lt 200 ]; do usleep 50000; i=$((i + 1)); done
grep -q connecting /tmp/engine.log && fail access-gained "connected before the permission"
chmod 666 /dev/hidraw0
wait $engine && pass access-gained-connects || { cp /tmp/engine.log /tmp/out; fail access-gained-connects "exit $?"; }
has access-denied-told-first /tmp/engine.log message-box
gadget_stop

# ---- one writer per hub: two programs meet on one hub ----
# A 4 KiB image keeps the runs short. The gadget counts each programming session's blocks and
# names any block address that repeats or goes back (a second writer's blocks mixed in).
head -c 4096 $FW >/tmp/short.bin
SHORT_SHA=$(sha256sum /tmp/short.bin | cut -d' ' -f1)
short_update() { $CLI update --image /tmp/short.bin --sha256 $SHORT_SHA --timeout 60 "$@" </dev/null; }
sessions() { grep -c 'session-blocks' /tmp/gadget.log; }
# one_writer NAME CODE_A CODE_B: after both programs ended (codes given) and the gadget stopped,
# exactly one of them updated, the other was told busy, and one session wrote every block once.
one_writer() {
  name=$1 ra=$2 rb=$3
  codes="$ra $rb"
  case "$codes" in "0 6" | "6 0") ;; *) fail "$name" "exit codes $codes, expected 0 and 6"; return 1 ;; esac
  grep -q 'block-out-of-order' /tmp/gadget.log && { fail "$name" "blocks out of order"; return 1; }
  [ "$(sessions)" = 1 ] || { fail "$name" "$(sessions) programming sessions"; return 1; }
  grep -q 'session-blocks 128' /tmp/gadget.log || { fail "$name" "not 128 blocks in the session"; return 1; }
  return 0
}
# Started together, 20 times, on a hub that leaves the bus at each mode change.
together=0
n=0
while [ $n -lt 20 ]; do
  n=$((n + 1))
  gadget_start --variant noid7 --replug 300 --expect /tmp/short.bin
  short_update >/tmp/a.out 2>&1 & a=$!
  short_update >/tmp/b.out 2>&1 & b=$!
  wait $a; ra=$?; wait $b; rb=$?
  gadget_stop
  cat /tmp/a.out /tmp/b.out >/tmp/out
  one_writer "two-at-once-$n" $ra $rb && together=$((together + 1))
done
[ $together = 20 ] && pass "two-at-once-one-writer-20-of-20" || echo "qx-vm: two at once: one writer in $together of 20"
# The second one later: while the first connects, while it asks for programming mode, and while
# the hub is off the bus re-enumerating (busy at once, not "no hub found").
for delay in 100 300 reenumerating; do
  gadget_start --variant noid7 --replug 300 --expect /tmp/short.bin
  short_update >/tmp/a.out 2>&1 & a=$!
  if [ $delay = reenumerating ]; then
    i=0
    while ! grep -q 'gadget: unbound' /tmp/gadget.log && [ $i -lt 400 ]; do usleep 10000; i=$((i + 1)); done
  else
    usleep $((delay * 1000))
  fi
  short_update >/tmp/b.out 2>&1; rb=$?
  wait $a; ra=$?
  gadget_stop
  cat /tmp/a.out /tmp/b.out >/tmp/out
  # 100 and 300 ms later both may still be greeting the hub (half a second here): either may
  # click first, and the other must write nothing. Once the hub is away, the second is busy.
  if one_writer "second-at-$delay" $ra $rb; then
    pass "second-at-$delay-one-writer"
    if [ $delay = reenumerating ]; then
      [ $rb = 6 ] && pass second-during-reenumeration-busy || fail second-during-reenumeration-busy "the second exited $rb"
    fi
  fi
done
has second-busy-says-so /tmp/b.out 'another program is updating'
# A user and root, with /run/lock writable by root only: one lock for both. The hub stays on the
# bus (its node's mode, given to the user, would not survive a re-enumeration here).
mkdir -p /run/lock && chmod 0755 /run/lock
gadget_start --variant noid7 --expect /tmp/short.bin
chmod 666 /dev/hidraw0
su qx -s /bin/sh -c "$CLI update --image /tmp/short.bin --sha256 $SHORT_SHA --timeout 60 </dev/null" >/tmp/a.out 2>&1 & a=$!
short_update >/tmp/b.out 2>&1 & b=$!
wait $a; ra=$?; wait $b; rb=$?
gadget_stop
cat /tmp/a.out /tmp/b.out >/tmp/out
one_writer user-and-root $ra $rb && pass user-and-root-one-writer
# The command line beside the dialog's engine (assembled as the dialog program is).
gadget_start --variant noid7 --replug 300 --expect /tmp/short.bin
qx-vm-engine --bound 30 --image /tmp/short.bin >/tmp/engine.log 2>&1 & e=$!
short_update >/tmp/b.out 2>&1 & b=$!
wait $e; re=$?; wait $b; rb=$?
gadget_stop
cat /tmp/engine.log /tmp/b.out >/tmp/out
# The engine exits 1 when it was told busy (it clicks once and waits for a success in vain).
[ $re = 1 ] && re=6
one_writer cli-beside-dialog-engine $re $rb && pass cli-beside-dialog-engine-one-writer

# ---- what a connected, quiet hub costs the dialog's engine: wake-ups a second (a figure) ----
gadget_start --variant noid7 --expect /tmp/short.bin
if qx-vm-engine --idle 10 --bound 30 >/tmp/engine.log 2>&1; then
  echo "qx-vm: $(grep -a 'idle-connected' /tmp/engine.log | sed 's/^engine: //')"
  pass idle-connected-measured
else
  cp /tmp/engine.log /tmp/out; fail idle-connected-measured "exit $?"
fi
gadget_stop

# ---- the dialog program's engine on hidraw, ten times, timed ----
# The first run writes the embedded image; the others the 4 KiB one, which is quicker and takes
# as long from the last block to the success.
: >/tmp/timing
n=0
while [ $n -lt ${QX_VM_RUNS:-10} ]; do
  n=$((n + 1))
  image=/tmp/short.bin trace=
  [ $n = 1 ] && image=$FW trace=/tmp/engine-trace.txt
  gadget_start --variant noid7 --replug 300 --bind-after 1000 --expect $image
  if QUIBEXUPDATEAP_TRACE=$trace qx-vm-engine --bound 90 --image $image >/tmp/engine.log 2>&1; then
    awk '/gadget: bound/ && !b {b=$NF} /gadget: last-block/ {l=$NF}
         /engine: connecting/ {c=$NF} /engine: success/ {s=$NF}
         END {sub("t=","",b); sub("t=","",c); sub("t=","",l); sub("t=","",s);
              printf "%.1f %.1f\n", (c-b)/1e6, (s-l)/1e6}' /tmp/gadget.log /tmp/engine.log >>/tmp/timing
  else
    cp /tmp/engine.log /tmp/out; fail "engine-run-$n" "exit $?"
  fi
  gadget_stop
done
[ "$(wc -l </tmp/timing)" = "${QX_VM_RUNS:-10}" ] && pass engine-updates-on-hidraw
has engine-honours-the-trace-variable /tmp/engine-trace.txt 'write h[0-9]* Ok 414F41330F20A1C0'

echo "qx-vm: timing bind->Connecting ms: $(awk '{printf "%s ", $1}' /tmp/timing)"
echo "qx-vm: timing last-block->success ms: $(awk '{printf "%s ", $2}' /tmp/timing)"

echo "qx-vm: summary $checks checks, $failed failed"
