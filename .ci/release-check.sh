#!/usr/bin/env bash
# The release builds and what people download, checked:
#   - the Linux release build (preset release) and the Windows ones (presets windows-i686 and
#     windows-x64-release): programs hardened (PIE, full RELRO, BIND_NOW, stack protector,
#     fortified; ASLR with high entropy on 64 bits, DEP, no link time), stripped with their
#     debug information beside them;
#   - the Windows executables import only known DLLs (nothing the loader would look for in a
#     download folder first);
#   - a second build of the same sources in other folders gives the same program bytes;
#   - the Authenticode signing step (.ci/sign-authenticode.sh), tried with a throwaway
#     self-signed certificate, then run on the programs with the environment's certificate, if any;
#   - the two .debs, the dialog's and the command line's (contents, dependencies, lintian, the
#     udev rule, the completion; unpacked into scratch roots) and the .zip (both programs, the
#     README), each named with the project's version, with SHA256SUMS.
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
# explicitly from the system directory (platform/hid/hid_dll_win32.hpp). Add a DLL here only after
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
  # The manifest asks for no elevation (else installer detection asks for administrator rights
  # for a 32-bit program with "Update" in its name); the version block names the file it ships as.
  grep -aq 'requestedExecutionLevel level="asInvoker"' "$file" ||
    fail "$file's manifest does not ask to run as its invoker"
  local name shipped
  name=$(basename "$file" .exe)
  case $name in
  QuibexUpdateAP-demo) shipped=$name.exe ;;
  *) shipped=$name-$([ "$bits" = 64 ] && echo x64 || echo x86).exe ;;
  esac
  strings -el "$file" | grep -qFx "$shipped" || fail "$file's version block does not name it $shipped"
  ok "$file: ASLR$([ "$bits" = 64 ] && echo ' (high entropy)' || true), DEP, no link time, stripped, asInvoker, ships as $shipped; imports $imports"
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

# --- Signing --------------------------------------------------------------------------------------
# The release step signs the Windows programs with the certificate the environment gives
# (.ci/sign-authenticode.sh). Tried first with a throwaway self-signed certificate on copies:
# osslsigncode verifies what it signed against that certificate, and nothing is signed without one.
signed_programs="build-win-release/QuibexUpdateAP/QuibexUpdateAP.exe build-win-release/QuibexUpdateAP/quibexupdateap-cli.exe
  build-win-i686/QuibexUpdateAP/QuibexUpdateAP.exe build-win-i686/QuibexUpdateAP/quibexupdateap-cli.exe"
check_signing() {
  local dir=$repro/signing
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=QuibexUpdateAP throwaway test signer" \
    -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null || fail "openssl could not make a test certificate"
  cp build-win-release/QuibexUpdateAP/quibexupdateap-cli.exe "$dir/x64.exe"
  cp build-win-i686/QuibexUpdateAP/QuibexUpdateAP.exe "$dir/x86.exe"
  local said
  said=$(env -u QX_SIGN_PKCS12 -u QX_SIGN_CERT -u QX_SIGN_KEY bash .ci/sign-authenticode.sh "$dir/x64.exe" 2>&1) ||
    fail "the signing step fails without a certificate: $said"
  has "$said" 'NOT SIGNED' || fail "the signing step does not say that it did not sign: $said"
  cmp -s "$dir/x64.exe" build-win-release/QuibexUpdateAP/quibexupdateap-cli.exe ||
    fail "the signing step changed a program without a certificate"
  ! QX_SIGN_REQUIRED=1 bash .ci/sign-authenticode.sh "$dir/x64.exe" 2>/dev/null ||
    fail "the signing step passes without a certificate where one is required"
  ! osslsigncode verify -CAfile "$dir/cert.pem" -in "$dir/x64.exe" >/dev/null 2>&1 ||
    fail "osslsigncode verifies a program nobody signed"
  QX_SIGN_CERT=$dir/cert.pem QX_SIGN_KEY=$dir/key.pem bash .ci/sign-authenticode.sh "$dir/x64.exe" "$dir/x86.exe" ||
    fail "the signing step fails with a certificate"
  for file in "$dir/x64.exe" "$dir/x86.exe"; do
    osslsigncode verify -CAfile "$dir/cert.pem" -in "$file" >"$dir/verify.txt" 2>&1 ||
      fail "osslsigncode does not verify the signed $(basename "$file"): $(cat "$dir/verify.txt")"
  done
  ok "the signing step signs with the certificate given (osslsigncode verify passes) and says so when it has none"
}
check_signing
# The programs that go into the .zip, signed where the environment gives a certificate.
bash .ci/sign-authenticode.sh $signed_programs

