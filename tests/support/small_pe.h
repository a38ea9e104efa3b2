// A small PE32+ image as a linker lays out a player template: .text, then
// .rsrc holding an empty resource tree, then .reloc behind it; 0x200-byte
// file and 0x1000-byte section alignment. For the resource writer's tests
// and the seeds of its fuzz target.
#ifndef KMOV_TESTS_SMALL_PE_H
#define KMOV_TESTS_SMALL_PE_H

#include <cstdint>
#include <vector>

namespace kmov::test {

// Where its parts lie.
namespace small_pe_layout {
enum : uint32_t {
    FILE_ALIGN = 0x200,
    SECTION_ALIGN = 0x1000,
    PE_AT = 0x40,
    OPTIONAL_AT = PE_AT + 4 + 20,
    DIRECTORIES_AT = OPTIONAL_AT + 112,
    SECTIONS_AT = OPTIONAL_AT + 240,
    TEXT_RAW = 0x400,
    RSRC_RAW = 0x600,
    RELOC_RAW = 0x800,
    TEXT_RVA = 0x1000,
    RSRC_RVA = 0x2000,
    RELOC_RVA = 0x3000,
    RELOC_BYTES = 12,
};
} // namespace small_pe_layout

// The image (2560 bytes); with `with_checksum` its CheckSum field is not
// zero, so a writer has to keep it right.
std::vector<uint8_t> small_pe(bool with_checksum = false);

} // namespace kmov::test

#endif
