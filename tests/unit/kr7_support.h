// Helpers of the protocol-layer tests: a record, the log, response frames and
// a stand-in for link thread A with a scripted module behind it.
#ifndef KORVA_TESTS_KR7_SUPPORT_H
#define KORVA_TESTS_KR7_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "AnswerTime.h"
#include "Record.h"
#include "TestDir.h"
#include "log/M_Log.h"
#include "platform/platform.h"
#include "state/GD_Ring.h"
#include "state/M_GlobalData.h"

// The log on, in the test's own directory: every category, or only these.
class LoggedTest : public InTestDir {
protected:
    explicit LoggedTest(uint32_t categories = 0xFFFFFFFFu) : Categories(categories) {}
    void SetUp() override
    {
        TLog_CFG cfg = Log_DefaultCFG();
        cfg.Povoleno = Categories | LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_DETAIL;
        ASSERT_EQ(Log_Open(cfg), 0);
    }
    void TearDown() override { Log_Close(); }
    const uint32_t Categories;
};

inline void ExpectImplementace(const TKR7_Implementace &got, const TKR7_Implementace &want)
{
    EXPECT_EQ(got.ImpA, want.ImpA);
    EXPECT_EQ(got.ImpB, want.ImpB);
    EXPECT_EQ(got.ImpC, want.ImpC);
    EXPECT_EQ(got.ImpD, want.ImpD);
    EXPECT_EQ(got.VerzeKR7, want.VerzeKR7);
    EXPECT_EQ(got.PodporaPovelu, want.PodporaPovelu);
    EXPECT_EQ(got.MaxDotaz, want.MaxDotaz);
    EXPECT_EQ(got.MaxOdpoved, want.MaxOdpoved);
    EXPECT_EQ(got.SirkaData, want.SirkaData);
    EXPECT_EQ(got.SirkaAdresa, want.SirkaAdresa);
}

// FA, ID, payload, F7, check-sum nibbles, FB.
inline Bytes Response(uint8_t id, const Bytes &payload)
{
    Bytes r(payload.size() + 6);
    r[0] = 0xFA;
    r[1] = id;
    uint8_t sum = id;
    for (size_t i = 0; i < payload.size(); ++i) {
        r[2 + i] = payload[i];
        sum = static_cast<uint8_t>(sum + payload[i]);
    }
    uint8_t *tail = r.data() + 2 + payload.size();
    tail[0] = 0xF7;
    tail[1] = sum & 0x0F;
    tail[2] = static_cast<uint8_t>(sum >> 4);
    tail[3] = 0xFB;
    return r;
}

// Each byte as two nibbles, low first.
inline Bytes Nibbles(const Bytes &bytes)
{
    Bytes n(2 * bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        n[2 * i] = bytes[i] & 0x0F;
        n[2 * i + 1] = static_cast<uint8_t>(bytes[i] >> 4);
    }
    return n;
}

// Plays link thread A and a module: whenever the send flag is up it takes
// what KZAO holds and, after the delay, puts the answer into KZAI (as much
// as fits).  The answer gets the frame as written, FF F8 ID ... F9 FF.
// It looks for the flag every millisecond, or AtOnce without a pause.
class FakeModule {
public:
    typedef std::function<Bytes(const Bytes &frame)> Answer;
    enum Pace { EveryMillisecond, AtOnce };

    FakeModule(TPGD gd, Answer answer, uint32_t delayMs = 0, Pace pace = EveryMillisecond)
        : GD(gd), Reply(std::move(answer)), DelayMs(delayMs), Polling(pace), Worker([this] { Run(); })
    {
    }
    ~FakeModule()
    {
        Stop = true;
        Worker.join();
    }
    Bytes Wire()
    {
        std::lock_guard<std::mutex> lock(WireLock);
        return Written;
    }

    // Answers every query with this payload and the query's own ID.
    static Answer Echo(Bytes payload)
    {
        return [payload](const Bytes &frame) { return Response(frame.at(2), payload); };
    }
    static Answer Fixed(Bytes response)
    {
        return [response](const Bytes &) { return response; };
    }
    static Answer Silent()
    {
        return [](const Bytes &) { return Bytes{}; };
    }

private:
    void Run()
    {
        while (!Stop) {
            if (GD->USB.ID.VyslatAO.load(std::memory_order_acquire))
                Serve();
            if (Polling == EveryMillisecond)
                PL_Sleep(1);
            else
                std::this_thread::yield();
        }
    }
    void Serve()
    {
        Bytes frame(GD_RingCount(GD->USB.ID.KZAO));
        frame.resize(GD_RingRead(GD->USB.ID.KZAO, frame.data(), static_cast<uint32_t>(frame.size())));
        GD_Switch(GD->USB.ID.VyslatAO, false);
        {
            std::lock_guard<std::mutex> lock(WireLock);
            Written.insert(Written.end(), frame.begin(), frame.end());
        }
        const Bytes answer = Reply(frame);
        for (uint32_t waited = 0; waited < DelayMs && !Stop; ++waited)
            PL_Sleep(1);
        GD_RingWrite(GD->USB.ID.KZAI, answer.data(), static_cast<uint32_t>(answer.size()));
    }

    TPGD GD;
    Answer Reply;
    uint32_t DelayMs;
    Pace Polling;
    std::atomic<bool> Stop{false};
    std::mutex WireLock;
    Bytes Written;
    std::thread Worker;
};

#endif
