// The byte rings of the record.  One producer moves Zapis, one consumer moves
// Cteni; the side that moves data copies the bytes, moves its own index,
// changes Volno and changes Pocet last with release order.  The other side
// reads Pocet (consumer) or Volno (producer) with acquire order before it
// touches the bytes.  Copies take at most two pieces across the wrap.
#ifndef KORVA_GD_RING_H
#define KORVA_GD_RING_H

#include <algorithm>
#include <cstring>

#include "state/M_GlobalData.h"

inline uint8_t *GD_RingBytes(TUSB_KZA &r) { return r.Buf; }
inline uint8_t *GD_RingBytes(TUSB_KZB &r) { return r.Buf; }
inline uint8_t *GD_RingBytes(TKR7_KZB &r) { return r.Buf; }
inline uint8_t *GD_RingBytes(TORMI1_BufData &r) { return r.D; }

constexpr uint32_t GD_RingCapacity(const TUSB_KZA &) { return GD_KZA_SIZE; }
constexpr uint32_t GD_RingCapacity(const TUSB_KZB &) { return GD_KZB_SIZE; }
constexpr uint32_t GD_RingCapacity(const TKR7_KZB &) { return GD_KR7_KZB_SIZE; }
constexpr uint32_t GD_RingCapacity(const TORMI1_BufData &) { return GD_DATA_BUFFER_SIZE; }

// n bytes of a ring from index at, as they lie: First up to the end of the
// buffer, Second from its start (empty when nothing wraps).
struct TGD_RingSpan {
    uint8_t *Bytes;
    uint32_t Count;
};
struct TGD_RingSpans {
    TGD_RingSpan First;
    TGD_RingSpan Second;
};

template <typename Ring>
TGD_RingSpans GD_RingSpans(Ring &r, uint32_t at, uint32_t n)
{
    const uint32_t first = std::min(n, GD_RingCapacity(r) - at);
    return {{GD_RingBytes(r) + at, first}, {GD_RingBytes(r), n - first}};
}

// Consumer: the first n of the bytes waiting at Cteni (n at most their count).
template <typename Ring>
TGD_RingSpans GD_RingWaiting(Ring &r, uint32_t n)
{
    return GD_RingSpans(r, GD_Load(r.Cteni), n);
}

// Bytes waiting, as the consumer sees them.
template <typename Ring>
uint32_t GD_RingCount(const Ring &r)
{
    return r.Pocet.load(std::memory_order_acquire);
}

// Free space, as the producer sees it.
template <typename Ring>
uint32_t GD_RingFree(const Ring &r)
{
    return r.Volno.load(std::memory_order_acquire);
}

// Producer: hands over n bytes placed at Zapis, by GD_RingWrite's copy or
// as a batch copied straight into the ring's bytes; n must fit the free
// space.
template <typename Ring>
void GD_RingCommit(Ring &r, uint32_t n)
{
    const uint32_t at = GD_Load(r.Zapis);
    GD_Store(r.Zapis, (at + n) % GD_RingCapacity(r));
    r.Volno.fetch_sub(n, std::memory_order_acq_rel);
    r.Pocet.fetch_add(n, std::memory_order_release);
}

// Producer: puts min(n, free) bytes of src at Zapis; the count put.
template <typename Ring>
uint32_t GD_RingWrite(Ring &r, const uint8_t *src, uint32_t n)
{
    const uint32_t count = std::min(n, GD_RingFree(r));
    if (count == 0)
        return 0;
    const TGD_RingSpans room = GD_RingSpans(r, GD_Load(r.Zapis), count);
    std::memcpy(room.First.Bytes, src, room.First.Count);
    std::memcpy(room.Second.Bytes, src + room.First.Count, room.Second.Count);
    GD_RingCommit(r, count);
    return count;
}

// Consumer: copies min(n, count) bytes from Cteni without taking them.
template <typename Ring>
uint32_t GD_RingPeek(Ring &r, uint8_t *dst, uint32_t n)
{
    const uint32_t count = std::min(n, GD_RingCount(r));
    if (count == 0)
        return 0;
    const TGD_RingSpans waiting = GD_RingWaiting(r, count);
    std::memcpy(dst, waiting.First.Bytes, waiting.First.Count);
    std::memcpy(dst + waiting.First.Count, waiting.Second.Bytes, waiting.Second.Count);
    return count;
}

// Consumer: gives back n bytes (at most what the ring holds) to the producer.
template <typename Ring>
uint32_t GD_RingSkip(Ring &r, uint32_t n)
{
    const uint32_t cap = GD_RingCapacity(r);
    const uint32_t count = std::min(n, GD_RingCount(r));
    if (count == 0)
        return 0;
    GD_Store(r.Cteni, (GD_Load(r.Cteni) + count) % cap);
    r.Volno.fetch_add(count, std::memory_order_acq_rel);
    r.Pocet.fetch_sub(count, std::memory_order_release);
    return count;
}

// Consumer: takes min(n, count) bytes from Cteni into dst; the count taken.
template <typename Ring>
uint32_t GD_RingRead(Ring &r, uint8_t *dst, uint32_t n)
{
    return GD_RingSkip(r, GD_RingPeek(r, dst, n));
}

// Consumer: discards everything the ring holds now; bytes the producer adds
// meanwhile stay.
template <typename Ring>
uint32_t GD_RingDiscard(Ring &r)
{
    return GD_RingSkip(r, GD_RingCount(r));
}

#endif
