# Sourced by .ci/vm-test.sh and .ci/vm-win32.sh: Debian's kernel for the virtual machines.
#
#   qx_vm_kernel NAME DIR MODULE...
#
# Prepares, once, the kernel that linux-image-amd64 names today in DIR-<version>: the kernel
# unpacked to an ELF (vmlinux) and the named modules with their dependencies under modules/ (a
# module built into the kernel is skipped). Sets kver and kdir. NAME prefixes its messages.
qx_vm_kernel() {
  local name=$1 prefix=$2
  shift 2
  local pkg
  pkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/{print $2; exit}')
  [ -n "$pkg" ] || { echo "$name: linux-image-amd64 names no kernel package" >&2; return 1; }
  kver=${pkg#linux-image-}
  kdir=$prefix-$kver
  [ -f "$kdir/vmlinux" ] && return 0
  echo "$name: preparing $pkg"
  rm -rf "$kdir" && mkdir -p "$kdir/deb"
  (cd "$kdir/deb" && apt-get download "$pkg" >/dev/null 2>&1 && dpkg-deb -x ./*.deb x)
  # The compressed kernel boots as an ELF through its PVH entry in a few seconds, against
  # 20 for the bzImage's own decompressor under TCG: unpack it once. Debian's is xz-compressed.
  local vmlinuz=$kdir/deb/x/boot/vmlinuz-$kver off
  off=$(grep -abo $'\xfd7zXZ\x00' "$vmlinuz" | head -1 | cut -d: -f1 || true)
  [ -n "$off" ] || { echo "$name: no xz stream in $vmlinuz" >&2; return 1; }
  tail -c +$((off + 1)) "$vmlinuz" | xz -dc 2>/dev/null >"$kdir/vmlinux.part" || true
  [ "$(head -c 4 "$kdir/vmlinux.part" | tail -c 3)" = ELF ] ||
    { echo "$name: unpacking $vmlinuz failed" >&2; return 1; }
  local mods=$kdir/deb/x/lib/modules/$kver want="$*" list="" m f rel
  mkdir -p "$kdir/modules/lib/modules/$kver"
  while [ -n "$want" ]; do
    set -- $want
    m=$1
    shift
    want="$*"
    case " $list " in *" $m "*) continue ;; esac
    list="$list $m"
    f=$(find "$mods/kernel" -name "$m.ko" -o -name "${m//_/-}.ko" | head -1)
    if [ -z "$f" ]; then
      grep -q "/$m.ko\$\|/${m//_/-}.ko\$" "$mods/modules.builtin" && continue
      echo "$name: module $m not found" >&2
      return 1
    fi
    rel=${f#$mods/}
    mkdir -p "$kdir/modules/lib/modules/$kver/$(dirname "$rel")"
    cp "$f" "$kdir/modules/lib/modules/$kver/$rel"
    want="$want $(/sbin/modinfo -F depends "$f" | tr ',' ' ')"
  done
  cp "$mods/modules.order" "$mods/modules.builtin" "$mods/modules.builtin.modinfo" \
    "$kdir/modules/lib/modules/$kver/" 2>/dev/null || true
  /sbin/depmod -b "$kdir/modules" "$kver"
  mv "$kdir/vmlinux.part" "$kdir/vmlinux"
  rm -rf "$kdir/deb"
}
