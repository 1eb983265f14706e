// The six protocol commands: their queries, length rules and decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LogFile.h"
#include "kr7/M_KR7.h"
#include "kr7_support.h"

namespace {

// Each word goes out as four bytes, least significant first: 0x00020301 becomes 01 03 02 00.
Bytes Words(std::initializer_list<uint32_t> words)
{
    Bytes b;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return b;
}

// The query part of a frame written to the wire (without the FF around it).
Bytes Sent(FakeModule &m)
{
    const Bytes wire = m.Wire();
    // Drops the first and last byte of everything written so far. Fewer than two bytes gives an
    // empty result.
    return wire.size() < 2 ? Bytes{} : Bytes(wire.begin() + 1, wire.end() - 1);
}

struct Carrier {
    TKR7_BufA Odpoved;
    uint16_t OdpovedPocet;
    std::string Text;
};

TKR7_PovelResult Carry(TPGD GD, TKR7_CommandKind druh, const Bytes &payload, uint16_t odpovedPocet,
                       uint32_t timeout, Carrier &c)
{
    TKR7_BufA dotaz{};
    std::memcpy(dotaz, payload.data(), payload.size());
    // The 0xEE fill shows afterwards whether the command wrote the response buffer at all.
    std::memset(c.Odpoved, 0xEE, sizeof c.Odpoved);
    // OdpovedPocet goes in as the expected response length and comes back as the count received.
    c.OdpovedPocet = odpovedPocet;
    const auto povel = druh == KR7_POVEL_XX ? KR7_Povel_XX : KR7_Povel_RAW;
    return povel(GD, dotaz, static_cast<uint16_t>(payload.size()), timeout, c.Odpoved, c.OdpovedPocet, c.Text);
}

}  // namespace

// The worked queries, each with the packet counter it starts from.
TEST(Kr7Commands, WorkedQueries)
{
    Record r;
    FakeModule module(r.GD, [](const Bytes &f) { return Response(f.at(2), {}); });
    std::string text;
    // StartFW moves the packet counter from 0 to 1. Setting it back to 0 makes the four queries
    // below carry IDs 0x10 to 0x13.
    EXPECT_EQ(KR7_Povel_StartFW(r.GD, text), KR7_POVEL_OK);  // counter 0 -> 1, checked below by the IDs
    GD_Store(r.GD->KR7.ID.PaketID_A, 0);
    struct Case {
        TKR7_PovelResult (*run)(TPGD, std::string &);
        Bytes query;
    } fixed[] = {
        {[](TPGD gd, std::string &t) {
             TKR7_Implementace imp{};
             return KR7_Povel_Implementace(gd, imp, t);
         },
         {0xF8, 0x10, 0xE0, 0xF7, 0x00, 0x0F, 0xF9}},
        {[](TPGD gd, std::string &t) {
             std::u16string info;
             return KR7_Povel_Info(gd, info, t);
         },
         {0xF8, 0x11, 0xE1, 0xF7, 0x02, 0x0F, 0xF9}},
        {KR7_Povel_StartFW, {0xF8, 0x12, 0xEB, 0xF7, 0x0D, 0x0F, 0xF9}},
        {KR7_Povel_Reset, {0xF8, 0x13, 0xEF, 0xF7, 0x02, 0x00, 0xF9}},
    };
    // The start offset skips StartFW's own frame. Each slice then skips the FF before and after
    // the next query.
    size_t seen = module.Wire().size();
    for (const Case &c : fixed) {
        c.run(r.GD, text);  // the empty answer has the wrong length for some; only the query matters here
        const Bytes wire = module.Wire();
        // The check-sum is the ID plus the payload bytes, sent low nibble first. For example 0x10
        // + 0xE0 = 0xF0 gives 00 0F, and 0x13 + 0xEF = 0x102 keeps 0x02 and gives 02 00.
        EXPECT_EQ(Bytes(wire.begin() + static_cast<long>(seen) + 1, wire.end() - 1), c.query);
        seen = wire.size();
    }
}

TEST(Kr7Commands, GenericReadDecodesNibblePairs)
{
    Record r;
    GD_Store(r.GD->KR7.ID.PaketID_A, 4);
    // The response sum is 0x14 + 0x05 + 0x0A = 0x23, sent as 03 02. The nibble pair 05 0A, low
    // first, decodes to the single byte 0xA5.
    FakeModule module(r.GD, FakeModule::Fixed({0xFA, 0x14, 0x05, 0x0A, 0xF7, 0x03, 0x02, 0xFB}));
    Carrier c;
    EXPECT_EQ(Carry(r.GD, KR7_POVEL_XX, {0x20, 0x14, 0x13}, 0, kAnswerMs, c), KR7_POVEL_OK);
    // Counter 4 gives ID 0x14. The sum 0x14 + 0x20 + 0x14 + 0x13 = 0x5B is sent as 0B 05.
    EXPECT_EQ(Sent(module), (Bytes{0xF8, 0x14, 0x20, 0x14, 0x13, 0xF7, 0x0B, 0x05, 0xF9}));
    EXPECT_EQ(c.OdpovedPocet, 1);
    EXPECT_EQ(c.Odpoved[0], 0xA5);
    EXPECT_EQ(c.Text, "OK");
}

