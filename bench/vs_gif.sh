#!/bin/bash
# kmov's encoder against the GIF makers, side by side in one run, on sources
# anyone can rebuild. Every source is 640x480 at 15 fps, 10 s (150 frames):
#
#   film    a camera move over three photographs (Debian's
#           plasma-workspace-wallpapers) with two cuts, soft focus and
#           moving film grain: "real footage"
#   street  a fixed camera on a photograph with sensor noise, light that
#           drifts and two objects crossing: "real footage"
#   screen  a screen recording made here: Chromium in a virtual display
#           scrolling a page of text, with espeak-ng reading it aloud
#   synth   FFmpeg's testsrc2 animation (drawn)
#   mandel  FFmpeg's mandelbrot zoom (synthetic gradients)
#
# The encoders:
#   kmov          kmov encode at its default, and at the --lossy / --dither
#                 points named in KMOV_POINTS
#   gifski        gifski 1.7.1 from its npm package (a pinned Linux binary),
#                 default quality, from PNG frames
#   gifsicle      gifsicle -O3 --lossy=80 (Debian) over FFmpeg's GIF
#                 (its time includes FFmpeg's)
#   ffmpeg        FFmpeg's palettegen (240 colours, full stats) and paletteuse
#
# For each: bytes (the movie's pictures only: kmov runs with --no-audio, as
# a GIF has no sound), SSIM and PSNR by FFmpeg over the same 150 frames
# after format=yuv444p on both sides ("All" of the ssim and psnr filters),
# the encode's wall time and frames per second, its CPU time (user and
# system, every thread) and its peak memory (/usr/bin/time -v). kmov's frames are the ones its encoder decoded with
# the player's own decoder. One table from one run; the load of the
# machine (uptime, CPU time stolen by the host) is printed beside it.
#
# usage: bench/vs_gif.sh [KMOV] [WORKDIR]
#   KMOV         the kmov program (default build/native/tools/kmov)
#   WORKDIR      where sources and outputs go (default a fresh temporary
#                folder, removed at the end; a named one is kept, and its
#                sources are reused)
#   SOURCES      the sources to run (default "film street screen synth mandel")
#   KMOV_POINTS  extra kmov settings, ';'-separated (default
#                "--dither none;--lossy 2;--lossy 4")
#   GIF_SOURCES  the sources the GIF makers run on (default all of SOURCES)
#   KMOV_THREADS passed as --threads when set
#   KMOV_B       a second kmov program to run beside the first (before/after)
#   KMOV_B_POINTS  its extra settings (default KMOV_POINTS)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
KMOV=$(realpath "${1:-build/native/tools/kmov}")
if [ -n "${2:-}" ]; then
    WORK=$2
    mkdir -p "$WORK"
else
    WORK=$(mktemp -d)
    trap 'rm -rf "$WORK"' EXIT
fi
WORK=$(realpath "$WORK")
SOURCES=${SOURCES:-film street screen synth mandel}
GIF_SOURCES=${GIF_SOURCES-$SOURCES}
KMOV_POINTS=${KMOV_POINTS:---dither none;--lossy 2;--lossy 4}
KMOV_B=${KMOV_B:+$(realpath "$KMOV_B")}
KMOV_B_POINTS=${KMOV_B_POINTS-$KMOV_POINTS}
GIFSKI_VERSION=1.7.1
GIFSKI_SHA256=2043ab8de120d8069f85bf90be25fe91276ae08c9f38421973f4562e882b8410
W=640 H=480 FPS=15 FRAMES=150

[ -x "$KMOV" ] || { echo "no kmov program at $KMOV (build the native preset first)" >&2; exit 1; }

# Debian packages the bench needs (scripts/install-deps.sh bench installs them).
need=()
for pair in ffmpeg:ffmpeg gifsicle:gifsicle espeak-ng:espeak-ng Xvfb:xvfb chromium:chromium \
    npm:npm bc:bc; do
    command -v "${pair%%:*}" >/dev/null || need+=("${pair##*:}")
