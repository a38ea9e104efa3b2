// Sound: opening the wave-out device and its buffer pool, decoding "adat"
// blocks into free buffers, the cases that skip a block, and the sizes
// that cannot be had.
#include "app/fatal_error.h"
#include "player/audio_decoder.h"
#include "player/movie_format.h"
#include "player/player_state.h"
#include "stream/prefetch_ring.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "headless.h"

#include <climits>
#include <memory>

using kmov::test::TempFile;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

namespace {

// One "adat" record to feed through decode(): its payload bytes and the param word, both written
// into the movie unchanged.
struct Block {
    Bytes payload;
    uint32_t param; // low 16 bits: samples
};

// Every test starts on a freshly reset headless backend with no fatal report on record. Tests that
// loop over cases call TearDown themselves and then open again, so TearDown must leave nothing
// half-closed.
class Audio : public testing::Test {
  protected:
    void SetUp() override {
        headless_reset();
        // A zero here makes the ldp and memory reports exit, which the EXPECT_EXIT tests rely on;
        // one test sets it to 1 so that the report returns instead.
        fatal_error_shown = 0;
    }
    void TearDown() override {
        wave_output_close();
        ring_free();
        // Nulling the pointer means a second TearDown, or the next decode(), hands source_close a
        // null rather than a source that is already closed.
        source_close(movie_source);
        movie_source = nullptr;
        fatal_error_shown = 0;
    }

    // Opens the device at 22050 samples per second.
    void open(int32_t bits_per_code, int32_t samples_per_buffer, int32_t buffer_pairs) {
        // The open still returns 1 when there is no device and when the ldp report returns. A
        // failure here ends only this helper, not the calling test.
        ASSERT_EQ(
            wave_output_open(WAVE_MAPPER, 22050, bits_per_code, samples_per_buffer, buffer_pairs),
            1);
    }

    // Executes the blocks as "adat" records of one stream, each followed by
    // a "vblt" header that the ring must stand at afterwards.
    void decode(const std::vector<Block> &blocks) {
        // The whole movie is built in memory, but only the bytes from MOVIE_RECORDS_OFFSET on go
        // into the temporary file, so the ring starts at the first record.
        kmov::MovieWriter writer(kmov::make_header(4, 4), kmov::test::test_palette());
        // The empty "vblt" after each block is the marker checked below. Finding it proves
        // decode_audio_block consumed exactly the block's payload, whether it played the block or
        // skipped it.
        for (const Block &block : blocks)
            writer.add(TAG_ADAT, 0, block.payload, block.param).add(TAG_VBLT, 0);
        Bytes movie = writer.bytes();
        // decode() may run twice in one test (see the lowest-free-first test), so the previous
        // source is closed before its file is replaced.
        source_close(movie_source);
        file_ = std::make_unique<TempFile>(
            "movie", Bytes(movie.begin() + MOVIE_RECORDS_OFFSET, movie.end()));
        movie_source = source_open(file_->c_str());
        ASSERT_EQ(ring_create(0), 1);
        for (size_t i = 0; i < blocks.size(); i++) {
            // Each record header is read as four big-endian words: the tag, a word that is
            // discarded, the length and the param.
            ASSERT_EQ(ring_read_be32(), TAG_ADAT);
            ring_read_be32();
            // decode_audio_block reads the block from the globals current_length and
            // current_param, and must bring current_length down to zero.
            current_length = static_cast<int32_t>(ring_read_be32());
            current_param = ring_read_be32();
            decode_audio_block();
            EXPECT_EQ(current_length, 0);
            EXPECT_EQ(ring_read_be32(), TAG_VBLT) << "block " << i << " left the ring elsewhere";
            // The vblt tag has already been read, so skipping 12 bytes passes the rest of its
            // 16-byte header and leaves the ring at the next record.
            ring_skip(12);
        }
    }

    // Only WRITE events are kept, in order, so each element is the sample content of one queued
    // buffer.
    static std::vector<Samples> written() {
        std::vector<Samples> out;
        for (const HeadlessAudioEvent &event : headless_audio_events())
            if (event.kind == HeadlessAudioEvent::WRITE)
                out.push_back(event.samples);
        return out;
    }

    // Every event kind in order, including OPEN, PAUSE, RESET and CLOSE.
    static std::vector<HeadlessAudioEvent::Kind> kinds() {
        std::vector<HeadlessAudioEvent::Kind> out;
        for (const HeadlessAudioEvent &event : headless_audio_events())
            out.push_back(event.kind);
        return out;
    }

