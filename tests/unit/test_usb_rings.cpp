// The link rings: read and write with their wrap, the two packet movers and
// the accessors of the protocol layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LogFile.h"
#include "Record.h"
#include "TestDir.h"
#include "log/M_Log.h"
#include "platform/platform.h"
#include "state/GD_Ring.h"
#include "state/M_GlobalData.h"
#include "usb/USB_Rings.h"

namespace {

// Bytes that differ from their neighbours and do not repeat every 256 or 1040.
Bytes Pattern(uint32_t n, uint32_t seed = 0)
{
    Bytes b(n);
    for (uint32_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((seed + i) % 251u);
    return b;
}

// These overloads let Put, Take, EmptyAt and CheckWrap be written once as templates and reach the
// right KZA or KZB function by overload resolution.
void Write(TUSB_KZA &r, const uint8_t *src, uint32_t n, uint32_t &count) { USB_WriteKZA(r, src, n, count); }
void Write(TUSB_KZB &r, const uint8_t *src, uint32_t n, uint32_t &count) { USB_WriteKZB(r, src, n, count); }
void Read(TUSB_KZA &r, uint8_t *dst, uint32_t n, uint32_t &count) { USB_ReadKZA(r, dst, n, count); }
void Read(TUSB_KZB &r, uint8_t *dst, uint32_t n, uint32_t &count) { USB_ReadKZB(r, dst, n, count); }
void Clear(TUSB_KZA &r) { USB_ClearKZA(r); }
void Clear(TUSB_KZB &r) { USB_ClearKZB(r); }

template <typename Ring>
uint32_t Put(Ring &r, const Bytes &b)
{
    // The sentinel 12345 makes any call that leaves count untouched fail the checks below, which
    // expect 0 or a real byte count.
    uint32_t count = 12345;
    Write(r, b.data(), static_cast<uint32_t>(b.size()), count);
    return count;
}

template <typename Ring>
Bytes Take(Ring &r, uint32_t n)
{
    Bytes b(n);
    uint32_t count = 12345;
    Read(r, b.data(), n, count);
    // Trimming to count returns only the bytes actually read, so reading 10 from an empty ring
    // gives an empty vector.
    b.resize(count);
    return b;
}

// An empty ring whose both indexes stand at `at`.
template <typename Ring>
void EmptyAt(Ring &r, uint32_t at)
{
    // After Clear both indexes are 0. Writing `at` filler bytes and reading them back moves Zapis
    // and Cteni to `at` with Pocet 0. The 0xEE filler stays in Buf[0 .. at-1], which the
    // FindInKZAI test relies on.
    Clear(r);
    Put(r, Bytes(at, 0xEE));
    Take(r, at);
}

template <typename Ring>
void ExpectState(const Ring &r, uint32_t cap, uint32_t zapis, uint32_t cteni, uint32_t pocet)
{
    // Besides the indexes, every state check enforces the invariant Volno == cap - Pocet.
    EXPECT_EQ(GD_Load(r.Zapis), zapis);
    EXPECT_EQ(GD_Load(r.Cteni), cteni);
    EXPECT_EQ(GD_Load(r.Pocet), pocet);
    EXPECT_EQ(GD_Load(r.Volno), cap - pocet);
}

template <typename Ring>
void CheckWrap(Ring &r, uint32_t cap)
{
    struct Case {
        uint32_t Start, N;
    };
    // 500 bytes from cap-300 split 300/200 across the end. 300 bytes from cap-300 end exactly at
    // the end, so Zapis wraps to 0 without a split. cap bytes from 0 fill the ring in one span.
    // cap bytes from cap-1 put 1 byte at the end and cap-1 at the front.
    const Case cases[] = {{cap - 300, 500}, {cap - 300, 300}, {0, cap}, {cap - 1, cap}};
    for (const Case &c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.Start) + ", " + std::to_string(c.N) + " bytes");
        EmptyAt(r, c.Start);
        const Bytes in = Pattern(c.N, c.Start);
        ASSERT_EQ(Put(r, in), c.N);
        // For KZAI with start 700 and 500 bytes, the end index is 1200 % 1000 = 200.
        const uint32_t end = (c.Start + c.N) % cap;
        ExpectState(r, cap, end, c.Start, c.N);
        // Only a write that runs past the end puts source byte in[cap - Start] at Buf[0]. For
        // start 700 with 500 bytes, that is in[300].
        if (cap - c.Start < c.N) {
            EXPECT_EQ(r.Buf[0], in[cap - c.Start]) << "the first byte after the wrap";
        }
        EXPECT_EQ(Take(r, c.N), in);
        ExpectState(r, cap, end, end, 0);
    }
}

}  // namespace

