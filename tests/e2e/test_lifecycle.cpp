// Start-up, release and the exports that need no device, through the C interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogFile.h"
#include "TestDir.h"
#include "korva_velta3.h"

namespace {

// "Start programu " has 15 characters and 53 dashes pad it to 68; the stop text's 14 plus 54 also
// make 68.
const std::string kStart = "Start programu " + std::string(53, '-');
const std::string kStop = "Stop programu " + std::string(54, '-');

// Eight upper-case hex digits with leading zeros, as the log and the list print handles.
std::string Hex8(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "%08X", v);
    return b;
}

// A string list the library fills through two callbacks; the context pointer is the Lines itself.
struct Lines {
    std::vector<std::string> All;
    static void VELTA3_CALL Clear(void *c) { static_cast<Lines *>(c)->All.clear(); }
    // Copies each line into a std::string, so it outlives the library's pointer.
    static void VELTA3_CALL Add(void *c, const char *line) { static_cast<Lines *>(c)->All.push_back(line); }
};

using Lifecycle = InTestDir;

}  // namespace

TEST_F(Lifecycle, InterfaceVersionNeedsNoHandle)
{
    // Callable without any handle, and it writes no log file.
    EXPECT_EQ(VELTA3_InterfaceVersion(), 0x00010003u);
    EXPECT_FALSE(FileExists("DLL.log"));
}

TEST_F(Lifecycle, InitWritesNothingAndDoneReleasesOnce)
{
    // A plain Init writes no log; the first Done returns 0, and the second returns 1 because the
    // handle is gone.
    const uint32_t h = VELTA3_Init();
    ASSERT_NE(h, 0u);
    EXPECT_FALSE(FileExists("DLL.log"));
    EXPECT_EQ(VELTA3_Done(h), 0u);
    EXPECT_EQ(VELTA3_Done(h), 1u);
    EXPECT_FALSE(FileExists("DLL.log"));
}

TEST_F(Lifecycle, InitDiagLogsStartAndStopInOrder)
{
    {
        // An earlier log: since the new first line must begin with "[" and be the start line,
        // InitDiag replaces the file instead of appending.
        FILE *old = fopen("DLL.log", "w");
        fputs("older run\r\n", old);
        fclose(old);
    }
    const uint32_t h = VELTA3_InitDiag();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(VELTA3_Done(h), 0u);

    const std::string text = ReadFile("DLL.log");
    ASSERT_GE(text.size(), 3u);
    // No UTF-8 byte-order mark at the start.
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().substr(0, 1), "[");
    // The text after the bracketed time stamp, with severity and tag padded.
    EXPECT_EQ(lines.front().substr(lines.front().find("] - ")), "] - Info    - HP      - " + kStart);
    EXPECT_EQ(lines.back().substr(lines.back().find("] - ")), "] - Info    - HP      - " + kStop);
    // The texts as written, not as this test spells them, have 68 characters.
    const std::vector<std::string> hp = LogTexts("HP     ");
    ASSERT_EQ(hp.size(), 2u);
    EXPECT_EQ(hp.front().size(), 68u);
    EXPECT_EQ(hp.back().size(), 68u);

    // The start-up lines in their order, then release.
    const std::vector<std::string> ormi1 = LogTexts("ORMI1  ");
    // Threads A, B and C start before the Init line; Done stops them in reverse order and then
    // runs its three closing steps.
    const std::vector<std::string> expected = {"Thread A start", "Thread B start", "Thread C start",
                                               "Init - hndl=0x" + Hex8(h), "Done (hndl=0x" + Hex8(h) + ")",
                                               "Thread C stop",  "Thread B stop",  "Thread A stop",
                                               "Done - KR7_Done", "Done - USB_Close", "Done - FTD_Done"};
    EXPECT_EQ(ormi1, expected);
    EXPECT_EQ(LogTexts("GD     ").front(), "Init");
    EXPECT_EQ(LogTexts("FTD2XX ").front(), "Init");
}

