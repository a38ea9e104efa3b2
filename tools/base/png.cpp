#include "base/png.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>

namespace kmov {

namespace {

void append_png(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The image's rows, `row_bytes` each, with a header of `colour_type`;
// `palette` for an indexed one; `level` the zlib level (-1: libpng's).
std::vector<uint8_t> encode(int width, int height, int colour_type, const uint8_t *rows,
                            size_t row_bytes, const std::vector<png_color> *palette, int level) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append_png, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (palette != nullptr)
        png_set_PLTE(png, info, palette->data(), static_cast<int>(palette->size()));
    if (level >= 0)
        png_set_compression_level(png, level);
    png_write_info(png, info);
    for (int y = 0; y < height; y++)
        png_write_row(png, rows + static_cast<size_t>(y) * row_bytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

std::vector<uint8_t> encode_png_indexed(int width, int height, const uint8_t *pixels,
                                        std::span<const uint8_t> palette_rgb) {
    std::vector<png_color> palette(256, png_color{0, 0, 0});
    const size_t count = std::min<size_t>(palette_rgb.size() / 3, 256);
    for (size_t i = 0; i < count; i++)
        palette[i] = {palette_rgb[3 * i], palette_rgb[3 * i + 1], palette_rgb[3 * i + 2]};
    return encode(width, height, PNG_COLOR_TYPE_PALETTE, pixels, static_cast<size_t>(width),
                  &palette, -1);
}

std::vector<uint8_t> encode_png_rgba(int width, int height, const uint8_t *rgba) {
    return encode(width, height, PNG_COLOR_TYPE_RGBA, rgba, static_cast<size_t>(width) * 4, nullptr,
                  9);
}

} // namespace kmov
