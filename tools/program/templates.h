// The player templates kmov packs movies into, and where they are found:
// the Linux program (kmovsp), the Windows one (kmovsp.exe) and the web page
// (kmovsp.html).
#ifndef KMOV_TOOLS_PROGRAM_TEMPLATES_H
#define KMOV_TOOLS_PROGRAM_TEMPLATES_H

#include <string>
#include <vector>

namespace kmov {

enum class PlayerKind { linux_program, windows, web };

// The player a program named `out` asks for, by its extension in any case:
// .exe the Windows one, .html (.htm) the web page, anything else the Linux
// one.
PlayerKind player_kind(const std::string &out);

// The CMake preset that builds a kind's template: "native", "windows", "web".
const char *player_preset(PlayerKind kind);

// Where the template of `kind` was found (empty when nowhere), and the
// places tried before: KMOV_PLAYER (KMOV_PLAYER_EXE, KMOV_PLAYER_HTML),
// kmov's own folder, ../share/kmov/ from it, the build tree.
struct PlayerSearch {
    std::string found;
    std::string variable; // the environment variable that named it, if one did
    std::vector<std::string> tried;
};
PlayerSearch find_player_template(PlayerKind kind);

} // namespace kmov

#endif
