#!/usr/bin/env bash
# The Linux programs under Debian's own kernel in a virtual machine: the hub is played by a USB
# gadget (qx-gadget-hub) on the kernel's dummy host controller, so that hidraw, usbhid,
# disconnects and re-enumeration are the kernel's own. Prepares the kernel and an initramfs from
# Debian's packages (cached in build/vm), boots it under qemu-system-x86_64 without KVM, runs
# .ci/vm/checks.sh inside and fails when a check failed or the machine gave no summary.
#
# Needs qemu-system-x86, busybox-static, kmod, xz-utils, cpio (installs what is missing) and the
# programs of the dev preset (builds the three it needs).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. .ci/vm/kernel.sh
start=$SECONDS

need=()
command -v qemu-system-x86_64 >/dev/null || need+=(qemu-system-x86)
dpkg -s busybox-static >/dev/null 2>&1 || need+=(busybox-static)
command -v depmod >/dev/null || need+=(kmod)
command -v xz >/dev/null || need+=(xz-utils)
command -v cpio >/dev/null || need+=(cpio)
if [ ${#need[@]} -gt 0 ]; then
  sudo=; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends "${need[@]}"
fi
# busybox-static's, which needs no library in the machine.
busybox=$(dpkg -L busybox-static | grep -m1 '/busybox$')

# ---- the programs ----
export CMAKE_BUILD_PARALLEL_LEVEL=${QX_JOBS:-2}
[ -f build/build.ninja ] || cmake --preset dev >/dev/null
cmake --build build --target quibexupdateap-cli qx-gadget-hub qx-vm-engine

# ---- the kernel: the version the meta-package names today ----
vmdir=$root/build/vm
mkdir -p "$vmdir"
# Only the modules the gadget, the dummy controller and usbhid need, with their dependencies.
qx_vm_kernel vm-test "$vmdir/kernel" dummy_hcd libcomposite usb_f_hid usbhid hid_generic configfs

# ---- the initramfs: busybox, the modules, the programs and their libraries ----
ir=$vmdir/initramfs
rm -rf "$ir" && mkdir -p "$ir"/{bin,sbin,etc,proc,sys,dev,tmp,root,qx,home/qx}
cp "$busybox" "$ir/bin/busybox"
for app in $("$busybox" --list); do [ "$app" = busybox ] || ln -sf busybox "$ir/bin/$app"; done
cp -a "$kdir/modules/lib" "$ir/"
printf 'root:x:0:0:root:/root:/bin/sh\nqx:x:1000:1000:qx:/home/qx:/bin/sh\n' >"$ir/etc/passwd"
printf 'root:x:0:\nqx:x:1000:\n' >"$ir/etc/group"
chown 1000:1000 "$ir/home/qx" 2>/dev/null || true
progs="build/QuibexUpdateAP/quibexupdateap-cli build/QuibexUpdateAP/qx-gadget-hub build/tests/qx-vm-engine"
for p in $progs; do cp "$p" "$ir/bin/"; done
for lib in $(ldd $progs | awk '/=> \//{print $3} /^\t\/lib/{print $1}' | sort -u); do
  mkdir -p "$ir$(dirname "$lib")"
  cp -L "$lib" "$ir$lib"
done
cp QuibexUpdateAP/res/firmware.bin "$ir/qx/fw.bin"
cp .ci/vm/checks.sh "$ir/qx/checks.sh"
cat >"$ir/init" <<'INIT'
#!/bin/sh
/bin/sh /qx/checks.sh
poweroff -f
INIT
chmod +x "$ir/init" "$ir/qx/checks.sh"
(cd "$ir" && find . | cpio -o -H newc --quiet | gzip -1) >"$vmdir/initramfs.cpio.gz"

# ---- boot and read the result from the console ----
log=$vmdir/console.log
echo "vm-test: booting $kver ($((SECONDS - start)) s so far)"
set +e
timeout 420 qemu-system-x86_64 -machine q35,accel=tcg -cpu max -smp 2 -m 512 \
  -kernel "$kdir/vmlinux" -initrd "$vmdir/initramfs.cpio.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init QX_VM_RUNS=${QX_VM_RUNS:-10}" \
  -nic none -nographic -no-reboot -serial "file:$log" -monitor none -display none
qemu=$?
set -e
grep -a '^qx-vm:' "$log" | tr -d '\r' || true
summary=$(grep -a '^qx-vm: summary' "$log" | tr -d '\r' | tail -1 || true)

# The same two figures on the simulated bus, for comparison.
sim_connect= sim_success=
for n in 1 2 3 4 5 6 7 8 9 10; do
  if out=$(build/tests/qx-vm-engine --sim --attach-after 200 --bound 60); then
    read -r c s < <(echo "$out" | awk '/engine: attach/ {a=$NF} /engine: connecting/ {c=$NF}
      /engine: last-block/ {l=$NF} /engine: success/ {s=$NF}
      END {sub("t=","",a); sub("t=","",c); sub("t=","",l); sub("t=","",s);
           printf "%.1f %.1f\n", (c-a)/1e6, (s-l)/1e6}')
    sim_connect="$sim_connect $c" sim_success="$sim_success $s"
  else
    echo "vm-test: the engine failed on the simulated hub" >&2
  fi
done
echo "sim: timing attach->Connecting ms:$sim_connect"
echo "sim: timing last-block->success ms:$sim_success"
echo "vm-test: done in $((SECONDS - start)) s"
if [ -z "$summary" ]; then
  echo "vm-test: the machine gave no summary (qemu exit $qemu); the console:" >&2
  tail -50 "$log" >&2
  exit 1
fi
case $summary in
  *" 0 failed"*) ;;
  *) echo "vm-test: $summary" >&2; exit 1 ;;
esac
