#include "kr7/KR7_Commands.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kr7/KR7_Bytes.h"
#include "kr7/KR7_Exchange.h"

// Payload nibble j is response byte 2 + j.
enum : uint32_t { KR7_PAYLOAD_AT = 2 };

// A head of 0 marks a carrier: its payload, time-out and expected length
// come from the caller.
enum : uint8_t { KR7_CALLER_PAYLOAD = 0 };

typedef void (*TKR7_Dekoder)(const uint8_t *odpoved, uint32_t m, TKR7_Prace &w);

struct TKR7_PovelPopis {
    const char *Jmeno;
    uint8_t Hlava;
    uint32_t Delka;          // response bytes around the expected payload
    uint32_t BajtuNaBajt;    // response bytes per expected payload byte
    bool TestDelky;
    uint32_t TimeoutNavic;   // ms added to the caller's time-out
    TKR7_Dekoder Dekoduj;    // null: nothing to decode
};

// Byte k of a nibble-pair decoding: nibble 2k + 16 x nibble 2k+1, in 8 bits.
static uint8_t KR7_NibblePair(const uint8_t *odpoved, uint32_t k)
{
    const uint8_t *pair = odpoved + KR7_PAYLOAD_AT + 2 * k;
    return static_cast<uint8_t>(pair[0] + 16 * pair[1]);
}

static void KR7_DecodeImplementace(const uint8_t *odpoved, uint32_t, TKR7_Prace &w)
{
    uint8_t b[16];
    for (uint32_t k = 0; k < sizeof b; ++k)
        b[k] = KR7_NibblePair(odpoved, k);
    TKR7_Implementace &imp = w.Implementace;
    imp.ImpA = KR7_Le32(b);
    imp.ImpB = KR7_Le32(b + 4);
    imp.ImpC = KR7_Le32(b + 8);
    imp.ImpD = KR7_Le32(b + 12);
    imp.VerzeKR7 = static_cast<uint8_t>(imp.ImpA);
    imp.PodporaPovelu = static_cast<uint8_t>(imp.ImpA >> 8);
    imp.MaxDotaz = static_cast<uint16_t>(imp.ImpB);
    imp.MaxOdpoved = static_cast<uint16_t>(imp.ImpB >> 16);
    imp.SirkaData = static_cast<uint8_t>(imp.ImpC & 0x0F);
    imp.SirkaAdresa = static_cast<uint8_t>((imp.ImpC >> 4) & 0x0F);
}

// NUL and control characters stay: the text is cut by position later.
static void KR7_DecodeInfo(const uint8_t *odpoved, uint32_t, TKR7_Prace &w)
{
    w.Text.resize(KR7_INFO_CHARS);
    for (uint32_t i = 0; i < KR7_INFO_CHARS; ++i)
        w.Text[i] = KR7_NibblePair(odpoved, i);
}

// An odd last nibble is dropped.
static void KR7_DecodePairs(const uint8_t *odpoved, uint32_t m, TKR7_Prace &w)
{
    w.OdpovedPocet = static_cast<uint16_t>((m - KR7_PACKET_OVERHEAD) / 2);
    for (uint32_t k = 0; k < w.OdpovedPocet; ++k)
        w.Odpoved[k] = KR7_NibblePair(odpoved, k);
}

static void KR7_CopyPayload(const uint8_t *odpoved, uint32_t m, TKR7_Prace &w)
{
    w.OdpovedPocet = static_cast<uint16_t>(m - KR7_PACKET_OVERHEAD);
    std::memcpy(w.Odpoved, odpoved + KR7_PAYLOAD_AT, w.OdpovedPocet);
}

static const TKR7_PovelPopis KR7_POVELY[KR7_POVEL_POCET] = {
    {"KR7_Povel_Implementace", 0xE0, 38, 0, true, 1000, KR7_DecodeImplementace},
    {"KR7_Povel_Info", 0xE1, 6 + 2 * KR7_INFO_CHARS, 0, true, 1000, KR7_DecodeInfo},
    {"KR7_Povel_StartFW", 0xEB, 6, 0, true, 1000, nullptr},
    {"KR7_Povel_Reset", 0xEF, 6, 0, true, 1000, nullptr},
    {"KR7_Povel_XX", KR7_CALLER_PAYLOAD, 6, 2, false, 1000, KR7_DecodePairs},
    {"KR7_Povel_RAW", KR7_CALLER_PAYLOAD, 6, 1, true, 0, KR7_CopyPayload},
};

const char *KR7_PovelJmeno(TKR7_PovelDruh druh) { return KR7_POVELY[druh].Jmeno; }

// Without wrapping: a sum beyond the largest value is that value.
static uint32_t KR7_AddMs(uint32_t a, uint32_t b)
{
    return a > std::numeric_limits<uint32_t>::max() - b ? std::numeric_limits<uint32_t>::max() : a + b;
}

