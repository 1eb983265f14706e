/* Channel A: the module answering KR7 queries. */
#include "sim_support.h"

#include <functional>

namespace {

// Head byte that opens an error micro-packet; in a framed answer it sits at index 2, right after
// 0xFA and the echoed ID.
constexpr uint8_t ERROR_HEAD = 0xF3;
constexpr size_t ERROR_ANSWER = 13; /* FA ID F3 + 6 nibbles + F7 lo hi FB */

// Fixture for channel A: the base class resets the simulator before the channel is opened by
// serial, so each test starts on a fresh bus with handle a ready, and the 1 ms read timeout from
// open_channel lets read_bytes poll.
class Kr7Test : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        a = open_channel("30012345A");
    }
    void TearDown() override
    {
        // The handle is closed before the base TearDown resets the simulator; after a reset old
        // handles are invalid (FT_Close then returns FT_INVALID_HANDLE, as the stream tests show),
        // so this order keeps the expectation true.
        EXPECT_EQ(FT_Close(a), FT_OK);
        SimTest::TearDown();
    }

    /* Sends a query and takes answer_len bytes; answers come whole, so
     * anything still queued after them is a fault. */
    bytes ask(const bytes &wire, size_t answer_len, double wait_ms = kAnswerMs)
    {
        EXPECT_EQ(write_all(a, wire), FT_OK);
        bytes got = read_bytes(a, answer_len, wait_ms);
        // FT_GetQueueStatus reports what still waits to be read; since answer_len is exact, any
        // leftover means the answer was longer than expected or a second answer came.
        uint32_t more = 0;
        EXPECT_EQ(FT_GetQueueStatus(a, &more), FT_OK);
        EXPECT_EQ(more, 0u) << "bytes after the answer";
        return got;
    }

    // Snapshot of the channel-A counters; nullptr in place of a serial works for channel A here,
    // while the serial of channel B is refused (see the last test).
    ftsim_a_stats stats()
    {
        ftsim_a_stats s = {};
        EXPECT_EQ(ftsim_a_stats_get(nullptr, &s), FTSIM_OK);
        return s;
    }

    FT_HANDLE a = nullptr;
};

// Capability query with ID 0x10, the same bytes wire_query(0x10, {0xE0}) builds: 0x10 + 0xE0 =
// 0xF0, sent low nibble first as 00 0F.
const bytes CAPABILITY_QUERY = {0xFF, 0xF8, 0x10, 0xE0, 0xF7, 0x00, 0x0F, 0xF9, 0xFF};

struct decoded_error {
    uint32_t err;
    uint32_t pozice;
};

// Decodes an error answer: after the F3 head come two nibbles of the error code and four of
// pozice, each low nibble first, so F3 05 00 04 00 00 00 gives err 5, pozice 4. Padding to seven
// bytes with zeros keeps the indexing in range when the answer is short or no error at all.
decoded_error error_of(const bytes &answer)
{
    bytes p = answer_payload(answer);
    p.resize(7, 0);
    return {p[1] + 16u * p[2], p[3] + 16u * p[4] + 256u * p[5] + 4096u * p[6]};
}

