/*
 * Parses a Windows program's headers and section table from bytes that may be malformed, maps RVAs
 * to file bytes, and computes the header's CheckSum. pe_read_layout checks the MZ and PE
 * signatures, finds the directory count by the optional header's magic, takes the CheckSum offset
 * from the player's own header reader, and then reads every section header. pe_at_rva uses the
 * layout through section_of; pe_headers and pe_checksum_end give the player's reader at most
 * PE_HEADER_READ bytes.
 */
#include "program/pe/layout.h"

#include <algorithm>

namespace kmov {

int PeLayout::section_of(uint32_t rva) const {
    for (size_t i = 0; i < sections.size(); i++) {
        const PeSection &s = sections[i];
        // The larger of the two sizes counts, so an RVA in raw data past the virtual size still
        // finds its section. The subtraction runs only after the >= test, so it cannot wrap. The
        // first matching section wins.
        uint32_t extent = std::max(s.virtual_size, s.raw_size);
        if (rva >= s.virtual_address && rva - s.virtual_address < extent)
            return static_cast<int>(i);
    }
    return -1;
}

Expected<PeLayout> pe_read_layout(std::span<const uint8_t> image) {
    ByteReader bytes(image);
    if (bytes.le16(0) != 0x5a4d)
        return Error{"not a Windows program (no MZ header)"};
    PeLayout layout;
    size_t pe = bytes.le32(DOS_PE_OFFSET);
    // The reader's state is checked before the PE offset it read is used, so a file too short to
    // hold that offset is refused here.
    if (!bytes.ok() || bytes.le32(pe) != 0x00004550)
        return Error{"not a Windows program (no PE header)"};
    size_t coff = pe + 4;
    uint32_t section_count = bytes.le16(coff + COFF_SECTION_COUNT);
    uint32_t optional_size = bytes.le16(coff + COFF_OPTIONAL_SIZE);
    layout.optional = coff + COFF_SIZE;
    uint32_t magic = bytes.le16(layout.optional);
    size_t count_field = 0;
    // 92 and 108 are where NumberOfRvaAndSizes sits in the PE32 and PE32+ optional headers.
    if (magic == PE32_MAGIC)
        count_field = 92;
    else if (magic == PE32_PLUS_MAGIC)
        count_field = 108;
    else
        return Error{"not a Windows program (unknown optional header)"};
    layout.directory_count = bytes.le32(layout.optional + count_field);
    layout.directories = layout.optional + count_field + 4;
    // A PE32 header with all 16 directories needs 92 + 4 + 16 * 8 = 224 bytes of optional header.
    if (layout.directory_count > 16 ||
        count_field + 4 + 8 * size_t(layout.directory_count) > optional_size)
        return Error{"a damaged Windows program (its data directories do not fit its header)"};
    // The CheckSum field where the player finds it, which also needs the
    // security directory entry inside the header it reads.
    std::optional<PeHeaders> headers = pe_headers(image);
    if (!headers)
        return Error{"a damaged Windows program (its data directories do not fit its header)"};
    layout.checksum_offset = headers->checksum_offset;
    layout.section_alignment = bytes.le32(layout.optional + OPT_SECTION_ALIGNMENT);
    layout.file_alignment = bytes.le32(layout.optional + OPT_FILE_ALIGNMENT);
    // v & (v - 1) clears the lowest set bit: 0x200 & 0x1ff is 0, while 0x300 leaves 0x200.
    auto power_of_two = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
    if (!power_of_two(layout.section_alignment) || !power_of_two(layout.file_alignment))
        return Error{"a damaged Windows program (its alignments are not powers of two)"};
    // The section table follows the optional header at its declared size, not at the size the
    // directories take.
    size_t table = layout.optional + optional_size;
    for (uint32_t i = 0; i < section_count; i++) {
        PeSection s;
        s.header = table + i * SECTION_HEADER_SIZE;
        s.virtual_size = bytes.le32(s.header + SECTION_VIRTUAL_SIZE);
        s.virtual_address = bytes.le32(s.header + SECTION_VIRTUAL_ADDRESS);
        s.raw_size = bytes.le32(s.header + SECTION_RAW_SIZE);
        s.raw_pointer = bytes.le32(s.header + SECTION_RAW_POINTER);
        s.characteristics = bytes.le32(s.header + SECTION_CHARACTERISTICS);
        // The sum is taken in 64 bits so it cannot wrap. A section with no raw data is not
        // checked, because it has no file bytes.
        if (s.raw_size != 0 && uint64_t(s.raw_pointer) + s.raw_size > image.size())
            return Error{"a damaged Windows program (a section runs past the end of the file)"};
        layout.sections.push_back(s);
    }
    // A single check of the reader's state after all these reads catches a section table cut
    // short.
    if (!bytes.ok())
        return Error{"a damaged Windows program (its headers are cut short)"};
    return layout;
}

std::span<const uint8_t> pe_at_rva(std::span<const uint8_t> image, const PeLayout &layout,
                                   uint32_t rva, uint32_t size) {
    int index = layout.section_of(rva);
    if (index < 0)
        return {};
    const PeSection &s = layout.sections[static_cast<size_t>(index)];
    uint64_t inside = rva - s.virtual_address;
    // Only the raw size counts here: bytes in a section's virtual tail have no file data and give
    // an empty span.
    if (inside + size > s.raw_size)
        return {};
    return image.subspan(s.raw_pointer + inside, size);
}

std::optional<PeHeaders> pe_headers(std::span<const uint8_t> program) {
    PeHeaders headers;
    if (!pe_read_headers(program.data(), std::min<size_t>(program.size(), PE_HEADER_READ),
                         &headers))
        return std::nullopt;
    return headers;
}

size_t pe_checksum_end(std::span<const uint8_t> program, uint32_t movie_offset) {
    return static_cast<size_t>(movie_checksum_end(program.data(),
                                                  std::min<size_t>(program.size(), PE_HEADER_READ),
                                                  program.size(), movie_offset));
}

uint32_t pe_checksum(std::span<const uint8_t> file, size_t checksum_offset) {
    uint64_t sum = 0;
    // Folding the carry at each step keeps the sum to 17 bits. With the field at 216, the words at
    // 216 and 218 are skipped.
    for (size_t i = 0; i < file.size(); i += 2) {
        // The field itself counts as zero.
        if (i + 2 > checksum_offset && i < checksum_offset + PE_CHECKSUM_FIELD_SIZE)
            continue;
        uint32_t word = file[i];
        if (i + 1 < file.size())
            word |= uint32_t(file[i + 1]) << 8;
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // A last fold absorbs any carry left over; the file's length is then added. For the bytes 01
    // 00 02 00 with the field elsewhere, the sum is 3 and the result is 3 + 4 = 7.
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + file.size());
}

} // namespace kmov
