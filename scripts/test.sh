#!/usr/bin/env bash
# scripts/test.sh: install the dependencies, then configure, build and test every build.
#
#   scripts/test.sh                    all three builds: native, i386, sanitize
#   scripts/test.sh native             one build (or several: scripts/test.sh native i386)
#
# Builds (the configure, build and test presets of CMakePresets.json; the folders are
# under build/, generator Ninja; warnings are errors, FMX_WERROR):
#   native     64-bit, RelWithDebInfo
#   i386       32-bit x86, with the toolchain file cmake/i386.cmake (the programs and tests
#              run through qemu-i386, which scripts/install-deps.sh registers)
#   sanitize   64-bit with -DFMX_SANITIZE=ON (AddressSanitizer + UndefinedBehaviorSanitizer)
#
# Environment:
#   JOBS=N                    parallel build jobs (default: nproc)
#   FMX_TEST_JOBS=N           parallel tests (default: twice JOBS; most tests spend their
#                             time waiting on emulated requests, qemu and child processes)
#   FMX_SKIP_INSTALL_DEPS=1   do not run scripts/install-deps.sh first
#   FMX_REQUIRE_TESTS=1       a build that has no tests fails (default: a warning)
#   FMX_TEST_TIMEOUT=S        default timeout of one test in seconds (default: 600)
#   FMX_OVERLAP=0             test each build before the next one compiles (default: a
#                             build's tests run while the next build compiles)
#
# Every build is attempted even when an earlier one fails. The script prints ctest's own
# summary for each build, then a summary of all builds with the wall time and the CPU
# time (user + system, of every process a stage started) of each stage. It exits
# non-zero when any dependency step, configure, build or test fails.
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT" || exit 1

ALL_BUILDS=(native i386 sanitize)
JOBS=${JOBS:-$(nproc)}
TEST_JOBS=${FMX_TEST_JOBS:-$((2 * JOBS))}
TEST_TIMEOUT=${FMX_TEST_TIMEOUT:-600}
OVERLAP=${FMX_OVERLAP:-1}

log() { printf '[test.sh] %s\n' "$*"; }
usage() { sed -n '2,/^set /{/^#/p}' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

builds=()
for arg in "$@"; do
  case $arg in
    -h|--help) usage; exit 0 ;;
    native|i386|sanitize) builds+=("$arg") ;;
    *) printf 'unknown build "%s"\n\n' "$arg" >&2; usage >&2; exit 2 ;;
  esac
