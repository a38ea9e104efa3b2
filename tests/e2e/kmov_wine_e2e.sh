#!/usr/bin/env bash
# kmov.exe under Wine against kmov on Linux: the same inputs give the same
# results, byte for byte.
#
# usage: kmov_wine_e2e.sh KMOV KMOV_EXE    (exit 77: skipped)
#
# - `kmov.exe make 夏休み.mp4` (H.264 with AAC) in a folder named Café, with
#   an English system code page (LANG=C.UTF-8) and a Japanese one
#   (ja_JP.UTF-8, which has no é): Linux kmov verify accepts the program,
#   and it is the program Linux kmov makes of the same input;
# - demo, encode, pack, info --json, frames (--raw and --png), audio, verify
#   and export (every format the Windows build offers) on the demo movie and
#   on a clip: the same output files (for .mkv, which carries a random
#   segment id, the same frames and samples), standard output, messages and
#   exit codes; the formats it leaves out (.mp4, .webm) refused clearly;
# - a missing input, a folder and (when not root) an unreadable file: the
#   Linux messages, exit code 1, nothing written;
# - a file dropped on kmov.exe (kmov.exe FILE) makes FILE's program beside it
#   and waits for a key before it ends, also after an error.
set -uo pipefail
. "$(dirname "$0")/lib.sh"

kmov=${1:?usage: $0 KMOV KMOV_EXE} kmov_exe=${2:?}
[[ -f $kmov_exe ]] || e2e_skip "$kmov_exe is not built (cmake --preset windows)"
e2e_need ffmpeg python3 cmp
kmov=$(readlink -f "$kmov")
kmov_exe=$(readlink -f "$kmov_exe")

e2e_init
e2e_need_japanese_locale
e2e_wine_prefix
t=$E2E_TMP

e2e_wine_locale C.UTF-8

# both NAME ARGS...: runs kmov and kmov.exe with the same arguments in the
# current folder; their output in NAME.linux.{out,err,code} and
# NAME.windows.{out,err,code} (stderr: Wine's own lines, "wine:" or
# "fixme:", taken out).
both() {
    local name=$1
    shift
    "$kmov" "$@" >"$name.linux.out" 2>"$name.linux.err" </dev/null
    echo $? >"$name.linux.code"
    wine "$kmov_exe" "$@" >"$name.windows.out" 2>"$name.windows.raw" </dev/null
    echo $? >"$name.windows.code"
    grep -av '^wine: \|^[0-9a-f]*:fixme:\|^fixme:' "$name.windows.raw" >"$name.windows.err"
}
# same NAME: both runs answered alike.
same() {
    local name=$1 part
    for part in code out err; do
        cmp -s "$name.linux.$part" "$name.windows.$part" || {
            diff "$name.linux.$part" "$name.windows.$part" | head -20 >&2
            e2e_fail "$name: the ${part} differs between Linux and Windows"
        }
    done
}
# same_files A B: two files kmov and kmov.exe wrote are the same bytes.
same_files() {
    [[ -f $1 && -f $2 ]] || e2e_fail "missing output: $1 or $2"
    cmp -s "$1" "$2" || e2e_fail "$1 and $2 differ"
}

# ---- The fixtures ----------------------------------------------------------------

mkdir -p "$t/work" && cd "$t/work" || e2e_fail "no work folder"
ffmpeg -loglevel error -f lavfi -i testsrc2=size=96x64:rate=10 -f lavfi \
    -i sine=frequency=440:sample_rate=44100 -t 2 -shortest -c:v libx264 -pix_fmt yuv420p \
    -c:a aac clip.mp4 || e2e_fail "ffmpeg cannot make the clip"
cp "$(dirname "$kmov_exe")/../app/kmovsp.exe" template.exe || e2e_fail "no kmovsp.exe beside kmov.exe's build"

# ---- Unicode names: make in Café, under two code pages ---------------------------------

