/*
 * Reads and writes the startup block at fixed offsets: the movie offset at 0, the checksum at 4,
 * and the title from 8. It also sums a movie's whole words into the checksum and turns titles
 * between UTF-8 text and the stored form, checking that they fit.
 */
#include "program/startup_block.h"

#include "base/bytes.h"
#include "base/text.h"

#include "app/integrity.h"

#include <cstring>

namespace kmov {

StartupBlock read_startup_block(const uint8_t *at) {
    StartupBlock block{};
    block.movie_offset = get_le32(at);
    block.movie_checksum = get_le32(at + 4);
    std::memcpy(block.window_title, at + 8, STARTUP_TITLE_SIZE);
    // Forcing the last byte to zero keeps the title terminated even when all its bytes were
    // nonzero.
    block.window_title[STARTUP_TITLE_SIZE - 1] = 0;
    return block;
}

void write_startup_block(uint8_t *at, uint32_t movie_offset, uint32_t checksum,
                         const std::string &stored_title) {
    put_le32(at, movie_offset);
    put_le32(at + 4, checksum);
    // Zeroing first leaves the title terminated and clears any older title's bytes behind it.
    std::memset(at + 8, 0, STARTUP_TITLE_SIZE);
    std::memcpy(at + 8, stored_title.data(),
                std::min<size_t>(stored_title.size(), STARTUP_TITLE_SIZE - 1));
}

uint32_t movie_checksum(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    // For example, 10 bytes give words at offsets 0 and 4, and the last two bytes are skipped.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        sum = movie_checksum_step(sum, get_le32(bytes.data() + i));
    return sum;
}

Status check_stored_title(const std::string &stored) {
    if (stored.size() > STARTUP_TITLE_SIZE - 1)
        return Error{"the title takes " + std::to_string(stored.size()) + " bytes; at most " +
                     std::to_string(STARTUP_TITLE_SIZE - 1) + " fit"};
    return {};
}

Expected<std::string> encode_title(const std::string &text) {
    std::optional<std::string> cp932 = utf8_to_cp932(text);
    if (!cp932 && !is_utf8(text))
        return Error{"the title is not UTF-8 text"};
    // Code page 932 is preferred whenever it can hold the text.
    std::string stored = cp932 ? *cp932 : UTF8_MARK + text;
    if (stored.size() > STARTUP_TITLE_SIZE - 1)
        return Error{"the title takes " + std::to_string(stored.size()) + " bytes as stored (" +
                     (cp932 ? "code page 932" : "UTF-8 behind a 3-byte mark") + "); at most " +
                     std::to_string(STARTUP_TITLE_SIZE - 1) + " fit"};
    return stored;
}

std::string decode_title(const std::string &stored) {
    // A string shorter than the mark never matches and is read as code page 932.
    if (stored.compare(0, UTF8_MARK_SIZE, UTF8_MARK) == 0)
        return stored.substr(UTF8_MARK_SIZE);
    return cp932_to_utf8(stored);
}

} // namespace kmov
