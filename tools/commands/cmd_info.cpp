// kmov info FILE [--offset N] [--json]
#include "base/cli.h"
#include "commands/commands.h"
#include "program/movie_file.h"

#include <cstdio>

namespace kmov {

namespace {

// Renders a 32-bit value as exactly eight lower-case hex digits, zero-padded: 0x1a2b gives
// "00001a2b". The 16-byte buffer holds the eight digits and the terminator.
std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// Builds one JSON object whose member values are already JSON text: strings go through
// json_string, numbers through std::to_string, and true, false and null are written as literals.
// The order is fixed: file, offset, integrity, the header fields, then counts, palette and
// problems.
void print_json(const MovieFile &location, const MovieSummary &s) {
    const MovieHeader &h = s.header;
    JsonMembers members = {{"file", json_string(location.path)},
                           {"offset", std::to_string(location.offset)}};
    // Without an integrity check the key is still written, as null, so every file yields the same
    // keys.
    if (location.integrity)
        members.push_back(
            {"integrity", json_inline_object({
                              {"stored", json_string(hex8(location.integrity->stored))},
                              {"computed", json_string(hex8(location.integrity->computed))},
                              {"matches", location.integrity->matches() ? "true" : "false"},
                          })});
    else
        members.push_back({"integrity", "null"});
// MOVIE_HEADER_FIELDS expands this macro once per header field, and #name turns the field's name
// into its JSON key, so a field added to that list appears here too. The meaning argument goes
// unused.
#define KMOV_JSON_FIELD(name, meaning) members.push_back({#name, std::to_string(h.name)});
    MOVIE_HEADER_FIELDS(KMOV_JSON_FIELD)
#undef KMOV_JSON_FIELD
    JsonMembers tags;
    // Each tag becomes a key spelled by tag_text, with its record count as the value, in the order
    // s.tags iterates.
    for (const auto &[tag, count] : s.tags)
        tags.push_back({tag_text(tag), std::to_string(count)});
    // The palette becomes an array of [r, g, b] arrays, one per colour, in palette order.
    std::vector<std::string> palette, problems;
    for (const Rgb &colour : s.palette)
        palette.push_back(json_array(
            {std::to_string(colour.r), std::to_string(colour.g), std::to_string(colour.b)}));
    for (const std::string &problem : s.problems)
        problems.push_back(json_string(problem));
    members.insert(members.end(), {{"records", std::to_string(s.records)},
                                   {"tags", json_inline_object(tags)},
                                   {"duration_ms", std::to_string(s.duration_ms)},
                                   {"largest_payload", std::to_string(s.largest_payload)},
                                   {"palette", json_array(palette)},
                                   {"problems", json_array(problems)}});
    std::fputs(json_object(members).c_str(), stdout);
}

void print_text(const MovieFile &location, const MovieSummary &s) {
    const MovieHeader &h = s.header;
    std::printf("file          %s (movie at offset %lld)\n", location.path.c_str(),
                static_cast<long long>(location.offset));
    if (location.integrity)
        std::printf("checksum      stored %s, computed %s: %s\n",
                    hex8(location.integrity->stored).c_str(),
                    hex8(location.integrity->computed).c_str(),
                    location.integrity->matches() ? "matches" : "does not match");
    std::printf("frame         %d x %d\n", h.width, h.height);
    // frame_rate is stored in thousandths of a frame per second: 15000 prints as "15000 (15.000
    // fps)".
    std::printf("frame_rate    %d (%.3f fps)\n", h.frame_rate, h.frame_rate / 1000.0);
    std::printf("frame_count   %d\n", h.frame_count);
    std::printf("data_rate     %d bytes/s\n", h.data_rate);
    std::printf("ring_size     %d\n", h.ring_size);
    std::printf("preload_size  %d\n", h.preload_size);
    // A sample rate of zero marks a movie without sound, as kmov audio also treats it, and the
    // other sound fields are then not shown.
    if (h.sample_rate != 0)
        std::printf("sound         %d Hz, ldp %d, %d samples per buffer, %d buffer pairs\n",
                    h.sample_rate, h.ldp, h.samples_per_buffer, h.buffer_pairs);
    else
        std::printf("sound         none\n");
    // The total comes first, then each tag in quotes with its own count, all on one line.
    std::printf("records       %lld:", static_cast<long long>(s.records));
    for (const auto &[tag, count] : s.tags)
        std::printf(" \"%s\" %lld", tag_text(tag).c_str(), static_cast<long long>(count));
    std::printf("\n");
    std::printf("duration      %llu ms\n", static_cast<unsigned long long>(s.duration_ms));
    std::printf("largest       %u bytes\n", s.largest_payload);
    // Only entries 0 and 239 are read, so the summary's palette must hold at least 240 colours.
    std::printf("palette       240 colours; 0 = #%02x%02x%02x, 239 = #%02x%02x%02x\n",
                s.palette[0].r, s.palette[0].g, s.palette[0].b, s.palette[239].r, s.palette[239].g,
                s.palette[239].b);
    if (s.problems.empty()) {
        std::printf("problems      none\n");
    } else {
        std::printf("problems      %zu\n", s.problems.size());
        for (const std::string &problem : s.problems)
            std::printf("  - %s\n", problem.c_str());
    }
}

// Passes Damaged::describe, where kmov frames and kmov audio pass Damaged::warn and kmov play
// passes Damaged::refuse.
Expected<int> run_info(const Arguments &args) {
    std::optional<uint64_t> offset;
    if (args.has("offset"))
        offset = args.whole("offset");
    Expected<MovieSource> source =
        open_movie("info", args.positional()[0], offset, true, Damaged::describe);
    if (!source)
        return source.error();
    if (args.has("json"))
        print_json(source->file, source->summary);
    else
        print_text(source->file, source->summary);
    // Exit 0 when the summary lists no problem and 1 when it lists any, in either output format.
    return source->summary.problems.empty() ? 0 : 1;
}

} // namespace

// The spec is built once, on the first call, and returned by reference. run_info reads
// positional()[0], relying on the exactly-one-FILE check listed here.
const CommandSpec &info_command() {
    static const CommandSpec spec = {
        "info",
        "show a movie's header, palette, records and problems",
        "FILE [--offset N] [--json]",
        "Shows a movie's header fields, palette, record counts per tag, the sum of\n"
        "the delays, the largest payload, and what is wrong with it. FILE is a movie\n"
        "or a self-playing executable, whose integrity check is shown too. Exits 0\n"
        "when nothing is wrong, 1 when a problem is listed, 2 for a bad command line.",
        {offset_option("file offset of the movie (default: found)"),
         flag_option("json", "print one JSON object")},
        {positionals_check(1, 1, "expects one FILE (see kmov info --help)")},
        run_info,
    };
    return spec;
}

} // namespace kmov
