// The protocol's two threads.  Thread A (KR7_ThreadA.cpp): the executor of
// the six command records of the protocol section, and the requester's side
// of the hand-over.  Thread B (KR7_ThreadB.cpp): the stream thread between
// the link's shared rings and the protocol's stream rings.
//
// Hand-over: the requester writes a record's inputs and raises Stav to 1
// last; the thread takes the request, runs the command, writes the results
// and Status and clears Stav last.  A requester that gives up waiting must
// call KR7_AbandonPovel instead of clearing Stav itself: the thread notes
// the record's Generation when it takes a request and drops its results when
// Generation has moved on by the time the command ends, so that a late
// completion is never taken for the next request of the same kind.  Taking,
// completing and abandoning hold the section's PovelLock; Generation is not
// an input, and the requester never copies or writes it.
#ifndef KORVA_KR7_THREAD_H
#define KORVA_KR7_THREAD_H

#include "kr7/KR7_Commands.h"
#include "kr7/KR7_Stream.h"
#include "state/GD_Thread.h"

class TKR7_ThreadA : public TGD_Thread {
public:
    TKR7_ThreadA();
    TKR7_CommandWork Work{};  // the command being run

protected:
    void Execute() override;
};

class TKR7_ThreadB : public TGD_Thread {
public:
    TKR7_ThreadB();
    // Reused for every packet.
    uint8_t Packet[GD_PACKET_SIZE];
    uint8_t Block[USB_PACKET_DATA];
    TKR7_PaketB P;

protected:
    void Execute() override;
};

// Returns a record to idle on the requester's own time-out.
void KR7_AbandonPovel(TPGD GD, TGD_Word &Stav, TGD_Word &Generation);
template <typename Povel>
void KR7_AbandonPovel(TPGD GD, Povel &povel)
{
    KR7_AbandonPovel(GD, povel.Stav, povel.Generation);
}

#endif
