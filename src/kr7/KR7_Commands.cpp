/*
 * Runs the six channel-A commands from one table whose rows give each kind's one-byte payload or
 * mark a carrier of the caller's payload. Each row also gives the expected response length,
 * whether it is checked, the added time-out and the decoder. KR7_Povel builds the query, exchanges
 * it through KR7_DotazOdpoved, tests the length and decodes into a TKR7_CommandWork. The public
 * functions run a value-initialised work record through KR7_RunOnWork and copy decoded results out
 * only on KR7_POVEL_OK.
 */
#include "kr7/KR7_Commands.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kr7/KR7_Bytes.h"
#include "kr7/KR7_Exchange.h"

// The one-byte payloads of the fixed commands.  A head of 0 marks a carrier:
// its payload, time-out and expected length come from the caller.
enum : uint8_t {
    KR7_CALLER_PAYLOAD = 0,
    KR7_HEAD_IMPLEMENTACE = 0xE0,
    KR7_HEAD_INFO = 0xE1,
    KR7_HEAD_STARTFW = 0xEB,
    KR7_HEAD_RESET = 0xEF,
};

enum : uint32_t {
    KR7_IMPLEMENTACE_BYTES = 16,  // four little-endian 32-bit words
    KR7_NIBBLES_PER_BYTE = 2,
    KR7_COMMAND_MARGIN_MS = 1000, // added to the caller's time-out
};

// The length of a response that carries bytes as nibble pairs.
constexpr uint32_t KR7_PairsResponse(uint32_t bytes) { return KR7_PACKET_OVERHEAD + KR7_NIBBLES_PER_BYTE * bytes; }

typedef void (*TKR7_Decoder)(const uint8_t *odpoved, uint32_t m, TKR7_CommandWork &w);

// The expected response length is Overhead + BytesPerByte × the caller's OdpovedPocet, and the
// second term applies only to carriers. With a packet overhead of 6, Implementace expects 6 + 2 ×
// 16 = 38 bytes, Info 6 + 2 × 128 = 262, and a raw command asking for 10 bytes expects 16.
struct TKR7_CommandRow {
    const char *Name;
    uint8_t Head;
    uint32_t Overhead;         // response bytes around the expected payload
    uint32_t BytesPerByte;     // response bytes per expected payload byte
    bool CheckLength;
    uint32_t ExtraTimeout;     // ms added to the caller's time-out
    TKR7_Decoder Decode;       // null: nothing to decode
};

// Byte k of a nibble-pair decoding: nibble 2k + 16 x nibble 2k+1, in 8 bits.
static uint8_t KR7_NibblePair(const uint8_t *odpoved, uint32_t k)
{
    // The payload starts at byte 2 and each decoded byte takes two nibble bytes, so byte 3 is read
    // from response bytes 8 and 9, low nibble first.
    const uint8_t *pair = odpoved + KR7_PAYLOAD_AT + KR7_NIBBLES_PER_BYTE * k;
    return static_cast<uint8_t>(pair[0] + 16 * pair[1]);
}

static void KR7_DecodeImplementace(const uint8_t *odpoved, uint32_t, TKR7_CommandWork &w)
{
    uint8_t b[KR7_IMPLEMENTACE_BYTES];
    for (uint32_t k = 0; k < sizeof b; ++k)
        b[k] = KR7_NibblePair(odpoved, k);
    TKR7_Implementace &imp = w.Implementace;
    imp.ImpA = KR7_Le32(b);
    imp.ImpB = KR7_Le32(b + 4);
    imp.ImpC = KR7_Le32(b + 8);
    imp.ImpD = KR7_Le32(b + 12);
    // The small fields are cut from the words. For example, ImpC = 0x2B gives SirkaData 11 and
    // SirkaAdresa 2, and ImpB = 0x01000040 gives MaxDotaz 0x40 and MaxOdpoved 0x0100.
    imp.VerzeKR7 = static_cast<uint8_t>(imp.ImpA);
    imp.PodporaPovelu = static_cast<uint8_t>(imp.ImpA >> 8);
    imp.MaxDotaz = static_cast<uint16_t>(imp.ImpB);
    imp.MaxOdpoved = static_cast<uint16_t>(imp.ImpB >> 16);
    imp.SirkaData = static_cast<uint8_t>(imp.ImpC & 0x0F);
    imp.SirkaAdresa = static_cast<uint8_t>((imp.ImpC >> 4) & 0x0F);
}

// NUL and control characters stay: the text is cut by position later.
static void KR7_DecodeInfo(const uint8_t *odpoved, uint32_t, TKR7_CommandWork &w)
{
    // Each decoded byte becomes one char16_t, so values 128 to 255 keep their number rather than
    // being read as UTF-8.
    w.Text.resize(KR7_INFO_CHARS);
    for (uint32_t i = 0; i < KR7_INFO_CHARS; ++i)
        w.Text[i] = KR7_NibblePair(odpoved, i);
}

