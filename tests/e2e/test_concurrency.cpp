// One handle driven by two application threads at once: the lifecycle
// exports against each other, against the data exports, against the waiting
// request exports and against the queries.  Every test runs a bounded number
// of rounds and asserts outcomes (results, bytes, counts, threads left),
// never timings; run under the thread sanitizer, the last one also shows
// whether the queries read what Open and Close write unsafely.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "device_support.h"

namespace {

const uint32_t kRing = 20u * 1024u * 1024u;
const uint32_t kReadWord = 0x20000000u;
const uint8_t kRawQuery[] = {0x01, 0x02, 0x03};
// The status word of the default identification ("3110" in line six).
const uint32_t kDefaultStatus = 0x08;

// The library's worker threads now running in this process, by the names
// they carry ("USB A", "KR7 B", "ORMI1 C"); empty where the system does not
// show threads' names.
std::map<std::string, int> WorkerThreads()
{
    std::map<std::string, int> names;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && (name.rfind("USB ", 0) == 0 || name.rfind("KR7 ", 0) == 0 ||
                                         name.rfind("ORMI1 ", 0) == 0))
            ++names[name];
    }
    return names;
}

// A Windows program under wine also sees /proc, but not its threads' names there.
bool ShowsThreadNames()
{
#ifdef _WIN32
    return false;
#else
    return std::filesystem::exists("/proc/self/task");
#endif
}

// Runs both functions on threads of their own, started together.
void Together(const std::function<void()> &a, const std::function<void()> &b)
{
    std::atomic<int> ready{0};
    auto run = [&ready](const std::function<void()> &f) {
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
        f();
    };
    std::thread first(run, std::cref(a));
    std::thread second(run, std::cref(b));
    first.join();
    second.join();
}

bool ChannelOpen(const std::string &serial)
{
    ftsim_channel_info info{};
    return ftsim_channel(serial.c_str(), &info) == FTSIM_OK && info.open != 0;
}

uint32_t CloseCalls(const std::string &serial)
{
    ftsim_channel_info info{};
    EXPECT_EQ(ftsim_channel(serial.c_str(), &info), FTSIM_OK);
    return info.calls[FTSIM_CALL_CLOSE];
}

// What a Close from inside the callback returned, once it ran.
std::atomic<uint32_t> gCallbackCloses{0};
std::atomic<uint32_t> gCallbackCloseResult{0xFFFFFFFFu};

void VELTA3_CALL CloseInCallback(uint32_t hndl, uint32_t, uint32_t)
{
    gCallbackCloseResult = VELTA3_Close(hndl);
    gCallbackCloses.fetch_add(1);
}

// What a transfer start from inside the callback returned, once it ran.
std::atomic<uint32_t> gCallbackStarts{0};
std::atomic<uint32_t> gCallbackStartResult{0xFFFFFFFFu};

void VELTA3_CALL StartInCallback(uint32_t hndl, uint32_t, uint32_t)
{
    gCallbackStartResult = VELTA3_StartStopDataBufferTransfer(hndl, 1, 1);
    gCallbackStarts.fetch_add(1);
}

// The listing's rows of one field name: a name both layers' sections carry
// gives the device service's row first, the protocol layer's after it.
std::vector<std::string> ListedRows(uint32_t h, const std::string &name)
{
    std::vector<std::string> rows;
    for (const std::string &line : Listing(h))
        if (line.rfind(name + "=", 0) == 0)
            rows.push_back(line);
    return rows;
}

// Both layers run and stop each direction together.
void ExpectTransferWordsAgree(uint32_t h)
{
    for (const char *name : {"ID.StartPrenosuAD", "ID.StartPrenosuDA"}) {
        const std::vector<std::string> rows = ListedRows(h, name);
        ASSERT_EQ(rows.size(), 2u) << name;
        ASSERT_EQ(rows[0], rows[1]) << name << ": the device service's, then the protocol layer's";
    }
}

struct LineCount {
    size_t Lines = 0;
    static void VELTA3_CALL Clear(void *c) { static_cast<LineCount *>(c)->Lines = 0; }
    static void VELTA3_CALL Add(void *c, const char *) { ++static_cast<LineCount *>(c)->Lines; }
};