# --- Packages ---------------------------------------------------------------------------------
rm -rf out/packages && mkdir -p out/packages
cpack --preset release
cpack --preset windows-x64-release
arch=$(dpkg --print-architecture)
deb=quibexupdateap_${version}_$arch.deb
cli_deb=quibexupdateap-cli_${version}_$arch.deb
zip=QuibexUpdateAP-${version}-windows.zip
for file in "build-release/$deb" "build-release/$cli_deb"; do
  [ -f "$file" ] || fail "no $file: $(ls build-release/*.deb 2>/dev/null)"
done
[ -f "build-win-release/$zip" ] || fail "no $zip: $(ls build-win-release/*.zip 2>/dev/null)"
cp "build-release/$deb" "build-release/$cli_deb" "build-win-release/$zip" out/packages/
has "$(cat build-release/QuibexUpdateAP/generated/version.hpp)" "#define QX_VERSION_STRING \"$version\"" ||
  fail "version.hpp does not carry $version"
ok "the project version $version names $deb, $cli_deb and $zip and is the program's QX_VERSION_STRING"

# The two .debs: their fields, their files (each file in exactly one of them), unpacked into
# scratch roots. The command-line package owns the udev rule and needs no GTK, no X and no fonts;
# the dialog's package depends on it for the rule.
deb=out/packages/$deb
cli_deb=out/packages/$cli_deb
for package in "$deb" "$cli_deb"; do
  [ "$(dpkg-deb -f "$package" Version)" = "$version" ] ||
    fail "$package has version $(dpkg-deb -f "$package" Version)"
done
depends=$(dpkg-deb -f "$deb" Depends)
has "$depends" 'libgtk-3-0' || fail "$deb does not depend on GTK 3: $depends"
has ", $depends," ", quibexupdateap-cli \(= $version\)," ||
  fail "$deb does not depend on quibexupdateap-cli of its own version: $depends"
[ "$(dpkg-deb -f "$deb" Recommends)" = fonts-noto-cjk ] || fail "$deb does not recommend fonts-noto-cjk"
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
has "$cli_depends" 'libc6' || fail "$cli_deb has no dependencies from its program: $cli_depends"
# Nothing a minimal Debian does not have already: the C and C++ runtimes, and libsystemd0, whose
# D-Bus client asks logind to hold off shutdown during a write. No GLib (whose recommends alone
# are many times the program) and nothing of the desktop.
! has "$cli_depends $(dpkg-deb -f "$cli_deb" Recommends)" 'glib|gtk|gdk|pango|cairo|libx|font' ||
  fail "$cli_deb depends on GLib or the desktop: $cli_depends"
has "$cli_depends" 'libsystemd0' || fail "$cli_deb does not depend on libsystemd0 for logind: $cli_depends"
scratch=$repro/root
cli_scratch=$repro/cli-root
for pair in "$deb $scratch" "$cli_deb $cli_scratch"; do
  set -- $pair
  dpkg-deb -c "$1"
  dpkg-deb -x "$1" "$2"
  dpkg-deb -e "$1" "$2/DEBIAN"
