// Process-wide diagnostic log "DLL.log".
#ifndef KORVA_M_LOG_H
#define KORVA_M_LOG_H

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

struct PL_File;
struct PL_DateTime;

// Severity (low four bits) and category bits of the level word.
enum : uint32_t {
    LOG_ERROR = 0x001,
    LOG_WARNING = 0x002,
    LOG_INFO = 0x004,
    LOG_DETAIL = 0x008,
    LOG_HP = 0x010,
    LOG_USB = 0x020,
    LOG_KR7 = 0x040,
    LOG_ORMI1 = 0x200,
    LOG_FTD2XX = 0x400,
    LOG_GD = 0x800,
};

// Povoleno that lets every line through: all severities, all categories.
enum : uint32_t { LOG_EVERY_LEVEL = 0xFFFFFFFFu };

// Seven-character tags passed beside the level word.
extern const char LOG_TAG_HP[];
extern const char LOG_TAG_GD[];
extern const char LOG_TAG_FTD2XX[];
extern const char LOG_TAG_USB[];
extern const char LOG_TAG_KR7[];
extern const char LOG_TAG_ORMI1[];

enum : int32_t { LOG_LAYOUT_FIELDS = 1 };                        // TypSouboru: ";"-separated
enum : int32_t { LOG_STAMP_TICKS = 0, LOG_STAMP_LOCAL = 1, LOG_STAMP_UTC = 2 };  // TypCasZnacky

struct TLog_CFG {
    uint32_t Povoleno;
    std::u16string Adresar;
    std::u16string JmenoSouboru;
    int32_t Prepisovat;
    int32_t TvorbaJmena;
    std::u16string PrefixJmena;
    std::u16string PriponaJmena;
    int32_t TypSouboru;
    int32_t TypCasZnacky;
};

struct TLog_ED {
    int32_t Chyba;
    std::u16string ChybaText;
};

struct TLog_ID {
    PL_File *FS;
};

struct TLog_Data {
    TLog_CFG CFG;
    TLog_ED ED;
    TLog_ID ID;
};

extern const char LOG_FILE_NAME[];

TLog_CFG Log_DefaultCFG();
// 0 on success; -1 when the log file cannot be created (the caller's error path).
int32_t Log_Open(TLog_CFG cfg);
int32_t Log_Close();
// Neither fails towards its caller: a line that cannot be formed (no memory)
// or written is lost.
int32_t Log_Write(uint32_t level, const char *tag, std::string_view text) noexcept;
// Formats and writes a line only when the level passes, so that nothing is
// formed while the log is off.
int32_t Log_Printf(uint32_t level, const char *tag, const char *format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
// The same for a layer's own log helper, which binds the category and tag.
int32_t Log_VPrintf(uint32_t level, const char *tag, const char *format, va_list args) noexcept
    __attribute__((format(printf, 3, 0)));

// A layer's log helper: name(level, format, ...) writes a line of the
// layer's category and tag at `level`.  LOG_HELPER declares it with the
// format check; LOG_DEFINE_HELPER, in the layer's source, declares and
// defines it (a definition cannot carry the check itself).
#define LOG_HELPER(name) \
    void name(uint32_t level, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)))
#define LOG_DEFINE_HELPER(name, category, tag)                 \
    LOG_HELPER(name);                                          \
    void name(uint32_t level, const char *format, ...) noexcept \
    {                                                          \
        va_list args;                                          \
        va_start(args, format);                                \
        Log_VPrintf((category) | level, tag, format, args);    \
        va_end(args);                                          \
    }

// The cheap test that guards text formed on hot paths.
bool Log_Passes(uint32_t level);

// The clock stamp of a line: "d.m.yyyy hh:nn:ss.zzz", day and month without a
// leading zero, the two ":" the locale's time separator.
std::string Log_DateTimeStamp(const PL_DateTime &t);

#endif
