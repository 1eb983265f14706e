// How long a test waits for what must come: a module's answer, a thread's
// pass, a packet.  The machines that run the suite are shared and may be
// heavily loaded, so it is long; a passing test waits only as long as the
// thing takes, and only a failing one waits it out.
#ifndef KORVA_TEST_ANSWER_TIME_H
#define KORVA_TEST_ANSWER_TIME_H

#include <chrono>
#include <cstdint>
#include <thread>

constexpr uint32_t kAnswerMs = 20000;

// Polls every millisecond until pred holds, for at most ms; whether it held.
template <typename Pred>
bool Eventually(Pred pred, uint64_t ms = kAnswerMs)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

#endif