done
files_of() { (cd "$1" && find . -path ./DEBIAN -prune -o ! -type d -print | sed 's|^\./||' | LC_ALL=C sort); }
[ "$(files_of "$scratch")" = "$(LC_ALL=C sort <<'EOF_FILES'
usr/bin/QuibexUpdateAP
usr/share/applications/quibexupdateap.desktop
usr/share/doc/quibexupdateap/changelog.gz
usr/share/doc/quibexupdateap/copyright
usr/share/icons/hicolor/128x128/apps/quibexupdateap.png
usr/share/icons/hicolor/16x16/apps/quibexupdateap.png
usr/share/icons/hicolor/24x24/apps/quibexupdateap.png
usr/share/icons/hicolor/256x256/apps/quibexupdateap.png
usr/share/icons/hicolor/32x32/apps/quibexupdateap.png
usr/share/icons/hicolor/48x48/apps/quibexupdateap.png
usr/share/icons/hicolor/64x64/apps/quibexupdateap.png
usr/share/man/man1/QuibexUpdateAP.1.gz
EOF_FILES
)" ] || fail "$deb holds: $(files_of "$scratch" | tr '\n' ' ')"
[ "$(files_of "$cli_scratch")" = "$(LC_ALL=C sort <<'EOF_FILES'
etc/default/quibexupdateap-station
usr/bin/quibexupdateap-cli
usr/lib/systemd/system/quibexupdateap-station.service
usr/lib/sysusers.d/quibexupdateap.conf
usr/lib/udev/rules.d/70-quibex-hub.rules
usr/lib/udev/rules.d/71-quibexupdateap-station.rules
usr/share/bash-completion/completions/quibexupdateap-cli
usr/share/doc/quibexupdateap-cli/changelog.gz
usr/share/doc/quibexupdateap-cli/copyright
usr/share/man/man1/quibexupdateap-cli.1.gz
EOF_FILES
)" ] || fail "$cli_deb holds: $(files_of "$cli_scratch" | tr '\n' ' ')"
[ -x "$scratch/usr/bin/QuibexUpdateAP" ] || fail "the program in $deb is not executable"
[ -x "$cli_scratch/usr/bin/quibexupdateap-cli" ] || fail "the program in $cli_deb is not executable"
cmp "$scratch/usr/bin/QuibexUpdateAP" build-release/QuibexUpdateAP/QuibexUpdateAP ||
  fail "$deb does not carry the program just built"
cmp "$cli_scratch/usr/bin/quibexupdateap-cli" build-release/QuibexUpdateAP/quibexupdateap-cli ||
  fail "$cli_deb does not carry the command-line program just built"
# The command line links nothing of GLib or the desktop, whatever dpkg-shlibdeps made of it.
! has "$(readelf -dW "$cli_scratch/usr/bin/quibexupdateap-cli")" 'NEEDED.*(glib|gio|gobject|gtk|gdk|pango|cairo|X11)' ||
  fail "the command-line program links GLib or desktop libraries"
# The rule matches the hub's own HID device, never the IDs of a USB parent.
rule=$(grep -v '^#' "$cli_scratch/usr/lib/udev/rules.d/70-quibex-hub.rules")
[ "$rule" = 'SUBSYSTEM=="hidraw", KERNELS=="0003:3F1D:0C2B.*", TAG+="uaccess"' ] ||
  fail "the udev rule is: $rule"
# The station's service: a unit systemd takes, installed disabled, its options from the
# environment file, which is a conffile and sets nothing unless edited; its group made from
# sysusers.d and given the hub by its own rule. systemd-analyze checks the unit against this
# machine's systemd units, with the program it names and its manual page taken from the unpacked
# package (a copy of the unit naming the program there; the unit's own line is checked below).
unit=$cli_scratch/usr/lib/systemd/system/quibexupdateap-station.service
if command -v systemd-analyze >/dev/null; then
  mkdir "$repro/unit"
  sed "s|=/usr/bin/quibexupdateap-cli |=$cli_scratch/usr/bin/quibexupdateap-cli |" "$unit" \
    >"$repro/unit/quibexupdateap-station.service"
  verified=$(MANPATH=$cli_scratch/usr/share/man systemd-analyze verify \
    "$repro/unit/quibexupdateap-station.service" 2>&1) ||
    fail "systemd-analyze verify rejects the station's unit: $verified"
  [ -z "$verified" ] || fail "systemd-analyze verify warns of the station's unit: $verified"
  ok "systemd-analyze verify passes the station's unit"
fi
has "$(cat "$unit")" '^ExecStart=/usr/bin/quibexupdateap-cli station \$STATION_OPTIONS$' ||
  fail "the station's unit does not run the package's program: $(grep ExecStart "$unit")"
