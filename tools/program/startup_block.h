// The startup block as kmov reads and writes it: the 264 bytes a player
// template holds behind its marker (app/startup_block.h) and a web page
// holds in its startup element, the movie checksum it carries, and the
// window title as it is stored (code page 932, or UTF-8 behind a mark).
// The one place that knows the block's layout.
#ifndef KMOV_TOOLS_PROGRAM_STARTUP_BLOCK_H
#define KMOV_TOOLS_PROGRAM_STARTUP_BLOCK_H

#include "base/error.h"

#include "app/startup_block.h"

#include <cstdint>
#include <span>
#include <string>

namespace kmov {

// The block read from its STARTUP_BLOCK_SIZE bytes at `at` (the caller has
// checked they are there); the title is cut at its 255th byte.
StartupBlock read_startup_block(const uint8_t *at);

// Writes a block of `movie_offset`, `checksum` and the stored title (at
// most 255 bytes, checked with check_stored_title) into the
// STARTUP_BLOCK_SIZE bytes at `at`; the title's room behind it is zero.
void write_startup_block(uint8_t *at, uint32_t movie_offset, uint32_t checksum,
                         const std::string &stored_title);

// The movie checksum over whole little-endian words, each step as the
// player's (movie_checksum_step); 1 to 3 trailing bytes are not part of it.
uint32_t movie_checksum(std::span<const uint8_t> bytes);

// A title as the block stores it, from UTF-8 text: code page 932 when it
// can hold every character (as older players read it), else UTF-8 behind
// UTF8_MARK. Errors: text that is not UTF-8, or more than 255 bytes as
// stored (the message says in which form).
Expected<std::string> encode_title(const std::string &text);

// A stored title as UTF-8 text: behind the mark as it stands, else read as
// code page 932.
std::string decode_title(const std::string &stored);

// A stored title that fits the block (at most STARTUP_TITLE_SIZE - 1 bytes).
Status check_stored_title(const std::string &stored);

} // namespace kmov

#endif
