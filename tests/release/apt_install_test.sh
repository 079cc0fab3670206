#!/usr/bin/env bash
# tests/release/apt_install_test.sh SOURCE_DIR BUILD_DIR [BUILD_DIR...]
#
# Installs the packages of each build as an operator does: mmdebstrap makes a minimal
# Debian 12 root from Debian's mirror (apt, man-db, logrotate), and in it the README's
# install blocks (those marked <!-- test: install -->) run as they are written, with apt,
# without any --force option. Then, in that root:
#   - installing sasburn added no GLib, umockdev or dbus (only what the programs link);
#   - man finds sasburn(8), updater(8) and fmxsim(1) without PATH or MANPATH;
#   - a rehearsal with the installed programs: fwimage makes an image, "updater /c /s"
#     under fmxsim flashes the Q520 (exit status 1), the listing after it shows the new
#     version, /var/qxc/Component.log has the update line;
#   - logrotate rotates Component.log with the package's rule;
#   - apt purge removes both packages without a trace under /opt and /etc.
#
# The architecture comes from the build (amd64, or i386 for cmake/i386.cmake). The i386
# packages go into an amd64 root with the i386 architecture added, as foreign packages:
# the i386 programs run through the host's qemu-i386 (binfmt_misc), whose own amd64
# libraries the root gets as packages. (A pure i386 root would need qemu-i386 to run apt
# and dpkg as well, and its libraries, which that root cannot hold.)
#
# Needs root, mmdebstrap and network access to the mirror; a build's test takes two (amd64)
# to four (i386) minutes, most of it for mmdebstrap. Not part of ctest: CI runs it as a
# step of its own.
# Environment: FMX_DEBIAN_MIRROR (default http://deb.debian.org/debian), FMX_KEEP_TEMP=1
# keeps the scratch folder.
set -euo pipefail

for arg in "$@"; do
  case $arg in -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;; esac
