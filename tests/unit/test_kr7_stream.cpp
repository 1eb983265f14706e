// Stream packets and protocol thread B between the link's shared rings and
// the protocol's stream rings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LogFile.h"
#include "kr7/M_KR7.h"
#include "kr7_support.h"

namespace {

// Describes one stream packet for Packet(): the trailer word W, packet ID, status and fill levels.
// BadSum adds 1 to the stored checksum, and Seed picks the data.
struct PacketSpec {
    uint16_t W = 0;
    uint8_t ID = 0;
    uint32_t Status = 0;
    uint32_t FillM = 0;
    uint32_t FillG = 0;
    bool BadSum = false;
    uint8_t Seed = 0;
};

// Byte i is seed + 7·i modulo 256, so packets built from different seeds can be told apart.
Bytes DataOf(uint8_t seed)
{
    Bytes d(1024);
    for (uint32_t i = 0; i < 1024; ++i)
        d[i] = static_cast<uint8_t>(seed + i * 7);
    return d;
}

// Writes the low `bytes` bytes of value at p[at], least significant first.
void PutLe(Bytes &p, uint32_t at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The packet is 1040 bytes: 1024 data bytes, a 4-byte status at 1024, and the 8-bit data sum at
// 1028. After that come the ID at 1029, the 2-byte W at 1030, and the two 4-byte fill levels at
// 1032 and 1036. The data is always a full 1024 bytes, whatever W says.
Bytes Packet(const PacketSpec &s)
{
    Bytes p = DataOf(s.Seed);
    p.resize(1040);
    uint8_t sum = 0;
    for (uint32_t i = 0; i < 1024; ++i)
        sum = static_cast<uint8_t>(sum + p[i]);
    PutLe(p, 1024, s.Status, 4);
    p[1028] = static_cast<uint8_t>(sum + (s.BadSum ? 1 : 0));
    p[1029] = s.ID;
    PutLe(p, 1030, s.W, 2);
    PutLe(p, 1032, s.FillM, 4);
    PutLe(p, 1036, s.FillG, 4);
    return p;
}

// Protocol thread B running on a record of its own.
struct StreamThread {
    Record R;
    TPGD GD = R.GD;
    // Start asserts that GD_ThreadStart returns less than GD_THREAD_START_PAUSES. The destructor
    // stops the thread again, so a test that ends early does not leave it running.
    void Start() { ASSERT_LT(GD_ThreadStart(GD, new TKR7_ThreadB, GD->KR7.ID.ThreadB), GD_THREAD_START_PAUSES); }
    ~StreamThread() { GD_ThreadStop(GD->KR7.ID.ThreadB); }
    void Stop() { GD_ThreadStop(GD->KR7.ID.ThreadB); }
};

template <typename Ring>
Bytes Drain(Ring &ring)
{
    // Sizes from the current count, then trims to what GD_RingRead actually returned.
    Bytes b(GD_RingCount(ring));
    b.resize(GD_RingRead(ring, b.data(), static_cast<uint32_t>(b.size())));
    return b;
}

}  // namespace

TEST(Kr7Packet, DecodeCountsAndFlags)
{
    // With bit 15 of W set, the cases give the count from the low bits: 0x8200 gives 512 and
    // 0x9A05 gives 0x205. Without it the count is 1024, and 0x87FF is clamped to 1024 with flag 8.
    // A nonzero status gives flag 1, a bad sum 2, and a wrong ID 4, though ID 0 raises no flag.
    // The last case sets all four flags, giving 15.
    const struct {
        PacketSpec shape;
        uint8_t expected;
        uint32_t count;
        uint32_t flags;
    } cases[] = {
        {{.W = 0x0000}, 0, 1024, 0},
        {{.W = 0x8200}, 0, 512, 0},
        {{.W = 0x8000}, 0, 0, 0},
        {{.W = 0x87FF}, 0, 1024, 8},
        {{.W = 0x4000}, 0, 1024, 0},
        {{.Status = 1}, 0, 1024, 1},
        {{.BadSum = true}, 0, 1024, 2},
        {{.ID = 0}, 9, 1024, 0},
        {{.ID = 9}, 9, 1024, 0},
        {{.ID = 8}, 9, 1024, 4},
        {{.W = 0x87FF, .ID = 3, .Status = 0x100, .BadSum = true}, 9, 1024, 15},
    };
    for (const auto &c : cases) {
        const Bytes p = Packet(c.shape);
        TKR7_PaketB P;
        KR7_DecodePaketBI(nullptr, p.data(), c.expected, P);
        EXPECT_EQ(P.Pocet, c.count) << std::hex << c.shape.W;
        EXPECT_EQ(P.Errors, c.flags) << std::hex << c.shape.W;
        EXPECT_EQ(P.W, c.shape.W);
    }
    const Bytes p = Packet({.W = 0x9A05, .ID = 0x33, .FillM = 0x01020304, .FillG = 0xA0B0C0D0, .Seed = 5});
    TKR7_PaketB P;
    KR7_DecodePaketBI(nullptr, p.data(), 0x33, P);
    EXPECT_EQ(P.ZaplneniM, 0x01020304u);
    EXPECT_EQ(P.ZaplneniG, 0xA0B0C0D0u);
    EXPECT_EQ(P.ID, 0x33);
    EXPECT_EQ(P.ReceivedSum, P.ComputedSum);
    EXPECT_EQ(P.Pocet, 0x205u);
    EXPECT_EQ(Bytes(P.Data, P.Data + 1024), DataOf(5));
}

TEST(Kr7Packet, BuildOutputPacket)
{
    Record r;
    uint8_t block[1024] = {1, 2, 3};
    uint8_t p[1040];
    std::memset(p, 0xEE, sizeof p);
    GD_Store(r.GD->KR7.ID.PaketID_BO, 5);
    // Data 1, 2, 3 sums to 6, the ID is the counter value 5, and W = 0x8000 | 3 goes out as 03 80.
    // The counter then moves to 6.
    KR7_BuildPaketBO(r.GD, block, 3, p);
    EXPECT_EQ(Bytes(p + 1024, p + 1040), (Bytes{0, 0, 0, 0, 0x06, 0x05, 0x03, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(p, p + 1024), Bytes(block, block + 1024));
    EXPECT_EQ(GD_Load(r.GD->KR7.ID.PaketID_BO), 6);
    GD_Store(r.GD->KR7.ID.PaketID_BO, 255);
    // From 255 the counter wraps to 0, and a full 1024-byte block gives W = 0x8400.
    KR7_BuildPaketBO(r.GD, block, 1024, p);
    EXPECT_EQ(p[1029], 255);
    EXPECT_EQ(p[1030], 0x00);
    EXPECT_EQ(p[1031], 0x84);
    EXPECT_EQ(GD_Load(r.GD->KR7.ID.PaketID_BO), 0);
}

using Kr7StreamInput = LoggedTest;

// Good packets give their valid bytes, bad ones lose only their own payload;
// the first bad packet is latched and the ID expectation resynchronises.
TEST_F(Kr7StreamInput, BatchOfGoodAndBadPackets)
{
    StreamThread t;
    TGD_Data &g = t.GD->Global;
    g.Diag = 1;
    // The diagnostic files record the raw packets and the accepted payload. They are closed by
    // swapping the stream out for nullptr before being read back.
    GD_Store(g.Diag_FSADKR7, PL_FileCreateShared("PrijatePaketyAD_KR7.bin"));
    GD_Store(g.Diag_FSADKR7D, PL_FileCreateShared("PrijataDataAD_KR7.bin"));
    GD_Store(t.GD->KR7.ID.PaketID_BI, 7);
    const PacketSpec specs[] = {
        {.W = 0x8200, .ID = 7, .FillM = 100, .FillG = 200, .Seed = 1},
        {.W = 0x0000, .ID = 8, .Seed = 2},
        {.ID = 9, .FillM = 9, .BadSum = true, .Seed = 3},
        {.ID = 10, .Status = 1, .Seed = 4},
        {.W = 0xA000, .ID = 0, .FillM = 300, .FillG = 400, .Seed = 5},  // no payload, module error bit
        {.W = 0xA003, .ID = 1, .Seed = 6},
        {.ID = 5, .Seed = 7},                                           // a jump
        {.W = 0x8001, .ID = 6, .FillM = 500, .FillG = 600, .Seed = 8},
    };
    Bytes all, payload;
    for (const PacketSpec &s : specs) {
        const Bytes p = Packet(s);
        all.insert(all.end(), p.begin(), p.end());
    }
    // Only these packets give payload: IDs 7 (512 bytes), 8 (1024), 1 (3) and 6 (1). That is 1540
    // bytes, the Pocet in the log line, and 1540 + 63996 = 65536.
    for (const auto &[seed, count] : {std::pair{1, 512}, {2, 1024}, {6, 3}, {8, 1}}) {
        const Bytes d = DataOf(static_cast<uint8_t>(seed));
        payload.insert(payload.end(), d.begin(), d.begin() + count);
    }
    GD_RingWrite(t.GD->USB.ED.KZBI, all.data(), static_cast<uint32_t>(all.size()));
    t.Start();
    TKR7_KZB &kzbi = t.GD->KR7.ED.KZBI;
    ASSERT_TRUE(Eventually([&] { return GD_RingCount(kzbi) == payload.size(); }));
    t.Stop();
    for (TGD_Stream *s : {&g.Diag_FSADKR7, &g.Diag_FSADKR7D})
        PL_FileClose(s->exchange(nullptr, std::memory_order_acq_rel));

    EXPECT_EQ(Drain(kzbi), payload);
    const TKR7_ED &ed = t.GD->KR7.ED;
    EXPECT_EQ(GD_Load(ed.ChybaThread), 1u | 4u | 8u);
    EXPECT_EQ(GD_Load(ed.ChybaPaketB), 2u) << "the first bad packet stays latched";
    EXPECT_EQ(GD_Load(ed.StatusPaketB), 0x8001);
    // After the last accepted ID 6 the expectation stands at 7.
    EXPECT_EQ(GD_Load(t.GD->KR7.ID.PaketID_BI), 7);
    EXPECT_EQ(GD_Load(t.GD->ORMI1.Modul.ZaplneniM), 500u);
    EXPECT_EQ(GD_Load(t.GD->ORMI1.Modul.ZaplneniG), 600u);
    EXPECT_EQ(GD_RingCount(t.GD->USB.ED.KZBI), 0u);
    EXPECT_EQ(ReadFile("PrijatePaketyAD_KR7.bin"), std::string(all.begin(), all.end()));
    EXPECT_EQ(ReadFile("PrijataDataAD_KR7.bin"), std::string(payload.begin(), payload.end()));
    EXPECT_TRUE(LogHas("Detail ", LOG_TAG_KR7,
                       "Thread BI - zpracovany pakety 8 - GD.KR7.ED.KZBI.Pocet/Volno = 1540 / 63996, modul buffer "
                       "M/G = 500 / 600"));
}

// 1039 bytes is one short of a packet, so nothing is taken. Once the packet is complete, the
// single byte already in the protocol ring still blocks it. The full 1024 data bytes appear only
// after that ring is drained.
TEST(Kr7StreamInputRule, OnlyWholePacketsIntoAnEmptyRing)
{
    StreamThread t;
    const Bytes p = Packet({.Seed = 9});
    GD_RingWrite(t.GD->USB.ED.KZBI, p.data(), 1039);
    const uint8_t one = 0x42;
    GD_RingWrite(t.GD->KR7.ED.KZBI, &one, 1);
    t.Start();
    PL_Sleep(30);
    EXPECT_EQ(GD_RingCount(t.GD->USB.ED.KZBI), 1039u) << "no input batch from 1039 bytes";
    GD_RingWrite(t.GD->USB.ED.KZBI, p.data() + 1039, 1);
    PL_Sleep(30);
    EXPECT_EQ(GD_RingCount(t.GD->USB.ED.KZBI), 1040u) << "no input batch into a ring that is not empty";
    EXPECT_EQ(Drain(t.GD->KR7.ED.KZBI), Bytes{one});
    ASSERT_TRUE(Eventually([&] { return GD_RingCount(t.GD->KR7.ED.KZBI) == 1024; }));
    EXPECT_EQ(Drain(t.GD->KR7.ED.KZBI), DataOf(9));
}

using Kr7StreamOutput = LoggedTest;

TEST_F(Kr7StreamOutput, BatchOfThreePackets)
{
    StreamThread t;
    // 2500 bytes split into 1024, 1024 and 452. The IDs 254, 255 and 0 wrap the counter to 1.
    GD_Store(t.GD->KR7.ID.PaketID_BO, 254);
    const Bytes data = DataOf(3);
    Bytes out;
    for (int i = 0; i < 3; ++i)
        out.insert(out.end(), data.begin(), data.end());
    out.resize(2500);
    GD_RingWrite(t.GD->KR7.ED.KZBO, out.data(), 2500);
    GD_Switch(t.GD->KR7.ED.DataKZBO, true);
    KR7_SetStartPrenosu(t.GD, 0, 1);
    t.Start();
    // The link flag set to true marks the batch as handed to the link, and the protocol-side flag
    // is cleared.
    ASSERT_TRUE(Eventually([&] { return t.GD->USB.ED.DataKZBO.load(std::memory_order_acquire); }));
    EXPECT_FALSE(GD_Load(t.GD->KR7.ED.DataKZBO));
    t.Stop();

    const Bytes packets = Drain(t.GD->USB.ED.KZBO);
    ASSERT_EQ(packets.size(), 3u * 1040u);
    const uint32_t counts[] = {1024, 1024, 452};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint8_t *p = packets.data() + 1040 * i;
        TKR7_PaketB P;
        KR7_DecodePaketBI(nullptr, p, 0, P);
        EXPECT_EQ(P.W, 0x8000 + counts[i]);
        EXPECT_EQ(P.Pocet, counts[i]);
        // Decoding with expected ID 0 flags the ID mismatch (4), so only that bit is masked off.
        EXPECT_EQ(P.Errors & ~4u, 0u) << "sum and trailer words as a module expects them";
        EXPECT_EQ(P.ID, static_cast<uint8_t>(254 + i));
        EXPECT_EQ(Bytes(p, p + counts[i]), Bytes(out.begin() + 1024 * i, out.begin() + 1024 * i + counts[i]));
    }
    EXPECT_EQ(GD_Load(t.GD->KR7.ID.PaketID_BO), 1);
    EXPECT_EQ(GD_RingCount(t.GD->KR7.ED.KZBO), 0u);
    EXPECT_TRUE(LogHas("Info   ", LOG_TAG_KR7, "Thread BO - doplneni USB.ED.KZBO - pocet paketu 3"));
    // 3120 is 3 × 1040 bytes of packets.
    EXPECT_TRUE(LogHas("Info   ", LOG_TAG_KR7, "Thread BO - doplnen USB.ED.KZBO - pocet/volno = 3120/63440"));
}

// The 100 bytes stay queued while transfer start is (1, 0) and while the link flag is still set.
// Only after the flag is cleared does one 1040-byte packet appear.
TEST(Kr7StreamOutputRule, NothingWhileTheOutputIsStoppedOrTheLinkBusy)
{
    StreamThread t;
    const Bytes out(100, 0x11);
    GD_RingWrite(t.GD->KR7.ED.KZBO, out.data(), 100);
    GD_Switch(t.GD->KR7.ED.DataKZBO, true);
    KR7_SetStartPrenosu(t.GD, 1, 0);
    t.Start();
    PL_Sleep(30);
    EXPECT_EQ(GD_RingCount(t.GD->KR7.ED.KZBO), 100u) << "output stopped";
    GD_Switch(t.GD->USB.ED.DataKZBO, true);
    KR7_SetStartPrenosu(t.GD, 1, 1);
    PL_Sleep(30);
    EXPECT_EQ(GD_RingCount(t.GD->KR7.ED.KZBO), 100u) << "the link has not taken the last batch";
    GD_Switch(t.GD->USB.ED.DataKZBO, false);
    ASSERT_TRUE(Eventually([&] { return t.GD->USB.ED.DataKZBO.load(std::memory_order_acquire); }));
    EXPECT_EQ(GD_RingCount(t.GD->USB.ED.KZBO), 1040u);
}