    // Holds the temporary file open for as long as movie_source reads it; each decode() replaces
    // it.
    std::unique_ptr<TempFile> file_;
};

TEST_F(Audio, WorkedExamplesDecodeToTheirSamples) {
    // Worked wrap: in the second case each code adds 9986, and 29958 + 9986 = 39944 does not fit
    // in int16, so it becomes 39944 − 65536 = −25592.
    const struct {
        int32_t bits;
        uint32_t n;
        Bytes payload;
        Samples samples;
    } cases[] = {
        {4, 5, {0x1F, 0x02}, {8, 0, 0, 0, 0}},              // codes 1 and 15, then a run of 3
        {4, 4, {0x77, 0x77}, {9986, 19972, 29958, -25592}}, // the sum wraps
        {4, 2, {0x88}, {-32768, 0}},
        {6, 5, {0x07, 0xF0, 0x02}, {1, 0, 0, 0, 0}}, // codes 1 and 63, then a run of 3
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "ldp " << c.bits << " n " << c.n);
        // The reset clears the event log so written() sees only this case; the TearDown at the end
        // of the loop closes the device before the next open.
        headless_reset();
        open(c.bits, 100, 1);
        // With 0xABCD0000 | n, only the low 16 bits (n) may set the sample count.
        decode({{c.payload, 0xABCD0000u | c.n}}); // the param's high half is ignored
        EXPECT_THAT(written(), ElementsAre(c.samples));
        TearDown();
    }
}

// The pool holds 2 × 3 = 6 headers, each 1470 samples × 2 bytes = 2940 bytes. All start prepared
// and marked done, that is free. The device is paused straight after opening.
TEST_F(Audio, OpenPreparesThePoolPausedAndCloseReleasesIt) {
    open(4, 1470, 3);
    EXPECT_NE(wave_out, nullptr);
    // An ldp of 4 selects delta_table_16.
    EXPECT_EQ(delta_table, delta_table_16);
    ASSERT_EQ(wave_header_count, 6);
    for (int i = 0; i < 6; i++) {
        EXPECT_NE(wave_headers[i].lpData, nullptr);
        EXPECT_EQ(wave_headers[i].dwBufferLength, 2940u);
        EXPECT_EQ(wave_headers[i].dwFlags, WHDR_PREPARED | WHDR_DONE);
    }
    EXPECT_THAT(kinds(), ElementsAre(HeadlessAudioEvent::OPEN, HeadlessAudioEvent::PAUSE));

    uint32_t before = headless_time();
    wave_output_close();
    // Closing first resets the device, which returns any queued buffers at once, so closing takes
    // no time.
    EXPECT_EQ(headless_time(), before) << "the reset hands the buffers back: nothing waits";
    EXPECT_THAT(kinds(), ElementsAre(HeadlessAudioEvent::OPEN, HeadlessAudioEvent::PAUSE,
                                     HeadlessAudioEvent::RESET, HeadlessAudioEvent::CLOSE));
    EXPECT_EQ(wave_out, nullptr);
    EXPECT_EQ(wave_headers, nullptr);
    EXPECT_TRUE(headless_message_boxes().empty());
}

TEST_F(Audio, BuffersAreTakenLowestFreeFirstAndABlockWithoutOneIsDropped) {
    // One pair gives two buffers of 16 samples. The third block is dropped, yet decode() still
    // checks that its payload was skipped.
    open(4, 16, 1);                                  // two buffers
    decode({{{0x11}, 2}, {{0x22}, 2}, {{0x33}, 2}}); // the third finds none free
    EXPECT_THAT(written(), ElementsAre(Samples{8, 16}, Samples{26, 52}));
    EXPECT_EQ(headless_audio_queued(), 2u);
    // A buffer handed to the device loses WHDR_DONE until it has played; that cleared bit is how
    // the decoder sees the buffer as busy.
    EXPECT_EQ(wave_headers[0].dwFlags & WHDR_DONE, 0u) << "a queued buffer is still marked done";

    // With buffer 0 done again, the next block must land in it rather than in any later buffer;
    // reading lpData confirms this.
    headless_audio_complete(1); // the first buffer has played
    decode({{{0x44}, 2}});
    EXPECT_EQ(written().back(), (Samples{283, 566}));
    EXPECT_EQ(reinterpret_cast<int16_t *>(wave_headers[0].lpData)[1], 566);

    // The reset marks every queued buffer done, so after a rewind the whole pool is free.
    waveOutReset(wave_out); // a rewind: every buffer comes back free
    EXPECT_NE(wave_headers[0].dwFlags & WHDR_DONE, 0u);
    EXPECT_NE(wave_headers[1].dwFlags & WHDR_DONE, 0u);
}

TEST_F(Audio, AnEmptyBlockStillQueuesAnEmptyBuffer) {
    open(4, 16, 1);
    // A param of 0x10000 has a low half of 0, so the five payload bytes are skipped and a
    // zero-length buffer is still queued.
    decode({{{0x11, 0x11, 0x11, 0x11, 0x11}, 0x10000}}); // n = 0: low half only
    EXPECT_THAT(written(), ElementsAre(Samples{}));
}