done
[ $# -gt 1 ] || { echo "usage: $0 SOURCE_DIR BUILD_DIR [BUILD_DIR...]" >&2; exit 2; }
SOURCE=$(cd "$1" && pwd)
shift
MIRROR=${FMX_DEBIAN_MIRROR:-http://deb.debian.org/debian}
SUITE=bookworm

fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }
trap 'printf "FAIL: line %d: %s\n" "$LINENO" "$BASH_COMMAND" >&2' ERR
step() { printf '== [%s] %s (%d s)\n' "${ARCH:-}" "$*" $((SECONDS - START)); }
[ "$(id -u)" -eq 0 ] || fail "needs root (mmdebstrap, chroot)"
command -v mmdebstrap >/dev/null || fail "mmdebstrap is not installed (scripts/install-deps.sh)"

SCRATCH=$(mktemp -d)
# A failure stops the mmdebstrap runs still going (they unmount what they mounted).
stop_roots() {
  local pid
  for pid in $(jobs -p); do
    kill $(ps -o pid= --ppid "$pid") "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
if [ -n "${FMX_KEEP_TEMP:-}" ]; then
  echo "scratch folder kept: $SCRATCH"
  trap 'stop_roots' EXIT
else
  trap 'stop_roots; rm -rf --one-file-system "$SCRATCH"' EXIT
fi

# The README's install blocks, in order, one file each.
awk -v dir="$SCRATCH" '
  /^<!-- test: install -->$/ { marked = 1; next }
  /^```sh$/ && marked { n++; file = dir "/install-" n ".sh"; inside = 1; marked = 0; next }
  /^```$/ && inside { inside = 0; close(file); next }
  inside { print > file; next }
  /^[[:space:]]*$/ { next }
  { marked = 0 }' "$SOURCE/README.md"
INSTALL_BLOCKS=$(find "$SCRATCH" -maxdepth 1 -name 'install-*.sh' | sort)
[ -n "$INSTALL_BLOCKS" ] || fail "README.md has no <!-- test: install --> block"

# Runs a shell script in the root, with /proc, /sys and /dev, as root; output to stdout.
in_root() {  # ROOT SCRIPT
  # shellcheck disable=SC2016 # the inner shell expands them
  unshare --mount --propagation private sh -c '
    mount -t proc proc "$0/proc" && mount -t sysfs sysfs "$0/sys" && mount --rbind /dev "$0/dev" &&
    exec chroot "$0" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive sh -ec "$1"' "$1" "$2"
}
installed() { in_root "$1" "dpkg-query -W -f='\${db:Status-Status} \${binary:Package}\n'" | awk '$1 == "installed" {print $2}' | sort; }

# The packages of the libraries of the host's qemu-i386, which runs the i386 programs in
# the root: ldd's paths, as they are or resolved, with or without /usr (merged /usr).
qemu_library_packages() {
  local lib path candidate
  for lib in $(ldd /usr/bin/qemu-i386 | awk '$3 ~ /^\// {print $3}'); do
    for path in "$lib" "$(readlink -f "$lib")"; do
      for candidate in "$path" "${path#/usr}" "/usr$path"; do
        dpkg -S "$candidate" 2>/dev/null && break 2
      done
    done
  done | cut -d: -f1 | sort -u | paste -sd,
}

# ARCH and VERSION of a build, from its CPack configuration.
read_build() {  # BUILD_DIR
  local cache=$1/CPackConfig.cmake
  [ -f "$cache" ] || fail "$1 is not a configured build (no CPackConfig.cmake)"
  ARCH=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$cache")
  VERSION=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$cache")
  [ -n "$ARCH" ] && [ -n "$VERSION" ] || fail "$cache names no architecture or version"
}

# Makes the Debian root for ARCH; the roots of all builds are made at the same time, as
# mmdebstrap spends most of its time waiting for the mirror.
make_root() {  # ARCH ROOT LOG
  local -a options=(--variant=apt --include=man-db,logrotate --skip=cleanup/apt/lists)
  if [ "$1" != amd64 ]; then
    local qemu_libs
    qemu_libs=$(qemu_library_packages)
    [ -n "$qemu_libs" ] || { echo "no packages found for the libraries of /usr/bin/qemu-i386"; return 1; }
    options+=(--architectures="amd64,$1" --include="$qemu_libs")
  fi
  mmdebstrap -q "${options[@]}" "$SUITE" "$2" "$MIRROR" >"$3" 2>&1 || return 1
  # apt asks before it installs more than the named packages; the operator answers yes.
  echo 'APT::Get::Assume-Yes "true"; quiet "1";' >"$2/etc/apt/apt.conf.d/90answer-yes"
}

test_build() {  # BUILD_DIR ROOT MAKE_ROOT_PID
  local build=$1 root=$2 packages=$2/root/packages cache=$1/CPackConfig.cmake
  read_build "$build"

  step "mmdebstrap $SUITE ($MIRROR)"
  wait "$3" || { cat "$root.log"; fail "mmdebstrap failed"; }

  step "cpack"
  cpack --config "$cache" -B "$root.cpack" >"$root.cpack.log" 2>&1 ||
    { cat "$root.cpack.log"; fail "cpack failed"; }
  mkdir -p "$packages"
  cp "$root.cpack"/*.deb "$packages/"

  local n=0 block before after added
  for block in $INSTALL_BLOCKS; do
    n=$((n + 1))
    step "README install block $n"
    sed 's/^/    /' "$block"
    before=$(installed "$root")
    in_root "$root" "cd /root/packages; $(cat "$block")" >"$SCRATCH/block.out" 2>&1 ||
      { cat "$SCRATCH/block.out"; fail "README install block $n failed"; }
    after=$(installed "$root")
    added=$(comm -13 <(echo "$before") <(echo "$after"))
    echo "    installed: $(echo $added)"
    if [ "$n" = 1 ]; then
      # The server package: nothing of the rehearsal tools' dependencies.
      grep -qx "sasburn\(:$ARCH\)\?" <<<"$added" || fail "block 1 did not install sasburn"
      if grep -E '^(libglib|libumockdev|umockdev|dbus)' <<<"$added"; then
        fail "installing sasburn also installed the packages above"
      fi
    fi
  done
  installed "$root" | grep -qx "sasburn-rehearsal\(:$ARCH\)\?" ||
    fail "the README's install blocks did not install sasburn-rehearsal"

  step "man, /var/qxc"
  local pages
  pages=$(in_root "$root" 'man -w sasburn updater fmxsim; test -d /var/qxc; man sasburn | head -n 3')
  echo "$pages"
  grep -qx /usr/share/man/man8/sasburn.8.gz <<<"$pages" || fail "man -w sasburn"
  grep -qx /usr/share/man/man8/updater.8.gz <<<"$pages" || fail "man -w updater"
  grep -qx /usr/share/man/man1/fmxsim.1.gz <<<"$pages" || fail "man -w fmxsim"

  step "a rehearsal with the installed programs"
  in_root "$root" '
    mkdir -p /root/rehearsal && cd /root/rehearsal
    cp /opt/sasburn/bin/sasburn /opt/sasburn/bin/updater .
    /opt/sasburn/tools/fwimage q520_14.bin --version 14.00.00.00 --nvdata product=Q520 --code-size 0x50000
    echo "Q520, 14.00.00.00, q520_14.bin" > firmware.cfg
    /opt/sasburn/tools/fmxsim -- sh -c "./updater /c /s; echo \"updater: \$?\"; ./sasburn -listall"
    cat /var/qxc/Component.log' >"$SCRATCH/rehearsal.out" 2>&1 ||
    { cat "$SCRATCH/rehearsal.out"; fail "the rehearsal failed"; }
  # In the i386 root the (amd64) qemu-i386 inherits fmxsim's LD_PRELOAD, and the root has
  # only the i386 preload library: its loader says so, and the i386 program loads it.
  grep -v "^ERROR: ld.so: object 'libumockdev-preload.so.0' from LD_PRELOAD cannot be preloaded" \
    "$SCRATCH/rehearsal.out" || true
  local line
  for line in "updater: 1" $'\t00    Q520               14.00.00.00' \
              "Update from 13.00.01.00 to 14.00.00.00"; do
    grep -qxF -- "$line" "$SCRATCH/rehearsal.out" || fail "no line '$line' in the output above"
  done

  step "logrotate"
  in_root "$root" 'logrotate -f -s /root/logrotate.state /etc/logrotate.d/sasburn; ls /var/qxc' \
    >"$SCRATCH/logrotate.out" 2>&1 || { cat "$SCRATCH/logrotate.out"; fail "logrotate failed"; }
  cat "$SCRATCH/logrotate.out"
  grep -qx Component.log.1 "$SCRATCH/logrotate.out" || fail "logrotate did not rotate Component.log"

  step "apt purge"
  in_root "$root" 'apt-get purge sasburn-rehearsal sasburn >/dev/null
    test ! -e /opt/sasburn && test ! -e /etc/logrotate.d/sasburn' ||
    fail "apt purge left /opt/sasburn or /etc/logrotate.d/sasburn behind"
  rm -rf --one-file-system "$root"
  step "PASS"
}

START=$SECONDS
builds=() roots=() pids=()
for build in "$@"; do
  build=$(cd "$build" && pwd)
  read_build "$build"
  root=$SCRATCH/root-${#builds[@]}-$ARCH
  make_root "$ARCH" "$root" "$root.log" &
  builds+=("$build") roots+=("$root") pids+=($!)
done
for i in "${!builds[@]}"; do
  ARCH=
  test_build "${builds[$i]}" "${roots[$i]}" "${pids[$i]}"
done
echo "PASS: $(( SECONDS - START )) s"