TEST(UsbRings, ReadOfNothingAndWriteIntoAFullRingChangeNothing)
{
    Record rec;
    TUSB_KZA &r = rec.GD->USB.ID.KZAI;
    // Starting at 400 rather than 0 keeps the wrap arithmetic in play.
    EmptyAt(r, 400);
    EXPECT_TRUE(Take(r, 10).empty()) << "empty ring";
    ExpectState(r, 1000, 400, 400, 0);
    Put(r, Pattern(10));
    EXPECT_TRUE(Take(r, 0).empty()) << "0 bytes asked";
    ExpectState(r, 1000, 410, 400, 10);
    // 10 + 990 fills the ring, and Zapis (410 + 990) % 1000 = 400 meets Cteni. Only Pocet = 1000
    // tells this full ring from an empty one.
    Put(r, Pattern(990));
    EXPECT_EQ(Put(r, Pattern(5)), 0u) << "full ring";
    ExpectState(r, 1000, 400, 400, 1000);
}

TEST(UsbRings, WriteIsCutToTheFreeSpace)
{
    Record rec;
    TUSB_KZA &r = rec.GD->USB.ID.KZAO;
    // 500 bytes of filler leave 500 free, so only 500 of the 600 pattern bytes are taken, and
    // Zapis wraps to 0.
    Put(r, Bytes(500, 0xAA));
    const Bytes in = Pattern(600);
    EXPECT_EQ(Put(r, in), 500u);
    ExpectState(r, 1000, 0, 0, 1000);
    Take(r, 500);
    EXPECT_EQ(Take(r, 1000), Bytes(in.begin(), in.begin() + 500)) << "the last 100 source bytes are dropped";
}

TEST(UsbRings, ReadAndWriteWrapAcrossTheEnd)
{
    Record rec;
    CheckWrap(rec.GD->USB.ID.KZAI, 1000);
    // KZB rings hold 66560 bytes, which is 64 packets of 1040.
    CheckWrap(rec.GD->USB.ID.KZBI, 66560);
}

TEST(UsbRings, SpansSplitWhereTheBufferEnds)
{
    Record rec;
    TUSB_KZA &r = rec.GD->USB.ID.KZAI;
    struct Case {
        uint32_t At, N, First;
    };
    // First gets the bytes up to the buffer end, capped by N. At 990 with 11 bytes, that gives
    // First 10 and Second 1. At 999 with 1000 bytes, it gives 1 and 999. Second always points at
    // Buf, even when its count is 0.
    const Case cases[] = {{0, 0, 0}, {990, 10, 10}, {990, 11, 10}, {999, 1000, 1}, {0, 1000, 1000}, {500, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.At) + ", " + std::to_string(c.N) + " bytes");
        const TGD_RingSpans s = GD_RingSpans(r, c.At, c.N);
        EXPECT_EQ(s.First.Bytes, r.Buf + c.At);
        EXPECT_EQ(s.First.Count, c.First);
        EXPECT_EQ(s.Second.Bytes, r.Buf);
        EXPECT_EQ(s.Second.Count, c.N - c.First);
    }
}