TEST_F(Kr7Test, WorkedQueriesGetTheirAnswers)
{
    // Register 0x34 is set so the generic read case has a known value: 0xA5 comes back as nibbles
    // 05 0A.
    ASSERT_EQ(ftsim_a_poke(nullptr, 0x34, 0xA5), FTSIM_OK);
    struct worked {
        const char *name;
        bytes wire;
        bytes answer; /* exact, or only the length and ID when empty */
        size_t length;
    };
    // Check sums are the byte sum from the ID on, low nibble first: firmware start 0x12 + 0xEB =
    // 0xFD gives 0D 0F, and its answer sums just the ID 0x12, giving 02 01. The generic read 20 14
    // 13 addresses 0x34 from nibbles 4 and 3.
    const worked cases[] = {
        {"capabilities", CAPABILITY_QUERY, {}, 38},
        {"identification", {0xFF, 0xF8, 0x11, 0xE1, 0xF7, 0x02, 0x0F, 0xF9, 0xFF}, {}, 262},
        {"firmware start", {0xFF, 0xF8, 0x12, 0xEB, 0xF7, 0x0D, 0x0F, 0xF9, 0xFF}, {0xFA, 0x12, 0xF7, 0x02, 0x01, 0xFB}, 6},
        {"reset", {0xFF, 0xF8, 0x13, 0xEF, 0xF7, 0x02, 0x00, 0xF9, 0xFF}, {0xFA, 0x13, 0xF7, 0x03, 0x01, 0xFB}, 6},
        {"generic read of 0x34",
         {0xFF, 0xF8, 0x14, 0x20, 0x14, 0x13, 0xF7, 0x0B, 0x05, 0xF9, 0xFF},
         {0xFA, 0x14, 0x05, 0x0A, 0xF7, 0x03, 0x02, 0xFB},
         8},
    };
    // Reading exactly the case's length lets ask flag any extra bytes; the answer must echo the
    // query ID at wire index 2.
    for (const worked &c : cases) {
        bytes got = ask(c.wire, c.length);
        EXPECT_EQ(got.size(), c.length) << c.name;
        EXPECT_TRUE(valid_answer(got, c.wire[2])) << c.name;
        if (!c.answer.empty()) {
            EXPECT_EQ(got, c.answer) << c.name;
        }
    }
    // One query of each kind was sent, so each kind counter is 1 and queries and answers are both
    // 5.
    ftsim_a_stats s = stats();
    EXPECT_EQ(s.queries, 5u);
    EXPECT_EQ(s.capabilities, 1u);
    EXPECT_EQ(s.identifications, 1u);
    EXPECT_EQ(s.firmware_starts, 1u);
    EXPECT_EQ(s.resets, 1u);
    EXPECT_EQ(s.generic, 1u);
    EXPECT_EQ(s.answers, 5u);
}

TEST_F(Kr7Test, CapabilitiesAreTheSetWords)
{
    bytes got = ask(CAPABILITY_QUERY, 38);
    ASSERT_TRUE(valid_answer(got, 0x10));
    /* The default ImpA is the worked capability example: 01 00 03 00 02 00 00 00. */
    EXPECT_EQ(bytes(got.begin() + 2, got.begin() + 10), (bytes{0x01, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00}));

    // Four arbitrary words, all ones among them, to show the 32 payload nibbles carry each word
    // unchanged.
    const uint32_t words[4] = {0x12345678u, 0x03E803E0u, 0x000000A8u, 0xFFFFFFFFu};
    ASSERT_EQ(ftsim_a_set_caps(nullptr, words[0], words[1], words[2], words[3]), FTSIM_OK);
    got = ask(wire_query(0x1F, {0xE0}), 38);
    ASSERT_TRUE(valid_answer(got, 0x1F));
    // 38 bytes are FA, ID, 32 nibbles, F7, two check-sum nibbles and FB; the 32 nibbles pair into
    // 16 bytes that read as four little-endian words.
    bytes b = nibble_pairs(answer_payload(got));
    ASSERT_EQ(b.size(), 16u);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(le32(b.data() + 4 * i), words[i]) << i;
}

TEST_F(Kr7Test, IdentificationCarries128CharactersOfTheSetText)
{
    // 262 bytes are 6 of framing plus 256 nibbles, that is 128 characters of text.
    bytes got = ask(wire_query(0x11, {0xE1}), 262);
    ASSERT_TRUE(valid_answer(got, 0x11));
    bytes text = nibble_pairs(answer_payload(got));
    ASSERT_EQ(text.size(), 128u);
    std::string s(text.begin(), text.end());
    EXPECT_EQ(s.substr(0, 16), "ORMI-300        ");
    EXPECT_EQ(s.substr(16, 16), "30012345        ");
    EXPECT_EQ(s.substr(112, 2), "31"); /* the sixth line: module buffer sizes */

    // Built with an explicit length so the embedded NUL and 0xFF are kept; the answer still
    // carries 128 characters, the six set bytes followed by spaces.
    std::string custom("TYP\0\xFFX", 6);
    ASSERT_EQ(ftsim_a_set_ident(nullptr, custom.data(), static_cast<uint32_t>(custom.size())), FTSIM_OK);
    text = nibble_pairs(answer_payload(ask(wire_query(0x12, {0xE1}), 262)));
    ASSERT_EQ(text.size(), 128u);
    EXPECT_EQ(std::string(text.begin(), text.begin() + 6), custom);
    EXPECT_EQ(text[6], ' ');
    EXPECT_EQ(text[127], ' ');
}