for lang in C.UTF-8 ja_JP.UTF-8; do
    e2e_wine_locale "$lang"
    folder="$t/$lang/Café"
    mkdir -p "$folder/linux" "$folder/windows"
    cp clip.mp4 "$folder/夏休み.mp4"
    (cd "$folder/windows" && wine "$kmov_exe" make ../夏休み.mp4 -o 夏休み.exe --quiet) \
        >"$t/make.out" 2>&1 || e2e_fail "$lang: kmov.exe make in Café: $(cat "$t/make.out")"
    (cd "$folder/linux" && "$kmov" make ../夏休み.mp4 -o 夏休み.exe --quiet) ||
        e2e_fail "$lang: kmov make in Café"
    "$kmov" verify "$folder/windows/夏休み.exe" >/dev/null ||
        e2e_fail "$lang: Linux kmov verify refuses the program kmov.exe made"
    same_files "$folder/linux/夏休み.exe" "$folder/windows/夏休み.exe"
    # And the other way: kmov.exe reads a program under that name.
    (cd "$folder/windows" && wine "$kmov_exe" frames 夏休み.exe --raw frames.raw) 2>"$t/frames.err" ||
        e2e_fail "$lang: kmov.exe frames in Café: $(cat "$t/frames.err")"
    "$kmov" frames "$folder/linux/夏休み.exe" --raw "$t/frames.raw" || e2e_fail "kmov frames"
    same_files "$t/frames.raw" "$folder/windows/frames.raw"
done
e2e_log "make in Café under C.UTF-8 and ja_JP.UTF-8: the same program on both systems"
e2e_wine_locale C.UTF-8

# ---- The commands on the fixtures ------------------------------------------------

both demo demo -o demo.kmov
same demo
# Both wrote demo.kmov in turn: each run's file is kept apart by a folder.
mkdir -p linux windows
both encode encode clip.mp4 -o encoded.kmov --quiet
same encode
"$kmov" encode clip.mp4 -o linux/clip.kmov --quiet && wine "$kmov_exe" encode clip.mp4 \
    -o windows/clip.kmov --quiet 2>/dev/null || e2e_fail "encode"
same_files linux/clip.kmov windows/clip.kmov
"$kmov" demo -o linux/demo.kmov >/dev/null && wine "$kmov_exe" demo -o windows/demo.kmov \
    >/dev/null 2>&1 || e2e_fail "demo"
same_files linux/demo.kmov windows/demo.kmov
for movie in clip demo; do
    "$kmov" pack template.exe linux/$movie.kmov -o linux/$movie.exe &&
        wine "$kmov_exe" pack template.exe windows/$movie.kmov -o windows/$movie.exe 2>/dev/null ||
        e2e_fail "pack $movie"
    same_files linux/$movie.exe windows/$movie.exe
    for file in linux/$movie.kmov linux/$movie.exe; do
        both info info "$file" --json
        same info
        both verify verify "$file"
        same verify
    done
    "$kmov" frames linux/$movie.exe --raw linux/$movie.raw &&
        wine "$kmov_exe" frames linux/$movie.exe --raw windows/$movie.raw 2>/dev/null ||
        e2e_fail "frames --raw $movie"
    same_files linux/$movie.raw windows/$movie.raw
    "$kmov" frames linux/$movie.exe --png linux/$movie-png &&
        wine "$kmov_exe" frames linux/$movie.exe --png windows/$movie-png 2>/dev/null ||
        e2e_fail "frames --png $movie"
    (cd linux/$movie-png && ls) >"$t/png.list"
    [[ -s $t/png.list ]] || e2e_fail "no frames of $movie"
    while read -r png; do
        same_files linux/$movie-png/"$png" windows/$movie-png/"$png"
    done <"$t/png.list"
    "$kmov" audio linux/$movie.exe --wav linux/$movie.wav &&
        wine "$kmov_exe" audio linux/$movie.exe --wav windows/$movie.wav 2>/dev/null ||
        e2e_fail "audio $movie"
    same_files linux/$movie.wav windows/$movie.wav
