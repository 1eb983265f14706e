// Each test runs in a directory of its own, since the log and the capture
// files are written to the current directory and tests run in parallel.
#ifndef KORVA_TEST_DIR_H
#define KORVA_TEST_DIR_H

#include <gtest/gtest.h>

#include <string>

class TestDir {
public:
    TestDir();
    ~TestDir();
    TestDir(const TestDir &) = delete;
    TestDir &operator=(const TestDir &) = delete;
    const std::string &Path() const { return Dir; }

private:
    std::string Dir;
    std::string Previous;
};

// A fixture that keeps the test inside its own directory.
class InTestDir : public ::testing::Test {
protected:
    TestDir Dir;
};

#endif
