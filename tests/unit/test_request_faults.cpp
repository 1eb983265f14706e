// Requests under the platform layer's test faults: a thread of the library
// or an export stopped at a chosen point while other threads open, send and
// ask, and one allocation failed on a chosen thread.  Every command ends
// once (one outcome, one callback, one set of lines), the module runs it
// once, and no read reports a result that no exchange of its own produced.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_support.h"
#include "platform/platform_seams.h"
#include "state/GD_Thread.h"
#include "state/M_GlobalData.h"

namespace {

const uint32_t kReadWord = 0x20000000u;
const uint8_t kRawQuery[] = {0x01, 0x02, 0x03};
// The status word of the default identification ("3110" in line six).
const uint32_t kDefaultStatus = 0x08;
const uint32_t kSettleMs = 200;    // for a second ending or sending that must not come

// The lines of a command whose wait ran out (EndLines), once its end is reported.
const std::vector<std::string> kSendGivenUp = {"Warning - Thread A - povel Send - TIMEOUT",
                                               "Info    - Thread A - povel Send - callback",
                                               "Info    - Thread A - povel Send - OK"};
const std::vector<std::string> kRawGivenUp = {"Warning - Thread A - povel SendKR7 - TIMEOUT",
                                              "Info    - Thread A - povel SendKR7 - OK"};

const PL_Stall kStalls[] = {PL_STALL_FORWARD_WAITED, PL_STALL_RESULT_STORED,
                            PL_STALL_EXPORT_WAITED};

uint32_t ReadOf(uint8_t address) { return kReadWord | uint32_t{address} << 8; }

uint32_t Send(uint32_t h, uint32_t id, uint32_t word) { return VELTA3_SendCommand(h, id, &word, 1); }
uint32_t SendRead(uint32_t h, uint32_t id) { return Send(h, id, kReadWord); }
uint32_t SendRawQuery(uint32_t h, uint32_t id)
{
    return VELTA3_SendKR7Command(h, id, kRawQuery, sizeof kRawQuery, 4, 100);
}

struct Response {
    uint32_t CommandID = 0, Len = 0, Status = VELTA3_RESPONSE_PENDING;
    uint32_t Words[4] = {};
};

Response ReadCommand(uint32_t h, uint32_t timeout)
{
    Response r;
    EXPECT_EQ(VELTA3_ReadCommandResponse(h, timeout, &r.CommandID, r.Words, &r.Len, &r.Status), 0u);
    return r;
}

Response ReadRaw(uint32_t h, uint32_t timeout)
{
    Response r;
    uint8_t answer[16] = {};
    EXPECT_EQ(VELTA3_ReadKR7CommandResponse(h, timeout, &r.CommandID, answer, &r.Len, &r.Status), 0u);
    return r;
}

// Reads until the command has ended.
Response Ended(Response (*read)(uint32_t h, uint32_t timeout), uint32_t h)
{
    Response r;
    EXPECT_TRUE(Eventually([&] { return (r = read(h, 0)).Status != VELTA3_RESPONSE_PENDING; }));
    return r;
}

uint32_t Asked(uint32_t ftsim_a_stats::*kind)
{
    ftsim_a_stats stats{};
    EXPECT_EQ(ftsim_a_stats_get(nullptr, &stats), FTSIM_OK);
    return stats.*kind;
}

// Whether the device service logged any time-out ("Thread A - povel Send -
// TIMEOUT", "GetDeviceStatus - povel Info - TIMEOUT", ...).
bool TimeoutLogged()
{
    const std::vector<std::string> texts = LogTexts(kTagORMI1);
    return std::any_of(texts.begin(), texts.end(), [](const std::string &t) { return t.ends_with(" - TIMEOUT"); });
}

void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs)); }

bool Stalled(PL_Stall stall)
{
    return Eventually([stall] { return PL_Stalled(stall); });
}

// Runs a call on a thread of its own; at the end of the scope every stall
// is let go and the thread joined, so that a failed test does not hang.
class Beside {
public:
    explicit Beside(std::function<void()> call) : Thread(std::move(call)) {}
    ~Beside()
    {
        for (const PL_Stall stall : kStalls)
            PL_StallRelease(stall);
        Thread.join();
    }
    Beside(const Beside &) = delete;
    Beside &operator=(const Beside &) = delete;

private:
    std::thread Thread;
};

