// The layout of a Windows program (PE32 or PE32+) as the tools take it
// apart: its headers, data directories and section table, read bounded
// from untrusted bytes, and the header's CheckSum. Built on the player's
// own header reader (app/pe_image.h), which finds the CheckSum field and
// the certificate table the same way for both.
#ifndef KMOV_TOOLS_PROGRAM_PE_LAYOUT_H
#define KMOV_TOOLS_PROGRAM_PE_LAYOUT_H

#include "base/bytes.h"
#include "base/error.h"

#include "app/pe_image.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kmov {

// Offsets into the PE headers.
enum : size_t {
    DOS_PE_OFFSET = 0x3c,
    COFF_SIZE = 20,
    COFF_SECTION_COUNT = 2,
    COFF_SYMBOL_TABLE = 8,
    COFF_OPTIONAL_SIZE = 16,
    OPT_INITIALIZED_DATA = 8,
    OPT_SECTION_ALIGNMENT = 32,
    OPT_FILE_ALIGNMENT = 36,
    OPT_SIZE_OF_IMAGE = 56,
    OPT_SIZE_OF_HEADERS = 60,
    SECTION_HEADER_SIZE = 40,
    SECTION_VIRTUAL_SIZE = 8,
    SECTION_VIRTUAL_ADDRESS = 12,
    SECTION_RAW_SIZE = 16,
    SECTION_RAW_POINTER = 20,
    SECTION_CHARACTERISTICS = 36,
};

enum : uint32_t {
    PE32_MAGIC = 0x10b,
    PE32_PLUS_MAGIC = 0x20b,
    DIRECTORY_RESOURCE = 2,
    DIRECTORY_SECURITY = 4,
    DIRECTORY_BASERELOC = 5,
    SECTION_INITIALIZED_DATA = 0x40,
};

struct PeSection {
    size_t header = 0; // file offset of its header
    uint32_t virtual_size = 0, virtual_address = 0, raw_size = 0, raw_pointer = 0;
    uint32_t characteristics = 0;
};

// The headers of a PE image, read and checked.
struct PeLayout {
    size_t optional = 0;        // file offset of the optional header
    size_t checksum_offset = 0; // file offset of its CheckSum field
    size_t directories = 0;     // file offset of the data directories
    uint32_t directory_count = 0;
    uint32_t section_alignment = 0, file_alignment = 0;
    std::vector<PeSection> sections;

    // The directory's address and size; zeros when the image has none.
    std::pair<uint32_t, uint32_t> directory(ByteReader &bytes, uint32_t index) const {
        if (index >= directory_count)
            return {0, 0};
        return {bytes.le32(directories + 8 * index), bytes.le32(directories + 8 * index + 4)};
    }

    // The section whose memory holds `rva`, or -1.
    int section_of(uint32_t rva) const;
};

// The layout of `image`; an Error saying what does not hold together.
Expected<PeLayout> pe_read_layout(std::span<const uint8_t> image);

// The file bytes of `size` bytes at `rva`, or an empty span when they are
// not all in one section's file data.
std::span<const uint8_t> pe_at_rva(std::span<const uint8_t> image, const PeLayout &layout,
                                   uint32_t rva, uint32_t size);

// What the player reads of a program's headers (pe_read_headers over the
// file's first PE_HEADER_READ bytes); none for a file that is not a PE
// image.
std::optional<PeHeaders> pe_headers(std::span<const uint8_t> program);

// Where the player's movie checksum of `program` ends: the start of a
// certificate table that ends the file behind the movie, else the end.
size_t pe_checksum_end(std::span<const uint8_t> program, uint32_t movie_offset);

// The PE header's CheckSum of `file`: its 16-bit little-endian words (an
// odd last byte padded with zero) added with the carries folded back, the
// 4 bytes of the field at `checksum_offset` counting as zero, plus the
// file's length.
uint32_t pe_checksum(std::span<const uint8_t> file, size_t checksum_offset);

} // namespace kmov

#endif
