#!/usr/bin/env bash
# Checks the conventions that the compiler does not: every C++ file is formatted as .clang-format
# says, every shell script passes shellcheck, and the layers include one way (app -> hash ->
# qvex). Prints each finding and exits 1 when there is one. CI runs it through .ci/run, before
# the tests.
#
# Usage: scripts/check_style.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

status=0

# The files are found by name, not asked of git, so that a copy without .git is checked alike.
mapfile -t sources < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "check_style: clang-format would change the files above (clang-format -i FILE mends them)"
  status=1
fi

if grep -rnE '#include "(app|hash)/' src/qvex || grep -rn '#include "app/' src/hash; then
  echo "check_style: a lower layer includes a higher one; the layers go app -> hash -> qvex"
  status=1
fi

mapfile -t scripts < <(find scripts bench cmake -type f -name '*.sh' | sort)
if ! shellcheck .ci/run "${scripts[@]}"; then
  echo "check_style: shellcheck findings above"
  status=1
fi

[ "$status" -eq 0 ] && echo "check_style: ${#sources[@]} C++ files formatted, $((${#scripts[@]} + 1)) scripts clean"
exit "$status"
