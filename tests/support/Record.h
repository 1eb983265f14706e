// The unit tests' shared fixtures: a fresh driver-state record for the
// test's lifetime, and a byte string to compare buffers as.
#ifndef KORVA_TEST_RECORD_H
#define KORVA_TEST_RECORD_H

#include <cstdint>
#include <vector>

#include "state/M_GlobalData.h"

typedef std::vector<uint8_t> Bytes;

struct Record {
    TPGD GD = GD_Init();
    ~Record() { GD_Done(GD); }
};

#endif
