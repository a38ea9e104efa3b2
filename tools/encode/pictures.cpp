#include "base/host.h"
#include "encode/pictures.h"

#include "encode/frame_check.h"
#include "encode/frame_coder.h"
#include "encode/metrics.h"

#include "encode/frame_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <thread>

namespace kmov {

Expected<std::unique_ptr<VideoReader>> open_pictures(const PictureInput &input) {
    if (input.black)
        return VideoReader::black(input.black_width, input.black_height);
    return VideoReader::open(input.request);
}

namespace {

// Frames waiting between two stages: enough to smooth out frames that take
// longer than others, few enough to keep the memory small.
constexpr size_t QUEUED_FRAMES = 4;

} // namespace

Expected<PictureScan> scan_pictures(const PictureInput &input, bool histogram,
                                    const Progress &progress, int threads) {
    auto opened = open_pictures(input);
    if (!opened)
        return opened.error();
    std::unique_ptr<VideoReader> reader = std::move(*opened);
    PictureScan scan;
    scan.width = reader->width();
    scan.height = reader->height();
    const size_t pixels = static_cast<size_t>(scan.width) * static_cast<size_t>(scan.height);
    std::vector<uint8_t> before;
    std::vector<int8_t> last_move(pixels, 0); // per pixel: the sign of green's last small move
    uint64_t reversed = 0;
    auto count = [&](std::vector<uint8_t> &rgba) {
        if (histogram)
            scan.histogram.add(rgba.data(), pixels);
        if (scan.count > 0) {
            for (size_t i = 0; i < pixels; i++) {
                const int d = rgba[i * 4 + 1] - before[i * 4 + 1];
                if (d == 0 || std::abs(d) > GRAIN_STEP) {
                    last_move[i] = 0;
                    continue;
                }
                const int8_t sign = d > 0 ? 1 : -1;
                reversed += last_move[i] == -sign;
                last_move[i] = sign;
            }
        }
        std::swap(rgba, before);
        scan.count++;
        if (progress.update)
            progress.update(1, scan.count, 0, 0);
    };
    if (encoder_threads(threads) == 1) {
        std::vector<uint8_t> rgba;
        for (;;) {
            auto more = reader->next(rgba);
            if (!more)
                return more.error();
            if (!*more)
                break;
            count(rgba);
        }
    } else {
        // The input is read and decoded on a thread of its own, ahead.
        FrameQueue<std::vector<uint8_t>> frames(QUEUED_FRAMES);
        std::optional<Error> failure;
        std::thread reading([&] {
            for (;;) {
                std::vector<uint8_t> rgba;
                auto more = reader->next(rgba);
                if (!more)
                    failure = more.error();
                if (!more || !*more || !frames.put(std::move(rgba)))
                    break;
            }
            frames.close();
        });
        while (std::optional<std::vector<uint8_t>> rgba = frames.take())
            count(*rgba);
        reading.join();
        if (failure)
            return *failure;
    }
    if (scan.count > 2)
        scan.grain = static_cast<double>(reversed) / static_cast<double>(pixels) / (scan.count - 2);
    return scan;
}

Expected<Palette> pick_palette(const PictureScan &scan, const std::string &palette_file) {
    if (palette_file.empty())
        return choose_palette(scan.histogram);
    return load_palette(palette_file);
}

namespace {

// A frame on its way through the second pass: read and mapped onto the
// palette, then coded, then checked and measured.
struct FrameWork {
    int index = 0;
    std::vector<uint8_t> rgba;    // the source
    std::vector<uint8_t> indices; // mapped onto the palette
    std::vector<uint8_t> codes;
    std::vector<uint8_t> model; // the coder's buffer after the codes
    std::optional<Error> error; // the input failed here: nothing follows
};

// The three stages of the second pass. Each keeps its own state from frame
// to frame, so each runs on one thread at a time, in frame order.
class SecondPass {
  public:
    SecondPass(const PictureScan &scan, const PictureInput &input, const PictureCoding &coding)
        : input_(input), coding_(coding), pictures_(scan.count), width_(scan.width),
          height_(scan.height),
          pixels_(static_cast<size_t>(scan.width) * static_cast<size_t>(scan.height)),
          remapper_(coding.palette, RemapOptions{coding.dither, coding.denoise}, scan.width,
                    scan.height),
          coder_(scan.width, scan.height), check_(scan.width, scan.height),
          decoded_rgb_(pixels_ * 3) {
        if (coding.lossy > 0) {
            tolerance_ = tolerance_table(coding.palette, coding.lossy);
            coder_options_.tolerance = tolerance_.data();
        }
    }

    Status open() {
        auto opened = open_pictures(input_);
        if (!opened)
            return opened.error();
        reader_ = std::move(*opened);
        if (!coding_.frames_file.empty()) {
            frames_out_.reset(open_file(coding_.frames_file, "wb"));
            if (!frames_out_)
                return Error{coding_.frames_file + ": cannot create"};
        }
        return {};
    }

    // Stage 1: the next frame read and mapped, or its error.
    FrameWork prepare(int f) {
        FrameWork work;
        work.index = f;
        auto more = reader_->next(work.rgba);
        if (!more)
            work.error = more.error();
        else if (!*more)
            work.error = Error{input_.name + ": gave fewer pictures the second time it was read"};
        else
            remapper_.remap(work.rgba.data(), work.indices);
        return work;
    }

