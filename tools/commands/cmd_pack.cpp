// kmov pack, kmov verify, kmov checksum: making and checking self-playing
// programs.
#include "commands/commands.h"
#include "program/movie_file.h"
#include "program/pack_options.h"
#include "program/packer.h"
#include "program/web_page.h"

#include <cstdio>

namespace kmov {

namespace {

// Every refusal happens before write_program, the only step here that writes, so a refused pack
// leaves no OUT behind.
Expected<int> run_pack(const Arguments &args) {
    const std::string out = args.value("o");
    Expected<std::string> title = program_title(args, out);
    if (!title)
        return title.error();
    // OUT may be neither PLAYER nor MOVIE.
    if (Status refused = refuse_output_over_input({out}, args.positional()); !refused)
        return refused.error();
    Expected<Branding> branding = parse_branding(args, out);
    if (!branding)
        return branding.error();
    const std::string &player_path = args.positional()[0];
    Expected<std::vector<uint8_t>> player = read_whole_file(player_path);
    if (!player)
        return player.error();
    player = brand_program(*player, *branding);
    // A branding error is reported against the template's path.
    if (!player)
        return naming(player.error(), player_path);
    const std::string &movie_path = args.positional()[1];
    // std::nullopt leaves the movie's offset for read_movie_file to find, as an absent --offset
    // does in the other commands.
    Expected<MovieFile> file = read_movie_file(movie_path, std::nullopt);
    if (!file)
        return file.error();
    // A movie cut short or one the player refuses would make a program that
    // fails or stops early: refused here, with what is wrong. A packed
    // program gives the movie inside it, up to its "end " record. Bytes
    // that are no movie at all are the packer's to refuse.
    std::span<const uint8_t> movie = file->file();
    // When inspect_movie itself fails, none of these refusals apply, and the bytes go to
    // write_program unchanged.
    if (Expected<MovieSummary> summary = inspect_movie(file->file(), file->offset, true); summary) {
        if (!summary->damage.empty())
            return file_error(movie_path,
                              "a damaged movie: " + summary->damage + " (see kmov info)");
        // For a packed program, the checksum must match before movie_bytes takes the movie out of
        // it.
        if (file->packed) {
            if (file->integrity && !file->integrity->matches())
                return file_error(movie_path, "a packed program whose movie fails its checksum "
                                              "(see kmov verify)");
            note("pack", movie_path + " is a packed program: packing the movie inside it");
            movie = movie_bytes(*file, *summary);
        }
    }
    if (Status written = write_program(out, *player, player_path, movie, movie_path, *title);
        !written)
        return written.error();
    return 0;
}

Expected<int> run_verify(const Arguments &args) {
    const std::string &path = args.positional()[0];
    Expected<std::vector<uint8_t>> program = read_whole_file(path);
    if (!program) {
        // The player cannot read itself either, and says what it says to a
        // wrong checksum.
        std::fprintf(stderr, "%s\n", VERIFY_CHECKSUM_MESSAGE);
        return Error{"cannot read " + program.error().text()};
    }
    VerifyFailure failure;
    // verify_program sets failure when it refuses. no_movie and no_template are handled first; any
    // other kind is explained as a checksum mismatch.
    Expected<StartupInfo> verified = verify_program(*program, &failure);
    if (verified)
        return 0;
    // What the player would show, in its own words, then what is wrong in
    // plain words; anything else is not a program made by kmov pack.
    const std::string &message = verified.error().message;
    // With no movie, the message follows the path and the command exits 1 directly, not through an
    // Error.
    if (failure == VerifyFailure::no_movie) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), message.c_str());
        return 1;
    }
    if (failure == VerifyFailure::no_template)
        return naming(verified.error(), path);
    std::fprintf(stderr, "%s\n", message.c_str());
    // The startup block is read again for the stored checksum and the movie offset used below.
    Expected<StartupInfo> startup = find_startup_block(*program);
    // A web page's player checks the movie inside it as its whole file.
    const bool page = is_web_page(*program);
    // A web page is replaced by the file it carries, so the checksum and offset below are computed
    // on that file rather than on the page's text.
    if (page)
        *program = read_web_page(*program)->file;
    const IntegrityCheck check = check_integrity(*program, *startup);
    char sums[96];
    std::snprintf(sums, sizeof sums,
                  "the movie's checksum is %08x, but the startup block says %08x", check.computed,
                  check.stored);
    std::string reason = sums;
    const uint32_t offset = startup->block.movie_offset;
    // An offset at or past the end means the file stops before the movie begins. A 1000-byte file
    // with offset 4096 adds "the file ends at byte 1000, before the movie's offset 4096 (cut
    // short)".
    if (offset >= program->size()) {
        reason += "; the file ends at byte " + std::to_string(program->size()) +
                  ", before the movie's offset " + std::to_string(offset) + " (cut short)";
    } else if (page) {
        // For a page, no further test is made, and any mismatch is put down to a change after
        // packing.
        reason += " (changed after it was packed)";
    } else {
        // An end_offset of 0 is taken as no "end " record reached, so the file stops inside the
        // movie.
        Expected<MovieSummary> summary = inspect_movie(*program, offset, false);
        if (summary && summary->end_offset == 0)
            reason += "; the movie ends at byte " + std::to_string(program->size()) +
                      ", before its \"end \" record (cut short)";
        else
            reason += " (changed after it was packed)";
    }
    return file_error(path, reason);
}

