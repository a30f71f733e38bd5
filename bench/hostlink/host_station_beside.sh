#!/usr/bin/env bash
# Runs two builds of bench_host_station in turns, one repetition each per round, the order swapped
# every round (the first build first in odd rounds, the second first in even ones), and prints for
# every figure the median of the rounds of each build, the second build's over the first's, and
# the second's over the first's round by round.
#   host_station_beside.sh <first build's bench_host_station> <second build's> [rounds] [flags...]
set -euo pipefail
first="$1"
second="$2"
rounds="${3:-3}"
shift $(($# < 3 ? $# : 3))
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; ++r)); do
  if ((r % 2 == 0)); then order="second first"; else order="first second"; fi
  for which in $order; do
    program="${!which}"
    echo "round $r: $which ($program)" >&2
    "$program" --benchmark_repetitions=1 "$@" >"$out/$which.$r.log" 2>"$out/$which.$r.err"
    echo "  load average after it: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
    grep '^figure ' "$out/$which.$r.log" | sed "s/^figure /$which /" >>"$out/figures"
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

# The median of each build's rounds for every figure, then the second's over the first's.
awk -v rounds="$rounds" '
  function median(list,   n, v, i, j, t) {
    n = split(list, v, " ")
    for (i = 1; i <= n; ++i)
      for (j = i + 1; j <= n; ++j)
        if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { key = $2 " " $3; values[$1, key] = values[$1, key] " " $4; if (!(key in seen)) { seen[key] = 1; order[++count] = key } }
  END {
    printf "medians of %d rounds\n%-44s %-24s %12s %12s %8s  %s\n", rounds, "case", "figure", "first", "second", "2nd/1st", "by round"
    for (i = 1; i <= count; ++i) {
      key = order[i]; split(key, part, " ")
      a = median(values["first", key]); b = median(values["second", key])
      na = split(values["first", key], va, " "); nb = split(values["second", key], vb, " ")
      rows = ""
      for (j = 1; j <= na && j <= nb; ++j)
        rows = rows " " (va[j] != 0 ? sprintf("%.2f", vb[j] / va[j]) : "-")
      printf "%-44s %-24s %12.2f %12.2f %8s %s\n", part[1], part[2], a, b, a != 0 ? sprintf("%.2f", b / a) : "-", rows
    }
  }' "$out/figures"
