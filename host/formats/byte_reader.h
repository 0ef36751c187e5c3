// Bounds-checked little-endian reads from untrusted bytes, at positions the
// caller gives: what the PE reader and the bitmap reader read files with. A
// read that does not fit throws Error("<field> lies outside the <where>").
// Positions are 64-bit so that at + length can never wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace formats {

template <typename Error>
class ByteReader {
public:
    // where names the bytes in messages ("export table", "BMP file").
    ByteReader(std::span<const uint8_t> bytes, const char *where) : bytes_(bytes), where_(where) {}

    size_t size() const { return bytes_.size(); }
    const char *where() const { return where_; }

    bool fits(uint64_t at, uint64_t length) const { return at <= bytes_.size() && length <= bytes_.size() - at; }
    void require(uint64_t at, uint64_t length, const char *field) const
    {
        if (!fits(at, length))
            throw Error(std::string(field) + " lies outside the " + where_);
    }

    uint8_t u8(uint64_t at, const char *field) const
    {
        require(at, 1, field);
        return bytes_[at];
    }
    uint16_t u16(uint64_t at, const char *field) const
    {
        require(at, 2, field);
        return static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    }
    uint32_t u32(uint64_t at, const char *field) const
    {
        require(at, 4, field);
        return u16(at, field) | static_cast<uint32_t>(u16(at + 2, field)) << 16;
    }
    uint64_t u64(uint64_t at, const char *field) const
    {
        require(at, 8, field);
        return u32(at, field) | static_cast<uint64_t>(u32(at + 4, field)) << 32;
    }
    int32_t i32(uint64_t at, const char *field) const { return static_cast<int32_t>(u32(at, field)); }
    // length bytes in place.
    std::span<const uint8_t> sub(uint64_t at, uint64_t length, const char *field) const
    {
        require(at, length, field);
        return bytes_.subspan(static_cast<size_t>(at), static_cast<size_t>(length));
    }

private:
    std::span<const uint8_t> bytes_;
    const char *where_;
};

} // namespace formats
