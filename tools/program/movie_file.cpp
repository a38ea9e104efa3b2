/*
 * Reads the file a command names into memory and finds where its movie starts, then has it walked
 * and judged. read_movie_file picks the offset: the one given, else a web page's decoded program
 * file and its block, else a packed program's startup block, else zero; for packed files it also
 * runs the player's checksum. open_movie turns a failed checksum into a problem for inspect_movie
 * and applies the Damaged choice, and movie_bytes and movie_title then read the MovieFile and
 * summary it returns.
 */
#include "program/movie_file.h"

#include "base/cli.h"
#include "base/file_io.h"
#include "base/text.h"
#include "program/web_page.h"

#include <climits>
#include <cstdio>

namespace kmov {

Expected<MovieFile> read_movie_file(const std::string &path, std::optional<uint64_t> offset) {
    // A movie is at most 2 GiB (the player's offsets are 32-bit signed):
    // a larger file is refused before it is read.
    Expected<uint64_t> size = regular_file_size(path);
    if (!size)
        return size.error();
    // INT32_MAX is 2147483647, so a file of exactly that many bytes is still taken.
    if (*size > INT32_MAX)
        return file_error(path, "larger than 2 GiB, which a movie cannot be");
    Expected<std::vector<uint8_t>> bytes = read_whole_file(path);
    if (!bytes)
        return bytes.error();
    MovieFile file;
    file.path = path;
    file.bytes = std::move(*bytes);
    if (offset) {
        // An offset equal to the size passes and places an empty movie at the end. A given offset
        // returns at once, so packed and page stay false, integrity stays empty and movie_title
        // gives the fallback.
        if (*offset > file.bytes.size())
            return file_error(path, "offset " + std::to_string(*offset) + " is beyond the end (" +
                                        std::to_string(file.bytes.size()) + " bytes)");
        file.offset = static_cast<int64_t>(*offset);
        return file;
    }
    // A web page: its movie is the program file it lays out for its player.
    if (is_web_page(file.bytes)) {
        Expected<WebProgram> page = read_web_page(file.bytes);
        // A page that cannot be read, or has no block, is kept as its raw bytes with the movie at
        // 0 and page left false.
        if (page && page->has_block) {
            // check_integrity reads only the block's movie_offset and movie_checksum, so the
            // packed flag given here plays no part.
            StartupInfo startup{page->block_offset, page->block, false};
            // From here the offset and the checksum refer to the decoded program file, not to the
            // page text.
            file.bytes = std::move(page->file);
            file.page = true;
            file.packed = true;
            file.block = startup.block;
            file.offset = startup.block.movie_offset;
            file.integrity = check_integrity(file.bytes, startup);
        }
        return file;
    }
    // A packed program: the movie is where its startup block says.
    Expected<StartupInfo> startup = find_startup_block(file.bytes);
    // A file with no block, or a template whose block names no movie, is taken as a plain movie at
    // offset 0, and the search's error is dropped.
    if (startup && startup->packed) {
        file.offset = startup->block.movie_offset;
        file.packed = true;
        file.block = startup->block;
        file.integrity = check_integrity(file.bytes, *startup);
    }
    return file;
}

Expected<MovieSource> open_movie(const std::string &command, const std::string &path,
                                 std::optional<uint64_t> offset, bool ask_player, Damaged damaged) {
    Expected<MovieFile> file = read_movie_file(path, offset);
    if (!file)
        return file.error();
    std::vector<std::string> file_problems;
    if (file->integrity && !file->integrity->matches()) {
        // The fixed text and two 8-digit numbers come to about 92 bytes, well within the buffer.
        char text[160];
        std::snprintf(text, sizeof text,
                      "the movie's checksum is %08x, but the startup block says %08x: the player "
                      "refuses it",
                      file->integrity->computed, file->integrity->stored);
        file_problems.push_back(text);
    }
    Expected<MovieSummary> summary =
        inspect_movie(file->bytes, file->offset, ask_player, file_problems);
    if (!summary)
        return naming(summary.error(), path);
    if (!summary->damage.empty()) {
        // Damaged::describe goes on without a word; the damage stays in the summary.
        if (damaged == Damaged::refuse)
            return file_error(path, "a damaged movie: " + summary->damage + " (see kmov info)");
        if (damaged == Damaged::warn)
            warn(command, path + ": a damaged movie: " + summary->damage);
    }
    return MovieSource{std::move(*file), std::move(*summary)};
}

std::span<const uint8_t> movie_bytes(const MovieFile &file, const MovieSummary &summary) {
    std::span<const uint8_t> bytes = file.file();
    const size_t start = static_cast<size_t>(file.offset);
    // With no end found (end_offset not past the start), the span runs to the file's end: offset
    // 100 and end_offset 0 give bytes 100 up to the size.
    const size_t end =
        summary.end_offset > file.offset ? static_cast<size_t>(summary.end_offset) : bytes.size();
    return bytes.subspan(start, end - start);
}

std::string movie_title(const MovieFile &file, const std::string &fallback) {
    // A web page counts as packed here too, so its block's title is shown.
    return file.packed ? decode_title(file.block.window_title) : fallback;
}

} // namespace kmov
