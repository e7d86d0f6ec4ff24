#!/usr/bin/env bash
# Cold start to the first frame, and resident memory at that moment, as the
# median of repeated runs of a Release build under the offscreen platform.
#   bench/startup.sh [runs]           (default 15 runs)
# Every run gets fresh private folders, so no run finds another's lock, focus
# signal or preferences, and the user's own instance is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-15}"

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSELVARIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target selvarin >/dev/null
exe="$PWD/$build/src/app/selvarin"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

frames=()
rss=()
for ((i = 0; i < runs; i++)); do
  home="$work/run$i"
  mkdir -p "$home"/{home,config,data,cache,tmp,runtime}
  chmod 700 "$home/runtime"
  out="$(env HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent" QT_QPA_PLATFORM=offscreen \
    QT_LOGGING_RULES="selvarin.*=false" SELVARIN_BENCH_T0_NS="$(date +%s%N)" \
    timeout 30 "$exe" --bench-first-frame)"
  frame="$(sed -n 's/.*first_frame_ms=\([0-9.]*\).*/\1/p' <<<"$out")"
  kb="$(sed -n 's/.*rss_kb=\([0-9]*\).*/\1/p' <<<"$out")"
  if [[ -z "$frame" || -z "$kb" ]]; then
    echo "run $i gave no figures: $out" >&2
    exit 1
  fi
  frames+=("$frame")
  rss+=("$kb")
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
min() { printf '%s\n' "$@" | sort -n | head -1; }
max() { printf '%s\n' "$@" | sort -n | tail -1; }

echo "runs: $runs (Release, offscreen)"
echo "first frame ms: median $(median "${frames[@]}")  min $(min "${frames[@]}")  max $(max "${frames[@]}")"
rss_mb=()
for kb in "${rss[@]}"; do rss_mb+=("$(awk -v k="$kb" 'BEGIN {printf "%.1f", k/1024}')"); done
echo "resident MB at first frame: median $(median "${rss_mb[@]}")  min $(min "${rss_mb[@]}")  max $(max "${rss_mb[@]}")"
