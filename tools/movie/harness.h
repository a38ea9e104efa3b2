// The one way into the player from outside it. The tools, the fuzz targets
// and the benchmarks reach the player's process-wide state only through
// these calls, on the headless backend:
//
// - decode one "vdat" payload with the player's decoder over a buffer of
//   the caller's (harness_decode_payload, PayloadStream), and one "adat"
//   block with its sound decoder (harness_decode_sound_block);
// - read a movie's header, palette and record stream with the player's
//   own reader (harness_read_head, harness_walk_records);
// - play a movie to its end with its frames and sound handed out
//   (play_headless), a turn at a time where the caller drives the loop
//   (harness_play_turn);
// - run the player guarded (harness_run_guarded), so that its fatal error,
//   which would show a box and end the process, comes back as a value
//   carrying the player's own message.
//
// A movie is damaged, for the tools, when the player refuses it in such a
// run: no rule of the player's is restated here.
//
// The movie is always the caller's bytes in memory (a file read once): the
// player opens them through its own file calls, as the file it would read.
#ifndef KMOV_TOOLS_MOVIE_HARNESS_H
#define KMOV_TOOLS_MOVIE_HARNESS_H

#include "base/error.h"
#include "movie/writer.h"

#include "player/movie_format.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kmov {

// ---- Guarded runs ----------------------------------------------------------------

// Runs body(context) with the player's fatal error caught: returns true when
// the body returned, false when the player reported a failure, whose text
// (code page 932 bytes, as the player's box shows them) is then put in
// *message. The body must hold nothing that needs destroying: a failure
// leaves it by a jump from inside the box. Afterwards the movie is closed,
// the event table and the pump's flags are cleared and fatal_error may show
// a box again. A body that sets fatal_error_shown runs as if a box were
// already up: every failure then returns to its caller, which goes on.
bool harness_run_guarded(void (*body)(void *), void *context, std::string *message = nullptr);

// True when the player holds nothing: no movie, file, ring, bitmap, device
// or palette. What a guarded run must leave behind.
bool harness_player_at_rest();

// ---- Reading ---------------------------------------------------------------------

// The header and palette of the movie at `offset` in `file`, read by the
// player's reader. `magic` is false when the header's magic is not "kMov"
// (the words are read all the same). An Error when the player cannot read
// them (its message).
struct MovieHead {
    MovieHeader header{};
    Palette palette{};
    bool magic = false;
};
Expected<MovieHead> harness_read_head(std::span<const uint8_t> file, int64_t offset);

// Walks the record stream of the movie at `offset` in `file` with the
// player's walker (movie_walk_records), calling `visit` for each record
// with the file offset of its payload. Returns the walker's MOVIE_WALK_*
// result and sets *end_offset; an Error when the player cannot read it.
Expected<int> harness_walk_records(std::span<const uint8_t> file, int64_t offset,
                                   const std::function<void(const RecordHeader &)> &visit,
                                   int64_t *end_offset);

// ---- Decoding ----------------------------------------------------------------------

// What the decoder left of a payload.
struct PayloadDecode {
    int32_t length_left = 0;   // the record's length not consumed (0 when whole)
    int32_t ring_left = 0;     // bytes still held in the ring
    int32_t ring_position = 0; // the ring's read index afterwards
};

// Decodes one payload with the player's decoder, in place over `frame`
// (height rows of `stride` bytes, `width` pixels wide). The ring holds
// exactly the payload, starting at array index ring_start (masked), with no
// file behind it, and the record says `length` bytes. nullopt when the ring
// cannot be had.
std::optional<PayloadDecode> harness_decode_payload(uint8_t *frame, int32_t width, int32_t height,
                                                    int32_t stride,
                                                    std::span<const uint8_t> payload,
                                                    int32_t length, int32_t ring_start = 0);

// Payloads laid one after the other in the player's ring, each padded to a
// multiple of 4 as a record's would be, to be decoded again and again (the
// decoder's benchmark). Holds the ring while it lives; one at a time.
class PayloadStream {
  public:
    explicit PayloadStream(const std::vector<std::vector<uint8_t>> &payloads);
    ~PayloadStream();
    PayloadStream(const PayloadStream &) = delete;
    PayloadStream &operator=(const PayloadStream &) = delete;

