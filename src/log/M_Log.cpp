/*
 * Keeps one process-wide log file, written line by line under LogLock, with its configuration in
 * LogData. Log_Open replaces the configuration, creates the file when any level is enabled and
 * mirrors Povoleno into LogEnabled, so the fast path can skip lines without locking. A formatted
 * line goes from Log_Printf to Log_VPrintf, which drops it early unless the level passes.
 * FormAndWrite then forms the text, and Log_Write hands it to WriteLine, which tests the level
 * again under the lock and writes stamp, severity, tag and text.
 */
#include "log/M_Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/platform.h"

const char LOG_TAG_HP[] = "HP     ";
const char LOG_TAG_GD[] = "GD     ";
const char LOG_TAG_FTD2XX[] = "FTD2XX ";
const char LOG_TAG_USB[] = "USB    ";
const char LOG_TAG_KR7[] = "KR7    ";
const char LOG_TAG_ORMI1[] = "ORMI1  ";
const char LOG_FILE_NAME[] = "DLL.log";

static TLog_Data LogData{};
static std::mutex LogLock;
// Copy of LogData.CFG.Povoleno readable without the lock, for the fast path.
static std::atomic<uint32_t> LogEnabled{0};

TLog_CFG Log_DefaultCFG()
{
    TLog_CFG cfg{};
    cfg.Povoleno = LOG_EVERY_LEVEL;
    cfg.Prepisovat = 1;
    cfg.TvorbaJmena = 0;
    cfg.TypSouboru = 0;
    cfg.TypCasZnacky = LOG_STAMP_LOCAL;
    return cfg;
}

static void Log_ResetData()
{
    LogData.CFG = Log_DefaultCFG();
    LogData.ED.Chyba = 1;
    LogData.ED.ChybaText = u"OK";
    LogData.ID.FS = nullptr;
}

// A level passes only when every bit it sets is enabled: LOG_KR7|LOG_DETAIL (0x048) passes under
// 0x04F but not under 0x047, which lacks the DETAIL bit.
static bool LevelPasses(uint32_t level, uint32_t enabled) { return (level & ~enabled) == 0; }

bool Log_Passes(uint32_t level)
{
    const uint32_t enabled = LogEnabled.load(std::memory_order_relaxed);
    return enabled != 0 && LevelPasses(level, enabled);
}

int32_t Log_Open(TLog_CFG cfg)
{
    std::lock_guard<std::mutex> lock(LogLock);
    // An earlier file still open stays held while the new one is created, so
    // that a second writer of "DLL.log" is refused; it is closed either way.
    PL_File *earlier = LogData.ID.FS;
    Log_ResetData();
    LogData.CFG = std::move(cfg);
    LogEnabled.store(LogData.CFG.Povoleno, std::memory_order_relaxed);
    int32_t result = 0;
    if (LogData.CFG.Povoleno != 0) {
        LogData.ID.FS = PL_FileCreateShared(LOG_FILE_NAME);
        // A failed create leaves FS null, as does Povoleno 0 through the reset, and WriteLine then
        // answers a passing line with 1.
        if (!LogData.ID.FS)
            result = -1;
    }
    PL_FileClose(earlier);
    return result;
}

int32_t Log_Close()
{
    std::lock_guard<std::mutex> lock(LogLock);
    // LogEnabled is left as it is, so a passing line after closing still reaches WriteLine and
    // returns 1.
    PL_FileClose(LogData.ID.FS);
    LogData.ID.FS = nullptr;
    return 0;
}

std::string Log_DateTimeStamp(const PL_DateTime &t)
{
    char milliseconds[8];
    // Three zero-padded digits: 7 ms gives ".007", and ".999" with its null fits the eight bytes.
    std::snprintf(milliseconds, sizeof milliseconds, ".%03d", t.Millisecond);
    return PL_NumericDateTimeText(t) + milliseconds;
}

