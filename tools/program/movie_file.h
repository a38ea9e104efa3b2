// The movie a command is pointed at, wherever it lies: a movie file, the
// movie packed into a self-playing program (Linux or Windows), or the one
// a web page carries. The file is read once; every later step (the walk,
// the player's checks, extraction) works on those bytes.
#ifndef KMOV_TOOLS_PROGRAM_MOVIE_FILE_H
#define KMOV_TOOLS_PROGRAM_MOVIE_FILE_H

#include "base/error.h"
#include "movie/reader.h"
#include "program/packer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kmov {

struct MovieFile {
    std::string path;
    // What the player reads: the file, or for a web page the program file
    // the page lays out (its decoded movie).
    std::vector<uint8_t> bytes;
    int64_t offset = 0;   // where the movie's magic lies in `bytes`
    bool packed = false;  // found through a startup block (a program or a page)
    bool page = false;    // a web page
    StartupBlock block{}; // the startup block, when packed
    // For a packed program or page: the player's check of the movie against
    // the startup block's checksum.
    std::optional<IntegrityCheck> integrity;

    std::span<const uint8_t> file() const { return bytes; }
};

// Reads `path` and places the movie in it: at `offset` when given, else
// where a packed program's or a page's startup block says, else 0. Errors:
// the file cannot be read, is a folder, is larger than a movie can be, or
// the offset lies beyond its end.
Expected<MovieFile> read_movie_file(const std::string &path, std::optional<uint64_t> offset);

// The movie a command is pointed at, read and walked.
struct MovieSource {
    MovieFile file;
    MovieSummary summary;
};

// What a command does with a damaged movie: refuses it ("PATH: a damaged
// movie: ... (see kmov info)"), goes on after a warning on stderr from
// `command`, or takes it as it is (the summary lists what is wrong).
enum class Damaged { refuse, warn, describe };

// read_movie_file and inspect_movie, with a packed program's failed
// checksum among the problems. A wrong magic is "PATH: not a kmov file".
Expected<MovieSource> open_movie(const std::string &command, const std::string &path,
                                 std::optional<uint64_t> offset, bool ask_player, Damaged damaged);

// The movie alone: from its magic to behind its "end " record (to the end
// of the file when it has none), as kmov pack and kmov play take it out of
// a packed program.
std::span<const uint8_t> movie_bytes(const MovieFile &file, const MovieSummary &summary);

// The window title a packed program shows, as UTF-8 text; `fallback` for a
// movie file.
std::string movie_title(const MovieFile &file, const std::string &fallback);

} // namespace kmov

#endif
