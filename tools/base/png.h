// PNG files as bytes: the one PNG writer of the tools, for extracted frames
// (8-bit indexed) and icons (8-bit RGBA).
#ifndef KMOV_TOOLS_BASE_PNG_H
#define KMOV_TOOLS_BASE_PNG_H

#include <cstdint>
#include <span>
#include <vector>

namespace kmov {

// An indexed PNG of `width` x `height` palette indices, rows without
// padding, with a 256-entry palette: `palette_rgb` gives red, green, blue
// of the first entries (at most 256), the rest are black. Empty when the
// image cannot be written.
std::vector<uint8_t> encode_png_indexed(int width, int height, const uint8_t *pixels,
                                        std::span<const uint8_t> palette_rgb);

// An RGBA PNG of `width` x `height` pixels, 4 bytes each, rows without
// padding, at the strongest compression. Empty when it cannot be written.
std::vector<uint8_t> encode_png_rgba(int width, int height, const uint8_t *rgba);

} // namespace kmov

#endif
