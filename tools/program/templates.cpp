#include "base/host.h"
#include "program/templates.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace kmov {

namespace fs = std::filesystem;

PlayerKind player_kind(const std::string &out) {
    std::string extension = utf8_path(out).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".exe")
        return PlayerKind::windows;
    if (extension == ".html" || extension == ".htm")
        return PlayerKind::web;
    return PlayerKind::linux_program;
}

const char *player_preset(PlayerKind kind) {
    return kind == PlayerKind::windows ? "windows" : kind == PlayerKind::web ? "web" : "native";
}

PlayerSearch find_player_template(PlayerKind kind) {
    const char *variable = kind == PlayerKind::windows ? "KMOV_PLAYER_EXE"
                           : kind == PlayerKind::web   ? "KMOV_PLAYER_HTML"
                                                       : "KMOV_PLAYER";
    PlayerSearch search;
    // A template named in the environment is the one meant: used even when
    // it is missing, so that the error names it rather than another player.
    if (const char *named = std::getenv(variable); named != nullptr && *named != '\0') {
        search.found = named;
        search.variable = variable;
        return search;
    }
    search.tried.push_back(std::string(variable) + " (not set)");
    if (const fs::path kmov_folder = program_folder(); !kmov_folder.empty()) {
        // Beside kmov; where an installed kmov's templates are (bin/ and
        // share/kmov/ under one prefix, wherever it was moved); the build
        // tree: the native preset's player, or the windows or web preset's
        // build beside it.
        const char *name = kind == PlayerKind::windows ? "kmovsp.exe"
                           : kind == PlayerKind::web   ? "kmovsp.html"
                                                       : "kmovsp";
        const fs::path built = kind == PlayerKind::windows ? kmov_folder / ".." / ".." / "windows"
                               : kind == PlayerKind::web   ? kmov_folder / ".." / ".." / "web"
                                                           : kmov_folder / "..";
        const std::vector<fs::path> places = {
            kmov_folder / name, kmov_folder / ".." / "share" / "kmov" / name, built / "app" / name};
        for (const fs::path &place : places) {
            const fs::path normal = place.lexically_normal();
            std::error_code code;
            if (fs::is_regular_file(normal, code)) {
                search.found = path_text(normal);
                return search;
            }
            search.tried.push_back(path_text(normal));
        }
    }
    return search;
}

} // namespace kmov
