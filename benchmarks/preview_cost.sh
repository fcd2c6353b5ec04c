#!/usr/bin/env bash
# What --preview costs: the conversion of video_vs_ffmpeg.sh (a 2-minute 1280x720 H.264
# clip to MPEG-4 at 640x360 and Vorbis in Matroska, one thread) without and with preview
# pictures, in alternated pairs (the order flips each pair) so both see the same machine.
# Prints every run, then the ratios with/without of the summed wall and CPU times.
# Usage: benchmarks/preview_cost.sh [build folder] [pairs, default 5]   (after building velotune-cli)
set -euo pipefail
build=${1:-build}
pairs=${2:-5}
cli="$build/bin/velotune-cli"
[ -x "$cli" ] || { echo "build $cli first (cmake --build $build)"; exit 2; }
work="$build/bench"
mkdir -p "$work/vt"
. "$(dirname "$0")/bench_lib.sh"
clip=$(clip720a)
shots="$work/previews"

# one_run with|without: converts once and prints "wall cpu" in seconds.
one_run() {
    local args=()
    if [ "$1" = with ]; then
        rm -rf "$shots"
        args=(--preview "$shots")
    fi
    /usr/bin/time -o "$work/time.txt" -f "%e %U %S" "$cli" convert --quiet --jobs 1 -o "$work/vt" --ext .mkv \
        --codec libvorbis --bitrate 128000 --video-codec mpeg4 --size 640x360 --option threads=1 "${args[@]}" \
        "$clip" >/dev/null 2>"$work/stderr.txt"
    local wall user sys
    read -r wall user sys <<<"$(tail -1 "$work/time.txt")"
    echo "$wall $(echo "$user + $sys" | bc)"
}

sum_wall=(0 0) sum_cpu=(0 0)  # [0] without, [1] with
for pair in $(seq 1 "$pairs"); do
    order=(without with)
    [ $((pair % 2)) -eq 0 ] && order=(with without)
    for kind in "${order[@]}"; do
        read -r wall cpu <<<"$(one_run "$kind")"
        i=0; [ "$kind" = with ] && i=1
        sum_wall[i]=$(echo "${sum_wall[i]} + $wall" | bc)
        sum_cpu[i]=$(echo "${sum_cpu[i]} + $cpu" | bc)
        note=""
        if [ "$kind" = with ]; then
            note="  $(find "$shots" -name '*.png' | wc -l) pictures"
            dropped=$(grep -o '[0-9]* of [0-9]* preview pictures dropped' "$work/stderr.txt" || true)
            [ -n "$dropped" ] && note="$note, $dropped"
        fi
        printf "pair %d %-8s wall %6.2f s  cpu %6.2f s%s\n" "$pair" "$kind" "$wall" "$cpu" "$note"
    done
done
awk -v w0="${sum_wall[0]}" -v w1="${sum_wall[1]}" -v c0="${sum_cpu[0]}" -v c1="${sum_cpu[1]}" -v n="$pairs" 'BEGIN {
    printf "mean without: wall %.2f s  cpu %.2f s\n", w0 / n, c0 / n
    printf "mean with:    wall %.2f s  cpu %.2f s\n", w1 / n, c1 / n
    printf "previews cost %.3fx the wall time and %.3fx the CPU time\n", w1 / w0, c1 / c0
}'
