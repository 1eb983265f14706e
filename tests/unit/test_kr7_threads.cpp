// Protocol thread A serving its command records against the simulated
// module, and the protocol layer's open and close.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LogFile.h"
#include "ftd2xx/D_FTD2XXd.h"
#include "ftsim.h"
#include "kr7/M_KR7.h"
#include "kr7_support.h"
#include "platform/platform_seams.h"
#include "usb/M_USB.h"

extern std::atomic<long> g_allocations;

namespace {

ftsim_a_stats Stats()
{
    ftsim_a_stats s{};
    ftsim_a_stats_get(nullptr, &s);
    return s;
}

bool QueriesReach(uint32_t n)
{
    return Eventually([n] { return Stats().queries >= n; });
}

// The command heads in the order the module received them.
Bytes Heads()
{
    Bytes wire(4096);
    wire.resize(ftsim_a_host_bytes(nullptr, wire.data(), static_cast<uint32_t>(wire.size())));
    Bytes heads;
    for (size_t i = 0; i + 2 < wire.size(); ++i)
        if (wire[i] == 0xFF && wire[i + 1] == 0xF8)
            heads.push_back(wire[i + 2 + 1]);
    return heads;
}

// The requester's side: inputs first, then the request flag.
template <typename Povel>
void Raise(Povel &p)
{
    GD_Store(p.Status, GD_STATUS_NONE);
    GD_Raise(p.Stav);
}

template <typename Povel>
bool Finished(Povel &p)
{
    return Eventually([&p] { return p.Stav.load(std::memory_order_acquire) == 0; });
}

void SetCarrier(TKR7_PovelXX &p, const Bytes &dotaz, uint32_t odpovedPocet, uint32_t timeout)
{
    std::memcpy(p.Dotaz, dotaz.data(), dotaz.size());
    GD_Store(p.DotazPocet, static_cast<uint32_t>(dotaz.size()));
    GD_Store(p.OdpovedPocet, odpovedPocet);
    GD_Store(p.Timeout, timeout);
}

// A record with the link open on the simulated module and both protocol threads running.
class Kr7Threads : public LoggedTest {
protected:
    Kr7Threads() : LoggedTest(LOG_KR7) {}
    void SetUp() override
    {
        LoggedTest::SetUp();
        ftsim_reset();
        ftsim_b_set_rate(nullptr, 0);  // no stream: these tests are about channel A
        ASSERT_EQ(FTD_Init(GD), 0u);
        uint32_t count = 0;
        ASSERT_EQ(USB_DevicesInSystem(GD, count), 0u);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(USB_Open(GD, 0), 0u);
        ASSERT_EQ(KR7_Open(GD), 0u);
    }
    void TearDown() override
    {
        KR7_Done(GD);
        USB_Close(GD);
        FTD_Done(GD);
        ftsim_reset();
        LoggedTest::TearDown();
    }
    Record R;
    TPGD GD = R.GD;
    TKR7_ED &ED = GD->KR7.ED;
};

}  // namespace

