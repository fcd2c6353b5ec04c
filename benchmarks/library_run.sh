#!/usr/bin/env bash
# A whole library in one run: 1,000 and 10,000 short files (0.5 s of CD sound each)
# through the core (as the window runs them) and through velotune-cli, with a limit of
# 256 open files. Memory, files open and the time per file should stay flat with the
# count. Usage: benchmarks/library_run.sh [build folder] [counts...]
set -euo pipefail
build=${1:-build}
shift || true
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(1000 10000)
for b in library_run_bench velotune-cli; do
    [ -x "$build/bin/$b" ] || { echo "build $build/bin/$b first (cmake --build $build)"; exit 2; }
done
work="$build/bench/library"
mkdir -p "$work"
one="$work/one.wav"
[ -f "$one" ] || ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=440:d=0.5 -ac 2 -ar 44100 -c:a pcm_s16le "$one"

for n in "${counts[@]}"; do
    dir="$work/n$n"
    if [ "$(find "$dir" -maxdepth 1 -name '*.wav' 2>/dev/null | wc -l)" -ne "$n" ]; then
        rm -rf "$dir" && mkdir -p "$dir"
        # Names of their own, one content (links): the work per file is the same.
        for ((i = 0; i < n; i++)); do ln "$one" "$dir/song$(printf %05d "$i").wav"; done
    fi
    (ulimit -n 256 && "$build/bin/library_run_bench" "$dir")
    rm -rf "$dir/cli" && mkdir -p "$dir/cli"
    # The most files velotune-cli holds open, sampled every 50 ms.
    (ulimit -n 256 && exec /usr/bin/time -o "$work/time.txt" -f "%e %M" \
        "$build/bin/velotune-cli" convert --quiet -o "$dir/cli" --ext .ogg "$dir"/*.wav) &
    pid=$!
    most=0
    while kill -0 "$pid" 2>/dev/null; do
        for p in $(pgrep -P "$pid" velotune-cli) ; do
            c=$(ls "/proc/$p/fd" 2>/dev/null | wc -l)
            [ "$c" -gt "$most" ] && most=$c
        done
        sleep 0.05
    done
    wait "$pid"
    read -r wall rss < "$work/time.txt"
    printf "cli,  %5d files: convert %6.1f s (%5.2f ms/file), peak %7d KiB, at most %d files open\n" \
        "$n" "$wall" "$(echo "1000 * $wall / $n" | bc -l)" "$rss" "$most"
done
