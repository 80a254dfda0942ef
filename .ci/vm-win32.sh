#!/usr/bin/env bash
# The 32-bit Windows programs (preset windows-i686: QuibexUpdateAP-x86.exe, the demo and
# quibexupdateap-cli-x86.exe) under 32-bit wine. A kernel without 32-bit support refuses to start
# 32-bit wine ("Exec format error"), so they run under Debian's own kernel in a virtual machine:
# a Debian 12 root file system with wine32 (made once with mmdebstrap, in build/vm/win32root) is
# shared read-only with the machine over 9p, with memory file systems for what is written. The
# host's own packages are left alone: a host with wine32 installed would start every Windows
# program with it, 64-bit ones too, and there that fails.
#
# Inside, checks.sh (.ci/vm/win32-checks.sh) runs the command line's simulated updates and starts
# the dialog program and the demo under Xvfb, each ended as a user ends it (a close request);
# every check prints "qx-w32: PASS name" or "qx-w32: FAIL name"; the last line is a summary.
#
# Needs qemu-system-x86, busybox-static, kmod, xz-utils, cpio, mmdebstrap and the 32-bit mingw-w64
# compiler (installs what is missing), and root for mmdebstrap (sudo when not root).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. .ci/vm/kernel.sh
start=$SECONDS
sudo=
[ "$(id -u)" = 0 ] || sudo=sudo

need=()
command -v qemu-system-x86_64 >/dev/null || need+=(qemu-system-x86)
dpkg -s busybox-static >/dev/null 2>&1 || need+=(busybox-static)
command -v depmod >/dev/null || need+=(kmod)
command -v xz >/dev/null || need+=(xz-utils)
command -v cpio >/dev/null || need+=(cpio)
command -v mmdebstrap >/dev/null || need+=(mmdebstrap)
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686-posix)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
if [ ${#need[@]} -gt 0 ]; then
  $sudo apt-get install -y --no-install-recommends "${need[@]}"
fi
busybox=$(dpkg -L busybox-static | grep -m1 '/busybox$')

# ---- the programs ----
export CMAKE_BUILD_PARALLEL_LEVEL=${QX_JOBS:-2}
[ -f build-win-i686/build.ninja ] || cmake --preset windows-i686 >/dev/null
cmake --build build-win-i686 --target QuibexUpdateAP QuibexUpdateAP-demo quibexupdateap-cli
echo "vm-win32: programs built ($((SECONDS - start)) s so far)"

vmdir=$root/build/vm
mkdir -p "$vmdir"

# ---- the root file system: Debian 12 with wine32, made once ----
rootfs=$vmdir/win32root
if [ ! -f "$rootfs/.qx-complete" ]; then
  echo "vm-win32: making the root file system with wine32 (once)"
  $sudo rm -rf "$rootfs.part"
  $sudo mmdebstrap --variant=apt --architectures=amd64,i386 \
    --aptopt='APT::Install-Recommends "false"' \
    --include=wine,wine32:i386,wine64,xvfb,xauth,x11-utils \
    bookworm "$rootfs.part" http://deb.debian.org/debian
  $sudo touch "$rootfs.part/.qx-complete"
  $sudo rm -rf "$rootfs"
  $sudo mv "$rootfs.part" "$rootfs"
fi
echo "vm-win32: root file system ready ($((SECONDS - start)) s so far)"

# ---- the kernel: the version the meta-package names today, with 9p over virtio ----
qx_vm_kernel vm-win32 "$vmdir/win32-kernel" virtio_pci 9pnet_virtio 9p

# ---- the initramfs: busybox and the modules mount the root, the programs travel along ----
ir=$vmdir/win32-initramfs
rm -rf "$ir" && mkdir -p "$ir"/{bin,sbin,etc,proc,sys,dev,tmp,newroot,qx}
cp "$busybox" "$ir/bin/busybox"
for app in $("$busybox" --list); do [ "$app" = busybox ] || ln -sf busybox "$ir/bin/$app"; done
cp -a "$kdir/modules/lib" "$ir/"
cp build-win-i686/QuibexUpdateAP/QuibexUpdateAP.exe "$ir/qx/QuibexUpdateAP-x86.exe"
cp build-win-i686/QuibexUpdateAP/QuibexUpdateAP-demo.exe "$ir/qx/QuibexUpdateAP-demo-x86.exe"
cp build-win-i686/QuibexUpdateAP/quibexupdateap-cli.exe "$ir/qx/quibexupdateap-cli-x86.exe"
cp .ci/vm/win32-checks.sh "$ir/qx/checks.sh"
cat >"$ir/init" <<'INIT'
#!/bin/sh
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in virtio_pci 9pnet_virtio 9p; do modprobe $m 2>/dev/null; done
R=/newroot
if mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=524288 qxroot $R; then
  mount -t proc proc $R/proc
  mount -t sysfs sys $R/sys
  mount -t devtmpfs dev $R/dev
  mkdir -p $R/dev/shm $R/dev/pts
  mount -t tmpfs shm $R/dev/shm
  mount -t devpts pts $R/dev/pts
  for d in tmp run var/tmp var/lib/xkb; do mount -t tmpfs tmp $R/$d; done
  chmod 1777 $R/tmp $R/var/tmp $R/dev/shm
  cp -a /qx $R/tmp/qx
  chroot $R /bin/bash /tmp/qx/checks.sh
else
  echo "qx-w32: FAIL mount-root: the root file system did not mount over 9p"
  echo "qx-w32: summary 1 checks, 1 failed"
fi
poweroff -f
INIT
chmod +x "$ir/init"
(cd "$ir" && find . | cpio -o -H newc --quiet | gzip -1) >"$vmdir/win32-initramfs.cpio.gz"

# ---- boot and read the result from the console ----
log=$vmdir/win32-console.log
echo "vm-win32: booting $kver ($((SECONDS - start)) s so far)"
boot=$SECONDS
# Without SMAP: under TCG the return of a 32-bit program from the kernel (iret) reads its stack
# with the kernel's access rights, and with SMAP on that faults and kills the program.
set +e
timeout "${QX_VM_WIN32_BOUND:-900}" qemu-system-x86_64 -machine q35,accel=tcg -cpu max,smap=off -smp 1 -m 1536 \
  -kernel "$kdir/vmlinux" -initrd "$vmdir/win32-initramfs.cpio.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" \
  -fsdev local,id=qxroot,path="$rootfs",security_model=none,readonly=on \
  -device virtio-9p-pci,fsdev=qxroot,mount_tag=qxroot \
  -nic none -nographic -no-reboot -serial "file:$log" -monitor none -display none
qemu=$?
set -e
grep -a '^qx-w32:' "$log" | tr -d '\r' || true
summary=$(grep -a '^qx-w32: summary' "$log" | tr -d '\r' | tail -1 || true)
echo "vm-win32: the machine ran $((SECONDS - boot)) s; done in $((SECONDS - start)) s"
if [ -z "$summary" ]; then
  echo "vm-win32: the machine gave no summary (qemu exit $qemu); the console:" >&2
  tail -50 "$log" >&2
  exit 1
fi
case $summary in
  *" 0 failed"*) ;;
  *) echo "vm-win32: $summary" >&2; exit 1 ;;
esac