TEST_F(Kr7Threads, RecordsRaisedTogetherRunInTheFixedOrder)
{
    Bytes ident(128);
    for (uint32_t i = 0; i < 128; ++i)
        ident[i] = static_cast<uint8_t>('A' + i % 26);
    ident[20] = 0;
    ASSERT_EQ(ftsim_a_set_ident(nullptr, reinterpret_cast<const char *>(ident.data()), 128), FTSIM_OK);
    // Firmware start answered late, so that the two others are raised while it
    // runs: half its 1000 ms time-out, which leaves either side half a second.
    ASSERT_EQ(ftsim_a_fault(nullptr, FTSIM_ANSWER_DELAY, FTSIM_ONCE, 500), FTSIM_OK);
    Raise(ED.PovelStartFW);
    ASSERT_TRUE(QueriesReach(1));
    Raise(ED.PovelInfo);
    Raise(ED.PovelImp);
    ASSERT_TRUE(Finished(ED.PovelStartFW));
    ASSERT_TRUE(Finished(ED.PovelInfo));
    ASSERT_TRUE(Finished(ED.PovelImp));
    EXPECT_EQ(Heads(), (Bytes{0xEB, 0xE0, 0xE1}));
    EXPECT_EQ(GD_Load(ED.PovelStartFW.Status), 0u);
    EXPECT_EQ(GD_Load(ED.PovelInfo.Status), 0u);
    EXPECT_EQ(GD_Load(ED.PovelImp.Status), 0u);

    ExpectImplementace(ED.PovelImp.Implementace, {0x00020301, 0x03E803E0, 0x88, 0, 1, 3, 992, 1000, 8, 8});

    std::u16string all(ident.begin(), ident.end());
    EXPECT_EQ(GD_GetText(GD, ED.PovelInfo.Typ), all.substr(0, 16));
    EXPECT_EQ(GD_GetText(GD, ED.PovelInfo.VyrCislo), all.substr(16, 16));
    EXPECT_EQ(GD_GetText(GD, ED.PovelInfo.VyrCislo)[4], u'\0');
    EXPECT_EQ(GD_GetText(GD, ED.PovelInfo.Text[0]), all.substr(32, 16));
    EXPECT_EQ(GD_GetText(GD, ED.PovelInfo.Text[5]), all.substr(112, 16));

    for (const char *name : {"KR7_Povel_StartFW", "KR7_Povel_Implementace", "KR7_Povel_Info"}) {
        EXPECT_TRUE(LogHas("Detail ", LOG_TAG_KR7, std::string("Thread A - ") + name));
        EXPECT_TRUE(LogHas("Detail ", LOG_TAG_KR7, std::string("Thread A - ") + name + " - OK"));
    }
}

TEST_F(Kr7Threads, FailedCommandLeavesTheResultsAlone)
{
    ASSERT_EQ(ftsim_a_fault(nullptr, FTSIM_ANSWER_WRONG_ID, FTSIM_ONCE, 0), FTSIM_OK);
    Raise(ED.PovelImp);
    ASSERT_TRUE(Finished(ED.PovelImp));
    EXPECT_EQ(GD_Load(ED.PovelImp.Status), 1u);
    EXPECT_EQ(ED.PovelImp.Implementace.ImpA, 0u);
    EXPECT_EQ(ED.PovelImp.Implementace.VerzeKR7, 0);
    EXPECT_TRUE(LogHas("Warning", LOG_TAG_KR7, "Thread A - KR7_Povel_Implementace - chyba 1 - Chybné ID odpovědi"));
}

