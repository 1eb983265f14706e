// Helpers of the device-service tests through the C interface: a handle with
// the simulator's default module scanned (and opened), completion callbacks
// recorded, and polling with generous bounds.
#ifndef KORVA_TESTS_DEVICE_SUPPORT_H
#define KORVA_TESTS_DEVICE_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AnswerTime.h"
#include "LogFile.h"
#include "TestDir.h"
#include "ftsim.h"
#include "korva_velta3.h"

inline const std::string kSerialA = std::string(FTSIM_DEFAULT_MODULE) + "A";
inline const std::string kSerialB = std::string(FTSIM_DEFAULT_MODULE) + "B";
inline const std::string kTagORMI1 = "ORMI1  ";

inline std::string Hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

inline bool Logged(const std::string &severity, const std::string &text) { return LogHas(severity, kTagORMI1, text); }

inline uint64_t MsSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The lines that end a command of this kind ("Send", "SendKR7"), each after
// its severity, in the order logged.
inline std::vector<std::string> EndLines(const std::string &kind)
{
    const std::string request = "Thread A - povel " + kind;
    std::vector<std::string> lines;
    for (const std::string &line : LogSeveritiesAndTexts(kTagORMI1)) {
        const std::string text = line.substr(line.find(" - ") + 3);
        for (const char *end : {" - TIMEOUT", " - callback", " - OK"})
            if (text == request + end)
                lines.push_back(line);
    }
    return lines;
}

// Completion callbacks, as thread C delivered them.
struct Call {
    uint32_t Hndl, TypeCB, CommandID;
    bool operator==(const Call &) const = default;
};

struct Calls {
    std::mutex Lock;
    std::vector<Call> List;
    std::vector<Call> Get()
    {
        std::lock_guard<std::mutex> g(Lock);
        return List;
    }
    size_t Count() { return Get().size(); }
    void Clear()
    {
        std::lock_guard<std::mutex> g(Lock);
        List.clear();
    }
};

inline Calls &Recorded()
{
    static Calls calls;
    return calls;
}

inline void VELTA3_CALL RecordCall(uint32_t hndl, uint32_t typeCB, uint32_t commandID)
{
    std::lock_guard<std::mutex> g(Recorded().Lock);
    Recorded().List.push_back(Call{hndl, typeCB, commandID});
}

// The seven outputs of the two buffer-status exports.
struct Buffers {
    uint32_t OutSize = 0, OutCount = 0, OutFree = 0, InSize = 0, InCount = 0, InFree = 0, Status = 0;
};

inline uint32_t DataBuffers(uint32_t h, Buffers &b)
{
    return VELTA3_GetDataBuffersStatus(h, &b.OutSize, &b.OutCount, &b.OutFree, &b.InSize, &b.InCount, &b.InFree,
                                       &b.Status);
}

inline uint32_t DeviceBuffers(uint32_t h, Buffers &b)
{
    return VELTA3_GetDeviceBuffersStatus(h, &b.OutSize, &b.OutCount, &b.OutFree, &b.InSize, &b.InCount, &b.InFree,
                                         &b.Status);
}

// The lines of the handle's diagnostic listing, and whether it has this one.
inline std::vector<std::string> Listing(uint32_t h)
{
    struct Collect {
        static void VELTA3_CALL Clear(void *c) { static_cast<std::vector<std::string> *>(c)->clear(); }
        static void VELTA3_CALL Add(void *c, const char *line)
        {
            static_cast<std::vector<std::string> *>(c)->push_back(line);
        }
    };
    std::vector<std::string> lines;
    VELTA3_StringList list{&lines, Collect::Clear, Collect::Add, '='};
    VELTA3_StringList *plist = &list;
    VELTA3_ListDiag(h, &plist);
    return lines;
}

inline bool Listed(uint32_t h, const std::string &line)
{
    const std::vector<std::string> lines = Listing(h);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Checks bytes read from the input ring against the simulated stream.  Input
// begins with whichever packet came first after the start, so the first
// four bytes (one whole counter) tell where in the stream it begins.
class StreamCheck {
public:
    // False at the first byte that is not the next one of the stream.
    bool Take(const uint8_t *data, size_t n)
    {
        size_t i = 0;
        for (; i < n && Head.size() < 4; ++i)
            Head.push_back(data[i]);
        if (Head.size() == 4 && !Started) {
            Next = 4 * (uint64_t{Head[0]} | uint64_t{Head[1]} << 8 | uint64_t{Head[2]} << 16 |
                        uint64_t{Head[3]} << 24);
            First = Next;
            Started = true;
            Next += 4;
        }
        for (; i < n; ++i, ++Next)
            if (data[i] != ftsim_stream_byte(Next))
                return false;
        return true;
    }
    uint64_t Checked() const { return Started ? Next - First : 0; }
    uint64_t FirstIndex() const { return First; }

private:
    std::vector<uint8_t> Head;
    bool Started = false;
    uint64_t First = 0, Next = 0;
};

inline uint32_t Status(uint32_t h)
{
    Buffers b;
    EXPECT_EQ(DataBuffers(h, b), 0u);
    return b.Status;
}

// Reads what the input ring holds into the check; the count read.
inline uint32_t Drain(uint32_t h, StreamCheck &check, std::vector<uint8_t> &buffer)
{
    uint32_t got = 0;
    EXPECT_EQ(VELTA3_ReadDataBuffer(h, buffer.data(), static_cast<uint32_t>(buffer.size()), &got), 0u);
    EXPECT_TRUE(check.Take(buffer.data(), got)) << "after " << check.Checked() << " bytes";
    return got;
}

// Waits until a packet made from now on has come through, then clears the
// input side, so that a test starts from a clean status word.
inline void ClearStartOfStream(uint32_t h)
{
    ftsim_b_set_words(nullptr, 0, 1, 0);
    Buffers m;
    ASSERT_TRUE(Eventually([&] { return DeviceBuffers(h, m) == 0 && m.InCount == 1; }));
    ASSERT_EQ(VELTA3_ClearDataBuffers(h, 0, 1), 0u);
    ftsim_b_set_words(nullptr, 0, 0, 0);
    ASSERT_TRUE(Eventually([&] { return Status(h) == 0; }));
}

// A fresh default bus and a handle that has scanned it; the log is on
// unless a test's fixture turns it off.
class DeviceTest : public InTestDir {
protected:
    virtual bool WithLog() const { return true; }
    void SetUp() override
    {
        ftsim_reset();
        Recorded().Clear();
        Handle = WithLog() ? VELTA3_InitDiag() : VELTA3_Init();
        ASSERT_NE(Handle, 0u);
        uint32_t count = 0;
        ASSERT_EQ(VELTA3_DevicesInSystem(Handle, &count), 0u);
        ASSERT_EQ(count, 1u);
    }
    void TearDown() override
    {
        if (Handle != 0) {
            EXPECT_EQ(VELTA3_Done(Handle), 0u);
        }
    }
    uint32_t Handle = 0;
};

// The default module opened with the recording callback.
class OpenDevice : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(VELTA3_Open(Handle, 0, RecordCall), 0u);
    }
};

#endif
