// Channel-A framing, response verification and the exchange engine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LogFile.h"
#include "kr7/M_KR7.h"
#include "kr7_support.h"

namespace {

// Frames the payload with KR7_BuildDotaz and returns only the first n bytes it reports. Each call
// also advances the channel-A packet counter, so building a query is not free of side effects. For
// payload {0xE0} the result is the 7 bytes F8 10 E0 F7 00 0F F9.
Bytes Query(TPGD GD, const Bytes &payload)
{
    TKR7_BufA q{};
    const uint32_t n = KR7_BuildDotaz(GD, payload.data(), static_cast<uint16_t>(payload.size()), q);
    return Bytes(q, q + n);
}

// Runs one full exchange and copies the first pocetO bytes of the response buffer into odpoved. On
// failure the engine sets pocetO to 0, so odpoved comes back empty.
uint32_t Exchange(TPGD GD, const Bytes &payload, uint32_t timeout, Bytes &odpoved, std::string &text)
{
    TKR7_BufA q{};
    const uint32_t n = KR7_BuildDotaz(GD, payload.data(), static_cast<uint16_t>(payload.size()), q);
    TKR7_BufA r;
    // Filling with 0xAB lets a failed exchange be checked for leaving the response buffer
    // untouched.
    std::memset(r, 0xAB, sizeof r);
    // The engine logs this incoming value as PocetO=38 in its Dotaz line, then overwrites it with
    // the received length.
    uint32_t pocetO = 38;
    const uint32_t result = KR7_DotazOdpoved(GD, q, n, timeout, r, pocetO, text);
    odpoved.assign(r, r + pocetO);
    if (result != KR7_OK) {
        EXPECT_EQ(r[0], 0xAB) << "the response buffer is left as it was";
    }
    return result;
}

}  // namespace

// Byte 1 of every frame is 0x10 plus the counter value before the query, and the counter wraps
// modulo 16. The first query carries 0x10 and leaves the counter at 1. The loop sees 0x11 to 0x1F,
// and after the sixteenth query the counter is back at 0.
TEST(Kr7Query, CapabilityQueryAndTheCounter)
{
    Record r;
    EXPECT_EQ(Query(r.GD, {0xE0}), (Bytes{0xF8, 0x10, 0xE0, 0xF7, 0x00, 0x0F, 0xF9}));
    EXPECT_EQ(GD_Load(r.GD->KR7.ID.PaketID_A), 1);
    for (uint8_t i = 1; i < 16; ++i)
        EXPECT_EQ(Query(r.GD, {0xE0})[1], 0x10 + i);
    EXPECT_EQ(GD_Load(r.GD->KR7.ID.PaketID_A), 0) << "back where it started after 16 queries";
    EXPECT_EQ(Query(r.GD, {0xE0})[1], 0x10);
}

// A 995-byte payload needs 995 + 6 = 1001 framed bytes, which is the value returned. The buffer is
// not written, so q[0] keeps its 0x55.
TEST(Kr7Query, PayloadTooLongForTheBufferIsNotAssembled)
{
    Record r;
    TKR7_BufA q;
    std::memset(q, 0x55, sizeof q);
    const Bytes payload(995, 0x01);
    EXPECT_EQ(KR7_BuildDotaz(r.GD, payload.data(), 995, q), 1001u);
    EXPECT_EQ(q[0], 0x55);
    EXPECT_EQ(GD_Load(r.GD->KR7.ID.PaketID_A), 1) << "the counter advances anyway";
}

