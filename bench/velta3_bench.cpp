// Measures the library against the simulated D2XX library and prints one
// table: stream rates and loss, CPU per thread and per direction, the
// stream through a model of the bridge's queues, command round trips, idle
// cost beside as many plain 1 ms sleepers, the stream beside processes that
// spin, resident memory and the machine's memcpy bandwidth and load for
// reference.
//
// The rows come in named groups, run in this order: memcpy, idle, commands,
// input, queue, output, both, waits, loaded-input, loaded-both, loaded-waits,
// memory.  Names on the command line, or else in VELTA3_BENCH_ROWS (commas
// or blanks between them), run only those groups; a name also picks the
// groups that begin with it and a dash ("loaded": every loaded group).  For
// example
//   VELTA3_BENCH_ROWS=loaded-both ./run bench
// prints the two-direction rows beside the spinning processes alone.
//
// The bench needs nothing of the library but its public header and the
// platform layer (the waits, the sleepers' pause), beside the simulator's
// control header, so that it also builds against earlier code: bench/compare.sh REV runs it against REV's library,
// then against this tree's.  ./run bench-windows runs it under wine64; the
// system's part is in bench_os_linux.cpp and bench_os_win32.cpp.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_os.h"
#include "ftsim.h"
#include "korva_velta3.h"
#include "platform/platform.h"