// Tens of thousands of calls: the log stays off.
class Concurrency : public DeviceTest {
protected:
    bool WithLog() const override { return false; }

    void ExpectClosedAndNoLinkThreads()
    {
        EXPECT_FALSE(ChannelOpen(kSerialA));
        EXPECT_FALSE(ChannelOpen(kSerialB));
        const auto threads = WorkerThreads();
        for (const char *name : {"USB A", "USB B", "KR7 A", "KR7 B"})
            EXPECT_EQ(threads.count(name), 0u) << name;
    }

    // Both directions of an open device move data: output reaches the
    // module and input reaches the host ring.
    void ExpectDataMovesBothWays()
    {
        ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 1, 1), 0u);
        ExpectRunningDataMoves();
    }

    // The same with both directions already started; both end stopped.
    void ExpectRunningDataMoves()
    {
        ftsim_b_set_rate(nullptr, FTSIM_RATE_HOST_PACE);
        const std::vector<uint8_t> out(64u * 1024u, 0x5A);
        uint32_t n = 0;
        ASSERT_EQ(VELTA3_WriteDataBuffer(Handle, out.data(), static_cast<uint32_t>(out.size()), &n), 0u);
        // Generous bounds: a held thread would move nothing at all.
        EXPECT_TRUE(Eventually(
            [] {
                ftsim_b_stats s{};
                return ftsim_b_stats_get(nullptr, &s) == FTSIM_OK && s.host_payload_bytes >= 64u * 1024u;
            },
            30000))
            << "output moves";
        Buffers b;
        EXPECT_TRUE(Eventually([&] { return DataBuffers(Handle, b) == 0 && b.InCount > 0; }, 30000)) << "input moves";
        ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 0), 0u);
    }

    // Opens and closes the device, then tells the other thread it is done.
    void OpenAndCloseRounds(int rounds, std::atomic<bool> &done)
    {
        for (int round = 0; round < rounds; ++round) {
            EXPECT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
            EXPECT_EQ(VELTA3_Close(Handle), 0u);
        }
        done = true;
    }
};

}  // namespace

// The clear holds the output threads while another thread's Open starts and
// Close stops them: no hold may reach a thread object that is gone or count
// against the next set, so the device left open at the end moves data.
TEST_F(Concurrency, ClearDuringOpenAndCloseLeavesTheNextOpenMoving)
{
    std::atomic<bool> done{false};
    std::atomic<uint32_t> clears{0}, refused{0};
    Together(
        [&] {
            // The last open stays: its threads are the ones the clears must leave free.
            for (int round = 0; round < 6; ++round) {
                EXPECT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
                if (round < 5) {
                    EXPECT_EQ(VELTA3_Close(Handle), 0u);
                }
            }
            done = true;
        },
        [&] {
            while (!done) {
                if (VELTA3_ClearDataBuffers(Handle, 1, 0) != 0)
                    refused.fetch_add(1);
                clears.fetch_add(1);
            }
        });
    EXPECT_GT(clears.load(), 0u);
    EXPECT_EQ(refused.load(), 0u) << "both directions stay stopped";
    ExpectDataMovesBothWays();
}

// Two Closes at once, and a Close from the callback while the application
// closes: one of them takes the device down, the other finds nothing
// running; each channel is closed once.
TEST_F(Concurrency, ClosesAtOnceStopEachThreadAndCloseEachChannelOnce)
{
    for (int round = 0; round < 4; ++round) {
        ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
        const uint32_t closedA = CloseCalls(kSerialA), closedB = CloseCalls(kSerialB);
        uint32_t first = 1, second = 1;
        Together([&] { first = VELTA3_Close(Handle); }, [&] { second = VELTA3_Close(Handle); });
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(second, 0u);
        EXPECT_EQ(CloseCalls(kSerialA), closedA + 1);
        EXPECT_EQ(CloseCalls(kSerialB), closedB + 1);
        ExpectClosedAndNoLinkThreads();
    }
    for (int round = 0; round < 3; ++round) {
        const uint32_t before = gCallbackCloses.load();
        ASSERT_EQ(VELTA3_Open(Handle, 0, CloseInCallback), 0u);
        const uint32_t closedA = CloseCalls(kSerialA), closedB = CloseCalls(kSerialB);
        ASSERT_EQ(VELTA3_SendCommand(Handle, 1, &kReadWord, 1), 0u);
        // The callback follows the command's answer within milliseconds:
        // the application's Close lands before, beside or after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(round));
        EXPECT_EQ(VELTA3_Close(Handle), 0u);
        ASSERT_TRUE(Eventually([&] { return gCallbackCloses.load() > before; }));
        EXPECT_EQ(gCallbackCloseResult.load(), 0u);
        EXPECT_EQ(CloseCalls(kSerialA), closedA + 1);
        EXPECT_EQ(CloseCalls(kSerialB), closedB + 1);
        ExpectClosedAndNoLinkThreads();
    }
}

