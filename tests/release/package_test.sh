#!/usr/bin/env bash
# tests/release/package_test.sh BUILD_DIR VERSION ARCH [--not-for-release]
#
# Makes the packages of BUILD_DIR with CPack and checks them without installing them
# (tests/release/apt_install_test.sh installs them with apt into a Debian root):
#   - the control fields: sasburn depends only on the libraries sasburn and updater link,
#     sasburn-rehearsal on sasburn of the same version, umockdev, GLib and libumockdev0;
#   - both .deb and the .tar.gz hold exactly the expected files, with the programs the
#     same bytes in all of them and the manual pages the same text;
#   - lintian reports no error and no warning (when lintian is installed);
#   - the programs are built hardened (relro, bindnow, stack protector, fortified calls)
#     and, in the 32-bit build, call only the large-file variants of the file functions;
# then unpacks the .deb into a scratch root (dpkg-deb -x) and the .tar.gz beside it:
#   - the unpacked sasburn lists the emulated default controllers under the unpacked
#     fmxsim, run from bin/ (as updater runs it); the .tar.gz kit does from its own folder;
#   - the unpacked sasburn-capture captures them, and sasburn lists the capture the same;
#   - a fleet update with the unpacked updater, fwimage and fmxsim: "updater /c /s"
#     flashes the Q520, exits with 1, logs to /var/qxc/Component.log, and the listing after
#     it shows the new version;
#   - man finds the kit's pages through PATH, and every page renders without warnings.
# --not-for-release (the sanitizer build, or -DFMX_HARDENING=OFF): packages nobody ships;
# lintian and the hardening checks are left out, and the sanitizers' runtimes may be
# among the dependencies.
# The updater step runs in a private mount namespace with a scratch folder over /var; where
# none can be made (not root) everything else is checked and the test is skipped (77).
set -euo pipefail

BUILD=$(cd "$1" && pwd)
VERSION=$2
ARCH=$3
RELEASE=1
[ "${4:-}" = --not-for-release ] && RELEASE=0

SCRATCH=$(mktemp -d)
if [ -n "${FMX_KEEP_TEMP:-}" ]; then
  echo "scratch folder kept: $SCRATCH"
else
  trap 'rm -rf "$SCRATCH"' EXIT
fi
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }
step() { printf '== %s\n' "$*"; }

# The files of each package (directories left out).
DEB_SASBURN_FILES="etc/logrotate.d/sasburn
opt/sasburn/bin/sasburn
opt/sasburn/bin/sasburn-capture
opt/sasburn/bin/updater
usr/share/doc/sasburn/README.md
usr/share/doc/sasburn/changelog.gz
usr/share/doc/sasburn/copyright
usr/share/doc/sasburn/updater.md
usr/share/lintian/overrides/sasburn
usr/share/man/man8/sasburn-capture.8.gz
usr/share/man/man8/sasburn.8.gz
usr/share/man/man8/updater.8.gz"
DEB_REHEARSAL_FILES="opt/sasburn/tools/bootimage
opt/sasburn/tools/fmxsim
opt/sasburn/tools/fwimage
usr/share/doc/sasburn-rehearsal/changelog.gz
usr/share/doc/sasburn-rehearsal/copyright
usr/share/doc/sasburn-rehearsal/fmxsim.md
usr/share/lintian/overrides/sasburn-rehearsal
usr/share/man/man1/fmxsim.1.gz"
KIT_FILES="bin/sasburn
bin/sasburn-capture
bin/updater
share/doc/sasburn/README.md
share/doc/sasburn/fmxsim.md
share/doc/sasburn/updater.md
share/man/man1/fmxsim.1
share/man/man8/sasburn-capture.8
share/man/man8/sasburn.8
share/man/man8/updater.8
tools/bootimage
tools/fmxsim
tools/fwimage"
PROGRAMS="bin/sasburn bin/updater bin/sasburn-capture tools/fmxsim tools/fwimage tools/bootimage"

step "cpack"
cpack --config "$BUILD/CPackConfig.cmake" -B "$SCRATCH/pkg" >"$SCRATCH/cpack.log" 2>&1 ||
  { cat "$SCRATCH/cpack.log"; fail "cpack failed"; }
DEB=$SCRATCH/pkg/sasburn_${VERSION}_${ARCH}.deb
DEB_REHEARSAL=$SCRATCH/pkg/sasburn-rehearsal_${VERSION}_${ARCH}.deb
TGZ=$SCRATCH/pkg/sasburn-${VERSION}-linux-${ARCH}.tar.gz
for f in "$DEB" "$DEB_REHEARSAL" "$TGZ"; do
  [ -f "$f" ] || { ls -l "$SCRATCH/pkg"; fail "no $(basename "$f")"; }
done

