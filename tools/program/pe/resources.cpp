/*
 * Reads a PE image's resource tree into a flat list of leaves, and rebuilds the resource section
 * from such a list. For reading, find_resources locates the section that the resource data
 * directory starts. TreeReader then walks that section's three directory levels recursively and
 * copies each leaf's data out of the image. For writing, pe_replace_resources first checks that
 * sections are ordered and disjoint in memory and in the file. It groups the leaves into nested
 * maps, has build_section lay out the new bytes, and splices them over the old section. It then
 * moves the relocation section behind it and rewrites the header fields that follow from the new
 * sizes. The icon and version helpers edit a leaf list in place, to be handed to
 * pe_replace_resources afterwards.
 */
#include "program/pe/resources.h"

#include "base/bytes.h"

#include "program/pe/layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace kmov {

namespace {

// One bit serves both meanings: set in an entry's name it marks an offset to a name string, and
// set in an entry's target it marks a subdirectory rather than a data entry.
enum : uint32_t {
    RESOURCE_SUBDIRECTORY = 0x80000000u,
    RESOURCE_NAMED = 0x80000000u,
};

// Limits of what a resource tree may hold, far above any program's: a
// damaged count cannot make the reader allocate or loop without end.
enum : size_t {
    MAX_RESOURCES = 65536,
    MAX_RESOURCE_NAME = 1024,
};

// Appends zero bytes until the size is a multiple of `alignment`, which must not be zero. It is
// used for the 8-byte data boundaries and the 4-byte version-node boundaries.
void pad_to(std::vector<uint8_t> &out, size_t alignment) {
    while (out.size() % alignment != 0)
        out.push_back(0);
}

// Rounds up to a multiple: align_up(13, 8) is 20 / 8 * 8 = 16, while align_up(16, 8) stays 16.
uint64_t align_up(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Reads the resource tree below the directory at `offset` of the section.
struct TreeReader {
    // The whole file, needed because a data entry's RVA may point anywhere in the image, not only
    // into the resource section.
    std::span<const uint8_t> image;
    const PeLayout &layout;
    // Bounded to the section's raw bytes, so every directory, entry and name offset is relative to
    // the section's start. Failed reads are noticed later through ok().
    ByteReader section;
    std::vector<Resource> resources;
    // Holds the first failure only, because every caller returns as soon as a step fails.
    std::string error;

    // With the high bit clear, the value is a number that must fit in 16 bits. With it set, the
    // low 31 bits give the offset in the section of a UTF-16 length followed by that many units.
    // For example, 0x80000120 names the string whose length sits at offset 0x120.
    std::optional<ResourceKey> key(uint32_t name) {
        ResourceKey result;
        if (!(name & RESOURCE_NAMED)) {
            if (name > 0xffff) {
                error = "an entry's number is out of range";
                return std::nullopt;
            }
            result.id = static_cast<uint16_t>(name);
            return result;
        }
        size_t at = name & ~RESOURCE_NAMED;
        uint16_t length = section.le16(at);
        if (length == 0 || length > MAX_RESOURCE_NAME) {
            error = "an entry's name is empty or too long";
            return std::nullopt;
        }
        // Each unit is read without its own check; a read past the section is caught once, after
        // the loop, by ok().
        for (size_t i = 0; i < length; i++)
            result.text.push_back(static_cast<char16_t>(section.le16(at + 2 + 2 * i)));
        if (!section.ok()) {
            error = "an entry's name runs past the section";
            return std::nullopt;
        }
        return result;
    }

    // level 0: types, 1: names, 2: languages (whose entries are data).
    bool read(size_t offset, int level, Resource path) {
        // The 16-byte directory header holds the named-entry count at 12 and the numbered-entry
        // count at 14. Its 8-byte entries follow directly, named ones first.
        uint32_t named = section.le16(offset + 12);
        uint32_t ids = section.le16(offset + 14);
        if (!section.ok()) {
            error = "a directory runs past the section";
            return false;
        }
        // Named and numbered entries are read alike; key() tells them apart by the high bit. At
        // most 131070 entries can be counted, so the loop is bounded even for a damaged header.
        for (uint32_t i = 0; i < named + ids; i++) {
            size_t entry = offset + 16 + 8 * size_t(i);
            uint32_t name = section.le32(entry);
            uint32_t target = section.le32(entry + 4);
            if (!section.ok()) {
                error = "a directory's entries run past the section";
                return false;
            }
            std::optional<ResourceKey> k = key(name);
            if (!k)
                return false;
            // A copy per entry, so siblings never see each other's type, name or language.
            Resource here = path;
            if (level == 0)
                here.type = *k;
            else if (level == 1)
                here.name = *k;
            else if (!k->text.empty()) {
                error = "a language given by name";
                return false;
            } else
                here.language = k->id;
            bool subdirectory = (target & RESOURCE_SUBDIRECTORY) != 0;
            // A tree three levels deep, each level a directory, refers to no
            // directory it is inside: no loop is possible.
            if (subdirectory != (level < 2)) {
                error = "the tree is not three levels deep";
                return false;
            }
            if (subdirectory) {
                // The subdirectory's offset is relative to the section, like the root's offset 0.
                if (!read(target & ~RESOURCE_SUBDIRECTORY, level + 1, here))
                    return false;
                continue;
            }
            // A data entry holds an RVA, a size, a codepage and a reserved word. The RVA is
            // image-relative and is resolved against the whole image, not the section reader.
            uint32_t rva = section.le32(target);
            uint32_t size = section.le32(target + 4);
            here.codepage = section.le32(target + 8);
            if (!section.ok()) {
                error = "a data entry runs past the section";
                return false;
            }
            std::span<const uint8_t> data = pe_at_rva(image, layout, rva, size);
            // A span shorter than the stated size means the data do not fully map to file bytes. A
            // zero-size leaf is accepted with empty data.
            if (data.size() != size || (size != 0 && data.empty())) {
                error = "a resource's data lie outside the file";
                return false;
            }
            // Checked before each push, so the list never exceeds MAX_RESOURCES whatever the
            // counts in the directories say.
            if (resources.size() >= MAX_RESOURCES) {
                error = "too many resources";
                return false;
            }
            here.data.assign(data.begin(), data.end());
            resources.push_back(std::move(here));
        }
        return true;
    }
};

// Where the resource section is, with what the image says about it.
struct ResourcePlace {
    PeLayout layout;
    // Index into layout.sections; a valid index means the directory starts exactly at that
    // section's start.
    int section = -1; // -1: no resource directory
};

// An image whose resource directory has RVA and size both zero has no resources, which is not an
// error. Otherwise the directory must start its section: a directory at 0x5000 inside a section
// starting at 0x4000 is refused, because the whole section is replaced later.
Expected<ResourcePlace> find_resources(std::span<const uint8_t> image) {
    Expected<PeLayout> layout = pe_read_layout(image);
    if (!layout)
        return layout.error();
    ResourcePlace place{*layout};
    ByteReader bytes(image);
    auto [rva, size] = layout->directory(bytes, DIRECTORY_RESOURCE);
    if (rva == 0 && size == 0)
        return place;
    place.section = layout->section_of(rva);
    if (place.section < 0 || layout->sections[size_t(place.section)].virtual_address != rva)
        return Error{"the resource directory does not begin a section of its own"};
    return place;
}

// ---- Writing the tree --------------------------------------------------------

bool key_less(const ResourceKey &a, const ResourceKey &b) {
    // Named entries come first, in order of their names; then numbers.
    if (a.text.empty() != b.text.empty())
        return !a.text.empty();
    // Names compare unit by unit as UTF-16 code units, so u"A" (0x41) sorts before u"a" (0x61).
    if (!a.text.empty())
        return a.text < b.text;
    return a.id < b.id;
}

// Lets std::map order keys by key_less. Each map then iterates its named keys before its numbered
// ones, which is the order the directory headers' two counts describe.
struct KeyLess {
    bool operator()(const ResourceKey &a, const ResourceKey &b) const { return key_less(a, b); }
};

using LanguageMap = std::map<uint16_t, const Resource *>;
using NameMap = std::map<ResourceKey, LanguageMap, KeyLess>;
using TypeMap = std::map<ResourceKey, NameMap, KeyLess>;

// The section's bytes for `resources` placed at `section_rva`: the
// directories, then the data entries, then the names, then the data, each
// datum on an 8-byte boundary.
std::vector<uint8_t> build_section(const TypeMap &tree, uint32_t section_rva) {
    // The sizes of the parts, to know where each starts.
    size_t directories = 16 + 8 * tree.size();
    // Number of leaves, each of which needs one 16-byte data entry.
    size_t leaves = 0;
    // Every name text in tree order. A name used under two types is written twice, once per
    // directory entry.
    std::vector<const std::u16string *> names;
    auto note_name = [&](const ResourceKey &k) {
        if (!k.text.empty())
            names.push_back(&k.text);
    };
    for (const auto &[type, by_name] : tree) {
        note_name(type);
        directories += 16 + 8 * by_name.size();
        for (const auto &[name, by_language] : by_name) {
            note_name(name);
            directories += 16 + 8 * by_language.size();
            leaves += by_language.size();
        }
    }
    // One type, one name and one language give directories = 24 + 24 + 24 = 72. The entries then
    // start at 72 and the names at 88; with no names, the data start at align_up(88, 8) = 88.
    size_t entries_at = directories;
    size_t names_at = entries_at + 16 * leaves;
    size_t names_size = 0;
    for (const std::u16string *text : names)
        names_size += 2 + 2 * text->size();
    // Each name takes a 2-byte length plus 2 bytes per unit, so u"ICON" takes 10 bytes.
    size_t data_at = align_up(names_at + names_size, 8);

    // Zero-filled, so every header field this code never writes stays 0, and so does the padding
    // before the data. The data are appended behind.
    std::vector<uint8_t> out(data_at, 0);
    // Three cursors that walk the directory, data-entry and name regions in the same order as the
    // sizing pass, so every write lands inside the space reserved there.
    size_t next_directory = 0, next_entry = entries_at, next_name = names_at;
    std::map<const std::u16string *, size_t> name_offsets;
    // A number goes into the entry as is. A name is written at the next free name slot, and its
    // offset is returned with the high bit set.
    auto name_field = [&](const ResourceKey &k) -> uint32_t {
        if (k.text.empty())
            return k.id;
        size_t at = next_name;
        put_le16(out.data() + at, static_cast<uint32_t>(k.text.size()));
        for (size_t i = 0; i < k.text.size(); i++)
            put_le16(out.data() + at + 2 + 2 * i, k.text[i]);
        next_name += 2 + 2 * k.text.size();
        return static_cast<uint32_t>(at) | RESOURCE_NAMED;
    };
    // A directory's header; its entries are filled by the caller.
    auto open_directory = [&](size_t named, size_t ids) {
        // Directories are placed depth-first: the root, then the first type's directory, then its
        // language directories, then the second type's directory. The total equals `directories`
        // from the sizing pass.
        size_t at = next_directory;
        put_le16(out.data() + at + 12, static_cast<uint32_t>(named));
        put_le16(out.data() + at + 14, static_cast<uint32_t>(ids));
        next_directory += 16 + 8 * (named + ids);
        return at;
    };
    auto count_named = [](const auto &map) {
        size_t named = 0;
        for (const auto &item : map)
            named += item.first.text.empty() ? 0 : 1;
        return named;
    };

    // Header counts must split named from numbered entries, since the entries are written in the
    // map's named-first order.
    size_t root = open_directory(count_named(tree), tree.size() - count_named(tree));
    size_t type_index = 0;
    for (const auto &[type, by_name] : tree) {
        // The entry's slot follows from its index, because open_directory already reserved all of
        // the root's entries.
        size_t type_entry = root + 16 + 8 * type_index++;
        size_t named = count_named(by_name);
        // The child directory is opened before its parent entry is written, so that the entry can
        // hold the child's offset.
        size_t type_dir = open_directory(named, by_name.size() - named);
        put_le32(out.data() + type_entry, name_field(type));
        put_le32(out.data() + type_entry + 4,
                 static_cast<uint32_t>(type_dir) | RESOURCE_SUBDIRECTORY);
        size_t name_index = 0;
        for (const auto &[name, by_language] : by_name) {
            size_t name_entry = type_dir + 16 + 8 * name_index++;
            // Language directories hold numbered entries only, one per language.
            size_t language_dir = open_directory(0, by_language.size());
            put_le32(out.data() + name_entry, name_field(name));
            put_le32(out.data() + name_entry + 4,
                     static_cast<uint32_t>(language_dir) | RESOURCE_SUBDIRECTORY);
            size_t language_index = 0;
            for (const auto &[language, resource] : by_language) {
                size_t language_entry = language_dir + 16 + 8 * language_index++;
                put_le32(out.data() + language_entry, language);
                // No subdirectory bit here: this entry points at a data entry, which makes the
                // resource a leaf.
                put_le32(out.data() + language_entry + 4, static_cast<uint32_t>(next_entry));
                // The datum starts where `out` ends after padding. With the example above and a
                // section RVA of 0x6000, the first data entry holds RVA 0x6058.
                pad_to(out, 8);
                put_le32(out.data() + next_entry, static_cast<uint32_t>(section_rva + out.size()));
                put_le32(out.data() + next_entry + 4, static_cast<uint32_t>(resource->data.size()));
                put_le32(out.data() + next_entry + 8, resource->codepage);
                next_entry += 16;
                out.insert(out.end(), resource->data.begin(), resource->data.end());
            }
        }
    }
    return out;
}

} // namespace

// Returns an empty list for an image without a resource directory. Otherwise the tree is walked
// from the root at section offset 0, starting with an empty path.
Expected<std::vector<Resource>> pe_read_resources(std::span<const uint8_t> image) {
    Expected<ResourcePlace> place = find_resources(image);
    if (!place)
        return place.error();
    if (place->section < 0)
        return std::vector<Resource>{};
    const PeSection &s = place->layout.sections[size_t(place->section)];
    TreeReader reader{
        image, place->layout, ByteReader(image.subspan(s.raw_pointer, s.raw_size)), {}, {}};
    if (!reader.read(0, 0, Resource{}))
        return Error{"a damaged resource directory: " + reader.error};
    return std::move(reader.resources);
}

Expected<std::vector<uint8_t>> pe_replace_resources(std::span<const uint8_t> image,
                                                    const std::vector<Resource> &resources) {
    Expected<ResourcePlace> place = find_resources(image);
    if (!place)
        return place.error();
    PeLayout &layout = place->layout;
    ByteReader bytes(image);
    // A nonzero security directory is taken to mean the image carries a certificate.
    if (layout.directory(bytes, DIRECTORY_SECURITY).first != 0)
        return Error{"a signed program: remove its signature first, and sign after packing"};
    // The COFF header ends where the optional header begins. A nonzero PointerToSymbolTable is
    // refused, because the output keeps only header and section bytes.
    if (bytes.le32(layout.optional - COFF_SIZE + COFF_SYMBOL_TABLE) != 0)
        return Error{"the program has a symbol table behind its sections: strip it first"};
    if (place->section < 0)
        return Error{"the program has no resource section"};

    // The sections in the order of their addresses, which must also be their
    // order in the file; behind the resource section only the relocations.
    std::vector<PeSection> &sections = layout.sections;
    // Section indices in order of virtual address; later steps rely on this order being the file
    // order too.
    std::vector<size_t> order(sections.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return sections[a].virtual_address < sections[b].virtual_address;
    });
    // No two sections share memory: what lies behind the resources moves by
    // its own extent, so two sections at one address would come apart.
    uint64_t previous_end = 0;
    // Zero-extent sections are skipped. If A starts at 0x1000 with extent 0x1800, it ends at
    // 0x2800, so a B starting at 0x2000 is refused.
    for (size_t index : order) {
        const PeSection &s = sections[index];
        const uint32_t extent = std::max(s.virtual_size, s.raw_size);
        if (extent == 0)
            continue;
        if (s.virtual_address < previous_end)
            return Error{"two sections overlap in memory"};
        previous_end = uint64_t(s.virtual_address) + extent;
    }
    size_t rsrc_rank =
        std::find(order.begin(), order.end(), size_t(place->section)) - order.begin();
    auto [reloc_rva, reloc_size] = layout.directory(bytes, DIRECTORY_BASERELOC);
    // All sections with higher addresses than the resource section. Each must be the relocation
    // section, because these are the sections that move.
    std::vector<size_t> behind(order.begin() + static_cast<long>(rsrc_rank) + 1, order.end());
    for (size_t index : behind) {
        const PeSection &s = sections[index];
        // A section counts as relocations only if it starts at the relocation directory's RVA and
        // is large enough to hold it. The loop below adds that no other data directory may point
        // into it.
        bool relocations = reloc_rva != 0 && s.virtual_address == reloc_rva &&
                           reloc_size <= std::max(s.virtual_size, s.raw_size);
        for (uint32_t d = 0; d < layout.directory_count; d++) {
            uint32_t rva = layout.directory(bytes, d).first;
            if (d != DIRECTORY_BASERELOC && rva != 0 && layout.section_of(rva) == int(index))
                relocations = false;
        }
        if (!relocations)
            return Error{"a section other than the relocations lies behind the resources"};
    }
    // The end of the last section bytes in the file. Anything behind it must be zero, because the
    // output stops at the sections.
    uint64_t file_end = 0;
    for (const PeSection &s : sections)
        if (s.raw_size != 0)
            file_end = std::max<uint64_t>(file_end, uint64_t(s.raw_pointer) + s.raw_size);
    // In the file too: everything in front of the resources ends where they
    // begin, everything behind them starts behind them.
    const uint32_t rsrc_start = sections[size_t(place->section)].raw_pointer;
    const uint32_t headers_end = bytes.le32(layout.optional + OPT_SIZE_OF_HEADERS);
    // The section table must end within SizeOfHeaders, and the resource bytes must start at or
    // past that point. Otherwise rewriting the headers or the section would change the other.
    const uint64_t table_end =
        layout.sections.empty() ? 0 : layout.sections.back().header + SECTION_HEADER_SIZE;
    if (table_end > headers_end || rsrc_start < headers_end)
        return Error{"the resource section overlaps the program's headers"};
    // Each nonempty section in front must end at or before the resource section's file start, and
    // each section behind must start at or after it. Either way, splicing at that point keeps both
    // sides whole.
    for (size_t rank = 0; rank < order.size(); rank++) {
        const PeSection &s = sections[order[rank]];
        if (s.raw_size == 0 || rank == rsrc_rank)
            continue;
        // The headers are rewritten: a section whose bytes they are would
        // change with them.
        if (s.raw_pointer < headers_end)
            return Error{"a section overlaps the program's headers"};
        bool in_front = rank < rsrc_rank;
        if (in_front ? uint64_t(s.raw_pointer) + s.raw_size > rsrc_start
                     : s.raw_pointer < rsrc_start)
            return Error{"the sections' order in the file is not their order in memory"};
    }
    for (uint64_t i = file_end; i < image.size(); i++)
        if (image[i] != 0)
            return Error{"the program has data behind its last section"};