// A command pending at Open gets its callback during the Open; a transfer
// start from that callback waits for the Open and then takes effect in both
// layers: written data reach the module, input reaches the host ring, and
// the output side cannot be cleared until it is stopped.
TEST_F(Concurrency, AStartFromTheCallbackDuringOpenTakesEffectAfterIt)
{
    for (int round = 0; round < 2; ++round) {
        const uint32_t before = gCallbackStarts.load();
        // With no device open the command stays pending.
        ASSERT_EQ(VELTA3_SendCommand(Handle, 1, &kReadWord, 1), 0u);
        ASSERT_EQ(VELTA3_Open(Handle, 0, StartInCallback), 0u);
        ASSERT_TRUE(Eventually([&] { return gCallbackStarts.load() > before; }));
        EXPECT_EQ(gCallbackStartResult.load(), 0u);
        ASSERT_NO_FATAL_FAILURE(ExpectTransferWordsAgree(Handle));
        EXPECT_EQ(VELTA3_ClearDataBuffers(Handle, 1, 0), VELTA3_NOT_POSSIBLE_NOW) << "the output runs";
        ExpectRunningDataMoves();
        EXPECT_EQ(VELTA3_ClearDataBuffers(Handle, 1, 1), 0u);
        ASSERT_EQ(VELTA3_Close(Handle), 0u);
    }
}

// A start from another thread while Open runs lands before the Open, which
// stops both directions again, or waits for it and then runs them: either
// way both layers agree.
TEST_F(Concurrency, AStartBesideOpenLeavesBothLayersAgreeing)
{
    // Spread over the Open: its reset, the link's open, the protocol's, the module's requests.
    for (const int delayMs : {0, 5, 20, 50, 100, 200}) {
        SCOPED_TRACE(delayMs);
        uint32_t started = 1;
        Together([&] { EXPECT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u); },
                 [&] {
                     std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                     started = VELTA3_StartStopDataBufferTransfer(Handle, 1, 1);
                 });
        EXPECT_EQ(started, 0u);
        ASSERT_NO_FATAL_FAILURE(ExpectTransferWordsAgree(Handle));
        ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 0), 0u);
        ASSERT_EQ(VELTA3_Close(Handle), 0u);
    }
}

// Of two Opens at once one opens, the other is refused as an Open of an open
// device is; one set of link and protocol threads runs, and none is left
// after the handle is released.
TEST_F(Concurrency, OpensAtOnceOpenOnce)
{
    for (int round = 0; round < 3; ++round) {
        uint32_t first = 1, second = 1;
        Together([&] { first = VELTA3_Open(Handle, 0, nullptr); },
                 [&] { second = VELTA3_Open(Handle, 0, nullptr); });
        EXPECT_EQ(std::min(first, second), 0u);
        EXPECT_EQ(std::max(first, second), VELTA3_NOT_POSSIBLE_NOW);
        if (ShowsThreadNames()) {
            const auto threads = WorkerThreads();
            for (const char *name : {"USB A", "USB B", "KR7 A", "KR7 B"})
                EXPECT_EQ(threads.count(name) ? threads.at(name) : 0, 1) << name;
        }
        if (round < 2) {
            ASSERT_EQ(VELTA3_Close(Handle), 0u);
        }
    }
    ASSERT_EQ(VELTA3_Done(Handle), 0u);
    Handle = 0;
    EXPECT_TRUE(WorkerThreads().empty());
    EXPECT_FALSE(ChannelOpen(kSerialA));
    EXPECT_FALSE(ChannelOpen(kSerialB));
}