// Zero bytes is accepted but writes nothing and raises no send flag. A length of 999 or 1000 plus
// the 2 framing bytes is more than the 1000-byte ring, so it is refused with nothing written.
TEST(Kr7WriteDotaz, WholeFrameOrNothing)
{
    Record r;
    TUSB_KZA &kzao = r.GD->USB.ID.KZAO;
    TKR7_BufA q{};
    std::string text;
    EXPECT_EQ(KR7_WriteDotaz(r.GD, q, 0, text), KR7_OK);
    EXPECT_EQ(text, "OK");
    EXPECT_EQ(GD_RingCount(kzao), 0u);
    EXPECT_FALSE(GD_Load(r.GD->USB.ID.VyslatAO));

    for (uint32_t tooLong : {999u, 1000u}) {
        EXPECT_EQ(KR7_WriteDotaz(r.GD, q, tooLong, text), KR7_E_WRITE);
        EXPECT_EQ(text, "Chyba zapisu do USB");
        EXPECT_EQ(GD_RingCount(kzao), 0u);
    }
    EXPECT_EQ(KR7_WriteDotaz(r.GD, q, 998, text), KR7_OK) << "998 + 2 framing bytes fill the ring";
    EXPECT_EQ(GD_RingCount(kzao), 1000u);
    EXPECT_TRUE(GD_Load(r.GD->USB.ID.VyslatAO));

    // An earlier frame the bridge has not taken leaves 5 bytes free.
    GD_RingDiscard(kzao);
    GD_Switch(r.GD->USB.ID.VyslatAO, false);
    const Bytes old(995, 0x00);
    GD_RingWrite(kzao, old.data(), 995);
    const Bytes query = Query(r.GD, {0xE0});
    std::memcpy(q, query.data(), query.size());
    EXPECT_EQ(KR7_WriteDotaz(r.GD, q, 7, text), KR7_E_WRITE);
    EXPECT_EQ(GD_RingCount(kzao), 995u);
    EXPECT_FALSE(GD_Load(r.GD->USB.ID.VyslatAO));
    // Taking 4 bytes leaves 991 queued and 9 free, exactly the 7 + 2 the framed query needs.
    GD_RingSkip(kzao, 4);
    EXPECT_EQ(KR7_WriteDotaz(r.GD, q, 7, text), KR7_OK);
    Bytes ring(1000);
    ring.resize(GD_RingRead(kzao, ring.data(), 1000));
    // The accepted query lands at the tail wrapped in one 0xFF byte on each side.
    EXPECT_EQ(Bytes(ring.end() - 9, ring.end()), (Bytes{0xFF, 0xF8, 0x10, 0xE0, 0xF7, 0x00, 0x0F, 0xF9, 0xFF}));
}

// The framed query takes PocetD + 2 bytes: with 7 or 8 free a 7-byte query
// is refused and nothing of it is written; with 9 it goes in whole.
TEST(Kr7WriteDotaz, FreeSpaceOfTheFramedQueryAtItsBoundary)
{
    struct Case {
        uint32_t Free, Result;
    };
    for (const Case c : {Case{7, KR7_E_WRITE}, Case{8, KR7_E_WRITE}, Case{9, KR7_OK}}) {
        SCOPED_TRACE(c.Free);
        Record r;
        TUSB_KZA &kzao = r.GD->USB.ID.KZAO;
        // Pre-filling 1000 - Free bytes leaves exactly Free bytes of the 1000-byte ring open.
        const Bytes earlier(1000 - c.Free, 0x00);
        GD_RingWrite(kzao, earlier.data(), static_cast<uint32_t>(earlier.size()));
        const Bytes query = Query(r.GD, {0xE0});
        TKR7_BufA q{};
        std::memcpy(q, query.data(), query.size());
        std::string text;
        EXPECT_EQ(KR7_WriteDotaz(r.GD, q, 7, text), c.Result);
        const bool written = c.Result == KR7_OK;
        EXPECT_EQ(GD_RingCount(kzao), written ? 1000u : earlier.size());
        EXPECT_EQ(GD_Load(r.GD->USB.ID.VyslatAO), written);
    }
}

// Holds one response, the ID the caller expects, and the result code and text KR7_VerifyOdpoved
// must give.
struct VerifyCase {
    Bytes response;
    uint8_t id;
    uint32_t result;
    const char *text;
};

// Each response in a buffer of exactly its size, so that a read outside it is caught.
TEST(Kr7Verify, ResultsAndTexts)
{
    const char *frame = "Chybná odpověď (Start/Stop paketu)";
    const char *micro = "Chybná odpověď (mikropaket ERROR)";
    // A trailing byte, a wrong start byte, or fewer than 2 bytes give 4. {FA FB} gives 5, not 6,
    // so the ID is judged before the micro-packet content. A missing or wrong F7 marker gives 6.
    // The F3 frames give 8 with the error text.
    const VerifyCase cases[] = {
        {{0xFA, 0x10, 0xF7, 0x00, 0x01, 0xFB}, 0x10, 0, "OK"},
        {{0xFA, 0x10, 0xF7, 0x00, 0x01, 0xFB}, 0x11, 5, "Chybné ID odpovědi"},
        {{0xFA, 0x10, 0xF7, 0x01, 0x01, 0xFB}, 0x10, 7, "Chyba kontrolního součtu odpovědi"},
        {{0xFA, 0x10, 0xF7, 0x00, 0x01, 0xFB, 0x00}, 0x10, 4, frame},
        {{0xF8, 0x10, 0xF7, 0x00, 0x01, 0xFB}, 0x10, 4, frame},
        {{}, 0x10, 4, frame},
        {{0xFA}, 0x10, 4, frame},
        {{0xFA, 0xFB}, 0x10, 5, "Chybné ID odpovědi"},
        {{0xFA, 0x10, 0xFB}, 0x10, 6, micro},
        {{0xFA, 0x10, 0xF7, 0xFB}, 0x10, 6, micro},
        {{0xFA, 0x10, 0xF7, 0x00, 0xFB}, 0x10, 6, micro},
        {{0xFA, 0x10, 0x00, 0x00, 0x01, 0xFB}, 0x10, 6, micro},
        {{0xFA, 0x11, 0xF3, 0x05, 0x02, 0x03, 0x00, 0x01, 0x00, 0xF7, 0x0F, 0x00, 0xFB}, 0x11, 8,
         " Chyba interpretace dotazu (Err=37, pozice=259)"},
        // Err and pozice taken in their widths; the two nibbles past the end read as 0.
        {{0xFA, 0x10, 0xF3, 0xF7, 0x03, 0x00, 0xFB}, 0x10, 8, " Chyba interpretace dotazu (Err=39, pozice=4016)"},
        {Response(0x1F, Nibbles({0xA5, 0x00, 0xFF})), 0x1F, 0, "OK"},
    };
    for (const VerifyCase &c : cases) {
        const Bytes exact = c.response;
        // Every case expects its own text, so KR7_VerifyOdpoved must overwrite this preset in each
        // outcome.
        std::string text = "unchanged";
        EXPECT_EQ(KR7_VerifyOdpoved(exact.data(), static_cast<uint32_t>(exact.size()), c.id, text), c.result)
            << testing::PrintToString(c.response);
        EXPECT_EQ(text, c.text);
    }
}