step "control fields"
# The package names of a Depends field, one a line, sorted ("a (>= 1), b" gives a and b).
depends_names() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed -E 's/^ *//; s/ .*//' | sort; }
for deb in "$DEB" "$DEB_REHEARSAL"; do
  name=$(basename "$deb"); name=${name%%_*}
  for field in Package:"$name" Version:"$VERSION" Architecture:"$ARCH" Source:sasburn Section:admin; do
    got=$(dpkg-deb -f "$deb" "${field%%:*}")
    [ "$got" = "${field#*:}" ] || fail "$name: ${field%%:*} is '$got', not '${field#*:}'"
  done
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  [[ $maintainer =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\.[a-z]+\>$ && $maintainer != *localhost* ]] ||
    fail "$name: Maintainer '$maintainer' is not a name and a mail address"
done
# sasburn and updater link the C and C++ runtimes only: nothing of the rehearsal tools. A
# sanitizer build links the sanitizers' runtimes besides.
sasburn_depends=$(depends_names "$DEB")
[ "$RELEASE" = 1 ] || sasburn_depends=$(grep -Ev '^lib(asan|ubsan)[0-9]+$' <<<"$sasburn_depends")
[ "$sasburn_depends" = "$(printf 'libc6\nlibgcc-s1\nlibstdc++6')" ] ||
  fail "sasburn depends on '$(dpkg-deb -f "$DEB" Depends)', not only libc6, libgcc-s1, libstdc++6"
rehearsal_depends=$(dpkg-deb -f "$DEB_REHEARSAL" Depends)
for dep in "sasburn (= $VERSION)" umockdev libglib2.0-0 libumockdev0; do
  [[ ", $rehearsal_depends," == *", $dep"[\ ,]* ]] || fail "sasburn-rehearsal Depends ($rehearsal_depends) lacks $dep"
done
# dpkg-shlibdeps must have named the i386 libraries, not the amd64 multilib ones.
[[ $rehearsal_depends != *lib32* ]] || fail "sasburn-rehearsal depends on multilib packages: $rehearsal_depends"
[ "$(dpkg-deb --ctrl-tarfile "$DEB" | tar xO ./conffiles)" = /etc/logrotate.d/sasburn ] ||
  fail "the logrotate rule is not the one conffile of sasburn"

step "contents"
deb_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort; }
compare_lists() {  # WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1 holds other files than expected:$(diff <(echo "$2") <(echo "$3") || true)"
}
compare_lists sasburn "$DEB_SASBURN_FILES" "$(deb_files "$DEB")"
compare_lists sasburn-rehearsal "$DEB_REHEARSAL_FILES" "$(deb_files "$DEB_REHEARSAL")"
dpkg-deb -c "$DEB" | grep -q ' \./var/qxc/$' || fail "sasburn does not make /var/qxc"
tgz_top=sasburn-$VERSION-linux-$ARCH
compare_lists "the .tar.gz" "$KIT_FILES" "$(tar tzf "$TGZ" | grep -v '/$' | sed "s|^$tgz_top/||" | sort)"
if dpkg-deb -c "$DEB" "$DEB_REHEARSAL" | awk '{print $2}' | grep -v '^root/root$'; then
  fail "files not owned by root/root"
fi

ROOT=$SCRATCH/root
dpkg-deb -x "$DEB" "$ROOT"
dpkg-deb -x "$DEB_REHEARSAL" "$ROOT"
tar xzf "$TGZ" -C "$SCRATCH"
PREFIX=$ROOT/opt/sasburn
KIT=$SCRATCH/$tgz_top
for p in $PROGRAMS; do
  [ -x "$PREFIX/$p" ] || fail "$p is not executable in the .deb"
  [ -x "$KIT/$p" ] || fail "$p is not executable in the .tar.gz"
  cmp -s "$PREFIX/$p" "$KIT/$p" || fail "$p differs between the .deb and the .tar.gz"
done
for page in man8/sasburn.8 man8/updater.8 man8/sasburn-capture.8 man1/fmxsim.1; do
  zcat "$ROOT/usr/share/man/$page.gz" | cmp -s - "$KIT/share/man/$page" ||
    fail "$page differs between the .deb and the .tar.gz"
done
# changelog.gz: the top entry is this version, compressed without name and time stamp.
for pkg in sasburn sasburn-rehearsal; do
  top=$(zcat "$ROOT/usr/share/doc/$pkg/changelog.gz" | head -n 1)
  [[ $top == "sasburn ($VERSION) "* ]] || fail "$pkg: the changelog starts with '$top', not version $VERSION"
done

step "lintian"
if [ "$RELEASE" = 0 ]; then
  echo "not a release build: not run"
elif command -v lintian >/dev/null; then
  # Overrides are in the packages, each with the reason beside it.
  status=0
  lintian --fail-on error,warning --no-tag-display-limit "$DEB" "$DEB_REHEARSAL" \
    >"$SCRATCH/lintian.txt" 2>&1 || status=$?
  grep -v 'running with root privileges' "$SCRATCH/lintian.txt" || true
  [ "$status" -eq 0 ] || fail "lintian reports errors or warnings (above)"
else
  echo "lintian is not installed: not run"
fi

