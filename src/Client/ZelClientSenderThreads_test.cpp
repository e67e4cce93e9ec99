// The sender's packet path under its real threads: an encoder thread sends packets (intra ones
// among them) through the running rate shaper, whose timer thread sends them back out, while a
// socket thread serves loss reports for recent packets and the peer's show and hide requests
// arrive, and the owner shows and hides the source. At the end every queued intra packet has
// left the shaper, sent or dropped.
// And the sender's end while another thread still holds a use of it (its encoder thread in the
// middle of a send, a loss report): the owner's removal or the session's end ends the encoder
// there and then, and the last release, on whichever thread, frees the sender alone.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Client/ZelClientSender_test.h"
#include "Client/ZelUser_test.h"
#include "Os/ZelThread.h"
#include "common/ZelWaitUntil.h"

namespace {

using zeltest::kPrimary;
using zeltest::VideoEncoderDouble;
using zeltest::VideoSender;

void Show(ZelClientMediaSession *m, ZelRtpSession *rtp, bool enable)
{
    ZelRtcpSubpacket p{};
    p.psfb.afb.show.type = ZEL_RTCPSUBPACKET_TYPE_PSFB;
    p.psfb.afb.show.fmt = 15;
    p.psfb.afb.show.afbType = ZEL_RTCPPSFBAFB_TYPE_SHOW;
    p.psfb.afb.show.mediaSsrc = kPrimary;
    ZelVector_ZelRtcpPsfbAfbShowParameterConstruct(&p.psfb.afb.show.parameters, m->allocator);
    const ZelRtcpPsfbAfbShowParameter e{1, enable ? 1u : 0u};
    (void)ZelVector_ZelRtcpPsfbAfbShowParameterPushBack(&p.psfb.afb.show.parameters, &e);
    ZelClientMediaSessionOnRtcpReceived(rtp, &p);
    ZelVector_ZelRtcpPsfbAfbShowParameterDestruct(&p.psfb.afb.show.parameters);
}

TEST(ThreadsSenderPacketPath, EncoderThreadsRunAgainstLossReportsAndShowHide)
{
    zeltest::InitializeClientOnce();
    zeltest::MediaConnectionBed bed;
    ASSERT_TRUE(bed.ok());
    VideoEncoderDouble::Get().cacheSize = 64;
    VideoEncoderDouble::Get().necessary = true;
    VideoSender path(bed, ZelAllocatorGetDefault(), false);
    ASSERT_TRUE(path.ok());
    ZelClientMediaSession *m = path.session();
    ZelClientSender *sender = path.sender();
    ZelString id;
    ZelStringConstructCStr(&id, "cam", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelClientMediaSessionShowLocalSource(m, &id, nullptr));
    ZelBandwidthManagerSetAvailableBandwidth(&m->rateShapers, ZEL_CLIENTMEDIASESSION_CategoryInteractiveVideo, 20000000);
    ZelRtpSession *rtp = &sender->connection->impl->rtpSession;

    constexpr int kPackets = 1500;
    std::atomic<int> lastSequence{-1};
    std::atomic<bool> encoding{true};
    std::thread encoder([&] {
        for (int i = 0; i < kPackets; ++i) {
            const bool intra = i % 50 == 0;
            lastSequence = path.Encode(static_cast<ZelUint8>(i), i % 7 != 0, intra);
        }
        encoding = false;
    });
    std::thread socket([&] {
        int k = 0;
        while (encoding) {
            const int last = lastSequence;
            if (last < 0) continue;
            ZelClientSenderProcessNack(sender, static_cast<ZelUint16>(last - k % 20));
            if (++k % 25 == 0) Show(m, rtp, k % 50 == 0);
        }
    });
    std::thread owner([&] {
        for (int i = 0; i < 200 && encoding; ++i) {
            if (i % 2 == 0)
                ZelClientMediaSessionDisableEncoder(m, &id);
            else
                (void)ZelClientMediaSessionShowLocalSource(m, &id, nullptr);
        }
    });
    encoder.join();
    socket.join();
    owner.join();

    // Hidden, the source's queued packets go back through the drop path; none is left counted.
    ZelClientMediaSessionDisableEncoder(m, &id);
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelClientSenderGetQueuedIntraCount(sender) == 0; }))
        << ZelClientSenderGetQueuedIntraCount(sender);
    ZelStringDestruct(&id);
}

// A video encoder with a thread of its own, as the real ones have, stopped and joined through
// its stopAndJoin. With `sends` its thread holds a use of its sender, looked up by SSRC as a
// send of a packet does, until it is stopped or the test lets it go.
struct ThreadedEncoder {
    ZelClientPlugInHost header; // first: the sender reads only the header
    ZelThread thread;

    struct Scene {
        std::mutex mutex;
        std::condition_variable changed;
        bool sends = false, stop = false, go = false;
        zeltest::Counter holding;
        std::atomic<int> ends{0}, joinsFromOwnThread{0};
        void Set(bool Scene::*flag)
        {
            std::lock_guard<std::mutex> lock(mutex);
            this->*flag = true;
            changed.notify_all();
        }
    };
    static Scene *&Current()
    {
        static Scene *scene = nullptr;
        return scene;
    }

