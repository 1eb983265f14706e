// Device commands, raw protocol commands, their callbacks, and the status and
// reset requests, through the C interface against the simulated module.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "device_support.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const uint32_t kRead = 0x20000000u, kWrite = 0x40000000u, kWait = 0x80000000u;

uint32_t ReadWord(uint8_t address, uint8_t data = 0) { return kRead | uint32_t{address} << 8 | data; }
uint32_t WriteWord(uint8_t address, uint8_t data) { return kWrite | uint32_t{address} << 8 | data; }

// The outcome of a read export.
struct Response {
    uint32_t Result = 0, CommandID = 0, Len = 0, Status = 0;
    std::vector<uint32_t> Words = std::vector<uint32_t>(200, 0xEEEEEEEEu);
    Bytes Raw = Bytes(200, 0xEE);
};

Response ReadCommand(uint32_t h, uint32_t timeout)
{
    Response r;
    r.Result = VELTA3_ReadCommandResponse(h, timeout, &r.CommandID, r.Words.data(), &r.Len, &r.Status);
    r.Words.resize(r.Len);
    return r;
}

Response ReadRaw(uint32_t h, uint32_t timeout)
{
    Response r;
    r.Result = VELTA3_ReadKR7CommandResponse(h, timeout, &r.CommandID, r.Raw.data(), &r.Len, &r.Status);
    r.Raw.resize(r.Len);
    return r;
}

// Reads again while the command is pending, until it has ended.
template <typename Read>
Response Ended(Read read)
{
    Response r;
    Eventually([&] { return (r = read(VELTA3_READ_TIMEOUT_MAX)).Status != VELTA3_RESPONSE_PENDING; });
    return r;
}

Response ReadCommand(uint32_t h)
{
    return Ended([h](uint32_t timeout) { return ReadCommand(h, timeout); });
}

Response ReadRaw(uint32_t h)
{
    return Ended([h](uint32_t timeout) { return ReadRaw(h, timeout); });
}

uint32_t Send(uint32_t h, uint32_t id, const std::vector<uint32_t> &words)
{
    return VELTA3_SendCommand(h, id, words.data(), static_cast<uint32_t>(words.size()));
}

uint32_t SendRaw(uint32_t h, uint32_t id, const Bytes &bytes, uint32_t responseLen, uint32_t timeout = kAnswerMs)
{
    return VELTA3_SendKR7Command(h, id, bytes.data(), static_cast<uint32_t>(bytes.size()), responseLen, timeout);
}

Bytes HostBytes()
{
    Bytes b(1 << 20);
    b.resize(ftsim_a_host_bytes(nullptr, b.data(), static_cast<uint32_t>(b.size())));
    return b;
}

// A raw payload the simulated module takes for a raw query.
const Bytes kRawQuery = {0x01, 0x02, 0x03};

class Commands : public OpenDevice {};
class NoDevice : public DeviceTest {};
// Scanned only: each test opens the module itself.
class Scanned : public DeviceTest {};

}  // namespace

TEST_F(Commands, ReadWordsComeBackWithTheAnsweredBytesAdded)
{
    ftsim_a_poke(nullptr, 0x12, 0x5A);
    ftsim_a_poke(nullptr, 0x34, 0x01);
    // Data field 0 takes the byte in bits 0-7; data field 0xFF carries into the address.
    const std::vector<uint32_t> words = {ReadWord(0x12), WriteWord(0x40, 0x77), kWait | 3, ReadWord(0x34, 0xFF)};
    ASSERT_EQ(Send(Handle, 0xC0DE, words), 0u);
    const Response r = ReadCommand(Handle);
    EXPECT_EQ(r.Result, 0u);
    EXPECT_EQ(r.Status, VELTA3_RESPONSE_DELIVERED);
    EXPECT_EQ(r.CommandID, 0xC0DEu);
    EXPECT_EQ(r.Words, (std::vector<uint32_t>{0x2000125Au, words[1], words[2], 0x20003500u}));
    EXPECT_EQ(ftsim_a_peek(nullptr, 0x40), 0x77);
    ASSERT_TRUE(Eventually([] { return Recorded().Count() == 1; }));
    EXPECT_EQ(Recorded().Get()[0], (Call{Handle, VELTA3_CALLBACK_COMMAND, 0xC0DE}));
    // The last lines of both threads may follow the callback.
    for (const char *line : {"Thread A - povel Send", "Thread A - povel Send - callback", "Thread A - povel Send - OK",
                             "Thread C - callback Send", "Thread C - callback Send - OK"})
        EXPECT_TRUE(Eventually([&] { return Logged("Info   ", line); })) << line;
    EXPECT_TRUE(Logged("Detail ", "ReadCommandResponse (commandID=49374, responseLen=4, responseStatus=0)"));
}