Expected<int> run_checksum(const Arguments &args) {
    const uint64_t offset = args.whole("offset");
    Expected<std::vector<uint8_t>> bytes = read_whole_file(args.positional()[0]);
    if (!bytes)
        return bytes.error();
    uint32_t sum = 0;
    // An offset at or past the end checksums no bytes: the sum stays 0, "00000000" is printed and
    // the exit code is 0.
    if (offset < bytes->size())
        sum = movie_checksum(std::span<const uint8_t>(*bytes).subspan(offset));
    std::printf("%08x\n", sum);
    return 0;
}

} // namespace

// -o and its alias --output name the same option. The two positionals are PLAYER and then MOVIE,
// as run_pack reads them.
const CommandSpec &pack_command() {
    static const CommandSpec spec = {
        "pack",
        "append a movie to a player template: a self-playing program",
        "PLAYER MOVIE -o OUT [--title TEXT] [--icon FILE] [--version-info TEXT]",
        "Makes a self-playing program: copies the player template PLAYER (kmovsp,\n"
        "kmovsp.exe or the web page kmovsp.html, or a packed program, whose movie is\n"
        "replaced), appends MOVIE and writes the movie's offset, checksum and the\n"
        "window title into its startup block. --icon replaces the icon of either\n"
        "program; --version-info the Windows program's version resource (its\n"
        "Description defaults to the title).",
        joined({text_option("o", "OUT", "the program to write"),
                alias_option("output", "o", "OUT", "same as -o"), title_option()},
               branding_options()),
        {positionals_check(2, 2, "wrong number of arguments (see kmov pack --help)"),
         required_check("o", "needs -o OUT")},
        run_pack,
    };
    return spec;
}

const CommandSpec &verify_command() {
    static const CommandSpec spec = {
        "verify",
        "check a self-playing program as the player does",
        "EXE",
        "Checks a self-playing program as the player does at start: the appended\n"
        "movie against the checksum in its startup block, and the movie's header.\n"
        "Exits 0 when it would play, else 1 with the player's message and what is\n"
        "wrong in plain words.",
        {},
        {positionals_check(1, 1, "wrong number of arguments (see kmov verify --help)")},
        run_verify,
    };
    return spec;
}

const CommandSpec &checksum_command() {
    static const CommandSpec spec = {
        "checksum",
        "print the movie checksum of a file",
        "FILE [--offset N]",
        "Prints the movie checksum of FILE from offset N (default 0) to its end as 8\n"
        "lower-case hex digits: the sum of its whole 4-byte little-endian words,\n"
        "each step rotating the sum left by one bit.",
        {offset_option("where to start, in bytes")},
        {positionals_check(1, 1, "wrong number of arguments (see kmov checksum --help)")},
        run_checksum,
    };
    return spec;
}

} // namespace kmov