TEST_F(Audio, BlocksAreCutAtTheBufferEnd) {
    // Three samples per buffer make each buffer 6 bytes, and there are four of them. A block
    // asking for more samples than fit is cut, and its payload is still consumed.
    open(4, 3, 2);
    decode({
        {{0x11, 0x11, 0x11}, 10}, // 10 samples asked, 3 fit
        {{0x10, 0xF0}, 2},        // a run of 16 where 1 sample is left
    });
    EXPECT_THAT(written(), ElementsAre(Samples{8, 16, 24}, Samples{8, 8}));
    EXPECT_EQ(wave_headers[0].dwBufferLength, 6u);
}

TEST_F(Audio, CodesPastThePayloadReadAsZeros) {
    open(4, 100, 1);
    // Eight codes in the payload; each further zero byte is a run of one.
    decode({{{0x77, 0x77, 0x77, 0x77}, 12}});
    EXPECT_THAT(written(), ElementsAre(Samples{9986, 19972, 29958, -25592, -15606, -5620, 4366,
                                               14352, 14352, 14352, 14352, 14352}));
}

TEST_F(Audio, WithoutBuffersOrWithoutADeviceEveryPayloadIsSkipped) {
    // Zero pairs allocate no headers, so the payload is consumed without any write.
    open(4, 16, 0);
    EXPECT_EQ(wave_headers, nullptr);
    decode({{{1, 2, 3, 4, 5}, 4}});
    EXPECT_TRUE(written().empty());
    TearDown();

    // The second half runs on a backend with no device; nothing is logged, not even OPEN.
    headless_reset();
    headless_set_audio_device(0);
    open(5, 16, 1); // no device: ldp is not even looked at
    EXPECT_EQ(wave_out, nullptr);
    decode({{{1, 2, 3, 4, 5}, 4}});
    EXPECT_TRUE(headless_audio_events().empty());
    EXPECT_TRUE(headless_message_boxes().empty());
}

TEST_F(Audio, AnUnsupportedLdpIsReported) {
    // The report ends the process with status 1 and prints the message, which the death test reads
    // from stderr.
    EXPECT_EXIT(open(5, 16, 1), testing::ExitedWithCode(1),
                HasSubstr("\r\n\r\nldp 5 not supported\n"));
}

TEST_F(Audio, AfterTheLdpMessageReturnsTheDeviceIsPausedAndBlocksAreSkipped) {
    // With the report returning, open still succeeds but leaves delta_table null and the device
    // paused, and the block produces no WRITE.
    fatal_error_shown = 1; // another box is up: the report returns
    open(5, 16, 1);
    EXPECT_EQ(delta_table, nullptr);
    decode({{{0x11}, 2}});
    EXPECT_THAT(kinds(), ElementsAre(HeadlessAudioEvent::OPEN, HeadlessAudioEvent::PAUSE));
}

// Negative counts, INT_MIN/INT_MAX and oversized products all end in the memory report. For
// example, 2^20 samples × 2^11 buffers × 2 bytes comes to 2^32 bytes.
TEST_F(Audio, PoolSizesThatCannotBeHadAreReported) {
    const struct {
        int32_t samples_per_buffer, buffer_pairs;
    } cases[] = {{-1, 1}, {INT_MIN, 1}, {INT_MAX, 1}, {16, -1}, {16, INT_MAX}, {1 << 20, 1 << 10}};
    for (const auto &c : cases)
        EXPECT_EXIT(open(4, c.samples_per_buffer, c.buffer_pairs), testing::ExitedWithCode(1),
                    HasSubstr("\r\n\r\nmemory insufficient\n"))
            << c.samples_per_buffer << " x " << c.buffer_pairs;
}

// At 1000 samples per second, a 100-sample buffer lasts 100 ms. With paced playback, it stays
// queued through 500 ms while paused and completes exactly 100 ms after waveOutRestart.
TEST_F(Audio, TheDevicePlaysAtTheMovieSampleRate) {
    ASSERT_EQ(wave_output_open(WAVE_MAPPER, 1000, 4, 100, 1), 1);
    decode({{Bytes(50, 0x11), 100}});
    headless_set_audio_paced(1);
    headless_advance_time(500);
    EXPECT_EQ(headless_audio_queued(), 1u) << "played while paused";
    waveOutRestart(wave_out);
    headless_advance_time(99);
    EXPECT_EQ(headless_audio_queued(), 1u);
    headless_advance_time(1);
    EXPECT_EQ(headless_audio_queued(), 0u);
    EXPECT_NE(wave_headers[0].dwFlags & WHDR_DONE, 0u);
}

} // namespace
