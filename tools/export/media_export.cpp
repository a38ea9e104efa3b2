/*
 * Writes an exported movie or sound file through FFmpeg, with the output name's extension choosing
 * a row of FORMATS that gives the muxer, the encoders and the pixel format. MediaExport::open
 * checks that this build has the needed encoders, then FfmpegExport::setup opens them, opens a
 * temporary file beside the target and writes the header. add_frame holds each picture until the
 * next one arrives, because only then is its time on screen known. add_sound only gathers samples,
 * which finish resamples and encodes in one go after flushing the video. finish then writes the
 * trailer and renames the temporary file over the target; the destructor frees everything and
 * deletes the temporary file unless that rename succeeded.
 */
#include "base/host.h"
#include "export/media_export.h"

#include "base/av_objects.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

namespace kmov {

namespace {

// One exportable format: what export_format reports, plus the FFmpeg muxer, the encoder names, the
// pixel format the pictures are converted to, and the video time base in seconds per tick.
struct FormatInfo {
    ExportFormat format;
    const char *muxer;
    const char *video_codec; // null: no pictures
    AVPixelFormat pixels;
    AVRational video_time_base;
    const char *audio_codec; // null: no sound
};

// Searched in order by format_of. GIF's time base is 1/100 s, so its picture times fall on
// hundredths; PAL8 rows take palette indices directly, and the other video rows go through RGB24
// and swscale.
const FormatInfo FORMATS[] = {
    {{"mp4", "H.264 with AAC", true, true}, "mp4", "libx264", AV_PIX_FMT_YUV420P, {1, 1000}, "aac"},
    {{"webm", "VP9 with Opus", true, true},
     "webm",
     "libvpx-vp9",
     AV_PIX_FMT_YUV420P,
     {1, 1000},
     "libopus"},
    {{"mkv", "FFV1 (lossless) with FLAC", true, true},
     "matroska",
     "ffv1",
     AV_PIX_FMT_BGR0,
     {1, 1000},
     "flac"},
    {{"gif", "GIF", true, false}, "gif", "gif", AV_PIX_FMT_PAL8, {1, 100}, nullptr},
    {{"apng", "animated PNG", true, false}, "apng", "apng", AV_PIX_FMT_PAL8, {1, 1000}, nullptr},
    {{"wav", "16-bit PCM sound", false, true},
     "wav",
     nullptr,
     AV_PIX_FMT_NONE,
     {1, 1},
     "pcm_s16le"},
    {{"flac", "FLAC sound", false, true}, "flac", nullptr, AV_PIX_FMT_NONE, {1, 1}, "flac"},
};

const FormatInfo *format_of(const std::string &path) {
    // Only the extension counts, compared without regard to case: "Clip.MP4" finds the mp4 row,
    // and a name with no extension finds none.
    std::string extension = utf8_path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const FormatInfo &info : FORMATS)
        if (extension == std::string(".") + info.format.extension)
            return &info;
    return nullptr;
}

class FfmpegExport : public MediaExport {
  public:
    ~FfmpegExport() override {
        avcodec_free_context(&video_);
        avcodec_free_context(&audio_);
        sws_freeContext(scale_);
        av_packet_free(&packet_);
        // The output is closed before the context is freed, so the temporary file is shut before
        // it may be removed below.
        if (format_ != nullptr) {
            if (format_->pb != nullptr)
                avio_closep(&format_->pb);
            avformat_free_context(format_);
        }
        // The player's failures come back as values (the harness runs it
        // guarded), so an export that fails always passes through here.
        std::error_code ignored;
        // finished_ is set only after the rename succeeds, so every earlier return leaves the
        // partial file, and it is deleted here.
        if (!finished_ && !temporary_.empty())
            std::filesystem::remove(utf8_path(temporary_), ignored);
    }

