/*
 * Builds the command-line options that kmov pack and kmov make share, and turns their parsed
 * values into what packing needs. The title defaults to OUT's file name without its extension,
 * both for the stored title and for the version resource's description. parse_branding reads and
 * checks the icon picture before it parses the version text, and write_program hands the inputs to
 * pack_movie and writes its result atomically.
 */
#include "base/host.h"
#include "program/pack_options.h"

#include "base/text.h"
#include "program/packer.h"
#include "program/web_page.h"

#include <filesystem>

namespace kmov {

Option title_option() {
    return text_option("title", "TEXT", "window title in UTF-8 (default: OUT's name)");
}

std::vector<Option> branding_options() {
    return {text_option("icon", "FILE",
                        "the program's icon: a PNG, ICO or any picture FFmpeg reads, at least "
                        "32x32"),
            text_option("version-info", "TEXT",
                        "the Windows program's version resource: "
                        "\"Company=..;Product=..;Version=1.2.3;Copyright=..;Description=..\"")};
}

Expected<Branding> parse_branding(const Arguments &args, const std::string &out) {
    Branding branding;
    if (args.has("icon")) {
        Expected<RgbaImage> picture = icon_read_picture(args.value("icon"));
        if (!picture)
            return picture.error();
        branding.icon = std::move(*picture);
    }
    if (args.has("version-info")) {
        // For OUT "dist/Game.exe" the title is "Game". It is passed as plain text, not through
        // encode_title, so the version resource gets UTF-8.
        std::string title =
            args.has("title") ? args.value("title") : path_text(utf8_path(out).stem());
        Expected<VersionInfo> version = parse_version_info(args.value("version-info"), title, out);
        if (!version)
            return version.error();
        branding.version = std::move(*version);
    }
    return branding;
}

Expected<std::string> program_title(const Arguments &args, const std::string &out) {
    std::string title = args.has("title") ? args.value("title") : path_text(utf8_path(out).stem());
    return encode_title(title);
}

Option loop_option() {
    return flag_option("loop", "play the movie again and again, without a click, until the "
                               "window is closed (a click still pauses)");
}

Status write_program(const std::string &out, std::span<const uint8_t> player,
                     const std::string &player_name, std::span<const uint8_t> movie,
                     const std::string &movie_name, const std::string &title, bool loop) {
    Expected<std::vector<uint8_t>> packed =
        pack_movie(player, movie, title, {.program = player_name, .movie = movie_name}, loop);
    if (!packed)
        return packed.error();
    // A web page is a document, not a program to run.
    return write_file_atomically(utf8_path(out), *packed, !is_web_page(player));
}

} // namespace kmov
