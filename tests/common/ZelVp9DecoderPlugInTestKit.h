// What the tests of the VP9 decoder plug-in share: VP9 payload descriptors written octet by octet
// (any mode, also those our writer never sends), the plug-in made through its table over a camera
// source on the client's own receiver, packets handed to it the way the receiver hands them (the
// receiver clears a packet's NACK before it passes the packet on), a bounded wait until every
// task the plug-in queued has ended, and captured RTP streams read back from their files.
#ifndef ZEL_TESTS_COMMON_VP9_DECODER_PLUG_IN_TEST_KIT_H
#define ZEL_TESTS_COMMON_VP9_DECODER_PLUG_IN_TEST_KIT_H

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcDecoderPlugIn.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcEncoderPlugIn.h"
#include "common/ZelDecoderPlugInDriver.h"
#include "common/ZelRtpCapture.h"
#include "client/ZelClientVideoHost.h"
#include "common/ZelTestSync.h"
#include "common/ZelVideoEncoderTestKit.h"

namespace zeltest {

// The fields of one VP9 payload descriptor; bytes() writes it as a peer would.
struct Vp9Desc {
    bool i = true, p = false, l = true, f = false, b = true, e = true, v = false;
    ZelUint16 pid = 0;
    bool pid15 = true;
    ZelUint8 tid = 0, sid = 0, tl0 = 0;
    bool u = false, d = false;
    std::vector<ZelUint8> refs; // flexible mode, when p
    // Scalability structure, when v.
    ZelUint8 layers = 1;
    std::vector<std::pair<ZelUint16, ZelUint16>> sizes; // Y when not empty
    bool g = false;
    struct Pic {
        ZelUint8 tid;
        std::vector<ZelUint8> refs;
    };
    std::vector<Pic> gof;

    std::vector<ZelUint8> bytes() const
    {
        std::vector<ZelUint8> o;
        o.push_back(ZelUint8(i << 7 | p << 6 | l << 5 | f << 4 | b << 3 | e << 2 | v << 1));
        if (i) {
            if (pid15) {
                o.push_back(ZelUint8(0x80 | (pid >> 8 & 0x7F)));
                o.push_back(ZelUint8(pid));
            } else {
                o.push_back(ZelUint8(pid & 0x7F));
            }
        }
        if (l) {
            o.push_back(ZelUint8(tid << 5 | u << 4 | sid << 1 | d));
            if (!f) o.push_back(tl0);
        }
        if (f && p)
            for (std::size_t k = 0; k < refs.size(); ++k) o.push_back(ZelUint8(refs[k] << 1 | (k + 1 < refs.size())));
        if (v) {
            o.push_back(ZelUint8((layers - 1) << 5 | (!sizes.empty()) << 4 | g << 3));
            for (auto [w, h] : sizes) {
                o.push_back(ZelUint8(w >> 8));
                o.push_back(ZelUint8(w));
                o.push_back(ZelUint8(h >> 8));
                o.push_back(ZelUint8(h));
            }
            if (g) {
                o.push_back(ZelUint8(gof.size()));
                for (const Pic &pic : gof) {
                    o.push_back(ZelUint8(pic.tid << 5 | pic.refs.size() << 2));
                    for (ZelUint8 r : pic.refs) o.push_back(r);
                }
            }
        }
        return o;
    }
};

inline RtpPacket MakePacket(ZelUint16 seq, ZelUint32 ts, const Vp9Desc &d, std::size_t dataBytes = 8, bool marker = true)
{
    RtpPacket out{seq, ts, marker, d.bytes()};
    for (std::size_t k = 0; k < dataBytes; ++k) out.payload.push_back(ZelUint8(0xA0 + k));
    return out;
}

// The plug-in over a camera source; the client video host must outlive it.
class Vp9DecoderUnderTest : public DecoderPlugInDriver {
public:
    explicit Vp9DecoderUnderTest(ZelAllocator *allocator = ZelAllocatorGetDefault(),
                                 ZelInt32 sourceType = ZEL_SOURCETYPE_InteractiveVideo, ZelUint32 clockRate = 90000)
        : DecoderPlugInDriver(ZelVp9SvcDecoderPlugInGet(), ZelVp9SvcPlugInInitialize, ZelVp9SvcPlugInUninitialize, "preVP9",
                              allocator, sourceType, clockRate)
    {
    }
    ZelVp9SvcDecoderPlugIn *get() { return reinterpret_cast<ZelVp9SvcDecoderPlugIn *>(x_); }

    bool Send(const RtpPacket &packet) { return SendBytes(packet.seq, packet.ts, packet.marker, packet.payload.data(), packet.payload.size()); }
    bool SendAll(const std::vector<RtpPacket> &packets)
    {
        bool all = true;
        for (const RtpPacket &p : packets) all = Send(p) && all;
        return all;
    }
};

struct Vp9PlugInModule : DecoderPlugInModule {
    Vp9PlugInModule() : DecoderPlugInModule(ZelVp9SvcPlugInInitialize, ZelVp9SvcPlugInUninitialize) {}
};

} // namespace zeltest

#endif