done
[ ${#builds[@]} -gt 0 ] || builds=("${ALL_BUILDS[@]}")

start_all=$SECONDS
# Each stage leaves its results in files here, so that a stage running in the background
# reports the same way as one in the foreground.
STATE=$(mktemp -d)
trap 'rm -rf "$STATE"' EXIT

if [ "${FMX_SKIP_INSTALL_DEPS:-0}" != 1 ]; then
  t0=$SECONDS
  log "== dependencies (scripts/install-deps.sh)"
  if ! bash "$ROOT/scripts/install-deps.sh"; then
    log "FAILED: scripts/install-deps.sh"
    exit 1
  fi
  printf '%-9s %5d s\n' deps $((SECONDS - t0)) >"$STATE/0-deps.summary"
fi

# cpu_now: sets CPU to the user + system seconds of the children of the calling
# (sub)shell, from the second line of `times` ("0m12.345s 0m1.234s"). `times` has to run
# in that shell itself: a command substitution is a subshell with no children of its own.
cpu_now() {
  local file=$STATE/times.$BASHPID
  times >"$file"
  CPU=$(sed -n 2p "$file" | awk '{
    t = 0
    for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
    printf "%d", t + 0.5 }')
}

# A build folder made by another generator or without the i386 toolchain file (both fixed
# on the first configure of a folder) is configured anew.
reset_stale_cache() {
  local name=$1 cache=build/$1/CMakeCache.txt
  [ -f "$cache" ] || return 0
  local stale=0
  grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache" || stale=1
  if [ "$name" = i386 ] &&
     ! grep -Eqx "CMAKE_TOOLCHAIN_FILE:[A-Z]+=$ROOT/cmake/i386.cmake" "$cache"; then
    stale=1
  fi
  if [ $stale = 1 ]; then
    log "$name: build/$name was configured differently; configuring it anew"
    rm -rf "build/$name/CMakeCache.txt" "build/$name/CMakeFiles"
  fi
}

# build_stage NAME: configure and build (in a subshell: its `times` are its own).
# Writes STATE/NAME.{conf,build} ("wall cpu") and STATE/NAME.failed on a failure.
build_stage() (
  local name=$1 t0
  reset_stale_cache "$name"

  log "== $name: configure"
  t0=$SECONDS
  if ! cmake --preset "$name"; then
    echo configure >"$STATE/$name.failed"
    cpu_now
    echo "$((SECONDS - t0)) $CPU" >"$STATE/$name.conf"
    return
  fi
  cpu_now
  echo "$((SECONDS - t0)) $CPU" >"$STATE/$name.conf"
  log "$name: configure took $((SECONDS - t0)) s"

  log "== $name: build (-j$JOBS)"
  local cpu0=$CPU
  t0=$SECONDS
  if ! cmake --build --preset "$name" -j "$JOBS"; then
    echo build >"$STATE/$name.failed"
  fi
  cpu_now
  echo "$((SECONDS - t0)) $((CPU - cpu0))" >"$STATE/$name.build"
  log "$name: build took $((SECONDS - t0)) s"
)

# test_stage NAME: ctest for a build that built, with the build's test preset (output on
# failure; in the sanitize build, the ASan and UBSan options that umockdev's preload
# library needs); its output goes to build/NAME/ctest.log.
# Writes STATE/NAME.test ("wall cpu") and STATE/NAME.rc.
test_stage() (
  local name=$1 dir=build/$1 t0=$SECONDS
  local -a no_tests=()
  [ "${FMX_REQUIRE_TESTS:-0}" = 1 ] && no_tests=(--no-tests=error)
  ctest --preset "$name" -j "$TEST_JOBS" --timeout "$TEST_TIMEOUT" "${no_tests[@]}" \
      >"$dir/ctest.log" 2>&1
  echo $? >"$STATE/$name.rc"
  cpu_now
  echo "$((SECONDS - t0)) $CPU" >"$STATE/$name.test"
)

# show_tests NAME: print the ctest log of a finished test stage.
show_tests() {
  local name=$1
  log "== $name: test (-j$TEST_JOBS)"
  cat "build/$name/ctest.log"
  log "$name: test took $(cut -d' ' -f1 "$STATE/$name.test") s"
}

# The builds compile one after the other. With FMX_OVERLAP=1 the tests of a build run
# in the background while the next build compiles (their log is printed when they end):
# the tests leave much of the CPU idle, waiting on emulated requests and child processes.
test_pid=
test_name=
finish_tests() {
  [ -n "$test_pid" ] || return 0
  wait "$test_pid"
  show_tests "$test_name"
  test_pid=
}
for b in "${builds[@]}"; do
  build_stage "$b"
  [ -f "$STATE/$b.failed" ] && continue
  if [ "$OVERLAP" = 1 ]; then
    finish_tests
    log "== $b: test (in the background while the next build compiles)"
    test_stage "$b" &
    test_pid=$!
    test_name=$b
  else
    log "== $b: test"
    test_stage "$b"
    show_tests "$b"
  fi
done
finish_tests

# --- summary ------------------------------------------------------------------------
summary=()
failures=()
total_passed=0
total_failed=0
[ -f "$STATE/0-deps.summary" ] && summary+=("$(cat "$STATE/0-deps.summary")")
stage_time() { local w c; read -r w c <"$1"; printf '%4d s (cpu %4d s)' "$w" "$c"; }
for name in "${builds[@]}"; do
  dir=build/$name
  if [ -f "$STATE/$name.failed" ]; then
    stage=$(cat "$STATE/$name.failed")
    failures+=("$name: $stage")
    if [ "$stage" = configure ]; then
      summary+=("$(printf '%-9s configure FAILED after %s' "$name" "$(stage_time "$STATE/$name.conf")")")
    else
      summary+=("$(printf '%-9s configure %s  build FAILED after %s' "$name" \
        "$(stage_time "$STATE/$name.conf")" "$(stage_time "$STATE/$name.build")")")
    fi
    continue
  fi
  # A test stage that ended without writing its status failed.
  rc=$(cat "$STATE/$name.rc" 2>/dev/null || echo 1)
  result=ok
  # ctest's closing line: "100% tests passed, 0 tests failed out of 57"
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$dir/ctest.log" | tail -1)
  if [ -n "$line" ]; then
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
    total_passed=$((total_passed + total - failed))
    total_failed=$((total_failed + failed))
  elif [ "$rc" -eq 0 ] || grep -q 'No tests were found' "$dir/ctest.log"; then
    line="no tests"
    log "WARNING: $name has no tests"
  else
    line="ctest printed no summary"
  fi
  if [ "$rc" -ne 0 ]; then
    result=FAILED
    failures+=("$name: test ($line)")
    while IFS= read -r t; do failures+=("    ${t#"${t%%[![:space:]]*}"}"); done < <(
      sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$dir/ctest.log" |
        grep -Ev '^(The following tests FAILED:|Errors while running CTest)')
  fi
  summary+=("$(printf '%-9s configure %s  build %s  test %s  %-6s %s' "$name" \
    "$(stage_time "$STATE/$name.conf")" "$(stage_time "$STATE/$name.build")" \
    "$(stage_time "$STATE/$name.test")" "$result" "$line")")
done

echo
log "== summary"
printf '%s\n' "${summary[@]}"
printf 'total     %5d s\n' $((SECONDS - start_all))
if [ ${#failures[@]} -gt 0 ]; then
  echo
  log "FAILED:"
  printf '  %s\n' "${failures[@]}"
fi
echo
echo "tests: $total_passed passed, $total_failed failed"
[ ${#failures[@]} -eq 0 ]