done
offered=(mkv gif apng wav flac)
for ext in "${offered[@]}"; do
    "$kmov" export linux/clip.exe -o linux/out.$ext --quiet &&
        wine "$kmov_exe" export linux/clip.exe -o windows/out.$ext --quiet 2>/dev/null ||
        e2e_fail "export .$ext"
    if [[ $ext == mkv ]]; then
        # Matroska files carry a random segment id: compare what they hold.
        for side in linux windows; do
            ffmpeg -loglevel error -i $side/out.mkv -map 0 -f framemd5 $side/out.md5 ||
                e2e_fail "ffmpeg cannot read $side/out.mkv"
        done
        same_files linux/out.md5 windows/out.md5
    else
        same_files linux/out.$ext windows/out.$ext
    fi
done
for ext in mp4 webm; do
    wine "$kmov_exe" export linux/clip.exe -o windows/out.$ext --quiet >/dev/null 2>"$t/left.err"
    code=$?
    [[ $code == 2 ]] || e2e_fail "export .$ext on Windows ended with $code, not 2"
    grep -q "is not in this build of kmov" "$t/left.err" ||
        e2e_fail "export .$ext on Windows does not say why: $(cat "$t/left.err")"
    [[ -z $(ls windows | grep "out\.$ext") ]] || e2e_fail "export .$ext left a file"
done
e2e_log "demo, encode, pack, info, verify, frames, audio, export ${offered[*]}: the same on both"

# ---- Wrong inputs ---------------------------------------------------------------

mkdir -p folder
printf 'not a movie' >notes.txt
cases=("encode nothere.mp4 -o wrong.kmov" "encode folder -o wrong.kmov" "info nothere.kmov"
    "info folder" "frames folder --raw wrong.raw" "verify nothere.exe"
    "make notes.txt -o wrong.exe" "pack template.exe folder -o wrong.exe")
if [[ $(id -u) != 0 ]]; then
    printf 'x' >locked.mp4 && chmod 000 locked.mp4
    cases+=("encode locked.mp4 -o wrong.kmov" "info locked.mp4")
else
    e2e_log "running as root: the unreadable-file cases are left out (root reads any file)"
fi
for line in "${cases[@]}"; do
    read -ra words <<<"$line"
    both wrong "${words[@]}"
    same wrong
    [[ $(cat wrong.linux.code) == 1 ]] || e2e_fail "kmov $line ended with $(cat wrong.linux.code)"
    [[ -z $(ls | grep '^wrong\.\(kmov\|raw\|exe\)') ]] || e2e_fail "kmov $line left a file"
done
e2e_log "wrong inputs: the Linux messages, exit code 1, nothing written"

# ---- Drag and drop ----------------------------------------------------------------

# drop FILE: kmov.exe FILE, with standard input a pipe that stays open until
# the prompt is shown; the process must still be there, waiting. Then a key.
drop() {
    rm -f "$t/key" && mkfifo "$t/key"
    wine "$kmov_exe" "$1" <"$t/key" >"$t/drop.out" 2>"$t/drop.err" &
    local pid=$!
    exec 9>"$t/key"
    e2e_wait 120 grep -q "Press a key to close this window." "$t/drop.err" ||
        e2e_fail "dropping $1: no prompt: $(cat "$t/drop.err")"
    kill -0 "$pid" 2>/dev/null || e2e_fail "dropping $1: kmov.exe did not wait for a key"
    printf '\n' >&9
    exec 9>&-
    wait "$pid"
}
mkdir -p dropped && cp clip.mp4 "dropped/été.mp4"
drop "dropped/été.mp4" || e2e_fail "dropping a clip failed: $(cat "$t/drop.err")"
"$kmov" verify "dropped/été.exe" >/dev/null || e2e_fail "the dropped clip made no program"
drop notes.txt && e2e_fail "dropping a text file succeeded"
grep -q "notes.txt" "$t/drop.err" || e2e_fail "dropping a text file gave no message"
[[ ! -e notes.exe ]] || e2e_fail "dropping a text file left notes.exe"
e2e_log "drag and drop: the program made beside the file; the window waits for a key"
e2e_log "PASS"