TEST_F(Lifecycle, BadHandlesOfDone)
{
    const uint32_t h = VELTA3_InitDiag();
    ASSERT_NE(h, 0u);
    // Zero and a changed handle both give 1 and log a warning; h itself stays valid and is
    // released afterwards.
    EXPECT_EQ(VELTA3_Done(0), 1u);
    EXPECT_EQ(VELTA3_Done(h ^ 0x5A5A0000u), 1u);
    EXPECT_TRUE(LogHas("Info   ", "ORMI1  ", "Done (hndl=0x00000000)"));
    EXPECT_TRUE(LogHas("Warning", "ORMI1  ", "Done - CHYBA PARAMETRU"));
    EXPECT_EQ(VELTA3_Done(h), 0u);
}

TEST_F(Lifecycle, ClearAcceptsAnyHandleSilently)
{
    const uint32_t h = VELTA3_InitDiag();
    ASSERT_NE(h, 0u);
    // Clear returns 0 for every value and writes no log line.
    const size_t before = LogLines().size();
    for (uint32_t v : {0u, 1u, h, 0xFFFFFFFFu})
        EXPECT_EQ(VELTA3_Clear(v), 0u);
    EXPECT_EQ(LogLines().size(), before);
    EXPECT_EQ(VELTA3_Done(h), 0u);
}

TEST_F(Lifecycle, ListDiagFillsTheListOfAValidHandleOnly)
{
    const uint32_t h = VELTA3_Init();
    ASSERT_NE(h, 0u);
    Lines lines;
    // The list's '=' joins each name to its value, as in "HNDL=0x...".
    VELTA3_StringList list{&lines, Lines::Clear, Lines::Add, '='};
    VELTA3_StringList *plist = &list;
    VELTA3_ListDiag(h, &plist);
    ASSERT_EQ(lines.All.size(), 177u);
    // The handle is printed as sixteen hex digits: eight zeros and then the eight of Hex8.
    EXPECT_EQ(lines.All.back(), "HNDL=0x00000000" + Hex8(h));

    // "kept" shows whether the list's Clear was called: a zero handle, a null list pointer and a
    // pointer to a null list must each leave it untouched.
    lines.All = {"kept"};
    VELTA3_ListDiag(0, &plist);
    VELTA3_ListDiag(h, nullptr);
    VELTA3_StringList *none = nullptr;
    VELTA3_ListDiag(h, &none);
    EXPECT_EQ(lines.All, std::vector<std::string>{"kept"});
    // A list without one of its two operations cannot take lines: nothing is called.
    for (VELTA3_StringList lame : {VELTA3_StringList{&lines, nullptr, Lines::Add, '='},
                                   VELTA3_StringList{&lines, Lines::Clear, nullptr, '='}}) {
        VELTA3_StringList *plame = &lame;
        VELTA3_ListDiag(h, &plame);
        EXPECT_EQ(lines.All, std::vector<std::string>{"kept"});
    }

    ASSERT_EQ(VELTA3_Done(h), 0u);
    // After Done, the same handle value lists nothing.
    VELTA3_ListDiag(h, &plist);
    EXPECT_EQ(lines.All, std::vector<std::string>{"kept"}) << "a released handle lists nothing";
}

TEST_F(Lifecycle, TwoHandlesAreIndependent)
{
    // Two Inits give distinct handles; releasing a leaves b listing all 177 lines.
    const uint32_t a = VELTA3_Init();
    const uint32_t b = VELTA3_Init();
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(VELTA3_Done(a), 0u);
    Lines lines;
    VELTA3_StringList list{&lines, Lines::Clear, Lines::Add, '='};
    VELTA3_StringList *plist = &list;
    VELTA3_ListDiag(b, &plist);
    EXPECT_EQ(lines.All.size(), 177u);
    EXPECT_EQ(VELTA3_Done(b), 0u);
}