    bool ok() const { return ok_; }
    // Decodes every payload in order over `frame`, from the ring's start.
    void decode_all(uint8_t *frame, int32_t width, int32_t height, int32_t stride);

  private:
    std::vector<int32_t> lengths_;
    int32_t total_ = 0;
    bool ok_ = false;
};

// Decodes one "adat" block's codes with the player's sound decoder: `count`
// samples (1 to 65535) at `ldp` 4 or 6, read from `codes` as a record's
// payload of codes.size() bytes (zeros past its end, as the player reads
// them). nullopt when the player refuses (another ldp) or `count` is out
// of range. Runs guarded; not while a playback is under way.
std::optional<std::vector<int16_t>> harness_decode_sound_block(std::span<const uint8_t> codes,
                                                               int ldp, int count);

// The sound decoder over a stream of "adat" payloads, as a movie's
// records would hand them over: wave output opened with the header's
// `ldp`, `samples_per_buffer` and `buffer_pairs` (on a device when
// `device`), the stream in the ring, then each block decoded in order.
// With `box_up` the run goes on as if an error box were already shown (see
// harness_run_guarded).
struct SoundStreamSetup {
    int ldp = 4;
    int samples_per_buffer = 0;
    int buffer_pairs = 0;
    bool device = true;
    bool box_up = false;
};
struct SoundBlockRequest {
    uint32_t param = 0;          // the record's param: samples in the block
    int32_t length = 0;          // the record's length
    bool complete_first = false; // the device hands back its oldest buffer first
};
// What one block did.
struct SoundBlockDecode {
    bool had_free_buffer = false; // a buffer was free when the block came
    bool queued = false;          // it queued a buffer
    std::vector<int16_t> samples; // the buffer it queued
    int32_t length_left = 0;      // the record's length not consumed
    int32_t ring_left = 0;        // bytes still held in the ring
    int32_t ring_position = 0;    // the ring's read index (masked)
};
struct SoundStreamDecode {
    bool opened = false;   // wave output was set up (false: the player gave up, silently)
    bool device = false;   // it has a device
    int bits = 0;          // the decoder's code size, 4 or 6; 0 for none
    int32_t ring_mask = 0; // the ring's index mask: capacity - 1
    std::vector<SoundBlockDecode> blocks;
};
// The blocks' results, or the player's message when it refuses (an ldp it
// does not take, a ring it cannot have).
Expected<SoundStreamDecode> harness_decode_sound_stream(const SoundStreamSetup &setup,
                                                        std::span<const uint8_t> stream,
                                                        std::span<const SoundBlockRequest> blocks);

// ---- Playing -----------------------------------------------------------------------

// One turn of headless playback: the clock goes straight to the pending
// record's due time, the pump turns once, and every queued wave buffer is
// completed (so no block is dropped for want of a free one).
void harness_play_turn();

struct PresentedFrame {
    uint32_t time_ms; // headless clock when it was presented (0 = first frame)
    int width, height;
    const uint8_t *pixels; // width * height palette indices, rows without padding
    const std::array<Rgb, 256> *colours;
};

struct PlaybackLimits {
    uint64_t max_records = 10'000'000; // ends a playback that would not end
    // Reaching max_records is an Error; when false, the playback just stops
    // there (PlaybackResult::ended false), as for a movie cut short whose
    // player waits at the cut for records that never come.
    bool limit_is_error = true;
};

struct PlaybackResult {
    uint64_t frames = 0;
    uint64_t audio_blocks = 0;
    uint32_t duration_ms = 0; // clock at the end
    bool ended = true;        // false: stopped at max_records
};

// Opens the movie at offset `offset` of `file` with player_open, plays
// it to its end on the headless backend and calls `on_frame` for every
// present and `on_audio` (if set) for every queued sound block, in order.
// The player's own failure comes back as an Error carrying its message
// (in UTF-8); what was handed out before it stands.
Expected<PlaybackResult> play_headless(std::span<const uint8_t> file, int64_t offset,
                                       const std::function<void(const PresentedFrame &)> &on_frame,
                                       const std::function<void(const int16_t *, size_t)> &on_audio,
                                       const PlaybackLimits &limits = {});

} // namespace kmov

#endif