step "hardening"
hardened_programs=$PROGRAMS
[ "$RELEASE" = 1 ] || { echo "not a release build: not checked"; hardened_programs=; }
for p in $hardened_programs; do
  binary=$PREFIX/$p
  readelf -lW "$binary" | grep -q GNU_RELRO || fail "$p: no relro"
  readelf -dW "$binary" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW' || fail "$p: not linked with -z now"
  readelf -hW "$binary" | grep -q 'DYN (Position-Independent Executable' || fail "$p: not PIE"
  symbols=$(nm -D --undefined-only "$binary")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$p: no stack protector"
  grep -Eq '__[a-z]+_chk\b' <<<"$symbols" || fail "$p: no fortified function calls"
  if [ "$ARCH" = i386 ]; then
    # Without _FILE_OFFSET_BITS=64 these are the 32-bit-offset functions, which fail on a
    # file over 2 GiB before its size can be judged.
    small=$(awk '{print $NF}' <<<"$symbols" | sed 's/@.*//' |
      grep -Ex '(f?open|openat|creat|f?stat|lstat|fstatat|lseek|fseeko|ftello|f?truncate|mmap|readdir|fopen|freopen|statfs|fstatfs|__f?xstat|__lxstat|tmpfile)' || true)
    [ -z "$small" ] || fail "$p: calls file functions without large-file support: $(echo $small)"
  fi
done

# Runs a command, prints its output, fails unless it ends with the given status.
expect_status() {
  local want=$1 status=0
  shift
  "$@" >"$SCRATCH/out.txt" 2>&1 </dev/null || status=$?
  cat "$SCRATCH/out.txt"
  [ "$status" -eq "$want" ] || fail "'$*' exited with $status, not $want"
}
expect_line() {  # a whole line of the last output
  grep -qxF -- "$1" "$SCRATCH/out.txt" || fail "no line '$1' in the output above"
}
# The listing's rows, with their tabs.
ROW_Q520_OLD=$'\t00    Q520               13.00.01.00'
ROW_Q520_NEW=$'\t00    Q520               14.00.00.00'
ROW_Q510I=$'\t01    Q510i              12.00.02.00'

step "the unpacked sasburn under the unpacked fmxsim, from bin/"
cd "$PREFIX/bin"
expect_status 0 ../tools/fmxsim -- ./sasburn -listall
expect_line "$ROW_Q520_OLD"
expect_line "$ROW_Q510I"

step "the unpacked sasburn-capture: a twin that lists as the server"
mkdir -p "$SCRATCH/twin"
expect_status 0 ../tools/fmxsim -- ./sasburn-capture "$SCRATCH/twin/server.json"
expect_line "Captured 2 controllers into $SCRATCH/twin/server.json"
expect_status 0 ../tools/fmxsim "$SCRATCH/twin/server.json" -- ./sasburn -listall
expect_line "$ROW_Q520_OLD"
expect_line "$ROW_Q510I"

step "manual pages"
for page in man8/sasburn.8 man8/updater.8 man8/sasburn-capture.8 man1/fmxsim.1; do
  name=$(basename "$page"); name=${name%.*}
  found=$(PATH="$KIT/bin:$PATH" man -w "$name")
  [ "$found" = "$KIT/share/man/$page" ] || fail "man -w $name finds '$found', not the kit's page"
  warnings=$(groff -man -Tutf8 -ww -z "$found" 2>&1)
  [ -z "$warnings" ] || fail "$page: groff warns: $warnings"
done

step "the .tar.gz kit from its own folder"
cd "$KIT"
expect_status 0 tools/fmxsim -- bin/sasburn -listall
expect_line "$ROW_Q520_OLD"

step "a fleet update with the unpacked updater"
mkdir -p "$SCRATCH/var/qxc"
# shellcheck disable=SC2016 # the inner shell expands "$0" and "$@"
if ! unshare --mount --propagation private sh -c 'mount --bind "$0" /var' "$SCRATCH/var" 2>/dev/null; then
  echo "SKIPPED: no private mount namespace for the log in /var/qxc (needs root)"
  exit 77
fi
cd "$PREFIX/bin"
expect_status 0 ../tools/fwimage q520_14.bin --version 14.00.00.00 --nvdata product=Q520 --code-size 0x50000
echo 'Q520, 14.00.00.00, q520_14.bin' >firmware.cfg
# One emulator run for both programs, so the listing sees what updater flashed.
# shellcheck disable=SC2016
expect_status 0 unshare --mount --propagation private sh -c 'mount --bind "$0" /var && exec "$@"' \
  "$SCRATCH/var" ../tools/fmxsim -- sh -c './updater /c /s; echo "updater: $?"; ./sasburn -listall'
expect_line "Successfully updated."
expect_line "updater: 1"
expect_line "$ROW_Q520_NEW"
expect_line "$ROW_Q510I"
grep -qxF "Update from 13.00.01.00 to 14.00.00.00" "$SCRATCH/var/qxc/Component.log" ||
  { cat "$SCRATCH/var/qxc/Component.log"; fail "the log lacks the update line"; }
echo "PASS"
