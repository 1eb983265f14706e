// Parts of the platform layer that are the same on every system.
#include "platform/platform.h"

#include <cstdio>
#include <system_error>

#include "platform/platform_seams.h"

PL_Thread::~PL_Thread()
{
    // Joins a worker still running, so Run never outlives the object whose Execute it calls.
    if (Worker.joinable())
        Worker.join();
}

void PL_Thread::Start()
{
    // A test-armed fault makes Start fail as the system would, before any thread exists.
    if (PL_FaultDue(PL_FAULT_THREAD_CREATE))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    const bool reaches = !PL_FaultDue(PL_FAULT_THREAD_SILENT);
    Worker = std::thread([this, reaches] { Run(reaches); });
}

void PL_Thread::Run(bool reaches) noexcept
{
    // A silent thread never runs Execute but still ends once Terminate is called, so WaitFor and
    // the destructor return.
    if (!reaches) {
        while (!Terminated())
            PL_Sleep(1);
        return;
    }
    try {
        Execute();
    } catch (...) {
        ExecuteFailed();
    }
}

void PL_Thread::WaitFor()
{
    if (Worker.joinable())
        Worker.join();
}

std::string PL_NumericDateTimeText(const PL_DateTime &t)
{
    const char sep = PL_TimeSeparator();
    // snprintf cuts the text at 48 bytes rather than overrun the buffer.
    char text[48];
    std::snprintf(text, sizeof text, "%d.%d.%04d %02d%c%02d%c%02d", t.Day, t.Month, t.Year, t.Hour, sep, t.Minute,
                  sep, t.Second);
    return text;
}

static void AppendUtf8(std::string &out, uint32_t cp)
{
    // For example, U+00E9 takes the two-byte branch, 0xC0|0x03 then 0x80|0x29, giving C3 A9.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string PL_UnicodeToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        const bool highSurrogate = cp >= 0xD800 && cp < 0xDC00;
        // A high surrogate combines only with a low one right after it; for D83D DE00, 0x10000 +
        // (0x3D << 10) + 0x200 gives U+1F600, and i skips the low unit.
        if (highSurrogate && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;  // a lone surrogate
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// The lead byte gives the sequence's length and its first bits; a code
// point above 0xFFFF becomes a surrogate pair.
std::u16string PL_Utf8ToUnicode(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Bytes below 0xC0, continuation bytes included, count as one character; for C3 A9 the
        // mask 0xFF >> 3 keeps 0x03 and the next byte adds 0x29, giving U+00E9.
        const size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t cp = length == 1 ? lead : lead & (0xFFu >> (length + 1));
        // A sequence cut off by the text's end uses the bytes there are; i then passes the size
        // and the loop ends.
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        i += length;
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // For example, U+1F600 less 0x10000 is 0xF600, split into D83D and DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return out;
}