    // Keyed by type, name and language; a second leaf for the same slot is refused. The slots
    // point into `resources`, which outlives build_section.
    TypeMap tree;
    for (const Resource &resource : resources) {
        const Resource *&slot = tree[resource.type][resource.name][resource.language];
        if (slot != nullptr)
            return Error{"two resources of the same type, name and language"};
        slot = &resource;
    }

    // The resource section, rebuilt where it was.
    PeSection &rsrc = sections[size_t(place->section)];
    // Rebuilt at its old RVA, so nothing in front of it moves in memory.
    std::vector<uint8_t> section_bytes = build_section(tree, rsrc.virtual_address);
    uint64_t raw_size = align_up(section_bytes.size(), layout.file_alignment);
    // Keeps the headers and every section in front of the resource section, then pads the new
    // bytes to FileAlignment. For example, 0x1234 bytes with an alignment of 0x200 become a raw
    // size of 0x1400.
    std::vector<uint8_t> out(image.begin(), image.begin() + rsrc.raw_pointer);
    out.insert(out.end(), section_bytes.begin(), section_bytes.end());
    out.resize(rsrc.raw_pointer + raw_size, 0);
    // Negative when the section shrinks. It is used for SizeOfInitializedData below.
    int64_t initialized_growth = int64_t(raw_size) - int64_t(rsrc.raw_size);
    rsrc.virtual_size = static_cast<uint32_t>(section_bytes.size());
    rsrc.raw_size = static_cast<uint32_t>(raw_size);