// The default module scanned, and no fault left armed or thread left stopped.
class RequestFaults : public DeviceTest {
protected:
    void TearDown() override
    {
        PL_FaultArm(PL_FAULT_ALLOCATION, 0);
        for (const PL_Stall stall : kStalls)
            PL_StallRelease(stall);
        DeviceTest::TearDown();
    }
    TPGD Record() const { return GD_CheckHandle(Handle); }
};

// ---- A copy back that an Open overtook ---------------------------------------------

struct Overtaken {
    const char *Name;
    bool SendAfterTheReset;  // a second command, posted into the reset slot
};

std::ostream &operator<<(std::ostream &os, const Overtaken &c) { return os << c.Name; }

const Overtaken OvertakenCases[] = {
    {"ReadAfterTheOpen", false},
    {"CommandPostedAfterTheReset", true},
};

class OvertakenCopyBack : public RequestFaults, public ::testing::WithParamInterface<Overtaken> {};

}  // namespace

// Device-service thread A stands between the end of its wait for a command
// and the copy back while another thread's Open runs out its hold and
// resets the device service.  The reset ends the command as given up; the
// late copy back is dropped, so the command ends once and a command posted
// afterwards runs on the module and ends with its own answer.
TEST_P(OvertakenCopyBack, IsDroppedAndTheCommandEndsOnce)
{
    const Overtaken &c = GetParam();
    ftsim_a_poke(nullptr, 0x01, 0x11);
    ftsim_a_poke(nullptr, 0x02, 0x22);
    ASSERT_EQ(VELTA3_Open(Handle, 0, RecordCall), 0u);
    const uint32_t sent = Asked(&ftsim_a_stats::generic);
    PL_StallArm(PL_STALL_FORWARD_WAITED, 1);
    ASSERT_EQ(Send(Handle, 1, ReadOf(0x01)), 0u);
    ASSERT_TRUE(Stalled(PL_STALL_FORWARD_WAITED));
    ASSERT_EQ(VELTA3_Close(Handle), 0u);
    uint32_t opened = 1;
    {
        Beside opening([&] { opened = VELTA3_Open(Handle, 0, RecordCall); });
        // The reset has ended the command once its slot is idle again.
        EXPECT_EQ(Ended(ReadCommand, Handle).Status, VELTA3_RESPONSE_TIMEOUT);
        if (c.SendAfterTheReset) {
            EXPECT_EQ(Send(Handle, 2, ReadOf(0x02)), 0u);
        }
    }
    ASSERT_EQ(opened, 0u);
    if (!c.SendAfterTheReset) {
        const Response r = ReadCommand(Handle, 0);
        EXPECT_EQ(r.Status, VELTA3_RESPONSE_TIMEOUT);
        EXPECT_EQ(r.CommandID, 1u);
        EXPECT_EQ(r.Len, 0u);
        ASSERT_TRUE(Eventually([] { return Recorded().Count() > 0; }));
        Settle();
        EXPECT_EQ(Recorded().Get(), (std::vector<Call>{{Handle, VELTA3_CALLBACK_COMMAND, 1}}));
        EXPECT_EQ(EndLines("Send"), kSendGivenUp);
        EXPECT_EQ(Asked(&ftsim_a_stats::generic), sent + 1);
        return;
    }
    const Response r = Ended(ReadCommand, Handle);
    EXPECT_EQ(r.Status, VELTA3_RESPONSE_DELIVERED);
    EXPECT_EQ(r.CommandID, 2u);
    ASSERT_EQ(r.Len, 1u);
    EXPECT_EQ(r.Words[0], ReadOf(0x02) | 0x22u) << "the answer of the second command";
    std::vector<std::string> bothEnds = kSendGivenUp;
    bothEnds.insert(bothEnds.end(), kSendGivenUp.begin() + 1, kSendGivenUp.end());
    EXPECT_TRUE(Eventually([&] { return EndLines("Send").size() >= bothEnds.size(); }));
    Settle();
    EXPECT_EQ(EndLines("Send"), bothEnds);
    EXPECT_EQ(Asked(&ftsim_a_stats::generic), sent + 2) << "the module ran both commands";
}

INSTANTIATE_TEST_SUITE_P(Stall, OvertakenCopyBack, ::testing::ValuesIn(OvertakenCases));

