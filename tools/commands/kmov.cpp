// kmov: makes, packs, inspects and extracts self-playing movies.
#include "commands/commands.h"
#include "commands/kmov_main.h"
#include "kmov_version.h"

#include <string>
#include <vector>

namespace kmov {

// Built once, on the first call. This order is the one help lists, and is_command_name searches
// the same list, so a command added here is known to both.
const std::vector<const CommandSpec *> &commands() {
    static const std::vector<const CommandSpec *> list = {
        &encode_command(), &pack_command(),     &make_command(),   &verify_command(),
        &play_command(),   &info_command(),     &frames_command(), &audio_command(),
        &export_command(), &checksum_command(), &demo_command(),
    };
    return list;
}

int kmov_main(const std::vector<std::string> &arguments) {
    return run_program(commands(), KMOV_VERSION, arguments);
}

// The match is exact and case-sensitive on each command's name.
bool is_command_name(const std::string &name) {
    for (const CommandSpec *command : commands())
        if (command->name == name)
            return true;
    return false;
}

} // namespace kmov
