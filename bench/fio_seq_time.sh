#!/usr/bin/env bash
# Reads FILE once with fio (direct, 1 MiB reads, queue depth 8, io_uring) and prints how long its
# reads took, in seconds, from the throughput fio reports: its start-up, about a quarter of a
# second, is left out. Extra options go to fio.
# Usage: fio_seq_time.sh FILE [FIO-OPTIONS...]
set -euo pipefail
file=$1
shift
size_mib=$(($(stat -c %s "$file") >> 20))
fio --name=seqread --filename="$file" --rw=read --bs=1M --iodepth=8 --ioengine=io_uring \
  --direct=1 --size="${size_mib}M" --output-format=terse --terse-version=3 "$@" |
  awk -F';' -v s="$size_mib" '{ print s / ($7 / 1024) }'
