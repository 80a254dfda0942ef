#!/usr/bin/env bash
# The release builds and what people download, checked:
#   - the Linux release build (preset release) and the Windows ones (presets windows-i686 and
#     windows-x64-release): programs hardened (PIE, full RELRO, BIND_NOW, stack protector,
#     fortified; ASLR with high entropy on 64 bits, DEP, no link time), stripped with their
#     debug information beside them;
#   - the Windows executables import only known DLLs (nothing the loader would look for in a
#     download folder first);
#   - a second build of the same sources in other folders gives the same program bytes;
#   - the .deb (contents, dependencies, lintian, unpacked into a scratch root) and the .zip
#     (both programs, the README), each named with the project's version, with SHA256SUMS.
# The packages end up in out/packages.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
export CMAKE_BUILD_PARALLEL_LEVEL=${QX_JOBS:-2}
# Anything that records a time records this one: the last commit's.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
export SOURCE_DATE_EPOCH

fail() {
  echo "release-check: FAILED: $*" >&2
  exit 1
}
ok() { echo "release-check: ok: $*"; }

# The DLLs the Windows programs may import: known DLLs, which the loader takes from the system
# directory whatever folder the program is in, and the common controls, which the manifest's
# dependency takes from the system's side-by-side store. Anything else (hid.dll!) is loaded
# explicitly from the system directory (platform/hid_dll_win32.hpp). Add a DLL here only after
# checking that it is one of these.
allowed_dlls="kernel32.dll user32.dll gdi32.dll msvcrt.dll setupapi.dll comctl32.dll ole32.dll"

# Whether `text` holds a match of extended regular expression `pattern` (no pipe into grep -q,
# which would end its writer early under pipefail).
has() { grep -Eq -- "$2" <<<"$1"; }

check_elf() {
  local file=$1
  [ -x "$file" ] || fail "$file is missing"
  has "$(readelf -hW "$file")" 'Type:[[:space:]]+DYN' || fail "$file is not position-independent"
  has "$(readelf -lW "$file")" GNU_RELRO || fail "$file has no RELRO segment"
  has "$(readelf -dW "$file")" '\(BIND_NOW\)|\(FLAGS_1\).*NOW' || fail "$file is not bound at start-up"
  has "$(readelf --dyn-syms -W "$file")" '__stack_chk_fail' || fail "$file has no stack protector"
  check_stripped_elf "$file"
  ok "$file: PIE, full RELRO, BIND_NOW, stack protector, stripped"
}

# Every C++ file of build `build` is compiled optimised, fortified and with stack protection. (A
# program shows fortification only where it calls a checked function with a size the compiler
# knows, so the compile commands are what can be checked.)
check_compile_flags() {
  local build=$1 count
  count=$(grep -c '"command"' "$build/compile_commands.json")
  [ "$count" -gt 0 ] || fail "$build compiles nothing"
  for flag in -O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong; do
    [ "$(grep '"command"' "$build/compile_commands.json" | grep -c -- " $flag ")" = "$count" ] ||
      fail "not every file of $build is compiled with $flag"
  done
  ok "$build: all $count C++ files compiled with -O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong"
}

check_stripped_elf() {
  local file=$1 sections
  sections=$(readelf -SW "$file")
  ! has "$sections" '\.symtab|\.debug_' || fail "$file is not stripped"
  has "$sections" '\.gnu_debuglink' || fail "$file does not link its debug file"
  has "$(readelf -SW "$file.debug" 2>/dev/null)" '\.debug_info' || fail "$file.debug holds no debug information"
}

check_pe() {
  local file=$1 bits=$2 objdump=$3 headers sections imports
  [ -f "$file" ] || fail "$file is missing"
  headers=$("$objdump" -p "$file")
  for flag in DYNAMIC_BASE NX_COMPAT; do
    has "$headers" "$flag" || fail "$file lacks $flag"
  done
  if [ "$bits" = 64 ]; then
    has "$headers" HIGH_ENTROPY_VA || fail "$file lacks HIGH_ENTROPY_VA"
  fi
  has "$headers" '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970' ||
    fail "$file carries a link time: $(grep '^Time/Date' <<<"$headers")"
  imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
  local dll
  for dll in $imports; do
    has " $allowed_dlls " " $dll " || fail "$file imports $dll, which is not a known DLL"
  done
  sections=$("$objdump" -h "$file")
  ! has "$sections" '\.debug_' || fail "$file is not stripped"
  has "$sections" '\.gnu_debuglink' || fail "$file does not link its debug file"
  has "$("$objdump" -h "$file.debug")" '\.debug_info' || fail "$file.debug holds no debug information"
  ok "$file: ASLR$([ "$bits" = 64 ] && echo ' (high entropy)' || true), DEP, no link time, stripped; imports $imports"
}

