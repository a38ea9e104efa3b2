#!/usr/bin/env bash
# Builds the libraries kmov.exe links, for 64-bit Windows, from Debian's own
# source packages (Debian ships no mingw builds of them):
#
#   FFmpeg         as DLLs (LGPL 2.1 or later), shipped beside kmov.exe
#   libimagequant  static (GPL 3 or later, as kmov.exe's licence then is)
#   libpng         static (libpng licence), over Debian's mingw zlib
#
# Each is configured with only what kmov needs and built once into a cache
# outside the build tree, keyed by the versions and the recipe's revision,
# so a later call returns at once.
#
# Usage: scripts/windows-deps.sh               build if missing; print the prefix
#        scripts/windows-deps.sh --print-prefix print the prefix only
# Environment: KMOV_DEPS_CACHE (default /var/cache/kmov), JOBS (default 2).
set -euo pipefail

ffmpeg_version=5.1.9
liq_version=2.17.0
png_version=1.6.39
host=x86_64-w64-mingw32

# The build's own revision: raise it whenever the options below change what
# is built, so that an old cache is not taken for the new one.
recipe=1
cache=${KMOV_DEPS_CACHE:-/var/cache/kmov}
prefix=$cache/windows-deps-ffmpeg-$ffmpeg_version-liq-$liq_version-png-$png_version-r$recipe

if [[ ${1:-} == --print-prefix ]]; then
    echo "$prefix"
    exit 0