    // Stage 2: the frame's codes, and the buffer they leave.
    void code(FrameWork &work) {
        work.codes = coder_.code_frame(work.indices, work.index == 0, coder_options_);
        work.model = coder_.model().bytes();
    }

    // Stage 3: decoded with the player's decoder, compared with what the
    // coder meant, measured and kept.
    Status check(FrameWork &work, CodedPictures &out, const Progress &progress) {
        const int f = work.index;
        before_ = check_.buffer();
        const std::string fault = check_.decode(work.codes);
        if (!fault.empty() || check_.buffer() != work.model)
            return Error{"internal error: frame " + std::to_string(f) +
                         " does not decode as it was coded" + (fault.empty() ? "" : ": " + fault) +
                         " (please report this)"};
        const std::vector<uint8_t> shown = check_.pixels();
        const Palette &palette = coding_.palette;
        for (size_t i = 0; i < pixels_; i++) {
            const Rgb &c = palette[shown[i]];
            decoded_rgb_[i * 3] = c.r, decoded_rgb_[i * 3 + 1] = c.g, decoded_rgb_[i * 3 + 2] = c.b;
        }
        out.squared_error += frame_squared_error(work.rgba.data(), decoded_rgb_.data(), pixels_);
        out.ssim += frame_ssim(work.rgba.data(), decoded_rgb_.data(), width_, height_);
        if (!write_frame())
            return Error{coding_.frames_file + ": cannot write"};
        // A frame that changes nothing (a still stretch) is only shown again:
        // its "vblt" needs no "vdat", which at 640 pixels a row would cost
        // at least 6 bytes a row in skips.
        if (f > 0 && check_.buffer() == before_)
            work.codes.clear();
        out.video_bytes += work.codes.size();
        out.payloads.push_back(std::move(work.codes));
        if (progress.update)
            progress.update(2, f + 1, pictures_, out.video_bytes);
        return {};
    }

    // The last picture held while the sound plays on: shown again, no codes.
    Status hold(CodedPictures &out) {
        for (int f = pictures_; f < coding_.frames; f++) {
            out.payloads.emplace_back();
            if (!write_frame())
                return Error{coding_.frames_file + ": cannot write"};
        }
        return {};
    }

    int pictures() const { return pictures_; }

  private:
    bool write_frame() {
        return !frames_out_ || std::fwrite(decoded_rgb_.data(), 1, decoded_rgb_.size(),
                                           frames_out_.get()) == decoded_rgb_.size();
    }

    const PictureInput &input_;
    const PictureCoding &coding_;
    int pictures_, width_, height_;
    size_t pixels_;
    std::unique_ptr<VideoReader> reader_;
    Remapper remapper_;
    std::vector<uint8_t> tolerance_;
    CoderOptions coder_options_;
    FrameCoder coder_;
    FrameCheck check_;
    std::vector<uint8_t> decoded_rgb_, before_;
    std::unique_ptr<FILE, int (*)(FILE *)> frames_out_{nullptr, std::fclose};
};

} // namespace

int encoder_threads(int requested) {
    if (requested > 0)
        return requested;
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

Expected<CodedPictures> code_pictures(const PictureScan &scan, const PictureInput &input,
                                      const PictureCoding &coding, const Progress &progress) {
    const auto began = std::chrono::steady_clock::now();
    SecondPass pass(scan, input, coding);
    if (Status opened = pass.open(); !opened)
        return opened.error();
    CodedPictures out;
    const int pictures = pass.pictures();
    const int threads = encoder_threads(coding.threads);
    if (threads == 1) {
        for (int f = 0; f < pictures; f++) {
            FrameWork work = pass.prepare(f);
            if (work.error)
                return *work.error;
            pass.code(work);
            if (Status checked = pass.check(work, out, progress); !checked)
                return checked.error();
        }
    } else {
        // Reading and mapping run ahead on a thread of their own; with three
        // threads or more the coding runs on another, and this one checks.
        FrameQueue<FrameWork> prepared(QUEUED_FRAMES), coded(QUEUED_FRAMES);
        std::thread reading([&] {
            for (int f = 0; f < pictures; f++) {
                FrameWork work = pass.prepare(f);
                const bool failed = work.error.has_value();
                if (!prepared.put(std::move(work)) || failed)
                    break;
            }
            prepared.close();
        });
        std::thread coding_thread;
        FrameQueue<FrameWork> *checked_from = &prepared;
        if (threads >= 3) {
            checked_from = &coded;
            coding_thread = std::thread([&] {
                while (std::optional<FrameWork> work = prepared.take()) {
                    if (!work->error)
                        pass.code(*work);
                    if (!coded.put(std::move(*work)))
                        break;
                }
                prepared.close();
                coded.close();
            });
        }
        std::optional<Error> failure;
        while (std::optional<FrameWork> work = checked_from->take()) {
            if (work->error) {
                failure = work->error;
                break;
            }
            if (threads < 3)
                pass.code(*work);
            if (Status checked = pass.check(*work, out, progress); !checked) {
                failure = checked.error();
                break;
            }
        }
        prepared.close();
        coded.close();
        reading.join();
        if (coding_thread.joinable())
            coding_thread.join();
        if (failure)
            return *failure;
    }
    if (Status held = pass.hold(out); !held)
        return held.error();
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return out;
}

} // namespace kmov
