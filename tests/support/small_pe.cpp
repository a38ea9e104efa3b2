/*
 * Builds the 2560-byte image field by field into a zeroed buffer, little-endian: the pointer to
 * the PE signature, the COFF header, a PE32+ optional header naming the resource and relocation
 * directories, three section headers, then filler bytes in .text and .reloc.
 */
#include "small_pe.h"

#include <cstring>

namespace kmov::test {

using namespace small_pe_layout;

namespace {
// Stores the low 16 bits of v little-endian at `at` (put32 below, 32 bits); the buffer must
// already reach past them.
void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
} // namespace

std::vector<uint8_t> small_pe(bool with_checksum) {
    std::vector<uint8_t> pe(RELOC_RAW + FILE_ALIGN, 0);
    pe[0] = 'M';
    pe[1] = 'Z';
    put32(pe, 0x3c, PE_AT);
    std::memcpy(&pe[PE_AT], "PE\0\0", 4);
    put16(pe, PE_AT + 4, 0x8664);
    put16(pe, PE_AT + 6, 3);        // sections
    put16(pe, PE_AT + 4 + 16, 240); // optional header
    put16(pe, OPTIONAL_AT, 0x20b);
    put32(pe, OPTIONAL_AT + 8, 2 * FILE_ALIGN); // initialized data: .rsrc and .reloc
    put32(pe, OPTIONAL_AT + 32, SECTION_ALIGN);
    put32(pe, OPTIONAL_AT + 36, FILE_ALIGN);
    // SizeOfImage runs to the end of .reloc's 0x1000-byte page, 0x4000; SizeOfHeaders is 0x400,
    // where .text's raw data starts.
    put32(pe, OPTIONAL_AT + 56, RELOC_RVA + SECTION_ALIGN);
    put32(pe, OPTIONAL_AT + 60, TEXT_RAW);
    // CheckSum is 1 when with_checksum is set, not a computed sum.
    put32(pe, OPTIONAL_AT + 64, with_checksum ? 1 : 0);
    put32(pe, OPTIONAL_AT + 108, 16);
    put32(pe, DIRECTORIES_AT + 8 * 2, RSRC_RVA);
    put32(pe, DIRECTORIES_AT + 8 * 2 + 4, 16);
    put32(pe, DIRECTORIES_AT + 8 * 5, RELOC_RVA);
    put32(pe, DIRECTORIES_AT + 8 * 5 + 4, RELOC_BYTES);
    struct {
        const char *name;
        uint32_t rva, size, raw, flags;
    } sections[] = {{".text", TEXT_RVA, 0x80, TEXT_RAW, 0x60000020},
                    {".rsrc", RSRC_RVA, 16, RSRC_RAW, 0xc0000040},
                    {".reloc", RELOC_RVA, RELOC_BYTES, RELOC_RAW, 0x42000040}};
    // Each 40-byte header gets its name, virtual size, address, one file-alignment block of raw
    // size, raw offset and flags.
    for (size_t i = 0; i < 3; i++) {
        size_t h = SECTIONS_AT + 40 * i;
        std::memcpy(&pe[h], sections[i].name, std::strlen(sections[i].name));
        put32(pe, h + 8, sections[i].size);
        put32(pe, h + 12, sections[i].rva);
        put32(pe, h + 16, FILE_ALIGN);
        put32(pe, h + 20, sections[i].raw);
        put32(pe, h + 36, sections[i].flags);
    }
    for (uint32_t i = 0; i < 0x80; i++)
        pe[TEXT_RAW + i] = static_cast<uint8_t>(0x90 + i);
    for (uint32_t i = 0; i < RELOC_BYTES; i++)
        pe[RELOC_RAW + i] = static_cast<uint8_t>(0xa0 + i);
    return pe; // the resource tree: an empty root directory of zeros
}

} // namespace kmov::test
