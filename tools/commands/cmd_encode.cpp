// kmov encode INPUT... -o OUT.kmov [options]
#include "base/host.h"
#include "commands/commands.h"
#include "encode/options.h"

#include <cstdio>

namespace kmov {

namespace {

Expected<int> run_encode(const Arguments &args) {
    auto options = parse_encode_options(args);
    if (!options)
        return options.error();
    auto encoded = run_encoder(args, *options);
    if (!encoded)
        return encoded.error();
    if (Status written = encoded->movie.write(utf8_path(args.value("o"))); !written) {
        if (!options->frames_file.empty())
            remove_file(options->frames_file);
        return written.error();
    }
    print_encode_summary(args, args.value("o"), encoded->stats);
    return 0;
}

} // namespace

const CommandSpec &encode_command() {
    static const CommandSpec spec = {
        "encode",
        "make a movie from video, images and sound",
        "INPUT... -o OUT.kmov [options]",
        "Makes a movie from a video file, an image sequence (a pattern such as\n"
        "frame%04d.png, or several image files in order) and sound.",
        joined({text_option("o", "OUT", "the movie to write")}, encoder_options()),
        joined({required_check("o", "no output: give -o OUT.kmov")}, encoder_checks("encode")),
        run_encode,
    };
    return spec;
}

} // namespace kmov