done
[ -e /usr/share/wallpapers/Path/contents/images/1920x1080.jpg ] || need+=(plasma-workspace-wallpapers)
[ -x /usr/bin/time ] || need+=(time)
if ((${#need[@]})); then
    if [ "$(id -u)" = 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
    else
        echo "install: ${need[*]}" >&2
        exit 1
    fi
fi

# gifski, pinned: the npm package's Linux binary, checked by its digest.
GIFSKI=$WORK/gifski-$GIFSKI_VERSION/package/bin/debian/gifski
if [ ! -x "$GIFSKI" ]; then
    mkdir -p "$WORK/gifski-$GIFSKI_VERSION"
    (cd "$WORK/gifski-$GIFSKI_VERSION" && npm pack --silent "gifski@$GIFSKI_VERSION" >/dev/null &&
        echo "$GIFSKI_SHA256  gifski-$GIFSKI_VERSION.tgz" | sha256sum -c --quiet &&
        tar xzf "gifski-$GIFSKI_VERSION.tgz")
fi

WALL=/usr/share/wallpapers
photo() { echo "$WALL/$1/contents/images/1920x1080.jpg"; }
raw=(-frames:v $FRAMES -pix_fmt rgb24 -c:v rawvideo -f nut)

# A camera move over one photograph: zoom from z0 to z1 and pan across,
# 50 frames.
shot() { # PHOTO Z0 Z1 OUT
    ffmpeg -v error -y -loop 1 -framerate $FPS -i "$1" -vf \
        "scale=1920:1080,zoompan=z='$2+($3-$2)*on/50':x='(iw-iw/zoom)*on/60':y='(ih-ih/zoom)*(0.3+on/200)':d=1:s=${W}x${H}:fps=$FPS" \
        -frames:v 50 -pix_fmt rgb24 -c:v rawvideo -f nut "$4"
}

make_film() {
    shot "$(photo Path)" 1.10 1.35 "$WORK/shot1.nut"
    shot "$(photo Autumn)" 1.40 1.15 "$WORK/shot2.nut"
    shot "$(photo Kite)" 1.05 1.30 "$WORK/shot3.nut"
    # Soft focus and grain that moves every frame, as a film scan has.
    ffmpeg -v error -y -i "$WORK/shot1.nut" -i "$WORK/shot2.nut" -i "$WORK/shot3.nut" \
        -filter_complex "[0][1][2]concat=n=3:v=1,gblur=sigma=0.7,noise=c0s=5:c1s=3:c2s=3:allf=t,format=rgb24" \
        "${raw[@]}" "$WORK/film.nut"
    rm -f "$WORK"/shot?.nut
}

make_street() {
    # A fixed camera: the photograph with sensor noise, the light drifting
    # slowly, a dark box driving across and a small light one walking back.
    ffmpeg -v error -y -loop 1 -framerate $FPS -i "$(photo BytheWater)" \
        -f lavfi -i color=c=0x303848:s=150x70:r=$FPS -f lavfi -i color=c=0xd0c0a0:s=18x46:r=$FPS \
        -filter_complex "[0]scale=${W}x${H},eq=brightness='0.03*sin(t*0.8)':eval=frame[bg];[bg][1]overlay=x='-160+t*80':y=330[a];[a][2]overlay=x='560-t*30':y=280,noise=c0s=4:c1s=3:c2s=3:allf=t,format=rgb24" \
        "${raw[@]}" "$WORK/street.nut"
}

make_screen() {
    # A page of text scrolling in Chromium on a virtual display, recorded
    # by FFmpeg; the text read aloud by espeak-ng is the sound track.
    local text="kmov makes self-playing movies. The player is one program that carries its \
movie behind its own image, checks it, opens a window the size of the frame and plays it. \
Around it the project ships an encoder, a packer, an inspector and an extractor."
    {
        echo '<!doctype html><html><body style="margin:16px;font:15px sans-serif;background:#f4f4f0">'
        echo '<h2 style="color:#246">Notes</h2>'
        for i in $(seq 1 40); do
            echo "<p><b>$i.</b> $text <span style=\"color:#a33\">($((i * 37 % 101)) %)</span></p>"
        done
        echo '<script>let y=0;setInterval(()=>{y+=3;window.scrollTo(0,y)},40)</script></body></html>'
    } >"$WORK/page.html"
    espeak-ng -w "$WORK/voice.wav" "$text" 2>/dev/null
    local display=:$((50 + RANDOM % 200)) profile=$WORK/chromium
    Xvfb "$display" -screen 0 ${W}x${H}x24 -nolisten tcp >/dev/null 2>&1 &
    local xvfb=$!
    sleep 1
    DISPLAY=$display chromium --no-sandbox --disable-gpu --no-first-run --test-type --user-data-dir="$profile" \
        --window-position=0,0 --window-size=$W,$H --app="file://$WORK/page.html" \
        >/dev/null 2>&1 &
    local browser=$!
    sleep 4
    ffmpeg -v error -y -f x11grab -framerate $FPS -video_size ${W}x${H} -i "$display" \
        -i "$WORK/voice.wav" -map 0:v -map 1:a -af apad -frames:v $FRAMES -pix_fmt rgb24 \
        -c:v rawvideo -c:a pcm_s16le -t 10 -f nut "$WORK/screen.nut"
    kill "$browser" 2>/dev/null || true
    wait "$browser" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    rm -rf "$profile" "$WORK/page.html" "$WORK/voice.wav"
}

make_synth() {
    ffmpeg -v error -y -f lavfi -i testsrc2=size=${W}x${H}:rate=$FPS "${raw[@]}" "$WORK/synth.nut"
}

make_mandel() {
    ffmpeg -v error -y -f lavfi -i mandelbrot=size=${W}x${H}:rate=$FPS "${raw[@]}" "$WORK/mandel.nut"
}

for name in $SOURCES; do
    [ -e "$WORK/$name.nut" ] || "make_$name"
done

# "SSIM PSNR" (FFmpeg's "All" of each) of a decoded stream against a
# source, both as yuv444p, frame k against frame k (both streams on one
# time base first: a GIF's delays are in 1/100 s, 7, 7, 6, ... at 15 fps,
# and pairing by time puts a third of its frames against their
# neighbours). Every encoder here writes all 150 frames; a warning says
# when one does not.
quality() { # DECODED_INPUT_ARGS... -- SOURCE
    local args=() source out
    while [ "$1" != -- ]; do args+=("$1"); shift; done
    source=$2
    out=$(ffmpeg -hide_banner -nostats "${args[@]}" -i "$source" -lavfi \
        "[0:v]settb=1/$FPS,setpts=N,format=yuv444p,split[a0][a1];[1:v]settb=1/$FPS,setpts=N,format=yuv444p,split[b0][b1];[a0][b0]ssim;[a1][b1]psnr" \
        -f null - 2>&1)
    local frames
    frames=$(ffmpeg -hide_banner -nostats "${args[@]}" -map 0:v -f null - 2>&1 |
        sed -n 's/.*frame= *\([0-9]*\).*/\1/p' | tail -1)
    [ "$frames" = $FRAMES ] || echo "warning: ${args[*]: -1} has $frames frames, not $FRAMES" >&2
    echo "$(sed -n 's/.*SSIM.* All:\([0-9.]*\).*/\1/p' <<<"$out" | tail -1)" \
        "$(sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' <<<"$out" | tail -1)"
}

# Runs a command under /usr/bin/time -v; sets SECONDS_TAKEN (wall),
# CPU_TAKEN (user and system, all threads) and PEAK_MB.
timed() {
    local log=$WORK/time.log
    /usr/bin/time -v -o "$log" "$@"
    SECONDS_TAKEN=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0;
        for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$log")
    CPU_TAKEN=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$log")
    PEAK_MB=$(awk -F': ' '/Maximum resident/ { printf "%.0f", $2 / 1024 }' "$log")
}

steal() { awk '/^cpu / { print $9 }' /proc/stat; }

rows=()
row() { # SOURCE ENCODER BYTES "SSIM PSNR" SECONDS PEAK_MB [CPU_SECONDS]
    local fps
    fps=$(echo "$FRAMES / $5" | bc -l)
    rows+=("$(printf '%-7s %-24s %10d %8.5f %6.2f %7.2f %6.1f %7.2f %5s' "$1" "$2" "$3" ${4} "$5" "$fps" \
        "${7:-$CPU_TAKEN}" "$6")")
    echo "${rows[-1]}" >&2
}

kmov_row() { # SOURCE PROGRAM LABEL ARGS...
    local name=$1 program=$2 label=$3 out
    shift 3
    out=$WORK/$name.$(echo "$label" | tr -c 'a-z0-9' _)
    local threads=()
    [ -n "${KMOV_THREADS:-}" ] && threads=(--threads "$KMOV_THREADS")
    timed "$program" encode "$WORK/$name.nut" --no-audio -o "$out.kmov" --quiet \
        --write-frames "$out.rgb" "${threads[@]}" "$@"
    row "$name" "$label" "$(stat -c %s "$out.kmov")" \
        "$(quality -f rawvideo -pix_fmt rgb24 -s ${W}x${H} -r $FPS -i "$out.rgb" -- "$WORK/$name.nut")" \
        "$SECONDS_TAKEN" "$PEAK_MB"
    rm -f "$out.rgb"
}

load_before=$(uptime)
steal_before=$(steal)
for name in $SOURCES; do
    src=$WORK/$name.nut
    kmov_row "$name" "$KMOV" "kmov" 
    IFS=';' read -ra points <<<"$KMOV_POINTS"
    for point in "${points[@]}"; do
        # shellcheck disable=SC2086
        kmov_row "$name" "$KMOV" "kmov $point" $point
    done
    if [ -n "$KMOV_B" ]; then
        kmov_row "$name" "$KMOV_B" "kmov(B)"
        IFS=';' read -ra points <<<"$KMOV_B_POINTS"
        for point in "${points[@]}"; do
            # shellcheck disable=SC2086
            kmov_row "$name" "$KMOV_B" "kmov(B) $point" $point
        done
    fi
    [[ " $GIF_SOURCES " == *" $name "* ]] || continue

    rm -rf "$WORK/png" && mkdir -p "$WORK/png"
    ffmpeg -v error -y -i "$src" "$WORK/png/f%04d.png"
    timed "$GIFSKI" --quiet --fps $FPS -W $W -H $H -o "$WORK/$name.gifski.gif" "$WORK/png"/f*.png
    row "$name" "gifski $GIFSKI_VERSION" "$(stat -c %s "$WORK/$name.gifski.gif")" \
        "$(quality -i "$WORK/$name.gifski.gif" -- "$src")" "$SECONDS_TAKEN" "$PEAK_MB"
    rm -rf "$WORK/png"

    timed ffmpeg -v error -y -i "$src" -vf \
        "split[a][b];[a]palettegen=max_colors=240:stats_mode=full[p];[b][p]paletteuse" \
        "$WORK/$name.ffmpeg.gif"
    ffmpeg_seconds=$SECONDS_TAKEN ffmpeg_cpu=$CPU_TAKEN
    row "$name" "ffmpeg gif" "$(stat -c %s "$WORK/$name.ffmpeg.gif")" \
        "$(quality -i "$WORK/$name.ffmpeg.gif" -- "$src")" "$SECONDS_TAKEN" "$PEAK_MB"

    timed gifsicle -O3 --lossy=80 "$WORK/$name.ffmpeg.gif" -o "$WORK/$name.gifsicle.gif"
    row "$name" "gifsicle -O3 --lossy=80" "$(stat -c %s "$WORK/$name.gifsicle.gif")" \
        "$(quality -i "$WORK/$name.gifsicle.gif" -- "$src")" \
        "$(echo "$ffmpeg_seconds + $SECONDS_TAKEN" | bc -l)" "$PEAK_MB" \
        "$(echo "$ffmpeg_cpu + $CPU_TAKEN" | bc -l)"
done
steal_after=$(steal)

printf '\n%-7s %-24s %10s %8s %6s %7s %6s %7s %5s\n' source encoder bytes SSIM PSNR seconds fps "cpu s" "MB"
printf '%s\n' "${rows[@]}"
printf '\nload: before: %s\n      after:  %s\n' "$load_before" "$(uptime)"
printf 'CPU time stolen by the host during the run: %.1f s (all cores)\n' \
    "$(echo "($steal_after - $steal_before) / 100" | bc -l)"
echo "kmov: $KMOV${KMOV_B:+, B: $KMOV_B}; outputs in $WORK"