// The one reader and the one writer run while another thread empties both
// stopped directions, or opens the device anew: afterwards each ring's count
// and free space add up to its size, and the reader got only stream bytes,
// in order.
TEST_F(Concurrency, ReaderAndWriterBesideClearsAndOpens)
{
    ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    ftsim_b_set_rate(nullptr, FTSIM_RATE_HOST_PACE);
    const std::vector<uint8_t> fill(kRing, 0);
    for (int round = 0; round < 12; ++round) {
        // Measured data to read: the input direction runs until the ring holds 1 MiB.
        ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 1), 0u);
        Buffers b;
        ASSERT_TRUE(Eventually([&] { return DataBuffers(Handle, b) == 0 && b.InCount >= (1u << 20); }));
        ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 0), 0u);

        std::atomic<bool> stop{false};
        bool inOrder = true;
        std::thread reader([&] {
            StreamCheck check;
            uint8_t chunk[64];
            while (!stop) {
                uint32_t got = 0;
                EXPECT_EQ(VELTA3_ReadDataBuffer(Handle, chunk, sizeof chunk, &got), 0u);
                inOrder = inOrder && got <= sizeof chunk && check.Take(chunk, got);
            }
        });
        std::thread writer([&] {
            const uint8_t chunk[64] = {};
            while (!stop) {
                uint32_t put = 0;
                EXPECT_EQ(VELTA3_WriteDataBuffer(Handle, chunk, sizeof chunk, &put), 0u);
            }
        });
        if (round % 6 == 5) {
            EXPECT_EQ(VELTA3_Close(Handle), 0u);
            EXPECT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
        } else {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(VELTA3_ClearDataBuffers(Handle, 1, 1), 0u);
        }
        stop = true;
        reader.join();
        writer.join();

        EXPECT_TRUE(inOrder) << "round " << round;
        ASSERT_EQ(DataBuffers(Handle, b), 0u);
        EXPECT_EQ(uint64_t{b.InCount} + b.InFree, kRing) << "round " << round;
        EXPECT_EQ(uint64_t{b.OutCount} + b.OutFree, kRing) << "round " << round;
        EXPECT_EQ(b.InCount, 0u) << "nothing came in since the last reset";
        // The output ring takes exactly what it says it has room for.
        uint32_t put = 0;
        ASSERT_EQ(VELTA3_WriteDataBuffer(Handle, fill.data(), kRing, &put), 0u);
        EXPECT_EQ(put, b.OutFree) << "round " << round;
        ASSERT_EQ(VELTA3_ClearDataBuffers(Handle, 1, 1), 0u);
    }
}