TEST(UsbRings, InputMoverHandsOverWholePacketsOnly)
{
    Record rec;
    TUSB_KZB &id = rec.GD->USB.ID.KZBI;
    TUSB_KZB &ed = rec.GD->USB.ED.KZBI;
    struct Case {
        uint32_t Start, InId, InEd, Moved;
    };
    const Case cases[] = {
        {0, 1039, 0, 0},          // less than one packet
        {66000, 3000, 0, 2080},   // two packets across the wrap, 920 stay
        {0, 66560, 0, 66560},     // a full ring: 64 packets
        {500, 66560, 0, 66560},   // the same from inside the ring
        {0, 3000, 1040, 0},       // ED.KZBI not drained yet
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.InId) + " bytes from " + std::to_string(c.Start));
        EmptyAt(id, c.Start);
        // ED.KZBI is emptied at 7000, yet the check below expects the batch from Buf[0] with Cteni
        // 0.
        EmptyAt(ed, 7000);
        Put(ed, Bytes(c.InEd, 0x55));
        const Bytes in = Pattern(c.InId, 3);
        Put(id, in);
        uint32_t moved = 12345;
        USB_Presun_KZBI_ID_ED(rec.GD, moved);
        EXPECT_EQ(moved, c.Moved);
        EXPECT_EQ(GD_Load(id.Pocet), c.InId - c.Moved);
        // For start 66000 with 3000 bytes, 2 whole packets (2080) move and 920 stay. Cteni becomes
        // (66000 + 2080) % 66560 = 1520.
        EXPECT_EQ(GD_Load(id.Cteni), (c.Start + c.Moved) % 66560);
        if (c.Moved == 0) {
            EXPECT_EQ(GD_Load(ed.Pocet), c.InEd);
            continue;
        }
        // A full 66560-byte move wraps Zapis back to 0.
        ExpectState(ed, 66560, c.Moved % 66560, 0, c.Moved);
        EXPECT_EQ(Take(ed, 66560), Bytes(in.begin(), in.begin() + c.Moved));
    }
}

TEST(UsbRings, TrailingPartOfAPacketMovesOnceItIsComplete)
{
    Record rec;
    TUSB_KZB &id = rec.GD->USB.ID.KZBI;
    // Trace: 3000 bytes give 2 packets plus 920. The next 120 complete a third packet. It moves
    // only after ED.KZBI has been drained.
    const Bytes in = Pattern(3120, 9);
    Put(id, Bytes(in.begin(), in.begin() + 3000));
    uint32_t moved = 0;
    USB_Presun_KZBI_ID_ED(rec.GD, moved);
    ASSERT_EQ(moved, 2080u);
    Put(id, Bytes(in.begin() + 3000, in.end()));
    USB_Presun_KZBI_ID_ED(rec.GD, moved);
    EXPECT_EQ(moved, 0u) << "the first batch is still in ED.KZBI";
    Bytes got = Take(rec.GD->USB.ED.KZBI, 66560);
    USB_Presun_KZBI_ID_ED(rec.GD, moved);
    EXPECT_EQ(moved, 1040u);
    const Bytes rest = Take(rec.GD->USB.ED.KZBI, 66560);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, in);
    EXPECT_EQ(GD_Load(id.Pocet), 0u);
}

using UsbRingsInDir = InTestDir;

