/*
 * Builds whole files in memory for exported pictures and sound. The PNG path only packs the
 * palette into RGB triples for the shared indexed PNG writer. The WAV path writes a 44-byte RIFF
 * header followed by the samples as little-endian 16-bit values.
 */
#include "export/image_io.h"

#include "base/bytes.h"
#include "base/png.h"

namespace kmov {

namespace {

void put_text(std::vector<uint8_t> &out, const char *text) {
    while (*text != 0)
        out.push_back(static_cast<uint8_t>(*text++));
}

} // namespace

std::vector<uint8_t> encode_indexed_png(int width, int height, const uint8_t *pixels,
                                        const Rgb *colours, int colour_count) {
    std::vector<uint8_t> palette;
    // At most 256 entries are copied, the most an 8-bit index can reach, even if colour_count is
    // larger.
    for (int i = 0; i < colour_count && i < 256; i++)
        palette.insert(palette.end(), {colours[i].r, colours[i].g, colours[i].b});
    return encode_png_indexed(width, height, pixels, palette);
}

std::vector<uint8_t> encode_wav(std::span<const int16_t> samples, int sample_rate) {
    std::vector<uint8_t> out;
    uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
    put_text(out, "RIFF");
    // The RIFF size counts what follows this field: 36 header bytes plus the samples, e.g. 1000
    // samples give 2036.
    append_le32(out, 36 + data_bytes);
    put_text(out, "WAVEfmt ");
    append_le32(out, 16);
    append_le16(out, 1); // PCM
    append_le16(out, 1); // mono
    append_le32(out, static_cast<uint32_t>(sample_rate));
    // Bytes per second for mono 16-bit, e.g. 22050 Hz gives 44100; the next field is 2 bytes per
    // sample frame.
    append_le32(out, static_cast<uint32_t>(sample_rate) * 2);
    append_le16(out, 2);
    append_le16(out, 16);
    put_text(out, "data");
    append_le32(out, data_bytes);
    for (int16_t sample : samples)
        append_le16(out, static_cast<uint16_t>(sample));
    return out;
}

} // namespace kmov
