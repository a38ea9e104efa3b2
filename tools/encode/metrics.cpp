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

// One plane of both frames as BT.601 limited-range Y, Cb or Cr (the
// conversion FFmpeg makes to yuv444p), from RGBA and RGB pixels.
void to_plane(const uint8_t *rgba, const uint8_t *rgb, size_t pixels, int plane,
              std::vector<uint8_t> &a, std::vector<uint8_t> &b) {
    // Weights of r, g, b in 1/65536, and the offset, per plane.
    static constexpr int W[3][3] = {
        {16829, 33039, 6416}, {-9714, -19070, 28784}, {28784, -24103, -4681}};
    static constexpr int OFFSET[3] = {16, 128, 128};
    const int *w = W[plane];
    auto convert = [&](int r, int g, int bl) {
        return static_cast<uint8_t>(OFFSET[plane] +
                                    ((w[0] * r + w[1] * g + w[2] * bl + 32768) >> 16));
    };
    a.resize(pixels);
    b.resize(pixels);
    for (size_t i = 0; i < pixels; i++) {
        a[i] = convert(rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]);
        b[i] = convert(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
    }
}

// SSIM of one plane: 8 x 8 windows every 4 pixels, built from sums over
// 4 x 4 blocks, in integers, with the sample variance.
double plane_ssim(const uint8_t *a, const uint8_t *b, int width, int height) {
    const int bw = width / 4, bh = height / 4;
    struct Sums {
        int64_t a = 0, b = 0, squares = 0, product = 0;
    };
    std::vector<Sums> blocks(static_cast<size_t>(bw) * static_cast<size_t>(bh));
    for (int y = 0; y < bh * 4; y++) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
        Sums *line = &blocks[static_cast<size_t>(y / 4) * static_cast<size_t>(bw)];
        for (int x = 0; x < bw * 4; x++) {
            const int p = a[row + static_cast<size_t>(x)], q = b[row + static_cast<size_t>(x)];
            Sums &s = line[x / 4];
            s.a += p, s.b += q, s.squares += p * p + q * q, s.product += p * q;
        }
    }
    const double c1 = std::floor(.01 * .01 * 255 * 255 * 64 + .5);
    const double c2 = std::floor(.03 * .03 * 255 * 255 * 64 * 63 + .5);
    double total = 0;
    for (int y = 0; y + 1 < bh; y++)
        for (int x = 0; x + 1 < bw; x++) {
            Sums w;
            for (int dy = 0; dy < 2; dy++)
                for (int dx = 0; dx < 2; dx++) {
                    const Sums &s = blocks[static_cast<size_t>(y + dy) * static_cast<size_t>(bw) +
                                           static_cast<size_t>(x + dx)];
                    w.a += s.a, w.b += s.b, w.squares += s.squares, w.product += s.product;
                }
            const double s1 = static_cast<double>(w.a), s2 = static_cast<double>(w.b);
            const double variances = static_cast<double>(w.squares) * 64 - s1 * s1 - s2 * s2;
            const double covariance = static_cast<double>(w.product) * 64 - s1 * s2;
            total += (2 * s1 * s2 + c1) * (2 * covariance + c2) /
                     ((s1 * s1 + s2 * s2 + c1) * (variances + c2));
        }
    return total / (static_cast<double>(bw - 1) * static_cast<double>(bh - 1));
}

} // namespace

double frame_ssim(const uint8_t *rgba, const uint8_t *rgb, int width, int height) {
    if (width / 4 < 2 || height / 4 < 2) {
        // Too small for windows: compare the whole frame as one.
        return frame_squared_error(rgba, rgb, static_cast<size_t>(width) * height) == 0 ? 1.0 : 0.0;
    }
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> a, b;
    double total = 0;
    for (int plane = 0; plane < 3; plane++) {
        to_plane(rgba, rgb, pixels, plane, a, b);
        total += plane_ssim(a.data(), b.data(), width, height);
    }
    return total / 3;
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
