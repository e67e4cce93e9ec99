// RTCP feedback for a registered camera (SSRCs 100, secondary 101): a NACK's packet id and mask
// become the sequence numbers the owner is asked for (wrapping at 65536), FIR entries reach the
// owner's FIR slot for the camera, and requests for its secondary or an unknown SSRC are logged
// and go nowhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Client/ZelClientSender.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Rtp/ZelRtcpPacket.h"
#include "common/ZelLogCapture.h"

namespace {

using Feedback = zeltest::ParticipantTest;

// Handed to the session as its owner data. Both callbacks append to the one list, so it also
// records the order in which NACK and FIR requests were raised.
struct Asked {
    std::vector<std::string> requests; // "nack 100 65535", "fir 100"
};

TEST_F(Feedback, NackAndFirRequestsReachTheOwnerForTheSendersPrimarySsrcOnly)
{
    zeltest::SourceList sources{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100, "Front", 101}};
    ASSERT_TRUE(sources.ok());
    ZelClientMediaSession *m = session->get();
    ZelInt result = -1;
    ZelClientSender *cam = ZelClientMediaSessionRegisterLocalSource(m, sources.get()->begin, nullptr, nullptr, &result);
    ASSERT_NE(cam, nullptr);
    Asked asked;
    // Kept because the session's owner pointer is borrowed for this test and has to be put back
    // before asked goes out of scope.
    void *previousOwner = m->ownerData;
    m->ownerData = &asked;
    // The unary plus turns the captureless lambda into a plain function pointer, which the cast
    // can then store in the generic slot. RouteNack casts it back to its own signature, so the
    // parameter list here must match that one exactly; the compiler cannot check it.
    m->rtcpNackCallback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(
        +[](ZelClientMediaSession *, const ZelSource *source, ZelUint32 ssrc, ZelUint16 seq, void *o) -> ZelBool {
            static_cast<Asked *>(o)->requests.push_back(std::string("nack ") + ZelStringCStr(&source->id) + " " + std::to_string(ssrc) +
                                                        " " + std::to_string(seq));
            // True means the owner took the request, so ZelClientSenderProcessNack is not called
            // and the list holds the whole outcome.
            return true;
        });
    m->rtcpFirCallback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(
        +[](ZelClientMediaSession *, const ZelSource *source, ZelUint32 ssrc, void *o) -> ZelBool {
            static_cast<Asked *>(o)->requests.push_back(std::string("fir ") + ZelStringCStr(&source->id) + " " + std::to_string(ssrc));
            return true;
        });
    // ZelClientMediaSessionOnRtcpReceived finds its session from the RTP session it is given, so
    // the packets are fed in through the camera's own connection.
    ZelRtpSession *rtp = &cam->connection->impl->rtpSession;
    ZelLogCapture log("all@ZelClientSender");

    struct NackCase {
        ZelUint32 ssrc;
        ZelUint16 pid, blp;
    };
    // Bit n of the mask stands for pid + n + 1, cut to 16 bits. Pid 65535 with bit 0 gives 65535
    // and then 65536, which wraps to 0. Pid 7 with 0x8002 has bits 1 and 15 set, giving 7, 9 and
    // 23. The requests for 101 and 555 end in SenderFor, before any sequence number is worked out.
    for (const NackCase &n : {NackCase{100, 65535, 0x0001}, NackCase{100, 7, 0x8002}, NackCase{101, 1, 0}, NackCase{555, 1, 0}}) {
        ZelRtcpSubpacket p{};
        // Type and format are written through the nack member but read by the dispatcher through
        // the unk members, so the two must agree on where these leading fields lie.
        p.rtpfb.nack.type = ZEL_RTCPSUBPACKET_TYPE_RTPFB;
        p.rtpfb.nack.fmt = 1;
        p.rtpfb.nack.mediaSsrc = n.ssrc;
        p.rtpfb.nack.pid = n.pid;
        p.rtpfb.nack.blp = n.blp;
        ZelClientMediaSessionOnRtcpReceived(rtp, &p);
    }
    ZelRtcpSubpacket fir{};
    fir.psfb.fir.type = ZEL_RTCPSUBPACKET_TYPE_PSFB;
    fir.psfb.fir.fmt = 4;
    // The routing only walks the entries, so the test owns this vector: constructed before the
    // first push, destructed after the call.
    ZelVector_ZelRtcpPsfbFirEntryConstruct(&fir.psfb.fir.entries, ZelAllocatorGetDefault());
    // A refused entry is skipped without ending the walk, so 777 is still looked up after 101 has
    // failed. The sequence number 3 goes unused, since it is passed on only when the owner
    // declines the request.
    for (ZelUint32 ssrc : {100u, 101u, 777u}) {
        const ZelRtcpPsfbFirEntry e{ssrc, 3};
        ASSERT_TRUE(ZelVector_ZelRtcpPsfbFirEntryPushBack(&fir.psfb.fir.entries, &e));
    }
    ZelClientMediaSessionOnRtcpReceived(rtp, &fir);
    ZelVector_ZelRtcpPsfbFirEntryDestruct(&fir.psfb.fir.entries);