    // The relocations behind it, moved in memory and in the file.
    uint64_t next_rva =
        align_up(uint64_t(rsrc.virtual_address) + std::max(rsrc.virtual_size, rsrc.raw_size),
                 layout.section_alignment);
    // Each section behind is copied from the original image in address order, which was checked
    // above to be file order too. A section without file bytes gets raw pointer 0.
    for (size_t index : behind) {
        PeSection &s = sections[index];
        std::span<const uint8_t> raw = image.subspan(s.raw_pointer, s.raw_size);
        uint32_t old_rva = s.virtual_address;
        s.virtual_address = static_cast<uint32_t>(next_rva);
        s.raw_pointer = s.raw_size != 0 ? static_cast<uint32_t>(out.size()) : 0;
        out.insert(out.end(), raw.begin(), raw.end());
        next_rva =
            align_up(next_rva + std::max(s.virtual_size, s.raw_size), layout.section_alignment);
        // Each data directory is 8 bytes with the RVA first. The relocation size is unchanged, so
        // only the RVA is written.
        if (old_rva == reloc_rva)
            put_le32(out.data() + layout.directories + 8 * DIRECTORY_BASERELOC, s.virtual_address);
    }
    // Every field written below is 32 bits wide, so sizes are checked before anything is written.
    if (out.size() > UINT32_MAX || next_rva > UINT32_MAX)
        return Error{"the program would be larger than 4 GiB"};