static void AppendTimeStamp(std::string &line, int32_t source)
{
    switch (source) {
    case LOG_STAMP_TICKS:
        line += std::to_string(PL_TickCount());
        break;
    case LOG_STAMP_UTC:
        line += Log_DateTimeStamp(PL_UtcTime());
        break;
    // Any other TypCasZnacky falls back to local time.
    default:
        line += Log_DateTimeStamp(PL_LocalTime());
        break;
    }
}

static void AppendSeverity(std::string &line, uint32_t level)
{
    // Only the low four bits choose the name. A mix such as 0x3 prints as "03" padded to the same
    // seven characters, which with its null exactly fills name.
    switch (level & 0x0Fu) {
    case LOG_ERROR:
        line += "Error  ";
        return;
    case LOG_WARNING:
        line += "Warning";
        return;
    case LOG_INFO:
        line += "Info   ";
        return;
    case LOG_DETAIL:
        line += "Detail ";
        return;
    default: {
        char name[8];
        std::snprintf(name, sizeof name, "%02X     ", level & 0x0Fu);
        line += name;
    }
    }
}

static std::string FormLine(uint32_t level, const char *tag, std::string_view text)
{
    // Reads LogData.CFG, so it runs only under LogLock, from WriteLine.
    const bool fields = LogData.CFG.TypSouboru == LOG_LAYOUT_FIELDS;
    std::string line;
    line.reserve(64 + text.size());
    if (!fields)
        line += '[';
    AppendTimeStamp(line, LogData.CFG.TypCasZnacky);
    line += fields ? ";" : "] - ";
    AppendSeverity(line, level);
    line += fields ? ";" : " - ";
    line += tag;
    line += fields ? ";" : " - ";
    line += text;
    line += "\r\n";
    return line;
}

static int32_t WriteLine(uint32_t level, const char *tag, std::string_view text)
{
    std::lock_guard<std::mutex> lock(LogLock);
    // Tested again under the lock, since LogEnabled may be stale against a Log_Open in between.
    if (LogData.CFG.Povoleno == 0 || !LevelPasses(level, LogData.CFG.Povoleno))
        return 0;
    if (!LogData.ID.FS)
        return 1;
    const std::string line = FormLine(level, tag, text);
    PL_FileWrite(LogData.ID.FS, line.data(), line.size());
    return 0;
}

int32_t Log_Write(uint32_t level, const char *tag, std::string_view text) noexcept
{
    if (LogEnabled.load(std::memory_order_relaxed) == 0)
        return 0;
    // Catches what forming the line may throw, such as allocation failure, and reports it as 1.
    try {
        return WriteLine(level, tag, text);
    } catch (...) {
        return 1;
    }
}

// A line that does not fit the small buffer is formed again, from `again`,
// a copy of the arguments, into one of its length.
static int32_t FormAndWrite(uint32_t level, const char *tag, const char *format, va_list args, va_list again) noexcept
{
    char small[512];
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    // A formatting error drops the line and still returns 0.
    if (needed < 0)
        return 0;
    if (static_cast<size_t>(needed) < sizeof small)
        return Log_Write(level, tag, std::string_view(small, static_cast<size_t>(needed)));
    std::string large;
    try {
        // One byte more for the terminating null of vsnprintf, cut off again by the second resize:
        // 700 characters need 701 bytes.
        large.resize(static_cast<size_t>(needed) + 1);
    } catch (...) {
        return 1;
    }
    // The first vsnprintf consumed args, so the copy feeds this one.
    std::vsnprintf(large.data(), large.size(), format, again);
    large.resize(static_cast<size_t>(needed));
    return Log_Write(level, tag, large);
}

int32_t Log_VPrintf(uint32_t level, const char *tag, const char *format, va_list args) noexcept
{
    if (!Log_Passes(level))
        return 0;
    va_list again;
    // Copied before FormAndWrite uses args, so that a line too long for the small buffer can be
    // formed a second time.
    va_copy(again, args);
    const int32_t result = FormAndWrite(level, tag, format, args, again);
    va_end(again);
    return result;
}

int32_t Log_Printf(uint32_t level, const char *tag, const char *format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    const int32_t result = Log_VPrintf(level, tag, format, args);
    va_end(args);
    return result;
}