    const std::vector<std::string> expected = {"nack cam 100 65535", "nack cam 100 0", "nack cam 100 7",
                                               "nack cam 100 9",     "nack cam 100 23", "fir cam 100"};
    // Comparing the whole list also shows that 101, 555 and 777 raised no request.
    EXPECT_EQ(asked.requests, expected);
    EXPECT_EQ(log.Count("Received RTP FB NACK for secondary source 101"), 1u);
    EXPECT_EQ(log.Count("Received RTP FB NACK for unknown source 555"), 1u);
    EXPECT_EQ(log.Count("Received PSFB FIR for secondary ssrc 101"), 1u);
    EXPECT_EQ(log.Count("Received PSFB FIR for unknown ssrc 777"), 1u);

    // The callbacks go before the owner pointer is put back; in the other order they could be
    // called with a different object and treat it as an Asked.
    m->rtcpNackCallback = nullptr;
    m->rtcpFirCallback = nullptr;
    m->ownerData = previousOwner;
    ZelClientMediaSessionUnregisterLocalSource(m, &sources.get()->begin->id);
}

struct Shown {
    std::vector<std::string> events; // "show cam mask 0x..", "hide cam"
    // A copy, because the pointer a listener gets refers to a local of
    // ZelClientMediaSessionProcessShowHideLocalSource that ends with the call.
    ZelSourceShowParameters last{};
};