size_of() { stat -c %s "$1"; }

# --- Builds ---------------------------------------------------------------------------------
cmake --preset release
cmake --build --preset release
cmake --preset windows-i686
cmake --build --preset windows-i686
cmake --preset windows-x64-release -DQX_PACKAGE_WITH_BUILD="$root_dir/build-win-i686"
cmake --build --preset windows-x64-release

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release/CMakeCache.txt)
[ -n "$version" ] || fail "no project version in build-release/CMakeCache.txt"

# --- Hardening, stripping, imports ------------------------------------------------------------
check_compile_flags build-release
for program in QuibexUpdateAP QuibexUpdateAP-demo quibexupdateap-cli; do
  check_elf "build-release/QuibexUpdateAP/$program"
  check_pe "build-win-release/QuibexUpdateAP/$program.exe" 64 x86_64-w64-mingw32-objdump
  check_pe "build-win-i686/QuibexUpdateAP/$program.exe" 32 i686-w64-mingw32-objdump
done
for file in build-release/QuibexUpdateAP/QuibexUpdateAP build-win-release/QuibexUpdateAP/QuibexUpdateAP.exe \
  build-win-i686/QuibexUpdateAP/QuibexUpdateAP.exe; do
  echo "release-check: size: $file $(size_of "$file") bytes stripped, $(size_of "$file.debug") bytes of debug information beside it"
done

# --- Reproducibility: the same sources built again in other folders ---------------------------
repro=$(mktemp -d "${TMPDIR:-/tmp}/qx-repro.XXXXXX")
trap 'rm -rf "$repro"' EXIT
mkdir "$repro/sources-elsewhere"
git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$repro/sources-elsewhere"
(
  cd "$repro/sources-elsewhere"
  cmake --preset release -B "$repro/linux-build" >/dev/null
  cmake --build "$repro/linux-build" --target QuibexUpdateAP
  cmake --preset windows-x64-release -B "$repro/windows-build" >/dev/null
  cmake --build "$repro/windows-build" --target QuibexUpdateAP
)
for pair in "build-release/QuibexUpdateAP/QuibexUpdateAP $repro/linux-build/QuibexUpdateAP/QuibexUpdateAP" \
  "build-win-release/QuibexUpdateAP/QuibexUpdateAP.exe $repro/windows-build/QuibexUpdateAP/QuibexUpdateAP.exe"; do
  set -- $pair
  cmp "$1" "$2" || fail "$1 differs when built in another folder"
  cmp "$1.debug" "$2.debug" || fail "$1.debug differs when built in another folder"
  ok "$1 and its debug file are the same bytes when built in another folder"
done

# --- Packages ---------------------------------------------------------------------------------
rm -rf out/packages && mkdir -p out/packages
cpack --preset release
cpack --preset windows-x64-release
deb=quibexupdateap_${version}_$(dpkg --print-architecture).deb
zip=QuibexUpdateAP-${version}-windows.zip
[ -f "build-release/$deb" ] || fail "no $deb: $(ls build-release/*.deb 2>/dev/null)"
[ -f "build-win-release/$zip" ] || fail "no $zip: $(ls build-win-release/*.zip 2>/dev/null)"
cp "build-release/$deb" "build-win-release/$zip" out/packages/
has "$(cat build-release/QuibexUpdateAP/generated/version.hpp)" "#define QX_VERSION_STRING \"$version\"" ||
  fail "version.hpp does not carry $version"
ok "the project version $version names $deb and $zip and is the program's QX_VERSION_STRING"

