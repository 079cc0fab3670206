#!/usr/bin/env bash
# scripts/lint.sh: check the house style and lint the product code.
#
#   scripts/lint.sh                  all three checks
#   scripts/lint.sh format           clang-format only: every C++ file in git must be
#                                    formatted as .clang-format says (fix one with
#                                    clang-format -i FILE)
#   scripts/lint.sh tidy [FILE...]   clang-tidy only (.clang-tidy), on the product code
#                                    (flasher/, ctllib/, updater/, common/, capture/) or on the files named
#   scripts/lint.sh python           the Python code: pyflakes3 on every Python file in
#                                    git; in the sasburn.fleet collection the sanity
#                                    checks of ansible-test that need no network
#                                    (shebang, compile, action-plugin-docs, line endings
#                                    and the other code checks) and ansible-doc on each
#                                    module (it must render, with examples and return
#                                    values)
#
# clang-tidy reads the compile commands of the native build (build/native/
# compile_commands.json); the script configures build/native first when it has none
# (configuring is enough, nothing is compiled). Any finding is an error.
#
# Environment:
#   JOBS=N          files checked side by side by clang-tidy (default: nproc)
#   CLANG_FORMAT    the clang-format program (default: clang-format)
#   CLANG_TIDY      the clang-tidy program (default: clang-tidy)
#   PYFLAKES        the pyflakes program (default: pyflakes3)
#
# Exit status: 0 when every check passes, 1 when one finds something, 2 on bad usage.
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT" || exit 1
BUILD=build/native
JOBS=${JOBS:-$(nproc)}
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
CLANG_TIDY=${CLANG_TIDY:-clang-tidy}
PYFLAKES=${PYFLAKES:-pyflakes3}
COLLECTION=deploy/ansible/collections/ansible_collections/sasburn/fleet

log() { printf '[lint.sh] %s\n' "$*"; }
usage() { sed -n '2,/^set /{/^#/p}' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

checks=(format tidy python)
files=()
# --help anywhere on the line prints the usage (scripts/lint.sh python --help too).
for arg in "$@"; do
  case $arg in -h|--help) usage; exit 0 ;; esac
done
case ${1:-} in
  format) checks=(format); shift ;;
  python) checks=(python); shift ;;
  tidy) checks=(tidy); shift; files=("$@"); set -- ;;
  '') ;;
  *) printf 'unknown check "%s"\n\n' "$1" >&2; usage >&2; exit 2 ;;
