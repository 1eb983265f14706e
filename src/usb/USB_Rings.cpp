/*
 * Gives the protocol layer named access to the link rings and moves data between the ID rings,
 * which link thread B fills and drains, and the ED rings of the protocol side. A move starts only
 * when its target ring is empty, so each batch sits whole from offset 0. Inbound moves carry whole
 * packets only, and outbound ones go to diagnostic capture when it is on.
 */
#include "usb/USB_Rings.h"

#include <algorithm>
#include <cstring>

#include "log/M_Log.h"
#include "state/GD_Ring.h"
#include "usb/M_USB.h"

void USB_ClearKZA(TUSB_KZA &ring) { GD_ResetRing(ring); }
void USB_ClearKZB(TUSB_KZB &ring) { GD_ResetRing(ring); }

void USB_ReadKZA(TUSB_KZA &ring, uint8_t *dst, uint32_t N, uint32_t &count) { count = GD_RingRead(ring, dst, N); }

void USB_WriteKZA(TUSB_KZA &ring, const uint8_t *src, uint32_t N, uint32_t &count)
{
    count = GD_RingWrite(ring, src, N);
}

void USB_ReadKZB(TUSB_KZB &ring, uint8_t *dst, uint32_t N, uint32_t &count) { count = GD_RingRead(ring, dst, N); }

void USB_WriteKZB(TUSB_KZB &ring, const uint8_t *src, uint32_t N, uint32_t &count)
{
    count = GD_RingWrite(ring, src, N);
}

// Moves n bytes from the reader's side of `from` into `to`, which its
// consumer has drained: `to` starts again at offset 0 and gets the batch in
// one piece, so its consumer never sees part of it.
static void MoveBatch(TUSB_KZB &from, TUSB_KZB &to, uint32_t n)
{
    // The order matters: the peek copies into to's own storage, the commit makes those n bytes
    // visible to to's consumer, and only then does the skip free them in from.
    GD_ResetRing(to);
    GD_RingPeek(from, GD_RingBytes(to), n);
    GD_RingCommit(to, n);
    GD_RingSkip(from, n);
}

void USB_Presun_KZBI_ID_ED(TPGD GD, uint32_t &moved)
{
    moved = 0;
    TUSB_KZB &from = GD->USB.ID.KZBI;
    TUSB_KZB &to = GD->USB.ED.KZBI;
    // Nothing moves while the protocol side still holds the last batch or before one whole packet
    // has arrived.
    if (GD_RingCount(to) != 0 || GD_RingCount(from) < GD_PACKET_SIZE)
        return;
    const uint32_t fits = std::min({GD_RingCount(from), uint32_t{GD_KZB_SIZE}, GD_RingFree(to)});
    // Rounded down to whole packets: if two and a half packets fit, n covers two, and the half
    // packet waits in ID.KZBI for its rest.
    const uint32_t n = fits - fits % GD_PACKET_SIZE;
    if (n == 0)
        return;
    MoveBatch(from, to, n);
    moved = n;
}

// Each packet of the batch whole to one stream and its data part to the other.
static void CaptureSentPackets(TPGD GD, const uint8_t *packets, uint32_t n)
{
    TGD_Data &global = GD->Global;
    if (global.Diag == 0)
        return;
    for (uint32_t at = 0; at < n; at += GD_PACKET_SIZE) {
        // Outbound batches are not rounded to packets, so the last block can be short; the data
        // stream gets at most its first USB_PACKET_DATA bytes.
        const uint32_t block = std::min(n - at, uint32_t{GD_PACKET_SIZE});
        GD_Capture(GD, global.Diag_FSDAUSB, packets + at, block);
        GD_Capture(GD, global.Diag_FSDAUSBD, packets + at, std::min(block, uint32_t{USB_PACKET_DATA}));
    }
}

void USB_Presun_KZBO_ED_ID(TPGD GD)
{
    TUSB_KZB &from = GD->USB.ED.KZBO;
    TUSB_KZB &to = GD->USB.ID.KZBO;
    if (GD_RingCount(from) == 0 || GD_RingCount(to) != 0)
        return;
    const uint32_t n = std::min({GD_RingCount(from), uint32_t{GD_KZB_SIZE}, GD_RingFree(to)});
    USB_Log(LOG_DETAIL, "USB_Presun_KZBO_ED_ID - pocet = %u, ED.KZBO pocet/volno = %u/%u, ID.KZBO pocet/volno = %u/%u",
            n, GD_RingCount(from), GD_RingFree(from), GD_RingCount(to), GD_RingFree(to));
    MoveBatch(from, to, n);
    // The capture reads the batch at its new place, because MoveBatch has already skipped it in
    // ED.KZBO.
    CaptureSentPackets(GD, GD_RingBytes(to), n);
}

uint32_t USB_GetKZAIPocet(TPGD GD) { return GD_RingCount(GD->USB.ID.KZAI); }

void USB_ReadKZAI(TPGD GD, uint8_t *dst, uint32_t N, uint32_t &count) { USB_ReadKZA(GD->USB.ID.KZAI, dst, N, count); }

void USB_ClearKZAI(TPGD GD) { GD_RingDiscard(GD->USB.ID.KZAI); }

bool USB_FindInKZAI(TPGD GD, uint8_t value)
{
    TUSB_KZA &ring = GD->USB.ID.KZAI;
    // The waiting bytes may wrap past the ring's end, so both spans are searched; a span with
    // Count 0 matches nothing.
    const TGD_RingSpans waiting = GD_RingWaiting(ring, GD_RingCount(ring));
    return std::memchr(waiting.First.Bytes, value, waiting.First.Count) != nullptr ||
           std::memchr(waiting.Second.Bytes, value, waiting.Second.Count) != nullptr;
}

void USB_WriteKZAO(TPGD GD, const uint8_t *src, uint32_t N, uint32_t &count)
{
    USB_WriteKZA(GD->USB.ID.KZAO, src, N, count);
}

void USB_SetVyslatAO(TPGD GD) { GD_Switch(GD->USB.ID.VyslatAO, true); }

void USB_ReadEDKZBI(TPGD GD, uint8_t *dst, uint32_t N, uint32_t &count) { USB_ReadKZB(GD->USB.ED.KZBI, dst, N, count); }

void USB_WriteEDKZBO(TPGD GD, const uint8_t *src, uint32_t N, uint32_t &count)
{
    USB_WriteKZB(GD->USB.ED.KZBO, src, N, count);
}

uint32_t USB_ClearKZBO(TPGD GD)
{
    USB_ClearKZB(GD->USB.ID.KZBO);
    USB_ClearKZB(GD->USB.ED.KZBO);
    return 0;
}
