// The wave-out set-up and the "adat" decoder alone, through the harness: a random ldp, pool size
// (samples_per_buffer, buffer_pairs), a few blocks with random param and
// length, and their payload stream in the ring. Each buffer holds exactly
// samples_per_buffer samples (the sanitizer sees a write past it); what
// each queued buffer holds is compared with the reference decoder, every block
// must leave the ring behind its payload, and an unsupported ldp must be
// reported with its message.
//
// Input: mode (bits 0-1: ldp 4, 6, the next byte's value, or 4 with no
// device; bit 2: an error box is already up), that byte, samples_per_buffer
// (3 bytes, little-endian, mod 5001: mostly below the 65535 samples a block
// can ask for), buffer_pairs (mod 5), the block count (mod 8, plus 1), then
// per block param (4 bytes), length (2 bytes, signed) and whether to
// complete a queued buffer first (1 byte); the rest is the payload stream.
#include "fuzz_support.h"

#include "movie/harness.h"
#include "reference_decoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 7;
constexpr size_t kBlockBytes = 7;

uint32_t le(const uint8_t *p, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = (value << 8) | p[i];
    return value;
}

// Checks what the decoder made of each block against the reference
// decoder and the ring's bookkeeping.
void check(const kmov::SoundStreamSetup &setup, const uint8_t *stream, int32_t stream_size,
           const std::vector<kmov::SoundBlockRequest> &requests,
           const kmov::SoundStreamDecode &decoded) {
    if (!decoded.opened)
        return;
    if (setup.device && !decoded.device)
        kmov::fuzz::finding("no wave-out device although one is there");
    int32_t at = 0; // stream offset of the next payload
    for (size_t i = 0; i < decoded.blocks.size(); i++) {
        const kmov::SoundBlockRequest &request = requests[i];
        const kmov::SoundBlockDecode &block = decoded.blocks[i];
        int32_t left = stream_size - at;
        int32_t taken = request.length <= 0 ? 0 : request.length < left ? request.length : left;
        if (block.length_left != 0)
            kmov::fuzz::finding("current_length is not 0 after the block");
        if (block.ring_left != left - taken ||
            block.ring_position != ((at + taken) & decoded.ring_mask))
            kmov::fuzz::finding("the ring does not stand behind the block's payload");
        bool queued = block.had_free_buffer && decoded.bits != 0;
        if (block.queued != queued)
            kmov::fuzz::finding(queued ? "a block with a free buffer was not queued"
                                       : "a block without a free buffer was queued");
        if (queued && block.samples != kmov::test::reference_decode_sound(
                                           stream + at, taken, decoded.bits, request.param,
                                           setup.samples_per_buffer))
            kmov::fuzz::finding("the samples differ from the reference decoder's");
        at += taken;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kHeaderBytes)
        return 0;
    kmov::SoundStreamSetup setup;
    const int choices[] = {4, 6, data[1], 4};
    setup.ldp = choices[data[0] & 3];
    setup.device = (data[0] & 3) != 3;
    setup.box_up = (data[0] & 4) != 0;
    setup.samples_per_buffer = static_cast<int32_t>(le(data + 2, 3) % 5001);
    setup.buffer_pairs = data[5] % 5;
    size_t count = data[6] % 8 + 1;
    size_t at = kHeaderBytes;
    std::vector<kmov::SoundBlockRequest> requests;
    for (size_t i = 0; i < count && at + kBlockBytes <= size; i++, at += kBlockBytes)
        requests.push_back({le(data + at, 4), static_cast<int16_t>(le(data + at + 4, 2)),
                            (data[at + 6] & 1) != 0});
    const std::span<const uint8_t> stream(data + at, size - at);

    kmov::Expected<kmov::SoundStreamDecode> decoded =
        kmov::harness_decode_sound_stream(setup, stream, requests);
    bool refused = setup.device && !setup.box_up && setup.ldp != 4 && setup.ldp != 6;
    const std::string message = decoded ? "" : decoded.error().message;
    if (refused && (decoded || message != "ldp " + std::to_string(setup.ldp) + " not supported"))
        kmov::fuzz::finding("an unsupported ldp was not reported");
    if (!refused && !decoded)
        kmov::fuzz::finding(("a failure was reported: " + message).c_str());
    if (decoded)
        check(setup, stream.data(), static_cast<int32_t>(stream.size()), requests, *decoded);
    return 0;
}
