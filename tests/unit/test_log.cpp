/*
 * Checks the log module from the outside: each test opens it with a configuration built on the
 * defaults, writes lines and reads DLL.log back through the LogFile helpers. The Log fixture runs
 * each test in its own directory through InTestDir and closes the log in TearDown, so a test that
 * stops midway leaves no stream held for the next one. The cases cover the enable mask as a
 * filter, the two line layouts and three stamp kinds, lines around the formatting buffer's size,
 * close and reopen, concurrent writers, and allocations while logging is off.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>
#include <vector>

#include "LogFile.h"
#include "TestDir.h"
#include "log/M_Log.h"
#include "platform/platform.h"

// Defined outside this file; the last test reads it before and after a burst of writes and expects
// no change.
extern std::atomic<long> g_allocations;

namespace {

class Log : public InTestDir {
protected:
    void TearDown() override { Log_Close(); }
    // Fields not given keep Log_DefaultCFG's values. ASSERT_EQ inside a void helper returns only
    // from the helper, so a failed open does not end the calling test by itself.
    static void Open(uint32_t enabled, int32_t layout = 0, int32_t stamp = LOG_STAMP_LOCAL)
    {
        TLog_CFG cfg = Log_DefaultCFG();
        cfg.Povoleno = enabled;
        cfg.TypSouboru = layout;
        cfg.TypCasZnacky = stamp;
        ASSERT_EQ(Log_Open(cfg), 0);
    }
};

}  // namespace

TEST(LogConfig, Defaults)
{
    const TLog_CFG cfg = Log_DefaultCFG();
    EXPECT_EQ(cfg.Povoleno, 0xFFFFFFFFu);
    EXPECT_TRUE(cfg.Adresar.empty() && cfg.JmenoSouboru.empty() && cfg.PrefixJmena.empty() &&
                cfg.PriponaJmena.empty());
    EXPECT_EQ(cfg.Prepisovat, 1);
    EXPECT_EQ(cfg.TvorbaJmena, 0);
    EXPECT_EQ(cfg.TypSouboru, 0);
    EXPECT_EQ(cfg.TypCasZnacky, 1);
}

TEST_F(Log, OffCreatesNoFileAndLeavesAnOldOneAlone)
{
    Open(0);
    EXPECT_FALSE(FileExists("DLL.log"));
    // With logging off a write still answers 0, and no file is created.
    EXPECT_EQ(Log_Write(LOG_INFO | LOG_USB, LOG_TAG_USB, "x"), 0);
    EXPECT_FALSE(FileExists("DLL.log"));

    FILE *old = fopen("DLL.log", "w");
    fputs("old", old);
    fclose(old);
    // Reopening with logging off must leave an existing file untouched, not truncate it.
    Open(0);
    EXPECT_EQ(ReadFile("DLL.log"), "old");
}

TEST_F(Log, OnTruncatesAndWritesTheBracketedLayout)
{
    FILE *old = fopen("DLL.log", "w");
    fputs("old content", old);
    fclose(old);
    Open(0xFFFFFFFFu);
    Log_Write(LOG_INFO | LOG_HP, LOG_TAG_HP, "first");
    Log_Write(0xFFFFFFFFu, LOG_TAG_GD, "any level");
    const std::string text = ReadFile("DLL.log");
    ASSERT_GE(text.size(), 3u);
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";
    // The date has no leading zeros. A level that is not a single known severity is printed from
    // its low four bits as two hex digits, so 0xFFFFFFFF shows as 0F.
    const std::regex line(R"(\[\d{1,2}\.\d{1,2}\.\d{4} \d{2}:\d{2}:\d{2}\.\d{3}\] - Info    - HP      - first\r\n)"
                          R"(\[[^\]]+\] - 0F      - GD      - any level\r\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(Log, FilterNeedsEveryBitOfTheLevel)
{
    // Mask 0x2C is 0x20, 0x08 and 0x04. A line passes only if every bit of its level is in the
    // mask: 0x024 passes, 0x022 fails on 0x02, 0x044 fails on 0x40, and the top bit fails. Level 0
    // has no bits to miss, so it passes.
    Open(0x2C);
    struct Case {
        uint32_t level;
        const char *text;
        bool written;
    } cases[] = {{0x024, "info usb", true},      {0x022, "warning usb", false}, {0x044, "info kr7", false},
                 {0, "no bits", true},           {0x028, "detail usb", true},   {0x80000000u, "top bit", false}};
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        Log_Write(c.level, LOG_TAG_USB, c.text);
        if (c.written)
            expected.push_back(c.text);
    }
    EXPECT_EQ(LogTexts("USB    "), expected);
}

TEST_F(Log, SeverityNames)
{
    Open(0xFFFFFFFFu);
    // Bits 0x01, 0x02, 0x04 and 0x08 alone name a severity; any other mix of the low four bits,
    // 0x00 included, is printed in hex, for example 0x203 as 03.
    const std::pair<uint32_t, std::string> cases[] = {
        {0x201, "Error  "}, {0x202, "Warning"}, {0x204, "Info   "}, {0x208, "Detail "},
        {0x020, "00     "}, {0x02C, "0C     "}, {0x203, "03     "}, {0x20F, "0F     "},
    };
    for (const auto &c : cases)
        Log_Write(c.first, LOG_TAG_ORMI1, "x");
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find("] - " + cases[i].second + " - ORMI1   - x"), std::string::npos) << lines[i];
}

TEST_F(Log, TextIsUtf8)
{
    Open(0xFFFFFFFFu);
    Log_Write(LOG_WARNING | LOG_KR7, LOG_TAG_KR7, "Nepřišla odpověď");
    EXPECT_TRUE(LogHas("Warning", "KR7    ", "Nep\xC5\x99i\xC5\xA1la odpov\xC4\x9B\xC4\x8F"));
}

// Lines on both sides of the formatting buffer's size, with an argument after
// the long text, so that a line formed a second time keeps every argument.
TEST_F(Log, FormattedLinesOfAnyLengthAreWrittenWhole)
{
    Open(0xFFFFFFFFu);
    const size_t lengths[] = {10, 508, 509, 510, 2000};
    std::vector<std::string> expected;
    for (size_t n : lengths) {
        Log_Printf(LOG_INFO | LOG_USB, LOG_TAG_USB, "%s|%d", std::string(n, 'y').c_str(), 42);
        expected.push_back(std::string(n, 'y') + "|42");
    }
    EXPECT_EQ(LogTexts("USB    "), expected);
}

TEST_F(Log, FieldLayoutWithTickStamp)
{
    Open(0xFFFFFFFFu, LOG_LAYOUT_FIELDS, LOG_STAMP_TICKS);
    Log_Write(LOG_INFO | LOG_USB, LOG_TAG_USB, "text");
    // The tick stamp is a bare decimal count, and the fields are joined by semicolons with no
    // spaces.
    EXPECT_TRUE(std::regex_match(ReadFile("DLL.log"), std::regex("[0-9]+;Info   ;USB    ;text\r\n")));
}

TEST_F(Log, UtcStampHasTheDateLayout)
{
    Open(0xFFFFFFFFu, 0, LOG_STAMP_UTC);
    Log_Write(LOG_INFO | LOG_USB, LOG_TAG_USB, "t");
    EXPECT_TRUE(std::regex_match(ReadFile("DLL.log"),
                                 std::regex(R"(\[\d{1,2}\.\d{1,2}\.\d{4} \d{2}:\d{2}:\d{2}\.\d{3}\] - .*\r\n)")));
}

TEST(LogStamp, DayAndMonthWithoutALeadingZero)
{
    struct Case {
        PL_DateTime Time;
        const char *Stamp;  // '|' stands for the time separator
    } cases[] = {
        {{2026, 2, 3, 4, 5, 6, 7}, "3.2.2026 04|05|06.007"},
        {{2027, 1, 10, 0, 0, 0, 0}, "10.1.2027 00|00|00.000"},
        {{2026, 12, 31, 23, 59, 59, 999}, "31.12.2026 23|59|59.999"},
    };
    for (const Case &c : cases) {
        std::string expected = c.Stamp;
        // The separator comes from the platform, so the expected text is only complete at run
        // time.
        std::replace(expected.begin(), expected.end(), '|', PL_TimeSeparator());
        EXPECT_EQ(Log_DateTimeStamp(c.Time), expected);
    }
}

TEST_F(Log, CloseIsIdempotentAndLaterLinesAreDropped)
{
    Open(0xFFFFFFFFu);
    Log_Write(LOG_INFO | LOG_USB, LOG_TAG_USB, "kept");
    Log_Close();
    Log_Close();
    // After close a write answers 1 instead of 0, and nothing more reaches the file.
    EXPECT_EQ(Log_Write(LOG_INFO | LOG_USB, LOG_TAG_USB, "dropped"), 1);
    EXPECT_EQ(LogTexts("USB    "), std::vector<std::string>{"kept"});
}

TEST_F(Log, SecondOpenWhileHeldFailsAndReleasesTheFirst)
{
    Open(0xFFFFFFFFu);
    TLog_CFG cfg = Log_DefaultCFG();
    // The fixture's open still holds DLL.log, so this open of the same file fails with -1.
    EXPECT_EQ(Log_Open(cfg), -1);
    // Neither stream is held any more: a new open succeeds.
    EXPECT_EQ(Log_Open(cfg), 0);
}

TEST_F(Log, ConcurrentLinesAreNeverTorn)
{
    Open(0xFFFFFFFFu);
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                Log_Printf(LOG_DETAIL | LOG_USB, LOG_TAG_USB, "writer %d line %d %s", t, i, std::string(100, 'x').c_str());
        });
    for (auto &w : writers)
        w.join();
    const std::vector<std::string> texts = LogTexts("USB    ");
    ASSERT_EQ(texts.size(), size_t(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    // A single \d is enough for writers 0 to 7. Matching the whole text means a line mixed from
    // two writers fails.
    const std::regex form("writer (\\d) line (\\d+) x{100}");
    for (const std::string &text : texts) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, form)) << text;
        const int t = std::stoi(m[1]);
        // next[t] holds the line number expected next from writer t, so any loss or reordering
        // within one writer shows here.
        EXPECT_EQ(std::stoi(m[2]), next[t]++) << "each writer's lines in order";
    }
}

TEST_F(Log, OffFormsNoTextAndAllocatesNothing)
{
    Open(0);
    // Read after Open, so the opening's own allocations are not counted.
    const long before = g_allocations.load();
    for (int i = 0; i < 1000; ++i) {
        Log_Printf(LOG_DETAIL | LOG_USB, LOG_TAG_USB, "pass %d of %s", i, "a thread");
        Log_Write(LOG_INFO | LOG_USB, LOG_TAG_USB, "fixed");
    }
    EXPECT_EQ(g_allocations.load(), before);
    // Log_Passes gives the filter's answer without writing; with mask 0 it is false for any level
    // that has bits.
    EXPECT_FALSE(Log_Passes(LOG_INFO | LOG_USB));
}