has "$(cat "$unit")" '^EnvironmentFile=-/etc/default/quibexupdateap-station$' ||
  fail "the station's unit does not read /etc/default/quibexupdateap-station"
! has "$(grep -v '^[[:space:]]*#' "$cli_scratch/DEBIAN/postinst")" 'enable|deb-systemd-helper|start' ||
  fail "the postinst enables or starts the station's service"
[ "$(cat "$cli_scratch/DEBIAN/conffiles")" = /etc/default/quibexupdateap-station ] ||
  fail "$cli_deb's conffiles are: $(cat "$cli_scratch/DEBIAN/conffiles" 2>/dev/null)"
[ -z "$(grep -v '^#' "$cli_scratch/etc/default/quibexupdateap-station")" ] ||
  fail "/etc/default/quibexupdateap-station sets something before it is edited"
group=$(sed -n 's/^g \([a-z]*\) .*/\1/p' "$cli_scratch/usr/lib/sysusers.d/quibexupdateap.conf")
has "$(cat "$unit")" "^SupplementaryGroups=$group\$" || fail "the station's unit does not run in the group $group"
group_rule=$(grep -v '^#' "$cli_scratch/usr/lib/udev/rules.d/71-quibexupdateap-station.rules")
[ "$group_rule" = "SUBSYSTEM==\"hidraw\", KERNELS==\"0003:3F1D:0C2B.*\", GROUP=\"$group\", MODE=\"0660\"" ] ||
  fail "the station's udev rule is: $group_rule"
ok "the station's service: disabled, options from its conffile, in the group $group, which its udev rule gives the hub"
# The changelog names the version it ships.
has "$(zcat "$cli_scratch/usr/share/doc/quibexupdateap-cli/changelog.gz" | head -1)" "^quibexupdateap \($version\) " ||
  fail "the changelog's first entry is not for $version"
# The completion offers the commands and a command's options.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  completions=$(bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    complete_words() {
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      COMPREPLY=(); _quibexupdateap_cli; echo "${COMPREPLY[*]}"
    }
    complete_words quibexupdateap-cli u
    complete_words quibexupdateap-cli update --a
    complete_words quibexupdateap-cli update --sim-fault r' _ \
    "$cli_scratch/usr/share/bash-completion/completions/quibexupdateap-cli")
  [ "$completions" = $'update\n--all\nrefuse replug-new-path' ] || fail "bash completion offers: $completions"
  ok "the bash completion completes commands, options and values"
fi
[ -x "$cli_scratch/DEBIAN/postinst" ] || fail "$cli_deb has no executable postinst"
[ ! -e "$scratch/DEBIAN/postinst" ] || fail "$deb has a postinst of its own; the rule's package has it"
[ -x "$cli_scratch/DEBIAN/prerm" ] || fail "$cli_deb has no executable prerm"
# Where udev does not run (this scratch root, a chroot) the postinst does nothing and succeeds.
if [ ! -S /run/udev/control ]; then
  sh "$cli_scratch/DEBIAN/postinst" configure || fail "the postinst fails where udev does not run"
fi
ok "$deb installs the program, the desktop entry, the icons and its documents; $cli_deb the command-line program, the udev rule, the completion and its documents"
echo "release-check: size: $deb $(size_of "$deb") bytes, $cli_deb $(size_of "$cli_deb") bytes"

for package in "$deb" "$cli_deb"; do
  echo "release-check: lintian $package"
  lintian_out=$(lintian --tag-display-limit 0 "$package" 2>&1 | grep -v '^running with root privileges') || true
  echo "${lintian_out:-(no findings)}"
  ! has "$lintian_out" '^E:' || fail "lintian finds errors in $package"
done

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
# The users' README, with this version, not the developers' one.
readme=$(cat "$repro/zip/README.txt")
has "$readme" "^QuibexUpdateAP $version for Windows" || fail "README.txt does not name version $version"
! has "$readme" 'cmake|apt-get|## ' || fail "README.txt is the developers' README"
ok "$zip holds the 64-bit and the 32-bit program, both command-line programs and the users' README"

(cd out/packages && sha256sum -- *.deb *.zip >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)
cat out/packages/SHA256SUMS
ok "every release check passed in ${SECONDS} s; the packages are in out/packages"