TEST(Kr7Commands, CapabilitiesAndTheirDerivedFields)
{
    Record r;
    // Four words make 16 bytes and so 32 nibbles, the payload length the capabilities command
    // accepts.
    const Bytes payload = Nibbles(Words({0x00020301, 0x03E803E0, 0x000000A8, 0x12345678}));
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 8), (Bytes{1, 0, 3, 0, 2, 0, 0, 0}));
    FakeModule module(r.GD, FakeModule::Echo(payload));
    TKR7_Implementace imp{};
    std::string text;
    ASSERT_EQ(KR7_Povel_Implementace(r.GD, imp, text), KR7_POVEL_OK);
    // The expected derived fields come from the words: bytes 01 and 03 of the first word give 1
    // and 3. The second word's low half 0x03E0 gives 992 and its high half 0x03E8 gives 1000. The
    // third word's nibbles 8 and 0xA give 8 and 10.
    ExpectImplementace(imp, {0x00020301, 0x03E803E0, 0x000000A8, 0x12345678, 1, 3, 992, 1000, 8, 10});
}

TEST(Kr7Commands, WrongLengthGivesTwoAndWritesNothing)
{
    // 31 and 33 nibbles make responses of 37 and 39 bytes around the expected 38. The exchange
    // itself succeeds, so the text stays "OK" while only the length is rejected.
    for (size_t nibbles : {31u, 33u}) {
        Record r;
        FakeModule module(r.GD, FakeModule::Echo(Bytes(nibbles, 0x01)));
        TKR7_Implementace imp{};
        imp.ImpA = 77;
        std::string text;
        EXPECT_EQ(KR7_Povel_Implementace(r.GD, imp, text), KR7_POVEL_LENGTH) << 6 + nibbles << " bytes";
        EXPECT_EQ(imp.ImpA, 77u);
        EXPECT_EQ(text, "OK");
    }
}

TEST(Kr7Commands, IdentificationKeepsNulAndControlCharacters)
{
    Record r;
    // 128 bytes become 256 nibbles. Each decoded byte is widened to one UTF-16 unit, so NUL and LF
    // stay in place, 0xE9 becomes U+00E9, and the size stays 128.
    Bytes text(128, 'x');
    text[0] = 'O';
    text[5] = 0x00;
    text[16] = 0x0A;
    text[127] = 0xE9;
    FakeModule module(r.GD, FakeModule::Echo(Nibbles(text)));
    std::u16string info = u"unchanged";
    std::string status;
    ASSERT_EQ(KR7_Povel_Info(r.GD, info, status), KR7_POVEL_OK);
    ASSERT_EQ(info.size(), 128u);
    EXPECT_EQ(info[0], u'O');
    EXPECT_EQ(info[5], u'\0');
    EXPECT_EQ(info[16], u'\n');
    EXPECT_EQ(info[127], u'\u00E9');
}

TEST(Kr7Commands, FailedExchangeWritesNoOutputAndAdvancesTheCounter)
{
    Record r;
    // The answer's ID 0x1F does not match the query's ID 0x10, so the exchange fails. The counter
    // still advances, here from 0 to 1 and, with the raw call below, to 2.
    FakeModule module(r.GD, FakeModule::Fixed({0xFA, 0x1F, 0xF7, 0x0F, 0x01, 0xFB}));
    std::u16string info = u"unchanged";
    std::string text;
    EXPECT_EQ(KR7_Povel_Info(r.GD, info, text), KR7_POVEL_FAILED);
    EXPECT_EQ(text, "Chybné ID odpovědi");
    EXPECT_EQ(info, u"unchanged");
    EXPECT_EQ(GD_Load(r.GD->KR7.ID.PaketID_A), 1);
    Carrier c;
    EXPECT_EQ(Carry(r.GD, KR7_POVEL_RAW, {0x05}, 0, kAnswerMs, c), KR7_POVEL_FAILED);
    EXPECT_EQ(c.OdpovedPocet, 0);
    EXPECT_EQ(c.Odpoved[0], 0xEE);
    EXPECT_EQ(GD_Load(r.GD->KR7.ID.PaketID_A), 2);
}

// Responses of 2k + 6 bytes give k bytes; an odd last nibble is dropped.
TEST(Kr7Commands, GenericResponseLengthIsNotTested)
{
    // Decoding pairs nibbles low first: 01 02 03 04 gives 0x21 0x43, and of 01 02 03 the unpaired
    // 03 is dropped. The expected count of 7 passed in has no effect on the result.
    const struct {
        Bytes payload;
        uint16_t count;
    } cases[] = {{{}, 0}, {{0x01, 0x02, 0x03, 0x04}, 2}, {{0x01, 0x02, 0x03}, 1}};
    for (const auto &k : cases) {
        Record r;
        FakeModule module(r.GD, FakeModule::Echo(k.payload));
        Carrier c;
        EXPECT_EQ(Carry(r.GD, KR7_POVEL_XX, {0x20, 0x10, 0x10}, 7, kAnswerMs, c), KR7_POVEL_OK);
        EXPECT_EQ(c.OdpovedPocet, k.count);
        if (k.count == 2) {
            EXPECT_EQ(c.Odpoved[0], 0x21);
            EXPECT_EQ(c.Odpoved[1], 0x43);
        }
    }
}

