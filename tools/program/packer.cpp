#include "program/packer.h"

#include "base/bytes.h"
#include "program/pe/layout.h"
#include "program/web_page.h"

#include "player/movie_format.h"

#include <cstring>

namespace kmov {

const char VERIFY_CHECKSUM_MESSAGE[] = "ﾃﾞｰﾀが正しくありません";
const char VERIFY_NOT_A_MOVIE[] = "not a kmov file";

namespace {

bool has_magic_at(std::span<const uint8_t> bytes, size_t offset) {
    return offset + 4 <= bytes.size() && bytes[offset] == 'k' && bytes[offset + 1] == 'M' &&
           bytes[offset + 2] == 'o' && bytes[offset + 3] == 'v';
}

// Every marker whose 16 bytes lie in front of `limit`: the offsets of the
// blocks behind them, which may run past the limit.
std::vector<size_t> find_markers(std::span<const uint8_t> bytes, size_t limit) {
    std::vector<size_t> found;
    const uint8_t *marker = reinterpret_cast<const uint8_t *>(STARTUP_MARKER);
    size_t end = std::min(limit, bytes.size());
    for (size_t i = 0; i + STARTUP_MARKER_SIZE <= end; i++) {
        if (bytes[i] == marker[0] &&
            std::memcmp(bytes.data() + i, marker, STARTUP_MARKER_SIZE) == 0)
            found.push_back(i + STARTUP_MARKER_SIZE);
    }
    return found;
}

} // namespace

// A web page's block and movie are base64 in elements of their own: the
// movie is the program file the page lays out for the player.
static Expected<StartupInfo> web_page_startup_block(std::span<const uint8_t> page,
                                                    std::vector<uint8_t> *file) {
    Expected<WebProgram> program = read_web_page(page);
    if (!program)
        return program.error();
    StartupInfo info;
    info.block_offset = program->block_offset;
    info.block = program->block;
    info.packed = has_magic_at(program->file, info.block.movie_offset);
    if (file != nullptr)
        *file = std::move(program->file);
    return info;
}

Expected<StartupInfo> find_startup_block(std::span<const uint8_t> program) {
    if (is_web_page(program))
        return web_page_startup_block(program, nullptr);
    std::vector<size_t> found = find_markers(program, program.size());
    if (found.empty())
        return Error{"no startup block: not a kmov player template"};
    if (found[0] + STARTUP_BLOCK_SIZE > program.size())
        return Error{"the startup block is cut short by the end of the file"};
    // In a packed program the appended movie may hold the marker's bytes by
    // chance; only the image in front of the movie counts.
    StartupInfo info;
    info.block_offset = found[0];
    info.block = read_startup_block(program.data() + found[0]);
    // The movie lies behind the block: a block that would reach into it
    // (its offset points inside the block) names no movie of its own.
    info.packed = info.block.movie_offset >= found[0] + STARTUP_BLOCK_SIZE &&
                  has_magic_at(program, info.block.movie_offset);
    size_t image_end = info.packed ? info.block.movie_offset : program.size();
    // The options record belongs to the image: one that would run into the
    // movie is movie bytes, and writing it would change the movie after
    // its checksum was taken.
    const size_t options_at = found[0] + STARTUP_BLOCK_SIZE;
    info.has_options = has_startup_options(program.data() + options_at,
                                           image_end - std::min(image_end, options_at));
    if (info.has_options)
        info.options = read_startup_options(program.data() + options_at);
    if (find_markers(program, image_end).size() != 1)
        return Error{"more than one startup block: not a kmov player template"};
    return info;
}

Expected<std::vector<uint8_t>> pack_movie(std::span<const uint8_t> program,
                                          std::span<const uint8_t> movie, const std::string &title,
                                          const PackNames &names, bool loop) {
    if (Status fits = check_stored_title(title); !fits)
        return fits.error();
    if (!has_magic_at(movie, 0))
        return file_error(names.movie, "not a kmov movie");
    if (is_web_page(program)) {
        if (loop)
            return file_error(names.program, "a web page does not take --loop");
        Expected<std::vector<uint8_t>> page = pack_web_page(program, movie, title);
        return page ? page : naming(page.error(), names.program);
    }
    Expected<StartupInfo> info = find_startup_block(program);
    if (!info)
        return naming(info.error(), names.program);
    if (loop && !info->has_options)
        return file_error(names.program,
                          "the template has no room for --loop (made by an older kmov)");
    const std::optional<PeHeaders> pe_found = pe_headers(program);
    const bool pe = pe_found.has_value();
    const PeHeaders headers = pe_found.value_or(PeHeaders{});
    // Signing covers the whole file: a movie packed behind a signature
    // would break it, and the old table would sit inside the movie.
    if (pe && headers.certificate_size != 0)
        return file_error(names.program, "the template is signed: pack first, then sign");
    size_t image = info->packed ? info->block.movie_offset : program.size();
    // A Windows program is padded with zeros to a multiple of 8 bytes, as a
    // signing tool would pad it before it appends the certificate table:
    // the zeros are then part of the movie's checksum, which still holds
    // after signing and after the signature is removed again. The player
    // stops at the movie's end record and never reads them.
    size_t padding = pe ? (8 - (image + movie.size()) % 8) % 8 : 0;
    if (image + movie.size() + padding > UINT32_MAX)
        return file_error(names.program, "the packed program would be larger than 4 GiB");
    std::vector<uint8_t> out(program.begin(), program.begin() + static_cast<long>(image));
    out.insert(out.end(), movie.begin(), movie.end());
    out.insert(out.end(), padding, 0);
    write_startup_block(out.data() + info->block_offset, static_cast<uint32_t>(image),
                        movie_checksum(std::span<const uint8_t>(out).subspan(image)), title);
    if (info->has_options) {
        StartupOptions options{};
        options.loop = loop ? 1 : 0;
        write_startup_options(out.data() + info->block_offset + STARTUP_BLOCK_SIZE, options);
    }
    // The header's CheckSum of the new file, unless the field would fall
    // on the block (no linker lays them out so; a file that does is not
    // touched there).
    size_t field = headers.checksum_offset;
    size_t block_start = info->block_offset - STARTUP_MARKER_SIZE;
    bool on_block = field + PE_CHECKSUM_FIELD_SIZE > block_start &&
                    field < info->block_offset + STARTUP_BLOCK_SIZE + STARTUP_OPTIONS_SIZE;
    if (pe && !on_block && field + PE_CHECKSUM_FIELD_SIZE <= image) {
        put_le32(out.data() + field, 0);
        put_le32(out.data() + field, pe_checksum(out, field));
    }
    return out;
}

IntegrityCheck check_integrity(std::span<const uint8_t> program, const StartupInfo &startup) {
    IntegrityCheck check;
    check.stored = startup.block.movie_checksum;
    // Up to the certificate table when a signature ends the file.
    size_t end = pe_checksum_end(program, startup.block.movie_offset);
    if (startup.block.movie_offset < end)
        check.computed = movie_checksum(
            program.subspan(startup.block.movie_offset, end - startup.block.movie_offset));
    return check;
}

Expected<StartupInfo> verify_program(std::span<const uint8_t> program, VerifyFailure *why) {
    VerifyFailure ignored;
    VerifyFailure &failure = why != nullptr ? *why : ignored;
    // A web page is checked over the program file it lays out: its movie.
    std::vector<uint8_t> page_file;
    const bool page = is_web_page(program);
    Expected<StartupInfo> startup =
        page ? web_page_startup_block(program, &page_file) : find_startup_block(program);
    if (page)
        program = page_file;
    failure = VerifyFailure::no_template;
    if (!startup)
        return startup;
    failure = VerifyFailure::checksum;
    if (!check_integrity(program, *startup).matches())
        return Error{VERIFY_CHECKSUM_MESSAGE};
    failure = VerifyFailure::no_movie;
    if (!startup->packed)
        return Error{VERIFY_NOT_A_MOVIE};
    return startup;
}

} // namespace kmov
