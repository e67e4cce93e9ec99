// A loopback pair of call sessions behind the real 22-slot session table: what one side sets,
// the other reads. A's local capabilities become B's remote ones; once the dialog is accepted
// each later offer reaches the peer's listener as operation 4 (an answer wanted) and the answer
// comes back as operation 5. A's Initiate hands B's session to B's scripted service as an
// incoming call; B's Accept raises A's operation 1; Terminate raises the peer's operation 2
// (reason 7, the remote terminated) and its own operation 3; ShowSource and HideSource raise the
// peer's operations 6 and 7. Listener calls come from the pair's own thread, under a listener
// lock that Stop also takes, so no listener call follows Stop (a scripted service's Stop stops
// the sessions it owns the same way). The sessions' reference blocks count the uses the client
// holds; the pair outlives them.
#ifndef ZEL_TESTS_SIGNALING_TEST_SESSION_PAIR_H
#define ZEL_TESTS_SIGNALING_TEST_SESSION_PAIR_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Signaling/ZelSignalingSession.h"
#include "signaling/ZelScriptThread.h"
#include "signaling/ZelTestSignaling.h"

namespace zeltest {

class LoopbackSessionPair {
public:
    // The two ends' ids and names: each reads the other's.
    LoopbackSessionPair(std::string idA = "alice@example.com/a", std::string nameA = "Alice", std::string idB = "bob@example.com/b",
                        std::string nameB = "Bob");
    ~LoopbackSessionPair(); // runs what is posted, then stops the thread
    LoopbackSessionPair(const LoopbackSessionPair &) = delete;
    LoopbackSessionPair &operator=(const LoopbackSessionPair &) = delete;

    ZelSignalingSession *a() { return &sides_[0].session; }
    ZelSignalingSession *b() { return &sides_[1].session; }
    // The service that hears of B's incoming call (may stay null: Initiate then only records).
    ScriptedSignalingService *serviceOfB = nullptr;
    // The incoming-call verdict of B's service, -2 until one came.
    std::atomic<int> incomingVerdict{-2};
    // What the boolean operations answer.
    std::atomic<bool> initiateAnswer{true};
    std::atomic<bool> acceptAnswer{true};
    std::atomic<bool> terminateAnswer{true};
    // A side whose capabilities reach its peer without the source-selection flag.
    std::atomic<bool> withoutSourceSelection[2] = {false, false};

    // Every call of side 0 (A) or 1 (B), in order: "SetLocalCapabilities(2 sources, 1 connections)",
    // "Initiate", "Accept", "Terminate", "Stop", "AcceptUpdate(1)", "ShowSource(id)" ...
    std::vector<std::string> Calls(int side);
    // Uses held on side's reference block beyond the pair's own.
    int Uses(int side);
    bool Drain() { return script_.Drain(); }
    // Runs the job on the pair's thread after everything posted so far: a job that waits holds
    // every later listener call behind it.
    void Post(std::function<void()> job) { script_.Post(std::move(job)); }
    // Raises the side's keep-alive operation (9).
    void FireKeepAlive(int side);

private:
    struct Side {
        ZelRefCounted header; // first: the session's owner points at it
        LoopbackSessionPair *pair;
        int index;
        ZelSignalingSession session;
        ZelSignalingSessionListener *listener = nullptr;
        ZelCapabilities local;
        bool hasLocal = false;
        bool answering = false; // an offer reached it: its next capabilities answer
        std::string id, name;
        std::vector<std::string> calls;
    };
    friend struct SessionPairOps;
    static Side *Of(ZelSignalingSession *s);
    Side &Peer(Side &s) { return sides_[1 - s.index]; }
    void Record(Side &s, std::string call);
    // Posts the listener call of the side, made under the listener lock while it has one.
    template <typename F> void Raise(int side, F &&call);

    std::recursive_mutex mutex_; // the sides' fields and their listeners
    bool accepted_ = false;
    Side sides_[2];
    ScriptThread script_; // last: stopped before the sides go
};

} // namespace zeltest

#endif
