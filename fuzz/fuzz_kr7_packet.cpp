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
    const uint32_t allFlags = KR7_PAKET_E_STATUS | KR7_PAKET_E_SOUCET | KR7_PAKET_E_ID | KR7_PAKET_E_POCET;
    if (P.Pocet > KR7_PAKET_DATA || (P.Chyby & ~allFlags) != 0)
        std::abort();
    if (((P.Chyby & KR7_PAKET_E_SOUCET) != 0) != (P.Soucet != P.SoucetVypocteny))
        std::abort();
}

static void CheckBuilt(const uint8_t *block, uint32_t count)
{
    static TPGD GD = GD_Init();
    const uint8_t id = GD->KR7.ID.PaketID_BO;
    std::vector<uint8_t> packet(KR7_PAKET);
    KR7_BuildPaketBO(GD, block, count, packet.data());
    TKR7_PaketB P;
    KR7_ParsePaketBI(packet.data(), id, P);
    if (P.Chyby != 0 || P.Pocet != count || P.W != KR7_W_S_POCTEM + count || P.ID != id)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<uint8_t> packet(data + 1, data + std::min<size_t>(size, 1 + KR7_PAKET));
    packet.resize(KR7_PAKET);
    TKR7_PaketB P;
    KR7_ParsePaketBI(packet.data(), data[0], P);
    CheckDecoded(P);
    const uint32_t count = (packet[0] | packet[1] << 8) % (KR7_PAKET_DATA + 1);
    CheckBuilt(packet.data(), count);
    return 0;
}