    // Rewrites every section header from the layout. Sections in front get back the values they
    // already had.
    for (const PeSection &s : sections) {
        put_le32(out.data() + s.header + SECTION_VIRTUAL_SIZE, s.virtual_size);
        put_le32(out.data() + s.header + SECTION_VIRTUAL_ADDRESS, s.virtual_address);
        put_le32(out.data() + s.header + SECTION_RAW_SIZE, s.raw_size);
        put_le32(out.data() + s.header + SECTION_RAW_POINTER, s.raw_pointer);
    }
    // The directory size is the exact byte count, not the size padded to FileAlignment.
    put_le32(out.data() + layout.directories + 8 * DIRECTORY_RESOURCE, rsrc.virtual_address);
    put_le32(out.data() + layout.directories + 8 * DIRECTORY_RESOURCE + 4,
             static_cast<uint32_t>(section_bytes.size()));
    // SizeOfImage becomes the highest section end, aligned up to SectionAlignment.
    uint64_t image_end = 0;
    for (const PeSection &s : sections)
        image_end = std::max<uint64_t>(image_end, uint64_t(s.virtual_address) +
                                                      std::max(s.virtual_size, s.raw_size));
    put_le32(out.data() + layout.optional + OPT_SIZE_OF_IMAGE,
             static_cast<uint32_t>(align_up(image_end, layout.section_alignment)));
    // Adjusted by the change in raw size, but only when the resource section is flagged as
    // initialized data. The result is clamped at 0.
    if (rsrc.characteristics & SECTION_INITIALIZED_DATA) {
        int64_t initialized = int64_t(bytes.le32(layout.optional + OPT_INITIALIZED_DATA));
        put_le32(out.data() + layout.optional + OPT_INITIALIZED_DATA,
                 static_cast<uint32_t>(std::max<int64_t>(0, initialized + initialized_growth)));
    }
    // A checksum of zero is left as it is.
    if (bytes.le32(layout.checksum_offset) != 0)
        put_le32(out.data() + layout.checksum_offset, pe_checksum(out, layout.checksum_offset));
    return out;
}

