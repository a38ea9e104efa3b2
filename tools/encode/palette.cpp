/*
 * Turns RGBA frames into palette-indexed pictures: a palette is either chosen from a colour
 * histogram of the frames or loaded from a file, and a Remapper then maps each frame's pixels to
 * palette indices. ColourHistogram gathers counts and channel sums in 6-bit cells, plus the exact
 * colours while they are few, and choose_palette reads it either directly or through
 * libimagequant. A Remapper keeps state between frames of one size: a temporally averaged colour,
 * the previous indices and the colours they were mapped from. So remap must see consecutive frames
 * in order, and its first call has nothing to hold on to. tolerance_table marks which palette
 * colours lie close together in CIE Lab.
 */
#include "base/host.h"
#include "encode/palette.h"

#include "base/file_io.h"
#include "movie/reader.h"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace kmov {

namespace {

// A cell is the top 6 bits of each channel, so each cell covers a 4×4×4 box of colours.
constexpr int CELLS = 1 << 18; // 6 bits per channel
constexpr int COLOURS = MOVIE_PALETTE_COLOURS;

// Packs the cell as r in bits 12–17, g in bits 6–11 and b in bits 0–5; for example (255, 0, 7)
// gives 63<<12 | 0 | 1.
int cell_of(int r, int g, int b) {
    return (r >> 2) << 12 | (g >> 2) << 6 | (b >> 2);
}

// Fills every palette slot, repeating the last colour past the end of `colours`; with 3 colours,
// slots 3 and on all equal colours[2]. `colours` must not be empty, which every caller checks
// first.
Palette padded(const std::vector<Rgb> &colours) {
    Palette palette{};
    for (size_t i = 0; i < palette.size(); i++)
        palette[i] = colours[std::min(i, colours.size() - 1)];
    return palette;
}

} // namespace

ColourHistogram::ColourHistogram() : count_(CELLS, 0), sum_(static_cast<size_t>(CELLS) * 3, 0) {}

