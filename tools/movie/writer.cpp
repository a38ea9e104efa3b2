/*
 * Builds movie bytes. A MovieWriter holds a header, a palette and records in the order they were
 * added, and bytes lays them out as header words, palette, then each record's four header words,
 * payload and padding, with every word big-endian. write stores that output through
 * write_file_atomically.
 */
#include "movie/writer.h"

#include "base/bytes.h"

#include <random>

namespace kmov {

MovieHeader make_header(int32_t width, int32_t height) {
    // Value-initialised, so every field not set below, frame_count included, is zero.
    MovieHeader header{};
    header.magic = MOVIE_MAGIC;
    header.width = width;
    header.height = height;
    header.frame_rate = 15000;
    return header;
}

MovieWriter::MovieWriter(const MovieHeader &header, const Palette &palette)
    : header_(header), palette_(palette) {}

MovieWriter &MovieWriter::add(Record record) {
    records_.push_back(std::move(record));
    // Returns the writer so that adds can be chained.
    return *this;
}

MovieWriter &MovieWriter::add(uint32_t tag, uint32_t delay, std::span<const uint8_t> payload,
                              uint32_t param) {
    Record record;
    record.tag = tag;
    record.delay = delay;
    record.param = param;
    // The payload is copied, so the span need not outlive the call.
    record.payload.assign(payload.begin(), payload.end());
    return add(std::move(record));
}

MovieWriter &MovieWriter::frame(std::span<const uint8_t> vdat, uint32_t decode_delay,
                                uint32_t show_delay) {
    add(TAG_VDAT, decode_delay, vdat);
    // The "vblt" record carries no payload.
    return add(TAG_VBLT, show_delay);
}

MovieWriter &MovieWriter::count_frames() {
    int32_t frames = 0;
    // Counts only the records present now; frames added after this call are not counted until it
    // is called again.
    for (const Record &record : records_)
        frames += record.tag == TAG_VBLT;
    header_.frame_count = frames;
    return *this;
}

std::vector<uint8_t> MovieWriter::bytes(const WriteOptions &options) const {
    std::vector<uint8_t> out;
    // The reserve counts padded payloads, so for a record with length_override it can differ from
    // the bytes written.
    size_t total = MOVIE_RECORDS_OFFSET;
    for (const Record &record : records_)
        total += RECORD_HEADER_SIZE + padded_length(record.payload.size());
    out.reserve(total);

    const MovieHeader &h = header_;
    append_be32(out, h.magic);
// Writes each field MOVIE_HEADER_FIELDS lists, in its order, behind the magic.
#define KMOV_WRITE_FIELD(name, meaning) append_be32(out, static_cast<uint32_t>(h.name));
    MOVIE_HEADER_FIELDS(KMOV_WRITE_FIELD)
#undef KMOV_WRITE_FIELD
    for (int32_t word : h.reserved)
        append_be32(out, static_cast<uint32_t>(word));
    for (const Rgb &colour : palette_) {
        out.push_back(colour.r);
        out.push_back(colour.g);
        out.push_back(colour.b);
        // Each colour takes four bytes, the fourth always zero.
        out.push_back(0);
    }

    // Seeded from the options, so the same seed gives the same padding on every call; the ternary
    // below draws from the generator only for Random padding.
    std::mt19937 random(options.seed);
    for (const Record &record : records_) {
        uint32_t length = record.length_override.value_or(padded_length(record.payload.size()));
        append_be32(out, record.tag);
        append_be32(out, record.delay);
        append_be32(out, length);
        append_be32(out, record.param);
        out.insert(out.end(), record.payload.begin(), record.payload.end());
        // An overridden record gets no padding, and its written length need not match its payload.
        if (record.length_override)
            continue;
        // A 5-byte payload pads to 8, so 3 bytes follow it; a 4-byte payload gets none.
        for (size_t i = record.payload.size(); i < padded_length(record.payload.size()); i++)
            out.push_back(options.padding == Padding::Zero ? 0
                                                           : static_cast<uint8_t>(random() & 0xFF));
    }
    return out;
}

Status MovieWriter::write(const std::filesystem::path &path, const WriteOptions &options) const {
    std::vector<uint8_t> data = bytes(options);
    return write_file_atomically(path, data);
}

} // namespace kmov
