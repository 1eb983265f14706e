// The device service's pure parts on a bare record: the command-word encoder,
// response building, the raw slot, and the status and size words.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Record.h"
#include "ormi1/M_ORMI1.h"
#include "state/M_GlobalData.h"

namespace {

// Builds the bytes the encoder left in the request slot, taking exactly DotazPocet bytes from the
// start of Dotaz and nothing beyond that count.
Bytes Payload(TPGD GD)
{
    const TKR7_PovelXX &xx = GD->ORMI1.Modul.Send.PovelXX;
    return Bytes(xx.Dotaz, xx.Dotaz + GD_Load(xx.DotazPocet));
}

// One encoder case: the command words given, the bytes expected in the request slot, and Budget,
// the expected Timeout. In these cases Budget is the sum of each wait word's low nibble plus one:
// 7+1 gives 8, (15+1)+(0+1) gives 17, and 1+1 gives 2.
struct Encoding {
    const char *Name;
    std::vector<uint32_t> Words;
    Bytes Payload;
    uint32_t Budget;
};

// Lets gtest print a case by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const Encoding &c, std::ostream *os) { *os << c.Name; }

// In the Write case, 0x34 appears on the wire as 0x14 then 0x13, and 0xA5 as 0x05 then 0x0A. The
// 0xAB byte sends nothing.
const Encoding Encodings[] = {
    {"Read", {0x20001200u}, {0x20, 0x12, 0x11}, 0},
    {"Write", {0x40AB34A5u}, {0x40, 0x14, 0x13, 0x05, 0x0A}, 0},
    {"WaitSendsOnlyTheLowNibble", {0x800000F7u}, {0x87}, 8},
    {"WaitsOfFifteenAndZero", {0x8000000Fu, 0x80000000u}, {0x8F, 0x80}, 17},
    {"ConcatenatedInOrder",
     {0x20001200u, 0x80000001u, 0x40000102u},
     {0x20, 0x12, 0x11, 0x81, 0x40, 0x11, 0x10, 0x02, 0x00},
     2},
};

class Encoder : public ::testing::TestWithParam<Encoding> {};

}  // namespace

TEST_P(Encoder, GivesTheMicroPacketsAndTheWaitBudget)
{
    Record r;
    const Encoding &e = GetParam();
    ASSERT_EQ(ORMI1_PrepareSend(r.GD, e.Words.data(), static_cast<uint32_t>(e.Words.size())), 0u);
    EXPECT_EQ(Payload(r.GD), e.Payload);
    const TORMI1_PovelSend &send = r.GD->ORMI1.Modul.Send;
    EXPECT_EQ(GD_Load(send.PovelXX.Timeout), e.Budget);
    // The words are kept as given, because a later ORMI1_BuildSendResponse builds its answer from
    // these stored words and not from the payload.
    EXPECT_EQ(send.CommandBufLen, e.Words.size());
    EXPECT_EQ(std::vector<uint32_t>(send.CommandBuf, send.CommandBuf + send.CommandBufLen), e.Words);
    // Preparing a send clears any earlier response length.
    EXPECT_EQ(send.ResponseBufLen, 0u);
}

// The case's Name becomes the test name, so each Name must be usable as a gtest identifier, with
// no spaces.
INSTANTIATE_TEST_SUITE_P(, Encoder, ::testing::ValuesIn(Encodings),
                         [](const auto &p) { return std::string(p.param.Name); });

TEST(EncoderRefusal, AWordThatCannotBeEncodedKeepsTheEarlierQuery)
{
    Record r;
    const uint32_t good[] = {0x20001200u, 0x80000003u};
    ASSERT_EQ(ORMI1_PrepareSend(r.GD, good, 2), 0u);
    // Top bytes 0x20, 0x40 and 0x80 are accepted above, so these nearby values check that only
    // those exact bytes pass.
    for (const uint32_t op : {0x30u, 0x21u, 0x8Fu, 0x00u, 0xFFu}) {
        SCOPED_TRACE(op);
        const uint32_t words[] = {0x20003400u, 0x40000000u, op << 24};
        EXPECT_EQ(ORMI1_PrepareSend(r.GD, words, 3), VELTA3_PARAMETER_ERROR);
        const TORMI1_PovelSend &send = r.GD->ORMI1.Modul.Send;
        EXPECT_EQ(send.CommandBufLen, 3u) << "the refused words are stored";
        EXPECT_EQ(send.CommandBuf[2], op << 24);
        // The payload is still the one from the good list: the read of 0x12 gives 0x20, 0x12, 0x11
        // and the wait of 3 gives 0x83, so the budget stays 3+1 = 4.
        EXPECT_EQ(Payload(r.GD), (Bytes{0x20, 0x12, 0x11, 0x83})) << "the query stays";
        EXPECT_EQ(GD_Load(send.PovelXX.Timeout), 4u);
    }
}

