#!/usr/bin/env bash
# Installs what is missing, builds the optimised and the sanitizer builds, and runs every test of
# both: the unit tests and the end-to-end tests of the built program.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh || exit 1

passed=0
failed=0
status=0
for preset in linux-x86_64 linux-asan; do
  echo "== build $preset"
  scripts/build.sh "$preset" || { echo "build of $preset failed"; exit 1; }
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
    continue
  fi
  f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + t - f))
  failed=$((failed + f))
done

echo
echo "summary: $passed passed, $failed failed"
[ "$passed" -gt 0 ] || status=1
exit $status