// A status query or response read that waits while another thread opens the
// device: the open abandons the request, which must not come back as a
// success with a word or a response that no exchange produced.
TEST_F(Concurrency, WaitsAnOpenAbandonsDoNotSucceed)
{
    // After an open and a close the protocol records hold successful
    // results; with the device closed every request ends by time-out.
    ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    ASSERT_EQ(VELTA3_Close(Handle), 0u);
    const uint32_t tag = 0x77;
    struct Case {
        const char *Name;
        std::function<void(uint32_t h)> Post;
        // The outcome; false when it is a success that no exchange produced.
        std::function<bool(uint32_t h)> Wait;
    };
    const Case cases[] = {
        {"GetDeviceStatus", [](uint32_t) {},
         [](uint32_t h) {
             uint32_t status = 0xFFFFFFFFu;
             const uint32_t result = VELTA3_GetDeviceStatus(h, &status);
             return result == VELTA3_DEVICE_FAILURE || (result == 0 && status == kDefaultStatus);
         }},
        {"ReadCommandResponse", [&](uint32_t h) { EXPECT_EQ(VELTA3_SendCommand(h, tag, &kReadWord, 1), 0u); },
         [&](uint32_t h) {
             uint32_t id = 0, words[4] = {}, len = 0, status = 0;
             EXPECT_EQ(VELTA3_ReadCommandResponse(h, VELTA3_READ_TIMEOUT_MAX, &id, words, &len, &status), 0u);
             return id != tag || status == VELTA3_RESPONSE_TIMEOUT;
         }},
        {"ReadKR7CommandResponse",
         [&](uint32_t h) { EXPECT_EQ(VELTA3_SendKR7Command(h, tag, kRawQuery, sizeof kRawQuery, 4, 100), 0u); },
         [&](uint32_t h) {
             uint32_t id = 0, len = 0, status = 0;
             uint8_t answer[16] = {};
             EXPECT_EQ(VELTA3_ReadKR7CommandResponse(h, VELTA3_READ_TIMEOUT_MAX, &id, answer, &len, &status), 0u);
             return id != tag || status == VELTA3_RESPONSE_TIMEOUT;
         }},
    };
    for (const Case &c : cases) {
        c.Post(Handle);
        bool sound = false;
        std::thread waiter([&] { sound = c.Wait(Handle); });
        // Lets the waiter begin its wait; a late one only makes the round weaker.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u) << c.Name;
        waiter.join();
        EXPECT_TRUE(sound) << c.Name;
        EXPECT_EQ(VELTA3_Close(Handle), 0u);
    }
}