TEST_F(Kr7Test, DeviceCommandMicroPacketsReadAndWriteTheRegisters)
{
    // Address bytes 12 11 give nibbles 2 and 1, so the read below returns this 0x5A as nibbles 0A
    // 05, an 8-byte answer.
    ASSERT_EQ(ftsim_a_poke(nullptr, 0x12, 0x5A), FTSIM_OK);
    /* A read word for address 0x12 as it goes out with packet number 0. */
    const bytes read_12 = {0xFF, 0xF8, 0x10, 0x20, 0x12, 0x11, 0xF7, 0x03, 0x05, 0xF9, 0xFF};
    bytes got = ask(read_12, 8);
    ASSERT_TRUE(valid_answer(got, 0x10));
    EXPECT_EQ(nibble_pairs(answer_payload(got)), bytes{0x5A});

    /* Writing 0xA5 to 0x34 answers no payload. */
    got = ask(wire_query(0x11, {0x40, 0x14, 0x13, 0x05, 0x0A}), 6);
    ASSERT_TRUE(valid_answer(got, 0x11));
    EXPECT_EQ(got.size(), 6u);
    EXPECT_EQ(ftsim_a_peek(nullptr, 0x34), 0xA5);

    /* In order: write 0x77 to 0x12, read 0x12, wait, read 0x34. */
    got = ask(wire_query(0x12, {0x40, 0x12, 0x11, 0x07, 0x07, 0x20, 0x12, 0x11, 0x80, 0x20, 0x14, 0x13}), 10);
    ASSERT_TRUE(valid_answer(got, 0x12));
    EXPECT_EQ(nibble_pairs(answer_payload(got)), (bytes{0x77, 0xA5}));
    // generic counts queries, not micro-packets: three queries here, though the last held four
    // micro-packets.
    EXPECT_EQ(stats().generic, 3u);
}

TEST_F(Kr7Test, WaitMicroPacketsDelayTheAnswerByNPlusOneMs)
{
    struct wait_case {
        bytes payload;
        double at_least_ms;
        size_t answer_len;
    };
    // A wait head 0x8n waits n + 1 ms: 0x87 gives 8, 0x8F then 0x80 give 16 + 1 = 17, 0x83 gives
    // 4, and the read in the last case makes its answer 8 bytes. Only lower bounds are checked,
    // since timers may run late.
    const wait_case cases[] = {
        {{0x87}, 8, 6},
        {{0x8F, 0x80}, 17, 6},
        {{0x20, 0x12, 0x11, 0x83}, 4, 8},
    };
    uint8_t id = 0x10;
    for (const wait_case &c : cases) {
        auto t0 = test_clock::now();
        bytes got = ask(wire_query(id, c.payload), c.answer_len);
        EXPECT_GE(ms_since(t0), c.at_least_ms);
        EXPECT_TRUE(valid_answer(got, id));
        EXPECT_EQ(got.size(), c.answer_len);
        id++;
    }
}

TEST_F(Kr7Test, EveryPacketIdIsEchoed)
{
    // All sixteen IDs 0x10 to 0x1F must be echoed; 0xEB is the firmware-start head, which answers
    // 6 bytes.
    for (uint8_t id = 0x10; id <= 0x1F; id++) {
        bytes got = ask(wire_query(id, {0xEB}), 6);
        EXPECT_TRUE(valid_answer(got, id));
    }
}