TEST_F(Kr7Threads, GenericAndRawCommands)
{
    ASSERT_EQ(ftsim_a_poke(nullptr, 0x34, 0xA5), FTSIM_OK);
    SetCarrier(ED.PovelXX, {0x20, 0x14, 0x13}, 0, kAnswerMs);
    Raise(ED.PovelXX);
    SetCarrier(ED.PovelRAW, {0x05}, 4, kAnswerMs);
    Raise(ED.PovelRAW);
    ASSERT_TRUE(Finished(ED.PovelXX));
    ASSERT_TRUE(Finished(ED.PovelRAW));
    EXPECT_EQ(GD_Load(ED.PovelXX.Status), 0u);
    EXPECT_EQ(GD_Load(ED.PovelXX.OdpovedPocet), 1u);
    EXPECT_EQ(ED.PovelXX.Odpoved[0], 0xA5);
    EXPECT_EQ(GD_Load(ED.PovelRAW.Status), 0u);
    EXPECT_EQ(GD_Load(ED.PovelRAW.OdpovedPocet), 4u);
    EXPECT_EQ(Bytes(ED.PovelRAW.Odpoved, ED.PovelRAW.Odpoved + 4), (Bytes{1, 2, 3, 4}));

    // A raw answer of the wrong length keeps the earlier results.
    SetCarrier(ED.PovelRAW, {0x05}, 3, kAnswerMs);
    Raise(ED.PovelRAW);
    ASSERT_TRUE(Finished(ED.PovelRAW));
    EXPECT_EQ(GD_Load(ED.PovelRAW.Status), 1u);
    EXPECT_EQ(GD_Load(ED.PovelRAW.OdpovedPocet), 3u);
    EXPECT_EQ(Bytes(ED.PovelRAW.Odpoved, ED.PovelRAW.Odpoved + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(LogHas("Warning", LOG_TAG_KR7, "Thread A - KR7_Povel_RAW - chyba 2 - OK"));
}

// The stop ends the exchange with a silent module at once, whatever its time-out.
TEST_F(Kr7Threads, StopDuringAnExchangeWithASilentModule)
{
    ASSERT_EQ(ftsim_a_fault(nullptr, FTSIM_ANSWER_NONE, FTSIM_ALWAYS, 0), FTSIM_OK);
    SetCarrier(ED.PovelXX, {0x20, 0x10, 0x10}, 0, 0xFFFFFFFFu);
    Raise(ED.PovelXX);
    ASSERT_TRUE(QueriesReach(1));
    SetCarrier(ED.PovelRAW, {0x05}, 4, 0xFFFFFFFFu);
    Raise(ED.PovelRAW);
    const uint32_t t0 = PL_TickCount();
    EXPECT_EQ(KR7_Done(GD), 0u);
    EXPECT_LT(PL_TickDiff(t0, PL_TickCount()), 20000u) << "not the time-out of 0xFFFFFFFF ms";
    EXPECT_EQ(GD_Load(ED.PovelXX.Stav), 0u);
    EXPECT_EQ(GD_Load(ED.PovelXX.Status), 1u);
    EXPECT_EQ(GD_Load(ED.PovelRAW.Stav), 1u) << "later records of the pass stay pending";
    EXPECT_EQ(GD_Load(GD->KR7.ID.ThreadA), nullptr);
    EXPECT_EQ(GD_Load(GD->KR7.ID.ThreadB), nullptr);
    EXPECT_FALSE(GD_Load(GD->USB.ED.StartAI) || GD_Load(GD->USB.ED.StartAO) || GD_Load(GD->USB.ED.StartBI) ||
                 GD_Load(GD->USB.ED.StartBO));
    EXPECT_TRUE(LogHas("Info   ", LOG_TAG_KR7, "Thread A stop"));
}

// A request the requester gave up on may still be completed by the thread;
// that completion must not finish the next request of the same kind.
TEST_F(Kr7Threads, LateCompletionIsNotTakenForTheNextRequest)
{
    ASSERT_EQ(ftsim_a_fault(nullptr, FTSIM_ANSWER_DELAY, FTSIM_ONCE, 400), FTSIM_OK);
    Raise(ED.PovelImp);
    ASSERT_TRUE(QueriesReach(1));
    KR7_AbandonPovel(GD, ED.PovelImp);
    ASSERT_EQ(ftsim_a_set_caps(nullptr, 0x11, 0x22, 0x33, 0x44), FTSIM_OK);
    Raise(ED.PovelImp);
    ASSERT_TRUE(Finished(ED.PovelImp));
    EXPECT_EQ(Stats().queries, 2u) << "finished by its own exchange";
    EXPECT_EQ(GD_Load(ED.PovelImp.Status), 0u);
    EXPECT_EQ(ED.PovelImp.Implementace.ImpA, 0x11u);
    EXPECT_EQ(ED.PovelImp.Implementace.ImpD, 0x44u);
}

// Without open: nothing but the directions and StatusInit.
TEST(Kr7Lifecycle, DoneWithoutOpen)
{
    Record r;
    GD_Switch(r.GD->USB.ED.StartAI, true);
    GD_Switch(r.GD->USB.ED.StartBO, true);
    r.GD->KR7.ED.StatusInit = 2;
    GD_Raise(r.GD->KR7.ED.PovelImp.Stav);
    EXPECT_EQ(KR7_Done(r.GD), 0u);
    EXPECT_FALSE(GD_Load(r.GD->USB.ED.StartAI) || GD_Load(r.GD->USB.ED.StartBO));
    EXPECT_EQ(r.GD->KR7.ED.StatusInit, 0);
    EXPECT_EQ(GD_GetText(r.GD, r.GD->KR7.ED.StatusInitText), u"OK");
    EXPECT_EQ(GD_Load(r.GD->KR7.ED.PovelImp.Stav), 1u);
}

// A protocol thread that never reports its start fails the open, and the
// line logged for it is also the section's start status.
class Kr7Start : public LoggedTest {};

TEST_F(Kr7Start, AThreadThatNeverReportsItsStartIsTheStartStatus)
{
    struct Case {
        uint32_t Nth;  // the thread made that stays silent
        TKR7_OpenResult Result;
        const char16_t *Text;
    };
    const Case cases[] = {
        {1, KR7_OPEN_THREAD_A, u"Timeout spuštění thread, thread A timeout = 1000 ms"},
        {2, KR7_OPEN_THREAD_B, u"Timeout spuštění thread, thread B timeout = 1000 ms"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Nth);
        Record r;
        PL_FaultArm(PL_FAULT_THREAD_SILENT, c.Nth);
        EXPECT_EQ(KR7_Open(r.GD), c.Result);
        EXPECT_EQ(r.GD->KR7.ED.StatusInit, int32_t{c.Result});
        EXPECT_EQ(GD_GetText(r.GD, r.GD->KR7.ED.StatusInitText), c.Text);
        EXPECT_TRUE(LogHas("Warning", LOG_TAG_KR7, PL_UnicodeToUtf8(c.Text)));
        KR7_Done(r.GD);
    }
}

// Open resets the section but keeps the packet counters, and switches the
// four directions on; idle passes of both threads allocate nothing.
TEST(Kr7Lifecycle, OpenResetsAndIdlesWithoutAllocating)
{
    Record r;
    TKR7_Data &k = r.GD->KR7;
    GD_Store(k.ID.PaketID_A, 5);
    GD_Store(k.ID.PaketID_BO, 9);
    GD_Raise(k.ED.PovelInfo.Stav);
    k.ED.PovelInfo.Typ = u"old";
    GD_Store(k.ED.PovelXX.DotazPocet, 3);
    GD_Store(k.ED.ChybaThread, 1);
    GD_Store(k.ED.ChybaPaketB, 2);  // the bad packet of the device opened before
    GD_SetTransfer(k.ID.StartPrenosuDA, 1);
    ASSERT_EQ(KR7_Open(r.GD), 0u);
    EXPECT_EQ(GD_Load(k.ED.PovelInfo.Stav), 0u);
    EXPECT_EQ(GD_Load(k.ED.PovelInfo.Status), GD_STATUS_NONE);
    EXPECT_TRUE(GD_GetText(r.GD, k.ED.PovelInfo.Typ).empty());
    EXPECT_EQ(GD_Load(k.ED.PovelXX.DotazPocet), 0u);
    EXPECT_EQ(GD_Load(k.ED.ChybaThread), 0u);
    EXPECT_EQ(GD_Load(k.ED.ChybaPaketB), 0u);
    EXPECT_EQ(GD_Load(k.ID.StartPrenosuDA), 0u);
    EXPECT_EQ(k.ED.StatusInit, 0);
    EXPECT_EQ(GD_GetText(r.GD, k.ED.StatusInitText), u"OK");
    EXPECT_TRUE(GD_Load(r.GD->USB.ED.StartAI) && GD_Load(r.GD->USB.ED.StartAO) && GD_Load(r.GD->USB.ED.StartBI) &&
                GD_Load(r.GD->USB.ED.StartBO));
    EXPECT_NE(GD_Load(k.ID.ThreadA), nullptr);
    EXPECT_NE(GD_Load(k.ID.ThreadB), nullptr);

    PL_Sleep(20);
    const long before = g_allocations.load();
    PL_Sleep(100);
    EXPECT_EQ(g_allocations.load(), before);

    KR7_Done(r.GD);
    EXPECT_EQ(GD_Load(k.ID.PaketID_A), 5);
    EXPECT_EQ(GD_Load(k.ID.PaketID_BO), 9);
}