    Status setup(const std::string &path, const FormatInfo &info, int width, int height, double fps,
                 int sample_rate) {
        // Silences FFmpeg's logging for the whole process; failures reach the caller only through
        // the returned messages.
        av_log_set_level(AV_LOG_QUIET);
        out_ = path;
        info_ = &info;
        width_ = width;
        height_ = height;
        // The target is written only by the final rename, so it never holds a partial file; the
        // process id keeps two processes exporting to the same name apart.
        temporary_ = path + ".part" + std::to_string(process_id());
        packet_ = av_packet_alloc();
        // The muxer is named outright, so the ".part" suffix of the temporary name does not affect
        // the choice of format.
        if (avformat_alloc_output_context2(&format_, nullptr, info.muxer, temporary_.c_str()) < 0)
            return Error{"cannot make a " + std::string(info.format.extension) + " file"};
        if (info.video_codec != nullptr) {
            if (Status done = open_video(info, fps); !done)
                return done;
        }
        // A sound stream is made only when the movie has a positive sample rate; video is opened
        // first, so its stream comes first in the file.
        if (info.audio_codec != nullptr && sample_rate > 0) {
            if (Status done = open_audio(info, sample_rate); !done)
                return done;
        }
        // The encoders and streams must exist before the header is written, since
        // avformat_write_header needs every stream's parameters.
        int status = avio_open(&format_->pb, temporary_.c_str(), AVIO_FLAG_WRITE);
        if (status < 0)
            return file_error(path, "cannot write (" + av_error_text(status) + ")");
        status = avformat_write_header(format_, nullptr);
        if (status < 0)
            return file_error(path, "cannot start the file (" + av_error_text(status) + ")");
        return {};
    }

    Status add_frame(uint32_t time_ms, const uint8_t *pixels,
                     const std::array<Rgb, 256> &colours) override {
        // Formats without a video encoder ignore pictures.
        if (video_ == nullptr)
            return {};
        // The held frame is encoded only now, lasting from its own time until this frame's time,
        // e.g. 1000 ms then 1400 ms gives 400 ms.
        if (has_pending_) {
            if (Status done = encode_frame(pending_time_, time_ms - pending_time_); !done)
                return done;
        }
        // The indices and palette are copied, so the caller may reuse its buffers as soon as this
        // returns.
        pending_.assign(pixels, pixels + size_t(width_) * height_);
        pending_colours_ = colours;
        pending_time_ = time_ms;
        has_pending_ = true;
        return {};
    }

    void add_sound(const int16_t *samples, size_t count) override {
        sound_.insert(sound_.end(), samples, samples + count);
    }

    Status finish(uint32_t end_ms) override {
        if (video_ != nullptr) {
            if (has_pending_) {
                // The last picture lasts until end_ms, or 1 ms when end_ms is not after it: held
                // at 4000 with end 4500 gives 500 ms.
                uint32_t last = end_ms > pending_time_ ? end_ms - pending_time_ : 1;
                if (Status done = encode_frame(pending_time_, last); !done)
                    return done;
            }
            // A null frame makes the encoder give up the frames it still holds.
            if (Status done = drain(video_, video_stream_, nullptr); !done)
                return done;
        }
        // Sound is encoded only after all video has been sent; av_interleaved_write_frame
        // interleaves the two streams' packets by time.
        if (audio_ != nullptr) {
            if (Status done = encode_sound(); !done)
                return done;
        }
        int status = av_write_trailer(format_);
        if (status < 0)
            return file_error(out_, "cannot finish the file (" + av_error_text(status) + ")");
        // The file is closed before the rename, so the final name appears only once everything has
        // been written.
        avio_closep(&format_->pb);
        std::error_code code;
        std::filesystem::rename(utf8_path(temporary_), utf8_path(out_), code);
        if (code)
            return file_error(out_, code.message());
        finished_ = true;
        return {};
    }