using Kr7Engine = LoggedTest;

// The wire shows the framed query between two 0xFF bytes. pocetD=7 in the log is the framed length
// before those 2 bytes are added.
TEST_F(Kr7Engine, CapabilityQueryOnTheWireAndAnAcceptedResponse)
{
    Record r;
    FakeModule module(r.GD, FakeModule::Echo({}));
    Bytes odpoved;
    std::string text;
    EXPECT_EQ(Exchange(r.GD, {0xE0}, kAnswerMs, odpoved, text), KR7_OK);
    EXPECT_EQ(text, "OK");
    EXPECT_EQ(odpoved, (Bytes{0xFA, 0x10, 0xF7, 0x00, 0x01, 0xFB}));
    EXPECT_EQ(module.Wire(), (Bytes{0xFF, 0xF8, 0x10, 0xE0, 0xF7, 0x00, 0x0F, 0xF9, 0xFF}));
    EXPECT_EQ(GD_Load(r.GD->KR7.ID.PaketID_A), 1);
    EXPECT_TRUE(LogHas("Detail ", LOG_TAG_KR7,
                       "Dotaz (pocetD=7, timeout=" + std::to_string(kAnswerMs) + ", PocetO=38)"));
    EXPECT_TRUE(LogHas("Detail ", LOG_TAG_KR7, "Odpoved (pocetO=6)"));
}

// The four outcomes are a wrong ID (0x1F against the expected 0x10, result 5), trailing bytes
// (result 4), and two time-outs (result 2). Each one leaves odpoved empty and logs its text as a
// warning.
TEST_F(Kr7Engine, FailuresThroughTheRingsAreLogged)
{
    // A response that comes is given all the time it may need.
    struct Case {
        FakeModule::Answer answer;
        uint32_t timeout;
        uint32_t result;
        std::string text;
    } cases[] = {
        {FakeModule::Fixed({0xFA, 0x1F, 0xF7, 0x0F, 0x01, 0xFB}), kAnswerMs, 5, "Chybné ID odpovědi"},
        // Bytes after the response stay in the ring and end up in it.
        {[](const Bytes &f) {
             // Byte 2 of the wire frame is the query ID, e.g. 0x10 in FF F8 10 E0 ….
             Bytes b = Response(f.at(2), {});
             b.push_back(0x00);
             return b;
         },
         kAnswerMs, 4, "Chybná odpověď (Start/Stop paketu)"},
        // Longer than the ring: the end byte never arrives.
        {[](const Bytes &f) { return Response(f.at(2), Bytes(1000, 0x01)); }, 200, 2,
         "Nepřišla odpověď (timeout=200)"},
        {FakeModule::Silent(), 200, 2, "Nepřišla odpověď (timeout=200)"},
    };
    for (Case &c : cases) {
        Record r;
        FakeModule module(r.GD, c.answer);
        Bytes odpoved;
        std::string text;
        EXPECT_EQ(Exchange(r.GD, {0xE0}, c.timeout, odpoved, text), c.result) << c.text;
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(odpoved.empty()) << "PocetO is 0 on failure";
        EXPECT_TRUE(LogHas("Warning", LOG_TAG_KR7, c.text));
    }
}