// ---- Icons and the version -----------------------------------------------------

void resources_set_icon_group(std::vector<Resource> &resources, uint16_t group,
                              const std::vector<IconEntry> &entries) {
    // The language of the old group if one exists (the last match wins), else 0.
    uint16_t language = 0;
    std::set<uint16_t> dropped;
    for (const Resource &r : resources) {
        if (r.type.id != RESOURCE_TYPE_GROUP_ICON || !r.type.text.empty() || r.name.id != group ||
            !r.name.text.empty())
            continue;
        // Each 14-byte image entry ends with a little-endian 16-bit id at offsets 12 and 13.
        language = r.language;
        // GRPICONDIR: 6 bytes, then 14 bytes per image, its id last.
        for (size_t at = 6; at + 14 <= r.data.size(); at += 14)
            dropped.insert(static_cast<uint16_t>(r.data[at + 12] | r.data[at + 13] << 8));
    }
    // Only numbered types and names are considered. All languages of the group go, together with
    // every icon image the old group listed.
    std::erase_if(resources, [&](const Resource &r) {
        if (!r.type.text.empty() || !r.name.text.empty())
            return false;
        return (r.type.id == RESOURCE_TYPE_GROUP_ICON && r.name.id == group) ||
               (r.type.id == RESOURCE_TYPE_ICON && dropped.count(r.name.id) != 0);
    });
    // Ids still held by other icons, so that the new images never collide with them.
    std::set<uint16_t> used;
    for (const Resource &r : resources)
        if (r.type.id == RESOURCE_TYPE_ICON && r.type.text.empty() && r.name.text.empty())
            used.insert(r.name.id);

    Resource directory;
    directory.type.id = RESOURCE_TYPE_GROUP_ICON;
    directory.name.id = group;
    directory.language = language;
    // The header: a reserved 0, type 1 and the image count.
    append_le16(directory.data, 0);
    append_le16(directory.data, 1); // icons
    append_le16(directory.data, static_cast<uint32_t>(entries.size()));
    // New ids are the lowest free ones from 1: with {1, 2, 5} in use, three entries get 3, 4 and
    // 6.
    uint16_t next_id = 1;
    for (const IconEntry &entry : entries) {
        while (used.count(next_id) != 0)
            next_id++;
        used.insert(next_id);
        // The field is one byte, so a size of 256 is written as 0.
        directory.data.push_back(static_cast<uint8_t>(entry.width >= 256 ? 0 : entry.width));
        directory.data.push_back(static_cast<uint8_t>(entry.height >= 256 ? 0 : entry.height));
        directory.data.push_back(0); // colour count: not a palette image
        directory.data.push_back(0);
        append_le16(directory.data, 1);  // planes
        append_le16(directory.data, 32); // bits per pixel
        append_le32(directory.data, static_cast<uint32_t>(entry.bytes.size()));
        append_le16(directory.data, next_id);
        Resource image;
        image.type.id = RESOURCE_TYPE_ICON;
        image.name.id = next_id;
        image.language = language;
        image.data = entry.bytes;
        resources.push_back(std::move(image));
    }
    // Appended after its images. The list order does not matter, since pe_replace_resources sorts
    // into maps.
    resources.push_back(std::move(directory));
}