  private:
    Status open_video(const FormatInfo &info, double fps) {
        const AVCodec *codec = avcodec_find_encoder_by_name(info.video_codec);
        if (codec == nullptr)
            return Error{std::string("this FFmpeg has no ") + info.video_codec + " encoder"};
        video_ = avcodec_alloc_context3(codec);
        // 4:2:0 needs even sides: the picture is padded by its last row and
        // column.
        bool halved = info.pixels == AV_PIX_FMT_YUV420P;
        // (n + 1) & ~1 rounds up to even: 321 x 241 becomes 322 x 242, while the other pixel
        // formats keep the source size.
        video_->width = halved ? (width_ + 1) & ~1 : width_;
        video_->height = halved ? (height_ + 1) & ~1 : height_;
        video_->pix_fmt = info.pixels;
        video_->time_base = info.video_time_base;
        // A rate of 0 or less counts as 15 fps; av_d2q makes a fraction whose terms are at most
        // 1000.
        video_->framerate = av_d2q(fps > 0 ? fps : 15, 1000);
        // A keyframe every two seconds' worth of frames: 25 fps gives 50, an unknown rate gives
        // 30, and the result is never below 1.
        video_->gop_size = std::max(1, int(fps > 0 ? fps * 2 : 30));
        video_->thread_count = 2;
        if (halved) {
            // Tags the stream as BT.601 with limited range.
            video_->colorspace = AVCOL_SPC_SMPTE170M;
            video_->color_range = AVCOL_RANGE_MPEG;
        }
        // Both encoders are run at a constant quality (crf) rather than a bit rate; for VP9,
        // bit_rate 0 leaves crf alone in control.
        if (std::string(info.video_codec) == "libx264") {
            av_opt_set(video_->priv_data, "preset", "medium", 0);
            av_opt_set(video_->priv_data, "crf", "18", 0);
        } else if (std::string(info.video_codec) == "libvpx-vp9") {
            video_->bit_rate = 0;
            av_opt_set(video_->priv_data, "crf", "30", 0);
            av_opt_set(video_->priv_data, "deadline", "good", 0);
            av_opt_set(video_->priv_data, "cpu-used", "4", 0);
            av_opt_set(video_->priv_data, "row-mt", "1", 0);
        }
        // Containers that ask for global headers get codec setup in the stream parameters instead
        // of in the packets.
        if (format_->oformat->flags & AVFMT_GLOBALHEADER)
            video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int status = avcodec_open2(video_, codec, nullptr);
        if (status < 0)
            return Error{std::string("cannot open the ") + info.video_codec + " encoder (" +
                         av_error_text(status) + ")"};
        // The stream copies the opened encoder's parameters, so it has to follow avcodec_open2.
        video_stream_ = avformat_new_stream(format_, nullptr);
        avcodec_parameters_from_context(video_stream_->codecpar, video_);
        video_stream_->time_base = video_->time_base;
        // PAL8 frames are filled with indices directly. The other formats convert from RGB24 at
        // the already padded size, so the scaler changes only the pixel format, never the size.
        if (info.pixels != AV_PIX_FMT_PAL8) {
            scale_ = sws_getContext(video_->width, video_->height, AV_PIX_FMT_RGB24, video_->width,
                                    video_->height, info.pixels,
                                    SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                    nullptr, nullptr);
            if (scale_ == nullptr)
                return Error{"cannot convert the pictures"};
        }
        return {};
    }

