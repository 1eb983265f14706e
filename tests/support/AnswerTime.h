// How long a test waits for what must come: a module's answer, a thread's
// pass, a packet.  The machines that run the suite are shared and may be
// heavily loaded, so it is long; a passing test waits only as long as the
// thing takes, and only a failing one waits it out.
#ifndef KORVA_TEST_ANSWER_TIME_H
#define KORVA_TEST_ANSWER_TIME_H

#include <cstdint>

constexpr uint32_t kAnswerMs = 20000;

#endif