// The lead byte gives the sequence length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
// 11110xxx gives 4. A stray continuation byte or any other lead fails, as does a sequence cut
// short at the end.
std::optional<std::u16string> utf8_to_utf16(const std::string &text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        uint8_t lead = static_cast<uint8_t>(text[i]);
        size_t length = lead < 0x80         ? 1
                        : (lead >> 5) == 6  ? 2
                        : (lead >> 4) == 14 ? 3
                        : (lead >> 3) == 30 ? 4
                                            : 0;
        if (length == 0 || i + length > text.size())
            return std::nullopt;
        // 0x7f >> length keeps the lead byte's payload bits: 0x1f for 2 bytes, 0x0f for 3, 0x07
        // for 4.
        uint32_t code = length == 1 ? lead : lead & (0x7f >> length);
        for (size_t k = 1; k < length; k++) {
            uint8_t next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return std::nullopt;
            code = code << 6 | (next & 0x3f);
        }
        static const uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, code points above U+10FFFF and surrogate values; C0 80, for
        // instance, decodes to 0 with length 2 and is refused.
        if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code < 0xe000))
            return std::nullopt;
        // U+1F600 minus 0x10000 is 0xF600. That gives the high half 0xD800 + 0x3D = 0xD83D and the
        // low half 0xDC00 + 0x200 = 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (code & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