    Status open_audio(const FormatInfo &info, int sample_rate) {
        const AVCodec *codec = avcodec_find_encoder_by_name(info.audio_codec);
        if (codec == nullptr)
            return Error{std::string("this FFmpeg has no ") + info.audio_codec + " encoder"};
        audio_ = avcodec_alloc_context3(codec);
        int rate = sample_rate;
        // An encoder with a fixed list of rates gets the movie's rate when that rate is listed,
        // else its highest; e.g. 22050 against a list of 8000 to 48000 without it gives 48000.
        if (codec->supported_samplerates != nullptr) {
            // The movie's rate when the encoder takes it, else its highest.
            int best = 0;
            bool found = false;
            for (const int *r = codec->supported_samplerates; *r != 0; r++) {
                found = found || *r == sample_rate;
                best = std::max(best, *r);
            }
            rate = found ? sample_rate : best;
        }
        audio_->sample_rate = rate;
        // The encoder's first sample format is used unless it accepts S16, which then matches the
        // movie's samples.
        audio_->sample_fmt =
            codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        for (const AVSampleFormat *f = codec->sample_fmts; f != nullptr && *f != -1; f++)
            if (*f == AV_SAMPLE_FMT_S16)
                audio_->sample_fmt = AV_SAMPLE_FMT_S16;
        audio_->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        // One tick per sample, so audio pts below are sample counts.
        audio_->time_base = {1, rate};
        if (std::string(info.audio_codec) == "aac" || std::string(info.audio_codec) == "libopus")
            audio_->bit_rate = 96000;
        if (format_->oformat->flags & AVFMT_GLOBALHEADER)
            audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int status = avcodec_open2(audio_, codec, nullptr);
        if (status < 0)
            return Error{std::string("cannot open the ") + info.audio_codec + " encoder (" +
                         av_error_text(status) + ")"};
        audio_stream_ = avformat_new_stream(format_, nullptr);
        avcodec_parameters_from_context(audio_stream_->codecpar, audio_);
        audio_stream_->time_base = audio_->time_base;
        // The movie's own rate, which encode_sound converts from.
        input_rate_ = sample_rate;
        return {};
    }

    // The pending frame, shown at `time_ms` for `duration_ms`.
    Status encode_frame(uint32_t time_ms, uint32_t duration_ms) {
        AVFrame *frame = av_frame_alloc();
        frame->format = video_->pix_fmt;
        frame->width = video_->width;
        frame->height = video_->height;
        if (av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            return Error{"out of memory"};
        }
        // Indices are copied row by row because frame rows may be wider than the picture
        // (linesize); the second plane is the 256-entry palette as opaque 0xAARRGGBB words.
        if (video_->pix_fmt == AV_PIX_FMT_PAL8) {
            for (int y = 0; y < height_; y++)
                std::copy_n(pending_.data() + size_t(y) * width_, width_,
                            frame->data[0] + size_t(y) * frame->linesize[0]);
            uint32_t *palette = reinterpret_cast<uint32_t *>(frame->data[1]);
            for (int i = 0; i < 256; i++)
                palette[i] = 0xff000000u | uint32_t(pending_colours_[i].r) << 16 |
                             uint32_t(pending_colours_[i].g) << 8 | pending_colours_[i].b;
        } else {
            // The padded last row and column repeat the picture's last ones through the min calls;
            // each index is looked up in the palette to give RGB24 for swscale.
            const int w = video_->width, h = video_->height;
            std::vector<uint8_t> rgb(size_t(w) * h * 3);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    const Rgb &c =
                        pending_colours_[pending_[size_t(std::min(y, height_ - 1)) * width_ +
                                                  std::min(x, width_ - 1)]];
                    uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
                    p[0] = c.r;
                    p[1] = c.g;
                    p[2] = c.b;
                }
            const uint8_t *planes[1] = {rgb.data()};
            int strides[1] = {w * 3};
            sws_scale(scale_, planes, strides, 0, h, frame->data, frame->linesize);
        }
        // Milliseconds become codec ticks, and each pts is kept at least one past the last: in
        // GIF's 1/100 time base, 1000 ms and 1004 ms give 100 and then 101 rather than 100 twice.
        int64_t pts = av_rescale_q(time_ms, {1, 1000}, video_->time_base);
        pts = std::max(pts, last_pts_ + 1);
        last_pts_ = pts;
        frame->pts = pts;
        // The duration in ticks, at least 1, is remembered under its pts so that drain can give it
        // to a packet the encoder leaves without one.
        frame_duration_ =
            std::max<int64_t>(1, av_rescale_q(duration_ms, {1, 1000}, video_->time_base));
        frame->pkt_duration = frame_duration_;
        durations_[pts] = frame_duration_;
        Status drained = drain(video_, video_stream_, frame);
        av_frame_free(&frame);
        return drained;
    }

