// Golden checksums of what the kmov commands write and say: the movies
// `encode` and `demo` make (the file and every frame the player presents),
// `info --json` and `frames --raw` on the fixture movies, and the command
// lines' help, usage errors and exit codes. Any change to the encoder, the
// decoder or a message shows up here as the row that moved.
//
// A mismatch prints the row as it now stands, in the table's own form, so a
// deliberate change is taken over by pasting the printed rows.
#include "hostile_movies.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

using kmov::test::ProgramRun;
using kmov::test::TempFile;
namespace fs = std::filesystem;

namespace {

using kmov::test::checksum;

// The per-frame checksums (32 bits each, space-separated) of `frames`
// written as raw width x height frames.
std::string frame_sums(const std::vector<uint8_t> &frames, size_t frame_size) {
    // Starts empty, so a file with no whole frame, or a frame size of 0, gives an empty row
    // instead of failing the test.
    std::string sums;
    // Steps one whole frame at a time: the test at + frame_size <= size drops a trailing partial
    // frame, and frame_size 0 ends the loop at once instead of looping forever at offset 0.
    // Example: 160x120 frames are 19200 bytes each, so 576000 bytes give 30 sums, and a space goes
    // only before the second and later sums.
    for (size_t at = 0; frame_size != 0 && at + frame_size <= frames.size(); at += frame_size)
        sums += (sums.empty() ? "" : " ") + checksum(frames.data() + at, frame_size, 8);
    return sums;
}

// One expected row: a name that identifies what was measured and the exact text its measurement
// must equal; both point at string literals in the tables below.
struct Golden {
    // Built by the tests from the movie name or command line plus a suffix such as " info", "
    // sound" or " frames".
    const char *name;
    // Either a bare checksum or '|'-joined fields such as status|stdout sum|stderr sum, compared
    // as plain text.
    const char *value;
};

// Compares what was measured with the table, row by row, and prints every
// row that differs or is missing as it should now read.
void expect_goldens(const std::vector<std::pair<std::string, std::string>> &measured,
                    const std::vector<Golden> &table) {
    // Indexed by name so each measured row is found directly; if a name appeared twice in a table,
    // the later value would win.
    std::map<std::string, std::string> expected;
    for (const Golden &row : table)
        expected[row.name] = row.value;
    // Collects every differing row in the table's own brace form, with a trailing comma, ready to
    // paste back over the table.
    std::string changed;
    // Walks rows in the order they were measured, so the printed rows come out in the same order
    // as the table.
    for (const auto &[name, value] : measured) {
        auto row = expected.find(name);
        // A row missing from the table and a row whose value moved are both reprinted; table rows
        // that nothing measured are not printed here.
        if (row == expected.end() || row->second != value)
            changed += "    {\"" + name + "\", \"" + value + "\"},\n";
    }
    // The count check catches table rows that are no longer measured, which the lookup above
    // cannot see; a name measured twice must therefore also appear twice in the table.
    EXPECT_EQ(measured.size(), table.size()) << "rows measured and rows in the table differ";
    // Reports all changed rows in one failure message rather than stopping at the first.
    EXPECT_TRUE(changed.empty()) << "rows that changed, as they now read:\n" << changed;
}

// Each test runs in its own temporary folder held by dir_; every path in a command line is written
// as {DIR}, so rows and reprinted rows do not depend on where that folder is.
class Goldens : public testing::Test {
  protected:
    // Runs kmov with the folder's path in `arguments` as {DIR}; the result's
    // texts have the folder's path replaced by {DIR} again.
    ProgramRun kmov(const std::string &arguments) {
        // KMOV_PROGRAM names the program to run; {DIR} is swapped for the real folder path before
        // the command line is handed on.
        ProgramRun run = kmov::test::run_program(std::string(KMOV_PROGRAM) + " " +
                                                 with(arguments, "{DIR}", dir()));
        // Putting {DIR} back into both streams keeps checksums the same from run to run, since a
        // message that names a path would otherwise carry the temporary folder's name.
        run.out = with(run.out, dir(), "{DIR}");
        run.err = with(run.err, dir(), "{DIR}");
        return run;
    }
    // "status|sum of stdout|sum of stderr": what a command did, in a row.
    std::string outcome(const std::string &arguments) {
        // Runs the command through kmov(), so its texts already have the folder turned back into
        // {DIR}.
        ProgramRun run = kmov(arguments);
        // The exit status leads the row, so a change of exit code alone moves the row even when
        // the texts stay the same; for example a usage error reads "2|stdout sum|stderr sum".
        return std::to_string(run.status) + "|" + checksum(run.out) + "|" + checksum(run.err);
    }
    // Makes the fixture inputs; -nostdin keeps FFmpeg from reading the test's input, -y lets it
    // overwrite, and -loglevel error leaves only errors on stderr.
    void ffmpeg(const std::string &arguments) {
        ProgramRun run = kmov::test::run_program(
            "ffmpeg -nostdin -hide_banner -loglevel error -y " + with(arguments, "{DIR}", dir()));
        // The stderr text is shown only when FFmpeg fails; ASSERT returns from this helper only,
        // and the test goes on to fail on the missing input.
        ASSERT_EQ(run.status, 0) << run.err;
    }
    // The movie's file, every frame the player presents and its sound.
    void measure_movie(const std::string &name,
                       std::vector<std::pair<std::string, std::string>> &measured) {
        // Kept in {DIR} form; kmov() expands it for each command below.
        std::string movie = "{DIR}/" + name;
        // info runs first because its JSON holds the width and height needed to cut frames.raw
        // into separate frames.
        ProgramRun info = kmov("info --json " + movie);
        ASSERT_EQ(info.status, 0) << info.err;
        std::smatch width, height;
        // The first "width" entry in the JSON is taken; width[1] holds just the digits, used below
        // to size each raw frame.
        ASSERT_TRUE(std::regex_search(info.out, width, std::regex("\"width\": (\\d+)")));
        ASSERT_TRUE(std::regex_search(info.out, height, std::regex("\"height\": (\\d+)")));
        // frames.raw is overwritten for each movie, so the frame row always belongs to this movie;
        // a failing run ends the helper before any row is added.
        ASSERT_EQ(kmov("frames " + movie + " --raw {DIR}/frames.raw").status, 0);
        // Removed first because the audio command may write nothing, and a sound.raw left from an
        // earlier movie must not be measured as this one's.
        fs::remove(folder() / "sound.raw");
        // The exit status is recorded rather than asserted: the clips, which have no sound, end
        // with status 1, as their "1|none" sound rows show.
        const int audio = kmov("audio " + movie + " --raw {DIR}/sound.raw").status;
        // Adds four rows for the movie, each named by the movie plus a suffix: the file itself,
        // its info, its sound and its frames.
        measured.push_back({name, checksum(kmov::test::read_file(folder() / name))});
        measured.push_back({name + " info", checksum(info.out)});
        // Reads status|checksum, or status|none when the audio command left no file.
        measured.push_back(
            {name + " sound", std::to_string(audio) + "|" +
                                  (fs::exists(folder() / "sound.raw")
                                       ? checksum(kmov::test::read_file(folder() / "sound.raw"))
                                       : "none")});
        // Each frame's size in bytes is width times height as read from the info JSON; for example
        // 96x72 gives 6912 bytes per frame, and std::stoul throws on digits it cannot hold.
        measured.push_back(
            {name + " frames", frame_sums(kmov::test::read_file(folder() / "frames.raw"),
                                          std::stoul(width[1]) * std::stoul(height[1]))});
    }