TEST_F(Kr7Test, QueriesItCannotInterpretGetAnErrorMicroPacket)
{
    struct bad_query {
        const char *name;
        bytes wire;
        uint8_t answer_id;
        uint32_t err;
        uint32_t pozice;
    };
    // pozice counts wire bytes from F8 as 0, so the ID is 1 and the payload starts at 2: a read
    // cut short after 20 14 is caught at 4, where F7 came in place of the second address byte. In
    // the ID-byte case the sum 0x20 + 0xE0 = 0x100 gives 00 00 and is right, so only the ID is at
    // fault; its answer carries ID 0x10.
    const bad_query cases[] = {
        {"check sum", {0xFF, 0xF8, 0x10, 0xE0, 0xF7, 0x01, 0x0F, 0xF9, 0xFF}, 0x10, FTSIM_ERR_CHECKSUM, 4},
        {"ID byte", {0xFF, 0xF8, 0x20, 0xE0, 0xF7, 0x00, 0x00, 0xF9, 0xFF}, 0x10, FTSIM_ERR_FRAME, 1},
        {"no check-sum head", {0xFF, 0xF8, 0x10, 0xE0, 0x00, 0x01, 0x02, 0xF9, 0xFF}, 0x10, FTSIM_ERR_FRAME, 3},
        {"empty payload", wire_query(0x13, {}), 0x13, FTSIM_ERR_COMMAND, 2},
        {"byte after a command head", wire_query(0x14, {0xE0, 0x00}), 0x14, FTSIM_ERR_COMMAND, 3},
        {"read cut short", wire_query(0x15, {0x20, 0x14}), 0x15, FTSIM_ERR_MICROPACKET, 4},
        {"address not 0x1n", wire_query(0x16, {0x20, 0x04, 0x13}), 0x16, FTSIM_ERR_MICROPACKET, 3},
        {"data not a nibble", wire_query(0x17, {0x40, 0x14, 0x13, 0x15, 0x0A}), 0x17, FTSIM_ERR_MICROPACKET, 5},
        {"head after good packets", wire_query(0x18, {0x80, 0x20, 0x14, 0x13, 0x30}), 0x18, FTSIM_ERR_MICROPACKET,
         6},
    };
    // Each refused query adds one to the error counter, checked after every case.
    uint32_t errors = 0;
    for (const bad_query &c : cases) {
        bytes got = ask(c.wire, ERROR_ANSWER);
        ASSERT_TRUE(valid_answer(got, c.answer_id)) << c.name;
        ASSERT_EQ(got.size(), ERROR_ANSWER) << c.name;
        EXPECT_EQ(got[2], ERROR_HEAD) << c.name;
        decoded_error e = error_of(got);
        EXPECT_EQ(e.err, c.err) << c.name;
        EXPECT_EQ(e.pozice, c.pozice) << c.name;
        EXPECT_EQ(stats().errors, ++errors) << c.name;
    }
    EXPECT_EQ(ftsim_a_peek(nullptr, 0x14), 0); /* nothing of a refused query was carried out */
    // last_err holds the code of the latest refusal, that of the last case.
    EXPECT_EQ(stats().last_err, FTSIM_ERR_MICROPACKET);
}

TEST_F(Kr7Test, RawQueriesGetTheFixedAnswerOrTheResponders)
{
    // This payload is handled as a raw query: FTSIM_RAW_DEFAULT_ANSWER comes back as the payload,
    // 10 bytes in all, so it is four bytes long.
    const bytes raw = {0x55, 0x66, 0xF3};
    bytes got = ask(wire_query(0x10, raw), 10);
    ASSERT_TRUE(valid_answer(got, 0x10));
    EXPECT_EQ(answer_payload(got), bytes(FTSIM_RAW_DEFAULT_ANSWER));

    const bytes not_nibbles = {0x7F, 0xE0};
    // The fixed answer is sent as set even when its bytes are not nibbles: 8 bytes are 6 of
    // framing plus 2.
    ASSERT_EQ(ftsim_a_set_raw_answer(nullptr, not_nibbles.data(), 2), FTSIM_OK);
    EXPECT_EQ(answer_payload(ask(wire_query(0x11, raw), 8)), not_nibbles);
    // A null, empty answer leaves only the 6 framing bytes.
    ASSERT_EQ(ftsim_a_set_raw_answer(nullptr, nullptr, 0), FTSIM_OK);
    EXPECT_EQ(ask(wire_query(0x12, raw), 6).size(), 6u);

    struct responder_case {
        const char *name;
        ftsim_raw_responder fn;
        size_t answer_len;
    };
    // A responder writes the answer payload to out and returns its length; FTSIM_RAW_REFUSE turns
    // the query into an error answer with FTSIM_ERR_RAW, and FTSIM_RAW_SILENT sends nothing.
    // Reversing the 3-byte query gives a 9-byte answer.
    const responder_case cases[] = {
        {"reversed echo",
         [](void *, const uint8_t *p, uint32_t n, uint8_t *out, uint32_t) {
             for (uint32_t i = 0; i < n; i++)
                 out[i] = p[n - 1 - i];
             return static_cast<int>(n);
         },
         9},
        {"refusal", [](void *, const uint8_t *, uint32_t, uint8_t *, uint32_t) { return FTSIM_RAW_REFUSE; },
         ERROR_ANSWER},
        {"silence", [](void *, const uint8_t *, uint32_t, uint8_t *, uint32_t) { return FTSIM_RAW_SILENT; }, 0},
    };
    uint8_t id = 0x13;
    for (const responder_case &c : cases) {
        ASSERT_EQ(ftsim_a_set_raw_responder(nullptr, c.fn, nullptr), FTSIM_OK);
        bool silent = c.answer_len == 0;
        // For silence one byte is asked for with a 60 ms wait, and none must come.
        got = ask(wire_query(id, raw), silent ? 1 : c.answer_len, silent ? 60 : kAnswerMs);
        ASSERT_EQ(got.size(), c.answer_len) << c.name;
        if (c.answer_len == 9) {
            EXPECT_EQ(answer_payload(got), (bytes{0xF3, 0x66, 0x55})) << c.name;
        } else if (c.answer_len == ERROR_ANSWER) {
            EXPECT_EQ(error_of(got).err, uint32_t{FTSIM_ERR_RAW}) << c.name;
        }
        id++;
    }
    // Three queries to the fixed answer and three to responders, the refused and silent ones
    // included, make 6.
    EXPECT_EQ(stats().raw, 6u);
}

