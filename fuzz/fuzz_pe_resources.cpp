// The Windows program's resource tree as branding walks it: read from any
// file, rebuilt with the same resources, and read back. Whenever the reader
// accepts the file and the rebuild accepts its layout:
//  - the rebuilt program reads back as the same resources (the same data and
//    code page under each type, name and language);
//  - rebuilding that program again gives it byte for byte (the rebuilt
//    layout is the one the rebuild writes);
//  - the sections other than the resources keep their bytes;
//  - a new icon group and version resource, as `--icon` and
//    `--version-info` give them, go in and read back as given.
#include "fuzz_support.h"

#include "app/pe_image.h"

#include "program/pe/resources.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <tuple>
#include <vector>

namespace {

using kmov::Resource;
using Key = std::tuple<bool, std::u16string, uint16_t, bool, std::u16string, uint16_t, uint16_t>;

Key key_of(const Resource &r) {
    return {r.type.text.empty(), r.type.text, r.type.id, r.name.text.empty(),
            r.name.text,         r.name.id,   r.language};
}

// The resources by type, name and language; *unique is false when two share
// all three (the rebuild refuses those).
std::map<Key, const Resource *> by_key(const std::vector<Resource> &resources, bool *unique) {
    std::map<Key, const Resource *> out;
    *unique = true;
    for (const Resource &r : resources)
        *unique = out.emplace(key_of(r), &r).second && *unique;
    return out;
}

bool same_resources(const std::vector<Resource> &a, const std::vector<Resource> &b) {
    bool unique_a = false, unique_b = false;
    std::map<Key, const Resource *> left = by_key(a, &unique_a), right = by_key(b, &unique_b);
    if (!unique_a || !unique_b || left.size() != right.size())
        return false;
    for (const auto &[key, resource] : left) {
        auto other = right.find(key);
        if (other == right.end() || other->second->data != resource->data ||
            other->second->codepage != resource->codepage)
            return false;
    }
    return true;
}

// A little-endian field; bytes past the end read as zero. The reader under
// test has checked the headers of every image this is used on.
uint32_t le(std::span<const uint8_t> image, size_t at, int size) {
    uint32_t value = 0;
    for (int i = 0; i < size && at + size_t(i) < image.size(); i++)
        value |= uint32_t(image[at + size_t(i)]) << (8 * i);
    return value;
}

// Every section's bytes but the resource section's (at `resource_rva`), in
// the order of the table.
std::vector<std::vector<uint8_t>> other_sections(std::span<const uint8_t> image,
                                                 uint32_t resource_rva) {
    const size_t pe = le(image, 0x3c, 4);
    const uint32_t count = le(image, pe + 6, 2);
    const size_t table = pe + 24 + le(image, pe + 20, 2);
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t i = 0; i < count; i++) {
        const size_t header = table + 40 * size_t(i);
        const uint32_t rva = le(image, header + 12, 4), raw_size = le(image, header + 16, 4),
                       raw_pointer = le(image, header + 20, 4);
        if (rva == resource_rva)
            continue;
        if (raw_size == 0 || uint64_t(raw_pointer) + raw_size > image.size()) {
            out.emplace_back();
            continue;
        }
        out.emplace_back(image.begin() + raw_pointer, image.begin() + raw_pointer + raw_size);
    }
    return out;
}

uint32_t resource_rva(std::span<const uint8_t> image) {
    const size_t pe = le(image, 0x3c, 4);
    const size_t optional = pe + 24;
    const size_t directories = optional + (le(image, optional, 2) == 0x20b ? 112 : 96);
    return le(image, directories + 8 * 2, 4);
}

// The branding that goes in: a 32-pixel icon, and a version.
const std::vector<kmov::IconEntry> &icon() {
    static const std::vector<kmov::IconEntry> entries = [] {
        kmov::IconEntry entry{32, 32, std::vector<uint8_t>(32 * 32 * 4 + 40 + 128, 0x5a)};
        return std::vector<kmov::IconEntry>{entry};
    }();
    return entries;
}

