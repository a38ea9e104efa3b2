/*
 * Turns the encoder's command line into EncodeOptions and runs the encode, once or, with
 * --max-size, as a search over settings until the output fits. encoder_options and encoder_checks
 * describe and check each option and the pairs that exclude each other; parse_encode_options then
 * reads the checked values, dereferencing parse_box, parse_seconds and parse_size results without
 * checking them again. run_encoder calls run_encoder_once for each trial, keeps the best movie
 * that fits and the smallest size reached, and print_encode_summary reports the stats as text or
 * JSON.
 */
#include "base/host.h"
#include "encode/options.h"

#include "base/progress.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <tuple>

namespace kmov {

namespace {

// Each colon-separated part multiplies the running total by 60 before it is added, so "1:02:03.5"
// gives (1 x 60 + 2) x 60 + 3.5 = 3723.5 seconds. An empty part, trailing characters after a
// number, a negative value, a NaN (which fails v >= 0), an empty text (no parts) or more than
// three parts all give nullopt.
std::optional<double> parse_seconds(const std::string &text) {
    // Seconds (1.5) or [[h:]m:]s.
    double total = 0;
    std::istringstream in(text);
    std::string part;
    int parts = 0;
    while (std::getline(in, part, ':')) {
        if (part.empty())
            return std::nullopt;
        char *end = nullptr;
        const double v = std::strtod(part.c_str(), &end);
        if (*end != '\0' || !(v >= 0))
            return std::nullopt;
        total = total * 60 + v;
        parts++;
    }
    if (parts == 0 || parts > 3)
        return std::nullopt;
    return total;
}

// --size: WxH, W or xH, each side 1 to 4096; a side not given is 0.
std::optional<std::pair<int, int>> parse_box(const std::string &size) {
    // Without an x the whole text is the width: "320" gives (320, 0), "x240" gives (0, 240),
    // "320x240" gives (320, 240). A side that is written must be 1 to 4096, a trailing x as in
    // "320x" is refused, and so is a box with neither side.
    const size_t x = size.find_first_of("xX");
    const std::string w_text = size.substr(0, x);
    const std::string h_text = x == std::string::npos ? "" : size.substr(x + 1);
    auto w = w_text.empty() ? std::optional<uint64_t>(0) : parse_unsigned(w_text);
    auto h = h_text.empty() ? std::optional<uint64_t>(0) : parse_unsigned(h_text);
    if (!w || !h || (*w == 0 && *h == 0) || (!w_text.empty() && *w == 0) ||
        (!h_text.empty() && *h == 0) || (x != std::string::npos && h_text.empty()) || *w > 4096 ||
        *h > 4096)
        return std::nullopt;
    return std::pair<int, int>(static_cast<int>(*w), static_cast<int>(*h));
}

// Decimal megabytes (1e6 bytes), two decimals: 1234567 bytes gives "1.23 MB".
std::string megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// ", sound 6 bits SNR 31.5 dB (4 bits: 19.9 dB)", or nothing without sound.
std::string sound_summary(const EncodeStats &stats) {
    // A missing SNR stands for a movie without sound.
    if (!stats.audio_snr)
        return "";
    std::string text = ", sound " + std::to_string(stats.audio_bits) + " bits SNR " +
                       json_number(*stats.audio_snr, 1) + " dB";
    // 10 - audio_bits names the other of the two sound depths: 6 bits gives 4, 4 bits gives 6.
    if (stats.other_snr)
        text += " (" + std::to_string(10 - stats.audio_bits) +
                " bits: " + json_number(*stats.other_snr, 1) + " dB)";
    return text;
}

} // namespace

// Built once, on the first call, and shared by every caller after it; the progress options and
// then --write-frames come after the encoder's own, in that order.
const std::vector<Option> &encoder_options() {
    static const std::vector<Option> options = [] {
        std::vector<Option> list = {
            checked_option(
                "size", "WxH",
                "fit inside WxH keeping the shape; W or xH sets one side (default: the input's, "
                "fitted inside 640x480)",
                [](const std::string &text) { return parse_box(text).has_value(); },
                "WIDTHxHEIGHT, WIDTH or xHEIGHT, each 1 to 4096 (e.g. 320x240)"),
            flag_option("crop", "fill the --size box, cutting off the picture's edges"),
            flag_option("stretch", "fill the --size box, distorting the picture"),
            flag_option("allow-large", "allow frames larger than 1920x1080"),
            real_option("fps", "N", "frames per second, 1 to 60 (default 15)", MIN_FPS, MAX_FPS,
                        "frames per second from 1 to 60"),
            checked_option(
                "start", "T", "start this many seconds into the input",
                [](const std::string &text) { return parse_seconds(text).has_value(); },
                "seconds (1.5) or [h:]m:s"),
            checked_option(
                "duration", "T", "take at most this many seconds",
                [](const std::string &text) { return parse_seconds(text).has_value(); },
                "seconds (1.5) or [h:]m:s"),
            flag_option("no-audio", "leave the sound out"),
            text_option("audio", "FILE", "take the sound from this file"),
            whole_option("rate", "N", "sound samples per second (default 22050)", 1000, 96000,
                         "samples per second, 1000 to 96000"),
            choice_option("bits", "N",
                          "bits per sound code, 4 or 6 (default 6 when that adds under 5 % to "
                          "the movie, else 4)",
                          {"4", "6"}, "4 or 6"),
            text_option("cover", "IMAGE",
                        "the picture shown while sound alone plays (default black)"),
            choice_option("dither", "KIND", "none, ordered or diffusion (default diffusion)",
                          {"none", "ordered", "diffusion"}, "none, ordered or diffusion"),
            text_option("palette", "FILE", "use this palette: a kmov movie, a .gpl or a .pal"),
            real_option("lossy", "LEVEL", "allow colour differences below this delta E (e.g. 2)", 0,
                        100, "a colour difference from 0 to 100 (delta E)"),
            checked_option(
                "max-size", "SIZE",
                "the best movie (for make: program) not larger: bytes, or with K (1000) or M "
                "(1000000)",
                [](const std::string &text) { return parse_size(text).has_value(); },
                "a number of bytes, or of K or M (e.g. 8M)"),
            flag_option("json", "print a summary as JSON on stdout"),
            whole_option("denoise", "LEVEL",
                         "average grain of about this amplitude over time, and keep pixels that "
                         "change less (0 to 16, 0: off; default " +
                             std::to_string(DEFAULT_DENOISE) + " for grainy pictures, else 0)",
                         0, MAX_DENOISE, "a whole number from 0 to 16"),
            whole_option("threads", "N", "threads for the pictures (default one per core)", 1, 64,
                         "a whole number from 1 to 64"),
        };
        for (const Option &option : progress_options())
            list.push_back(option);
        list.push_back(
            text_option("write-frames", "FILE", "also write the decoded frames as raw RGB24"));
        return list;
    }();
    return options;
}

// At least one positional input, with no upper limit on their count.
std::vector<Check> encoder_checks(const std::string &command) {
    return {positionals_check(1, SIZE_MAX, "no input (see kmov " + command + " --help)"),
            exclusive_check("crop", "stretch", "--crop and --stretch do not go together"),
            exclusive_check("audio", "no-audio", "--audio and --no-audio do not go together")};
}

Expected<EncodeOptions> parse_encode_options(const Arguments &args) {
    EncodeOptions options;
    options.inputs = args.positional();
    // --size was already checked by parse_box in its option, so the dereference holds here.
    if (args.has("size"))
        std::tie(options.width, options.height) = *parse_box(args.value("size"));
    // Checked before `fit` is set: crop and stretch only mean something against a box with both
    // sides.
    if ((args.has("crop") || args.has("stretch")) && (options.width == 0 || options.height == 0))
        return usage_error(std::string(args.has("crop") ? "--crop" : "--stretch") +
                           " needs a --size box of both sides (WxH)");
    options.fit = args.has("crop") ? Fit::Crop : args.has("stretch") ? Fit::Stretch : Fit::Inside;
    options.allow_large = args.has("allow-large");
    if (args.has("fps"))
        options.fps = args.real("fps");
    if (args.has("start"))
        options.start = *parse_seconds(args.value("start"));
    if (args.has("duration"))
        options.duration = *parse_seconds(args.value("duration"));
    // Sound is on unless --no-audio; an empty audio_file leaves the sound to come from the input.
    options.sound = !args.has("no-audio");
    options.audio_file = args.value("audio");
    if (args.has("rate"))
        options.rate = static_cast<int>(args.whole("rate"));
    // The choice option allows only "4" or "6", so the whole number is one of the two.
    if (args.has("bits"))
        options.bits = static_cast<int>(args.whole("bits"));
    if (args.has("dither")) {
        const std::string kind = args.value("dither");
        // Any kind other than none or ordered becomes Diffusion; the choice option limits it to
        // the three names.
        options.dither = kind == "none"      ? Dither::None
                         : kind == "ordered" ? Dither::Ordered
                                             : Dither::Diffusion;
    }
    options.palette_file = args.value("palette");
    options.cover_file = args.value("cover");
    if (args.has("lossy"))
        options.lossy = args.real("lossy");
    options.frames_file = args.value("write-frames");
    if (args.has("denoise"))
        options.denoise = static_cast<int>(args.whole("denoise"));
    if (args.has("threads"))
        options.threads = static_cast<int>(args.whole("threads"));
    // Every file the encode reads, empty names included, against both outputs, so neither -o nor
    // --write-frames can overwrite an input.
    std::vector<std::string> inputs = options.inputs;
    inputs.push_back(options.audio_file);
    inputs.push_back(options.palette_file);
    inputs.push_back(options.cover_file);
    if (Status refused = refuse_output_over_input({args.value("o"), options.frames_file}, inputs);
        !refused)
        return refused.error();
    // An output that cannot be written is told now, not after the encode.
    for (const std::string &out : {args.value("o"), options.frames_file})
        if (!out.empty())
            if (Status writable = check_writable(utf8_path(out)); !writable)
                return writable.error();
    return options;
}

// encode_fps divides by at least 1e-9 seconds, so an encode timed at zero does not divide by zero.
std::string encode_summary_json(const EncodeStats &s) {
    return json_object({
        {"frames", std::to_string(s.frames)},
        {"width", std::to_string(s.width)},
        {"height", std::to_string(s.height)},
        {"bytes", std::to_string(s.movie_bytes)},
        {"video_bytes", std::to_string(s.video_bytes)},
        {"bytes_per_frame", json_number(static_cast<double>(s.video_bytes) / s.frames, 1)},
        {"psnr", json_number(s.psnr, 3)},
        {"denoise", std::to_string(s.denoise)},
        {"grain", json_number(s.grain, 3)},
        {"ssim", json_number(s.ssim, 5)},
        {"audio_bits", std::to_string(s.audio_bits)},
        {"audio_snr", s.audio_snr ? json_number(*s.audio_snr, 2) : "null"},
        {"audio_snr_other_bits", s.other_snr ? json_number(*s.other_snr, 2) : "null"},
        {"seconds", json_number(s.seconds, 3)},
        {"encode_fps", json_number(s.frames / std::max(s.encode_seconds, 1e-9), 1)},
    });
}

// K means 1000 and M 1000000, in either case: "8M" gives 8000000. Zero is refused, and so is any
// value above UINT32_MAX / unit, which keeps the result within 32 bits (with M at most 4294).
std::optional<uint64_t> parse_size(const std::string &text) {
    if (text.empty())
        return std::nullopt;
    uint64_t unit = 1;
    std::string digits = text;
    char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
    if (last == 'K' || last == 'M') {
        unit = last == 'K' ? 1000 : 1000000;
        digits.pop_back();
    }
    std::optional<uint64_t> value = parse_unsigned(digits);
    if (!value || *value == 0 || *value > UINT32_MAX / unit)
        return std::nullopt;
    return *value * unit;
}

namespace {

// The highest colour tolerance the size search tries (delta E): beyond it
// the pictures fall apart faster than they shrink.
constexpr double MAX_SEARCH_LOSSY = 24;

// fps is printed without decimals when whole and with two otherwise, as for 7.5.
std::string describe_choice(const EncodeOptions &options) {
    const char *dither = options.dither == Dither::Diffusion ? "diffusion"
                         : options.dither == Dither::Ordered ? "ordered"
                                                             : "no";
    return "lossy " + json_number(options.lossy, 1) + ", " + dither + " dither, " +
           json_number(options.fps, options.fps == std::floor(options.fps) ? 0 : 2) + " fps";
}

} // namespace

// The size compared with the limit is output.of when it is given, else the movie's bytes plus the
// player's overhead. Without --max-size the encode runs once with the settings as given.
Expected<EncodedMovie> run_encoder(const Arguments &args, const EncodeOptions &options,
                                   const OutputSize &output) {
    const uint64_t overhead = output.overhead;
    auto output_size = [&](const EncodedMovie &movie) {
        return output.of ? output.of(movie) : movie.stats.movie_bytes + overhead;
    };
    if (!args.has("max-size"))
        return run_encoder_once(args, options);
    // Checked with the command line.
    const std::optional<uint64_t> limit = parse_size(args.value("max-size"));
    // A limit at or below the player's size could never be met by any movie.
    if (*limit <= overhead)
        return Error{"--max-size " + args.value("max-size") + " leaves no room beside the " +
                     std::to_string(overhead) + "-byte player"};

    // Tries the settings: the smallest size reached and the best movie that
    // fits are kept. The frames file is written for the choice at the end.
    EncodeOptions trial = options;
    // Trials write no frames file; it is written once, for the settings chosen.
    trial.frames_file.clear();
    std::optional<EncodedMovie> best;
    std::optional<EncodeOptions> chosen;
    // The smallest size and its settings are kept across every trial, so a limit that cannot be
    // met can still be reported with the closest result.
    uint64_t smallest = UINT64_MAX;
    EncodeOptions smallest_at = trial;
    int tries = 0;
    // tries counts only encodes that succeed; every trial that fits replaces `best` and `chosen`,
    // so the last fit wins.
    auto fits = [&](const EncodeOptions &settings) -> Expected<bool> {
        Expected<EncodedMovie> movie = run_encoder_once(args, settings);
        if (!movie)
            return movie.error();
        tries++;
        const uint64_t size = output_size(*movie);
        if (size < smallest) {
            smallest = size;
            smallest_at = settings;
        }
        if (size > *limit)
            return false;
        best = std::move(*movie);
        chosen = settings;
        return true;
    };
    // The user's settings are tried first; when they fit, no search follows.
    Expected<bool> ok = fits(trial);
    if (!ok)
        return ok.error();
    if (!*ok) {
        // The lossy level: the least that fits, by halving the interval.
        EncodeOptions most = trial;
        // When the user's lossy level is already 24 or more, `most` is the same level tried again.
        most.lossy = std::max(trial.lossy, MAX_SEARCH_LOSSY);
        if (!(ok = fits(most)))
            return ok.error();
        if (*ok) {
            double low = trial.lossy, high = most.lossy;
            // Four halvings of the interval: from 0 to 24 they try 12, then 6 or 18, and so on,
            // ending on an interval 1.5 wide whose fitting end has the lowest level tried that
            // fits.
            for (int step = 0; step < 4; step++) {
                EncodeOptions middle = trial;
                middle.lossy = (low + high) / 2;
                Expected<bool> middle_fits = fits(middle);
                if (!middle_fits)
                    return middle_fits.error();
                (*middle_fits ? high : low) = middle.lossy;
            }
            // `best` holds the last that fitted; the search only lowers it.
        } else {
            // Past the lossy level's end: no dither, then fewer frames.
            EncodeOptions plainer = most;
            // Keeps the highest lossy level and drops dither as well.
            plainer.dither = Dither::None;
            if (!(ok = fits(plainer)))
                return ok.error();
            double tried_fps = plainer.fps;
            // The divisors apply to the user's fps, not the trial's: 15 fps tries 10, 8 (7.5
            // rounded), 5, 3 and 1, stopping at the first that fits.
            for (double divisor : {1.5, 2.0, 3.0, 5.0, 15.0, 60.0}) {
                if (*ok)
                    break;
                EncodeOptions slower = plainer;
                slower.fps = std::max(1.0, std::round(options.fps / divisor));
                // A rate rounded to one already tried or higher is skipped: at 15 fps, 15 / 60
                // rounds to 0, is raised to 1 and is not tried twice; at 1 fps every divisor is
                // skipped.
                if (slower.fps >= tried_fps)
                    continue;
                tried_fps = slower.fps;
                if (!(ok = fits(slower)))
                    return ok.error();
            }
        }
    }
    // Nonzero overhead means a player is included, so the output is called a program.
    if (!best)
        return Error{"--max-size " + args.value("max-size") + " cannot be met: the smallest " +
                     (overhead > 0 ? "program" : "movie") + " reached takes " +
                     std::to_string(smallest) + " bytes (" + describe_choice(smallest_at) + ")"};
    // One more encode, at the chosen settings, now with the frames file; it is not counted in
    // tries.
    if (!options.frames_file.empty()) {
        EncodeOptions final_run = *chosen;
        final_run.frames_file = options.frames_file;
        Expected<EncodedMovie> again = run_encoder_once(args, final_run);
        if (!again)
            return again.error();
        best = std::move(*again);
    }
    // The report uses output_size, so it gives the same size that was compared with the limit.
    if (!args.has("quiet"))
        std::fprintf(stderr, "--max-size %s: %s, %llu bytes (%d tries)\n",
                     args.value("max-size").c_str(), describe_choice(*chosen).c_str(),
                     static_cast<unsigned long long>(output_size(*best)), tries);
    return std::move(*best);
}

// The callback restarts the bar when the pass changes. Pass 1 shows a total of 0 and no bytes,
// since the number of pictures is not known until they are all read.
Expected<EncodedMovie> run_encoder_once(const Arguments &args, const EncodeOptions &options) {
    // Pass 1 reads the pictures (their count is not known yet), pass 2
    // codes them.
    ProgressBar bar(shows_progress(args), "reading");
    int shown_pass = 1;
    Progress progress;
    progress.update = [&](int pass, int done, int total, uint64_t bytes) {
        if (pass != shown_pass) {
            bar.restart("encoding");
            shown_pass = pass;
        }
        bar.update(done, pass == 1 ? 0 : total, pass == 1 ? "" : megabytes(bytes));
    };
    auto encoded = encode_movie(options, progress);
    bar.finish();
    // A failed encode leaves no partial frames file behind.
    if (!encoded) {
        if (!options.frames_file.empty())
            remove_file(options.frames_file);
    }
    return encoded;
}

// --json replaces the text summary and goes to stdout; the text goes to stderr and only --quiet
// silences it.
void print_encode_summary(const Arguments &args, const std::string &out, const EncodeStats &stats) {
    if (args.has("json"))
        std::fputs(encode_summary_json(stats).c_str(), stdout);
    else if (!args.has("quiet"))
        std::fprintf(stderr, "%s: %d frames, %s, PSNR %.2f dB, SSIM %.4f%s\n", out.c_str(),
                     stats.frames, megabytes(stats.movie_bytes).c_str(), stats.psnr, stats.ssim,
                     sound_summary(stats).c_str());
}

} // namespace kmov