TEST_F(Kr7Test, AnswerFaultsHitTheNextAnswersOnly)
{
    struct fault_case {
        const char *name;
        ftsim_answer_fault fault;
        uint32_t arg;
        size_t length;
        std::function<void(const bytes &)> check;
    };
    // The wrong check sum is the right one plus 1: its nibbles sit at indices 35 (low) and 36
    // (high) of the 38 bytes, and the sum covers indices 1 to 33. Short and long answers keep
    // valid framing with one byte fewer or more, trailing adds arg zero bytes after a good answer,
    // and the error fault carries arg as its code.
    const fault_case cases[] = {
        {"wrong ID", FTSIM_ANSWER_WRONG_ID, 0, 38, [](const bytes &g) { EXPECT_TRUE(valid_answer(g, 0x11)); }},
        {"wrong check sum", FTSIM_ANSWER_WRONG_CHECKSUM, 0, 38,
         [](const bytes &g) {
             EXPECT_FALSE(valid_answer(g, 0x10));
             EXPECT_EQ(static_cast<uint8_t>(g[36] * 16 + g[35]), static_cast<uint8_t>(sum8(g.data() + 1, 33) + 1));
         }},
        {"short", FTSIM_ANSWER_SHORT, 0, 37, [](const bytes &g) { EXPECT_TRUE(valid_answer(g, 0x10)); }},
        {"long", FTSIM_ANSWER_LONG, 0, 39, [](const bytes &g) { EXPECT_TRUE(valid_answer(g, 0x10)); }},
        {"trailing bytes", FTSIM_ANSWER_TRAILING, 2, 40,
         [](const bytes &g) {
             EXPECT_TRUE(valid_answer(bytes(g.begin(), g.begin() + 38), 0x10));
             EXPECT_EQ(g[38] | g[39], 0);
         }},
        {"error micro-packet", FTSIM_ANSWER_ERROR, 37, ERROR_ANSWER,
         [](const bytes &g) {
             EXPECT_TRUE(valid_answer(g, 0x10));
             EXPECT_EQ(g[2], ERROR_HEAD);
             EXPECT_EQ(error_of(g).err, 37u);
         }},
        {"no answer", FTSIM_ANSWER_NONE, 0, 0, [](const bytes &) {}},
    };
    for (const fault_case &c : cases) {
        // Each fault is armed for FTSIM_ONCE and then for 2 answers; the inner loop sends that
        // many queries, and the query after them must get a normal answer, which shows the fault
        // is spent.
        for (uint32_t times : {FTSIM_ONCE, 2u}) {
            ASSERT_EQ(ftsim_a_fault(nullptr, c.fault, times, c.arg), FTSIM_OK);
            for (uint32_t i = 0; i < times; i++) {
                // With no answer expected, one byte is asked for with a 60 ms wait, and the result
                // must be empty.
                bytes got = c.length == 0 ? ask(CAPABILITY_QUERY, 1, 60) : ask(CAPABILITY_QUERY, c.length);
                ASSERT_EQ(got.size(), c.length) << c.name;
                c.check(got);
            }
            bytes normal = ask(CAPABILITY_QUERY, 38);
            EXPECT_EQ(normal.size(), 38u) << c.name << " after " << times;
            EXPECT_TRUE(valid_answer(normal, 0x10)) << c.name;
        }
    }
}

