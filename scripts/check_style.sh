#!/usr/bin/env bash
# Checks the conventions that the compiler does not: every C++ file is formatted as .clang-format
# says, every shell script passes shellcheck, the layers include one way (app -> hash -> qvex),
# crash/'s root holds only its base, and every declared function's body is in the file named
# after its header (scripts/check_bodies.py). Prints each finding and exits 1 when there is one.
# CI runs it through .ci/run, before the tests.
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

# The crash code lives in folders by what it does (handler/, log/, minidump/, upload/, prompt/);
# crash/ itself holds only the crash-safe base those folders build on. The base is listed here
# by name, so that a file of a folder put at the root fails, and a new base file is added on
# purpose.
crash_base=(
  CMakeLists.txt compress_file.cpp compress_file.h crash_files_posix.cpp crash_files_posix.h
  crash_files_win.cpp crash_files_win.h crash_gate.cpp crash_gate.h crash_notice.h
  crash_paths.cpp crash_paths.h deflate.cpp deflate.h dyn_buf.cpp dyn_buf.h
  exception_state.cpp exception_state.h fingerprint.cpp fingerprint.h frame_chain.cpp
  frame_chain.h guarded_call_win.cpp guarded_call_win.h log_layout.h log_time.cpp log_time.h
  memory_reader.h os_text.cpp os_text.h safe_format.cpp safe_format.h
)
while IFS= read -r name; do
  if [[ " ${crash_base[*]} " != *" $name "* ]]; then
    echo "check_style: src/qvex/crash/$name belongs in one of crash/'s folders (or in crash_base here)"
    status=1
  fi
done < <(find src/qvex/crash -maxdepth 1 -type f -printf '%f\n' | sort)

# Every function a header declares has its body in the file the header's name says.
if ! python3 scripts/check_bodies.py; then
  echo "check_style: a declaration above is not in the header named after its body (scripts/check_bodies.py)"
  status=1
fi

mapfile -t scripts < <(find scripts bench cmake -type f -name '*.sh' | sort)
if ! shellcheck .ci/run "${scripts[@]}"; then
  echo "check_style: shellcheck findings above"
  status=1
fi

[ "$status" -eq 0 ] && echo "check_style: ${#sources[@]} C++ files formatted, $((${#scripts[@]} + 1)) scripts clean"
exit "$status"
