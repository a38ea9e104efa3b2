// What the tools ask of the system they run on, in one place, with one
// file per system chosen by the build: host_posix.cpp (Linux) and
// host_windows.cpp (kmov.exe). Everything else in tools/ is the same on both.
//
// Text is UTF-8 throughout, file names included. On Windows a narrow name
// is read in the ANSI code page by the C runtime and by std::filesystem, so
// names cross into the system only through these calls: open_file, and
// utf8_path for std::filesystem.
#ifndef KMOV_TOOLS_BASE_HOST_H
#define KMOV_TOOLS_BASE_HOST_H

#include "base/error.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kmov {

// A path from its UTF-8 text, and the UTF-8 text of a path.
inline std::filesystem::path utf8_path(const std::string &text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string path_text(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// std::fopen with a UTF-8 name.
std::FILE *open_file(const std::string &path, const char *mode);

// Removes a file if it is there; false when it is there and stays.
inline bool remove_file(const std::string &path) {
    std::error_code code;
    std::filesystem::remove(utf8_path(path), code);
    return !code;
}

// The folder of the running kmov program, or empty when it cannot be told.
std::filesystem::path program_folder();

// 0 when new files can be made in `folder` (an existing folder), else the
// errno code that says why not (Linux: the folder's permissions; Windows
// tells only when a file is made).
int folder_write_error(const std::filesystem::path &folder);

// True when standard error is a terminal (a console window on Windows), where
// the progress bar is drawn.
bool stderr_is_terminal();

// This process's number, for names of temporary files beside an output.
int process_id();

// ---- kmov play ------------------------------------------------------------------

// The player kmov play runs: "Linux" or "Windows", for messages; the output
// name whose template it is (see find_player_template); the preset that
// builds it; what playing needs, for the help.
extern const char *const PLAY_PLAYER_NAME;
extern const char *const PLAY_TEMPLATE_OUTPUT;
extern const char *const PLAY_PRESET;
extern const char *const PLAY_REQUIREMENT;

// Why no player window can be shown here, or nullopt when one can.
std::optional<Error> play_unavailable(int scale);

// Writes `program` to a new private file in the temporary folder, runs it
// (Linux: with the window scale set), waits for it to end and removes it.
// The program's exit code, 1 when it did not exit by itself.
Expected<int> run_temporary_program(const std::vector<uint8_t> &program, int scale);

} // namespace kmov

#endif
