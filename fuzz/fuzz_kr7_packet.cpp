// Stream packets on any bytes: the first input byte is the expected packet
// ID, the following ones the packet (cut or padded with zeros to 1040),
// held in a buffer of exactly that size.  An output packet built from the
// same bytes must decode as a module sees it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kr7/KR7_Stream.h"

static void CheckDecoded(const TKR7_PaketB &P)
{
    const uint32_t allFlags = KR7_PACKET_E_STATUS | KR7_PACKET_E_SUM | KR7_PACKET_E_ID | KR7_PACKET_E_COUNT;
    if (P.Pocet > USB_PACKET_DATA || (P.Errors & ~allFlags) != 0)
        std::abort();
    if (((P.Errors & KR7_PACKET_E_SUM) != 0) != (P.ReceivedSum != P.ComputedSum))
        std::abort();
}

static void CheckBuilt(const uint8_t *block, uint32_t count)
{
    static TPGD GD = GD_Init();
    const uint8_t id = GD->KR7.ID.PaketID_BO.load(std::memory_order_relaxed);
    std::vector<uint8_t> packet(GD_PACKET_SIZE);
    KR7_BuildPaketBO(GD, block, count, packet.data());
    TKR7_PaketB P;
    KR7_DecodePaketBI(GD, packet.data(), id, P);
    if (P.Errors != 0 || P.Pocet != count || P.W != KR7_W_HAS_COUNT + count || P.ID != id)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<uint8_t> packet(data + 1, data + std::min<size_t>(size, 1 + GD_PACKET_SIZE));
    packet.resize(GD_PACKET_SIZE);
    TKR7_PaketB P;
    KR7_DecodePaketBI(nullptr, packet.data(), data[0], P);
    CheckDecoded(P);
    const uint32_t count = (packet[0] | packet[1] << 8) % (USB_PACKET_DATA + 1);
    CheckBuilt(packet.data(), count);
    return 0;
}