    // Sends `frame` (null: the end) and writes every packet that comes out.
    Status drain(AVCodecContext *codec, AVStream *stream, AVFrame *frame) {
        int status = avcodec_send_frame(codec, frame);
        if (status < 0)
            return Error{"cannot encode (" + av_error_text(status) + ")"};
        // Reads packets until the encoder needs more input (EAGAIN) or has nothing left (EOF);
        // av_interleaved_write_frame takes the packet's data, leaving packet_ free for the next
        // one.
        while ((status = avcodec_receive_packet(codec, packet_)) == 0) {
            // Every picture keeps its time on screen, the last one too: an
            // encoder that gives its packets no duration (x264) would leave
            // the last picture none, and a decoder would drop it.
            if (codec == video_) {
                auto known = durations_.find(packet_->pts);
                if (packet_->duration == 0 && known != durations_.end())
                    packet_->duration = known->second;
                // The entry is erased whether it was used or not, so durations_ holds only frames
                // still inside the encoder.
                if (known != durations_.end())
                    durations_.erase(known);
            }
            // Packets carry the codec's time base, and the muxer may have set another one for the
            // stream when the header was written.
            av_packet_rescale_ts(packet_, codec->time_base, stream->time_base);
            packet_->stream_index = stream->index;
            status = av_interleaved_write_frame(format_, packet_);
            if (status < 0)
                return file_error(out_, "cannot write (" + av_error_text(status) + ")");
        }
        // EAGAIN and EOF are the loop's normal ends; any other code is a failure.
        if (status != AVERROR(EAGAIN) && status != AVERROR_EOF)
            return Error{"cannot encode (" + av_error_text(status) + ")"};
        return {};
    }

    Status encode_sound() {
        // The whole sound in the encoder's format and rate, then in frames.
        SwrContext *resample = nullptr;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        // Converts mono S16 at the movie's rate into the encoder's sample format and rate.
        if (swr_alloc_set_opts2(&resample, &mono, audio_->sample_fmt, audio_->sample_rate, &mono,
                                AV_SAMPLE_FMT_S16, input_rate_, 0, nullptr) < 0 ||
            swr_init(resample) < 0) {
            swr_free(&resample);
            return Error{"cannot convert the sound"};
        }
        const int bytes = av_get_bytes_per_sample(audio_->sample_fmt);
        std::vector<uint8_t> converted;
        // Input goes in blocks of 4096 samples; the pass after the last block sends null input,
        // which flushes the samples the resampler still holds.
        const size_t step = 4096;
        for (size_t at = 0;; at += step) {
            bool last = at >= sound_.size();
            int in_count = last ? 0 : int(std::min(step, sound_.size() - at));
            // Room for what swr expects this input to yield, plus a margin of 16 samples.
            int room = swr_get_out_samples(resample, in_count) + 16;
            std::vector<uint8_t> out(size_t(room) * bytes);
            uint8_t *out_planes[1] = {out.data()};
            const uint8_t *in_planes[1] = {
                last ? nullptr : reinterpret_cast<const uint8_t *>(sound_.data() + at)};
            int made =
                swr_convert(resample, out_planes, room, last ? nullptr : in_planes, in_count);
            if (made > 0)
                converted.insert(converted.end(), out.begin(), out.begin() + made * bytes);
            if (last)
                break;
        }
        swr_free(&resample);

        const size_t samples = converted.size() / bytes;
        // An encoder that reports no fixed frame size gets 2048 samples a frame; with a fixed size
        // every frame is full except possibly the last.
        const size_t frame_size = audio_->frame_size > 0 ? size_t(audio_->frame_size) : 2048;
        for (size_t at = 0; at < samples; at += frame_size) {
            AVFrame *frame = av_frame_alloc();
            frame->format = audio_->sample_fmt;
            frame->sample_rate = audio_->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &audio_->ch_layout);
            frame->nb_samples = int(std::min(frame_size, samples - at));
            if (av_frame_get_buffer(frame, 0) < 0) {
                av_frame_free(&frame);
                return Error{"out of memory"};
            }
            std::copy_n(converted.data() + at * bytes, size_t(frame->nb_samples) * bytes,
                        frame->data[0]);
            // pts counts samples in the 1/rate time base, e.g. the third 1024-sample frame starts
            // at 2048.
            frame->pts = int64_t(at);
            Status drained = drain(audio_, audio_stream_, frame);
            av_frame_free(&frame);
            if (!drained)
                return drained;
        }
        // The null frame flushes the audio encoder's last packets.
        return drain(audio_, audio_stream_, nullptr);
    }

    const FormatInfo *info_ = nullptr;
    std::string out_, temporary_;
    int width_ = 0, height_ = 0, input_rate_ = 0;
    AVFormatContext *format_ = nullptr;
    AVCodecContext *video_ = nullptr, *audio_ = nullptr;
    AVStream *video_stream_ = nullptr, *audio_stream_ = nullptr;
    SwsContext *scale_ = nullptr;
    AVPacket *packet_ = nullptr;
    std::vector<uint8_t> pending_;
    std::array<Rgb, 256> pending_colours_{};
    uint32_t pending_time_ = 0;
    bool has_pending_ = false, finished_ = false;
    // last_pts_ starts at -1, so the first frame may have pts 0.
    int64_t last_pts_ = -1, frame_duration_ = 1;
    std::map<int64_t, int64_t> durations_; // pts -> time on screen, of frames not yet written
    std::vector<int16_t> sound_;
};

} // namespace

