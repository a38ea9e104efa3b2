/*
 * Runs the player's own reader, decoders and playback loop over a caller's bytes on the headless
 * backend, keeping the player's process-wide state in step around each call. Every public call
 * fills a context struct in its own frame and hands a body function to harness_run_guarded, which
 * hooks the headless message box so that a player failure jumps back out by longjmp and then puts
 * the player to rest. MemoryFile registers the bytes under a fixed name for the player's
 * source_open, and the source it opens stays in movie_source until the cleanup closes it. The
 * decoding calls instead fill the global ring and frame globals directly before the decoder runs,
 * then clear frame_bits and free the ring.
 */
#include "movie/harness.h"
#include "base/text.h"

#include "headless.h"
#include "platform/core/core.h"

#include "app/event_pump.h"
#include "app/fatal_error.h"
#include "player/audio_decoder.h"
#include "player/player.h"
#include "player/player_state.h"
#include "player/video_decoder.h"
#include "stream/byte_source.h"
#include "stream/prefetch_ring.h"

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace kmov {

// ---- Guarded runs ----------------------------------------------------------------

namespace {

// The jump target of the guarded run under way; it holds one target at a time, so guarded runs
// cannot nest.
std::jmp_buf escape;
// The box's text, kept past the jump until harness_run_guarded hands it out and releases it.
std::string last_message;

// The box is "up": leave the failing code instead of letting exit(1) run.
[[noreturn]] void leave_on_box(const HeadlessMessageBox &box) {
    // Copied before the jump, since the longjmp skips everything after this point in the box's
    // code.
    last_message = box.text;
    std::longjmp(escape, 1);
}

// Order matters: the event table and the pump's flags are cleared before player_close, and
// fatal_error_shown only after it, so a body that set it keeps its effect through the close.
void put_to_rest() {
    // A failure can leave the tick's slot marked running; clear the table so
    // the close below does not wait for a tick that can never run.
    std::memset(EventTable, 0, sizeof EventTable);
    is_playing = 0;
    stop_requested = 0;
    quit_received = 0;
    player_close();
    fatal_error_shown = 0;
}

} // namespace

// The hook is installed after headless_reset, and the box's echo is turned off, so a failure is
// neither printed nor ends the process.
bool harness_run_guarded(void (*body)(void *), void *context, std::string *message) {
    headless_reset();
    headless_set_message_box_echo(0);
    headless_set_message_box_hook(leave_on_box);
    bool returned = false;
    // setjmp gives 0 on the way in; it returns nonzero only through leave_on_box, in which case
    // `returned` is never set to true.
    if (setjmp(escape) == 0) {
        body(context);
        returned = true;
    }
    // Unhooked before cleanup, because escape's target is this frame and stops being valid once
    // the function returns.
    headless_set_message_box_hook(nullptr);
    put_to_rest();
    if (message != nullptr)
        *message = returned ? std::string() : last_message;
    // Swapping with an empty string frees the text's storage instead of only emptying it.
    std::string().swap(last_message);
    return returned;
}

// Checks each global that opening, decoding or playback may set; a guarded run should leave all of
// them null or false.
bool harness_player_at_rest() {
    return !is_open && movie_source == nullptr && ring_data == nullptr && bitmap_info == nullptr &&
           frame_bitmap == nullptr && frame_bits == nullptr && memory_dc == nullptr &&
           wave_out == nullptr && wave_headers == nullptr && movie_palette == nullptr;
}

// ---- Reading ---------------------------------------------------------------------

namespace {

// The name under which the player opens the caller's bytes: no disk file
// is ever opened by it.
constexpr char MEMORY_FILE[] = "kmov-movie-in-memory";

// The caller's bytes as the player's file while it lives.
class MemoryFile {
  public:
    // An empty span may have a null data(), so the address of empty_ stands in and the
    // registration still gets a non-null pointer with size 0.
    explicit MemoryFile(std::span<const uint8_t> bytes) {
        platform_set_memory_file(MEMORY_FILE, bytes.data() != nullptr ? bytes.data() : &empty_,
                                 bytes.size());
    }
    // Unregisters the name, so each caller declares its MemoryFile before the guarded run that
    // opens it, keeping the bytes registered for the whole run.
    ~MemoryFile() { platform_set_memory_file(MEMORY_FILE, nullptr, 0); }
    // A copy's destructor would unregister the name while the original still relies on it.
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    const char *name() const { return MEMORY_FILE; }

  private:
    uint8_t empty_ = 0;
};

// Context for read_head_body; it lives in the caller's frame because the guarded body must own
// nothing.
struct HeadRead {
    const char *name;
    int32_t offset;
    MovieHead head;
};

void read_head_body(void *context) {
    HeadRead &read = *static_cast<HeadRead *>(context);
    movie_source = source_open(read.name);
    source_seek(movie_source, read.offset);
    // The magic's result is only recorded; the palette is read whether or not it matched.
    read.head.magic = movie_read_header(movie_source, &read.head.header) != 0;
    RGBQUAD colours[256];
    movie_read_palette(movie_source, colours);
    // Only MOVIE_PALETTE_COLOURS entries are converted, and each RGBQUAD's reserved byte is
    // dropped.
    for (int i = 0; i < MOVIE_PALETTE_COLOURS; i++)
        read.head.palette[static_cast<size_t>(i)] = {colours[i].rgbRed, colours[i].rgbGreen,
                                                     colours[i].rgbBlue};
}

struct RecordWalk {
    const char *name;
    int32_t offset;
    // Held by pointer so the context itself owns nothing that needs destroying.
    const std::function<void(const RecordHeader &)> *visit;
    int result;
    int64_t end_offset;
};

// Bridges the walker's C callback to the caller's std::function; the payload offset argument is
// not used.
int visit_record(const RecordHeader *record, int64_t, void *context) {
    (*static_cast<RecordWalk *>(context)->visit)(*record);
    return 1;
}

void walk_body(void *context) {
    RecordWalk &walk = *static_cast<RecordWalk *>(context);
    movie_source = source_open(walk.name);
    // Safe from int32 overflow because harness_walk_records limits offset to INT32_MAX -
    // MOVIE_RECORDS_OFFSET.
    source_seek(movie_source, walk.offset + MOVIE_RECORDS_OFFSET);
    walk.result = movie_walk_records(movie_source, visit_record, &walk, &walk.end_offset);
}

} // namespace

// The player takes an int32 offset, so anything outside 0..INT32_MAX is refused before it is cast.
Expected<MovieHead> harness_read_head(std::span<const uint8_t> file, int64_t offset) {
    if (offset < 0 || offset > INT32_MAX)
        return Error{"the movie's offset is out of the player's reach"};
    MemoryFile memory(file);
    HeadRead read{memory.name(), static_cast<int32_t>(offset), {}};
    std::string message;
    if (!harness_run_guarded(read_head_body, &read, &message))
        return Error{cp932_to_utf8(message)};
    return read.head;
}

Expected<int> harness_walk_records(std::span<const uint8_t> file, int64_t offset,
                                   const std::function<void(const RecordHeader &)> &visit,
                                   int64_t *end_offset) {
    if (offset < 0 || offset > INT32_MAX - MOVIE_RECORDS_OFFSET)
        return Error{"the movie's offset is out of the player's reach"};
    MemoryFile memory(file);
    // *end_offset is written only when the run returned, after the walker has set end_offset.
    RecordWalk walk{memory.name(), static_cast<int32_t>(offset), &visit, MOVIE_WALK_CUT, 0};
    std::string message;
    if (!harness_run_guarded(walk_body, &walk, &message))
        return Error{cp932_to_utf8(message)};
    *end_offset = walk.end_offset;
    return walk.result;
}

// ---- Decoding ----------------------------------------------------------------------

namespace {

// Points the player's picture state at a caller's buffer.
void set_frame(uint8_t *frame, int32_t frame_width, int32_t frame_height, int32_t stride) {
    // The decoder writes through frame_bits, and row_stride lets the caller's rows be wider than
    // the frame.
    frame_bits = frame;
    width = frame_width;
    height = frame_height;
    row_stride = stride;
}

} // namespace

std::optional<PayloadDecode> harness_decode_payload(uint8_t *frame, int32_t frame_width,
                                                    int32_t frame_height, int32_t stride,
                                                    std::span<const uint8_t> payload,
                                                    int32_t length, int32_t ring_start) {
    const auto size = static_cast<int32_t>(payload.size());
    if (!ring_create(size))
        return std::nullopt;
    // With no source, the decoder cannot refill the ring from a file and sees only the payload.
    movie_source = nullptr; // nothing behind the payload can be had
    // Bytes are placed modulo the ring: with a mask of 15, a start of 14 and 4 bytes they land at
    // indices 14, 15, 0 and 1.
    const int32_t start = ring_start & ring_mask;
    for (int32_t i = 0; i < size; i++)
        ring_data[(start + i) & ring_mask] = payload[static_cast<size_t>(i)];
    ring_read = start;
    // ring_write is left unmasked, but read, write and fill together describe exactly the payload.
    ring_write = start + size;
    ring_fill = size;
    set_frame(frame, frame_width, frame_height, stride);
    current_length = length;
    decode_video_frame();
    // Taken before the ring is freed; the read index is masked so it names an array position.
    PayloadDecode result{current_length, ring_fill, ring_read & ring_mask};
    // Cleared so the player no longer points at the caller's buffer once this returns.
    frame_bits = nullptr;
    ring_free();
    return result;
}

PayloadStream::PayloadStream(const std::vector<std::vector<uint8_t>> &payloads) {
    std::vector<uint8_t> stream;
    for (const std::vector<uint8_t> &payload : payloads) {
        const size_t start = stream.size();
        stream.insert(stream.end(), payload.begin(), payload.end());
        // Padding the running total pads each payload, since the total is already aligned: 8 bytes
        // so far plus a 5-byte payload gives 13, padded to 16, which records a length of 8.
        stream.resize(padded_length(stream.size()), 0);
        lengths_.push_back(static_cast<int32_t>(stream.size() - start));
    }
    total_ = static_cast<int32_t>(stream.size());
    // The ring is global, so ok_ is false when it cannot be had, and only one PayloadStream may
    // live at a time.
    ok_ = ring_create(total_) != 0;
    if (ok_ && !stream.empty())
        std::memcpy(ring_data, stream.data(), stream.size());
}

PayloadStream::~PayloadStream() {
    frame_bits = nullptr;
    ring_free();
}

void PayloadStream::decode_all(uint8_t *frame, int32_t frame_width, int32_t frame_height,
                               int32_t stride) {
    set_frame(frame, frame_width, frame_height, stride);
    // Each call rewinds the read side, so the same bytes are decoded again.
    ring_read = 0;
    ring_fill = total_;
    for (int32_t length : lengths_) {
        current_length = length;
        decode_video_frame();
    }
}

namespace {

struct SoundStream {
    const SoundStreamSetup *setup;
    std::span<const uint8_t> stream;
    std::span<const SoundBlockRequest> requests;
    SoundStreamDecode result;
};

// Counts WRITE events across the whole headless log; only the difference taken around one block is
// meaningful.
size_t written_buffers() {
    size_t writes = 0;
    for (const HeadlessAudioEvent &event : headless_audio_events())
        writes += event.kind == HeadlessAudioEvent::WRITE;
    return writes;
}

void decode_sound_stream_body(void *context) {
    SoundStream &run = *static_cast<SoundStream *>(context);
    const SoundStreamSetup &setup = *run.setup;
    headless_set_audio_device(setup.device);
    // Makes every failure in this run return to its caller instead of jumping out (see
    // harness_run_guarded).
    if (setup.box_up)
        fatal_error_shown = 1;
    ldp = setup.ldp;
    // Failure here leaves opened false; the sample rate is always 22050.
    if (!wave_output_open(WAVE_MAPPER, 22050, setup.ldp, setup.samples_per_buffer,
                          setup.buffer_pairs))
        return;
    run.result.opened = true;
    run.result.device = wave_out != nullptr;
    // The code size is read off whichever delta table the player selected for the ldp.
    run.result.bits = delta_table == delta_table_16 ? 4 : delta_table == delta_table_64 ? 6 : 0;
    const auto size = static_cast<int32_t>(run.stream.size());
    if (!ring_create(size))
        return;
    movie_source = nullptr; // nothing behind the payloads can be had
    if (size > 0)
        std::memcpy(ring_data, run.stream.data(), run.stream.size());
    ring_write = size;
    ring_fill = size;
    run.result.ring_mask = ring_mask;
    for (const SoundBlockRequest &request : run.requests) {
        // One buffer is handed back before the free-buffer check, as a device finishing its oldest
        // would.
        if (request.complete_first)
            headless_audio_complete(1);
        SoundBlockDecode block;
        const size_t writes = written_buffers();
        // Measured before decoding, comparing the queued buffers with the player's buffer count.
        block.had_free_buffer =
            wave_out != nullptr && headless_audio_queued() < static_cast<size_t>(wave_header_count);
        current_param = request.param;
        current_length = request.length;
        decode_audio_block();
        block.queued = written_buffers() > writes;
        if (block.queued)
            block.samples = headless_audio_events().back().samples;
        block.length_left = current_length;
        block.ring_left = ring_fill;
        block.ring_position = ring_read & ring_mask;
        run.result.blocks.push_back(std::move(block));
    }
}

} // namespace

Expected<SoundStreamDecode> harness_decode_sound_stream(const SoundStreamSetup &setup,
                                                        std::span<const uint8_t> stream,
                                                        std::span<const SoundBlockRequest> blocks) {
    if (stream.size() > INT32_MAX)
        return Error{"the sound stream is larger than the ring can be"};
    SoundStream run{&setup, stream, blocks, {}};
    std::string message;
    if (!harness_run_guarded(decode_sound_stream_body, &run, &message))
        return Error{message};
    return std::move(run.result);
}

std::optional<std::vector<int16_t>> harness_decode_sound_block(std::span<const uint8_t> codes,
                                                               int ldp, int count) {
    // Counts are 1 to 65535, and the payload size must fit the ring's int32.
    if (count < 1 || count > 0xFFFF || codes.size() > INT32_MAX)
        return std::nullopt;
    // One pair of buffers of exactly the block's size: the first is free.
    const SoundStreamSetup setup{ldp, count, 1, true, false};
    // The param is the sample count, and the record's length is the whole code buffer.
    const SoundBlockRequest request{static_cast<uint32_t>(count),
                                    static_cast<int32_t>(codes.size()), false};
    Expected<SoundStreamDecode> decoded = harness_decode_sound_stream(setup, codes, {&request, 1});
    // bits 0 means the player took no ldp, and an unqueued block produced nothing to return.
    if (!decoded || decoded->bits == 0 || decoded->blocks.empty() || !decoded->blocks[0].queued)
        return std::nullopt;
    return std::move(decoded->blocks[0].samples);
}

// ---- Playing -----------------------------------------------------------------------

void harness_play_turn() {
    // The signed difference of the clock and due_time detects a clock short of due: one 30 ms
    // short gives -30 and is set forward; the clock never moves back.
    if (static_cast<int32_t>(headless_time() - due_time) < 0)
        headless_set_time(due_time);
    pump_messages(0);
    headless_audio_complete(headless_audio_queued());
}

namespace {

// What the guarded playback works with; it lives outside the guarded body,
// which holds nothing of its own.
struct Playback {
    const char *path;
    int32_t offset;
    HWND window;
    const std::function<void(const PresentedFrame &)> *on_frame;
    const std::function<void(const int16_t *, size_t)> *on_audio;
    PlaybackLimits limits;
    PlaybackResult result;
    size_t audio_seen;
    bool opened;
    bool ended;
    std::array<Rgb, 256> colours;
};
// The blit hook gets no context, so it reaches the current playback through this pointer, which is
// set only during play_headless.
Playback *playback;

// Only blits to the playback's window count; the palette is copied into playback->colours so the
// frame keeps a stable pointer, while its pixels point into the blit and last only for the
// callback.
void on_blit(const HeadlessBlit &blit) {
    if (playback == nullptr || blit.window != playback->window)
        return;
    for (size_t i = 0; i < 256; i++)
        playback->colours[i] = {blit.colours[i].rgbRed, blit.colours[i].rgbGreen,
                                blit.colours[i].rgbBlue};
    PresentedFrame frame{blit.time, blit.width, blit.height, blit.pixels.data(),
                         &playback->colours};
    playback->result.frames++;
    (*playback->on_frame)(frame);
}

void drain_audio(Playback &p) {
    // Completing every queued buffer first lets the player queue further blocks instead of
    // dropping them.
    headless_audio_complete(headless_audio_queued());
    const std::vector<HeadlessAudioEvent> &events = headless_audio_events();
    for (; p.audio_seen < events.size(); p.audio_seen++) {
        if (events[p.audio_seen].kind != HeadlessAudioEvent::WRITE)
            continue;
        p.result.audio_blocks++;
        // on_audio may be an empty std::function; blocks are counted even then.
        if (*p.on_audio)
            (*p.on_audio)(events[p.audio_seen].samples.data(), events[p.audio_seen].samples.size());
    }
}

void play_body(void *context) {
    Playback &p = *static_cast<Playback *>(context);
    headless_set_time(0);
    headless_set_blit_limit(1);
    headless_set_audio_device(1);
    headless_set_blit_hook(on_blit);
    // Events logged before this playback are skipped.
    p.audio_seen = headless_audio_events().size();
    p.opened = player_open(p.path, p.window, -1, -1, WAVE_MAPPER, p.offset, nullptr) != 0;
    if (!p.opened)
        return;
    drain_audio(p);
    player_play();
    // Each turn counts toward max_records; leaving here leaves ended false.
    for (uint64_t turns = 0; player_is_playing();) {
        harness_play_turn();
        drain_audio(p);
        if (++turns > p.limits.max_records)
            return;
    }
    // Read before the close, so the duration is the clock when playing stopped.
    p.result.duration_ms = headless_time();
    // Closed inside the body so the blocks it queues are still drained, and ended is set only
    // after that.
    player_close();
    drain_audio(p);
    p.ended = true;
}

} // namespace

Expected<PlaybackResult> play_headless(std::span<const uint8_t> file, int64_t offset,
                                       const std::function<void(const PresentedFrame &)> &on_frame,
                                       const std::function<void(const int16_t *, size_t)> &on_audio,
                                       const PlaybackLimits &limits) {
    // Made once and reused by every later call.
    static HWND window = headless_make_window("kmov");
    if (window == nullptr)
        return Error{"cannot create the playback window"};
    if (offset < 0 || offset > INT32_MAX)
        return Error{"the movie's offset is out of the player's reach"};
    MemoryFile memory(file);
    Playback p{memory.name(),
               static_cast<int32_t>(offset),
               window,
               &on_frame,
               &on_audio,
               limits,
               {},
               0,
               false,
               false,
               {}};
    // Cleared again on both paths, since a failure's jump also returns into harness_run_guarded.
    playback = &p;
    std::string message;
    const bool returned = harness_run_guarded(play_body, &p, &message);
    playback = nullptr;
    if (!returned)
        return Error{cp932_to_utf8(message)};
    if (!p.opened)
        return Error{"the player could not open the movie"};
    // Stopping at the limit is an Error only when limit_is_error is set; otherwise the result
    // carries ended false.
    if (!p.ended && limits.limit_is_error)
        return Error{"playback did not end after " + std::to_string(limits.max_records) +
                     " records"};
    p.result.ended = p.ended;
    return p.result;
}

} // namespace kmov