namespace {

// ---- A pass that fails after its query went out ---------------------------------------

struct FailedPass {
    const char *Name;
    TGD_ThreadRef &(*Thread)(TPGD GD);  // the thread whose allocation fails
    const char *Tag;
    bool BadAnswer;  // the module answers the query once with a wrong check sum
    // Sends, waits for the end and gives the outcome: 0 success, else the
    // read's responseStatus or the export's result.
    uint32_t (*Run)(uint32_t h);
    uint32_t Failure;                // the outcome of the failed pass
    uint32_t ftsim_a_stats::*Asked;  // the module's count of such queries
    const char *Listed;              // the request's Status then: failed (1), not timed out (9)
};

std::ostream &operator<<(std::ostream &os, const FailedPass &c) { return os << c.Name; }

TGD_ThreadRef &ProtocolThreadA(TPGD GD) { return GD->KR7.ID.ThreadA; }
TGD_ThreadRef &ServiceThreadA(TPGD GD) { return GD->ORMI1.ID.ThreadA; }

uint32_t RunRaw(uint32_t h)
{
    EXPECT_EQ(SendRawQuery(h, 7), 0u);
    return Ended(ReadRaw, h).Status;
}

uint32_t RunCommand(uint32_t h)
{
    // A write: run twice, the module would write twice.
    EXPECT_EQ(Send(h, 7, 0x40000000u | 0x3300u | 0x05u), 0u);
    return Ended(ReadCommand, h).Status;
}

uint32_t RunStatus(uint32_t h)
{
    uint32_t status = 0;
    const uint32_t result = VELTA3_GetDeviceStatus(h, &status);
    EXPECT_EQ(status, result == 0 ? kDefaultStatus : 0u);
    return result;
}

const FailedPass FailedPasses[] = {
    {"ProtocolThreadJudgingARawAnswer", ProtocolThreadA, "KR7    ", true, RunRaw, VELTA3_RESPONSE_FAILED, &ftsim_a_stats::raw,
     "Modul.SendKR7.PovelRAW.Status=1"},
    {"ProtocolThreadJudgingADeviceCommandsAnswer", ProtocolThreadA, "KR7    ", true, RunCommand, VELTA3_RESPONSE_FAILED,
     &ftsim_a_stats::generic, "Modul.Send.PovelXX.Status=1"},
    {"ServiceThreadCopyingAnIdentification", ServiceThreadA, "ORMI1  ", false, RunStatus, VELTA3_DEVICE_FAILURE,
     &ftsim_a_stats::identifications, "Modul.GetStatus.Status=1"},
};

class FailedPassAfterTheQuery : public RequestFaults, public ::testing::WithParamInterface<FailedPass> {};

}  // namespace

// One allocation fails on a thread that has sent the command on its way:
// the command ends as failed, not as timed out, and is not sent again, the
// pass logs its one Error line, and the next command of the kind runs as
// ever.
TEST_P(FailedPassAfterTheQuery, EndsTheCommandAsFailedAndNeverSendsItAgain)
{
    const FailedPass &c = GetParam();
    ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    const uint32_t asked = Asked(c.Asked);
    if (c.BadAnswer)
        ftsim_a_fault(nullptr, FTSIM_ANSWER_WRONG_CHECKSUM, FTSIM_ONCE, 0);
    PL_FaultArmOn(PL_FAULT_ALLOCATION, 1, GD_Load(c.Thread(Record()))->Id());
    EXPECT_EQ(c.Run(Handle), c.Failure);
    Settle();
    EXPECT_TRUE(Listed(Handle, c.Listed));
    EXPECT_FALSE(TimeoutLogged());
    EXPECT_EQ(Asked(c.Asked), asked + 1) << "the module ran the command once";
    const std::vector<std::string> texts = LogTexts(c.Tag);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Thread A - EXCEPTION"), 1);
    EXPECT_TRUE(LogHas("Error  ", c.Tag, "Thread A - EXCEPTION"));
    EXPECT_EQ(c.Run(Handle), 0u);
    EXPECT_EQ(Asked(c.Asked), asked + 2);
}

INSTANTIATE_TEST_SUITE_P(Allocation, FailedPassAfterTheQuery, ::testing::ValuesIn(FailedPasses));

// ---- Where the request's own record decides ------------------------------------------