// `rgba` holds 4 bytes per pixel; the fourth byte (alpha) is skipped.
void ColourHistogram::add(const uint8_t *rgba, size_t pixels) {
    for (size_t i = 0; i < pixels; i++) {
        const uint8_t *p = rgba + i * 4;
        const int cell = cell_of(p[0], p[1], p[2]);
        count_[static_cast<size_t>(cell)]++;
        uint64_t *sum = &sum_[static_cast<size_t>(cell) * 3];
        sum[0] += p[0];
        sum[1] += p[1];
        sum[2] += p[2];
        // The exact set is kept only while it can still fit a palette. Once it passes COLOURS it
        // is dropped and few_ never becomes true again, so later frames pay nothing for it.
        if (few_) {
            exact_.insert(static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
            if (exact_.size() > static_cast<size_t>(COLOURS)) {
                few_ = false;
                exact_.clear();
            }
        }
    }
    pixels_ += pixels;
}

// The result depends only on the totals in the histogram, not on the order in which frames were
// added.
Expected<Palette> choose_palette(const ColourHistogram &histogram) {
    if (histogram.empty())
        return Error{"no pictures to choose a palette from"};
    // Few enough distinct colours: they become the palette exactly, sorted by their packed
    // 0xRRGGBB value so the order is fixed.
    if (histogram.few_) {
        std::vector<uint32_t> exact(histogram.exact_.begin(), histogram.exact_.end());
        std::sort(exact.begin(), exact.end());
        std::vector<Rgb> colours;
        for (uint32_t c : exact)
            colours.push_back({static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                               static_cast<uint8_t>(c)});
        return padded(colours);
    }
    // Otherwise each occupied cell becomes one libimagequant entry, weighted by its pixel count
    // and coloured with its mean.
    std::vector<liq_histogram_entry> entries;
    for (int cell = 0; cell < CELLS; cell++) {
        const uint32_t n = histogram.count_[static_cast<size_t>(cell)];
        if (n == 0)
            continue;
        const uint64_t *sum = &histogram.sum_[static_cast<size_t>(cell) * 3];
        liq_histogram_entry entry{};
        // The mean is rounded to nearest: sums of 10 and 11 over n = 2 give (10+1)/2 = 5 and
        // (11+1)/2 = 6.
        entry.color = {static_cast<unsigned char>((sum[0] + n / 2) / n),
                       static_cast<unsigned char>((sum[1] + n / 2) / n),
                       static_cast<unsigned char>((sum[2] + n / 2) / n), 255};
        entry.count = n;
        entries.push_back(entry);
    }
    // The unique_ptrs release the libimagequant objects on every return path below.
    std::unique_ptr<liq_attr, void (*)(liq_attr *)> attr(liq_attr_create(), liq_attr_destroy);
    if (!attr)
        return Error{"libimagequant: out of memory"};
    liq_set_max_colors(attr.get(), COLOURS);
    liq_set_speed(attr.get(), 3);
    std::unique_ptr<liq_histogram, void (*)(liq_histogram *)> hist(liq_histogram_create(attr.get()),
                                                                   liq_histogram_destroy);
    if (liq_histogram_add_colors(hist.get(), attr.get(), entries.data(),
                                 static_cast<int>(entries.size()), 0) != LIQ_OK)
        return Error{"libimagequant: cannot take the colour histogram"};
    liq_result *raw = nullptr;
    if (liq_histogram_quantize(hist.get(), attr.get(), &raw) != LIQ_OK || raw == nullptr)
        return Error{"libimagequant: cannot choose a palette"};
    std::unique_ptr<liq_result, void (*)(liq_result *)> result(raw, liq_result_destroy);
    const liq_palette *chosen = liq_get_palette(result.get());
    std::vector<Rgb> colours;
    // libimagequant may return fewer colours than asked for; padded() then repeats the last one.
    for (unsigned i = 0; i < chosen->count && i < static_cast<unsigned>(COLOURS); i++)
        colours.push_back({chosen->entries[i].r, chosen->entries[i].g, chosen->entries[i].b});
    if (colours.empty())
        return Error{"libimagequant: chose no colours"};
    return padded(colours);
}

namespace {

// The palette of a kmov movie file, read with the player's own reader.
Expected<Palette> movie_palette(const std::string &path) {
    Expected<std::vector<uint8_t>> bytes = read_whole_file(path);
    if (!bytes)
        return Error{path + ": cannot open the palette file"};
    // Any file that is not a text palette ends up here, so the error names all three accepted
    // formats.
    Expected<MovieHead> head = read_movie_head(*bytes, 0);
    if (!head)
        return Error{path + ": neither a kmov movie nor a GIMP or JASC palette"};
    return head->palette;
}

} // namespace

// Accepts GIMP and JASC text palettes by their first four bytes; any other file is read as a kmov
// movie, and its palette is used.
Expected<Palette> load_palette(const std::string &path) {
    std::error_code error;
    if (std::filesystem::is_directory(utf8_path(path), error))
        return Error{path + ": not a regular file"};
    std::ifstream in(utf8_path(path), std::ios::binary);
    if (!in)
        return Error{path + ": cannot open the palette file"};
    char magic[4] = {};
    in.read(magic, 4);
    // A file shorter than 4 bytes leaves the stream failed after read(), and seekg would then do
    // nothing; clear() lets the rewind work.
    in.clear();
    in.seekg(0);
    const bool text = std::string(magic, 4) == "GIMP" || std::string(magic, 4) == "JASC";
    if (!text)
        return movie_palette(path);
    std::vector<Rgb> colours;
    std::string line;
    std::getline(in, line);
    const bool jasc = line.rfind("JASC-PAL", 0) == 0;
    int line_number = 1, declared = -1;
    if (jasc) {
        std::getline(in, line); // version, 0100
        std::getline(in, line);
        // atoi gives 0 for a count it cannot read. Since at least one colour is pushed before the
        // count is compared, 0 never matches and every line is read.
        declared = std::atoi(line.c_str());
        line_number = 3;
    }
    while (std::getline(in, line)) {
        line_number++;
        // Strips the carriage return of CRLF line ends.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        // Blank lines, comments and GIMP's Name: and Columns: header lines are skipped. Anything
        // after the third number, such as a GIMP colour name, is ignored.
        if (first == std::string::npos || line[first] == '#' || line.rfind("Name:", 0) == 0 ||
            line.rfind("Columns:", 0) == 0)
            continue;
        std::istringstream fields(line);
        int r, g, b;
        if (!(fields >> r >> g >> b) || r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
            return Error{path + ":" + std::to_string(line_number) + ": not a colour: " + line};
        colours.push_back(
            {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
        // A JASC file stops at its declared count, so any lines after it are never read.
        if (jasc && static_cast<int>(colours.size()) == declared)
            break;
    }
    if (colours.empty())
        return Error{path + ": the palette has no colours"};
    if (colours.size() > static_cast<size_t>(COLOURS))
        return Error{path + ": the palette has " + std::to_string(colours.size()) +
                     " colours; a movie has at most 240"};
    return padded(colours);
}

// The per-pixel buffers fix the frame size; every frame given to remap must be width × height.
Remapper::Remapper(const Palette &palette, const RemapOptions &options, int width, int height)
    : palette_(palette), options_(options), width_(width), height_(height), cell_start_(CELLS, -1),
      cell_count_(CELLS, 0), exact_(size_t{1} << 24, UNKNOWN) {
    // The ordered dither's amplitude: the typical distance between a
    // palette colour and its nearest neighbour, per channel.
    double total = 0;
    for (int i = 0; i < COLOURS; i++) {
        int best = INT32_MAX;
        for (int j = 0; j < COLOURS; j++)
            if (j != i && !(palette[static_cast<size_t>(j)] == palette[static_cast<size_t>(i)])) {
                const Rgb &a = palette[static_cast<size_t>(i)],
                          &b = palette[static_cast<size_t>(j)];
                best = std::min(best, colour_distance(a.r - b.r, a.g - b.g, a.b - b.b));
            }
        // Colours that equal every other one add 0. Otherwise the nearest distance is scaled down
        // by 9 and the square root taken.
        total += best == INT32_MAX ? 0 : std::sqrt(best / 9.0);
    }
    // 1.5 times the average of those values, kept within 2..48; an average of 10 gives a spread_
    // of 15.
    spread_ = std::clamp(static_cast<int>(total / COLOURS * 1.5), 2, 48);
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    mean_.assign(pixels * 3, 0);
    colour_.assign(pixels * 3, 0);
    luma_.assign(pixels, 0);
    reference_.assign(pixels * 3, 0);
    previous_.assign(pixels, 0);
    // Two error rows, each with one spare pixel at either end, so diffusion to x−1 and x+1 never
    // goes out of the row.
    error_.assign(static_cast<size_t>(width + 2) * 2 * 3, 0);
}

const std::vector<uint8_t> &Remapper::candidates(int cell) {
    // Colours that may be nearest to some colour of the cell: those whose
    // distance to the cell's box is at most the smallest distance within
    // which some colour covers the whole box.
    const int r0 = (cell >> 12) << 2, g0 = ((cell >> 6) & 63) << 2, b0 = (cell & 63) << 2;
    // For a channel value v and the box lo..lo+3: with far false it is v's distance to the box (0
    // inside); with far true it is the distance to the box's farther end.
    auto axis = [](int v, int lo, bool far) {
        if (far)
            return std::max(std::abs(v - lo), std::abs(v - (lo + 3)));
        return v < lo ? lo - v : v > lo + 3 ? v - (lo + 3) : 0;
    };
    std::array<int, COLOURS> near{};
    int bound = INT32_MAX;
    for (int i = 0; i < COLOURS; i++) {
        const Rgb &c = palette_[static_cast<size_t>(i)];
        near[static_cast<size_t>(i)] =
            colour_distance(axis(c.r, r0, false), axis(c.g, g0, false), axis(c.b, b0, false));
        // Every colour in the box is within `bound` of the colour that sets it, so its nearest
        // colour is at most `bound` away. No colour farther than that from the whole box can win.
        // The list always keeps at least the colour that sets `bound`, or an equal one.
        bound = std::min(
            bound, colour_distance(axis(c.r, r0, true), axis(c.g, g0, true), axis(c.b, b0, true)));
    }
    scratch_.clear();
    for (int i = 0; i < COLOURS; i++)
        if (near[static_cast<size_t>(i)] <= bound) {
            bool duplicate = false; // equal colours: the first one stands for all
            for (uint8_t j : scratch_)
                duplicate = duplicate || palette_[j] == palette_[static_cast<size_t>(i)];
            if (!duplicate)
                scratch_.push_back(static_cast<uint8_t>(i));
        }
    return scratch_;
}

uint8_t Remapper::nearest(int r, int g, int b) {
    // exact_ memoises the answer for each of the 2^24 colours, so each colour is searched at most
    // once per Remapper.
    uint8_t &known = exact_[static_cast<size_t>(r << 16 | g << 8 | b)];
    if (known == UNKNOWN)
        known = search_nearest(r, g, b);
    return known;
}

uint8_t Remapper::search_nearest(int r, int g, int b) {
    const int cell = cell_of(r, g, b);
    // A cell's candidate list is built on first use and appended to cell_list_; later lookups in
    // that cell reuse it through its start and count.
    if (cell_start_[static_cast<size_t>(cell)] < 0) {
        const std::vector<uint8_t> &list = candidates(cell);
        cell_start_[static_cast<size_t>(cell)] = static_cast<int32_t>(cell_list_.size());
        cell_count_[static_cast<size_t>(cell)] = static_cast<uint8_t>(list.size());
        cell_list_.insert(cell_list_.end(), list.begin(), list.end());
    }
    const uint8_t *list = cell_list_.data() + cell_start_[static_cast<size_t>(cell)];
    const int n = cell_count_[static_cast<size_t>(cell)];
    // On equal distances the earlier candidate wins, since only a strictly smaller distance
    // replaces it.
    uint8_t best = list[0];
    if (n == 1)
        return best;
    int best_distance = INT32_MAX;
    for (int i = 0; i < n; i++) {
        const Rgb &c = palette_[list[i]];
        const int d = colour_distance(c.r - r, c.g - g, c.b - b);
        if (d < best_distance)
            best_distance = d, best = list[i];
    }
    return best;
}

void Remapper::average(const uint8_t *rgba) {
    // In 1/16 of a level: a pixel within `near` of its mean moves it a
    // quarter of the way, within `far` half of the way; beyond, it is
    // motion and the mean starts again from it.
    const int level = options_.denoise;
    const int far = 3 * level * 16, near = far / 2;
    const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    for (size_t i = 0; i < pixels; i++) {
        const uint8_t *p = rgba + i * 4;
        int16_t *m = &mean_[i * 3];
        uint8_t *c = &colour_[i * 3];
        // With no denoising, or on the first frame, the mean is simply the pixel.
        if (level == 0 || !have_previous_) {
            for (int k = 0; k < 3; k++)
                m[k] = static_cast<int16_t>(p[k] * 16), c[k] = p[k];
        } else {
            int d[3], largest = 0;
            for (int k = 0; k < 3; k++) {
                d[k] = p[k] * 16 - m[k];
                largest = std::max(largest, std::abs(d[k]));
            }
            for (int k = 0; k < 3; k++) {
                // With denoise 2, far is 96 and near is 48. For a mean of 1600 (level 100) and a
                // new pixel of 103, d = 48 ≤ near, so the mean moves 12 to 1612, and the colour
                // becomes (1612+8)>>4 = 101.
                const int moved = largest <= near ? d[k] / 4 : largest <= far ? d[k] / 2 : d[k];
                m[k] = static_cast<int16_t>(m[k] + moved);
                c[k] = static_cast<uint8_t>((m[k] + 8) >> 4);
            }
        }
        // The weights 77, 150 and 29 add up to 256, so the luma stays within 0..255.
        luma_[i] = static_cast<int16_t>((c[0] * 77 + c[1] * 150 + c[2] * 29) >> 8);
    }
}

void Remapper::remap(const uint8_t *rgba, std::vector<uint8_t> &indices) {
    static constexpr uint8_t BAYER[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
        {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
        {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    // A colour within this of the one a pixel was last mapped from keeps
    // the pixel's index (decoder noise in the source is not motion).
    constexpr int STILL = 2;
    // How much worse than the best index the pixel's old one may be and
    // stay (colour_distance).
    const int slack = 9 * options_.denoise * options_.denoise;
    // Smooth: the luma differs from each of its four neighbours by at most
    // this; only there does diffusion spread its error.
    constexpr int SMOOTH = 6;
    // The error of the nearest colour (colour_distance) above which a smooth
    // region would show bands: two levels in each channel.
    constexpr int BANDING = 36;
    const Dither dither = options_.dither;
    average(rgba);
    const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    indices.resize(pixels);
    // Diffused error never carries from one frame into the next.
    std::fill(error_.begin(), error_.end(), int16_t{0});
    auto smooth = [&](int x, int y, size_t i) {
        const int l = luma_[i];
        return (x == 0 || std::abs(luma_[i - 1] - l) <= SMOOTH) &&
               (x + 1 == width_ || std::abs(luma_[i + 1] - l) <= SMOOTH) &&
               (y == 0 || std::abs(luma_[i - static_cast<size_t>(width_)] - l) <= SMOOTH) &&
               (y + 1 == height_ || std::abs(luma_[i + static_cast<size_t>(width_)] - l) <= SMOOTH);
    };
    for (int y = 0; y < height_; y++) {
        // Diffusion runs serpentine; its error rows swap each line.
        const bool reverse = dither == Dither::Diffusion && (y & 1);
        int16_t *here =
            error_.data() + static_cast<size_t>(y & 1) * static_cast<size_t>(width_ + 2) * 3;
        int16_t *below =
            error_.data() + static_cast<size_t>((y + 1) & 1) * static_cast<size_t>(width_ + 2) * 3;
        // The row for y+1 is cleared before the current row adds its error to it.
        std::fill(below, below + static_cast<size_t>(width_ + 2) * 3, int16_t{0});
        for (int step = 0; step < width_; step++) {
            const int x = reverse ? width_ - 1 - step : step;
            const size_t i =
                static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
            const uint8_t *p = &colour_[i * 3];
            uint8_t *ref = &reference_[i * 3];
            // Comparing with the colour the index was last chosen from, not the previous frame,
            // means slow drift still leads to a remap once it passes STILL. A still pixel keeps
            // its reference and passes on no error.
            if (have_previous_ && std::abs(p[0] - ref[0]) <= STILL &&
                std::abs(p[1] - ref[1]) <= STILL && std::abs(p[2] - ref[2]) <= STILL) {
                indices[i] = previous_[i]; // still: keep it, and absorb the error here
                continue;
            }
            int r = p[0], g = p[1], b = p[2];
            // Error is diffused only where the luma is smooth and the nearest colour is off by
            // more than BANDING.
            bool diffuse = dither == Dither::Diffusion && smooth(x, y, i);
            if (diffuse) {
                // Where the palette comes close the steps between its
                // colours cannot be seen, and dither would only add noise.
                const Rgb &c = palette_[nearest(r, g, b)];
                diffuse = colour_distance(c.r - r, c.g - g, c.b - b) > BANDING;
            }
            if (dither == Dither::Ordered) {
                // For a matrix entry v, the offset is (2v−63)·spread_/128, the same for all three
                // channels; with spread_ 20 and v = 40 it is 340/128 = 2.
                const int t = (BAYER[y & 7][x & 7] * 2 - 63) * spread_ / 128;
                r += t, g += t, b += t;
            } else if (diffuse) {
                // Error is stored in sixteenths, since the weights 7, 3, 5 and 1 add up to 16, and
                // is divided back here.
                const int16_t *e = here + static_cast<size_t>(x + 1) * 3;
                r += e[0] / 16, g += e[1] / 16, b += e[2] / 16;
            }
            r = std::clamp(r, 0, 255), g = std::clamp(g, 0, 255), b = std::clamp(b, 0, 255);
            uint8_t index = nearest(r, g, b);
            // A changed index is replaced by the old one if the old colour is at most `slack`
            // worse; with denoise 2 that slack is 36.
            if (have_previous_ && slack > 0 && index != previous_[i]) {
                const Rgb &best = palette_[index], &old = palette_[previous_[i]];
                if (colour_distance(old.r - r, old.g - g, old.b - b) <=
                    colour_distance(best.r - r, best.g - g, best.b - b) + slack)
                    index = previous_[i];
            }
            indices[i] = index;
            previous_[i] = index;
            // The reference is the averaged colour before dither, so the next frame's STILL test
            // compares like with like.
            ref[0] = p[0], ref[1] = p[1], ref[2] = p[2];
            if (diffuse) {
                // Floyd and Steinberg's weights (in sixteenths), damped a
                // little so that the noise stays low.
                const Rgb &c = palette_[index];
                // With r = 130 and c.r = 120, er = 70/8 = 8. The next pixel on the row gains 56
                // sixteenths and adds 56/16 = 3 to its red.
                const int er = (r - c.r) * 7 / 8, eg = (g - c.g) * 7 / 8, eb = (b - c.b) * 7 / 8;
                const int dir = reverse ? -1 : 1;
                auto spread = [&](int16_t *row, int dx, int weight) {
                    int16_t *e = row + static_cast<size_t>(x + 1 + dx) * 3;
                    e[0] = static_cast<int16_t>(e[0] + er * weight);
                    e[1] = static_cast<int16_t>(e[1] + eg * weight);
                    e[2] = static_cast<int16_t>(e[2] + eb * weight);
                };
                spread(here, dir, 7);
                spread(below, -dir, 3);
                spread(below, 0, 5);
                spread(below, dir, 1);
            }
        }
    }
    // From the second frame on, stillness and slack can keep earlier indices.
    have_previous_ = true;
}

namespace {

// Converts sRGB to CIE Lab: it undoes the sRGB gamma, goes to XYZ, and divides by the D65 white
// point.
std::array<double, 3> lab(const Rgb &c) {
    auto linear = [](double v) {
        v /= 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const double r = linear(c.r), g = linear(c.g), b = linear(c.b);
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

} // namespace

// Entry a*COLOURS+b is 1 when colours a and b are the same index or less than `level` apart in
// Lab; the table is symmetric. A `level` of 0 or less marks only the diagonal.
std::vector<uint8_t> tolerance_table(const Palette &palette, double level) {
    std::vector<std::array<double, 3>> labs;
    for (const Rgb &c : palette)
        labs.push_back(lab(c));
    std::vector<uint8_t> table(static_cast<size_t>(COLOURS) * COLOURS, 0);
    for (int a = 0; a < COLOURS; a++)
        for (int b = 0; b < COLOURS; b++) {
            const auto &p = labs[static_cast<size_t>(a)], &q = labs[static_cast<size_t>(b)];
            const double d =
                std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                          (p[2] - q[2]) * (p[2] - q[2]));
            table[static_cast<size_t>(a * COLOURS + b)] = a == b || d < level;
        }
    return table;
}

} // namespace kmov
