#include "TestDir.h"

#include <filesystem>
#include <system_error>

#include <stdlib.h>
#include <unistd.h>

TestDir::TestDir()
{
    Previous = std::filesystem::current_path().string();
    std::string pattern = (std::filesystem::temp_directory_path() / "velta3-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    Dir = pattern;
    std::filesystem::current_path(Dir);
}

TestDir::~TestDir()
{
    std::error_code ec;
    std::filesystem::current_path(Previous, ec);
    std::filesystem::remove_all(Dir, ec);
}