namespace {

// One node of a version resource: its length, its value's length (in
// characters for text, else bytes), its type, its key, then its value and
// its children, each on a 4-byte boundary.
std::vector<uint8_t> version_node(const std::u16string &key, const std::vector<uint8_t> &value,
                                  size_t value_length, bool text,
                                  const std::vector<std::vector<uint8_t>> &children) {
    // The 6 header bytes are filled at the end, once the total size is known. The key ends with a
    // 0 unit.
    std::vector<uint8_t> out(6, 0);
    for (char16_t c : key)
        append_le16(out, c);
    append_le16(out, 0);
    pad_to(out, 4);
    out.insert(out.end(), value.begin(), value.end());
    for (const std::vector<uint8_t> &child : children) {
        pad_to(out, 4);
        out.insert(out.end(), child.begin(), child.end());
    }
    // The total counts the padding before each child but no padding after the last one.
    put_le16(out.data() + 0, static_cast<uint32_t>(out.size()));
    put_le16(out.data() + 2, static_cast<uint32_t>(value_length));
    put_le16(out.data() + 4, text ? 1 : 0);
    return out;
}

// Counts the value in characters including its terminating 0: u"1.2" gives a value length of 4 and
// 8 bytes.
std::vector<uint8_t> text_node(const std::u16string &key, const std::u16string &value) {
    std::vector<uint8_t> bytes;
    for (char16_t c : value)
        append_le16(bytes, c);
    append_le16(bytes, 0);
    return version_node(key, bytes, value.size() + 1, true, {});
}

// Widens each char unchanged, which is only right for ASCII keys.
std::u16string ascii16(const char *text) {
    std::u16string out;
    while (*text)
        out.push_back(static_cast<char16_t>(*text++));
    return out;
}

} // namespace

