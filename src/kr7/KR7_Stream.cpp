/*
 * Converts between channel-B packets and their parts. KR7_DecodePaketBI splits an input packet's
 * trailer into a TKR7_PaketB and flags each check that fails. KR7_BuildPaketBO packs a payload
 * block and a fresh trailer into an output packet and advances the output packet ID. The remaining
 * functions are thin wrappers over the GD ring and transfer helpers for the protocol's stream
 * rings.
 */
#include "kr7/KR7_Stream.h"

#include <cstring>

#include "kr7/KR7_Bytes.h"
#include "state/GD_Ring.h"
#include "usb/USB_Rings.h"

// Trailer offsets: each field follows the one before it.
enum : uint32_t {
    KR7_AT_STATUS = USB_PACKET_DATA,
    KR7_AT_SUM = KR7_AT_STATUS + 4,
    KR7_AT_ID = KR7_AT_SUM + 1,
    KR7_AT_W = KR7_AT_ID + 1,
    KR7_AT_ZAPLNENI_M = KR7_AT_W + 2,
    KR7_AT_ZAPLNENI_G = KR7_AT_ZAPLNENI_M + 4,
};
static_assert(KR7_AT_ZAPLNENI_G + 4 == GD_PACKET_SIZE, "the trailer ends the packet");

uint8_t KR7_PaketID(const uint8_t *packet) { return packet[KR7_AT_ID]; }

void KR7_DecodePaketBI(TPGD, const uint8_t *packet, uint8_t expectedID, TKR7_PaketB &P)
{
    // All 1024 data bytes are copied even when Pocet counts fewer, and the sum covers them all.
    std::memcpy(P.Data, packet, USB_PACKET_DATA);
    P.ComputedSum = KR7_Sum8(packet, USB_PACKET_DATA);
    P.StatusWord = KR7_Le32(packet + KR7_AT_STATUS);
    P.ReceivedSum = packet[KR7_AT_SUM];
    P.ID = packet[KR7_AT_ID];
    P.W = KR7_Le16(packet + KR7_AT_W);
    P.ZaplneniM = KR7_Le32(packet + KR7_AT_ZAPLNENI_M);
    P.ZaplneniG = KR7_Le32(packet + KR7_AT_ZAPLNENI_G);
    // Without the count bit all 1024 bytes count. W 0x812C gives 300, and W 0x87FF gives 2047,
    // which the check below clamps to 1024 with E_COUNT.
    P.Pocet = (P.W & KR7_W_HAS_COUNT) ? (P.W & KR7_W_COUNT) : uint32_t{USB_PACKET_DATA};
    P.Errors = 0;
    if (P.StatusWord != 0)
        P.Errors |= KR7_PACKET_E_STATUS;
    if (P.ComputedSum != P.ReceivedSum)
        P.Errors |= KR7_PACKET_E_SUM;
    if (P.Pocet > USB_PACKET_DATA) {
        P.Pocet = USB_PACKET_DATA;
        P.Errors |= KR7_PACKET_E_COUNT;
    }
    // ID 0 passes whatever ID is expected.
    if (P.ID != 0 && P.ID != expectedID)
        P.Errors |= KR7_PACKET_E_ID;
}

void KR7_BuildPaketBO(TPGD GD, const uint8_t *block, uint32_t count, uint8_t *packet)
{
    std::memcpy(packet, block, USB_PACKET_DATA);
    // Zeroing the trailer leaves the status word, ZaplneniM and ZaplneniG at zero.
    std::memset(packet + USB_PACKET_DATA, 0, GD_PACKET_SIZE - uint32_t{USB_PACKET_DATA});
    packet[KR7_AT_SUM] = KR7_Sum8(block, USB_PACKET_DATA);
    TGD_Byte &id = GD->KR7.ID.PaketID_BO;
    const uint8_t next = GD_Load(id);
    packet[KR7_AT_ID] = next;
    // The packet carries the stored ID, and the stored one advances by one, the cast wrapping 255
    // to 0.
    GD_Store(id, static_cast<uint8_t>(next + 1));
    // Adding the count bit to count 300 gives W 0x812C, written low byte first. Count 1024 gives
    // 0x8400, which the count mask reads back as 1024.
    const uint32_t w = count + KR7_W_HAS_COUNT;
    packet[KR7_AT_W] = static_cast<uint8_t>(w);
    packet[KR7_AT_W + 1] = static_cast<uint8_t>(w >> 8);
}

void KR7_ReadKZB(TPGD, TKR7_KZB &ring, uint8_t *dst, uint32_t N, uint32_t &count)
{
    // count is what the ring actually gave or took, which may be less than N.
    count = GD_RingRead(ring, dst, N);
}

void KR7_WriteKZB(TPGD, TKR7_KZB &ring, const uint8_t *block, uint32_t N, uint32_t &count)
{
    count = GD_RingWrite(ring, block, N);
}

void KR7_ClearKZBO(TPGD GD) { GD_ResetRing(GD->KR7.ED.KZBO); }

uint32_t KR7_GetKZBOVolno(TPGD GD) { return GD_RingFree(GD->KR7.ED.KZBO); }

void KR7_SetStartPrenosu(TPGD GD, uint32_t AD, uint32_t DA)
{
    GD_SetTransfer(GD->KR7.ID.StartPrenosuAD, AD);
    GD_SetTransfer(GD->KR7.ID.StartPrenosuDA, DA);
}