esac
[ $# -eq 0 ] || { usage >&2; exit 2; }

failed=0

check_format() {
  local t0=$SECONDS
  local -a sources
  mapfile -t sources < <(git ls-files '*.cc' '*.h' '*.cpp' '*.hpp')
  command -v "$CLANG_FORMAT" >/dev/null || { log "FAILED: $CLANG_FORMAT is not installed"; return 1; }
  log "== clang-format: ${#sources[@]} files"
  if ! printf '%s\0' "${sources[@]}" |
       xargs -0 -n 50 -P "$JOBS" "$CLANG_FORMAT" --dry-run -Werror; then
    log "FAILED: clang-format would change the files above (clang-format -i FILE)"
    return 1
  fi
  log "clang-format: ok ($((SECONDS - t0)) s)"
}

check_tidy() {
  local t0=$SECONDS
  command -v "$CLANG_TIDY" >/dev/null || { log "FAILED: $CLANG_TIDY is not installed"; return 1; }
  if [ ! -f "$BUILD/compile_commands.json" ]; then
    log "== configuring $BUILD for its compile commands"
    local -a configure=(cmake --preset native)
    # A folder configured before keeps its generator.
    [ -f "$BUILD/CMakeCache.txt" ] && configure=(cmake -S . -B "$BUILD")
    "${configure[@]}" >/dev/null || { log "FAILED: configuring $BUILD"; return 1; }
  fi
  local -a sources=("${files[@]}")
  if [ ${#sources[@]} -eq 0 ]; then
    # The product's sources as the build compiles them; their headers come along through
    # HeaderFilterRegex in .clang-tidy.
    mapfile -t sources < <(git ls-files 'flasher/*.cc' 'ctllib/*.cc' 'updater/*.cc' 'common/*.cc' 'capture/*.cc')
  fi
  log "== clang-tidy: ${#sources[@]} files ($JOBS at a time)"
  local out
  out=$(mktemp -d)
  # One log per file, printed in order afterwards: parallel runs would interleave.
  local i=0 f
  for f in "${sources[@]}"; do
    printf '%s\0%s\0' "$f" "$out/$i.log"
    i=$((i + 1))
  done | xargs -0 -n 2 -P "$JOBS" sh -c \
    '"$0" -p "$1" --quiet "$2" >"$3" 2>&1 || echo "$2" >>"$3.failed"' "$CLANG_TIDY" "$BUILD"
  local bad=0
  for ((i = 0; i < ${#sources[@]}; i++)); do
    if [ -f "$out/$i.log.failed" ]; then
      # clang-tidy prints "N warnings generated." for the system headers it skipped.
      grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$out/$i.log"
      bad=$((bad + 1))
    fi
  done
  rm -rf "$out"
  if [ $bad -gt 0 ]; then
    log "FAILED: clang-tidy found something in $bad of ${#sources[@]} files"
    return 1
  fi
  log "clang-tidy: ok ($((SECONDS - t0)) s)"
}

# The sanity checks of ansible-test that run without a network (the others install their
# requirements into a virtual environment with pip first).
OFFLINE_SANITY=(action-plugin-docs changelog compile empty-init future-import-boilerplate
  ignores line-endings metaclass-boilerplate no-assert no-basestring no-dict-iteritems
  no-dict-iterkeys no-dict-itervalues no-get-exception no-illegal-filenames no-main-display
  no-smart-quotes no-unicode-literals replace-urlopen shebang symlinks
  use-argspec-type-path use-compat-six)

check_python() {
  local t0=$SECONDS bad=0
  local -a sources
  mapfile -t sources < <(git ls-files '*.py')
  command -v "$PYFLAKES" >/dev/null || { log "FAILED: $PYFLAKES is not installed"; return 1; }
  log "== pyflakes: ${#sources[@]} files"
  "$PYFLAKES" "${sources[@]}" || { log "FAILED: pyflakes found something"; bad=1; }

  # ansible-test and ansible-doc run on Debian's python3, which ansible-core is for.
  local -a tests=()
  local t
  for t in "${OFFLINE_SANITY[@]}"; do tests+=(--test "$t"); done
  log "== ansible-test sanity: ${#OFFLINE_SANITY[@]} checks in $COLLECTION"
  local out python
  python=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  if ! out=$(cd "$COLLECTION" &&
             PATH=/usr/bin:$PATH ansible-test sanity --color no --python "$python" "${tests[@]}" 2>&1); then
    printf '%s\n' "$out" | grep -v -e '^Running sanity test' -e 'locale' -e 'Reviewing previous'
    log "FAILED: ansible-test sanity found something"; bad=1
  fi
  rm -rf "$COLLECTION/tests/output"

  local module doc
  for module in "$COLLECTION"/plugins/modules/*.py; do
    module=sasburn.fleet.$(basename "$module" .py)
    if ! doc=$(ANSIBLE_COLLECTIONS_PATH=$ROOT/deploy/ansible/collections /usr/bin/python3 \
                 /usr/bin/ansible-doc --json "$module" 2>&1) ||
       ! printf '%s' "$doc" | /usr/bin/python3 -c '
import json, sys
doc = json.load(sys.stdin)[sys.argv[1]]
missing = [k for k in ("doc", "examples", "return") if not doc.get(k)]
sys.exit("%s: no %s" % (sys.argv[1], ", ".join(missing)) if missing else 0)' "$module"; then
      printf '%s\n' "$doc" | tail -n 5
      log "FAILED: ansible-doc $module"; bad=1
    fi
  done
  [ $bad -eq 0 ] || return 1
  log "python: ok ($((SECONDS - t0)) s)"
}

for c in "${checks[@]}"; do
  "check_$c" || failed=1
done
[ $failed -eq 0 ]
