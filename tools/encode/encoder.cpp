/*
 * Runs the whole encode, from options to an assembled movie. It checks that the inputs and options
 * agree, scans the pictures, picks a palette, reads the sound, codes the pictures, codes the sound
 * and builds the movie, filling EncodeStats along the way. The sound is read before the pictures
 * are coded because it may lengthen the movie, and coding.frames must know the count. The sound's
 * depth is chosen afterwards, since the choice weighs the coded picture bytes.
 */
#include "encode/encoder.h"

#include "encode/assemble.h"
#include "encode/metrics.h"

#include <cassert>
#include <chrono>
#include <cmath>

namespace kmov {

namespace {

// Needs at least one input; three inputs give e.g. "a.png (and 2 more)".
std::string input_name(const EncodeOptions &options) {
    return options.inputs.size() == 1 ? options.inputs[0]
                                      : options.inputs[0] + " (and " +
                                            std::to_string(options.inputs.size() - 1) + " more)";
}

// Where the pictures come from. Sound alone makes a movie of one picture:
// --cover's, or black at --size's box, or its one side at 4:3, or 640 x 480.
PictureInput picture_input(const EncodeOptions &options, bool sound_alone) {
    PictureInput input;
    input.name = input_name(options);
    VideoRequest &request = input.request;
    request.inputs = options.inputs;
    request.width = options.width;
    request.height = options.height;
    request.fit = options.fit;
    request.allow_large = options.allow_large;
    request.fps = options.fps;
    request.start = options.start;
    request.duration = options.duration;
    // For sound alone with --cover, the cover is read whole, because --start and --duration belong
    // to the sound.
    if (sound_alone && !options.cover_file.empty()) {
        request.inputs = {options.cover_file};
        request.start = 0;
        request.duration = -1;
    } else if (sound_alone) {
        input.black = true;
        // Examples: a --size of 800 x 0 gives 800 x 600, 0 x 300 gives 400 x 300, and no size
        // gives 640 x 480.
        input.black_width = options.width > 0    ? options.width
                            : options.height > 0 ? std::max(1, options.height * 4 / 3)
                                                 : 640;
        input.black_height =
            options.height > 0 ? options.height : std::max(1, input.black_width * 3 / 4);
    }
    return input;
}

// The sound track, up to --duration, and the movie's length in frames: the
// longer of the pictures and the sound, which is padded with silence to the
// last frame's end. No sound (--no-audio, or several inputs without
// --audio, or an input without any) leaves `samples` empty.
struct SoundTrack {
    std::vector<int16_t> samples;
    int frames = 0;
};

Expected<SoundTrack> read_sound_track(const EncodeOptions &options, bool sound_alone,
                                      int pictures) {
    SoundTrack track;
    // Without sound, the movie lasts exactly as long as the pictures.
    track.frames = pictures;
    if (!options.sound)
        return track;
    // --audio comes first, else the one input; several inputs without --audio have no source.
    const std::string source = !options.audio_file.empty()  ? options.audio_file
                               : options.inputs.size() == 1 ? options.inputs[0]
                                                            : std::string();
    if (source.empty())
        return track;
    // --start skips into the input's own sound only; an --audio file is read from its beginning.
    auto read = read_sound(source, options.rate, options.audio_file.empty() ? options.start : 0,
                           options.duration);
    if (!read)
        return read.error();
    track.samples = std::move(*read);
    // An input with pictures whose sound is empty simply has no sound; only --audio and sound
    // alone make that an error.
    if (track.samples.empty() && !options.audio_file.empty())
        return Error{options.audio_file + ": has no sound"};
    if (track.samples.empty() && sound_alone)
        return Error{input_name(options) + ": no sound to encode after --start"};
    const double sound_frames =
        static_cast<double>(track.samples.size()) * options.fps / options.rate;
    // The epsilon keeps a sound that ends exactly on a frame from adding one. Example: 30000
    // samples at 22050 Hz and 15 fps are 20.41 frames, so 21, and the sound is padded to 21 / 15 *
    // 22050 = 30870 samples.
    track.frames = std::max(track.frames, static_cast<int>(std::ceil(sound_frames - 1e-6)));
    if (!track.samples.empty())
        track.samples.resize(
            static_cast<size_t>(std::llround(track.frames / options.fps * options.rate)), 0);
    return track;
}

// The sound coded at both depths (the summary reports both); `bits` 0 takes
// 6 when that adds less than 5 % to the movie, else 4. Returns the chosen
// one, and the other's SNR.
CodedSound code_sound_track(const EncodeOptions &options, const SoundTrack &track,
                            const CodedPictures &pictures, double &other_snr) {
    CodedSound coded[2] = {code_sound(track.samples, options.rate, options.fps, track.frames, 4),
                           code_sound(track.samples, options.rate, options.fps, track.frames, 6)};
    // The bytes that both depths share: the records' start, two record headers per frame plus two
    // more, and the padded picture payloads.
    uint64_t common = MOVIE_RECORDS_OFFSET + RECORD_HEADER_SIZE * (2 * uint64_t(track.frames) + 2);
    for (const std::vector<uint8_t> &codes : pictures.payloads)
        common += padded_length(codes.size());
    const double with_4 = static_cast<double>(common + coded[0].bytes);
    const double with_6 = static_cast<double>(common + coded[1].bytes);
    // Example: with 1,000,000 shared bytes, 100,000 at 4 bits and 150,000 at 6, the total of
    // 1,150,000 is under 1.05 * 1,100,000 = 1,155,000, so 6 is chosen.
    const int bits = options.bits != 0 ? options.bits : with_6 < 1.05 * with_4 ? 6 : 4;
    other_snr = coded[bits == 6 ? 0 : 1].snr;
    return std::move(coded[bits == 6 ? 1 : 0]);
}

} // namespace

Expected<EncodedMovie> encode_movie(const EncodeOptions &options, const Progress &progress) {
    // The command line has checked these; a caller that has not is at fault.
    assert(options.bits == 0 || options.bits == 4 || options.bits == 6);
    assert(options.rate >= 1000 && options.rate <= 96000);
    const auto began = std::chrono::steady_clock::now();
    // Sound alone means one input with sound and no pictures; each of the two tests opens the
    // input.
    const bool sound_alone = options.inputs.size() == 1 && !has_pictures(options.inputs[0]) &&
                             has_sound(options.inputs[0]);
    if (!options.cover_file.empty() && !sound_alone)
        return usage_error("--cover is the picture of sound alone, and " + input_name(options) +
                           " has pictures");
    if (sound_alone && !options.sound)
        return usage_error(input_name(options) + ": has only sound, and --no-audio leaves it out");
    const PictureInput input = picture_input(options, sound_alone);

    auto scan = scan_pictures(input, options.palette_file.empty(), progress, options.threads);
    if (!scan)
        return scan.error();
    if (scan->count == 0)
        return Error{input.name + ": no pictures to encode (zero-length video)"};
    const int pictures = scan->count;

    PictureCoding coding;
    auto palette = pick_palette(*scan, options.palette_file);
    if (!palette)
        return palette.error();
    coding.palette = *palette;
    coding.dither = options.dither;
    // --denoise wins when given; otherwise grainy pictures get DEFAULT_DENOISE and the rest get 0.
    coding.denoise = options.denoise >= 0    ? options.denoise
                     : scan->grain >= GRAINY ? DEFAULT_DENOISE
                                             : 0;
    coding.lossy = options.lossy;
    coding.frames_file = options.frames_file;
    coding.threads = options.threads;

    auto track = read_sound_track(options, sound_alone, pictures);
    if (!track)
        return track.error();
    // The pictures are coded for the frame count set by the sound, which is at least the pictures'
    // count.
    coding.frames = track->frames;

    auto coded = code_pictures(*scan, input, coding, progress);
    if (!coded)
        return coded.error();

    MovieParts parts;
    parts.width = scan->width;
    parts.height = scan->height;
    parts.fps = options.fps;
    parts.palette = coding.palette;
    EncodeStats stats;
    // Without sound, parts.sound stays empty and the stats keep no SNR and an audio_bits of 0.
    if (!track->samples.empty()) {
        double other_snr = 0;
        parts.sound = code_sound_track(options, *track, *coded, other_snr);
        stats.audio_snr = parts.sound->snr;
        stats.audio_bits = parts.sound->ldp;
        stats.other_snr = other_snr;
    }
    const size_t pixels = static_cast<size_t>(scan->width) * static_cast<size_t>(scan->height);
    stats.frames = track->frames;
    stats.width = scan->width;
    stats.height = scan->height;
    stats.video_bytes = coded->video_bytes;
    // PSNR and SSIM are divided by `pictures`, the scanned count, not by track->frames.
    stats.psnr = psnr_db(coded->squared_error, static_cast<double>(pixels) * 3 * pictures);
    stats.ssim = coded->ssim / pictures;
    stats.encode_seconds = coded->seconds;
    stats.denoise = coding.denoise;
    stats.grain = scan->grain;
    parts.payloads = std::move(coded->payloads);

    EncodedMovie result{assemble_movie(std::move(parts)), stats};
    // Needs the assembled movie, whose header is sized by assemble_movie.
    result.stats.movie_bytes = movie_bytes(result.movie);
    result.stats.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return result;
}

} // namespace kmov