uint32_t KR7_Povel(TPGD GD, TKR7_PovelDruh druh, TKR7_Prace &w)
{
    const TKR7_PovelPopis &p = KR7_POVELY[druh];
    const bool carrier = p.Hlava == KR7_CALLER_PAYLOAD;
    const uint8_t *payload = carrier ? w.Dotaz : &p.Hlava;
    const uint16_t n = carrier ? w.DotazPocet : 1;
    const uint32_t timeout = KR7_AddMs(carrier ? w.Timeout : 0, p.TimeoutNavic);
    const uint32_t expected = p.Delka + p.BajtuNaBajt * (carrier ? w.OdpovedPocet : 0u);
    TKR7_BufA dotaz;
    const uint32_t PocetD = KR7_BuildDotaz(GD, payload, n, dotaz);
    TKR7_BufA odpoved;
    uint32_t PocetO = expected;
    if (KR7_DotazOdpoved(GD, dotaz, PocetD, timeout, odpoved, PocetO, w.StatusText) != KR7_OK)
        return KR7_POVEL_CHYBA;
    if (p.TestDelky && PocetO != expected)
        return KR7_POVEL_DELKA;
    if (p.Dekoduj)
        p.Dekoduj(odpoved, PocetO, w);
    w.StatusText = KR7_TEXT_OK;
    return KR7_POVEL_OK;
}

// Runs a command on a work record, whose results stay there.
static uint32_t KR7_PovelPrace(TPGD GD, TKR7_PovelDruh druh, TKR7_Prace &w, std::string &StatusText)
{
    const uint32_t result = KR7_Povel(GD, druh, w);
    StatusText = w.StatusText;
    return result;
}

uint32_t KR7_Povel_Implementace(TPGD GD, TKR7_Implementace &Implementace, std::string &StatusText)
{
    TKR7_Prace w{};
    const uint32_t result = KR7_PovelPrace(GD, KR7_POVEL_IMPLEMENTACE, w, StatusText);
    if (result == KR7_POVEL_OK)
        Implementace = w.Implementace;
    return result;
}

uint32_t KR7_Povel_Info(TPGD GD, std::u16string &Text, std::string &StatusText)
{
    TKR7_Prace w{};
    const uint32_t result = KR7_PovelPrace(GD, KR7_POVEL_INFO, w, StatusText);
    if (result == KR7_POVEL_OK)
        Text = w.Text;
    return result;
}

uint32_t KR7_Povel_StartFW(TPGD GD, std::string &StatusText)
{
    TKR7_Prace w{};
    return KR7_PovelPrace(GD, KR7_POVEL_STARTFW, w, StatusText);
}

uint32_t KR7_Povel_Reset(TPGD GD, std::string &StatusText)
{
    TKR7_Prace w{};
    return KR7_PovelPrace(GD, KR7_POVEL_RESET, w, StatusText);
}

static uint32_t KR7_PovelNosic(TPGD GD, TKR7_PovelDruh druh, const TKR7_BufA &Dotaz, uint16_t DotazPocet,
                               uint32_t Timeout, TKR7_BufA &Odpoved, uint16_t &OdpovedPocet, std::string &StatusText)
{
    TKR7_Prace w{};
    std::memcpy(w.Dotaz, Dotaz, std::min<size_t>(DotazPocet, sizeof w.Dotaz));
    w.DotazPocet = DotazPocet;
    w.OdpovedPocet = OdpovedPocet;
    w.Timeout = Timeout;
    const uint32_t result = KR7_PovelPrace(GD, druh, w, StatusText);
    if (result == KR7_POVEL_OK) {
        std::memcpy(Odpoved, w.Odpoved, w.OdpovedPocet);
        OdpovedPocet = w.OdpovedPocet;
    }
    return result;
}

uint32_t KR7_Povel_XX(TPGD GD, const TKR7_BufA &Dotaz, uint16_t DotazPocet, uint32_t Timeout, TKR7_BufA &Odpoved,
                      uint16_t &OdpovedPocet, std::string &StatusText)
{
    return KR7_PovelNosic(GD, KR7_POVEL_XX, Dotaz, DotazPocet, Timeout, Odpoved, OdpovedPocet, StatusText);
}

uint32_t KR7_Povel_RAW(TPGD GD, const TKR7_BufA &Dotaz, uint16_t DotazPocet, uint32_t Timeout, TKR7_BufA &Odpoved,
                       uint16_t &OdpovedPocet, std::string &StatusText)
{
    return KR7_PovelNosic(GD, KR7_POVEL_RAW, Dotaz, DotazPocet, Timeout, Odpoved, OdpovedPocet, StatusText);
}