# The .deb: its fields, its files, unpacked into a scratch root.
deb=out/packages/$deb
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb has version $(dpkg-deb -f "$deb" Version)"
has "$(dpkg-deb -f "$deb" Depends)" 'libgtk-3-0' || fail "$deb does not depend on GTK 3: $(dpkg-deb -f "$deb" Depends)"
[ "$(dpkg-deb -f "$deb" Recommends)" = fonts-noto-cjk ] || fail "$deb does not recommend fonts-noto-cjk"
dpkg-deb -c "$deb"
scratch=$repro/root
dpkg-deb -x "$deb" "$scratch"
dpkg-deb -e "$deb" "$scratch/DEBIAN"
for file in usr/bin/QuibexUpdateAP usr/lib/udev/rules.d/70-quibex-hub.rules \
  usr/share/applications/quibexupdateap.desktop usr/share/doc/quibexupdateap/copyright \
  usr/share/doc/quibexupdateap/changelog.gz usr/share/man/man1/QuibexUpdateAP.1.gz \
  usr/bin/quibexupdateap-cli usr/share/man/man1/quibexupdateap-cli.1.gz; do
  [ -f "$scratch/$file" ] || fail "$deb does not install /$file"
done
for size in 16 24 32 48 64 128 256; do
  [ -f "$scratch/usr/share/icons/hicolor/${size}x${size}/apps/quibexupdateap.png" ] ||
    fail "$deb has no ${size}x${size} icon"
done
[ -x "$scratch/usr/bin/QuibexUpdateAP" ] || fail "the program in $deb is not executable"
cmp "$scratch/usr/bin/QuibexUpdateAP" build-release/QuibexUpdateAP/QuibexUpdateAP ||
  fail "$deb does not carry the program just built"
cmp "$scratch/usr/bin/quibexupdateap-cli" build-release/QuibexUpdateAP/quibexupdateap-cli ||
  fail "$deb does not carry the command-line program just built"
[ -x "$scratch/DEBIAN/postinst" ] || fail "$deb has no executable postinst"
# Where udev does not run (this scratch root, a chroot) the postinst does nothing and succeeds.
if [ ! -S /run/udev/control ]; then
  sh "$scratch/DEBIAN/postinst" configure || fail "the postinst fails where udev does not run"
fi
ok "$deb installs the program, the command-line program, the udev rule, the desktop entry, the icons and its documents"

echo "release-check: lintian $deb"
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges') || true
echo "${lintian_out:-(no findings)}"
! has "$lintian_out" '^E:' || fail "lintian finds errors in $deb"

# The .zip: both programs and both command-line programs under names that tell them apart, and
# the README.
zip=out/packages/$zip
listing=$(cmake -E tar tf "$zip" | LC_ALL=C sort | tr '\n' ' ')
[ "$listing" = "QuibexUpdateAP-x64.exe QuibexUpdateAP-x86.exe README.txt quibexupdateap-cli-x64.exe quibexupdateap-cli-x86.exe " ] ||
  fail "$zip holds: $listing"
mkdir "$repro/zip" && (cd "$repro/zip" && cmake -E tar xf "$root_dir/$zip")
has "$(x86_64-w64-mingw32-objdump -f "$repro/zip/QuibexUpdateAP-x64.exe")" 'pei-x86-64' ||
  fail "QuibexUpdateAP-x64.exe is not a 64-bit program"
has "$(i686-w64-mingw32-objdump -f "$repro/zip/QuibexUpdateAP-x86.exe")" 'pei-i386' ||
  fail "QuibexUpdateAP-x86.exe is not a 32-bit program"
cmp "$repro/zip/QuibexUpdateAP-x64.exe" build-win-release/QuibexUpdateAP/QuibexUpdateAP.exe ||
  fail "$zip does not carry the 64-bit program just built"
cmp "$repro/zip/QuibexUpdateAP-x86.exe" build-win-i686/QuibexUpdateAP/QuibexUpdateAP.exe ||
  fail "$zip does not carry the 32-bit program just built"
cmp "$repro/zip/quibexupdateap-cli-x64.exe" build-win-release/QuibexUpdateAP/quibexupdateap-cli.exe ||
  fail "$zip does not carry the 64-bit command-line program just built"
cmp "$repro/zip/quibexupdateap-cli-x86.exe" build-win-i686/QuibexUpdateAP/quibexupdateap-cli.exe ||
  fail "$zip does not carry the 32-bit command-line program just built"
ok "$zip holds the 64-bit and the 32-bit program, both command-line programs and the README"

(cd out/packages && sha256sum -- *.deb *.zip >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)
cat out/packages/SHA256SUMS
ok "every release check passed in ${SECONDS} s; the packages are in out/packages"
