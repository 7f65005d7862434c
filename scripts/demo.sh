#!/usr/bin/env bash
# Installs what is missing, builds the program (the program alone: the tests are the test
# command's to build) and hashes a small example tree with it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset linux-x86_64 >/dev/null
cmake --build --preset linux-x86_64 --target sumrix

example=$(mktemp -d)
trap 'rm -rf "$example"' EXIT
mkdir -p "$example/docs/notes"
printf 'hello, world\n' > "$example/hello.txt"
head -c 3000000 /dev/urandom > "$example/random.bin"
printf 'a note\n' > "$example/docs/notes/note.txt"
: > "$example/docs/empty"

set -x
build/linux-x86_64/sumrix --recur "$example"
build/linux-x86_64/sumrix --sha256 --verbose "$example/hello.txt" "$example/random.bin"
