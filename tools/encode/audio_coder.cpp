/*
 * Turns a block of 16-bit mono samples into ldp-bit codes. Each code either adds a table delta to
 * a running 16-bit value that starts at 0, or is 0 and, followed by a second code holding run - 1,
 * repeats that value for a run of samples. greedy and search each produce a list of Steps. finish
 * packs a list with BitWriter, decodes the bytes with the player's decoder and measures the
 * squared error, and code_audio_block keeps the better list.
 */
#include "encode/audio_coder.h"

#include "player/audio_decoder.h"
#include "movie/harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <limits>

namespace kmov {

namespace {

int64_t squared(int64_t d) {
    return d * d;
}

// Packs codes of one fixed width into bytes, the first code in the highest bits. Only the low
// held_ bits of buffer_ are pending; older bits above them are cut off by the uint8_t casts.
// Example at 6 bits: put(1) holds 6 bits; put(2) makes buffer_ 66 with 12 held, so byte 66 >> 4 =
// 4 goes out and 4 bits wait.
class BitWriter {
  public:
    explicit BitWriter(int bits) : bits_(bits) {}
    void put(unsigned code) {
        buffer_ = buffer_ << bits_ | (code & ((1u << bits_) - 1));
        held_ += bits_;
        while (held_ >= 8) {
            out_.push_back(static_cast<uint8_t>(buffer_ >> (held_ - 8)));
            held_ -= 8;
        }
    }
    std::vector<uint8_t> finish() {
        // The last bits are moved to the top of a byte, and its low bits stay zero.
        if (held_ > 0)
            out_.push_back(static_cast<uint8_t>(buffer_ << (8 - held_)));
        held_ = 0;
        return std::move(out_);
    }