TEST(Kr7Commands, RawResponseMustCarryTheExpectedPayload)
{
    const struct {
        Bytes payload;
        uint16_t expected;
        uint32_t result;
    } cases[] = {
        {{}, 0, KR7_POVEL_OK},
        {{0x99}, 1, KR7_POVEL_OK},
        {{0x20, 0xF8, 0x7F}, 3, KR7_POVEL_OK},  // not nibbles: returned as received
        {{0x01, 0x02}, 3, KR7_POVEL_LENGTH},
        {{0x01, 0x02}, 1, KR7_POVEL_LENGTH},
    };
    for (const auto &k : cases) {
        Record r;
        FakeModule module(r.GD, FakeModule::Echo(k.payload));
        Carrier c;
        EXPECT_EQ(Carry(r.GD, KR7_POVEL_RAW, {0x05, 0xFA}, k.expected, kAnswerMs, c), k.result);
        EXPECT_EQ(c.Text, "OK");
        if (k.result == KR7_POVEL_OK) {
            EXPECT_EQ(Bytes(c.Odpoved, c.Odpoved + c.OdpovedPocet), k.payload);
        } else {
            EXPECT_EQ(c.OdpovedPocet, k.expected) << "kept";
            EXPECT_EQ(c.Odpoved[0], 0xEE) << "kept";
        }
    }
}

// 993 and 994 bytes build a query too long for the ring; from 995 on the
// query does not fit its buffer at all.  Nothing goes out either way.
TEST(Kr7Commands, OverlongPayloadFailsWithTheWriteError)
{
    // Each refused payload still advances the counter, so four attempts leave it at 4. Nothing
    // reaches the wire, so the zero time-out is never waited on.
    Record r;
    FakeModule module(r.GD, FakeModule::Echo({}));
    for (size_t n : {993u, 994u, 995u, 1000u}) {
        Carrier c;
        EXPECT_EQ(Carry(r.GD, KR7_POVEL_XX, Bytes(n, 0x40), 0, 0, c), KR7_POVEL_FAILED);
        EXPECT_EQ(c.Text, "Chyba zapisu do USB");
    }
    EXPECT_EQ(GD_Load(r.GD->KR7.ID.PaketID_A), 4);
    EXPECT_TRUE(module.Wire().empty());
    Carrier c;
    EXPECT_EQ(Carry(r.GD, KR7_POVEL_XX, Bytes(992, 0x40), 0, kAnswerMs, c), KR7_POVEL_OK)
        << "992 is the longest payload";
    // The 992 payload bytes plus FF, F8, ID, F7, two check-sum nibbles, F9 and FF make exactly
    // 1000 bytes on the wire.
    EXPECT_EQ(module.Wire().size(), 1000u);
}

using Kr7CommandLog = LoggedTest;

// Time-out and expected length as each command passes them to the engine.
TEST_F(Kr7CommandLog, TimeOutsAndExpectedLengths)
{
    Record r;
    FakeModule module(r.GD, FakeModule::Echo({}));
    std::string text;
    TKR7_Implementace imp{};
    std::u16string info;
    KR7_Povel_Implementace(r.GD, imp, text);
    KR7_Povel_Info(r.GD, info, text);
    KR7_Povel_Reset(r.GD, text);
    Carrier c;
    Carry(r.GD, KR7_POVEL_XX, {0x20, 0x10, 0x10}, 3, 5, c);
    Carry(r.GD, KR7_POVEL_RAW, {0x05}, 3, 5, c);
    Carry(r.GD, KR7_POVEL_XX, {0x20, 0x10, 0x10}, 0, 0xFFFFFFFFu, c);
    // The expected lines show pocetD as the payload plus 6, and PocetO as 38 and 262 for the
    // fixed-length answers. A generic read expects twice its count plus 6 (3 gives 12) and gets
    // 1000 added to its time-out (5 gives 1005). A raw read expects its count plus 6 and keeps its
    // time-out. A time-out of 0xFFFFFFFF stays 4294967295 instead of wrapping.
    const std::vector<std::string> expected = {
        "Dotaz (pocetD=7, timeout=1000, PocetO=38)",   "Dotaz (pocetD=7, timeout=1000, PocetO=262)",
        "Dotaz (pocetD=7, timeout=1000, PocetO=6)",    "Dotaz (pocetD=9, timeout=1005, PocetO=12)",
        "Dotaz (pocetD=7, timeout=5, PocetO=9)",       "Dotaz (pocetD=9, timeout=4294967295, PocetO=6)",
    };
    std::vector<std::string> queries;
    for (const std::string &t : LogTexts(LOG_TAG_KR7))
        if (t.rfind("Dotaz", 0) == 0)
            queries.push_back(t);
    EXPECT_EQ(queries, expected);
}