// A status query whose wait has ended reads its request only when another
// thread's query has it forwarded again, and the protocol layer has already
// answered that one: what it reads then is no answer to it.
TEST_F(RequestFaults, AStatusReadWhileItsRequestIsForwardedAgainIsNoSuccess)
{
    ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    PL_StallArm(PL_STALL_EXPORT_WAITED, 1);
    std::atomic<uint32_t> first{1};
    uint32_t firstStatus = 0xFFFFFFFFu, second = 1, secondStatus = 0xFFFFFFFFu;
    {
        Beside asking([&] { first = VELTA3_GetDeviceStatus(Handle, &firstStatus); });
        ASSERT_TRUE(Stalled(PL_STALL_EXPORT_WAITED));
        PL_StallArm(PL_STALL_FORWARD_WAITED, 1);
        Beside askingAgain([&] { second = VELTA3_GetDeviceStatus(Handle, &secondStatus); });
        ASSERT_TRUE(Stalled(PL_STALL_FORWARD_WAITED));
        PL_StallRelease(PL_STALL_EXPORT_WAITED);
        ASSERT_TRUE(Eventually([&] { return first.load() != 1; }));
        EXPECT_TRUE(first == VELTA3_DEVICE_FAILURE || (first == 0 && firstStatus == kDefaultStatus))
            << first.load() << ", status " << firstStatus;
    }
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(secondStatus, kDefaultStatus);
}

// Thread A has stored a command's result and not yet posted its callback
// when the application, having read the result, sends the next command:
// the callback names the command that ended.
TEST_F(RequestFaults, ACallbackNamesTheCommandThatEnded)
{
    ASSERT_EQ(VELTA3_Open(Handle, 0, RecordCall), 0u);
    PL_StallArm(PL_STALL_RESULT_STORED, 1);
    ASSERT_EQ(Send(Handle, 1, kReadWord), 0u);
    ASSERT_TRUE(Stalled(PL_STALL_RESULT_STORED));
    EXPECT_EQ(ReadCommand(Handle, 0).CommandID, 1u);
    ASSERT_EQ(Send(Handle, 2, kReadWord), 0u);
    // The second command stays unanswered until its callback has been checked.
    PL_StallArm(PL_STALL_FORWARD_WAITED, 1);
    PL_StallRelease(PL_STALL_RESULT_STORED);
    ASSERT_TRUE(Eventually([] { return Recorded().Count() == 1; }));
    EXPECT_EQ(Recorded().Get(), (std::vector<Call>{{Handle, VELTA3_CALLBACK_COMMAND, 1}}));
    ASSERT_TRUE(Stalled(PL_STALL_FORWARD_WAITED));
    PL_StallRelease(PL_STALL_FORWARD_WAITED);
    EXPECT_EQ(Ended(ReadCommand, Handle).CommandID, 2u);
    ASSERT_TRUE(Eventually([] { return Recorded().Count() == 2; }));
    EXPECT_EQ(Recorded().Get(), (std::vector<Call>{{Handle, VELTA3_CALLBACK_COMMAND, 1},
                                                   {Handle, VELTA3_CALLBACK_COMMAND, 2}}));
}

namespace {

// ---- Thread A's own time-out ---------------------------------------------------------

struct OwnTimeout {
    const char *Name;
    const char *Kind;  // as EndLines names it
    uint32_t (*Post)(uint32_t h, uint32_t id);
    Response (*Read)(uint32_t h, uint32_t timeout);
    const std::vector<std::string> &Ends;
    bool Callback;  // the kind is reported also when it timed out
};

std::ostream &operator<<(std::ostream &os, const OwnTimeout &c) { return os << c.Name; }

const OwnTimeout OwnTimeouts[] = {
    {"DeviceCommand", "Send", SendRead, ReadCommand, kSendGivenUp, true},
    {"RawCommand", "SendKR7", SendRawQuery, ReadRaw, kRawGivenUp, false},
};

class ThreadAsOwnTimeout : public RequestFaults, public ::testing::WithParamInterface<OwnTimeout> {};

}  // namespace

