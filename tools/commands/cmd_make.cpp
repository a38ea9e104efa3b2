// kmov make INPUT... -o OUT [--title TEXT] [--player PATH] [encode options]:
// encodes and packs in one step; the movie stays in memory.
#include "base/host.h"
#include "commands/commands.h"
#include "encode/options.h"
#include "program/pack_options.h"
#include "program/packer.h"
#include "program/templates.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace kmov {

namespace {

// A kmov movie among the inputs (by its magic): it is packed, not encoded
// again.
Status refuse_movie_inputs(const std::vector<std::string> &inputs) {
    // Each input's first four bytes are compared with the movie magic, so a kmov movie given by
    // mistake gets a pointer to kmov pack before any encoding starts.
    for (const std::string &input : inputs) {
        char magic[4] = {};
        std::ifstream in(utf8_path(input), std::ios::binary);
        // The read fails for a file shorter than four bytes or one that cannot be opened; such
        // inputs pass this check and reach the encoder. Only the four letters of "kMov" are
        // compared, not its terminator.
        if (in.read(magic, 4) && std::equal(magic, magic + 4, "kMov"))
            return usage_error(input +
                               " is a kmov movie already: make it a program with kmov "
                               "pack PLAYER " +
                               input + " -o OUT");
    }
    // An empty Status means no input is a movie.
    return {};
}

// Everything that can fail without encoding is checked before run_encoder, in this order: options,
// inputs, title, template, branding.
Expected<int> run_make(const Arguments &args) {
    const std::string out = args.value("o");
    Expected<EncodeOptions> encode = parse_encode_options(args);
    if (!encode)
        return encode.error();
    if (Status movies = refuse_movie_inputs(encode->inputs); !movies)
        return movies.error();
    Expected<std::string> title = program_title(args, out);
    if (!title)
        return title.error();

    // The template is read and checked before the encode, which may take
    // minutes.
    std::string player_path = args.value("player");
    std::string named_by; // "KMOV_PLAYER: " when the environment named it
    if (!args.has("player")) {
        PlayerSearch search = find_player_template(player_kind(out));
        if (search.found.empty()) {
            // Each place searched is joined into the message with commas: places A and B give
            // "tried A, B".
            std::string tried;
            for (const std::string &place : search.tried)
                tried += (tried.empty() ? "" : ", ") + place;
            return Error{"no player template for " + out + " (tried " + tried +
                         "): build the player (the " + player_preset(player_kind(out)) +
                         " preset) or give --player PATH"};
        }
        player_path = search.found;
        // search.variable names the environment variable that chose the template, if any. It then
        // prefixes the file in every template error.
        if (!search.variable.empty())
            named_by = search.variable + ": ";
    }
    // Refuses an output or frames file that names the template being read.
    if (Status refused = refuse_output_over_input({out, encode->frames_file}, {player_path});
        !refused)
        return refused.error();
    Expected<Branding> branding = parse_branding(args, out);
    if (!branding)
        return branding.error();
    // An error about the template says which variable named it, if one did.
    auto about_template = [&](const Error &error) {
        // naming attaches player_path to the error. With the prefix, the file reads like
        // "KMOV_PLAYER: path".
        Error named = naming(error, player_path);
        named.file = named_by + named.file;
        return named;
    };
    Expected<std::vector<uint8_t>> player = read_whole_file(player_path);
    if (!player)
        return about_template(player.error());
    // Only the presence of a startup block is checked here, and the StartupInfo it yields is
    // dropped.
    if (Expected<StartupInfo> block = find_startup_block(*player); !block)
        return about_template(block.error());
    // Branding replaces player with a new byte vector, so every later size measurement and pack
    // uses the branded template.
    player = brand_program(*player, *branding);
    if (!player)
        return about_template(player.error());

    // --max-size counts the whole program: the movie packed into this
    // template (a page carries it as base64).
    OutputSize program_size{player->size(), [&](const EncodedMovie &movie) -> uint64_t {
                                // To measure a candidate, the whole program is packed with the
                                // title, so the size includes everything the packer adds. A failed
                                // pack counts as UINT64_MAX, the largest size possible.
                                Expected<std::vector<uint8_t>> packed =
                                    pack_movie(*player, movie.movie.bytes(), *title);
                                return packed ? packed->size() : UINT64_MAX;
                            }};
    Expected<EncodedMovie> encoded = run_encoder(args, *encode, program_size);
    if (!encoded)
        return encoded.error();
    const std::vector<uint8_t> movie = encoded->movie.bytes();
    // The --loop flag reaches the program here. The movie is described as "the encoded movie"
    // because no movie file names it.
    if (Status written = write_program(out, *player, player_path, movie, "the encoded movie",
                                       *title, args.has("loop"));
        !written) {
        // On a failed write, the frames file named by the encode options is removed as well.
        if (!encode->frames_file.empty())
            remove_file(encode->frames_file);
        return written.error();
    }
    // Only a written program gets the encode summary and exit 0.
    print_encode_summary(args, out, encoded->stats);
    return 0;
}

} // namespace

// The options join output, title, loop and player with the encoder's and branding's own. -o is
// required, and the encoder adds its checks under the name make.
const CommandSpec &make_command() {
    static const CommandSpec spec = {
        "make",
        "encode and pack in one step: a self-playing program",
        "INPUT... -o OUT [--title TEXT] [--player PATH] [--icon FILE] [--version-info TEXT] "
        "[encode options]",
        "Makes a self-playing program from video, images and sound in one step: encodes\n"
        "as kmov encode does and packs the movie as kmov pack does, without a movie\n"
        "file between them. OUT ending in .exe (in any case) takes the Windows player,\n"
        "in .html or .htm the web page (kmovsp.html), any other name the Linux one.\n"
        "--icon and --version-info brand the program as kmov pack does. Unless --player\n"
        "names it, the template is the first of:\n"
        "  KMOV_PLAYER (KMOV_PLAYER_EXE for .exe, KMOV_PLAYER_HTML for .html), when set\n"
        "  kmovsp (kmovsp.exe, kmovsp.html) in kmov's own folder\n"
        "  ../share/kmov/kmovsp (.exe, .html) from kmov's folder: an installed kmov\n"
        "  the build tree kmov was built in: ../app/kmovsp from kmov's folder (for .exe\n"
        "  ../../windows/app/kmovsp.exe, for .html ../../web/app/kmovsp.html: the\n"
        "  windows or web preset's build beside it)",
        joined(joined({text_option("o", "OUT",
                                   "the program to write (a name ending in .exe: the Windows "
                                   "player, .html: the web page)"),
                       title_option(), loop_option(),
                       text_option("player", "PATH", "the player template (default: see above)")},
                      encoder_options()),
               branding_options()),
        joined({required_check("o", "no output: give -o OUT")}, encoder_checks("make")),
        run_make,
    };
    return spec;
}

} // namespace kmov
