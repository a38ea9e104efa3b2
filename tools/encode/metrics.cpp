#include "encode/metrics.h"

#include <cmath>
#include <limits>
#include <vector>

namespace kmov {

double frame_squared_error(const uint8_t *rgba, const uint8_t *rgb, size_t pixels) {
    uint64_t total = 0;
    for (size_t i = 0; i < pixels; i++)
        for (int c = 0; c < 3; c++) {
            const int d =
                rgba[i * 4 + static_cast<size_t>(c)] - rgb[i * 3 + static_cast<size_t>(c)];
            total += static_cast<uint64_t>(d * d);
        }
    return static_cast<double>(total);
}

namespace {

// Sums over a 4 x 4 block of one plane of both frames: of each, of the
// squares of both and of their products (at most 16 x 2 x 255^2).
struct BlockSums {
    int32_t a = 0, b = 0, squares = 0, product = 0;
};

// The SSIM of the windows of one plane from its block sums: 8 x 8 windows
// every 4 pixels, each the sum of four blocks, in integers, with the sample
// variance.
double plane_ssim(const std::vector<BlockSums> &blocks, int bw, int bh) {
    const double c1 = std::floor(.01 * .01 * 255 * 255 * 64 + .5);
    const double c2 = std::floor(.03 * .03 * 255 * 255 * 64 * 63 + .5);
    double total = 0;
    for (int y = 0; y + 1 < bh; y++) {
        const BlockSums *top = &blocks[static_cast<size_t>(y) * static_cast<size_t>(bw)];
        const BlockSums *bottom = top + bw;
        for (int x = 0; x + 1 < bw; x++) {
            const int64_t s1 = top[x].a + top[x + 1].a + bottom[x].a + bottom[x + 1].a;
            const int64_t s2 = top[x].b + top[x + 1].b + bottom[x].b + bottom[x + 1].b;
            const int64_t ss =
                top[x].squares + top[x + 1].squares + bottom[x].squares + bottom[x + 1].squares;
            const int64_t s12 =
                top[x].product + top[x + 1].product + bottom[x].product + bottom[x + 1].product;
            const auto variances = static_cast<double>(ss * 64 - s1 * s1 - s2 * s2);
            const auto covariance = static_cast<double>(s12 * 64 - s1 * s2);
            total += (2 * static_cast<double>(s1 * s2) + c1) * (2 * covariance + c2) /
                     ((static_cast<double>(s1 * s1 + s2 * s2) + c1) * (variances + c2));
        }
    }
    return total / (static_cast<double>(bw - 1) * static_cast<double>(bh - 1));
}

} // namespace

double frame_ssim(const uint8_t *rgba, const uint8_t *rgb, int width, int height) {
    const int bw = width / 4, bh = height / 4;
    if (bw < 2 || bh < 2) {
        // Too small for windows: compare the whole frame as one.
        return frame_squared_error(rgba, rgb, static_cast<size_t>(width) * height) == 0 ? 1.0 : 0.0;
    }
    // Both frames as BT.601 limited-range Y, Cb and Cr (the conversion
    // FFmpeg makes to yuv444p): weights of r, g, b in 1/65536, and offsets.
    static constexpr int W[3][3] = {
        {16829, 33039, 6416}, {-9714, -19070, 28784}, {28784, -24103, -4681}};
    static constexpr int OFFSET[3] = {16, 128, 128};
    std::vector<BlockSums> blocks[3];
    for (auto &plane : blocks)
        plane.assign(static_cast<size_t>(bw) * static_cast<size_t>(bh), BlockSums{});
    for (int y = 0; y < bh * 4; y++) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
        const size_t line = static_cast<size_t>(y / 4) * static_cast<size_t>(bw);
        for (int x = 0; x < bw * 4; x++) {
            const uint8_t *p = rgba + (row + static_cast<size_t>(x)) * 4;
            const uint8_t *q = rgb + (row + static_cast<size_t>(x)) * 3;
            for (int k = 0; k < 3; k++) {
                const int *w = W[k];
                const int a = OFFSET[k] + ((w[0] * p[0] + w[1] * p[1] + w[2] * p[2] + 32768) >> 16);
                const int b = OFFSET[k] + ((w[0] * q[0] + w[1] * q[1] + w[2] * q[2] + 32768) >> 16);
                BlockSums &s = blocks[k][line + static_cast<size_t>(x / 4)];
                s.a += a, s.b += b, s.squares += a * a + b * b, s.product += a * b;
            }
        }
    }
    return (plane_ssim(blocks[0], bw, bh) + plane_ssim(blocks[1], bw, bh) +
            plane_ssim(blocks[2], bw, bh)) /
           3;
}

double psnr_db(double squared_error, double samples) {
    const double mse = squared_error / samples;
    return mse == 0 ? std::numeric_limits<double>::infinity()
                    : 10 * std::log10(255.0 * 255.0 / mse);
}

double audio_snr(std::span<const int16_t> source, std::span<const int16_t> decoded) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < source.size() && i < decoded.size(); i++) {
        signal += static_cast<double>(source[i]) * source[i];
        const double d = static_cast<double>(source[i]) - decoded[i];
        noise += d * d;
    }
    if (noise == 0)
        return signal == 0 ? 0 : std::numeric_limits<double>::infinity();
    return 10 * std::log10(signal / noise);
}

} // namespace kmov
