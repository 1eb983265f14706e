/*
 * Creates a new uniquely named directory under the system temporary path and makes it the current
 * directory for the object's lifetime. On destruction it restores the previous current directory
 * and removes the new one with all its contents.
 */
#include "TestDir.h"

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <random>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// No mkdtemp: a random name, taken when creating it succeeds.
static std::string MakeUniqueDir()
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int tries = 0; tries < 100; ++tries) {
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("velta3-test-" + std::to_string(random()));
        // create_directory returns false when the name already exists, so another random name is
        // tried. After 100 such tries the function throws.
        if (std::filesystem::create_directory(dir))
            return dir.string();
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists), "no unique test directory");
}
#else
static std::string MakeUniqueDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "velta3-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which needs the string's writable buffer.
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    return pattern;
}
#endif

TestDir::TestDir()
{
    Previous = std::filesystem::current_path().string();
    Dir = MakeUniqueDir();
    std::filesystem::current_path(Dir);
}

TestDir::~TestDir()
{
    // The error_code overloads keep the destructor from throwing. The old directory is restored
    // first, so the removal does not target the current directory.
    std::error_code ec;
    std::filesystem::current_path(Previous, ec);
    std::filesystem::remove_all(Dir, ec);
}