// Fewer answer bytes than read words: the command failed, and no read word
// is made up from the bytes of the command before.
TEST_F(Commands, AnAnswerShortOfItsReadWordsIsAFailedCommand)
{
    ftsim_a_poke(nullptr, 0x12, 0x5A);
    ftsim_a_poke(nullptr, 0x13, 0x6B);
    const std::vector<uint32_t> words = {ReadWord(0x12), ReadWord(0x13)};
    ASSERT_EQ(Send(Handle, 1, words), 0u);
    ASSERT_EQ(ReadCommand(Handle).Words, (std::vector<uint32_t>{0x2000125Au, 0x2000136Bu}));
    // Its callback first: one pending call per kind would take both in one.
    ASSERT_TRUE(Eventually([] { return Recorded().Count() == 1; }));
    // Two nibbles fewer: one decoded byte for two read words.
    ftsim_a_fault(nullptr, FTSIM_ANSWER_SHORT, FTSIM_ONCE, 2);
    ASSERT_EQ(Send(Handle, 2, words), 0u);
    const Response r = ReadCommand(Handle);
    EXPECT_EQ(r.Result, 0u);
    EXPECT_EQ(r.Status, VELTA3_RESPONSE_FAILED);
    EXPECT_EQ(r.Len, 0u);
    EXPECT_TRUE(Logged("Detail ", "ReadCommandResponse (commandID=2, responseLen=0, responseStatus=4)"));
    ASSERT_TRUE(Eventually([] { return Recorded().Count() == 2; }));
    EXPECT_EQ(Recorded().Get()[1], (Call{Handle, VELTA3_CALLBACK_COMMAND, 2}));
    // An answer that holds the bytes is delivered again.
    ASSERT_EQ(Send(Handle, 3, words), 0u);
    EXPECT_EQ(ReadCommand(Handle).Status, VELTA3_RESPONSE_DELIVERED);
}

TEST_F(Commands, WriteAndWaitWordsGoOutAsTheirMicroPackets)
{
    ftsim_a_clear_host_bytes(nullptr);
    ASSERT_EQ(Send(Handle, 1, {WriteWord(0x34, 0xA5), kWait | 0xF7, kWait | 0x00}), 0u);
    EXPECT_EQ(ReadCommand(Handle).Status, VELTA3_RESPONSE_DELIVERED);
    const Bytes host = HostBytes();
    // FF F8 id payload F7 sum-nibbles F9 FF, the sum over id and payload.
    const Bytes payload = {0x40, 0x14, 0x13, 0x05, 0x0A, 0x87, 0x80};
    ASSERT_GE(host.size(), payload.size() + 8);
    const uint8_t id = host[2];
    uint8_t sum = id;
    for (uint8_t b : payload)
        sum = static_cast<uint8_t>(sum + b);
    Bytes frame = {0xFF, 0xF8, id};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.insert(frame.end(), {0xF7, static_cast<uint8_t>(sum & 0x0F), static_cast<uint8_t>(sum >> 4), 0xF9, 0xFF});
    EXPECT_EQ(host, frame);
    EXPECT_EQ(ftsim_a_peek(nullptr, 0x34), 0xA5);
}

TEST_F(Commands, EncodedPayloadsBeyondTheChannelRingFailWithoutAByteSent)
{
    ftsim_a_clear_host_bytes(nullptr);
    std::vector<uint32_t> words(199, WriteWord(0x01, 0x02));
    ASSERT_EQ(Send(Handle, 2, words), 0u) << "accepted, then failed by the protocol layer";
    EXPECT_EQ(ReadCommand(Handle).Status, VELTA3_RESPONSE_FAILED);
    EXPECT_TRUE(HostBytes().empty());
    // Thread C keeps one completion per kind: the next one must not take its place.
    ASSERT_TRUE(Eventually([] { return Recorded().Count() == 1; }));
    // 198 write words and two waits: 992 bytes, the most that fits.
    words.resize(198);
    words.insert(words.end(), {kWait, kWait});
    ASSERT_EQ(Send(Handle, 3, words), 0u);
    EXPECT_EQ(ReadCommand(Handle).Status, VELTA3_RESPONSE_DELIVERED);
    EXPECT_EQ(HostBytes().size(), 992u + 8u) << "the framed query fills the 1000-byte ring";
    ASSERT_TRUE(Eventually([] { return Recorded().Count() == 2; }));
}