TEST_F(UsbRingsInDir, OutputMoverCapturesEachPacketAndLogsOneLine)
{
    // The log must be open for the mover's summary line to be written.
    ASSERT_EQ(Log_Open(Log_DefaultCFG()), 0);
    Record rec;
    TGD &gd = *rec.GD;
    // Diag = 1 switches packet capture on. The next test shows that with it off the stream file
    // stays empty.
    gd.Global.Diag = 1;
    GD_Store(gd.Global.Diag_FSDAUSB, PL_FileCreateShared("OdeslanePaketyDA_USB.bin"));
    GD_Store(gd.Global.Diag_FSDAUSBD, PL_FileCreateShared("OdeslanaDataDA_USB.bin"));
    ASSERT_NE(GD_Load(gd.Global.Diag_FSDAUSB), nullptr);
    ASSERT_NE(GD_Load(gd.Global.Diag_FSDAUSBD), nullptr);

    // 65000 + 3120 = 68120 runs 1560 bytes past 66560.
    EmptyAt(gd.USB.ED.KZBO, 65000);  // the batch wraps inside ED.KZBO
    const Bytes packets = Pattern(3 * 1040, 1);
    uint32_t count = 0;
    USB_WriteEDKZBO(&gd, packets.data(), 3 * 1040, count);
    ASSERT_EQ(count, 3120u);
    // ID.KZBO is emptied at 300, but the checks below expect the batch at Buf[0 .. 3119] with
    // Cteni 0.
    EmptyAt(gd.USB.ID.KZBO, 300);
    USB_Presun_KZBO_ED_ID(&gd);

    // ED.KZBO is drained, so both indexes sit at 68120 % 66560 = 1560.
    ExpectState(gd.USB.ED.KZBO, 66560, (65000 + 3120) % 66560, (65000 + 3120) % 66560, 0);
    ExpectState(gd.USB.ID.KZBO, 66560, 3120, 0, 3120);
    EXPECT_EQ(Bytes(gd.USB.ID.KZBO.Buf, gd.USB.ID.KZBO.Buf + 3120), packets);

    // ID.KZBO not empty: nothing moves and nothing is logged.
    USB_WriteEDKZBO(&gd, packets.data(), 1040, count);
    USB_Presun_KZBO_ED_ID(&gd);
    EXPECT_EQ(GD_Load(gd.USB.ED.KZBO.Pocet), 1040u);
    EXPECT_EQ(GD_Load(gd.USB.ID.KZBO.Pocet), 3120u);

    // Each handle is taken out of the global data before it is closed. Files and log are closed
    // before their contents are read back.
    PL_FileClose(gd.Global.Diag_FSDAUSB.exchange(nullptr, std::memory_order_acq_rel));
    PL_FileClose(gd.Global.Diag_FSDAUSBD.exchange(nullptr, std::memory_order_acq_rel));
    Log_Close();

    const std::string whole = ReadFile("OdeslanePaketyDA_USB.bin");
    EXPECT_EQ(whole, std::string(packets.begin(), packets.end()));
    std::string data;
    // The data stream holds the first 1024 bytes of each 1040-byte packet, so 3072 bytes for 3
    // packets.
    for (uint32_t p = 0; p < 3; ++p)
        data.append(packets.begin() + p * 1040, packets.begin() + p * 1040 + 1024);
    EXPECT_EQ(ReadFile("OdeslanaDataDA_USB.bin"), data);

    std::vector<std::string> moves;
    // rfind(prefix, 0) == 0 keeps only lines that start with the mover's name.
    for (const std::string &text : LogTexts("USB    "))
        if (text.rfind("USB_Presun_KZBO_ED_ID", 0) == 0)
            moves.push_back(text);
    ASSERT_EQ(moves.size(), 1u);
    // The counts in the line are those before the move: ED.KZBO still 3120/63440 and ID.KZBO still
    // 0/66560.
    EXPECT_EQ(moves[0], "USB_Presun_KZBO_ED_ID - pocet = 3120, ED.KZBO pocet/volno = 3120/63440, "
                        "ID.KZBO pocet/volno = 0/66560");
    EXPECT_TRUE(LogHas("Detail ", "USB    ", moves[0]));
}

TEST(UsbRings, OutputMoverWithoutCaptureSwitchWritesNoStream)
{
    TestDir dir;
    Record rec;
    TGD &gd = *rec.GD;
    GD_Store(gd.Global.Diag_FSDAUSB, PL_FileCreateShared("OdeslanePaketyDA_USB.bin"));
    uint32_t count = 0;
    USB_WriteEDKZBO(&gd, Pattern(1040).data(), 1040, count);
    USB_Presun_KZBO_ED_ID(&gd);
    // The packet is still moved even though nothing is captured.
    EXPECT_EQ(GD_Load(gd.USB.ID.KZBO.Pocet), 1040u);
    PL_FileClose(gd.Global.Diag_FSDAUSB.exchange(nullptr, std::memory_order_acq_rel));
    EXPECT_EQ(ReadFile("OdeslanePaketyDA_USB.bin"), "");
}

