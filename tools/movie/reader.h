// Reading a movie as kmov info describes it: the header, the palette and
// the record stream, read by the player's own reader through the harness,
// and what is wrong with it. The movie is bytes in memory: where it lies in
// a file (a movie file, a packed program, a web page) is program/'s to say.
#ifndef KMOV_TOOLS_MOVIE_READER_H
#define KMOV_TOOLS_MOVIE_READER_H

#include "base/error.h"
#include "movie/harness.h"
#include "movie/writer.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace kmov {

// What a walk over a movie found.
struct MovieSummary {
    MovieHeader header{};
    Palette palette{};
    int64_t records = 0;
    std::map<uint32_t, int64_t> tags; // tag word -> count
    uint64_t duration_ms = 0;         // sum of every record's delay
    uint32_t largest_payload = 0;
    int64_t end_offset = 0; // offset in the file just behind the "end " record; 0: none
    std::vector<std::string> problems;
    // The first of the problems that mean the movie is damaged: a file cut
    // short, records that cannot be read, or (when the player was asked)
    // the player's own message when it stops the movie. Empty when the
    // movie plays as made.
    std::string damage;
};

// The header and palette of the movie at `offset` in `file`; an Error
// "not a kmov file" when the magic is wrong.
Expected<MovieHead> read_movie_head(std::span<const uint8_t> file, int64_t offset);

// Reads the header and palette and walks the record stream of the movie at
// `offset` in `file`. A wrong magic is an Error ("not a kmov file");
// everything else that is wrong with the movie lands in `problems`. With
// `ask_player`, a movie whose records can all be read is also played to its
// end by the player, guarded: what it refuses is damage, in its own words.
// Up to 7 zero bytes behind the "end " record (kmov pack's padding of a
// Windows program) are no problem. `file_problems`, what the caller found
// wrong around the movie (a packed program's checksum), are listed behind
// the stream's own.
Expected<MovieSummary> inspect_movie(std::span<const uint8_t> file, int64_t offset, bool ask_player,
                                     const std::vector<std::string> &file_problems = {});

// "vdat", or the tag's bytes in hex when they are not printable.
std::string tag_text(uint32_t tag);

} // namespace kmov

#endif