    // Replaces every occurrence of from with to, left to right; moving past the inserted text
    // keeps a to that contains from from being replaced again. The callers pass either "{DIR}" or
    // the folder path as from, both non-empty, and text is taken by value so the caller's string
    // stays untouched.
    static std::string with(std::string text, const std::string &from, const std::string &to) {
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
        return text;
    }
    // The folder belongs to dir_ and lives as long as the fixture does.
    const fs::path &folder() const { return dir_.folder(); }
    // The folder as a plain string, the form substituted for {DIR} in command lines and searched
    // for in output.
    std::string dir() const { return folder().string(); }

    // Only the folder of dir_ is used here; the name it is given is never referred to by these
    // tests.
    TempFile dir_{"unused"};
};

// The encoder's output on fixed inputs, made here with FFmpeg's own
// generators: a moving test pattern, a still picture with a tone, and the
// demo. The summary's speed is left out; everything else is pinned.
TEST_F(Goldens, EncodedMovies) {
#ifdef KMOV_SANITIZED
    // Skipping before anything is measured drops the whole test, so expect_goldens never compares
    // a partial set of rows.
    GTEST_SKIP() << "the native build checks the encoder's output; under the sanitizers the "
                    "demo alone takes minutes";
#endif
    // FFV1 is lossless, so the clip's frames are exactly what testsrc2 produced; 15 frames a
    // second for 2 seconds matches the 30 frame sums of clip.kmov.
    ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=15 -t 2 -c:v ffv1 {DIR}/clip.mkv");
    // One PNG picture; the still movies show it in every frame, which is why all their frame sums
    // are equal.
    ffmpeg("-f lavfi -i testsrc2=size=128x96 -frames:v 1 {DIR}/still.png");
    // A one-second 440 Hz tone as 16-bit PCM at 22050 Hz, used as the sound of both still movies.
    ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 -c:a pcm_s16le "
           "{DIR}/tone.wav");
    // Each entry pairs the file name measure_movie reads with the command that must write it, so
    // the name has to match the -o target.
    const struct {
        const char *movie;
        // The second clip changes size, rate, dither and lossy setting at once: at --fps 10 over 2
        // seconds it yields the 20 frame sums in the table.
        const char *arguments;
    } encodes[] = {
        {"clip.kmov", "encode {DIR}/clip.mkv -o {DIR}/clip.kmov --json"},
        {"clip-ordered.kmov",
         "encode {DIR}/clip.mkv -o {DIR}/clip-ordered.kmov --json --size 96x72 --fps 10 "
         "--dither ordered --lossy 2"},
        {"still.kmov", "encode {DIR}/still.png --audio {DIR}/tone.wav -o {DIR}/still.kmov --json"},
        {"still-6.kmov", "encode {DIR}/still.png --audio {DIR}/tone.wav -o {DIR}/still-6.kmov "
                         "--json --bits 6 --rate 11025 --duration 0.5"},
        {"demo.kmov", "demo -o {DIR}/demo.kmov"},
    };
    // Filled in order: for each movie, its summary row and then the four rows measure_movie adds.
    std::vector<std::pair<std::string, std::string>> measured;
    for (const auto &e : encodes) {
        SCOPED_TRACE(e.arguments);
        // Every encode must succeed; its stderr is shown on failure, and SCOPED_TRACE names the
        // command line in any later failure.
        ProgramRun run = kmov(e.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        // The time the run took and its speed are the lines that may differ.
        std::string summary =
            std::regex_replace(run.out, std::regex(".*\"(seconds|encode_fps)\".*\n"), "");
        // Stdout without the timing lines, followed by stderr, gives one checksum; the pattern
        // removes each whole line naming "seconds" or "encode_fps", since '.' does not match a
        // newline.
        measured.push_back({std::string(e.movie) + " summary", checksum(summary + run.err)});
        // Runs info, frames and audio on the movie just written, in {DIR} form.
        measure_movie(e.movie, measured);
    }
    // Five movies with five rows each make the table's 25 rows; still-6.kmov, cut by --duration
    // 0.5, shows 8 frame sums against still.kmov's 15.
    expect_goldens(
        measured,
        {
            {"clip.kmov summary", "e2b9995b473f75f5"},
            {"clip.kmov", "1a55b51535c2d321"},
            {"clip.kmov info", "a4ea0d7ae7762557"},
            {"clip.kmov sound", "1|none"},
            {"clip.kmov frames",
             "b473f835 9ec01218 af8ebe2b 8e9be247 aedc3d3f 0cadc354 651f03ca d1777190 bea9b81e "
             "36c866ba baf2c2a2 037543e4 5bf37aa1 923249ec 4af0575d 6e345dbe da890b4e 3e461878 "
             "fa815483 e8377dd0 ded9fa13 18638674 a6264998 e1cf829d aff755eb d7e963a3 f0e6eb5c "
             "45f1db06 aa5c53ec 03ab49b1"},
            {"clip-ordered.kmov summary", "d720ebebb432eb4e"},
            {"clip-ordered.kmov", "b593d5edfe051cd2"},
            {"clip-ordered.kmov info", "4cb997aa0793940f"},
            {"clip-ordered.kmov sound", "1|none"},
            {"clip-ordered.kmov frames",
             "585f0aa1 0705b944 60c8964a ad869c52 69bc1ed7 e69204d5 d818ad0e 86ce480d 250ee3ea "
             "bcd607f1 12b11c41 d74fe60d ea8a06e1 a07caa86 bda0e19c b03c3fc9 f09b9ad1 d62d907c "
             "bc334b2d 46f18989"},
            {"still.kmov summary", "5cc29cf388c90e48"},
            {"still.kmov", "74cd649e867d4933"},
            {"still.kmov info", "a8942a8193c48f71"},
            {"still.kmov sound", "0|80d6e1005fef1091"},
            {"still.kmov frames",
             "539468da 539468da 539468da 539468da 539468da 539468da 539468da 539468da 539468da "
             "539468da 539468da 539468da 539468da 539468da 539468da"},
            {"still-6.kmov summary", "c9b03b9a705a9d13"},
            {"still-6.kmov", "c0dc97b2f3155d75"},
            {"still-6.kmov info", "3e4a45301c245be1"},
            {"still-6.kmov sound", "0|854a511afb8c428c"},
            {"still-6.kmov frames",
             "539468da 539468da 539468da 539468da 539468da 539468da 539468da 539468da"},
            {"demo.kmov summary", "cb69fc0563bf7361"},
            {"demo.kmov", "f8a1ad8bfff43e08"},
            {"demo.kmov info", "916fe72d97c3f4d4"},
            {"demo.kmov sound", "0|6803813cb727d563"},
            {"demo.kmov frames",
             "bf991da1 8c17f5a2 c4fe55b9 cff8539c b8aea16d 9a3fca00 65d8c223 504d21aa 5d0f8617 "
             "1dfddefb c3311c5a 772dcaaf 837c80e5 a7bc980c def62433 8fb9e18c a2df9182 7337e54e "
             "4ff7d8b4 98c3f734 342f0207 cbae1203 c21986d1 be0e5801 d8a1dcb2 ae163099 f7a25426 "
             "db3eb715 14bc818b e17f8ef0 99b0640c 5d038fea d5052e27 e8f9e91b cf2a74fa 0c06c930 "
             "635fee37 84533da0 5d7af056 cb20a93e 21616a19 ec0623c0 217e9e40 2d734fe0 54a148e3 "
             "13a38030 44b02c46 f01e4111 10fde078 aecbbe07 86dd1351 eb907bf9 2d0b84ac 889b2c44 "
             "697f05d8 54bb662e e2a110d4 87c8f0db a2395de0 fa580a48 af279732 7c3180cf 419b4512 "
             "ab7dd2d8 facb3d95 01bf6857 e5597121 f6916556 cfd548b2 bce21677 5bcdac6c 9ae41329 "
             "a072a42e 03ff1967 9be55135 61d84e2a 2dba5f37 bc8f117f dbf13510 831055f2 a971d58d "
             "132e2454 94f91b05 dc9187f3 87068c97 6333e720 c4cab90b c699a3c4 8155dad3 1180186f "
             "53996c43 38697b99 5dd42776 95d3d569 f60e8bd3 220c1a5f 800c4745"},
        });
}

// `info --json` and `frames --raw` on the fixture movies: the well-formed
// ones and every hostile one, refused or not.
TEST_F(Goldens, FixtureMovies) {
    // The two well-formed movies lead, then the hostile list in its own order, so the measured
    // rows follow that order.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> movies = {
        {"well-formed", kmov::test::well_formed_movie(false)},
        {"well-formed-sound", kmov::test::well_formed_movie(true)},
    };
    // Only hostile entries with their device flag set are measured here; the rest are left out of
    // this table.
    for (const kmov::test::HostileMovie &m : kmov::test::hostile_movies())
        if (m.device)
            movies.push_back({m.name, m.bytes});
    std::vector<std::pair<std::string, std::string>> measured;
    for (const auto &[name, bytes] : movies) {
        // Every movie is written to the same path, so all rows name {DIR}/movie and differ only by
        // what the movie holds.
        kmov::write_file_atomically(folder() / "movie", bytes);
        // Removed first so a frames run that writes nothing shows as "none" rather than the
        // previous movie's frames.
        fs::remove(folder() / "frames.raw");
        // frames runs before info, though the info row is added first; the two commands read the
        // same file and do not depend on each other's output.
        std::string frames = outcome("frames {DIR}/movie --raw {DIR}/frames.raw");
        std::string written = fs::exists(folder() / "frames.raw")
                                  ? checksum(kmov::test::read_file(folder() / "frames.raw"))
                                  : "none";
        // Rows read status|stdout sum|stderr sum; frame rows add a fourth field, the checksum of
        // frames.raw or "none".
        measured.push_back({name + " info", outcome("info --json {DIR}/movie")});
        measured.push_back({name + " frames", frames + "|" + written});
    }
    // Refused movies end with status 1 and write no frames, as their "none" fields show; several
    // cut movies still end frames with status 0 and a partial file.
    expect_goldens(
        measured,
        {
            {"well-formed info", "0|31f31c138a617c09|cbf29ce484222325"},
            {"well-formed frames", "0|cbf29ce484222325|cbf29ce484222325|43a83a710a353f91"},
            {"well-formed-sound info", "0|26708987cf1e36b2|cbf29ce484222325"},
            {"well-formed-sound frames", "0|cbf29ce484222325|cbf29ce484222325|43a83a710a353f91"},
            {"the well-formed movie info", "0|31f31c138a617c09|cbf29ce484222325"},
            {"the well-formed movie frames",
             "0|cbf29ce484222325|cbf29ce484222325|43a83a710a353f91"},
            {"the well-formed movie with sound info", "0|26708987cf1e36b2|cbf29ce484222325"},
            {"the well-formed movie with sound frames",
             "0|cbf29ce484222325|cbf29ce484222325|43a83a710a353f91"},
            {"width 0 info", "1|88f10cad72e56294|cbf29ce484222325"},
            {"width 0 frames", "1|cbf29ce484222325|ed53236977eee353|none"},
            {"width -1 info", "1|ee1c0088e5bc4f8a|cbf29ce484222325"},
            {"width -1 frames", "1|cbf29ce484222325|ed53236977eee353|none"},
            {"width 2^31-1 info", "1|fd894a1bf465df89|cbf29ce484222325"},
            {"width 2^31-1 frames", "1|cbf29ce484222325|f0bf0fa3d8d8643c|none"},
            {"width 2^31-3: row_stride 2^31 info", "1|af5ba1045fe84615|cbf29ce484222325"},
            {"width 2^31-3: row_stride 2^31 frames", "1|cbf29ce484222325|f0bf0fa3d8d8643c|none"},
            {"height 0 info", "1|ddac4ec9509bff3c|cbf29ce484222325"},
            {"height 0 frames", "1|cbf29ce484222325|ed53236977eee353|none"},
            {"height -30 info", "1|ef5ec7e15baf8e44|cbf29ce484222325"},
            {"height -30 frames", "1|cbf29ce484222325|ed53236977eee353|none"},
            {"height 2^31-1 info", "1|f60a193c80d2a489|cbf29ce484222325"},
            {"height 2^31-1 frames", "1|cbf29ce484222325|f0bf0fa3d8d8643c|none"},
            {"height -2^31 info", "1|137cd62ef409c48f|cbf29ce484222325"},
            {"height -2^31 frames", "1|cbf29ce484222325|f0bf0fa3d8d8643c|none"},
            {"row_stride x height = 2^31, width x height below info",
             "1|9d61e3f46c0f6738|cbf29ce484222325"},
            {"row_stride x height = 2^31, width x height below frames",
             "1|cbf29ce484222325|f0bf0fa3d8d8643c|none"},
            {"row_stride x height beyond 2^31 info", "1|c44ed1c57994b4ce|cbf29ce484222325"},
            {"row_stride x height beyond 2^31 frames", "1|cbf29ce484222325|f0bf0fa3d8d8643c|none"},
            {"ring_size -1: the smallest ring info", "0|7f308c6c7ed4e771|cbf29ce484222325"},
            {"ring_size -1: the smallest ring frames",
             "0|cbf29ce484222325|cbf29ce484222325|43a83a710a353f91"},
            {"ring_size 2^30+1: a ring beyond 2^30 info", "1|94865f47d0b38da3|cbf29ce484222325"},
            {"ring_size 2^30+1: a ring beyond 2^30 frames",
             "1|cbf29ce484222325|1049357dd451d76d|none"},
            {"ring_size 2^31-1 info", "1|dfad8d0152d8c9ff|cbf29ce484222325"},
            {"ring_size 2^31-1 frames", "1|cbf29ce484222325|1049357dd451d76d|none"},
            {"preload_size -1 info", "0|adb639913884fe4a|cbf29ce484222325"},
            {"preload_size -1 frames", "0|cbf29ce484222325|cbf29ce484222325|43a83a710a353f91"},
            {"preload_size 2^31-1: cut to the ring info", "0|b8a585d4a4bf9b2c|cbf29ce484222325"},
            {"preload_size 2^31-1: cut to the ring frames",
             "0|cbf29ce484222325|cbf29ce484222325|43a83a710a353f91"},
            {"data_rate -1: top-ups cut to the free space info",
             "0|8a050d4c188fbfe5|cbf29ce484222325"},
            {"data_rate -1: top-ups cut to the free space frames",
             "0|cbf29ce484222325|cbf29ce484222325|43a83a710a353f91"},
            {"frame_count -1: every play rewinds info", "1|1480d40119758bc6|cbf29ce484222325"},
            {"frame_count -1: every play rewinds frames",
             "0|cbf29ce484222325|cbf29ce484222325|43a83a710a353f91"},
            {"sample_rate -22050: no device takes it info", "0|d773751931ac909d|cbf29ce484222325"},
            {"sample_rate -22050: no device takes it frames",
             "0|cbf29ce484222325|cbf29ce484222325|43a83a710a353f91"},
            {"ldp 0 with a device info", "1|468ca686373656f2|cbf29ce484222325"},
            {"ldp 0 with a device frames", "1|cbf29ce484222325|6fab8929dd881d97|none"},
            {"ldp 5 with a device info", "1|815f9f118275560a|cbf29ce484222325"},
            {"ldp 5 with a device frames", "1|cbf29ce484222325|c9bace8f816579da|none"},
            {"ldp 8 with a device info", "1|89a31bd68c362392|cbf29ce484222325"},
            {"ldp 8 with a device frames", "1|cbf29ce484222325|94ed465eb7eb8e8f|none"},
            {"ldp 255 with a device info", "1|e26ed5385e2212c2|cbf29ce484222325"},
            {"ldp 255 with a device frames", "1|cbf29ce484222325|e824f5c2a87d99f3|none"},
            {"samples_per_buffer 2^31-1 with a device info", "1|4253ae9359d79c4f|cbf29ce484222325"},
            {"samples_per_buffer 2^31-1 with a device frames",
             "1|cbf29ce484222325|0833b726cd10b774|none"},
            {"samples_per_buffer -1 with a device info", "1|b0543d4efc32a739|cbf29ce484222325"},
            {"samples_per_buffer -1 with a device frames",
             "1|cbf29ce484222325|0833b726cd10b774|none"},
            {"buffer_pairs 2^31-1 with a device info", "1|f54e5e6cf8b5e59f|cbf29ce484222325"},
            {"buffer_pairs 2^31-1 with a device frames",
             "1|cbf29ce484222325|0833b726cd10b774|none"},
            {"buffer_pairs 2^30: 2^31 buffers with a device info",
             "1|f30e853ffa4f8cdc|cbf29ce484222325"},
            {"buffer_pairs 2^30: 2^31 buffers with a device frames",
             "1|cbf29ce484222325|0833b726cd10b774|none"},
            {"buffer_pairs -1 with a device info", "1|b4b49a024f0f7221|cbf29ce484222325"},
            {"buffer_pairs -1 with a device frames", "1|cbf29ce484222325|0833b726cd10b774|none"},
            {"samples_per_buffer 0: blocks cut to nothing info",
             "0|ca5d746ce1ccff10|cbf29ce484222325"},
            {"samples_per_buffer 0: blocks cut to nothing frames",
             "0|cbf29ce484222325|cbf29ce484222325|43a83a710a353f91"},
            {"buffer_pairs 0: every block skipped info", "0|32e3fe2941715328|cbf29ce484222325"},
            {"buffer_pairs 0: every block skipped frames",
             "0|cbf29ce484222325|cbf29ce484222325|43a83a710a353f91"},
            {"cut in a record header (frame 3's vdat) info", "1|640f76e1920588f0|cbf29ce484222325"},
            {"cut in a record header (frame 3's vdat) frames",
             "0|cbf29ce484222325|8ed11304f50dff1d|5f37192abc005101"},
            {"cut in a payload (frame 3's codes) info", "1|640f76e1920588f0|cbf29ce484222325"},
            {"cut in a payload (frame 3's codes) frames",
             "0|cbf29ce484222325|8ed11304f50dff1d|5f37192abc005101"},
            {"cut before the first vblt info", "1|8266d31d6009e383|cbf29ce484222325"},
            {"cut before the first vblt frames",
             "0|cbf29ce484222325|19ea424f8bafbed4|cbf29ce484222325"},
            {"nothing behind the palette info", "1|fdd8bc5f3d785c63|cbf29ce484222325"},
            {"nothing behind the palette frames",
             "0|cbf29ce484222325|31050b6d7ea79281|cbf29ce484222325"},
            {"a file that ends after the magic info", "1|515602dcc0929c17|cbf29ce484222325"},
            {"a file that ends after the magic frames", "1|cbf29ce484222325|4c2423c5f4781f80|none"},
            {"an end before any vblt info", "1|2081453c6472010e|cbf29ce484222325"},
            {"an end before any vblt frames",
             "0|cbf29ce484222325|cbf29ce484222325|cbf29ce484222325"},
            {"length 2031, not a multiple of 4: headers unaligned, one across the ring's end info",
             "1|70dda0c9777edc6c|cbf29ce484222325"},
            {"length 2031, not a multiple of 4: headers unaligned, one across the ring's end "
             "frames",
             "0|cbf29ce484222325|40e14c031bbf0ed2|43a83a710a353f91"},
            {"length 6 over 3 payload bytes: the next tag is read 3 bytes late info",
             "1|6d62ef534466034a|cbf29ce484222325"},
            {"length 6 over 3 payload bytes: the next tag is read 3 bytes late frames",
             "1|cbf29ce484222325|f30a7932ed2a544b|none"},
            {"length -16: nothing taken info", "1|fdd8bc5f3d785c63|cbf29ce484222325"},
            {"length -16: nothing taken frames",
             "0|cbf29ce484222325|31050b6d7ea79281|34bfc56cac08f352"},
            {"delay 2^32-1 info", "1|5a6de2ba3b14a1f7|cbf29ce484222325"},
            {"delay 2^32-1 frames", "0|cbf29ce484222325|cbf29ce484222325|5f37192abc005101"},
            {"length 2^31-1: the payload runs to the end of the file info",
             "1|fdd8bc5f3d785c63|cbf29ce484222325"},
            {"length 2^31-1: the payload runs to the end of the file frames",
             "0|cbf29ce484222325|31050b6d7ea79281|cbf29ce484222325"},
            {"random bytes after a valid magic, seed 1 info",
             "1|5316d1fff0b66d57|cbf29ce484222325"},
            {"random bytes after a valid magic, seed 1 frames",
             "1|cbf29ce484222325|acb44f9c6d669e3f|none"},
            {"random records after a valid header, seed 1 info",
             "1|fdd8bc5f3d785c63|cbf29ce484222325"},
            {"random records after a valid header, seed 1 frames",
             "1|cbf29ce484222325|58cfe5817334e7d8|none"},
            {"random bytes after a valid magic, seed 2 info",
             "1|e0234d95be1f1ab7|cbf29ce484222325"},
            {"random bytes after a valid magic, seed 2 frames",
             "1|cbf29ce484222325|064fdd076bf266d8|none"},
            {"random records after a valid header, seed 2 info",
             "1|fdd8bc5f3d785c63|cbf29ce484222325"},
            {"random records after a valid header, seed 2 frames",
             "1|cbf29ce484222325|43977e73bf72a8ab|none"},
            {"random bytes after a valid magic, seed 3 info",
             "1|948c7e405db5d526|cbf29ce484222325"},
            {"random bytes after a valid magic, seed 3 frames",
             "1|cbf29ce484222325|acb44f9c6d669e3f|none"},
            {"random records after a valid header, seed 3 info",
             "1|fdd8bc5f3d785c63|cbf29ce484222325"},
            {"random records after a valid header, seed 3 frames",
             "1|cbf29ce484222325|4d51a1981540ef12|none"},
            {"random bytes after a valid magic, seed 4 info",
             "1|0400ef68902c8dc4|cbf29ce484222325"},
            {"random bytes after a valid magic, seed 4 frames",
             "1|cbf29ce484222325|acb44f9c6d669e3f|none"},
            {"random records after a valid header, seed 4 info",
             "1|fdd8bc5f3d785c63|cbf29ce484222325"},
            {"random records after a valid header, seed 4 frames",
             "1|cbf29ce484222325|5ea0ab73e5757f73|none"},
        });
}