// An odd last nibble is dropped.
static void KR7_DecodePairs(const uint8_t *odpoved, uint32_t m, TKR7_CommandWork &w)
{
    // No length check runs for this kind, so m is whatever the exchange returned; verification has
    // required m ≥ 6. For example, m = 27 gives (27 - 6) / 2 = 10 bytes, and the 21st nibble is
    // dropped.
    w.OdpovedPocet = static_cast<uint16_t>((m - KR7_PACKET_OVERHEAD) / KR7_NIBBLES_PER_BYTE);
    for (uint32_t k = 0; k < w.OdpovedPocet; ++k)
        w.Odpoved[k] = KR7_NibblePair(odpoved, k);
}

static void KR7_CopyPayload(const uint8_t *odpoved, uint32_t m, TKR7_CommandWork &w)
{
    // The length check has made m exactly 6 plus the requested count, so OdpovedPocet comes back
    // equal to what the caller asked for, copied without decoding.
    w.OdpovedPocet = static_cast<uint16_t>(m - KR7_PACKET_OVERHEAD);
    std::memcpy(w.Odpoved, odpoved + KR7_PAYLOAD_AT, w.OdpovedPocet);
}

// Rows are indexed by TKR7_CommandKind, so their order must follow the enum's. Only the raw row
// adds no time-out margin.
static const TKR7_CommandRow KR7_COMMAND_ROWS[KR7_COMMAND_KINDS] = {
    {.Name = "KR7_Povel_Implementace", .Head = KR7_HEAD_IMPLEMENTACE,
     .Overhead = KR7_PairsResponse(KR7_IMPLEMENTACE_BYTES), .BytesPerByte = 0, .CheckLength = true,
     .ExtraTimeout = KR7_COMMAND_MARGIN_MS, .Decode = KR7_DecodeImplementace},
    {.Name = "KR7_Povel_Info", .Head = KR7_HEAD_INFO, .Overhead = KR7_PairsResponse(KR7_INFO_CHARS),
     .BytesPerByte = 0, .CheckLength = true, .ExtraTimeout = KR7_COMMAND_MARGIN_MS, .Decode = KR7_DecodeInfo},
    {.Name = "KR7_Povel_StartFW", .Head = KR7_HEAD_STARTFW, .Overhead = KR7_PACKET_OVERHEAD, .BytesPerByte = 0,
     .CheckLength = true, .ExtraTimeout = KR7_COMMAND_MARGIN_MS, .Decode = nullptr},
    {.Name = "KR7_Povel_Reset", .Head = KR7_HEAD_RESET, .Overhead = KR7_PACKET_OVERHEAD, .BytesPerByte = 0,
     .CheckLength = true, .ExtraTimeout = KR7_COMMAND_MARGIN_MS, .Decode = nullptr},
    {.Name = "KR7_Povel_XX", .Head = KR7_CALLER_PAYLOAD, .Overhead = KR7_PACKET_OVERHEAD,
     .BytesPerByte = KR7_NIBBLES_PER_BYTE, .CheckLength = false, .ExtraTimeout = KR7_COMMAND_MARGIN_MS,
     .Decode = KR7_DecodePairs},
    {.Name = "KR7_Povel_RAW", .Head = KR7_CALLER_PAYLOAD, .Overhead = KR7_PACKET_OVERHEAD, .BytesPerByte = 1,
     .CheckLength = true, .ExtraTimeout = 0, .Decode = KR7_CopyPayload},
};

const char *KR7_CommandName(TKR7_CommandKind kind) { return KR7_COMMAND_ROWS[kind].Name; }

// Without wrapping: a sum beyond the largest value is that value.
static uint32_t KR7_AddMs(uint32_t a, uint32_t b)
{
    // Comparing against max - b avoids computing the overflowing sum: a = 0xFFFFFE00 with b = 1000
    // gives 0xFFFFFFFF.
    return a > std::numeric_limits<uint32_t>::max() - b ? std::numeric_limits<uint32_t>::max() : a + b;
}