std::string OS_FirstLine(const std::string &path)
{
    char buf[256] = {0};
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return {};
    if (std::fgets(buf, sizeof buf, f) == nullptr)
        buf[0] = '\0';
    std::fclose(f);
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kInputSeconds = 5.0;
constexpr double kRatedSeconds = 3.0;
constexpr double kOutputSeconds = 5.0;
constexpr double kIdleSeconds = 3.0;
constexpr int kCommands = 200;
// What the whole library may cost an 8 MB/s input stream, in cores.
constexpr double kRatedCpuBudget = 0.40;
constexpr uint32_t kReadChunk = 1u << 20;

// The bridge model: channel B in FIFO mode moves 8 MB/s, and the bridge's
// own queues are small; the simulator's defaults stand for a bigger driver
// buffer on the host.
constexpr uint32_t kBridgeRate = 8000000;
constexpr uint32_t kBridgeQueue = 64u * 1024u;
constexpr uint32_t kDefaultReceiveQueue = 4u << 20;
constexpr uint32_t kDefaultTransmitQueue = 64u * 1024u;
constexpr double kBurstAfterSeconds = 0.5;
constexpr uint32_t kBurstPerKind = 250;
constexpr ftsim_bad_packet kBurstKinds[] = {FTSIM_BAD_CHECKSUM, FTSIM_BAD_STATUS_WORD, FTSIM_BAD_COUNT,
                                            FTSIM_BAD_ID_JUMP};
constexpr uint32_t kBurst = kBurstPerKind * std::size(kBurstKinds);
const std::string kSerialB = std::string(FTSIM_DEFAULT_MODULE) + "B";

// The names the CPU figures go under beside the library's threads.
const std::string kApplication = "application";
const std::string kSleeper = "1 ms sleeper";
const std::string kProbe = "wait probe";

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ---- per-thread CPU ---------------------------------------------------------------

using CpuSnapshot = OS_Threads;

CpuSnapshot TakeCpu() { return OS_TakeThreads(); }

// The bench's own threads, by the system's id, and what they are: every
// other thread of the process is the library's.
std::mutex OwnLock;
std::map<uint32_t, std::string> Own;

// Counts the calling thread as the bench's for as long as it lives.
class OwnThread {
public:
    explicit OwnThread(const std::string &role) : Id(OS_ThreadId())
    {
        const std::lock_guard<std::mutex> lock(OwnLock);
        Own[Id] = role;
    }
    ~OwnThread()
    {
        const std::lock_guard<std::mutex> lock(OwnLock);
        Own.erase(Id);
    }
    OwnThread(const OwnThread &) = delete;
    OwnThread &operator=(const OwnThread &) = delete;

private:
    const uint32_t Id;
};

std::map<uint32_t, std::string> OwnThreads()
{
    const std::lock_guard<std::mutex> lock(OwnLock);
    return Own;
}

// A thread of the bench by its role, one of the library's by the name it
// gave itself, or else by its id.
std::string ThreadName(const std::map<uint32_t, std::string> &own, uint32_t id, const OS_ThreadCpu &t)
{
    const auto role = own.find(id);
    if (role != own.end())
        return role->second;
    return t.Name.empty() ? "thread " + std::to_string(id) : t.Name;
}

// CPU seconds per wall second, per thread name (threads of one name summed).
std::map<std::string, double> CpuShare(const CpuSnapshot &a, const CpuSnapshot &b, double wall)
{
    std::map<std::string, double> share;
    const auto own = OwnThreads();
    for (const auto &[tid, t] : b) {
        const auto before = a.find(tid);
        const double used = t.Seconds - (before == a.end() ? 0.0 : before->second.Seconds);
        share[ThreadName(own, tid, t)] += used / wall;
    }
    return share;
}

double SumExcept(const std::map<std::string, double> &share, const std::vector<std::string> &left)
{
    double sum = 0;
    for (const auto &[name, s] : share)
        if (std::find(left.begin(), left.end(), name) == left.end())
            sum += s;
    return sum;
}

// The library's share: every thread but the application's and the sleepers.
double LibraryCpu(const std::map<std::string, double> &share) { return SumExcept(share, {kApplication, kSleeper}); }

int LibraryThreads(const CpuSnapshot &snap)
{
    const auto own = OwnThreads();
    int n = 0;
    for (const auto &[tid, t] : snap)
        n += own.count(tid) == 0 ? 1 : 0;
    return n;
}

std::string CpuText(const std::map<std::string, double> &share)
{
    std::string text;
    char part[64];
    for (const auto &[name, s] : share) {
        if (s < 0.0005)
            continue;
        std::snprintf(part, sizeof part, "%s%s %.3f", text.empty() ? "" : ", ", name.c_str(), s);
        text += part;
    }
    return text.empty() ? "-" : text;
}

// ---- table --------------------------------------------------------------------

struct Row {
    std::string What, Measured, Target, Note;
};
std::vector<Row> Table;

void AddRow(const std::string &what, const std::string &measured, const std::string &target,
            const std::string &note = "")
{
    Table.push_back({what, measured, target, note});
}

std::string Num(const char *fmt, double v)
{
    char b[64];
    std::snprintf(b, sizeof b, fmt, v);
    return b;
}

const char *Mark(bool met) { return met ? "met" : "MISSED"; }

void PrintTable()
{
    std::printf("\n| figure | measured | target | |\n|---|---|---|---|\n");
    for (const Row &r : Table)
        std::printf("| %s | %s | %s | %s |\n", r.What.c_str(), r.Measured.c_str(), r.Target.c_str(),
                    r.Note.c_str());
}

// ---- payload check --------------------------------------------------------------

// Follows the simulator's counter stream: every byte must be the next one.
struct StreamCheck {
    bool Started = false;
    uint64_t Index = 0;  // stream index of the next byte expected
    uint64_t Bytes = 0;
    uint64_t Wrong = 0;

    void Take(const uint8_t *p, uint32_t n)
    {
        if (n == 0)
            return;
        uint32_t i = 0;
        if (!Started) {
            // Input starts where the ring was cleared: on a 4-byte counter boundary.
            if (n < 4)
                return;
            uint32_t v;
            std::memcpy(&v, p, 4);
            Index = uint64_t(v) * 4u;
            Started = true;
        }
        for (; i < n && Index % 4 != 0; ++i)
            Byte(p[i]);
        for (; i + 4 <= n; i += 4) {
            uint32_t v;
            std::memcpy(&v, p + i, 4);
            if (v != static_cast<uint32_t>(Index / 4))
                Resync(v);
            Index += 4;
        }
        for (; i < n; ++i)
            Byte(p[i]);
        Bytes += n;
    }

private:
    void Byte(uint8_t b)
    {
        if (b != ftsim_stream_byte(Index))
            ++Wrong;
        ++Index;
    }
    // A jump in the counter: count the gap in bytes and follow the new value.
    void Resync(uint32_t v)
    {
        const uint64_t at = uint64_t(v) * 4u;
        Wrong += at > Index ? at - Index : 4;
        Index = at;
    }
};

// The host rings' levels as the application sees them.
struct HostRings {
    uint32_t OutCount = 0, Status = 0;
};

HostRings Rings(uint32_t h)
{
    uint32_t size, count = 0, room, inSize, inCount, inRoom, status = 0;
    VELTA3_GetDataBuffersStatus(h, &size, &count, &room, &inSize, &inCount, &inRoom, &status);
    return {count, status};
}

uint32_t GlobalStatus(uint32_t h) { return Rings(h).Status; }

ftsim_channel_info ChannelB()
{
    ftsim_channel_info info{};
    ftsim_channel(kSerialB.c_str(), &info);
    return info;
}

// A new receive-queue size, once the host has drained the queue: a change
// empties it, and a packet cut there would misalign the stream.
void SetReceiveQueue(uint32_t bytes)
{
    const auto start = Clock::now();
    while (ChannelB().rx_queued != 0 && SecondsSince(start) < 2.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ftsim_set_queue_sizes(kSerialB.c_str(), bytes, kDefaultTransmitQueue);
}

// Where stream bytes went missing: gaps or wrong bytes in what the reader
// got, packets the simulated bridge dropped for a full receive queue, and
// input the library cut (its status bit).
struct Loss {
    uint64_t Reader = 0, Bridge = 0;
    bool Library = false;
    bool None() const { return Reader == 0 && Bridge == 0 && !Library; }
};

std::string LossText(const Loss &l)
{
    return "reader " + std::to_string(l.Reader) + ", bridge " + std::to_string(l.Bridge) +
           (l.Library ? ", cut in the library" : "");
}

std::string LoadAverage()
{
    const std::string line = OS_FirstLine(OS_LOAD_AVERAGE_FILE);
    if (line.empty())
        return "-";
    const size_t third = line.find(' ', line.find(' ', line.find(' ') + 1) + 1);
    return third == std::string::npos ? line : line.substr(0, third);
}

// ---- input stream -----------------------------------------------------------------

struct InputResult {
    double MBps = 0, Seconds = 0;
    uint64_t Bytes = 0;  // what the reader got
    Loss Lost;
    uint32_t Status = 0;
    uint64_t BadMade = 0;
    std::map<std::string, double> Cpu;
};

void InjectBurst()
{
    for (ftsim_bad_packet kind : kBurstKinds)
        ftsim_b_inject(kSerialB.c_str(), kind, kBurstPerKind);
}

uint64_t BadPacketsMade()
{
    ftsim_b_stats stats{};
    ftsim_b_stats_get(kSerialB.c_str(), &stats);
    return stats.bad_made;
}

// The reader's side of an input run: the counter check, and what the
// simulated bridge and the library had lost before it began.
struct InputReader {
    uint32_t H;
    StreamCheck Check;
    uint64_t OverflowBefore = ChannelB().rx_overflow_bytes;
    uint64_t BadBefore = BadPacketsMade();

    explicit InputReader(uint32_t h) : H(h) {}

    // One read; true when it brought bytes.
    bool Step()
    {
        static std::vector<uint8_t> buffer(kReadChunk);
        uint32_t got = 0;
        if (VELTA3_ReadDataBuffer(H, buffer.data(), kReadChunk, &got) == VELTA3_OK)
            Check.Take(buffer.data(), got);
        return got != 0;
    }

    // What the stream made until now is this run's: the next run must not
    // start with its tail still in the library's rings.
    void Finish(InputResult &r)
    {
        r.Status = GlobalStatus(H);
        r.MBps = double(Check.Bytes) / r.Seconds / 1e6;
        ftsim_b_set_rate(nullptr, 0);
        for (auto quiet = Clock::now(); SecondsSince(quiet) < 0.1;)
            if (!Step())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                quiet = Clock::now();
        VELTA3_StartStopDataBufferTransfer(H, 0, 0);
        r.Lost = {Check.Wrong, ChannelB().rx_overflow_bytes - OverflowBefore, (r.Status & VELTA3_GLOBAL_OVERFLOW) != 0};
        r.Bytes = Check.Bytes;
        r.BadMade = BadPacketsMade() - BadBefore;
    }
};

void StartInput(uint32_t h, uint32_t rate)
{
    ftsim_b_set_rate(nullptr, rate);
    VELTA3_ClearDataBuffers(h, 0, 1);
    VELTA3_StartStopDataBufferTransfer(h, 0, 1);
}

// Reads the stream for the given time; with burst, a burst of bad packets
// of every kind joins it a little after the start.
InputResult RunInput(uint32_t h, uint32_t rate, double seconds, bool burst = false)
{
    InputReader reader(h);
    StartInput(h, rate);
    const CpuSnapshot cpu0 = TakeCpu();
    const auto start = Clock::now();
    bool injected = !burst;
    while (SecondsSince(start) < seconds) {
        if (!injected && SecondsSince(start) >= kBurstAfterSeconds) {
            InjectBurst();
            injected = true;
        }
        if (!reader.Step())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    InputResult r;
    r.Seconds = SecondsSince(start);
    r.Cpu = CpuShare(cpu0, TakeCpu(), r.Seconds);
    reader.Finish(r);
    return r;
}

// The threads that feed the data thread and the rest; the data thread is
// the host side of the stream (ORMI1 B) and the reader is the application.
const std::string kDataThread = "ORMI1 B";
const std::vector<std::string> kNotFeeders = {kDataThread, kApplication, kSleeper};

// The library's CPU while a direction runs, whole and per megabyte moved.
void ReportDirectionCpu(const std::string &label, const std::map<std::string, double> &cpu, double MBps)
{
    const double total = LibraryCpu(cpu);
    AddRow(label + ": CPU of all library threads", Num("%.1f %% of a core", total * 100), "",
           MBps > 0 ? Num("%.1f ms CPU per MB", total / MBps * 1e3) : "nothing moved");
    AddRow(label + ": CPU s/s per thread", CpuText(cpu), "");
}

void ReportInput(const std::string &label, const InputResult &r, const std::string &target, bool rateMet)
{
    AddRow(label + ": rate", Num("%.1f MB/s", r.MBps), target, Mark(rateMet));
    AddRow(label + ": bytes lost", LossText(r.Lost), "0", Mark(r.Lost.None()));
    ReportDirectionCpu(label, r.Cpu, r.MBps);
}

// ---- input runs in a row --------------------------------------------------------

// Input at 8 MB/s through one receive-queue size, run several times: runs
// whole, and how much of the stream the runs lost.
struct SeriesCase {
    std::string Queue;        // the receive queue's size, as printed
    uint32_t QueueBytes;
    int Runs;
    double Seconds;           // of each run
    bool RateTarget;          // the rate row is judged against the bridge's 8 MB/s
    int WholeTarget;          // runs that must arrive whole; 0: no target
    double MedianLossTarget;  // in % of the stream; below 0: no target
};

constexpr int kQuietQueueRuns = 5;
constexpr int kLoadedRuns = 10;
constexpr double kLoadedSeconds = 2.5;
// 1 MiB of receive queue in the bridge's driver and the module's own FIFO.
constexpr uint32_t kBridgeDriverQueue = (1u << 20) + (1u << 18);
// The bridge driver's 1 MiB alone.
constexpr uint32_t kBridgeDriverBuffer = 1u << 20;
constexpr double kLoadedMedianLoss = 1.0;
// Both directions beside the spinners: the output's median run, in MB/s.
constexpr double kLoadedOutputMedian = 7.0;

const SeriesCase kQuietQueueCase = {"64 KiB", kBridgeQueue, kQuietQueueRuns, kRatedSeconds, true,
                                    kQuietQueueRuns, -1};
const SeriesCase kLoadedCases[] = {
    {"1.25 MiB", kBridgeDriverQueue, kLoadedRuns, kLoadedSeconds, false, kLoadedRuns, -1},
    {"64 KiB", kBridgeQueue, kLoadedRuns, kLoadedSeconds, false, 0, kLoadedMedianLoss},
};

// The share of the stream the reader missed or got wrong, in %.
double LossPercent(const InputResult &r)
{
    const double expected = double(r.Bytes) + double(r.Lost.Reader);
    return expected > 0 ? double(r.Lost.Reader) / expected * 100 : 0;
}

std::vector<InputResult> RunSeries(uint32_t h, const SeriesCase &c)
{
    std::vector<InputResult> runs;
    SetReceiveQueue(c.QueueBytes);
    for (int i = 0; i < c.Runs; ++i)
        runs.push_back(RunInput(h, kBridgeRate, c.Seconds));
    SetReceiveQueue(kDefaultReceiveQueue);
    return runs;
}

void ReportSeries(const std::string &label, const SeriesCase &c, std::vector<InputResult> runs)
{
    std::sort(runs.begin(), runs.end(), [](const InputResult &a, const InputResult &b) { return a.MBps < b.MBps; });
    const InputResult &middle = runs[runs.size() / 2];
    AddRow(label + ": rate, median run", Num("%.1f MB/s", middle.MBps), c.RateTarget ? "8 MB/s" : "",
           c.RateTarget ? Mark(middle.MBps >= 7.5) : "");
    Loss sum;
    int whole = 0;
    std::vector<double> percent;
    for (const InputResult &r : runs) {
        sum.Reader += r.Lost.Reader;
        sum.Bridge += r.Lost.Bridge;
        sum.Library = sum.Library || r.Lost.Library;
        whole += r.Lost.None() ? 1 : 0;
        percent.push_back(LossPercent(r));
    }
    const std::string of = " of " + std::to_string(c.Runs);
    AddRow(label + ": runs whole", std::to_string(whole) + of,
           c.WholeTarget > 0 ? std::to_string(c.WholeTarget) + of + " whole" : "",
           c.WholeTarget > 0 ? Mark(whole >= c.WholeTarget) : "");
    // Of an even count, the upper of the two middle runs.
    std::sort(percent.begin(), percent.end());
    const double median = percent[percent.size() / 2];
    AddRow(label + ": bytes lost in all runs; loss per run, median / max",
           LossText(sum) + "; " + Num("%.2f", median) + Num(" / %.2f %%", percent.back()),
           c.MedianLossTarget >= 0 ? Num("median <= %.0f %%", c.MedianLossTarget) : "",
           c.MedianLossTarget >= 0 ? Mark(median <= c.MedianLossTarget) : "");
    ReportDirectionCpu(label + ", median run", middle.Cpu, middle.MBps);
}

// ---- output stream --------------------------------------------------------------

struct OutputResult {
    double MBps = 0;
    uint64_t Wrong = 0, Bytes = 0, SimLost = 0;
    std::map<std::string, double> Cpu;
};

// How the writer feeds the library: blocks of Block bytes, written while
// the host output ring takes them, or only while less than KeepQueued bytes
// wait there (0: no such limit), as an application that keeps a little
// ahead of the device does.
struct WriterPace {
    uint32_t Block;
    uint32_t KeepQueued;
};
constexpr WriterPace kFillRing = {1u << 20, 0};
constexpr WriterPace kKeepMiB = {64u * 1024u, 1u << 20};

// The writer's side of an output run: blocks of the counter stream written
// as its pace says, and the payload the simulated module kept, checked
// against them.
struct OutputWriter {
    uint32_t H;
    WriterPace Pace;
    std::vector<uint8_t> Block = std::vector<uint8_t>(Pace.Block), Taken = std::vector<uint8_t>(16u << 20);
    uint64_t Produced = 0;
    uint32_t Pending = 0;  // bytes of Block not yet taken by the library
    StreamCheck Check;
    ftsim_b_stats Base{};

    explicit OutputWriter(uint32_t h, WriterPace pace = kFillRing) : H(h), Pace(pace)
    {
        Check.Started = true;
        ftsim_b_stats_get(nullptr, &Base);
        VELTA3_ClearDataBuffers(H, 1, 0);
        // What an earlier run left in the module is not this run's.
        ftsim_b_take_host_payload(nullptr, Taken.data(), uint32_t(Taken.size()));
    }

    uint32_t TakePayload()
    {
        const uint32_t n = ftsim_b_take_host_payload(nullptr, Taken.data(), uint32_t(Taken.size()));
        Check.Take(Taken.data(), n);
        return n;
    }

    bool WantsToWrite() const { return Pace.KeepQueued == 0 || Rings(H).OutCount < Pace.KeepQueued; }

    // One write, when the pace wants one, and one look at what arrived; true
    // when either moved bytes.
    bool Step()
    {
        uint32_t written = 0;
        if (WantsToWrite()) {
            if (Pending == 0) {
                for (uint32_t i = 0; i < Pace.Block; ++i)
                    Block[i] = ftsim_stream_byte(Produced + i);
                Pending = Pace.Block;
            }
            VELTA3_WriteDataBuffer(H, Block.data() + (Pace.Block - Pending), Pending, &written);
            Pending -= written;
            Produced += written;
        }
        return TakePayload() != 0 || written != 0;
    }

    // inputOn: the input direction runs on (both directions at once).
    void Finish(OutputResult &r, double wall, uint32_t inputOn = 0)
    {
        VELTA3_StartStopDataBufferTransfer(H, 0, inputOn);
        TakePayload();
        ftsim_b_stats end{};
        ftsim_b_stats_get(nullptr, &end);
        r.MBps = double(end.host_payload_bytes - Base.host_payload_bytes) / wall / 1e6;
        r.Bytes = Check.Bytes;
        r.Wrong = Check.Wrong + (end.host_bad_checksum - Base.host_bad_checksum) +
                  (end.host_bad_id - Base.host_bad_id) + (end.host_bad_length - Base.host_bad_length) +
                  (end.host_bad_trailer - Base.host_bad_trailer);
        r.SimLost = end.host_payload_lost - Base.host_payload_lost;
    }
};

OutputResult RunOutput(uint32_t h, double seconds)
{
    OutputWriter writer(h);
    VELTA3_StartStopDataBufferTransfer(h, 1, 0);
    const CpuSnapshot cpu0 = TakeCpu();
    const auto start = Clock::now();
    while (SecondsSince(start) < seconds)
        if (!writer.Step())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    OutputResult r;
    const double wall = SecondsSince(start);
    r.Cpu = CpuShare(cpu0, TakeCpu(), wall);
    writer.Finish(r, wall);
    return r;
}

// Both directions at once through the bridge model: input at 8 MB/s into a
// big receive queue, output into a transmit side draining 8 MB/s; one
// application thread reads (whatever input is there: the read never waits)
// and writes at the writer's pace in turn.
struct BothResult {
    InputResult In;
    OutputResult Out;
    std::map<std::string, double> Cpu;
};

BothResult RunBoth(uint32_t h, double seconds, WriterPace pace = kFillRing)
{
    InputReader reader(h);
    OutputWriter writer(h, pace);
    ftsim_set_tx_rate(kSerialB.c_str(), kBridgeRate);
    StartInput(h, kBridgeRate);
    VELTA3_StartStopDataBufferTransfer(h, 1, 1);
    const CpuSnapshot cpu0 = TakeCpu();
    const auto start = Clock::now();
    while (SecondsSince(start) < seconds) {
        const bool moved = reader.Step();
        if (!writer.Step() && !moved)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    BothResult r;
    const double wall = SecondsSince(start);
    r.Cpu = CpuShare(cpu0, TakeCpu(), wall);
    r.In.Seconds = wall;
    writer.Finish(r.Out, wall, 1);
    ftsim_set_tx_rate(kSerialB.c_str(), 0);
    reader.Finish(r.In);
    return r;
}

void ReportOutput(const std::string &label, const OutputResult &r, const std::string &target, bool rateMet)
{
    AddRow(label + ": rate into the device", Num("%.1f MB/s", r.MBps), target, Mark(rateMet));
    AddRow(label + ": payload verified",
           std::to_string(r.Bytes) + " bytes, " + std::to_string(r.Wrong) + " wrong, " + std::to_string(r.SimLost) +
               " dropped by the simulator's store",
           "0 wrong, 0 dropped", Mark(r.Wrong == 0 && r.SimLost == 0 && r.Bytes > 0));
    ReportDirectionCpu(label, r.Cpu, r.MBps);
}

void ReportBoth(const std::string &label, const BothResult &r)
{
    AddRow(label + ": output rate into the device", Num("%.1f MB/s", r.Out.MBps), "8 MB/s",
           Mark(r.Out.MBps >= 7.5));
    AddRow(label + ": output payload verified",
           std::to_string(r.Out.Bytes) + " bytes, " + std::to_string(r.Out.Wrong) + " wrong",
           "0 wrong", Mark(r.Out.Wrong == 0 && r.Out.SimLost == 0 && r.Out.Bytes > 0));
    AddRow(label + ": input rate", Num("%.1f MB/s", r.In.MBps), "8 MB/s", Mark(r.In.MBps >= 7.5));
    AddRow(label + ": input bytes lost", LossText(r.In.Lost), "0", Mark(r.In.Lost.None()));
    ReportDirectionCpu(label, r.Cpu, r.In.MBps + r.Out.MBps);
}

// Both directions, run several times beside the spinners: the input must
// arrive whole in every run; the output's rate is what the wake-ups allow.
void ReportBothSeries(const std::string &label, std::vector<BothResult> runs)
{
    int whole = 0;
    std::vector<double> out;
    Loss lost;
    uint64_t wrong = 0;
    for (const BothResult &r : runs) {
        whole += r.In.Lost.None() && r.Out.Wrong == 0 ? 1 : 0;
        out.push_back(r.Out.MBps);
        lost.Reader += r.In.Lost.Reader;
        lost.Bridge += r.In.Lost.Bridge;
        lost.Library = lost.Library || r.In.Lost.Library;
        wrong += r.Out.Wrong;
    }
    std::sort(out.begin(), out.end());
    const std::string of = " of " + std::to_string(runs.size());
    AddRow(label + ": runs with the input whole and the output right",
           std::to_string(whole) + of + "; input lost in all runs: " + LossText(lost) +
               "; output bytes wrong: " + std::to_string(wrong),
           std::to_string(runs.size()) + of, Mark(whole == int(runs.size())));
    const double median = out[out.size() / 2];
    AddRow(label + ": output rate, min / median / max run",
           Num("%.1f", out.front()) + Num(" / %.1f", median) + Num(" / %.1f MB/s", out.back()),
           Num("median >= %.0f MB/s", kLoadedOutputMedian), Mark(median >= kLoadedOutputMedian));
    std::sort(runs.begin(), runs.end(),
              [](const BothResult &a, const BothResult &b) { return a.Out.MBps < b.Out.MBps; });
    const BothResult &middle = runs[runs.size() / 2];
    ReportDirectionCpu(label + ", median run", middle.Cpu, middle.In.MBps + middle.Out.MBps);
}

// Both directions beside the spinners, one receive queue and one writer's
// pace a case.
struct BothSeriesCase {
    std::string What;  // the queue and the writer, as printed
    uint32_t QueueBytes;
    WriterPace Pace;
};

const BothSeriesCase kLoadedBothCases[] = {
    {"1 MiB bridge receive queue, writer filling the host ring in 1 MiB blocks", kBridgeDriverBuffer, kFillRing},
    {"1 MiB bridge receive queue, one thread keeping 1 MiB queued in 64 KiB blocks", kBridgeDriverBuffer, kKeepMiB},
};

std::vector<BothResult> RunBothSeries(uint32_t h, const BothSeriesCase &c)
{
    std::vector<BothResult> runs;
    SetReceiveQueue(c.QueueBytes);
    for (int i = 0; i < kLoadedRuns; ++i)
        runs.push_back(RunBoth(h, kLoadedSeconds, c.Pace));
    SetReceiveQueue(kDefaultReceiveQueue);
    return runs;
}

// ---- commands ---------------------------------------------------------------------

// The value that `percent` of the sorted values do not exceed.
double Percentile(const std::vector<double> &sorted, size_t percent)
{
    return sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
}

struct Percentiles {
    double Median, P95;
};

Percentiles Summarise(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {Percentile(ms, 50), Percentile(ms, 95)};
}

template <typename Exchange>
Percentiles TimeCommands(Exchange exchange, int &failed)
{
    std::vector<double> ms;
    for (int i = 0; i < kCommands; ++i) {
        const auto t = Clock::now();
        if (!exchange(uint32_t(i + 1)))
            ++failed;
        ms.push_back(SecondsSince(t) * 1e3);
    }
    return Summarise(ms);
}

// The simulated bridge answers at once; a real one holds a short answer
// until its latency timer runs out (16 ms unless set, and nothing sets it).
void ReportCommands(const char *label, Percentiles p, int failed)
{
    const std::string what = std::string("round trip, ") + label + ", without the bridge's latency timer";
    AddRow(what + ": median", Num("%.3f ms", p.Median), "<= 5 ms", Mark(p.Median <= 5.0 && failed == 0));
    AddRow(what + ": 95th percentile", Num("%.3f ms", p.P95), "<= 10 ms",
           failed == 0 ? Mark(p.P95 <= 10.0) : Num("%.0f failed", failed));
}

void RunCommands(uint32_t h)
{
    int failed = 0;
    const uint32_t readWord[1] = {0x20001000u};  // read register 0x10
    const Percentiles word = TimeCommands(
        [&](uint32_t id) {
            uint32_t rid = 0, resp[4], len = 0, status = 0;
            return VELTA3_SendCommand(h, id, readWord, 1) == VELTA3_OK &&
                   VELTA3_ReadCommandResponse(h, VELTA3_READ_TIMEOUT_MAX, &rid, resp, &len, &status) == VELTA3_OK &&
                   rid == id && status == VELTA3_RESPONSE_DELIVERED;
        },
        failed);
    ReportCommands("one read word", word, failed);
    failed = 0;
    const uint8_t query[3] = {0x01, 0x02, 0x03};
    const Percentiles raw = TimeCommands(
        [&](uint32_t id) {
            uint32_t rid = 0, len = 0, status = 0;
            uint8_t answer[8];
            return VELTA3_SendKR7Command(h, id, query, 3, FTSIM_RAW_DEFAULT_ANSWER_LEN, 1000) == VELTA3_OK &&
                   VELTA3_ReadKR7CommandResponse(h, VELTA3_READ_TIMEOUT_MAX, &rid, answer, &len, &status) ==
                       VELTA3_OK &&
                   rid == id && status == VELTA3_RESPONSE_DELIVERED;
        },
        failed);
    ReportCommands("raw command", raw, failed);
}

// ---- the library's own waits ------------------------------------------------------

// The two waits of the stream threads: the short one of link thread B's
// output (PL_EventWaitUs, 100 us while it has not learnt the bridge's pace)
// and the 1 ms stream pause (GD_StreamPause: PL_EventWait of GD_PAUSE_MS).
// Nothing signals the event: each wait runs out its time.
struct WaitCase {
    const char *Label;
    const char *Call;
    bool (*Wait)(PL_Event &event, uint32_t time);
    uint32_t Time;  // in the call's unit
};

const WaitCase kWaitCases[] = {
    {"100 µs wait", "PL_EventWaitUs(event, 100)", PL_EventWaitUs, 100},
    {"1 ms wait", "PL_EventWait(event, 1)", PL_EventWait, 1},
};
constexpr int kWaits = 2000;

// How long each wait lasted, in us, on a thread that asked for the stream
// threads' scheduling (GD_StreamThreadBegin), as link thread B waits.
std::vector<double> TimeWaits(const WaitCase &c)
{
    std::vector<double> us;
    std::thread probe([&] {
        const OwnThread own(kProbe);
        PL_ThreadPreferLatency();
        PL_Event event;
        for (int i = 0; i < kWaits; ++i) {
            const auto t = Clock::now();
            c.Wait(event, c.Time);
            us.push_back(SecondsSince(t) * 1e6);
        }
    });
    probe.join();
    return us;
}

void ReportWaits(const std::string &beside)
{
    for (const WaitCase &c : kWaitCases) {
        std::vector<double> us = TimeWaits(c);
        std::sort(us.begin(), us.end());
        AddRow(c.Label + beside + ", " + std::to_string(kWaits) + " waits: median / p90 / p99 / max",
               Num("%.0f", Percentile(us, 50)) + Num(" / %.0f", Percentile(us, 90)) +
                   Num(" / %.0f", Percentile(us, 99)) + Num(" / %.0f µs", us.back()),
               "", c.Call);
    }
}

// ---- idle, memory, memcpy --------------------------------------------------------

// Threads that only pause 1 ms per pass, with the pause of every idle
// worker of the library (GD_Pause: PL_Sleep of GD_PAUSE_MS): the machine's
// floor for the idle figures, counted as the bench's own threads.
class Sleepers {
public:
    explicit Sleepers(int n)
    {
        for (int i = 0; i < n; ++i)
            Threads.emplace_back([this] {
                const OwnThread own(kSleeper);
                while (!Stop.load(std::memory_order_relaxed))
                    PL_Sleep(1);
            });
    }
    ~Sleepers()
    {
        Stop = true;
        for (std::thread &t : Threads)
            t.join();
    }

private:
    std::atomic<bool> Stop{false};
    std::vector<std::thread> Threads;
};

struct IdleResult {
    double Library = 0, Reference = 0;
    int Threads = 0;
    std::string PerThread;
};

// The library's threads while the application sleeps, and at the same time
// as many sleepers as the library runs threads.
IdleResult MeasureIdle()
{
    IdleResult r;
    r.Threads = LibraryThreads(TakeCpu());
    Sleepers sleepers(r.Threads);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const CpuSnapshot a = TakeCpu();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
    auto share = CpuShare(a, TakeCpu(), SecondsSince(start));
    r.Library = LibraryCpu(share);
    r.Reference = share[kSleeper];
    share.erase(kSleeper);
    r.PerThread = CpuText(share);
    return r;
}

// A pass of an idle worker does a little more than pause: it may cost a
// quarter more than a bare sleeper.
constexpr double kIdleAllowance = 1.25;

void ReportIdle(const std::string &label, const IdleResult &r)
{
    AddRow(label + ": " + std::to_string(r.Threads) + " threads pausing 1 ms (reference, same moment)",
           Num("%.2f %% of a core", r.Reference * 100), "");
    AddRow(label + ": CPU of the library's " + std::to_string(r.Threads) + " threads",
           Num("%.2f %% of a core", r.Library * 100), Num("<= %.2f x reference", kIdleAllowance),
           Mark(r.Library <= r.Reference * kIdleAllowance));
    AddRow(label + ": CPU s/s per thread", r.PerThread, "");
}

double ResidentMiB() { return OS_ResidentMiB(); }

double MemcpyMBps()
{
    constexpr size_t kBlock = 64u * 1024u;
    constexpr size_t kSpan = 64u << 20;  // beyond the caches, as the 20 MiB rings are
    std::vector<uint8_t> src(kSpan, 1), dst(kSpan, 0);
    uint64_t bytes = 0;
    const auto start = Clock::now();
    while (SecondsSince(start) < 1.0) {
        for (size_t off = 0; off < kSpan; off += kBlock)
            std::memcpy(dst.data() + off, src.data() + (kSpan - kBlock - off), kBlock);
        bytes += kSpan;
    }
    const double mbps = double(bytes) / SecondsSince(start) / 1e6;
    std::printf("(memcpy check byte %u)\n", unsigned(dst[kSpan / 2]));
    return mbps;
}

void VELTA3_CALL IgnoreCallback(uint32_t, uint32_t, uint32_t) {}

// ---- groups of rows ----------------------------------------------------------------

// What the groups share: the handle, the device opened by the first group
// that needs it, and what one group's rows take from another's.
struct Bench {
    uint32_t H = 0;
    uint32_t Devices = 0;
    bool Opened = false;
    int Spinners = 0;       // beside the group that runs now
    double MemcpyMBps = 0;  // 0: not measured
    double RssBefore = 0;   // before the handle
    std::string LoadBefore, LoadQuiet = "-";
};

bool OpenDevice(Bench &b)
{
    if (!b.Opened) {
        ftsim_b_set_rate(nullptr, 0);
        b.Opened = b.Devices != 0 && VELTA3_Open(b.H, 0, IgnoreCallback) == VELTA3_OK;
    }
    return b.Opened;
}

std::string Beside(const Bench &b) { return " beside " + std::to_string(b.Spinners) + " spinning processes"; }

void GroupMemcpy(Bench &b)
{
    b.MemcpyMBps = MemcpyMBps();
    AddRow("memcpy, 64 KiB blocks (reference)", Num("%.0f MB/s", b.MemcpyMBps), "");
}

void GroupIdleClosed(Bench &) { ReportIdle("idle, no device open", MeasureIdle()); }

void GroupIdleOpen(Bench &) { ReportIdle("idle, device open, no transfer", MeasureIdle()); }

void GroupCommands(Bench &b) { RunCommands(b.H); }

void GroupInput(Bench &b)
{
    const uint32_t h = b.H;
    const InputResult fast = RunInput(h, FTSIM_RATE_HOST_PACE, kInputSeconds);
    ReportInput("input at host pace", fast, ">= 200 MB/s", fast.MBps >= 200);
    if (b.MemcpyMBps > 0)
        AddRow("input at host pace: as a share of memcpy", Num("%.1f %%", fast.MBps / b.MemcpyMBps * 100), "");
    const InputResult slow = RunInput(h, kBridgeRate, kRatedSeconds);
    const double feeders = SumExcept(slow.Cpu, kNotFeeders);
    // Only a thread's name tells the data thread from the others.
    const bool named = slow.Cpu.count(kDataThread) != 0;
    ReportInput("input at 8 MB/s", slow, "8 MB/s", slow.MBps >= 7.5);
    AddRow("input at 8 MB/s: threads but the data thread", named ? Num("%.1f %% of a core", feeders * 100) : "-",
           "< 25 %", named ? Mark(feeders < 0.25) : "the library's threads have no names here");
    const double slowTotal = LibraryCpu(slow.Cpu);
    AddRow("input at 8 MB/s: all library threads against their budget", Num("%.1f %% of a core", slowTotal * 100),
           "<= 40 %", Mark(slowTotal <= kRatedCpuBudget));
    const InputResult usb = RunInput(h, 53000000u, kRatedSeconds);
    ReportInput("input at 53 MB/s", usb, "53 MB/s", usb.MBps >= 50);
}

// The small queue alone, then with the burst: what the burst itself costs.
void GroupQueue(Bench &b)
{
    const uint32_t h = b.H;
    ReportSeries("input at 8 MB/s, 64 KiB bridge queue", kQuietQueueCase, RunSeries(h, kQuietQueueCase));
    SetReceiveQueue(kBridgeQueue);
    const InputResult bridged = RunInput(h, kBridgeRate, kRatedSeconds, true);
    SetReceiveQueue(kDefaultReceiveQueue);
    const std::string bridgedLabel = "input at 8 MB/s, 64 KiB bridge queue, " + std::to_string(kBurst) + " bad packets";
    ReportInput(bridgedLabel, bridged, "8 MB/s", bridged.MBps >= 7.5);
    AddRow(bridgedLabel + ": bad packets made, reported", std::to_string(bridged.BadMade) + ", " +
               ((bridged.Status & VELTA3_GLOBAL_BAD_PACKET) != 0 ? "status bit 0" : "not reported"),
           std::to_string(kBurst) + ", status bit 0",
           Mark(bridged.BadMade == kBurst && (bridged.Status & VELTA3_GLOBAL_BAD_PACKET) != 0));
}

void GroupOutput(Bench &b)
{
    const uint32_t h = b.H;
    const OutputResult out = RunOutput(h, kOutputSeconds);
    ReportOutput("output", out, ">= 100 MB/s", out.MBps >= 100);
    ftsim_set_tx_rate(kSerialB.c_str(), kBridgeRate);
    const OutputResult drained = RunOutput(h, kRatedSeconds);
    ftsim_set_tx_rate(kSerialB.c_str(), 0);
    ReportOutput("output into a bridge draining 8 MB/s", drained, "8 MB/s", drained.MBps >= 7.5);
}

void GroupBoth(Bench &b)
{
    SetReceiveQueue(kBridgeDriverQueue);
    ReportBoth("both directions at 8 MB/s", RunBoth(b.H, kRatedSeconds));
    SetReceiveQueue(kDefaultReceiveQueue);
}


void GroupWaits(Bench &) { ReportWaits(""); }

void GroupLoadedWaits(Bench &b) { ReportWaits(Beside(b)); }

void GroupLoadedInput(Bench &b)
{
    for (const SeriesCase &c : kLoadedCases)
        ReportSeries("input at 8 MB/s" + Beside(b) + ", " + c.Queue + " bridge queue", c, RunSeries(b.H, c));
}

void GroupLoadedBoth(Bench &b)
{
    for (const BothSeriesCase &c : kLoadedBothCases)
        ReportBothSeries("both directions at 8 MB/s" + Beside(b) + ", " + c.What + ", " +
                             std::to_string(kLoadedRuns) + " runs",
                         RunBothSeries(b.H, c));
}

// What the release gives back: the handle's own pages, not the simulator's
// queues or this program's buffers, which stay.
void GroupMemory(Bench &b)
{
    const double rssLive = ResidentMiB();
    VELTA3_Close(b.H);
    VELTA3_Done(b.H);
    b.H = 0;
    const double rss = rssLive - ResidentMiB();
    AddRow("resident memory of the handle", Num("%.1f MiB", rss), "<= 48 MiB", Mark(rss <= 48));
    AddRow("resident memory, whole process, from before the handle", Num("%.1f MiB", rssLive - b.RssBefore), "",
           "with the simulator's queues and the bench's buffers");
}

struct RowGroup {
    const char *Name;
    bool Device;  // needs the device open
    bool Loaded;  // runs beside the spinning processes
    void (*Run)(Bench &b);
};

// In the order they run; a name may stand for several entries.  The idle
// rows without a device come before any group opens it.
const RowGroup kGroups[] = {
    {"memcpy", false, false, GroupMemcpy},
    {"idle", false, false, GroupIdleClosed},
    {"idle", true, false, GroupIdleOpen},
    {"commands", true, false, GroupCommands},
    {"input", true, false, GroupInput},
    {"queue", true, false, GroupQueue},
    {"output", true, false, GroupOutput},
    {"both", true, false, GroupBoth},
    {"waits", false, false, GroupWaits},
    {"loaded-input", true, true, GroupLoadedInput},
    {"loaded-both", true, true, GroupLoadedBoth},
    {"loaded-waits", false, true, GroupLoadedWaits},
    {"memory", true, false, GroupMemory},
};

// A chosen name picks the groups of that name, and those whose name begins
// with it and a dash ("loaded": every loaded group).
bool Picks(const std::string &chosen, const std::string &group)
{
    return group == chosen || group.rfind(chosen + "-", 0) == 0;
}

bool Chosen(const std::vector<std::string> &chosen, const RowGroup &g)
{
    return chosen.empty() || std::any_of(chosen.begin(), chosen.end(),
                                         [&](const std::string &c) { return Picks(c, g.Name); });
}

// The names on the command line, or else in VELTA3_BENCH_ROWS, split at
// commas and blanks; none: every group.
std::vector<std::string> ChosenNames(int argc, char **argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i)
        text += std::string(argv[i]) + " ";
    const char *env = std::getenv("VELTA3_BENCH_ROWS");
    if (argc <= 1 && env != nullptr)
        text = env;
    std::vector<std::string> names;
    std::string name;
    for (const char c : text + " ") {
        if (c != ',' && c != ' ') {
            name += c;
        } else if (!name.empty()) {
            names.push_back(name);
            name.clear();
        }
    }
    return names;
}

bool KnownNames(const std::vector<std::string> &names)
{
    bool known = true;
    for (const std::string &n : names)
        if (std::none_of(std::begin(kGroups), std::end(kGroups), [&](const RowGroup &g) { return Picks(n, g.Name); })) {
            std::fprintf(stderr, "velta3_bench: no group of rows named \"%s\"\n", n.c_str());
            known = false;
        }
    if (!known) {
        std::fprintf(stderr, "usage: velta3_bench [group...]  (or VELTA3_BENCH_ROWS=group,...); groups:");
        const char *last = "";
        for (const RowGroup &g : kGroups)
            if (std::strcmp(g.Name, last) != 0)
                std::fprintf(stderr, " %s", last = g.Name);
        std::fprintf(stderr, "\n");
    }
    return known;
}

// Runs the group, beside the spinners when it asks for them.
void RunGroup(Bench &b, const RowGroup &g)
{
    if (g.Loaded) {
        const std::string quiet = LoadAverage();
        b.Spinners = OS_StartSpinners(2 * static_cast<int>(std::thread::hardware_concurrency()));
        if (b.Spinners == 0) {
            std::printf("(%s: no spinning processes on this system, left out)\n", g.Name);
            return;
        }
        if (b.LoadQuiet == "-")
            b.LoadQuiet = quiet;
    }
    g.Run(b);
    if (g.Loaded)
        OS_StopSpinners();
}

}  // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> chosen = ChosenNames(argc, argv);
    if (!KnownNames(chosen))
        return 2;
    const OwnThread application(kApplication);
    Bench b;
    b.LoadBefore = LoadAverage();
    std::printf("korva_velta3 benchmark, %u cores, load average %s\n", std::thread::hardware_concurrency(),
                b.LoadBefore.c_str());
    b.RssBefore = ResidentMiB();
    b.H = VELTA3_Init();
    if (b.H == 0) {
        std::fprintf(stderr, "VELTA3_Init failed\n");
        return 1;
    }
    VELTA3_DevicesInSystem(b.H, &b.Devices);
    for (const RowGroup &g : kGroups) {
        if (!Chosen(chosen, g))
            continue;
        if (g.Device && !OpenDevice(b)) {
            std::fprintf(stderr, "VELTA3_Open failed (is the simulated libftd2xx.so on the library path?)\n");
            return 1;
        }
        RunGroup(b, g);
    }
    if (b.H != 0) {
        VELTA3_Close(b.H);
        VELTA3_Done(b.H);
    }
    AddRow("machine load average (1, 5, 15 min), at the start / before the spinners / at the end",
           b.LoadBefore + " / " + b.LoadQuiet + " / " + LoadAverage(), "",
           "the machine is shared; figures of a loaded one are worse");
    PrintTable();
    return 0;
}