TEST_F(Kr7Test, AnswerFaultsAimedAtOneHeadSpareTheOthers)
{
    const bytes IDENTIFICATION_QUERY = {0xFF, 0xF8, 0x11, 0xE1, 0xF7, 0x02, 0x0F, 0xF9, 0xFF};
    // The fault is aimed at the identification head 0xE1, so the capability query passes unharmed
    // and does not use up the one fault.
    ASSERT_EQ(ftsim_a_fault_head(nullptr, 0xE1), FTSIM_OK);
    ASSERT_EQ(ftsim_a_fault(nullptr, FTSIM_ANSWER_ERROR, FTSIM_ONCE, 5), FTSIM_OK);
    EXPECT_TRUE(valid_answer(ask(CAPABILITY_QUERY, 38), 0x10)) << "not the aimed head: untouched";
    const bytes refused = ask(IDENTIFICATION_QUERY, ERROR_ANSWER);
    ASSERT_EQ(refused.size(), ERROR_ANSWER);
    EXPECT_EQ(refused[2], ERROR_HEAD);
    EXPECT_EQ(ask(IDENTIFICATION_QUERY, 262).size(), 262u) << "the one fault is used up";
}

TEST_F(Kr7Test, AnswerDelayAndAlwaysFaults)
{
    // FTSIM_ALWAYS delays every answer by at least 40 ms until the fault is set again with a count
    // of 0.
    ASSERT_EQ(ftsim_a_fault(nullptr, FTSIM_ANSWER_DELAY, FTSIM_ALWAYS, 40), FTSIM_OK);
    for (int i = 0; i < 2; i++) {
        auto t0 = test_clock::now();
        ASSERT_EQ(write_all(a, CAPABILITY_QUERY), FT_OK);
        EXPECT_EQ(read_bytes(a, 38).size(), 38u);
        EXPECT_GE(ms_since(t0), 40.0);
    }
    ASSERT_EQ(ftsim_a_fault(nullptr, FTSIM_ANSWER_DELAY, 0, 0), FTSIM_OK);
    EXPECT_EQ(ask(CAPABILITY_QUERY, 38).size(), 38u);
}

TEST_F(Kr7Test, EveryByteWrittenIsKeptAndQueriesMaySpanWrites)
{
    // The query is split across four writes with a stray byte before and after it; all 13 bytes
    // must be kept in order, while only one query is counted and answered.
    const std::vector<bytes> pieces = {{0x33, 0xFF}, {0xF8, 0x10}, {0xE0, 0xF7, 0x00}, {0x0F, 0xF9, 0xFF, 0x44}};
    bytes all;
    for (const bytes &p : pieces) {
        ASSERT_EQ(write_all(a, p), FT_OK);
        all.insert(all.end(), p.begin(), p.end());
    }
    bytes got = read_bytes(a, 38);
    EXPECT_EQ(got.size(), 38u);
    EXPECT_TRUE(valid_answer(got, 0x10));
    bytes kept(64);
    // The call returns how many host bytes are kept, 13 here, and copies them into the 64-byte
    // buffer.
    ASSERT_EQ(ftsim_a_host_bytes(nullptr, kept.data(), static_cast<uint32_t>(kept.size())), all.size());
    kept.resize(all.size());
    EXPECT_EQ(kept, all);
    EXPECT_EQ(stats().queries, 1u);
    ASSERT_EQ(ftsim_a_clear_host_bytes(nullptr), FTSIM_OK);
    // After clearing, a null buffer of size 0 reads the count, which must be 0.
    EXPECT_EQ(ftsim_a_host_bytes(nullptr, nullptr, 0), 0u);
}

TEST_F(Kr7Test, TransmitRateDelaysTheAnswer)
{
    // 1000 bytes a second is one byte a millisecond.
    ASSERT_EQ(ftsim_set_tx_rate("30012345A", 1000), FTSIM_OK);
    auto t0 = test_clock::now();
    bytes got = ask(CAPABILITY_QUERY, 38);
    EXPECT_GE(ms_since(t0), 7.99); /* eight bytes up to the 0xF9 at one a millisecond */
    EXPECT_TRUE(valid_answer(got, 0x10));
}

TEST_F(Kr7Test, ControlOfAChannelOfTheWrongKindIsRefused)
{
    EXPECT_EQ(ftsim_a_poke("30012345B", 0, 0), FTSIM_ENOCHANNEL);
    EXPECT_EQ(ftsim_a_peek("nonesuch", 0), FTSIM_ENOCHANNEL);
    // FTSIM_ANSWER_FAULT_COUNT is past the fault kinds, so it is refused as an invalid argument.
    EXPECT_EQ(ftsim_a_fault(nullptr, FTSIM_ANSWER_FAULT_COUNT, 1, 0), FTSIM_EINVAL);
}

} // namespace