// The listing, the buffer-status and description queries and two response
// reads run beside an Open/Close loop; the sanitizer run shows whether any
// of them reads what the open and close write unsafely.
TEST_F(Concurrency, QueriesBesideOpenAndClose)
{
    ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    ASSERT_EQ(VELTA3_SendCommand(Handle, 1, &kReadWord, 1), 0u);
    ASSERT_EQ(VELTA3_SendKR7Command(Handle, 2, kRawQuery, sizeof kRawQuery, 4, 100), 0u);
    uint32_t id = 0, words[4] = {}, len = 0, status = 0;
    uint8_t answer[16] = {};
    ASSERT_EQ(VELTA3_ReadCommandResponse(Handle, VELTA3_READ_TIMEOUT_MAX, &id, words, &len, &status), 0u);
    ASSERT_EQ(VELTA3_ReadKR7CommandResponse(Handle, VELTA3_READ_TIMEOUT_MAX, &id, answer, &len, &status), 0u);
    ASSERT_EQ(VELTA3_Close(Handle), 0u);

    std::atomic<bool> done{false};
    auto responses = [&] {
        while (!done) {
            uint32_t rid = 0, rwords[4] = {}, rlen = 0, rstatus = 0;
            uint8_t ranswer[16] = {};
            EXPECT_EQ(VELTA3_ReadCommandResponse(Handle, 0, &rid, rwords, &rlen, &rstatus), 0u);
            EXPECT_EQ(VELTA3_ReadKR7CommandResponse(Handle, 0, &rid, ranswer, &rlen, &rstatus), 0u);
        }
    };
    std::thread reads[] = {std::thread(responses), std::thread(responses)};
    Together(
        [&] { OpenAndCloseRounds(4, done); },
        [&] {
            LineCount count;
            VELTA3_StringList list{&count, LineCount::Clear, LineCount::Add, '='};
            VELTA3_StringList *plist = &list;
            while (!done) {
                VELTA3_ListDiag(Handle, &plist);
                EXPECT_GT(count.Lines, 177u);
                Buffers b;
                EXPECT_EQ(DeviceBuffers(Handle, b), 0u);
                EXPECT_EQ(DataBuffers(Handle, b), 0u);
                uint32_t imp[4] = {};
                const uint32_t kr7 = VELTA3_GetKR7Description(Handle, &imp[0], &imp[1], &imp[2], &imp[3]);
                EXPECT_TRUE(kr7 == 0 || kr7 == VELTA3_DEVICE_FAILURE) << kr7;
                char t[8][VELTA3_TEXT_BUFFER];
                const uint32_t described =
                    VELTA3_GetDeviceDescription(Handle, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
                EXPECT_TRUE(described == 0 || described == VELTA3_DEVICE_FAILURE) << described;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (std::thread &t : reads)
        t.join();
}

namespace {

// The eight texts of the description export, or none after a refusal.
std::vector<std::string> Description(uint32_t h, uint32_t &result)
{
    char t[8][VELTA3_TEXT_BUFFER];
    result = VELTA3_GetDeviceDescription(h, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
    return std::vector<std::string>(std::begin(t), std::end(t));
}

std::vector<uint32_t> Capabilities(uint32_t h, uint32_t &result)
{
    std::vector<uint32_t> imp(4, 0);
    result = VELTA3_GetKR7Description(h, &imp[0], &imp[1], &imp[2], &imp[3]);
    return imp;
}

}  // namespace

// The two description queries beside an Open/Close loop: a success always
// carries what the module said, never the emptied fields of a reset or of
// an identification still being copied.
TEST_F(Concurrency, DescriptionsBesideOpenAndCloseAreWholeOrRefused)
{
    ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    uint32_t result = 1;
    const std::vector<std::string> texts = Description(Handle, result);
    ASSERT_EQ(result, 0u);
    const std::vector<uint32_t> words = Capabilities(Handle, result);
    ASSERT_EQ(result, 0u);
    ASSERT_EQ(VELTA3_Close(Handle), 0u);

    std::atomic<bool> done{false};
    std::atomic<uint32_t> whole{0}, torn{0};
    Together(
        [&] { OpenAndCloseRounds(30, done); },
        [&] {
            while (!done) {
                uint32_t described = 1, listed = 1;
                const bool textsSound = Description(Handle, described) == texts;
                const bool wordsSound = Capabilities(Handle, listed) == words;
                EXPECT_TRUE(described == 0 || described == VELTA3_DEVICE_FAILURE) << described;
                EXPECT_TRUE(listed == 0 || listed == VELTA3_DEVICE_FAILURE) << listed;
                ((described == 0 && !textsSound) || (listed == 0 && !wordsSound) ? torn : whole).fetch_add(1);
            }
        });
    EXPECT_EQ(torn.load(), 0u) << "successes without the module's answer, of " << whole.load() + torn.load();
}

namespace {

const uint8_t kAppAddress = 0x12, kCallbackAddress = 0x34;
const uint8_t kAppByte = 0xA1, kCallbackByte = 0xB2;
const uint32_t kAppTag = 0x100, kCallbackTag = 0x200;
const uint32_t kAppWord = kReadWord | uint32_t{kAppAddress} << 8;
const uint32_t kCallbackWord = kReadWord | uint32_t{kCallbackAddress} << 8;
std::atomic<uint32_t> gSendingHandle{0};

// Sends a command of its own whenever the application's one has ended.
void VELTA3_CALL SendInCallback(uint32_t hndl, uint32_t typeCB, uint32_t commandID)
{
    if (typeCB == VELTA3_CALLBACK_COMMAND && commandID == kAppTag && hndl == gSendingHandle.load())
        VELTA3_SendCommand(hndl, kCallbackTag, &kCallbackWord, 1);
}

// Sends until accepted, a bounded number of times; whether it was.
bool SendAccepted(uint32_t h, uint32_t tag, const uint32_t *word)
{
    for (int attempt = 0; attempt < 20000; ++attempt) {
        const uint32_t result = VELTA3_SendCommand(h, tag, word, 1);
        if (result == 0)
            return true;
        EXPECT_EQ(result, VELTA3_NOT_POSSIBLE_NOW);
        std::this_thread::yield();
    }
    return false;
}

}  // namespace

// The callback sends a command of its own while the application reads the
// response of its one: a delivered response names the command whose words
// it carries.
TEST_F(Concurrency, AResponseNamesTheCommandWhoseWordsItCarries)
{
    ftsim_a_poke(nullptr, kAppAddress, kAppByte);
    ftsim_a_poke(nullptr, kCallbackAddress, kCallbackByte);
    gSendingHandle = Handle;
    ASSERT_EQ(VELTA3_Open(Handle, 0, SendInCallback), 0u);
    uint32_t delivered = 0, mismatched = 0;
    for (int round = 0; round < 300; ++round) {
        ASSERT_TRUE(SendAccepted(Handle, kAppTag, &kAppWord));
        uint32_t id = 0, word = 0, len = 0, status = VELTA3_RESPONSE_PENDING;
        ASSERT_EQ(VELTA3_ReadCommandResponse(Handle, VELTA3_READ_TIMEOUT_MAX, &id, &word, &len, &status), 0u);
        if (status != VELTA3_RESPONSE_DELIVERED)
            continue;
        ++delivered;
        const bool sound = len == 1 && ((id == kAppTag && word == (kAppWord | kAppByte)) ||
                                        (id == kCallbackTag && word == (kCallbackWord | kCallbackByte)));
        mismatched += sound ? 0 : 1;
    }
    EXPECT_GT(delivered, 0u);
    EXPECT_EQ(mismatched, 0u) << "of " << delivered << " responses";
    ASSERT_EQ(VELTA3_Close(Handle), 0u);
    gSendingHandle = 0;
}

namespace {

struct SendKind {
    const char *Name;
    std::function<uint32_t(uint32_t h)> Send;
    // Waits until the slot is idle again; whether it became idle.
    std::function<bool(uint32_t h)> Finish;
    uint32_t ftsim_a_stats::*Answered;
};

bool CommandFinished(uint32_t h)
{
    uint32_t id = 0, words[1] = {}, len = 0, status = VELTA3_RESPONSE_PENDING;
    EXPECT_EQ(VELTA3_ReadCommandResponse(h, VELTA3_READ_TIMEOUT_MAX, &id, words, &len, &status), 0u);
    return status != VELTA3_RESPONSE_PENDING;
}

bool RawFinished(uint32_t h)
{
    uint32_t id = 0, len = 0, status = VELTA3_RESPONSE_PENDING;
    uint8_t answer[16] = {};
    EXPECT_EQ(VELTA3_ReadKR7CommandResponse(h, VELTA3_READ_TIMEOUT_MAX, &id, answer, &len, &status), 0u);
    return status != VELTA3_RESPONSE_PENDING;
}

const SendKind SendKinds[] = {
    {"SendCommand", [](uint32_t h) { return VELTA3_SendCommand(h, 1, &kReadWord, 1); }, CommandFinished,
     &ftsim_a_stats::generic},
    {"SendKR7Command", [](uint32_t h) { return VELTA3_SendKR7Command(h, 2, kRawQuery, sizeof kRawQuery, 4, 100); },
     RawFinished, &ftsim_a_stats::raw},
};

uint32_t Answered(uint32_t ftsim_a_stats::*kind)
{
    ftsim_a_stats stats{};
    EXPECT_EQ(ftsim_a_stats_get(nullptr, &stats), FTSIM_OK);
    return stats.*kind;
}

}  // namespace

// Two threads send commands of one kind at once, each waiting for the end
// of what it sent: one send of a pair is posted, the other refused as a send
// into a pending slot is, and the module runs every accepted command.
TEST_F(Concurrency, OfTwoSendsAtOnceOneIsPostedAndEveryPostedOneRuns)
{
    ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    for (const SendKind &kind : SendKinds) {
        SCOPED_TRACE(kind.Name);
        const uint32_t before = Answered(kind.Answered);
        std::atomic<uint32_t> accepted{0}, refused{0}, other{0};
        std::atomic<int> arrived{0};
        auto sender = [&] {
            for (int round = 1; round <= 300; ++round) {
                // Both find the slot idle, then send at the same moment.
                for (int wait = 0; wait < 10 && !kind.Finish(Handle); ++wait) {
                }
                arrived.fetch_add(1);
                while (arrived.load() < 2 * round)
                    std::this_thread::yield();
                const uint32_t result = kind.Send(Handle);
                (result == 0 ? accepted : result == VELTA3_NOT_POSSIBLE_NOW ? refused : other).fetch_add(1);
            }
        };
        Together(sender, sender);
        ASSERT_TRUE(kind.Finish(Handle));
        EXPECT_GT(accepted.load(), 0u);
        EXPECT_EQ(other.load(), 0u);
        EXPECT_EQ(Answered(kind.Answered) - before, accepted.load()) << "of " << accepted.load() << " accepted, "
                                                                      << refused.load() << " refused";
    }
}