// SHOW requests through the routing: the parameter list becomes the show parameters (a size
// only with both dimensions, unknown types skipped, repeats keeping the last value), the enable
// parameter chooses show or hide, and a request without it is an error that does nothing. A
// changed show reaches the resource manager's decisions, which hand it to the sender.
TEST_F(Feedback, ShowRequestsReachTheShowAndHideListeners)
{
    zeltest::SourceList sources{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100, "Front", 101}};
    ASSERT_TRUE(sources.ok());
    ZelClientMediaSession *m = session->get();
    ZelClientSender *cam = ZelClientMediaSessionRegisterLocalSource(m, sources.get()->begin, nullptr, nullptr, nullptr);
    ASSERT_NE(cam, nullptr);
    Shown shown;
    using ShowFn = void (*)(ZelClientMediaSession *, const ZelSource *, const ZelSourceShowParameters *, void *);
    using HideFn = void (*)(ZelClientMediaSession *, const ZelSource *, void *);
    ShowFn onShow = [](ZelClientMediaSession *, const ZelSource *source, const ZelSourceShowParameters *p, void *u) {
        auto *o = static_cast<Shown *>(u);
        // Room for the prefix, eight hex digits and the terminator, 11 bytes for a 32-bit mask.
        char mask[16];
        std::snprintf(mask, sizeof mask, "0x%x", p->presence);
        o->events.push_back(std::string("show ") + ZelStringCStr(&source->id) + " mask " + mask);
        o->last = *p;
    };
    HideFn onHide = [](ZelClientMediaSession *, const ZelSource *source, void *u) {
        static_cast<Shown *>(u)->events.push_back(std::string("hide ") + ZelStringCStr(&source->id));
    };
    const ZelClientMediaSessionListener show{reinterpret_cast<ZelClientMediaSessionRaisedCallback>(onShow), &shown};
    const ZelClientMediaSessionListener hide{reinterpret_cast<ZelClientMediaSessionRaisedCallback>(onHide), &shown};
    ASSERT_TRUE(ZelVector_ZelClientMediaSessionListenerPushBack(&m->listeners[ZEL_CLIENTMEDIASESSION_SourceShowReceived], &show));
    ASSERT_TRUE(ZelVector_ZelClientMediaSessionListenerPushBack(&m->listeners[ZEL_CLIENTMEDIASESSION_SourceHideReceived], &hide));
    ZelRtpSession *rtp = &cam->connection->impl->rtpSession;
    // The session's resource manager knows the camera: each changed show reaches its decisions.
    ZelVideoSourceConstraints asked;
    ASSERT_NE(ZelVideoSourceConstraintsConstruct(&asked, "cam", ZelAllocatorGetDefault()), nullptr);
    ZelVideoSource filed{};
    filed.sourceId = cam->source.id;
    ASSERT_TRUE(ZelClientMediaSessionAddVideoSourceConstraints(m, &asked, &filed));
    ZelVideoSourceConstraintsDestruct(&asked);
    // The show and hide messages are logged under the receiver's category even though they concern
    // a local source, hence that capture.
    ZelLogCapture log("all@ZelClientReceiver"), rmLog("all@ZelResourceManager");

    using Parameters = std::vector<ZelRtcpPsfbAfbShowParameter>;
    struct Case {
        ZelUint32 ssrc;
        Parameters parameters;
        const char *event; // nullptr: none
    };
    // In the first case preference, window size and bandwidth make up the three bits of 0x13; type
    // 20 is above 12 and skipped. In the second, width 640 comes without a height, so no window
    // size bit is set, and 0x120 holds just the minimum size and minimum bandwidth.
    const std::vector<Case> cases = {
        {100, {{1, 1}, {2, 5}, {3, 640}, {4, 360}, {7, 500000}, {7, 700000}, {20, 9}}, "show cam mask 0x13"},
        {100, {{1, 1}, {3, 640}, {8, 160}, {9, 90}, {12, 64000}}, "show cam mask 0x120"},
        {100, {{2, 5}}, nullptr},
        {100, {{1, 0}}, "hide cam"},
        {555, {{1, 1}}, nullptr},
    };
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        ZelRtcpSubpacket p{};
        // Three fields steer the packet to RouteShow: the payload feedback type, format 15 and
        // then the application feedback type.
        p.psfb.afb.show.type = ZEL_RTCPSUBPACKET_TYPE_PSFB;
        p.psfb.afb.show.fmt = 15;
        p.psfb.afb.show.afbType = ZEL_RTCPPSFBAFB_TYPE_SHOW;
        p.psfb.afb.show.mediaSsrc = c.ssrc;
        ZelVector_ZelRtcpPsfbAfbShowParameterConstruct(&p.psfb.afb.show.parameters, ZelAllocatorGetDefault());
        for (const ZelRtcpPsfbAfbShowParameter &e : c.parameters)
            ASSERT_TRUE(ZelVector_ZelRtcpPsfbAfbShowParameterPushBack(&p.psfb.afb.show.parameters, &e));
        ZelClientMediaSessionOnRtcpReceived(rtp, &p);
        ZelVector_ZelRtcpPsfbAfbShowParameterDestruct(&p.psfb.afb.show.parameters);
        if (c.event != nullptr) expected.push_back(c.event);
        // Checked inside the loop, since the second show overwrites the last parameters.
        if (c.event != nullptr && std::string(c.event) == "show cam mask 0x13") {
            EXPECT_EQ(shown.last.preference, 5u);
            EXPECT_EQ(shown.last.windowWidth, 640u);
            EXPECT_EQ(shown.last.windowHeight, 360u);
            EXPECT_EQ(shown.last.bandwidth, 700000u) << "a repeated type keeps its last value";
            // Read straight after the call, so this relies on the resource manager handing the
            // parameters to the sender before the routing returns.
            ZelMutexLock(&cam->mutex);
            EXPECT_EQ(cam->showParameters.windowWidth, 640u) << "the sender keeps what the peer asked for";
            ZelMutexUnlock(&cam->mutex);
        }
    }
    EXPECT_EQ(shown.events, expected);
    // The one error comes from the request carrying only a preference. The request for 555 fails
    // its lookup in RouteShow and returns silently, so it adds neither an error nor a third show
    // message.
    EXPECT_EQ(log.Count("Enable not present in the show parameters"), 1u);
    EXPECT_EQ(log.Count("Processing show source from peer"), 2u);
    EXPECT_EQ(log.Count("Processing hide source from peer"), 1u);
    // The sender would also get its parameters by the direct path taken when the manager declines,
    // so this count is what shows that both changes went through the manager.
    EXPECT_EQ(rmLog.Count("Reporting show param change for source: cam"), 2u);
    // Uses the camera's own id, so it is done while the camera is still registered.
    EXPECT_TRUE(ZelClientMediaSessionRemoveVideoSourceConstraints(m, &cam->source.id));
    ZelClientMediaSessionUnregisterLocalSource(m, &sources.get()->begin->id);
}

