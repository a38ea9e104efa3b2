// The picture stages of the encoder, each a function of plain data:
//
//   scan_pictures    pass 1: every frame read once, into the colour
//                    histogram and the count; no frame is kept (pass 2
//                    reads the input again), so the memory does not grow
//                    with the input's length
//   pick_palette     the palette: imposed (--palette) or chosen from the
//                    histogram
//   code_pictures    pass 2: each frame mapped onto the palette, coded,
//                    checked by decoding it with the player's decoder, and
//                    measured against its source; the three run on threads
//                    of their own, a few frames apart
#ifndef KMOV_TOOLS_ENCODE_PICTURES_H
#define KMOV_TOOLS_ENCODE_PICTURES_H

#include "base/error.h"
#include "encode/media_input.h"
#include "encode/palette.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kmov {

struct Progress {
    // Called after each frame of each pass: pass 1 reads, pass 2 codes.
    // `total` is 0 while it is not known.
    std::function<void(int pass, int done, int total, uint64_t bytes)> update;
};

// Where the pictures come from: the request's inputs, or one black picture
// of black_width x black_height (a movie of sound alone without a cover).
struct PictureInput {
    VideoRequest request;
    bool black = false;
    int black_width = 0, black_height = 0;
    std::string name; // the inputs as messages name them
};

Expected<std::unique_ptr<VideoReader>> open_pictures(const PictureInput &input);

struct PictureScan {
    int width = 0, height = 0;
    int count = 0;             // frames read
    ColourHistogram histogram; // empty unless asked for
    // Of the pixels of each frame from the third on, the share whose green
    // moved a little (1 to GRAIN_STEP) since the frame before, the other way
    // from its last small move, on average: grain and sensor noise flicker
    // up and down (near 0.4 for pure noise); drawn pictures stay or jump,
    // and smooth motion drifts one way (both near 0).
    double grain = 0;
};

// The largest step of a channel between frames that counts as grain.
constexpr int GRAIN_STEP = 12;

// Pass 1. With `histogram` false the colours are not counted (an imposed
// palette needs none). With more than one thread the input is read on a
// thread of its own.
Expected<PictureScan> scan_pictures(const PictureInput &input, bool histogram,
                                    const Progress &progress, int threads = 1);

// The palette of the movie: the one in `palette_file` when it is named,
// else one chosen from the scan's histogram.
Expected<Palette> pick_palette(const PictureScan &scan, const std::string &palette_file);

struct PictureCoding {
    Palette palette{};
    Dither dither = Dither::Diffusion;
    int denoise = 0;         // RemapOptions' level
    double lossy = 0;        // 0: exact; else the colour tolerance (delta E)
    int frames = 0;          // frames of the movie: scan.count, or more while the sound plays on
    std::string frames_file; // also write the decoded frames here (raw RGB24), or ""
    int threads = 0;         // threads of the second pass; 0: one per core
};

// The threads a request of `requested` gives: itself, or one per core for 0.
int encoder_threads(int requested);

struct CodedPictures {
    // One per frame of the movie: its codes, or empty for a frame that only
    // shows the previous picture again.
    std::vector<std::vector<uint8_t>> payloads;
    uint64_t video_bytes = 0;
    double squared_error = 0; // summed over the pictures, RGB
    double ssim = 0;          // summed over the pictures
    double seconds = 0;       // the pass's time
};

// Pass 2 over the scan's pictures, read again from the input. Frames past
// scan.count show the last picture again. With one thread everything runs
// on the caller's; with two, reading and mapping run ahead on another; with
// three or more, the coding on a third.
Expected<CodedPictures> code_pictures(const PictureScan &scan, const PictureInput &input,
                                      const PictureCoding &coding, const Progress &progress);

} // namespace kmov

#endif