TEST(EncoderLimits, CountsAndPointers)
{
    Record r;
    const std::vector<uint32_t> reads(201, 0x20000000u);
    // A count of zero and a count of 201 are both refused. The static_assert below fixes the limit
    // at 200 words.
    EXPECT_EQ(ORMI1_PrepareSend(r.GD, reads.data(), 0), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(ORMI1_PrepareSend(r.GD, reads.data(), 201), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(ORMI1_PrepareSend(r.GD, nullptr, 1), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(ORMI1_PrepareSend(nullptr, reads.data(), 1), VELTA3_PARAMETER_ERROR);
    ASSERT_EQ(ORMI1_PrepareSend(r.GD, reads.data(), 200), 0u);
    // Each read word takes 3 bytes, so 200 reads give 600. Each write takes 5 bytes, so 200 writes
    // give 1000 below.
    EXPECT_EQ(GD_Load(r.GD->ORMI1.Modul.Send.PovelXX.DotazPocet), 600u);
    const std::vector<uint32_t> writes(200, 0x40000000u);
    ASSERT_EQ(ORMI1_PrepareSend(r.GD, writes.data(), 200), 0u) << "too long for the wire, not for the record";
    EXPECT_EQ(GD_Load(r.GD->ORMI1.Modul.Send.PovelXX.DotazPocet), 1000u);
}

TEST(SendResponse, ReadWordsTakeTheAnswerBytesInOrder)
{
    Record r;
    // Data field 0 takes the byte in bits 0-7; data field 0xFF carries into the address.
    const uint32_t words[] = {0x20001200u, 0x40005566u, 0x80000002u, 0x200012FFu};
    ASSERT_EQ(ORMI1_PrepareSend(r.GD, words, 4), 0u);
    TORMI1_PovelSend &send = r.GD->ORMI1.Modul.Send;
    send.PovelXX.Odpoved[0] = 0x5A;
    send.PovelXX.Odpoved[1] = 0x01;
    send.PovelXX.Odpoved[2] = 0x77;  // left from an earlier answer
    // Only two answer bytes count, although Odpoved[2] holds a value.
    GD_Store(send.PovelXX.OdpovedPocet, 2);
    ASSERT_EQ(ORMI1_BuildSendResponse(r.GD), 0u);
    EXPECT_EQ(send.ResponseBufLen, 4u);
    EXPECT_EQ(std::vector<uint32_t>(send.ResponseBuf, send.ResponseBuf + 4),
              (std::vector<uint32_t>{0x2000125Au, 0x40005566u, 0x80000002u, 0x20001300u}));

    // A refused list replaces the stored words, and a later build uses them.
    const uint32_t refused[] = {0x20000000u, 0x200000F0u, 0x30000000u};
    ASSERT_EQ(ORMI1_PrepareSend(r.GD, refused, 3), VELTA3_PARAMETER_ERROR);
    // Odpoved still holds 0x5A and 0x01, and the newly stored read words take them in order.
    // 0x20000000 + 0x5A gives 0x2000005A, and 0x200000F0 + 0x01 gives 0x200000F1. The 0x30 word is
    // passed through unchanged.
    ASSERT_EQ(ORMI1_BuildSendResponse(r.GD), 0u);
    EXPECT_EQ(send.ResponseBufLen, 3u);
    EXPECT_EQ(std::vector<uint32_t>(send.ResponseBuf, send.ResponseBuf + 3),
              (std::vector<uint32_t>{0x2000005Au, 0x200000F1u, 0x30000000u}));
    // A read word past the answer's bytes takes none of the bytes beyond them.
    const uint32_t longer[] = {0x20000000u, 0x20000000u, 0x20000000u, 0x30000000u};
    ASSERT_EQ(ORMI1_PrepareSend(r.GD, longer, 4), VELTA3_PARAMETER_ERROR);
    ASSERT_EQ(ORMI1_BuildSendResponse(r.GD), 0u);
    EXPECT_EQ(std::vector<uint32_t>(send.ResponseBuf, send.ResponseBuf + 3),
              (std::vector<uint32_t>{0x2000005Au, 0x20000001u, 0x20000000u}));
    // A null record is refused rather than dereferenced.
    EXPECT_EQ(ORMI1_BuildSendResponse(nullptr), VELTA3_PARAMETER_ERROR);
}

TEST(RawSlot, StoresTheQueryAndCopiesTheAnswerAsLeft)
{
    Record r;
    const Bytes query = {0x01, 0x02, 0x03};
    // The response length and the time-out are stored exactly as given. Even 0xFFFFFFF0 is kept
    // unclamped at this level.
    ASSERT_EQ(ORMI1_PrepareSendKR7(r.GD, query.data(), 3, 4, 0xFFFFFFF0u), 0u);
    TORMI1_PovelSendKR7 &raw = r.GD->ORMI1.Modul.SendKR7;
    EXPECT_EQ(Bytes(raw.PovelRAW.Dotaz, raw.PovelRAW.Dotaz + 3), query);
    EXPECT_EQ(Bytes(raw.CommandBuf, raw.CommandBuf + 3), query);
    EXPECT_EQ(GD_Load(raw.PovelRAW.DotazPocet), 3u);
    EXPECT_EQ(raw.CommandBufLen, 3u);
    EXPECT_EQ(GD_Load(raw.PovelRAW.OdpovedPocet), 4u);
    EXPECT_EQ(raw.ResponseBufLen, 4u);
    EXPECT_EQ(GD_Load(raw.PovelRAW.Timeout), 0xFFFFFFF0u);

    // Query or response lengths above 200 are refused, as is an empty query or a null query
    // pointer.
    EXPECT_EQ(ORMI1_PrepareSendKR7(r.GD, query.data(), 201, 4, 0), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(ORMI1_PrepareSendKR7(r.GD, query.data(), 3, 201, 0), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(ORMI1_PrepareSendKR7(r.GD, query.data(), 0, 4, 0), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(ORMI1_PrepareSendKR7(r.GD, nullptr, 3, 4, 0), VELTA3_PARAMETER_ERROR);

    const Bytes answer = {0xA1, 0xB2};
    std::memcpy(raw.PovelRAW.Odpoved, answer.data(), answer.size());
    GD_Store(raw.PovelRAW.OdpovedPocet, 2);
    // The copy takes exactly OdpovedPocet bytes into ResponseBuf and sets ResponseBufLen to that
    // count.
    ASSERT_EQ(ORMI1_CopySendKR7Response(r.GD), 0u);
    EXPECT_EQ(raw.ResponseBufLen, 2u);
    EXPECT_EQ(Bytes(raw.ResponseBuf, raw.ResponseBuf + 2), answer);
    GD_Store(raw.PovelRAW.OdpovedPocet, 0);
    // A count of zero sets the length to zero and copies nothing, so the previous answer's first
    // byte is still in the buffer.
    ASSERT_EQ(ORMI1_CopySendKR7Response(r.GD), 0u);
    EXPECT_EQ(raw.ResponseBufLen, 0u);
    EXPECT_EQ(raw.ResponseBuf[0], 0xA1) << "nothing copied";
    EXPECT_EQ(ORMI1_CopySendKR7Response(nullptr), VELTA3_PARAMETER_ERROR);
}

namespace {

struct StatusCase {
    std::u16string Line;
    uint32_t Word;
};

}  // namespace

TEST(StatusWord, ComesFromCharactersThreeAndFour)
{
    // Only the third and fourth characters decide the word; the characters after them are ignored.
    // A line of three characters still gives a word (0x08). A non-digit, or a line of two
    // characters or none, gives 0.
    const StatusCase cases[] = {
        {u"3101            ", 0x0B}, {u"3112", 0x0C}, {u"  20", 0x01}, {u"  00", 0x09}, {u"  22", 0x05},
        {u"  3x", 0x00},              {u"  1", 0x08},  {u"31", 0x00},   {u"", 0x00},
    };
    for (const StatusCase &c : cases)
        EXPECT_EQ(ORMI1_StatusWord(c.Line), c.Word) << std::string(c.Line.begin(), c.Line.end());
}

namespace {

struct SizeCase {
    std::u16string Line;
    uint32_t MaxBufG, MaxBufM;
};

}  // namespace

TEST(ModuleBuffers, SizesComeFromTheSixthLine)
{
    // Lines of 16 characters, two codes plus 14 blanks. The case with 15 characters shows that a
    // shorter line sets both sizes to 0.
    const std::u16string blanks(14, u' ');
    const SizeCase cases[] = {
        {u"31" + blanks, 1048576, 262144}, {u"05" + blanks, 0, 4194304},  {u"24" + blanks, 524288, 2097152},
        {u"6A" + blanks, 0, 0},            {u"31" + blanks.substr(1), 0, 0}, {u"", 0, 0},
    };
    // One record serves every case, so each call must overwrite both sizes. When "6A" follows
    // "24", the expected zeros show that an unknown code clears the sizes of the previous case
    // instead of leaving them.
    Record r;
    for (const SizeCase &c : cases) {
        r.GD->ORMI1.Modul.Info.Text[5] = c.Line;
        ORMI1_SetMaxBuf(r.GD);
        EXPECT_EQ(r.GD->ORMI1.Modul.MaxBufG, c.MaxBufG) << c.Line.size();
        EXPECT_EQ(r.GD->ORMI1.Modul.MaxBufM, c.MaxBufM) << c.Line.size();
    }
    // The call must return when given a null record.
    ORMI1_SetMaxBuf(nullptr);
}

// The header's numbers are the interface: an application built against an
// older copy of it tests the same values.  The status bits are pinned by the
// table below, the device flags by the D2XX library's.
static_assert(VELTA3_RESPONSE_DELIVERED == 0 && VELTA3_RESPONSE_PENDING == 1 && VELTA3_RESPONSE_TIMEOUT == 2 &&
              VELTA3_RESPONSE_FAILED == 4);
// These are the same limits the tests above probe with 201.
static_assert(VELTA3_START_BIT == 1 && VELTA3_CLEAR_BIT == 1 && VELTA3_READ_TIMEOUT_MAX == 2000 &&
              VELTA3_NO_CHANNEL == 999 && VELTA3_MAX_COMMAND_WORDS == 200 && VELTA3_MAX_KR7_BYTES == 200);

namespace {

struct GlobalCase {
    const char *Name;
    uint32_t Chyba;
    uint16_t Trailer;
    bool InputFull;
    uint32_t Word;
};

}  // namespace

// Protocol error bit 1 maps to word bit 0, and bit 2 maps to word bit 1. A full input ring also
// sets word bit 1. Trailer bits 0x1800 move to 0x03000000, and other trailer bits are dropped.
// Error bit 4 or bit 8 sets 0x04000000.
TEST(GlobalStatus, FoldsTheProtocolBitsAndTheInputRing)
{
    const GlobalCase cases[] = {
        {"Clear", 0, 0, false, 0},
        {"BadPacket", 1, 0, false, 0x00000001},
        {"DidNotFit", 2, 0, false, 0x00000002},
        {"InputFull", 0, 0, true, 0x00000002},
        {"TrailerBits", 0, 0x1800, false, 0x03000000},
        {"OtherTrailerBits", 0, 0xE7FF, false, 0x00000000},
        {"ModuleErrorEitherSide", 4, 0, false, 0x04000000},
        {"ModuleErrorOutputSide", 8, 0, false, 0x04000000},
        {"Everything", 0xF, 0x1800, true, 0x07000003},
    };
    Record r;
    for (const GlobalCase &c : cases) {
        GD_Store(r.GD->KR7.ED.ChybaThread, c.Chyba);
        GD_Store(r.GD->KR7.ED.StatusPaketB, c.Trailer);
        // A Volno of 0 free entries means the input ring is full. A Volno equal to the whole
        // buffer size means it is empty.
        GD_Store(r.GD->ORMI1.ED.DataBufAD.Volno, c.InputFull ? 0u : uint32_t{GD_DATA_BUFFER_SIZE});
        // Each case sets all three inputs, so no state carries over from the previous case on the
        // shared record.
        EXPECT_EQ(ORMI1_GlobalStatusWord(r.GD), c.Word) << c.Name;
    }
}