// The fixed part is 13 words, 52 bytes. The same four numbers serve as file and product version:
// {1, 2, 3, 4} gives 0x00010002 followed by 0x00030004.
std::vector<uint8_t> version_resource(const VersionInfo &info, uint16_t language) {
    const uint16_t *n = info.numbers;
    std::vector<uint8_t> fixed;
    append_le32(fixed, 0xfeef04bd);           // the signature
    append_le32(fixed, 0x00010000);           // structure version 1.0
    for (int twice = 0; twice < 2; twice++) { // the file's version, then the product's
        append_le32(fixed, uint32_t(n[0]) << 16 | n[1]);
        append_le32(fixed, uint32_t(n[2]) << 16 | n[3]);
    }
    append_le32(fixed, 0x3f);    // the flags that mean anything
    append_le32(fixed, 0);       // none of them set
    append_le32(fixed, 0x40004); // Windows NT, 32-bit API
    append_le32(fixed, 1);       // an application
    append_le32(fixed, 0);       // no subtype
    append_le32(fixed, 0);       // no date
    append_le32(fixed, 0);

    const std::pair<const char *, const std::string *> texts[] = {
        {"CompanyName", &info.company},      {"FileDescription", &info.description},
        {"FileVersion", &info.version},      {"InternalName", &info.internal_name},
        {"LegalCopyright", &info.copyright}, {"OriginalFilename", &info.original_filename},
        {"ProductName", &info.product},      {"ProductVersion", &info.version},
    };
    std::vector<std::vector<uint8_t>> strings;
    for (const auto &[key, value] : texts)
        if (!value->empty())
            strings.push_back(text_node(ascii16(key), utf8_to_utf16(*value).value_or(u"?")));
    char table_key[9];
    // The language in four hex digits, then 04B0 (code page 1200): 0x0411 gives "041104B0", eight
    // characters plus the terminator.
    std::snprintf(table_key, sizeof table_key, "%04X04B0", language);
    std::vector<uint8_t> table = version_node(ascii16(table_key), {}, 0, true, strings);
    std::vector<uint8_t> string_info = version_node(u"StringFileInfo", {}, 0, true, {table});
    std::vector<uint8_t> translation;
    append_le16(translation, language);
    append_le16(translation, 1200); // UTF-16
    // Four bytes of binary value: the language, then code page 1200.
    std::vector<uint8_t> var = version_node(u"Translation", translation, 4, false, {});
    std::vector<uint8_t> var_info = version_node(u"VarFileInfo", {}, 0, true, {var});
    // The root's value is the 52-byte fixed part, counted in bytes because it is not text.
    return version_node(u"VS_VERSION_INFO", fixed, fixed.size(), false, {string_info, var_info});
}

void resources_set_version(std::vector<Resource> &resources, const VersionInfo &info) {
    // The first version leaf found gives the leaf's language. The string table takes that language
    // too, unless it is 0, in which case it stays 0x0411. Every type-16 leaf is removed, and one
    // named 1 is added.
    uint16_t language = 0x0411, directory_language = 0x0411;
    auto is_version = [](const Resource &r) {
        return r.type.text.empty() && r.type.id == RESOURCE_TYPE_VERSION;
    };
    for (const Resource &r : resources)
        if (is_version(r)) {
            directory_language = r.language;
            language = r.language != 0 ? r.language : language;
            break;
        }
    std::erase_if(resources, is_version);
    Resource version;
    version.type.id = RESOURCE_TYPE_VERSION;
    version.name.id = 1;
    version.language = directory_language;
    version.data = version_resource(info, language);
    resources.push_back(std::move(version));
}

} // namespace kmov
