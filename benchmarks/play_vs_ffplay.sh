#!/usr/bin/env bash
# CPU time of playing a 3-minute MP3 with velotune-cli play beside ffplay -nodisp -autoexit.
# Both write their sound through SDL's "disk" audio driver at the pace of real time
# (SDL 1.2 needs SDL_DISKAUDIODELAY for that; SDL 2, which ffplay uses, paces itself),
# so the numbers compare what each player costs while it plays, not how fast it decodes.
# Usage: benchmarks/play_vs_ffplay.sh [build folder] [seconds of audio, default 180]
set -euo pipefail
build=${1:-build}
seconds=${2:-180}
cli="$build/bin/velotune-cli"
[ -x "$cli" ] || { echo "build $cli first (cmake --build $build)"; exit 2; }
command -v ffplay >/dev/null || { echo "ffplay is not installed"; exit 2; }
work="$build/bench"
mkdir -p "$work"
mp3="$work/music$seconds.mp3"
[ -f "$mp3" ] || ffmpeg -nostdin -loglevel error -y -f lavfi \
    -i "aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*660*t)*sin(2*PI*0.5*t):s=44100:d=$seconds" -ac 2 \
    -c:a libmp3lame -b:a 192k "$mp3"

measure() {  # label, command...: wall, user and system time, peak memory
    local label=$1; shift
    /usr/bin/time -o "$work/time.txt" -f "%e %U %S %M" "$@" >/dev/null 2>&1 </dev/null
    read -r wall user sys rss <<<"$(tail -1 "$work/time.txt")"
    printf "%-28s wall %7.2f s  cpu %6.2f s (user %5.2f, sys %5.2f)  peak %7d KiB\n" \
        "$label" "$wall" "$(echo "$user + $sys" | bc)" "$user" "$sys" "$rss"
}

export SDL_AUDIODRIVER=disk
measure "velotune-cli play" env -u DISPLAY SDL_DISKAUDIODELAY=23 SDL_DISKAUDIOFILE="$work/vt.raw" "$cli" play "$mp3"
measure "ffplay -nodisp -autoexit" env -u DISPLAY SDL_DISKAUDIOFILE="$work/ff.raw" \
    ffplay -nodisp -autoexit -loglevel error "$mp3"