    static ZelInt32 Run(ZelThread *, void *data)
    {
        auto *x = static_cast<ThreadedEncoder *>(data);
        Scene *scene = Current();
        ZelClientSender *held = nullptr;
        if (scene->sends) {
            auto *sender = static_cast<ZelClientSender *>(x->header.host);
            held = ZelClientMediaSessionFindSenderBySsrc(sender->session, kPrimary, nullptr);
            scene->holding.Add();
        }
        {
            std::unique_lock<std::mutex> lock(scene->mutex);
            scene->changed.wait_for(lock, zeltest::kPatience, [&] { return scene->stop || scene->go; });
        }
        if (held != nullptr) ZelClientSenderRelease(held);
        return 0;
    }

    static const ZelVideoEncoderPlugIn *Table()
    {
        static const ZelVideoEncoderPlugIn t = [] {
            ZelVideoEncoderPlugIn p{};
            p.construct = [](const ZelSource *, const ZelMedia *media, void *host, ZelUintPtr, ZelAllocator *) -> ZelVideoEncoderObject * {
                auto *x = new ThreadedEncoder{};
                ZelMediaConstructCopy(&x->header.media, media);
                ZelMutexConstruct(&x->header.mutex, ZEL_MUTEX_TYPE_RECURSIVE);
                x->header.useCount = 1;
                x->header.operations = Table();
                x->header.host = host;
                if (ZelThreadConstruct(&x->thread, "Test encoder", ZelThreadGetPriorityNormal(), 0, Run, x) == nullptr ||
                    !ZelThreadStart(&x->thread))
                    ADD_FAILURE() << "the encoder's thread did not start";
                return reinterpret_cast<ZelVideoEncoderObject *>(x);
            };
            p.getNominalBitRate = [](ZelVideoEncoderObject *) -> ZelUint32 { return 300000; };
            p.stopAndJoin = [](ZelVideoEncoderObject *o) {
                auto *x = reinterpret_cast<ThreadedEncoder *>(o);
                if (ZelThreadGetCurrent() == &x->thread) ++Current()->joinsFromOwnThread;
                Current()->Set(&Scene::stop);
                ZelThreadJoin(&x->thread);
            };
            p.destruct = [](ZelVideoEncoderObject *o) {
                auto *x = reinterpret_cast<ThreadedEncoder *>(o);
                ZelThreadDestruct(&x->thread);
                ZelMediaDestruct(&x->header.media);
                ZelMutexDestruct(&x->header.mutex);
                delete x;
                ++Current()->ends;
            };
            return p;
        }();
        return &t;
    }
};

enum class Holder { EncoderThread, LossReport };
enum class Ending { SourceRemoved, SessionEnded };

struct EndCase {
    const char *name;
    Holder holder; // the thread whose use of the sender outlasts the session's
    Ending ending; // what the owner does meanwhile
};

// Before the owner's step returns, the encoder has ended, stopped and joined from a thread not
// its own; the held use then goes on its thread and frees the sender alone (a join of the
// encoder thread from itself, or a lock of the ended session, would abort the process).
TEST(ThreadsSenderEnd, AUseHeldElsewhereOutlastsOnlyTheSendersMemory)
{
    zeltest::InitializeClientOnce();
    const EndCase cases[] = {
        {"source removed while its encoder thread sends", Holder::EncoderThread, Ending::SourceRemoved},
        {"session ended while its encoder thread sends", Holder::EncoderThread, Ending::SessionEnded},
        {"session ended while a loss report holds the sender", Holder::LossReport, Ending::SessionEnded},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.name);
        ThreadedEncoder::Scene scene;
        scene.sends = c.holder == Holder::EncoderThread;
        ThreadedEncoder::Current() = &scene;
        {
            zeltest::MediaConnectionBed bed;
            ASSERT_TRUE(bed.ok());
            VideoSender path(bed, ZelAllocatorGetDefault(), true, ThreadedEncoder::Table());
            ASSERT_TRUE(path.ok());
            ZelClientMediaSession *m = path.session();
            std::thread report;
            if (c.holder == Holder::LossReport) {
                report = std::thread([&] {
                    ZelClientSender *held = ZelClientMediaSessionFindSenderBySsrc(m, kPrimary, nullptr);
                    scene.holding.Add();
                    std::unique_lock<std::mutex> lock(scene.mutex);
                    scene.changed.wait_for(lock, zeltest::kPatience, [&] { return scene.go; });
                    lock.unlock();
                    if (held != nullptr) ZelClientSenderRelease(held);
                });
            }
            ASSERT_TRUE(scene.holding.WaitFor(1));
            if (c.ending == Ending::SourceRemoved) {
                ZelString id;
                ZelStringConstructCStr(&id, "cam", ZelAllocatorGetDefault());
                ZelClientMediaSessionUnregisterLocalSource(m, &id);
                ZelStringDestruct(&id);
            } else {
                path.EndSession();
            }
            EXPECT_EQ(scene.ends.load(), 1);
            scene.Set(&ThreadedEncoder::Scene::go);
            if (report.joinable()) report.join();
        }
        EXPECT_EQ(scene.ends.load(), 1);
        EXPECT_EQ(scene.joinsFromOwnThread.load(), 0);
        ThreadedEncoder::Current() = nullptr;
    }
}

} // namespace
