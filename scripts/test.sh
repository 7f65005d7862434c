#!/usr/bin/env bash
# Installs what is missing, builds the three builds and runs every test: the unit tests and the
# end-to-end tests of the optimised and the address sanitizer Linux builds, the digest threads
# under the thread sanitizer, then the same of the x86-64 Windows build under Wine; the i686
# Windows build is built and its executable checked.
#
# Usage: scripts/test.sh [--no-windows]
#   --no-windows   leave the Windows builds out, for a quick run here (so does
#                  SUMRIX_SKIP_WINDOWS=1). CI never does: a complete run includes them.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

windows=1
for arg in "$@"; do
  case "$arg" in
    --no-windows) windows=0 ;;
    *) echo "usage: $0 [--no-windows]" >&2; exit 2 ;;
  esac
done
case "${SUMRIX_SKIP_WINDOWS:-0}" in
  0 | "") ;;
  *) windows=0 ;;
esac
if [ "$windows" -eq 0 ] && [ "${CI:-}" = true ]; then
  echo "test: CI runs the Windows builds too; drop --no-windows and SUMRIX_SKIP_WINDOWS" >&2
  exit 2
fi

scripts/setup.sh || exit 1

passed=0
failed=0
status=0

# Runs the test preset $1 and adds its counts to the totals.
run_tests() {
  local preset=$1 log line f t
  echo "== test $preset"
  log=$(mktemp)
  ctest --preset "$preset" -j2 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  # ctest closes with "N% tests passed, F tests failed out of T".
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  rm -f "$log"
  if [ -z "$line" ]; then
    echo "no test summary from $preset"
    status=1
    return
  fi
  f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + t - f))
  failed=$((failed + f))
}

# The thread sanitizer build runs the tests of the threads that share work with the walk only (its
# test preset says which).
for preset in linux-x86_64 linux-asan linux-tsan; do
  echo "== build $preset"
  scripts/build.sh "$preset" || { echo "build of $preset failed"; exit 1; }
  run_tests "$preset"
done

if [ "$windows" -eq 1 ]; then
  started=$SECONDS
  echo "== set up the Windows builds"
  scripts/setup_windows.sh || { echo "set-up of the Windows builds failed"; exit 1; }
  # Both before the tests: they check the i686 executable, which only this machine cannot start.
  for preset in windows-x86_64 windows-i686; do
    echo "== build $preset"
    scripts/build.sh "$preset" || { echo "build of $preset failed"; exit 1; }
  done
  run_tests windows-x86_64
  echo "== the Windows part took $((SECONDS - started)) s"
else
  echo "== Windows builds left out (--no-windows)"
fi

echo
echo "summary: $passed passed, $failed failed"
[ "$passed" -gt 0 ] || status=1
exit $status
