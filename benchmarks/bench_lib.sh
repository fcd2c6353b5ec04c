# What the benchmark scripts share; each sets $work (its scratch folder) before using it.

# best_wall command...: the best wall time of 3 runs, in seconds.
best_wall() {
    local best=""
    for run in 1 2 3; do
        /usr/bin/time -o "$work/time.txt" -f "%e" "$@" >/dev/null 2>&1
        local t; t=$(tail -1 "$work/time.txt")
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$t; fi
    done
    echo "$best"
}

# measure label command...: the best wall time of 3 runs with its CPU time and peak memory.
measure() {
    local label=$1; shift
    local best=""
    for run in 1 2 3; do
        local out
        /usr/bin/time -o "$work/time.txt" -f "%e %U %S %M" "$@" >/dev/null 2>&1
        out=$(tail -1 "$work/time.txt")
        if [ -z "$best" ] || awk -v a="${out%% *}" -v b="${best%% *}" 'BEGIN{exit !(a<b)}'; then best=$out; fi
    done
    read -r wall user sys rss <<<"$best"
    printf "%-34s wall %6.2f s  cpu %6.2f s  peak %7d KiB\n" "$label" "$wall" "$(echo "$user + $sys" | bc)" "$rss"
}

# clip720a: makes (once) and names the 2-minute 1280x720 H.264 clip with stereo sound
# that the video benchmarks convert.
clip720a() {
    local clip="$work/clip720a.mp4"
    [ -f "$clip" ] || ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=120 \
        -f lavfi -i sine=frequency=440:sample_rate=44100:duration=120 -ac 2 \
        -c:v libx264 -preset veryfast -crf 23 -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k "$clip"
    echo "$clip"
}