// What each command says to --help, to a command line it cannot take, and
// with no arguments: the text and the exit code.
TEST_F(Goldens, CommandLines) {
    // The empty line runs kmov with no arguments at all; "bogus" stands for an unknown command.
    std::vector<std::string> lines = {"", "--help", "help", "--version", "bogus"};
    // Each command gets five forms: bare, --help, -h, an unknown option and four stray operands,
    // so one row per form shows how that command answers.
    for (const char *command : {"encode", "pack", "make", "verify", "info", "frames", "audio",
                                "checksum", "demo", "play", "export"}) {
        for (const char *rest : {"", " --help", " -h", " --bogus", " a b c d"})
            lines.push_back(command + std::string(rest));
    }
    // Options with malformed or out-of-range values and conflicting flags; the {DIR} files named
    // are never created, and the table expects status 2 for each line.
    for (const char *line :
         {"encode {DIR}/x -o {DIR}/y --size 0x10", "encode {DIR}/x -o {DIR}/y --fps 0",
          "encode {DIR}/x -o {DIR}/y --bits 5", "encode {DIR}/x -o {DIR}/y --rate 10",
          "encode {DIR}/x -o {DIR}/y --dither some", "encode {DIR}/x -o {DIR}/y --lossy 101",
          "encode {DIR}/x -o {DIR}/y --start x", "encode {DIR}/x -o {DIR}/y --audio a --no-audio",
          "make {DIR}/x -o {DIR}/y --bits 5", "info {DIR}/x --offset -1",
          "frames {DIR}/x --raw a --png b", "frames {DIR}/x", "audio {DIR}/x --offset z --wav a",
          "checksum {DIR}/x --offset 0x", "pack a b", "demo"})
        lines.push_back(line);
    // One row per command line, in the order the lines were built.
    std::vector<std::pair<std::string, std::string>> measured;
    // The row name is the whole command line; "demo" comes from both lists, so "kmov demo" is
    // measured twice and listed twice, which keeps the two row counts equal.
    for (const std::string &line : lines)
        measured.push_back({"kmov " + line, outcome(line)});
    // Help rows end with status 0 and their text on stdout, usage errors with status 2 and their
    // text on stderr; --help and help share one row value.
    expect_goldens(
        measured,
        {
            {"kmov ", "2|cbf29ce484222325|c2a5a7ef2cdcff99"},
            {"kmov --help", "0|c2a5a7ef2cdcff99|cbf29ce484222325"},
            {"kmov help", "0|c2a5a7ef2cdcff99|cbf29ce484222325"},
            {"kmov --version", "0|4e81897f4eded6cf|cbf29ce484222325"},
            {"kmov bogus", "2|cbf29ce484222325|18bbd57fb4c619ed"},
            {"kmov encode", "2|cbf29ce484222325|1abffb1a1802bee6"},
            {"kmov encode --help", "0|5f729fdafce668b3|cbf29ce484222325"},
            {"kmov encode -h", "0|5f729fdafce668b3|cbf29ce484222325"},
            {"kmov encode --bogus", "2|cbf29ce484222325|66776b9e41ca3135"},
            {"kmov encode a b c d", "2|cbf29ce484222325|1abffb1a1802bee6"},
            {"kmov pack", "2|cbf29ce484222325|959ce25eb4fe4397"},
            {"kmov pack --help", "0|5f5a07097a96002e|cbf29ce484222325"},
            {"kmov pack -h", "0|5f5a07097a96002e|cbf29ce484222325"},
            {"kmov pack --bogus", "2|cbf29ce484222325|187f3a2b3168adc3"},
            {"kmov pack a b c d", "2|cbf29ce484222325|959ce25eb4fe4397"},
            {"kmov make", "2|cbf29ce484222325|200e9342fe4f4559"},
            {"kmov make --help", "0|825491938128a9cd|cbf29ce484222325"},
            {"kmov make -h", "0|825491938128a9cd|cbf29ce484222325"},
            {"kmov make --bogus", "2|cbf29ce484222325|d4837bdc9c50da6d"},
            {"kmov make a b c d", "2|cbf29ce484222325|200e9342fe4f4559"},
            {"kmov verify", "2|cbf29ce484222325|b453d7ca23859ea3"},
            {"kmov verify --help", "0|279b36d0b4292c15|cbf29ce484222325"},
            {"kmov verify -h", "0|279b36d0b4292c15|cbf29ce484222325"},
            {"kmov verify --bogus", "2|cbf29ce484222325|d1e530fbfe280357"},
            {"kmov verify a b c d", "2|cbf29ce484222325|b453d7ca23859ea3"},
            {"kmov info", "2|cbf29ce484222325|2e38aa14871a0bd0"},
            {"kmov info --help", "0|3af474b8dae14e04|cbf29ce484222325"},
            {"kmov info -h", "0|3af474b8dae14e04|cbf29ce484222325"},
            {"kmov info --bogus", "2|cbf29ce484222325|37ac44f346607ae5"},
            {"kmov info a b c d", "2|cbf29ce484222325|2e38aa14871a0bd0"},
            {"kmov frames", "2|cbf29ce484222325|916489cba020e974"},
            {"kmov frames --help", "0|f5e197c45246a9ba|cbf29ce484222325"},
            {"kmov frames -h", "0|f5e197c45246a9ba|cbf29ce484222325"},
            {"kmov frames --bogus", "2|cbf29ce484222325|58dbb3b93d77d6c5"},
            {"kmov frames a b c d", "2|cbf29ce484222325|916489cba020e974"},
            {"kmov audio", "2|cbf29ce484222325|db6cce4eb933620c"},
            {"kmov audio --help", "0|5a058bce06a5ad83|cbf29ce484222325"},
            {"kmov audio -h", "0|5a058bce06a5ad83|cbf29ce484222325"},
            {"kmov audio --bogus", "2|cbf29ce484222325|5a5e3c8a1007dc9b"},
            {"kmov audio a b c d", "2|cbf29ce484222325|db6cce4eb933620c"},
            {"kmov checksum", "2|cbf29ce484222325|11532377121319c7"},
            {"kmov checksum --help", "0|8f55efda627a73c6|cbf29ce484222325"},
            {"kmov checksum -h", "0|8f55efda627a73c6|cbf29ce484222325"},
            {"kmov checksum --bogus", "2|cbf29ce484222325|0612941c1f40ba23"},
            {"kmov checksum a b c d", "2|cbf29ce484222325|11532377121319c7"},
            {"kmov demo", "2|cbf29ce484222325|257366892b9e51a0"},
            {"kmov demo --help", "0|76c3d7d072cb99ad|cbf29ce484222325"},
            {"kmov demo -h", "0|76c3d7d072cb99ad|cbf29ce484222325"},
            {"kmov demo --bogus", "2|cbf29ce484222325|8edac93fd0c47b43"},
            {"kmov demo a b c d", "2|cbf29ce484222325|257366892b9e51a0"},
            {"kmov play", "2|cbf29ce484222325|d684a7c08a84a49f"},
            {"kmov play --help", "0|770297cae9587d3f|cbf29ce484222325"},
            {"kmov play -h", "0|770297cae9587d3f|cbf29ce484222325"},
            {"kmov play --bogus", "2|cbf29ce484222325|1217b44c3e9cb155"},
            {"kmov play a b c d", "2|cbf29ce484222325|d684a7c08a84a49f"},
            {"kmov export", "2|cbf29ce484222325|cdf93a1f4902955c"},
            {"kmov export --help", "0|9a4f57d421b848f5|cbf29ce484222325"},
            {"kmov export -h", "0|9a4f57d421b848f5|cbf29ce484222325"},
            {"kmov export --bogus", "2|cbf29ce484222325|98141f9dffbcf7e1"},
            {"kmov export a b c d", "2|cbf29ce484222325|cdf93a1f4902955c"},
            {"kmov encode {DIR}/x -o {DIR}/y --size 0x10", "2|cbf29ce484222325|2a0b853235885abe"},
            {"kmov encode {DIR}/x -o {DIR}/y --fps 0", "2|cbf29ce484222325|f0c17ccf076a3736"},
            {"kmov encode {DIR}/x -o {DIR}/y --bits 5", "2|cbf29ce484222325|0341f3c49ffdef35"},
            {"kmov encode {DIR}/x -o {DIR}/y --rate 10", "2|cbf29ce484222325|00919049338483d3"},
            {"kmov encode {DIR}/x -o {DIR}/y --dither some", "2|cbf29ce484222325|63b0ffb05d96cce9"},
            {"kmov encode {DIR}/x -o {DIR}/y --lossy 101", "2|cbf29ce484222325|fe1a04680df3c5dc"},
            {"kmov encode {DIR}/x -o {DIR}/y --start x", "2|cbf29ce484222325|a1cd58a820576cd9"},
            {"kmov encode {DIR}/x -o {DIR}/y --audio a --no-audio",
             "2|cbf29ce484222325|81e03f5b99f718a3"},
            {"kmov make {DIR}/x -o {DIR}/y --bits 5", "2|cbf29ce484222325|807415897bfdb345"},
            {"kmov info {DIR}/x --offset -1", "2|cbf29ce484222325|c0870946dde6c2ac"},
            {"kmov frames {DIR}/x --raw a --png b", "2|cbf29ce484222325|0dede98bdeab6bd4"},
            {"kmov frames {DIR}/x", "2|cbf29ce484222325|0dede98bdeab6bd4"},
            {"kmov audio {DIR}/x --offset z --wav a", "2|cbf29ce484222325|28c212a009c59eba"},
            {"kmov checksum {DIR}/x --offset 0x", "2|cbf29ce484222325|4a1ddd430fcbb6a1"},
            {"kmov pack a b", "2|cbf29ce484222325|57630bb004cc1dee"},
            {"kmov demo", "2|cbf29ce484222325|257366892b9e51a0"},
        });
}

} // namespace