  private:
    int bits_;
    uint32_t buffer_ = 0;
    int held_ = 0;
    std::vector<uint8_t> out_;
};

// A code of the block: a delta (code > 0) or a run of `run` samples.
struct Step {
    uint8_t code = 0;
    // 1 to 1 << ldp; it is coded as run - 1 so that it fits one code, e.g. a run of 16 at ldp 4 is
    // coded as 15.
    uint8_t run = 0;
};

// Codes the steps and returns the bytes. For a non-empty block it also returns the samples the
// player's decoder makes of them and their summed squared error against `samples`; an empty block
// gets neither.
AudioBlock finish(std::span<const int16_t> samples, const std::vector<Step> &steps, int ldp) {
    BitWriter writer(ldp);
    for (const Step &step : steps) {
        writer.put(step.code);
        if (step.code == 0)
            writer.put(static_cast<unsigned>(step.run - 1));
    }
    AudioBlock block;
    block.bytes = writer.finish();
    if (samples.empty())
        return block;
    // What the player will play, from the player's own decoder.
    std::optional<std::vector<int16_t>> decoded =
        harness_decode_sound_block(block.bytes, ldp, static_cast<int>(samples.size()));
    if (!decoded) {
        // The coder was asked for a depth or a block size the player does
        // not have: a caller's fault, not the input's.
        std::fprintf(stderr, "kmov: sound coder: no block of %zu samples at %d bits (a bug)\n",
                     samples.size(), ldp);
        std::abort();
    }
    block.decoded = std::move(*decoded);
    for (size_t i = 0; i < samples.size(); i++)
        block.error += static_cast<uint64_t>(squared(samples[i] - block.decoded[i]));
    return block;
}

// Walks the block once from value 0. At each sample it takes the nearest delta unless holding the
// value is strictly closer. A run, once begun, goes on while holding stays no worse than the best
// delta for each next sample, up to 1 << ldp samples or the block's end.
std::vector<Step> greedy(std::span<const int16_t> samples, int ldp) {
    const std::span<const int16_t> table = audio_delta_table(ldp);
    const int longest = 1 << ldp;
    std::vector<Step> steps;
    uint16_t value = 0;
    auto best_delta = [&](int16_t x, uint16_t v, int64_t &error) {
        int code = 1;
        error = std::numeric_limits<int64_t>::max();
        // Code 0 is the run marker, so deltas start at 1; the sum wraps in 16 bits and is read as
        // signed.
        for (int c = 1; c < static_cast<int>(table.size()); c++) {
            const int64_t e =
                squared(x - static_cast<int16_t>(static_cast<uint16_t>(v + table[c])));
            if (e < error)
                error = e, code = c;
        }
        return code;
    };
    for (size_t i = 0; i < samples.size();) {
        int64_t delta_error;
        const int code = best_delta(samples[i], value, delta_error);
        const int64_t hold = squared(samples[i] - static_cast<int16_t>(value));
        if (hold < delta_error) {
            int run = 1;
            while (run < longest && i + static_cast<size_t>(run) < samples.size()) {
                int64_t e;
                best_delta(samples[i + static_cast<size_t>(run)], value, e);
                if (squared(samples[i + static_cast<size_t>(run)] - static_cast<int16_t>(value)) >
                    e)
                    break;
                run++;
            }
            steps.push_back({0, static_cast<uint8_t>(run)});
            i += static_cast<size_t>(run);
        } else {
            steps.push_back({static_cast<uint8_t>(code), 0});
            value = static_cast<uint16_t>(value + table[code]);
            i++;
        }
    }
    return steps;
}

// Beam search over positions. beams[i] holds at most `beam` states, one per running value, for the
// first i samples coded, preferring lower error and then fewer bits. Each state at i goes forward
// by its deltas_kept nearest deltas (ldp bits each) and by every run within run_reach (2 * ldp
// bits). nodes record each expanded state's parent and step, so the best end state can be traced
// back.
std::vector<Step> search(std::span<const int16_t> samples, int ldp, int beam) {
    const std::span<const int16_t> table = audio_delta_table(ldp);
    const int longest = 1 << ldp;
    // Example: run_reach below comes to 16 at ldp 4 and to 4 at ldp 6.
    const int deltas_kept = 4;
    // A run is tried only while every sample stays this close to the value:
    // further off, a delta always does better.
    const int64_t run_reach = std::max<int64_t>(4, 2 * (ldp == 4 ? 8 : 1));
    const size_t n = samples.size();

    struct State {
        uint16_t value;
        uint64_t error;
        uint32_t bits;
        int32_t parent; // node of the position the last step started from
        Step step;
    };
    struct Node {
        int32_t parent;
        Step step;
    };
    std::vector<std::vector<State>> beams(n + 1);
    std::vector<Node> nodes;
    beams[0].push_back({0, 0, 0, -1, {}});
    // A state whose value is already in the beam replaces that entry only if it is better. A new
    // value fills a free slot, or else replaces the worst state if it beats that one.
    auto insert = [&](size_t at, const State &state) {
        std::vector<State> &b = beams[at];
        for (State &s : b)
            if (s.value == state.value) {
                if (state.error < s.error || (state.error == s.error && state.bits < s.bits))
                    s = state;
                return;
            }
        if (b.size() < static_cast<size_t>(beam)) {
            b.push_back(state);
            return;
        }
        auto worst = std::max_element(b.begin(), b.end(), [](const State &x, const State &y) {
            return x.error < y.error || (x.error == y.error && x.bits < y.bits);
        });
        if (state.error < worst->error || (state.error == worst->error && state.bits < worst->bits))
            *worst = state;
    };

    std::vector<std::pair<int64_t, int>> options;
    for (size_t i = 0; i < n; i++) {
        for (const State &s : beams[i]) {
            const int32_t node = static_cast<int32_t>(nodes.size());
            nodes.push_back({s.parent, s.step});
            // Deltas: the few that land nearest to the next sample.
            options.clear();
            for (int c = 1; c < static_cast<int>(table.size()); c++)
                options.push_back({squared(samples[i] - static_cast<int16_t>(static_cast<uint16_t>(
                                                            s.value + table[c]))),
                                   c});
            std::partial_sort(options.begin(), options.begin() + deltas_kept, options.end());
            for (int o = 0; o < deltas_kept; o++) {
                const int c = options[static_cast<size_t>(o)].second;
                insert(i + 1,
                       {static_cast<uint16_t>(s.value + table[c]),
                        s.error + static_cast<uint64_t>(options[static_cast<size_t>(o)].first),
                        s.bits + static_cast<uint32_t>(ldp),
                        node,
                        {static_cast<uint8_t>(c), 0}});
            }
            // Runs of the value as it stands.
            const int16_t held = static_cast<int16_t>(s.value);
            uint64_t error = s.error;
            for (int run = 1; run <= longest && i + static_cast<size_t>(run) <= n; run++) {
                const int64_t d = samples[i + static_cast<size_t>(run) - 1] - held;
                if (d > run_reach || d < -run_reach)
                    break;
                // The run's error grows sample by sample, so each run length is its own candidate.
                error += static_cast<uint64_t>(d * d);
                insert(i + static_cast<size_t>(run), {s.value,
                                                      error,
                                                      s.bits + 2u * static_cast<uint32_t>(ldp),
                                                      node,
                                                      {0, static_cast<uint8_t>(run)}});
            }
        }
        // Position i is never read again; its states live on only as nodes.
        std::vector<State>().swap(beams[i]);
    }
    const std::vector<State> &last = beams[n];
    const State *best = &last[0];
    for (const State &s : last)
        if (s.error < best->error || (s.error == best->error && s.bits < best->bits))
            best = &s;
    std::vector<Step> steps;
    if (n > 0) {
        // The best end state's own step comes first and its ancestors' steps after it; the list is
        // reversed below.
        steps.push_back(best->step);
        // Node 0 is the start; every other node has a parent.
        for (int32_t at = best->parent; at > 0; at = nodes[static_cast<size_t>(at)].parent)
            steps.push_back(nodes[static_cast<size_t>(at)].step);
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
}

} // namespace

// ldp 6 takes delta_table_64, and every other value takes delta_table_16.
std::span<const int16_t> audio_delta_table(int ldp) {
    if (ldp == 6)
        return delta_table_64;
    return delta_table_16;
}

// greedy always runs. search also runs when beam > 0 and the block is not empty, and it wins ties
// in error.
AudioBlock code_audio_block(std::span<const int16_t> samples, int ldp, int beam) {
    AudioBlock chosen = finish(samples, greedy(samples, ldp), ldp);
    if (beam > 0 && !samples.empty()) {
        AudioBlock searched = finish(samples, search(samples, ldp, beam), ldp);
        if (searched.error <= chosen.error)
            chosen = std::move(searched);
    }
    return chosen;
}

} // namespace kmov
