// What the RTP session's tests stand on: the RTP module up, the loopback network (made once the
// module and its clock are), a timer loop with its own thread and VP8 at 90 kHz, torn down in
// reverse; a description offering VP8 on payload type 96; RTP sent through a session from its
// header's fields. A fixture derives from it beside its gtest base and calls BedUp from SetUp (under
// ASSERT_NO_FATAL_FAILURE) and BedDown from TearDown.
#ifndef ZEL_TESTS_COMMON_RTP_SESSION_TEST_BED_H
#define ZEL_TESTS_COMMON_RTP_SESSION_TEST_BED_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Os/ZelTimerLoop.h"
#include "Rtp/ZelRtpModule.h"
#include "Rtp/ZelRtpSession.h"
#include "common/ZelLoopbackNet.h"

namespace zeltest {

class RtpSessionTestBed {
protected:
    // timerLoopName names the timer loop (and its thread).
    void BedUp(const char *timerLoopName)
    {
        ASSERT_TRUE(ZelRtpInitialize());
        net = std::make_unique<LoopbackNet>();
        ASSERT_TRUE(net->ok());
        ASSERT_NE(ZelTimerLoopConstruct(&loop, timerLoopName, 0, 1, heap), nullptr);
        ASSERT_NE(ZelMediaConstruct(&vp8, ZEL_MEDIATYPE_Video, "VP8", heap), nullptr);
        ZelMediaGetImpl(&vp8)->clockRate = 90000;
    }
    void BedDown()
    {
        ZelMediaDestruct(&vp8);
        ZelTimerLoopDestruct(&loop);
        net.reset();
        ZelRtpUninitialize();
    }

    // A video description (AVPF) with VP8 on 96 and the multiplexing offer.
    void Describe(ZelConnection *c, bool mux)
    {
        ASSERT_NE(ZelConnectionConstruct(c, 1, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, heap), nullptr);
        c->rtcpMux = mux;
        ZelVector_ZelPayload v;
        ZelVector_ZelPayloadConstruct(&v, heap);
        const ZelPayload p = {96, vp8};
        ASSERT_TRUE(ZelVector_ZelPayloadPushBack(&v, &p));
        ASSERT_TRUE(ZelConnectionSetPayloads(c, &v));
        ZelVector_ZelPayloadDestruct(&v);
    }

    // The payload sent through the session under a header of these fields.
    bool SendRtpPacket(ZelRtpSession *s, ZelUint32 ssrc, ZelUint16 seq, ZelUint32 timestamp, ZelUint8 pt, bool marker,
                       const std::string &payload, ZelTime sampleTime)
    {
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, heap);
        h.ssrc = ssrc;
        h.sequenceNumber = seq;
        h.timestamp = timestamp;
        h.payloadType = pt;
        h.marker = marker;
        const bool ok = ZelRtpSessionSendRtp(s, &h, payload.data(), ZelUint(payload.size()), sampleTime);
        ZelRtpHeaderDestruct(&h);
        return ok;
    }

    // The usual packet of the tests: timestamp seq * 3000, no marker, no sample time.
    bool SendRtp(ZelRtpSession *s, ZelUint32 ssrc, ZelUint16 seq, const std::string &payload, ZelUint8 pt = 96)
    {
        return SendRtpPacket(s, ssrc, seq, seq * 3000u, pt, false, payload, ZEL_TIME_INFINITE);
    }

    ZelAllocator *heap = ZelAllocatorGetDefault();
    std::unique_ptr<LoopbackNet> net; // made once the module (and its clock) is up
    ZelTimerLoop loop{};
    ZelMedia vp8;
};

} // namespace zeltest

#endif