TKR7_PovelResult KR7_Povel(TPGD GD, TKR7_CommandKind kind, TKR7_CommandWork &w)
{
    const TKR7_CommandRow &p = KR7_COMMAND_ROWS[kind];
    const bool carrier = p.Head == KR7_CALLER_PAYLOAD;
    const uint8_t *payload = carrier ? w.Dotaz : &p.Head;
    const uint16_t n = carrier ? w.DotazPocet : 1;
    // Fixed commands ignore the caller's time-out and wait only the row's 1000 ms. A generic
    // carrier waits its own time-out plus the margin, and the raw one waits exactly its own.
    const uint32_t timeout = KR7_AddMs(carrier ? w.Timeout : 0, p.ExtraTimeout);
    const uint32_t expected = p.Overhead + p.BytesPerByte * (carrier ? w.OdpovedPocet : 0u);
    TKR7_BufA dotaz;
    const uint32_t PocetD = KR7_BuildDotaz(GD, payload, n, dotaz);
    TKR7_BufA odpoved;
    // KR7_DotazOdpoved only logs the value passed in and then sets PocetO to 0, so expected
    // reaches it just for the log line.
    uint32_t PocetO = expected;
    if (KR7_DotazOdpoved(GD, dotaz, PocetD, timeout, odpoved, PocetO, w.StatusText) != KR7_OK)
        return KR7_POVEL_FAILED;
    // A length mismatch keeps the "OK" text that verification left, so only the result tells this
    // case apart.
    if (p.CheckLength && PocetO != expected)
        return KR7_POVEL_LENGTH;
    if (p.Decode)
        p.Decode(odpoved, PocetO, w);
    w.StatusText = KR7_TEXT_OK;
    return KR7_POVEL_OK;
}

// Runs a command on a work record, whose results stay there.
static TKR7_PovelResult KR7_RunOnWork(TPGD GD, TKR7_CommandKind kind, TKR7_CommandWork &w, std::string &StatusText)
{
    const TKR7_PovelResult result = KR7_Povel(GD, kind, w);
    StatusText = w.StatusText;
    return result;
}

TKR7_PovelResult KR7_Povel_Implementace(TPGD GD, TKR7_Implementace &Implementace, std::string &StatusText)
{
    TKR7_CommandWork w{};
    const TKR7_PovelResult result = KR7_RunOnWork(GD, KR7_POVEL_IMPLEMENTACE, w, StatusText);
    if (result == KR7_POVEL_OK)
        Implementace = w.Implementace;
    return result;
}

TKR7_PovelResult KR7_Povel_Info(TPGD GD, std::u16string &Text, std::string &StatusText)
{
    TKR7_CommandWork w{};
    const TKR7_PovelResult result = KR7_RunOnWork(GD, KR7_POVEL_INFO, w, StatusText);
    if (result == KR7_POVEL_OK)
        Text = w.Text;
    return result;
}

TKR7_PovelResult KR7_Povel_StartFW(TPGD GD, std::string &StatusText)
{
    TKR7_CommandWork w{};
    return KR7_RunOnWork(GD, KR7_POVEL_STARTFW, w, StatusText);
}

TKR7_PovelResult KR7_Povel_Reset(TPGD GD, std::string &StatusText)
{
    TKR7_CommandWork w{};
    return KR7_RunOnWork(GD, KR7_POVEL_RESET, w, StatusText);
}

static TKR7_PovelResult KR7_RunCarrier(TPGD GD, TKR7_CommandKind kind, const TKR7_BufA &Dotaz, uint16_t DotazPocet,
                                       uint32_t Timeout, TKR7_BufA &Odpoved, uint16_t &OdpovedPocet,
                                       std::string &StatusText)
{
    TKR7_CommandWork w{};
    // The copy is clipped to the buffer, but the unclipped count goes on to KR7_BuildDotaz, which
    // does not assemble a payload longer than its buffer.
    std::memcpy(w.Dotaz, Dotaz, std::min<size_t>(DotazPocet, sizeof w.Dotaz));
    w.DotazPocet = DotazPocet;
    w.OdpovedPocet = OdpovedPocet;
    w.Timeout = Timeout;
    const TKR7_PovelResult result = KR7_RunOnWork(GD, kind, w, StatusText);
    if (result == KR7_POVEL_OK) {
        // On failure, the caller's Odpoved and OdpovedPocet are left as they were, so OdpovedPocet
        // still holds the requested count.
        std::memcpy(Odpoved, w.Odpoved, w.OdpovedPocet);
        OdpovedPocet = w.OdpovedPocet;
    }
    return result;
}

TKR7_PovelResult KR7_Povel_XX(TPGD GD, const TKR7_BufA &Dotaz, uint16_t DotazPocet, uint32_t Timeout,
                              TKR7_BufA &Odpoved, uint16_t &OdpovedPocet, std::string &StatusText)
{
    // Unlike RAW, this adds 1000 ms, skips the length check and decodes nibble pairs, halving the
    // count received.
    return KR7_RunCarrier(GD, KR7_POVEL_XX, Dotaz, DotazPocet, Timeout, Odpoved, OdpovedPocet, StatusText);
}

TKR7_PovelResult KR7_Povel_RAW(TPGD GD, const TKR7_BufA &Dotaz, uint16_t DotazPocet, uint32_t Timeout,
                               TKR7_BufA &Odpoved, uint16_t &OdpovedPocet, std::string &StatusText)
{
    return KR7_RunCarrier(GD, KR7_POVEL_RAW, Dotaz, DotazPocet, Timeout, Odpoved, OdpovedPocet, StatusText);
}