// With no device open thread A gives a command up when its wait runs out.
// Its time-out line comes first, before the read can see the time-out, and
// the callback's line and the final one only after the result is stored,
// as for a command an Open ends (AnOpenEndsTheCommandsStillPending).
TEST_P(ThreadAsOwnTimeout, LogsItsLineBeforeTheReadSeesIt)
{
    const OwnTimeout &c = GetParam();
    // The callback of this open stays registered across its close.
    ASSERT_EQ(VELTA3_Open(Handle, 0, RecordCall), 0u);
    ASSERT_EQ(VELTA3_Close(Handle), 0u);
    PL_StallArm(PL_STALL_RESULT_STORED, 1);
    ASSERT_EQ(c.Post(Handle, 5), 0u);
    const Response r = Ended(c.Read, Handle);
    EXPECT_EQ(EndLines(c.Kind), std::vector<std::string>(c.Ends.begin(), c.Ends.begin() + 1))
        << "the time-out line alone, once the read sees the time-out";
    EXPECT_EQ(r.Status, VELTA3_RESPONSE_TIMEOUT);
    EXPECT_EQ(r.CommandID, 5u);
    EXPECT_EQ(r.Len, 0u);
    ASSERT_TRUE(Stalled(PL_STALL_RESULT_STORED));
    EXPECT_EQ(Recorded().Count(), 0u);
    PL_StallRelease(PL_STALL_RESULT_STORED);
    EXPECT_TRUE(Eventually([&] { return EndLines(c.Kind).size() >= c.Ends.size(); }));
    Settle();
    EXPECT_EQ(EndLines(c.Kind), c.Ends);
    const std::vector<Call> calls = c.Callback ? std::vector<Call>{{Handle, VELTA3_CALLBACK_COMMAND, 5}}
                                               : std::vector<Call>{};
    EXPECT_EQ(Recorded().Get(), calls);
}

INSTANTIATE_TEST_SUITE_P(Stall, ThreadAsOwnTimeout, ::testing::ValuesIn(OwnTimeouts));

namespace {

// A wait that has ended, and an Open on another thread before the result is
// read; meanwhile a request of the same kind is answered after the Open.
struct Overtook {
    const char *Name;
    void (*Post)(uint32_t h);
    // Waits, then reads; whether it reported a failure.
    bool (*Wait)(uint32_t h);
    void (*Again)(uint32_t h);  // a request of the kind that ends with an answer
};

std::ostream &operator<<(std::ostream &os, const Overtook &c) { return os << c.Name; }

void PostCommand(uint32_t h) { EXPECT_EQ(Send(h, 1, kReadWord), 0u); }
bool CommandReadFails(uint32_t h) { return ReadCommand(h, VELTA3_READ_TIMEOUT_MAX).Status == VELTA3_RESPONSE_TIMEOUT; }
void CommandAgain(uint32_t h)
{
    EXPECT_EQ(Send(h, 2, kReadWord), 0u);
    EXPECT_EQ(Ended(ReadCommand, h).Status, VELTA3_RESPONSE_DELIVERED);
}

void PostNothing(uint32_t) {}
bool StatusFails(uint32_t h)
{
    uint32_t status = 0;
    return VELTA3_GetDeviceStatus(h, &status) == VELTA3_DEVICE_FAILURE;
}
void StatusAgain(uint32_t h)
{
    uint32_t status = 0;
    EXPECT_EQ(VELTA3_GetDeviceStatus(h, &status), 0u);
}

const Overtook OvertookCases[] = {
    {"ReadCommandResponse", PostCommand, CommandReadFails, CommandAgain},
    {"GetDeviceStatus", PostNothing, StatusFails, StatusAgain},
};

class OpenOvertakesARead : public RequestFaults, public ::testing::WithParamInterface<Overtook> {};

}  // namespace

// An export whose wait ended before another thread's Open and which reads
// its request only afterwards reports a failure, not the result of the
// request made after the Open.
TEST_P(OpenOvertakesARead, AndTheReadReportsAFailure)
{
    const Overtook &c = GetParam();
    ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    c.Post(Handle);
    PL_StallArm(PL_STALL_EXPORT_WAITED, 1);
    bool failed = false;
    {
        Beside waiting([&] { failed = c.Wait(Handle); });
        ASSERT_TRUE(Stalled(PL_STALL_EXPORT_WAITED));
        ASSERT_EQ(VELTA3_Close(Handle), 0u);
        ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
        c.Again(Handle);
    }
    EXPECT_TRUE(failed);
}

INSTANTIATE_TEST_SUITE_P(Stall, OpenOvertakesARead, ::testing::ValuesIn(OvertookCases));
