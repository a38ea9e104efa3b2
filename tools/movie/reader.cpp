/*
 * Summarises a movie held in memory. read_movie_head reads the header and palette through the
 * harness, and inspect_movie walks the record stream, tallying each record in count_record. It
 * then adds problems for a cut or unreadable stream, stray bytes behind the "end " record, the
 * caller's file_problems and a frame_count that disagrees with the "vblt" records. Problems that
 * mean damage also set damage, and only an undamaged movie is handed to play_headless, whose
 * refusal becomes damage too.
 */
#include "movie/reader.h"

#include <algorithm>
#include <cstdio>

namespace kmov {

std::string tag_text(uint32_t tag) {
    std::string text;
    // Reads from the most significant byte down, so the text keeps the word's byte order:
    // 0x41424344 gives "ABCD", while 0x41424301 has a low byte 0x01 and gives "0x41424301" for the
    // whole tag.
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((tag >> shift) & 0xFF);
        // A byte of 0x80 or above fails this test whether char is signed (negative, so below 0x20)
        // or unsigned (above 0x7E).
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", tag);
            return hex;
        }
        text.push_back(c);
    }
    return text;
}

namespace {

void count_record(MovieSummary &s, const RecordHeader &record) {
    // The count is raised first, so record numbers in the messages start at 1.
    s.records++;
    s.tags[record.tag]++;
    s.duration_ms += record.delay;
    if (record.length > s.largest_payload)
        s.largest_payload = record.length;
    switch (record.tag) {
    case TAG_VDAT:
    case TAG_VBLT:
    case TAG_ADAT:
    case TAG_ASTA:
    case TAG_END:
        break;
    default:
        // Described here; whether the player refuses it is the player's to say.
        s.problems.push_back("unknown tag " + tag_text(record.tag) + " in record " +
                             std::to_string(s.records));
    }
    // Only listed as a problem; damage comes from the walk's result, not from here.
    if (record.length % 4 != 0)
        s.problems.push_back("record " + std::to_string(s.records) + " (" + tag_text(record.tag) +
                             ") has length " + std::to_string(record.length) +
                             ", not a multiple of 4");
}

// The zeros kmov pack puts behind a movie to end the file on a multiple of
// 8 bytes (where code signing appends its certificate table).
bool is_pack_padding(std::span<const uint8_t> tail) {
    // True only for 1 to 7 bytes that are all zero; an empty tail is not padding.
    return !tail.empty() && tail.size() < 8 &&
           std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0; });
}

} // namespace

Expected<MovieHead> read_movie_head(std::span<const uint8_t> file, int64_t offset) {
    Expected<MovieHead> head = harness_read_head(file, offset);
    // A head read without its magic becomes this error, while errors from the harness itself pass
    // through unchanged.
    if (head && !head->magic)
        return Error{"not a kmov file"};
    return head;
}

Expected<MovieSummary> inspect_movie(std::span<const uint8_t> file, int64_t offset, bool ask_player,
                                     const std::vector<std::string> &file_problems) {
    Expected<MovieHead> head = read_movie_head(file, offset);
    if (!head)
        return head.error();
    MovieSummary summary;
    summary.header = head->header;
    summary.palette = head->palette;
    const int64_t size = static_cast<int64_t>(file.size());
    // A file too short for any record still returns a summary with the header and palette as read,
    // the shortfall as damage, and no walk.
    if (size - offset < MOVIE_RECORDS_OFFSET) {
        summary.problems.push_back("the file ends inside the header or the palette");
        summary.damage = summary.problems.back();
        return summary;
    }
    int64_t end_offset = 0;
    Expected<int> result = harness_walk_records(
        file, offset, [&](const RecordHeader &record) { count_record(summary, record); },
        &end_offset);
    // Only a failure of the walk itself is an Error; a damaged stream comes back as a result code.
    if (!result)
        return result.error();

    switch (*result) {
    case MOVIE_WALK_CUT:
        // records counts the whole records seen, so the cut one is records + 1: after 3 complete
        // records the message names record 4.
        summary.problems.push_back("the file ends inside record " +
                                   std::to_string(summary.records + 1) + " (no \"end \" record)");
        summary.damage = summary.problems.back();
        break;
    case MOVIE_WALK_UNALIGNED:
        summary.problems.push_back("the stream is unreadable after an unaligned length "
                                   "(no \"end \" record found)");
        summary.damage = summary.problems.back();
        break;
    case MOVIE_WALK_END:
        summary.end_offset = end_offset;
        // Trailing pack padding is not reported; any other tail, such as 9 zero bytes or a single
        // nonzero byte, is.
        if (end_offset < size && !is_pack_padding(file.subspan(static_cast<size_t>(end_offset))))
            summary.problems.push_back(std::to_string(size - end_offset) +
                                       " bytes after the \"end \" record");
        break;
    default:
        break;
    }
    // The caller's problems follow the stream's own and come ahead of the frame_count check below.
    summary.problems.insert(summary.problems.end(), file_problems.begin(), file_problems.end());
    const MovieHeader &h = summary.header;
    // count() guards the lookup so operator[] does not add a zero TAG_VBLT entry to tags.
    int64_t frames = summary.tags.count(TAG_VBLT) ? summary.tags[TAG_VBLT] : 0;
    if (frames != h.frame_count)
        summary.problems.push_back("frame_count is " + std::to_string(h.frame_count) +
                                   " but the stream has " + std::to_string(frames) +
                                   " \"vblt\" records");
    // Whether the player plays it to its end is the player's to say: it
    // plays the movie, guarded, and its message names what it refuses.
    if (ask_player && summary.damage.empty()) {
        // Presented frames are discarded; only whether playback fails matters here.
        Expected<PlaybackResult> played = play_headless(
            file, offset, [](const PresentedFrame &) {}, nullptr);
        if (!played) {
            summary.problems.push_back("the player stops with \"" + played.error().text() + "\"");
            summary.damage = summary.problems.back();
        }
    }
    return summary;
}

} // namespace kmov
