// Little- and big-endian words in byte buffers: the one reader and writer
// the tools use for every file layout they take apart or put together (the
// startup block, PE headers and resources, icons, WAV, the movie's words).
//
// ByteReader is for untrusted bytes: a read that would pass the end gives 0
// and marks the reader failed, so a caller may read a whole structure and
// check ok() once. The writers write into room the caller has made
// (put_*) or append (append_*).
#ifndef KMOV_TOOLS_BASE_BYTES_H
#define KMOV_TOOLS_BASE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kmov {

class ByteReader {
  public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    // `size` (1 to 4) bytes at `offset`, least significant first; 0 and
    // failed when any of them lies outside the data.
    uint32_t le(size_t offset, size_t size) {
        if (!has(offset, size)) {
            ok_ = false;
            return 0;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < size; i++)
            value |= uint32_t(data_[offset + i]) << (8 * i);
        return value;
    }
    uint8_t u8(size_t offset) { return static_cast<uint8_t>(le(offset, 1)); }
    uint16_t le16(size_t offset) { return static_cast<uint16_t>(le(offset, 2)); }
    uint32_t le32(size_t offset) { return le(offset, 4); }
    uint32_t be32(size_t offset) {
        if (!has(offset, 4)) {
            ok_ = false;
            return 0;
        }
        const uint8_t *p = data_.data() + offset;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

    // Whether [offset, offset + size) lies inside the data.
    bool has(size_t offset, size_t size) const {
        return offset <= data_.size() && size <= data_.size() - offset;
    }
    bool ok() const { return ok_; }
    size_t size() const { return data_.size(); }
    std::span<const uint8_t> data() const { return data_; }

  private:
    std::span<const uint8_t> data_;
    bool ok_ = true;
};

// A little-endian word at `p`, which the caller has checked holds 4 bytes.
inline uint32_t get_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void put_le16(uint8_t *p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}
inline void put_le32(uint8_t *p, uint32_t value) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void append_le16(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
inline void append_le32(std::vector<uint8_t> &out, uint32_t value) {
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void append_be32(std::vector<uint8_t> &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

} // namespace kmov

#endif
