// kmov play FILE [--scale N] [--player PATH]: plays a movie, or the movie
// of a packed program, in a window of the player itself (its pump, window,
// clicks and sound), packed for the moment into a temporary program: the
// Linux player on Linux, the Windows one in kmov.exe (base/host.h).
#include "base/host.h"
#include "commands/commands.h"
#include "program/movie_file.h"
#include "program/packer.h"
#include "program/templates.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace kmov {

namespace {

Expected<int> run_play(const Arguments &args) {
    const int scale = static_cast<int>(args.whole("scale"));
    if (std::optional<Error> unavailable = play_unavailable(scale))
        return *unavailable;

    // The movie: the file itself, or the one inside a packed program, whole
    // and undamaged (as kmov pack takes it).
    const std::string &path = args.positional()[0];
    Expected<MovieSource> source = open_movie("play", path, std::nullopt, true, Damaged::refuse);
    if (!source)
        return source.error();
    const MovieFile &file = source->file;
    if (file.integrity && !file.integrity->matches())
        return file_error(path, "a packed program whose movie fails its checksum (see kmov "
                                "verify)");
    // The window shows the packed program's own title, else the file's name.
    const std::string title = movie_title(file, path_text(utf8_path(path).stem()));
    Expected<std::string> encoded_title = encode_title(title);
    const std::string stored_title = encoded_title ? *encoded_title : "kmov";
    // A packed program gives the movie inside it.
    const std::span<const uint8_t> movie =
        file.packed ? movie_bytes(file, source->summary) : file.file();

    std::string player_path = args.value("player");
    if (!args.has("player")) {
        PlayerSearch search = find_player_template(player_kind(PLAY_TEMPLATE_OUTPUT));
        if (search.found.empty())
            return Error{std::string("no ") + PLAY_PLAYER_NAME +
                         " player template (see kmov make --help): build the " + PLAY_PRESET +
                         " preset or give --player PATH"};
        player_path = search.found;
    }
    Expected<std::vector<uint8_t>> player = read_whole_file(player_path);
    if (!player)
        return player.error();
    Expected<std::vector<uint8_t>> program =
        pack_movie(*player, movie, stored_title, {.program = player_path, .movie = path});
    if (!program)
        return program.error();
    return run_temporary_program(*program, scale);
}

} // namespace

const CommandSpec &play_command() {
    static const CommandSpec spec = {
        "play",
        std::string("play a movie or a packed program in the ") + PLAY_PLAYER_NAME +
            " player's window",
        "FILE [--scale N] [--player PATH]",
        std::string("Plays a movie, or the movie of a packed program, in the ") + PLAY_PLAYER_NAME +
            " player's own\n"
            "window: a left click pauses, resumes or replays; closing the window ends it.\n"
            "Exits with the player's code (0 after closing, 1 after its error box).\n" +
            PLAY_REQUIREMENT,
        // 8: the largest scale the Linux player's window takes.
        {whole_option("scale", "N", "show each pixel as N x N (1 to 8, default 1)", 1, 8,
                      "a whole number from 1 to 8", "1"),
         text_option("player", "PATH",
                     std::string("the ") + PLAY_PLAYER_NAME +
                         " player template (default: as kmov make finds it)")},
        {positionals_check(1, 1, "wrong number of arguments (see kmov play --help)")},
        run_play,
    };
    return spec;
}

} // namespace kmov
