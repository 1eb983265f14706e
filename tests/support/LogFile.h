// Reading "DLL.log" and the capture files back in tests.
#ifndef KORVA_TEST_LOGFILE_H
#define KORVA_TEST_LOGFILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::string ReadFile(const std::string &name);
bool FileExists(const std::string &name);

// The lines of "DLL.log", each without its CR LF.
std::vector<std::string> LogLines();
// The text of each line after "tag - ", for lines of that tag.
std::vector<std::string> LogTexts(const std::string &tag);
// The same, each text after its severity: "Warning - text".
std::vector<std::string> LogSeveritiesAndTexts(const std::string &tag);
// True when some line of "DLL.log" has this severity, tag and text.
bool LogHas(const std::string &severity, const std::string &tag, const std::string &text);
// Where the first line of this tag and text stands among the lines of
// "DLL.log"; the number of lines when none has them.
size_t LogLineIndex(const std::string &tag, const std::string &text);

// A file that another writer holds: created with these bytes and kept open
// with a lock that the library's share-mode create respects, until released.
class HeldFile {
public:
    HeldFile(const std::string &name, const std::string &bytes);
    ~HeldFile() { Release(); }
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;
    bool Held() const { return Handle != NoHandle; }
    void Release();

private:
    // A descriptor, or a Windows handle; -1 is none on both.
    static constexpr intptr_t NoHandle = -1;
    intptr_t Handle = NoHandle;
};

#endif