TEST(UsbRings, FindInKZAISeesOnlyWaitingBytesAcrossTheWrap)
{
    Record rec;
    TPGD GD = rec.GD;
    TUSB_KZA &r = GD->USB.ID.KZAI;
    EXPECT_FALSE(USB_FindInKZAI(GD, 0xEE)) << "empty ring";
    EmptyAt(r, 990);  // leaves 0xEE in Buf[0 .. 989] from the earlier write
    Bytes in(20, 0x10);
    // The 20 bytes from 990 split 10/10, so in[15] lands at Buf[5].
    in[15] = 0xFB;  // lands at Buf[5], after the wrap
    Put(r, in);
    EXPECT_TRUE(USB_FindInKZAI(GD, 0xFB));
    EXPECT_TRUE(USB_FindInKZAI(GD, 0x10));
    // Buf[10 .. 989] still hold 0xEE from EmptyAt, but those bytes lie outside the waiting ones,
    // so the search must not report them.
    EXPECT_FALSE(USB_FindInKZAI(GD, 0xEE)) << "old bytes beyond Pocet";
    EXPECT_EQ(GD_Load(r.Pocet), 20u) << "nothing consumed";
}

TEST(UsbRings, ClearKZAIEmptiesFromTheReadersSide)
{
    Record rec;
    TPGD GD = rec.GD;
    TUSB_KZA &r = GD->USB.ID.KZAI;
    EmptyAt(r, 700);
    Put(r, Pattern(450));
    EXPECT_EQ(USB_GetKZAIPocet(GD), 450u);
    USB_ClearKZAI(GD);
    // 700 + 450 wraps Zapis to 150. ClearKZAI moves Cteni up to Zapis instead of resetting both to
    // 0.
    ExpectState(r, 1000, 150, 150, 0);
    EXPECT_EQ(USB_GetKZAIPocet(GD), 0u);
}

TEST(UsbRings, AccessorsReachTheirRings)
{
    Record rec;
    TPGD GD = rec.GD;
    const Bytes query = Pattern(40);
    uint32_t count = 0;
    USB_WriteKZAO(GD, query.data(), 40, count);
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(Take(GD->USB.ID.KZAO, 1000), query);
    EXPECT_FALSE(GD_Load(GD->USB.ID.VyslatAO));
    USB_SetVyslatAO(GD);
    EXPECT_TRUE(GD_Load(GD->USB.ID.VyslatAO));

    Put(GD->USB.ID.KZAI, query);
    Bytes got(1000);
    // Only the 25 bytes asked are read, even though 40 wait and the buffer holds 1000.
    USB_ReadKZAI(GD, got.data(), 25, count);
    EXPECT_EQ(count, 25u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 25), Bytes(query.begin(), query.begin() + 25));

    const Bytes packet = Pattern(1040, 5);
    Put(GD->USB.ED.KZBI, packet);
    Put(GD->USB.ED.KZBI, packet);
    Bytes one(1040);
    // Asking 1040 takes exactly one of the two packets and leaves the other.
    USB_ReadEDKZBI(GD, one.data(), 1040, count);
    EXPECT_EQ(count, 1040u);
    EXPECT_EQ(one, packet);
    EXPECT_EQ(GD_Load(GD->USB.ED.KZBI.Pocet), 1040u);

    EmptyAt(GD->USB.ID.KZBO, 2000);
    Put(GD->USB.ID.KZBO, packet);
    USB_WriteEDKZBO(GD, packet.data(), 1040, count);
    // ClearKZBO returns 0 and puts both KZBO rings back at index 0, although ID.KZBO had been
    // emptied at 2000.
    EXPECT_EQ(USB_ClearKZBO(GD), 0u);
    ExpectState(GD->USB.ID.KZBO, 66560, 0, 0, 0);
    ExpectState(GD->USB.ED.KZBO, 66560, 0, 0, 0);
}