elif [[ $# -gt 0 ]]; then
    echo "usage: $0 [--print-prefix]" >&2
    exit 2
fi

if [[ -f $prefix/.complete ]]; then
    echo "$prefix"
    exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi

# What the build needs beyond the cross compiler: nasm for FFmpeg's SIMD
# code (the Linux build has it too, so both decode through the same
# routines), zlib for Windows, dpkg-source to unpack the sources.
missing=()
for package in nasm libz-mingw-w64-dev dpkg-dev g++-mingw-w64-x86-64-posix; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
sources=/etc/apt/sources.list.d/kmov-src.sources
wanted_sources='Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
if [[ ! -f $sources || $(cat "$sources") != "$wanted_sources" ]]; then
    echo "$wanted_sources" | "${sudo[@]}" tee "$sources" >/dev/null
    "${sudo[@]}" apt-get update -qq
fi
if ((${#missing[@]} > 0)); then
    echo "installing: ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

jobs=${JOBS:-2}
work=$(mktemp -d "${TMPDIR:-/tmp}/kmov-windows-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
stage=$work/prefix
mkdir -p "$stage"/{bin,lib/pkgconfig,include,share/licenses}
started=$SECONDS

cd "$work"
# apt-get source leaves the unpacked tree in the current folder; as root it
# downloads as root (apt notes that it cannot drop to _apt, harmlessly).
apt-get source -qq ffmpeg libimagequant libpng1.6 >/dev/null 2>"$work/source.log" || {
    cat "$work/source.log" >&2
    exit 1
}
for tree in ffmpeg-$ffmpeg_version libimagequant-$liq_version libpng1.6-$png_version; do
    if [[ ! -d $tree ]]; then
        echo "windows-deps: expected $tree from apt-get source, found: $(ls -d */ | tr '\n' ' ')" >&2
        exit 1
    fi
done

# ---- libpng, static: the tools write PNG frames and icons with it, as on
# Linux, so the two builds make the same bytes.
(
    cd "libpng1.6-$png_version"
    cp scripts/pnglibconf.h.prebuilt pnglibconf.h
    objects=()
    for source in png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c pngrtran.c \
        pngrutil.c pngset.c pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c; do
        $host-gcc-posix -O2 -DPNG_INTEL_SSE_OPT=0 -c "$source" -o "${source%.c}.o"
        objects+=("${source%.c}.o")
    done
    $host-ar rcs "$stage/lib/libpng16.a" "${objects[@]}"
    ln -s libpng16.a "$stage/lib/libpng.a"
    mkdir -p "$stage/include/libpng16"
    cp png.h pngconf.h pnglibconf.h "$stage/include/libpng16/"
    cp png.h pngconf.h pnglibconf.h "$stage/include/"
    cp LICENSE "$stage/share/licenses/libpng.txt"
)

# ---- libimagequant, static, with the options Debian builds it with (OpenMP,
# SSE, -O3), so the palette search computes the same on both systems. Its
# OpenMP runtime (GCC's libgomp.a) is linked by kmov.exe's build.
(
    cd "libimagequant-$liq_version"
    objects=()
    for source in blur.c kmeans.c libimagequant.c mediancut.c mempool.c nearest.c pam.c; do
        $host-gcc-posix -O2 -std=c99 -O3 -DNDEBUG -DUSE_SSE=1 -msse -mfpmath=sse -fopenmp -c "$source" \
            -o "${source%.c}.o" 2>>"$work/libimagequant.log" || {
            cat "$work/libimagequant.log" >&2
            exit 1
        }
        objects+=("${source%.c}.o")
    done
    $host-ar rcs "$stage/lib/libimagequant.a" "${objects[@]}"
    cp libimagequant.h "$stage/include/"
    cat >"$stage/lib/pkgconfig/imagequant.pc" <<X
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: imagequant
Description: Small, portable C library for high-quality conversion of RGBA images to 8-bit indexed-color (palette) images.
Version: $liq_version
Libs: -L\${libdir} -limagequant
Cflags: -I\${includedir}
X
    cp COPYRIGHT "$stage/share/licenses/libimagequant.txt"
)

# ---- FFmpeg, as DLLs: the decoders, demuxers and parsers for what people
# bring, and the encoders and muxers `kmov export` uses that FFmpeg has of
# its own (H.264 needs libx264 and VP9 with Opus needs libvpx and libopus,
# which the Windows build leaves out).
decoders=(
    h264 hevc vp8 vp9 mpeg4 mjpeg prores png apng gif webp bmp tiff
    aac mp3 mp3float opus vorbis flac ac3 eac3
    pcm_s16le pcm_s16be pcm_s24le pcm_s24be pcm_s32le pcm_f32le pcm_f64le pcm_u8 pcm_alaw pcm_mulaw
)
demuxers=(
    mov matroska avi ogg image2 wav mp3 flac aac ac3 gif apng
    image_png_pipe image_webp_pipe image_bmp_pipe image_tiff_pipe image_jpeg_pipe
)
parsers=(h264 hevc vp8 vp9 mpeg4video mjpeg png gif webp bmp aac mpegaudio opus vorbis flac ac3)
encoders=(ffv1 flac gif apng png pcm_s16le)
muxers=(matroska gif apng wav flac)
join() {
    local IFS=,
    echo "$*"
}
# zlib linked into the DLLs: a folder where -lz finds only the static one.
mkdir -p "$work/zlib"
cp /usr/$host/lib/libz.a "$work/zlib/"
(
    cd "ffmpeg-$ffmpeg_version"
    ./configure --prefix="$stage" --enable-cross-compile --target-os=mingw32 --arch=x86_64 \
        --cross-prefix=$host- --cc=$host-gcc-posix --cxx=$host-g++-posix \
        --enable-shared --disable-static --disable-programs --disable-doc --disable-debug \
        --disable-everything --disable-network --disable-autodetect --disable-avdevice \
        --disable-avfilter --disable-postproc --enable-w32threads --enable-zlib \
        --enable-protocol=file --enable-swscale --enable-swresample \
        --extra-ldflags="-L$work/zlib -static-libgcc" \
        --enable-decoder="$(join "${decoders[@]}")" --enable-demuxer="$(join "${demuxers[@]}")" \
        --enable-parser="$(join "${parsers[@]}")" --enable-encoder="$(join "${encoders[@]}")" \
        --enable-muxer="$(join "${muxers[@]}")" >"$work/ffmpeg-configure.log"
    grep -q '^License: LGPL version 2.1 or later' "$work/ffmpeg-configure.log" || {
        echo "windows-deps: FFmpeg is not configured as LGPL 2.1 or later" >&2
        exit 1
    }
    make -j"$jobs" >"$work/ffmpeg-make.log" 2>&1 || {
        tail -40 "$work/ffmpeg-make.log" >&2
        exit 1
    }
    make install >/dev/null
    cp COPYING.LGPLv2.1 "$stage/share/licenses/ffmpeg-COPYING.LGPLv2.1.txt"
    cp LICENSE.md "$stage/share/licenses/ffmpeg-LICENSE.md"
    grep '^License:\|configuration:' "$work/ffmpeg-configure.log" >"$stage/share/licenses/ffmpeg-build.txt" || true
)
# The pkg-config files name the staging folder; point them at themselves
# so the cache can be moved.
sed -i -e "s|^prefix=.*|prefix=\${pcfiledir}/../..|" -e "s|^libdir=.*|libdir=\${prefix}/lib|" \
    -e "s|^includedir=.*|includedir=\${prefix}/include|" "$stage"/lib/pkgconfig/lib*.pc
# libavutil takes its clock from the compiler's thread library: its DLL goes
# beside FFmpeg's, with the mingw-w64 runtime's and GCC's licences (kmov.exe
# links GCC's runtime, libgomp and winpthreads statically).
cp /usr/$host/lib/libwinpthread-1.dll "$stage/bin/"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$stage/share/licenses/mingw-w64-runtime.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/share/licenses/gcc-runtime.txt"

echo "windows-deps: built in $((SECONDS - started)) s" >"$stage/.complete"
mkdir -p "$cache"
rm -rf "$prefix.partial"
mv "$stage" "$prefix.partial"
mv "$prefix.partial" "$prefix"
cat "$prefix/.complete" >&2
echo "$prefix"