TEST_F(Commands, ASecondCommandOfAKindIsRefusedWhileTheFirstIsPending)
{
    // The module takes 1.6 s over these waits; the raw command waits behind them.
    const std::vector<uint32_t> slow(100, kWait | 0x0F);
    ASSERT_EQ(Send(Handle, 1, slow), 0u);
    ASSERT_EQ(SendRaw(Handle, 2, kRawQuery, 4), 0u);
    EXPECT_EQ(Send(Handle, 3, {ReadWord(0)}), VELTA3_NOT_POSSIBLE_NOW);
    EXPECT_EQ(SendRaw(Handle, 4, kRawQuery, 4), VELTA3_NOT_POSSIBLE_NOW);
    // The raw limits are tested in two steps around the pending test.
    const Bytes long500(500, 0x01), long1063(1063, 0x01);
    EXPECT_EQ(SendRaw(Handle, 5, long500, 4), VELTA3_NOT_POSSIBLE_NOW);
    EXPECT_EQ(SendRaw(Handle, 5, long1063, 4), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(SendRaw(Handle, 5, kRawQuery, 1063), VELTA3_PARAMETER_ERROR);
    const Response pending = ReadCommand(Handle, 0);
    EXPECT_EQ(pending.Result, 0u);
    EXPECT_EQ(pending.Status, VELTA3_RESPONSE_PENDING);
    EXPECT_EQ(pending.Len, 0u);
    EXPECT_EQ(pending.CommandID, 1u);

    ASSERT_TRUE(Eventually([&] { return ReadCommand(Handle, 0).Status != VELTA3_RESPONSE_PENDING; }, 20000));
    EXPECT_EQ(ReadCommand(Handle, 0).Status, VELTA3_RESPONSE_DELIVERED);
    ASSERT_TRUE(Eventually([&] { return ReadRaw(Handle, 0).Status != VELTA3_RESPONSE_PENDING; }, 20000));
    EXPECT_EQ(ReadRaw(Handle, 0).Status, VELTA3_RESPONSE_DELIVERED);
    EXPECT_EQ(SendRaw(Handle, 6, long500, 4), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(SendRaw(Handle, 6, kRawQuery, VELTA3_MAX_KR7_BYTES + 1), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(Send(Handle, 7, {ReadWord(0)}), 0u) << "accepted once the first has ended";
    EXPECT_EQ(ReadCommand(Handle).CommandID, 7u);

    for (const char *line : {"SendCommand - FUNKCI JESTE NELZE PROVEST", "SendKR7Command - FUNKCI JESTE NELZE PROVEST",
                             "ReadCommandResponse - UDAJE JESTE NEDOSTUPNE"})
        EXPECT_TRUE(Logged("Warning", line)) << line;
}

namespace {

struct RawCase {
    const char *Name;
    Bytes Answer;
    uint32_t ResponseLen;
    uint32_t Status;  // responseStatus
    Bytes Delivered;
};

void PrintTo(const RawCase &c, std::ostream *os) { *os << c.Name; }

const RawCase RawCases[] = {
    {"Answered", {0x01, 0x02, 0x03, 0x04}, 4, VELTA3_RESPONSE_DELIVERED, {0x01, 0x02, 0x03, 0x04}},
    {"EmptyAnswer", {}, 0, VELTA3_RESPONSE_DELIVERED, {}},
    {"WrongLength", {0x01, 0x02, 0x03, 0x04}, 3, VELTA3_RESPONSE_FAILED, {}},
};

class RawCommands : public OpenDevice, public ::testing::WithParamInterface<RawCase> {};

}  // namespace

TEST_P(RawCommands, DeliverTheAnswerAsReceivedAndCallBackWithTypeOne)
{
    const RawCase &c = GetParam();
    ftsim_a_set_raw_answer(nullptr, c.Answer.data(), static_cast<uint32_t>(c.Answer.size()));
    ASSERT_EQ(SendRaw(Handle, 0xAB, kRawQuery, c.ResponseLen), 0u);
    const Response r = ReadRaw(Handle);
    EXPECT_EQ(r.Result, 0u);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.CommandID, 0xABu);
    EXPECT_EQ(r.Raw, c.Delivered);
    ASSERT_TRUE(Eventually([] { return Recorded().Count() == 1; }));
    EXPECT_EQ(Recorded().Get()[0], (Call{Handle, VELTA3_CALLBACK_KR7COMMAND, 0xAB}));
    EXPECT_TRUE(Logged("Info   ", "Thread A - povel SendKR7 - callback"));
}

INSTANTIATE_TEST_SUITE_P(, RawCommands, ::testing::ValuesIn(RawCases),
                         [](const auto &p) { return std::string(p.param.Name); });

namespace {

// A listed byte row: the first n bytes, each as two hex digits and a blank.
std::string ListedBytes(Bytes b, size_t n)
{
    b.resize(n, 0);
    std::string out;
    char digits[4];
    for (uint8_t v : b) {
        std::snprintf(digits, sizeof digits, "%02X ", v);
        out += digits;
    }
    return out;
}

}  // namespace

// A shorter query or answer overwrites only its own bytes of the slot, and a
// failed command leaves the answer bytes as they were.
TEST_F(Commands, TheRawSlotKeepsTheBytesBeyondWhatTravelled)
{
    struct Step {
        Bytes Query, Answer;
        uint32_t ResponseLen, Status;
        Bytes Dotaz, Odpoved;  // the slot's bytes listed afterwards
    };
    const Step steps[] = {
        {{0x31, 0x32, 0x33, 0x34, 0x35}, {0xA1, 0xA2, 0xA3, 0xA4}, 4, VELTA3_RESPONSE_DELIVERED,
         {0x31, 0x32, 0x33, 0x34, 0x35}, {0xA1, 0xA2, 0xA3, 0xA4}},
        {{0x41, 0x42}, {0xB1, 0xB2}, 2, VELTA3_RESPONSE_DELIVERED, {0x41, 0x42, 0x33, 0x34, 0x35},
         {0xB1, 0xB2, 0xA3, 0xA4}},
        {{0x51}, {0xC1, 0xC2, 0xC3, 0xC4}, 3, VELTA3_RESPONSE_FAILED, {0x51, 0x42, 0x33, 0x34, 0x35},
         {0xB1, 0xB2, 0xA3, 0xA4}},
    };
    uint32_t id = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE("command " + std::to_string(id));
        ftsim_a_set_raw_answer(nullptr, step.Answer.data(), static_cast<uint32_t>(step.Answer.size()));
        ASSERT_EQ(SendRaw(Handle, id, step.Query, step.ResponseLen), 0u);
        const Response r = ReadRaw(Handle);
        EXPECT_EQ(r.CommandID, id++);
        EXPECT_EQ(r.Status, step.Status);
        EXPECT_TRUE(Listed(Handle, "Modul.SendKR7.PovelRAW.Dotaz=" + ListedBytes(step.Dotaz, 27)));
        EXPECT_TRUE(Listed(Handle, "Modul.SendKR7.PovelRAW.Odpoved=" + ListedBytes(step.Odpoved, 27)));
    }
}

namespace {

// The first call blocks until released, so that later completions pile up.
std::atomic<bool> gRelease{false};

void VELTA3_CALL BlockingCall(uint32_t hndl, uint32_t typeCB, uint32_t commandID)
{
    RecordCall(hndl, typeCB, commandID);
    if (Recorded().Count() == 1)
        Eventually([] { return gRelease.load(); });
}

}  // namespace

TEST_F(Scanned, OnePendingCallPerKindCarriesTheLastIdentifier)
{
    ASSERT_EQ(VELTA3_Open(Handle, 0, BlockingCall), 0u);
    ASSERT_EQ(Send(Handle, 1, {ReadWord(0)}), 0u);
    ASSERT_TRUE(Eventually([] { return Recorded().Count() == 1; }));
    for (uint32_t id : {2u, 3u}) {
        ASSERT_EQ(Send(Handle, id, {ReadWord(0)}), 0u);
        EXPECT_EQ(ReadCommand(Handle).Status, VELTA3_RESPONSE_DELIVERED);
    }
    ASSERT_EQ(SendRaw(Handle, 4, kRawQuery, 4), 0u);
    EXPECT_EQ(ReadRaw(Handle).Status, VELTA3_RESPONSE_DELIVERED);
    // Thread A posts the raw completion after the response, then logs this.
    ASSERT_TRUE(Eventually([] { return Logged("Info   ", "Thread A - povel SendKR7 - OK"); }));
    gRelease = true;
    ASSERT_TRUE(Eventually([] { return Recorded().Count() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The pass that was held up goes on with the raw slot, the next one takes
    // the device-command slot, which kept only the last identifier.
    EXPECT_EQ(Recorded().Get(), (std::vector<Call>{{Handle, VELTA3_CALLBACK_COMMAND, 1},
                                                   {Handle, VELTA3_CALLBACK_KR7COMMAND, 4},
                                                   {Handle, VELTA3_CALLBACK_COMMAND, 3}}));
}

TEST_F(NoDevice, CommandsWithNoDeviceEndByTheirTimeout)
{
    // A callback stays registered across a close.
    ASSERT_EQ(VELTA3_Open(Handle, 0, RecordCall), 0u);
    ASSERT_EQ(VELTA3_Close(Handle), 0u);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Send(Handle, 5, {kWait | 0x0F}), 0u);
    ASSERT_EQ(SendRaw(Handle, 6, kRawQuery, 4, 50), 0u);
    const Response command = ReadCommand(Handle);
    EXPECT_EQ(command.Status, VELTA3_RESPONSE_TIMEOUT);
    EXPECT_GE(MsSince(start), 1000u);
    EXPECT_TRUE(Logged("Warning", "Thread A - povel Send - TIMEOUT"));
    Response raw;
    ASSERT_TRUE(Eventually([&] { return (raw = ReadRaw(Handle, 0)).Status != VELTA3_RESPONSE_PENDING; }));
    EXPECT_EQ(raw.Status, VELTA3_RESPONSE_TIMEOUT);
    EXPECT_EQ(raw.Len, 0u);
    EXPECT_TRUE(Logged("Warning", "Thread A - povel SendKR7 - TIMEOUT"));
    EXPECT_TRUE(Eventually([] { return Logged("Info   ", "Thread A - povel SendKR7 - OK"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Recorded().Get(), (std::vector<Call>{{Handle, VELTA3_CALLBACK_COMMAND, 5}}))
        << "a raw command that timed out gets no callback";
}

TEST_F(Commands, AModuleThatStopsAnsweringFailsTheRequests)
{
    ftsim_a_fault(nullptr, FTSIM_ANSWER_NONE, FTSIM_ALWAYS, 0);
    ASSERT_EQ(Send(Handle, 9, {ReadWord(0)}), 0u);
    // The protocol's own time-out (1000 ms) usually ends a request before
    // thread A's (1100 ms); on a loaded machine either may come first.
    const uint32_t failed = ReadCommand(Handle).Status;
    EXPECT_TRUE(failed == VELTA3_RESPONSE_FAILED || failed == VELTA3_RESPONSE_TIMEOUT) << failed;
    ASSERT_TRUE(Eventually([] { return Recorded().Count() == 1; }));
    uint32_t status = 0xFFFF;
    EXPECT_EQ(VELTA3_GetDeviceStatus(Handle, &status), VELTA3_DEVICE_FAILURE);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(Logged("Warning", "GetDeviceStatus - povel Info - CHYBNA ODPOVED") ||
                Logged("Warning", "GetDeviceStatus - povel Info - TIMEOUT"));
}

TEST_F(NoDevice, ReadsBeforeAnySendDeliverNothing)
{
    for (const Response &r : {ReadCommand(Handle, 0), ReadRaw(Handle, 0)}) {
        EXPECT_EQ(r.Result, 0u);
        EXPECT_EQ(r.Status, VELTA3_RESPONSE_DELIVERED);
        EXPECT_EQ(r.Len, 0u);
        EXPECT_EQ(r.CommandID, 0u);
    }
}

TEST_F(NoDevice, ArgumentsAreCheckedBeforeAnythingIsPosted)
{
    const uint32_t word = ReadWord(0);
    uint32_t id = 0, len = 0, status = 0, words[1];
    uint8_t bytes[1];
    EXPECT_EQ(VELTA3_SendCommand(Handle, 1, nullptr, 1), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(VELTA3_SendCommand(Handle, 1, &word, 0), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(Send(Handle, 1, std::vector<uint32_t>(VELTA3_MAX_COMMAND_WORDS + 1, word)), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(Send(Handle, 1, {word, word, 0x30000000u}), VELTA3_PARAMETER_ERROR) << "not encodable";
    EXPECT_EQ(VELTA3_SendKR7Command(Handle, 1, nullptr, 1, 0, 0), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(VELTA3_SendKR7Command(Handle, 1, bytes, 0, 0, 0), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(VELTA3_ReadCommandResponse(Handle, VELTA3_READ_TIMEOUT_MAX + 1, &id, words, &len, &status),
              VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(VELTA3_ReadCommandResponse(Handle, 0, &id, words, &len, nullptr), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(VELTA3_ReadKR7CommandResponse(Handle, 0, nullptr, bytes, &len, &status), VELTA3_PARAMETER_ERROR);
    EXPECT_TRUE(Logged("Warning", "SendCommand - CHYBA PARAMETRU"));
    EXPECT_TRUE(Logged("Warning", "ReadKR7CommandResponse - CHYBA PARAMETRU"));
    EXPECT_EQ(ReadCommand(Handle, 0).Status, VELTA3_RESPONSE_DELIVERED) << "nothing was posted";

    EXPECT_EQ(VELTA3_SendCommand(0, 1, &word, 1), VELTA3_INVALID_HANDLE);
    EXPECT_EQ(VELTA3_ReadCommandResponse(0, 0, &id, words, &len, &status), VELTA3_INVALID_HANDLE);
    EXPECT_EQ(VELTA3_SendKR7Command(0, 1, bytes, 1, 0, 0), VELTA3_INVALID_HANDLE);
    EXPECT_EQ(VELTA3_ReadKR7CommandResponse(0, 0, &id, bytes, &len, &status), VELTA3_INVALID_HANDLE);
    EXPECT_TRUE(Logged("Warning", "SendKR7Command - NEPLATNY HNDL"));
}

// ---- Status, descriptions and reset ----------------------------------------------------

namespace {

// The default identification with another sixth line.
std::string IdentWithLine6(const std::string &line6)
{
    std::string text(128, ' ');
    const std::string lines[] = {"ORMI-300", FTSIM_DEFAULT_MODULE, "Simulovany modul", "FW 1.00", "", "", "", line6};
    for (size_t i = 0; i < 8; ++i)
        text.replace(16 * i, lines[i].size(), lines[i]);
    return text;
}

void SetIdent(const std::string &text) { ftsim_a_set_ident(nullptr, text.data(), static_cast<uint32_t>(text.size())); }

}  // namespace

TEST_F(Scanned, StatusWordComesFromAFreshIdentification)
{
    SetIdent(IdentWithLine6("3101"));
    ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    uint32_t status = 0;
    ASSERT_EQ(VELTA3_GetDeviceStatus(Handle, &status), 0u);
    EXPECT_EQ(status, 0x0Bu) << "characters 3 and 4 \"01\"";
    SetIdent(IdentWithLine6("3112"));
    ASSERT_EQ(VELTA3_GetDeviceStatus(Handle, &status), 0u);
    EXPECT_EQ(status, 0x0Cu);
    char t[8][VELTA3_TEXT_BUFFER];
    ASSERT_EQ(VELTA3_GetDeviceDescription(Handle, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]), 0u);
    EXPECT_EQ(std::string(t[7]), "3101" + std::string(12, ' ')) << "the open's identification stays";
    EXPECT_EQ(VELTA3_GetDeviceStatus(Handle, nullptr), VELTA3_PARAMETER_ERROR);
}

TEST_F(NoDevice, StatusAndDescriptionsWithNoDevice)
{
    uint32_t status = 0xFFFF;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VELTA3_GetDeviceStatus(Handle, &status), VELTA3_DEVICE_FAILURE);
    EXPECT_GE(MsSince(start), 1000u);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(Logged("Warning", "GetDeviceStatus - povel Info - TIMEOUT"));

    uint32_t a = 1, b = 1, c = 1, d = 1;
    EXPECT_EQ(VELTA3_GetKR7Description(Handle, &a, &b, &c, &d), VELTA3_DEVICE_FAILURE);
    EXPECT_EQ(a | b | c | d, 0u);
    EXPECT_EQ(VELTA3_GetKR7Description(Handle, &a, nullptr, &c, &d), VELTA3_PARAMETER_ERROR);
    char t[8][VELTA3_TEXT_BUFFER];
    for (auto &text : t)
        text[0] = '#';
    EXPECT_EQ(VELTA3_GetDeviceDescription(Handle, t[0], t[1], t[2], t[3], t[4], nullptr, t[6], t[7]),
              VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(t[0][0], '#') << "no buffer touched";
    EXPECT_EQ(VELTA3_GetDeviceDescription(Handle, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]),
              VELTA3_DEVICE_FAILURE);
    for (auto &text : t)
        EXPECT_EQ(text[0], '\0');
    EXPECT_TRUE(Logged("Warning", "GetDeviceDescription - CHYBA KOMUNIKACE S MODULEM"));
    EXPECT_EQ(VELTA3_GetDeviceStatus(0, &status), VELTA3_INVALID_HANDLE);
}

TEST_F(NoDevice, ASecondResetWaitsForTheFirst)
{
    EXPECT_EQ(VELTA3_DeviceReset(Handle), 0u);
    EXPECT_EQ(VELTA3_DeviceReset(Handle), VELTA3_NOT_POSSIBLE_NOW);
    EXPECT_TRUE(Logged("Warning", "DeviceReset - FUNKCI JESTE NELZE PROVEST"));
    EXPECT_TRUE(Eventually([&] { return VELTA3_DeviceReset(Handle) == 0; }));
    EXPECT_TRUE(Logged("Detail ", "DeviceReset - povel Reset - OK"));
    EXPECT_EQ(VELTA3_DeviceReset(0), VELTA3_INVALID_HANDLE);
}

TEST_F(Commands, ResetReachesTheModule)
{
    EXPECT_EQ(VELTA3_DeviceReset(Handle), 0u);
    ftsim_a_stats stats{};
    EXPECT_TRUE(Eventually([&] { return ftsim_a_stats_get(nullptr, &stats) == 0 && stats.resets == 1; }));
    EXPECT_TRUE(Eventually([] { return Logged("Info   ", "Thread A - povel Reset - OK"); }));
}

// ---- The callback's thread ---------------------------------------------------------------

namespace {

std::atomic<uint32_t> gDoneResult{0};

void VELTA3_CALL ReleasingCall(uint32_t hndl, uint32_t typeCB, uint32_t commandID)
{
    gDoneResult = VELTA3_Done(hndl);
    RecordCall(hndl, typeCB, commandID);
}

}  // namespace

TEST_F(Scanned, ReleaseFromInsideTheCallbackIsRefused)
{
    ASSERT_EQ(VELTA3_Open(Handle, 0, ReleasingCall), 0u);
    ASSERT_EQ(Send(Handle, 1, {ReadWord(0)}), 0u);
    ASSERT_TRUE(Eventually([] { return Recorded().Count() == 1; }));
    EXPECT_EQ(gDoneResult.load(), VELTA3_INVALID_HANDLE);
    EXPECT_TRUE(Logged("Warning", "Done - NELZE VOLAT Z CALLBACKU"));
    uint32_t status = 0;
    EXPECT_EQ(VELTA3_GetDeviceStatus(Handle, &status), 0u) << "the handle lives on";
}

// ---- Waits of thread A ---------------------------------------------------------------------

TEST_F(NoDevice, AHugeRawTimeoutNeitherWrapsNorHoldsUpTheRelease)
{
    // 0xFFFFFF00 + 1100 ms would wrap to under a second; it waits on instead.
    ASSERT_EQ(SendRaw(Handle, 1, kRawQuery, 4, 0xFFFFFF00u), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(ReadRaw(Handle, 0).Status, VELTA3_RESPONSE_PENDING) << "still pending";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VELTA3_Done(Handle), 0u);
    EXPECT_LT(MsSince(start), 20000u) << "a stop ends the wait, not the time-out";
    Handle = 0;
    EXPECT_FALSE(Logged("Warning", "Thread A - povel SendKR7 - TIMEOUT"));
}

namespace {

// With no device open a command stays pending until thread A's own
// time-out; an Open may come before it.
struct PendingAtOpen {
    const char *Name;
    void (*Before)(uint32_t h);  // before the two commands are sent
};

void NoSetUp(uint32_t) {}

// The callback of this open stays registered across its close.
void OpenAndClose(uint32_t h)
{
    ASSERT_EQ(VELTA3_Open(h, 0, RecordCall), 0u);
    ASSERT_EQ(VELTA3_Close(h), 0u);
}

const PendingAtOpen PendingCases[] = {
    {"NeverOpened", NoSetUp},
    {"AfterAClose", OpenAndClose},
};

// The same lines `rounds` times over.
std::vector<std::string> Repeated(const std::vector<std::string> &lines, size_t rounds)
{
    std::vector<std::string> all;
    for (size_t i = 0; i < rounds; ++i)
        all.insert(all.end(), lines.begin(), lines.end());
    return all;
}

}  // namespace

// A device command and a raw command still pending when an Open resets the
// device service are ended as given up: the device command gets its one
// callback once the new callback is stored, the raw command none, both
// reads report the failure with their own identifiers, and the lines are
// those of a command whose wait ran out, once.
TEST_F(Scanned, AnOpenEndsTheCommandsStillPending)
{
    const std::vector<std::string> sendEnds = {
        "Warning - Thread A - povel Send - TIMEOUT", "Info    - Thread A - povel Send - callback",
        "Info    - Thread A - povel Send - OK",
        // The command sent after the open.
        "Info    - Thread A - povel Send - callback", "Info    - Thread A - povel Send - OK"};
    const std::vector<std::string> rawEnds = {"Warning - Thread A - povel SendKR7 - TIMEOUT",
                                              "Info    - Thread A - povel SendKR7 - OK"};
    for (size_t round = 0; round < std::size(PendingCases); ++round) {
        const PendingAtOpen &c = PendingCases[round];
        SCOPED_TRACE(c.Name);
        Recorded().Clear();
        c.Before(Handle);
        ASSERT_EQ(Send(Handle, 1, {kWait}), 0u);
        ASSERT_EQ(SendRaw(Handle, 3, kRawQuery, 4, 100), 0u);
        ASSERT_EQ(VELTA3_Open(Handle, 0, RecordCall), 0u);
        const std::pair<Response, uint32_t> ended[] = {{ReadCommand(Handle, 0), 1}, {ReadRaw(Handle, 0), 3}};
        for (const auto &[response, id] : ended) {
            EXPECT_EQ(response.Status, VELTA3_RESPONSE_TIMEOUT) << id;
            EXPECT_EQ(response.Len, 0u) << id;
            EXPECT_EQ(response.CommandID, id);
        }
        ASSERT_TRUE(Eventually([] { return Recorded().Count() == 1; }));
        ftsim_a_poke(nullptr, 0x01, 0x42);
        ASSERT_EQ(Send(Handle, 2, {ReadWord(0x01)}), 0u);
        const Response r = ReadCommand(Handle);
        EXPECT_EQ(r.Status, VELTA3_RESPONSE_DELIVERED);
        EXPECT_EQ(r.CommandID, 2u);
        EXPECT_EQ(r.Words, (std::vector<uint32_t>{0x20000142u}));
        ASSERT_TRUE(Eventually([] { return Recorded().Count() == 2; }));
        // Long enough for thread A's own time-out of the given-up command.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        EXPECT_EQ(Recorded().Get(), (std::vector<Call>{{Handle, VELTA3_CALLBACK_COMMAND, 1},
                                                       {Handle, VELTA3_CALLBACK_COMMAND, 2}}));
        EXPECT_EQ(EndLines("Send"), Repeated(sendEnds, round + 1));
        EXPECT_EQ(EndLines("SendKR7"), Repeated(rawEnds, round + 1));
        ASSERT_EQ(VELTA3_Close(Handle), 0u);
    }
}

namespace {

// Throws out of its first call; records every call.
void VELTA3_CALL ThrowingOnceCall(uint32_t hndl, uint32_t typeCB, uint32_t commandID)
{
    RecordCall(hndl, typeCB, commandID);
    if (Recorded().Count() == 1)
        throw std::runtime_error("the application's own failure");
}

size_t LinesOf(const std::string &text)
{
    const std::vector<std::string> texts = LogTexts(kTagORMI1);
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

}  // namespace

// A callback that throws ends that call only: thread C logs it and delivers
// the next completions.
TEST_F(Scanned, ACallbackThatThrowsEndsThatCallOnly)
{
    ASSERT_EQ(VELTA3_Open(Handle, 0, ThrowingOnceCall), 0u);
    ASSERT_EQ(Send(Handle, 1, {ReadWord(0)}), 0u);
    ASSERT_TRUE(Eventually([] { return Recorded().Count() == 1; }));
    ASSERT_TRUE(Eventually([] { return Logged("Error  ", "Thread C - EXCEPTION"); }));
    ASSERT_EQ(Send(Handle, 2, {ReadWord(0)}), 0u);
    ASSERT_EQ(SendRaw(Handle, 4, kRawQuery, 4), 0u);
    EXPECT_TRUE(Eventually([] { return Recorded().Count() == 3; }));
    std::vector<Call> calls = Recorded().Get();
    ASSERT_EQ(calls.size(), 3u);
    std::sort(calls.begin() + 1, calls.end(), [](const Call &a, const Call &b) { return a.CommandID < b.CommandID; });
    EXPECT_EQ(calls, (std::vector<Call>{{Handle, VELTA3_CALLBACK_COMMAND, 1},
                                        {Handle, VELTA3_CALLBACK_COMMAND, 2},
                                        {Handle, VELTA3_CALLBACK_KR7COMMAND, 4}}));
    EXPECT_EQ(LinesOf("Thread C - EXCEPTION"), 1u) << "once, for the one failed call";
    EXPECT_FALSE(Logged("Info   ", "Thread C stop"));
}