const kmov::VersionInfo &version() {
    static const kmov::VersionInfo info = [] {
        kmov::VersionInfo v;
        v.company = "Fuzz";
        v.product = "Caf\xc3\xa9";
        v.version = "1.2.3";
        v.numbers[0] = 1;
        v.numbers[1] = 2;
        v.numbers[2] = 3;
        return v;
    }();
    return info;
}

const Resource *find(const std::vector<Resource> &resources, uint16_t type, uint16_t name) {
    for (const Resource &r : resources)
        if (r.type.text.empty() && r.type.id == type && r.name.text.empty() && r.name.id == name)
            return &r;
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::span<const uint8_t> image(data, size);
    kmov::Expected<std::vector<Resource>> resources = kmov::pe_read_resources(image);
    if (!resources)
        return 0;
    kmov::Expected<std::vector<uint8_t>> rebuilt = kmov::pe_replace_resources(image, *resources);
    if (!rebuilt)
        return 0;

    kmov::Expected<std::vector<Resource>> back = kmov::pe_read_resources(*rebuilt);
    if (!back)
        kmov::fuzz::finding(
            ("the rebuilt program's resources do not read: " + back.error().message).c_str());
    if (!same_resources(*resources, *back))
        kmov::fuzz::finding("the rebuilt program's resources are not the ones put in");

    kmov::Expected<std::vector<uint8_t>> again = kmov::pe_replace_resources(*rebuilt, *back);
    if (!again)
        kmov::fuzz::finding(
            ("the rebuilt program cannot be rebuilt: " + again.error().message).c_str());
    if (*again != *rebuilt)
        kmov::fuzz::finding("rebuilding the rebuilt program changes it");

    if (other_sections(image, resource_rva(image)) !=
        other_sections(*rebuilt, resource_rva(*rebuilt)))
        kmov::fuzz::finding("a section other than the resources changed its bytes");

    // The PE header reader of the player's check still finds its fields.
    PeHeaders before, after;
    const size_t head = std::min<size_t>(size, PE_HEADER_READ);
    const size_t rebuilt_head = std::min<size_t>(rebuilt->size(), PE_HEADER_READ);
    if (pe_read_headers(data, head, &before) &&
        (!pe_read_headers(rebuilt->data(), rebuilt_head, &after) ||
         after.checksum_offset != before.checksum_offset))
        kmov::fuzz::finding("the rebuilt program's headers read differently");

    std::vector<Resource> branded = *resources;
    kmov::resources_set_icon_group(branded, 101, icon());
    kmov::resources_set_version(branded, version());
    kmov::Expected<std::vector<uint8_t>> program = kmov::pe_replace_resources(image, branded);
    if (!program) // the layout was taken above; a fuzz input is far from 4 GiB
        kmov::fuzz::finding(
            ("the branded program cannot be built: " + program.error().message).c_str());
    kmov::Expected<std::vector<Resource>> read = kmov::pe_read_resources(*program);
    if (!read || !same_resources(branded, *read))
        kmov::fuzz::finding("the branded program does not read back as branded");
    const Resource *group = find(*read, kmov::RESOURCE_TYPE_GROUP_ICON, 101);
    const Resource *version_resource = find(*read, kmov::RESOURCE_TYPE_VERSION, 1);
    if (group == nullptr || version_resource == nullptr || group->data.size() != 6 + 14)
        kmov::fuzz::finding("the branded program lacks its icon group or version");
    const uint16_t icon_id = static_cast<uint16_t>(group->data[18] | group->data[19] << 8);
    const Resource *picture = find(*read, kmov::RESOURCE_TYPE_ICON, icon_id);
    if (picture == nullptr || picture->data != icon()[0].bytes)
        kmov::fuzz::finding("the icon group names an icon that is not the one put in");
    return 0;
}
