// The VP9 decoder for the VP9 decoder plug-in's tests, until the VP9 decoding layers land: libvpx
// decoding one spatial layer, installed as the decoder's call table when the program starts (each call decodes one assembled picture; the picture taken out is the
// latest shown one). A script, one at a time, changes what the decoder does: a stub mode that takes
// every unit of any spatial layer as a 16 x 16 grey picture (no libvpx; for fuzzing and for streams that are not VP9),
// forced results for the next calls, and a gate that holds a chosen call before it decodes. Every
// call is recorded (timestamp, levels, length, the unit's first byte and its zero tail).
#ifndef ZEL_TESTS_COMMON_VP9_TEST_DECODER_H
#define ZEL_TESTS_COMMON_VP9_TEST_DECODER_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "Video/Vp9/Codec/Decoder/ZelVp9Decoder.h"
#include "common/ZelTestSync.h"

namespace zeltest {

// The test decoder's calls (a program linking this file starts with them installed).
const ZelVp9DecoderCalls *Vp9TestDecoderCalls();

// Our own VP9 decoder instead of the test decoder while it lives (when asked to), the test
// decoder's calls again after. Set it before any thread of the plug-in under test exists.
class OwnVp9DecoderCalls {
public:
    explicit OwnVp9DecoderCalls(bool use) : on_(use)
    {
        if (on_) ZelVp9DecoderSetCalls(nullptr);
    }
    ~OwnVp9DecoderCalls()
    {
        if (on_) ZelVp9DecoderSetCalls(Vp9TestDecoderCalls());
    }
    OwnVp9DecoderCalls(const OwnVp9DecoderCalls &) = delete;
    OwnVp9DecoderCalls &operator=(const OwnVp9DecoderCalls &) = delete;

private:
    bool on_;
};

class Vp9DecoderScript {
public:
    struct Call {
        ZelUint32 timestamp;
        ZelUint8 temporalLevel;
        ZelUint8 spatialLevel;
        ZelUint32 length;
        bool zeroTail; // at least 512 zero bytes follow the unit
    };

    Vp9DecoderScript();
    ~Vp9DecoderScript();
    Vp9DecoderScript(const Vp9DecoderScript &) = delete;
    Vp9DecoderScript &operator=(const Vp9DecoderScript &) = delete;
    static Vp9DecoderScript *Current();

    bool stub = false;
    std::deque<ZelInt32> statuses; // results of the next calls; 0 decodes as usual
    Gate *hold = nullptr;          // the call numbered holdCall (from 1) waits on it
    int holdCall = 0;
    Counter *entered = nullptr;    // counted as each call begins

    std::vector<Call> Calls() const;
    std::vector<ZelUint32> TakenLayers() const; // the layer of each picture taken out
    int CallCount() const;
    bool WaitForCalls(int n);

    // The decoder's side.
    struct Plan {
        ZelInt32 status = 0;
        Gate *hold = nullptr;
    };
    Plan Begin(const Call &call);
    void Taken(ZelUint32 layer);

private:
    mutable std::mutex mutex_;
    std::condition_variable called_;
    std::vector<Call> calls_;
    std::vector<ZelUint32> taken_;
};

} // namespace zeltest

#endif