// The far end's available link bit rate becomes the estimator's send estimate and is reported to
// the available-send-bandwidth listeners; a loss report the owner does not take reaches the
// sender, which without an encoder only logs it.
TEST_F(Feedback, LinkBitRatesReachTheEstimatorAndTheListeners)
{
    ZelClientMediaSession *m = session->get();
    zeltest::SourceList sources{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100, "Front", 101}};
    ZelClientSender *cam = ZelClientMediaSessionRegisterLocalSource(m, sources.get()->begin, nullptr, nullptr, nullptr);
    ASSERT_NE(cam, nullptr);
    std::vector<ZelUint32> reported;
    using BandwidthFn = void (*)(ZelClientMediaSession *, ZelUint32, void *);
    BandwidthFn onBandwidth = [](ZelClientMediaSession *, ZelUint32 bps, void *u) { static_cast<std::vector<ZelUint32> *>(u)->push_back(bps); };
    const ZelClientMediaSessionListener l{reinterpret_cast<ZelClientMediaSessionRaisedCallback>(onBandwidth), &reported};
    ASSERT_TRUE(ZelVector_ZelClientMediaSessionListenerPushBack(&m->listeners[ZEL_CLIENTMEDIASESSION_AvailableSendBandwidth], &l));
    ZelRtpSession *rtp = &cam->connection->impl->rtpSession;
    ZelLogCapture log("all@ZelClientSender");
    // The second rate is lower than the first, which shows that each report replaces the estimate
    // instead of keeping the highest.
    for (ZelUint32 bps : {750000u, 120000u}) {
        ZelRtcpSubpacket p{};
        p.psfb.afb.albr.type = ZEL_RTCPSUBPACKET_TYPE_PSFB;
        p.psfb.afb.albr.fmt = 15;
        p.psfb.afb.albr.afbType = ZEL_RTCPPSFBAFB_TYPE_ALBR;
        p.psfb.afb.albr.bitrate = bps;
        ZelClientMediaSessionOnRtcpReceived(rtp, &p);
    }
    EXPECT_EQ(reported, (std::vector<ZelUint32>{750000u, 120000u}));
    EXPECT_EQ(m->aba.senderBandwidth, 120000u);
    EXPECT_TRUE(m->aba.senderEnabled);
    // The link bit rate branch reports the estimate without calling
    // ZelClientMediaSessionReallocateBandwidth, so the target stays untouched.
    EXPECT_EQ(cam->targetBitRate, 0u) << "a link bit rate is not divided";

    // Bandwidth feedback, in either format, is divided between the shown sources at once: the
    // old format sets the estimate, the new one (without an arrival difference) keeps it.
    m->maxSendBandwidth = 1000000;
    // Both session limits and the camera's preferred 500000 lie above the coming estimate of
    // 300000, so the estimate alone decides the target.
    m->remoteMaxBandwidth = 0xFFFFFFFFu;
    ZelMutexLock(&cam->mutex);
    cam->enabled = true;
    cam->preferredBitRate = 500000;
    ZelMutexUnlock(&cam->mutex);
    ZelRtcpSubpacket old{};
    old.rtpfb.abafb.type = ZEL_RTCPSUBPACKET_TYPE_RTPFB;
    old.rtpfb.abafb.fmt = 30;
    old.rtpfb.abafb.abaRate = 300000;
    ZelClientMediaSessionOnRtcpReceived(rtp, &old);
    EXPECT_EQ(m->aba.senderBandwidth, 300000u);
    EXPECT_EQ(cam->targetBitRate, 300000u);
    // Overwritten so that the next check can pass only if the new format divides the bandwidth
    // again; the 300000 left from before would otherwise satisfy it.
    cam->targetBitRate = 1;
    ZelRtcpSubpacket abafb{};
    abafb.psfb.afb.abafb.type = ZEL_RTCPSUBPACKET_TYPE_PSFB;
    abafb.psfb.afb.abafb.fmt = 15;
    abafb.psfb.afb.abafb.afbType = ZEL_RTCPPSFBAFB_TYPE_ABAFB;
    // Differs from the current estimate, so a target of 300000 shows that this rate was not taken
    // over.
    abafb.psfb.afb.abafb.rate = 280000;
    ZelClientMediaSessionOnRtcpReceived(rtp, &abafb);
    EXPECT_EQ(cam->targetBitRate, 300000u);
    // Two reports came from the link bit rates and one from the new format; the old format
    // reallocates but reports nothing.
    EXPECT_EQ(reported.size(), 3u) << "and the estimate is reported after it";

    ZelRtcpSubpacket nack{};
    nack.rtpfb.nack.type = ZEL_RTCPSUBPACKET_TYPE_RTPFB;
    nack.rtpfb.nack.fmt = 1;
    nack.rtpfb.nack.mediaSsrc = 100;
    // The mask stays zero, so packet 9 is the only one asked for and the sender logs once.
    nack.rtpfb.nack.pid = 9;
    ZelClientMediaSessionOnRtcpReceived(rtp, &nack);
    EXPECT_EQ(log.Count("Received NACK prior to encoder selection"), 1u);
    ZelClientMediaSessionUnregisterLocalSource(m, &sources.get()->begin->id);
}

} // namespace