namespace {

// The encoders a format needs that this build's FFmpeg lacks (libx264 and
// libvpx with libopus are external libraries, not in every build), or
// nothing.
std::string missing_encoders(const FormatInfo &info) {
    std::string missing;
    // Both encoders are checked so that one message can name both, e.g. "ffv1 and flac".
    for (const char *codec : {info.video_codec, info.audio_codec})
        if (codec != nullptr && avcodec_find_encoder_by_name(codec) == nullptr)
            missing += (missing.empty() ? "" : " and ") + std::string(codec);
    return missing;
}

std::string offered_names() {
    std::string names;
    // Lists only the formats this build can write, in FORMATS order, as ".mp4, .gif" and so on.
    for (const FormatInfo &info : FORMATS)
        if (missing_encoders(info).empty())
            names += (names.empty() ? "" : ", ") + std::string(".") + info.format.extension;
    return names;
}

} // namespace

Expected<ExportFormat> export_format(const std::string &path) {
    const FormatInfo *info = format_of(path);
    // A usage error that carries the path, so the message can name the file.
    if (info == nullptr)
        return Error{"the name says no format kmov exports (" + offered_names() + ")",
                     ErrorClass::usage, path};
    if (std::string missing = missing_encoders(*info); !missing.empty())
        return Error{std::string(".") + info->format.extension + " (" + info->format.what +
                         ") is not in this build of kmov: its FFmpeg has no " + missing +
                         " encoder (it exports " + offered_names() + ")",
                     ErrorClass::usage, path};
    return info->format;
}

Expected<std::unique_ptr<MediaExport>> MediaExport::open(const std::string &path, int width,
                                                         int height, double fps, int sample_rate) {
    const FormatInfo *info = format_of(path);
    // export_format repeats the lookup only to give the same messages; once it succeeds, info is
    // not null.
    if (Expected<ExportFormat> format = export_format(path); !format)
        return format.error();
    auto writer = std::make_unique<FfmpegExport>();
    // On failure the writer is destroyed here, and its destructor removes any temporary file that
    // setup created.
    if (Status set_up = writer->setup(path, *info, width, height, fps, sample_rate); !set_up)
        return set_up.error();
    return std::unique_ptr<MediaExport>(std::move(writer));
}

} // namespace kmov
