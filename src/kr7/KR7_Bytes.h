// Byte helpers shared by the channel-A and channel-B formats.
#ifndef KORVA_KR7_BYTES_H
#define KORVA_KR7_BYTES_H

#include <cstdint>

// 8-bit sum from 0.
inline uint8_t KR7_Sum8(const uint8_t *bytes, uint32_t n)
{
    uint8_t sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

inline uint16_t KR7_Le16(const uint8_t *b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

inline uint32_t KR7_Le32(const uint8_t *b)
{
    return b[0] | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

#endif
