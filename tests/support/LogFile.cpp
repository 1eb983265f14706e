/*
 * Reads files back for tests and parses the lines of "DLL.log", which have the form "[stamp] -
 * severity - tag - text" with severity and tag as fixed seven-character fields. Every log query
 * rereads the whole file through LogLines and splits each line with SplitLine, so it sees whatever
 * the file holds at that moment. HeldFile creates a file with the given bytes and keeps it open
 * under a platform lock until Release or destruction: on Windows a write handle that others may
 * open only for reading, elsewhere an exclusive non-blocking flock.
 */
#include "LogFile.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

// A file that cannot be opened gives a failed stream, and the iterators then yield an empty
// string.
std::string ReadFile(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Any successful stat counts, so a directory of that name also exists here.
bool FileExists(const std::string &name)
{
    struct stat st {};
    return stat(name.c_str(), &st) == 0;
}

std::vector<std::string> LogLines()
{
    const std::string text = ReadFile("DLL.log");
    std::vector<std::string> lines;
    size_t start = 0;
    // Only text ended by CR LF becomes a line. A trailing piece without CR LF, such as a
    // half-written last line, is dropped, and a bare LF does not split.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A bracketed line: "[stamp] - severity - tag - text".
static bool SplitLine(const std::string &line, std::string &severity, std::string &tag, std::string &text)
{
    const size_t close = line.find("] - ");
    // The shortest accepted line is close + 24 characters: 4 for "] - ", 7 for the severity, 3 for
    // " - ", 7 for the tag and 3 for " - ". With close = 10 that is 34 characters, and the text
    // may be empty. The emptiness check comes first so that line[0] is never read from an empty
    // string.
    if (line.empty() || line[0] != '[' || close == std::string::npos || line.size() < close + 4 + 7 + 3 + 7 + 3)
        return false;
    // Fields are cut by position with their padding spaces kept, so callers compare against padded
    // values such as "Error  " and "FTD2XX ".
    severity = line.substr(close + 4, 7);
    tag = line.substr(close + 4 + 7 + 3, 7);
    text = line.substr(close + 4 + 7 + 3 + 7 + 3);
    return true;
}

static std::vector<std::string> TextsOfTag(const std::string &wantedTag, bool withSeverity)
{
    std::vector<std::string> texts;
    std::string severity, tag, text;
    for (const std::string &line : LogLines())
        if (SplitLine(line, severity, tag, text) && tag == wantedTag)
            texts.push_back(withSeverity ? severity + " - " + text : text);
    return texts;
}

std::vector<std::string> LogTexts(const std::string &wantedTag) { return TextsOfTag(wantedTag, false); }

std::vector<std::string> LogSeveritiesAndTexts(const std::string &wantedTag) { return TextsOfTag(wantedTag, true); }

#ifdef _WIN32
// Read sharing only, as the library's own files: a second writer is refused.
HeldFile::HeldFile(const std::string &name, const std::string &bytes)
{
    const HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (h == INVALID_HANDLE_VALUE)
        return;
    // On a short or failed write the handle is closed and Handle stays NoHandle, so Held() is
    // false, but the created file remains on disk.
    if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written != bytes.size()) {
        CloseHandle(h);
        return;
    }
    Handle = reinterpret_cast<intptr_t>(h);
}

void HeldFile::Release()
{
    if (Held())
        CloseHandle(reinterpret_cast<HANDLE>(Handle));
    // Resetting to NoHandle makes a second Release, and the destructor's call after an explicit
    // one, do nothing.
    Handle = NoHandle;
}
#else
HeldFile::HeldFile(const std::string &name, const std::string &bytes)
{
    const int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // The write must be complete and the lock taken. LOCK_NB makes flock fail at once instead of
    // waiting when another descriptor already holds the lock.
    const bool held = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                      flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!held) {
        close(fd);
        return;
    }
    Handle = fd;
}

void HeldFile::Release()
{
    if (Held())
        close(static_cast<int>(Handle));
    Handle = NoHandle;
}
#endif

bool LogHas(const std::string &wantedSeverity, const std::string &wantedTag, const std::string &wantedText)
{
    std::string severity, tag, text;
    for (const std::string &line : LogLines())
        if (SplitLine(line, severity, tag, text) && severity == wantedSeverity && tag == wantedTag &&
            text == wantedText)
            return true;
    return false;
}

// The index counts every line, including those SplitLine rejects, so it matches positions in
// LogLines().
size_t LogLineIndex(const std::string &wantedTag, const std::string &wantedText)
{
    const std::vector<std::string> lines = LogLines();
    std::string severity, tag, text;
    for (size_t i = 0; i < lines.size(); ++i)
        if (SplitLine(lines[i], severity, tag, text) && tag == wantedTag && text == wantedText)
            return i;
    return lines.size();
}