// A complete old response sits in the input ring before the query. The result equals the new echo,
// so the engine dropped the stale bytes rather than taking them as the answer.
TEST_F(Kr7Engine, OldBytesInTheInputRingAreDiscarded)
{
    Record r;
    const Bytes stale = Response(0x10, {0x01});
    GD_RingWrite(r.GD->USB.ID.KZAI, stale.data(), static_cast<uint32_t>(stale.size()));
    FakeModule module(r.GD, FakeModule::Echo({0x02, 0x03}));
    Bytes odpoved;
    std::string text;
    EXPECT_EQ(Exchange(r.GD, {0xE0}, kAnswerMs, odpoved, text), KR7_OK);
    EXPECT_EQ(odpoved, Response(0x10, {0x02, 0x03}));
}

// The time-out text carries the time-out the caller passed in, here 30.
TEST_F(Kr7Engine, ResponseAfterTheTimeOutIsTooLate)
{
    Record r;
    FakeModule module(r.GD, FakeModule::Echo({}), 300);
    Bytes odpoved;
    std::string text;
    EXPECT_EQ(Exchange(r.GD, {0xE0}, 30, odpoved, text), KR7_E_TIMEOUT);
    EXPECT_EQ(text, "Nepřišla odpověď (timeout=30)");
}

// The check bounds the elapsed time by kAnswerMs, so a zero time-out cannot have waited out a
// normal answer.
TEST_F(Kr7Engine, ZeroTimeOutEndsAtTheFirstTick)
{
    Record r;
    FakeModule module(r.GD, FakeModule::Silent());
    Bytes odpoved;
    std::string text;
    const uint32_t t0 = PL_TickCount();
    EXPECT_EQ(Exchange(r.GD, {0xE0}, 0, odpoved, text), KR7_E_TIMEOUT);
    EXPECT_LT(PL_TickDiff(t0, PL_TickCount()), kAnswerMs) << "a zero time-out does not wait on";
    EXPECT_EQ(text, "Nepřišla odpověď (timeout=0)");
}

// With a time-out of 0 every exchange has timed out by the end of its first
// pass, also when the whole response came within that pass: the time-out
// wins.  A module that answers at once makes that the common case.
TEST_F(Kr7Engine, TimeOutWinsOverAResponseOfTheSamePass)
{
#ifdef _WIN32
    GTEST_SKIP() << "the tick count moves in steps of some 16 ms there: a first pass may see no time elapse";
#endif
    Record r;
    FakeModule module(r.GD, FakeModule::Echo({}), 0, FakeModule::AtOnce);
    for (int i = 0; i < 20; ++i) {
        Bytes odpoved;
        std::string text;
        EXPECT_EQ(Exchange(r.GD, {0xE0}, 0, odpoved, text), KR7_E_TIMEOUT);
        EXPECT_EQ(text, "Nepřišla odpověď (timeout=0)");
    }
}

// 993 payload bytes frame to 999, and with the 2 ring framing bytes that makes 1001, more than the
// ring holds. The next query still goes out with ID 0x11, because the refused build had already
// advanced the counter to 1.
TEST_F(Kr7Engine, OverlongQueryWritesNothingAndTheNextGoesOut)
{
    Record r;
    FakeModule module(r.GD, FakeModule::Echo({}));
    Bytes odpoved;
    std::string text;
    EXPECT_EQ(Exchange(r.GD, Bytes(993, 0x01), 1000, odpoved, text), KR7_E_WRITE);
    EXPECT_EQ(text, "Chyba zapisu do USB");
    EXPECT_FALSE(LogHas("Warning", LOG_TAG_KR7, "Chyba zapisu do USB")) << "the engine logs nothing for it";
    EXPECT_TRUE(module.Wire().empty());
    EXPECT_EQ(Exchange(r.GD, {0xE0}, kAnswerMs, odpoved, text), KR7_OK);
    EXPECT_EQ(module.Wire(), (Bytes{0xFF, 0xF8, 0x11, 0xE0, 0xF7, 0x01, 0x0F, 0xF9, 0xFF}));
}

// With no bytes to send nothing reaches the wire, so the 20 ms time-out ends the exchange and
// pocetO becomes 0.
TEST_F(Kr7Engine, EmptyQuerySendsNothingAndTimesOut)
{
    Record r;
    FakeModule module(r.GD, FakeModule::Echo({}));
    TKR7_BufA q{}, odp{};
    uint32_t pocetO = 6;
    std::string text;
    EXPECT_EQ(KR7_DotazOdpoved(r.GD, q, 0, 20, odp, pocetO, text), KR7_E_TIMEOUT);
    EXPECT_EQ(pocetO, 0u);
    EXPECT_TRUE(module.Wire().empty());
}
