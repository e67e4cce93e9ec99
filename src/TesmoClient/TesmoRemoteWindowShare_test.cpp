// The remote window share over a participant's share source of a gathered media session and real
// local renderers (their tile layout a recording stand-in whose size decisions the test makes):
// the static streams' sizes shown once, the interval alone sending nothing, automatic and hidden
// states, pictures reaching every tile, statistics, disabling and refused memory.
#include "TesmoClient/TesmoRemoteWindowShare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Client/ZelRemoteParticipant_test.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoRemoteWindowShareInternal.h"
#include "TesmoClient/Internal/TesmoShare_test.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "ui/ZelShareTestPlatforms.h"

namespace tesmo_remote_window_share_test {
namespace {

std::mutex gMutex;
std::vector<std::string> gAsked;
std::vector<std::string> Asked()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gAsked;
}
void Ask(const char *what)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gAsked.push_back(what);
}

using tesmo_share_test::Tile;
const TesmoTilesCalls_ &kTiles = tesmo_share_test::StandInTiles();

class TesmoRemoteWindowShareTest : public zeltest::ParticipantTest {
protected:
    void SetUp() override
    {
        zeltest::ParticipantTest::SetUp();
        {
            std::lock_guard<std::mutex> lock(gMutex);
            gAsked.clear();
        }
        ops.show = [](const ZelRemoteSourceOps *const *, const ZelRemoteSource *, const ZelSourceShowParameters *) -> ZelBool {
            Ask("show");
            return true;
        };
        ops.requestUpdate = [](const ZelRemoteSourceOps *const *, const ZelRemoteSource *) -> ZelBool {
            Ask("auto");
            return true;
        };
        ops.hide = [](const ZelRemoteSourceOps *const *, const ZelRemoteSource *) -> ZelBool {
            Ask("hide");
            return true;
        };
        ASSERT_TRUE(TesmoEndpointInitialize());
        renderers = std::make_unique<tesmo_test::SurfacelessRenderers>(&kTiles);
        ASSERT_TRUE(Make(&participant, "p1", zeltest::SourceList{{"s1", ZEL_SOURCETYPE_NoninteractiveVideo, 300, "Slides"}}, "Alice"));
        ZelVector_ZelRemoteSource sources;
        ZelVector_ZelRemoteSourceConstruct(&sources, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelRemoteParticipantGetSources(&participant, &sources));
        ASSERT_EQ(ZelVector_ZelRemoteSourceSize(&sources), 1u);
        ZelRemoteSourceCopy(&source, sources.begin);
        ZelVector_ZelRemoteSourceDestruct(&sources);
        for (TesmoLocalRenderer *r : {&renderer, &other})
            ASSERT_NE(TesmoLocalRendererConstruct(r, nullptr, 1280, 720, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        for (TesmoLocalRenderer *r : {&renderer, &other}) {
            if (ZelSharedPtrIsEmpty(r)) continue;
            TesmoLocalRendererDisable(r);
            ZelSharedPtrDestruct(r);
        }
        ZelRemoteSourceRelease(&source);
        DropSources(&participant);
        ZelRemoteParticipantRelease(&participant);
        renderers.reset();
        TesmoEndpointUninitialize();
        zeltest::ParticipantTest::TearDown();
    }
    static TesmoRemoteWindowShareImpl *Impl(const TesmoRemoteWindowShare &s) { return static_cast<TesmoRemoteWindowShareImpl *>(s.object); }
    static TesmoLocalRendererStream StreamIn(const TesmoRemoteWindowShare &s, const TesmoLocalRenderer &r)
    {
        TesmoLocalRendererStream out;
        ZelSharedPtrConstructEmpty(&out);
        TesmoRemoteWindowShareImpl *p = Impl(s);
        ZelMutexLock(&p->streamLock);
        for (ZelListLink *l = ZelList_TesmoLocalRendererStreamBegin(&p->streams).node; l != ZelList_TesmoLocalRendererStreamEnd(&p->streams).node;
             l = l->next) {
            const TesmoLocalRendererStream *stream = &reinterpret_cast<ZelListNode_TesmoLocalRendererStream *>(l)->element;
            if (TesmoLocalRendererStreamIsInRenderer(stream, &r)) ZelSharedPtrConstructCopy(&out, stream);
        }
        ZelMutexUnlock(&p->streamLock);
        return out;
    }
    // The renderer's layout decides the share's tile there: a mode (1 on, 2 auto, 0 off) and a size.
    void Decide(const TesmoRemoteWindowShare &s, const TesmoLocalRenderer &r, ZelInt32 mode, ZelUint32 w, ZelUint32 h)
    {
        TesmoLocalRendererStream stream = StreamIn(s, r);
        ASSERT_FALSE(ZelSharedPtrIsEmpty(&stream));
        auto *impl = static_cast<TesmoLocalRendererStreamImpl *>(ZelSharedPtrGet(&stream));
        const TesmoTilesStreamDecision_ d{impl->sceneStream.load(), mode, ZelUint8(w != 0 && h != 0), w, h};
        TesmoLocalRendererImplProcessStreamChange(ZelSharedPtrGet(&r), &d, 1, nullptr, 0);
        ZelSharedPtrDestruct(&stream);
    }
    void SetInterval(const TesmoRemoteWindowShare &s, const TesmoLocalRenderer &r, ZelInt64 interval)
    {
        TesmoLocalRendererStream stream = StreamIn(s, r);
        static_cast<TesmoLocalRendererStreamImpl *>(ZelSharedPtrGet(&stream))->frameInterval.store(interval);
        TesmoRemoteWindowShareStreamChangeCallback(&stream, Impl(s));
        ZelSharedPtrDestruct(&stream);
    }
    static int TileFrames(const TesmoRemoteWindowShare &s, const TesmoLocalRenderer &r)
    {
        TesmoLocalRendererStream stream = StreamIn(s, r);
        auto *tile = static_cast<Tile *>(static_cast<TesmoLocalRendererStreamImpl *>(ZelSharedPtrGet(&stream))->sceneStream.load());
        ZelSharedPtrDestruct(&stream);
        return tile != nullptr ? tile->frames.load() : -1;
    }
    TesmoRemoteVideoSourceStats Stats(const TesmoRemoteWindowShare &s, bool expected = true)
    {
        TesmoRemoteVideoSourceStats stats;
        TesmoRemoteVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
        EXPECT_EQ(TesmoRemoteWindowShareGetStats(&s, &stats), expected);
        return stats;
    }

    std::unique_ptr<tesmo_test::SurfacelessRenderers> renderers;
    ZelRemoteParticipant participant{};
    ZelRemoteSource source{};
    TesmoLocalRenderer renderer{}, other{};
};

// A sized static stream sends its constraints once; a smaller second stream and a change of the
// interval alone send nothing; removing the larger one asks for the smaller size; the last removal
// resets the maxima and hides the share.
TEST_F(TesmoRemoteWindowShareTest, TheStaticStreamsAskForTheShareOnceAndTheLastOneHidesIt)
{
    TesmoRemoteWindowShare share;
    ASSERT_NE(TesmoRemoteWindowShareConstruct(&share, &source, nullptr, ZelAllocatorGetDefault()), nullptr);
    EXPECT_STREQ(ZelStringCStr(TesmoRemoteWindowShareGetDisplayName(&share)), "Alice (Slides)");
    EXPECT_STREQ(ZelStringCStr(TesmoRemoteWindowShareGetName(&share)), "Slides");
    EXPECT_STREQ(ZelStringCStr(TesmoRemoteWindowShareGetId(&share)), "s1");
    EXPECT_EQ(TesmoRemoteWindowShareGetShowState_(&share), 0);
    ZelLogCapture log("debug@TesmoClient");
    const ZelUintPtr id = TesmoRemoteWindowShareAddToLocalRenderer(&share, &renderer);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(TesmoRemoteWindowShareAddToLocalRenderer(&share, &renderer), id) << "the first stream's id";
    EXPECT_EQ(log.Count("TesmoRemoteWindowShareAddToLocalRenderer Slides > "), 1u);
    EXPECT_EQ(TesmoRemoteWindowShareGetShowState_(&share), 1);
    EXPECT_EQ(Asked(), std::vector<std::string>{}) << "no size yet: nothing to ask";

    Decide(share, renderer, 1, 1920, 1080);
    EXPECT_EQ(log.Count("SinkConfigChanged show static Alice (Slides)"), 1u);
    EXPECT_EQ(log.Count("widthMax: 1920 heightMax: 1080 fpsMax: 30"), 1u);
    ASSERT_NE(TesmoRemoteWindowShareAddToLocalRenderer(&share, &other), 0u);
    Decide(share, other, 1, 1280, 720);
    EXPECT_EQ(log.Count("fpsMax:"), 1u) << "a smaller second stream sends nothing";
    SetInterval(share, other, 16666666);
    EXPECT_EQ(log.Count("fpsMax:"), 1u) << "the interval alone sends nothing";
    TesmoRemoteVideoSourceStats stats = Stats(share);
    EXPECT_EQ(stats.maxStreamWidth, 1920u);
    EXPECT_EQ(stats.maxStreamHeight, 1080u);
    EXPECT_EQ(stats.maxStreamFrameRate, 60u);
    EXPECT_EQ(ZelVector_TesmoLocalRendererStreamStatsSize(&stats.localRendererStreams), 2u);
    TesmoRemoteVideoSourceStatsDestruct(&stats);

    ZelVideoFrame picture;
    ASSERT_TRUE(zeltest::MakeShareFrame(&picture, 64, 36, 0, 0, 0x20, "I420"));
    TesmoRemoteWindowShareMediaReceived(&share, &picture);
    ZelVideoFrameDestruct(&picture);
    EXPECT_EQ(TileFrames(share, renderer), 1);
    EXPECT_EQ(TileFrames(share, other), 1);
    EXPECT_FALSE(TesmoRemoteWindowShareSetPositionInLocalRenderer(&share, &renderer, 0, 0, 100, 100, 0));

    TesmoRemoteWindowShareSetSinkConfiguration(&share, 1280, 720, 15, 1280 * 720 * 15);
    EXPECT_TRUE(TesmoRemoteWindowShareRemoveFromLocalRenderer(&share, &renderer));
    EXPECT_EQ(TesmoRemoteWindowShareGetShowState_(&share), 1);
    // The stream left decides: its smaller size is asked for, not the removed one's.
    EXPECT_EQ(log.Count("TesmoRemoteWindowShareRemoveFromLocalRenderer Slides < "), 1u);
    EXPECT_EQ(log.Count("widthMax: 1280 heightMax: 720 fpsMax: 60"), 1u);
    stats = Stats(share);
    EXPECT_EQ(stats.maxStreamWidth, 1280u);
    EXPECT_EQ(stats.maxStreamFrameRate, 60u);
    TesmoRemoteVideoSourceStatsDestruct(&stats);
    EXPECT_TRUE(TesmoRemoteWindowShareRemoveFromLocalRenderer(&share, &renderer)) << "a renderer without a stream";
    EXPECT_TRUE(TesmoRemoteWindowShareRemoveFromLocalRenderer(&share, &other));
    EXPECT_EQ(TesmoRemoteWindowShareGetShowState_(&share), 0);
    EXPECT_EQ(log.Count("TesmoRemoteWindowShareHide Slides"), 1u);
    EXPECT_EQ(Asked(), (std::vector<std::string>{"hide"}));
    stats = Stats(share);
    EXPECT_EQ(stats.maxStreamWidth, 0u);
    EXPECT_EQ(stats.maxStreamFrameRate, 0u);
    EXPECT_EQ(stats.showWidth, 0u) << "the sink configuration is reset";
    TesmoRemoteVideoSourceStatsDestruct(&stats);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&share), 1);
    ZelSharedPtrDestruct(&share);
}

// A stream the layout turns to automatic leaves the share to the conference, one turned off hides
// it; a static stream without a size or with an interval of 0 shows it without parameters.
TEST_F(TesmoRemoteWindowShareTest, AutomaticAndHiddenStatesFollowTheLayout)
{
    TesmoRemoteWindowShare share;
    ASSERT_NE(TesmoRemoteWindowShareConstruct(&share, &source, nullptr, ZelAllocatorGetDefault()), nullptr);
    ZelLogCapture log("debug@TesmoClient");
    ASSERT_NE(TesmoRemoteWindowShareAddToLocalRenderer(&share, &renderer), 0u);
    Decide(share, renderer, 1, 640, 360);
    EXPECT_EQ(log.Count("widthMax: 640 heightMax: 360 fpsMax: 30"), 1u);
    SetInterval(share, renderer, 0);
    EXPECT_EQ(log.Count("SinkConfigChanged"), 1u) << "the interval alone sends nothing";
    Decide(share, renderer, 1, 0, 0); // the tile loses its size
    EXPECT_EQ(log.Count("SinkConfigChanged show static Alice (Slides) "), 2u);
    EXPECT_EQ(log.Count("without parameters"), 1u);
    Decide(share, renderer, 2, 320, 180);
    EXPECT_EQ(TesmoRemoteWindowShareGetShowState_(&share), 2);
    EXPECT_EQ(log.Count("SinkConfigChanged hide static Alice (Slides)"), 1u);
    EXPECT_EQ(log.Count("show dynamic"), 1u);
    Decide(share, renderer, 0, 0, 0);
    EXPECT_EQ(TesmoRemoteWindowShareGetShowState_(&share), 0);
    EXPECT_EQ(log.Count("hide dynamic"), 1u);
    EXPECT_EQ(Asked(), (std::vector<std::string>{"show", "auto", "hide"}));
    TesmoRemoteVideoSourceStats stats = Stats(share);
    EXPECT_EQ(stats.maxStreamFrameRate, 0u);
    TesmoRemoteVideoSourceStatsDestruct(&stats);

    // Disabling a static share hides it; a second disable does nothing; a disabled share has no
    // statistics and its streams' changes ask for nothing.
    Decide(share, renderer, 1, 100, 100);
    TesmoRemoteWindowShareDisable(&share);
    TesmoRemoteWindowShareDisable(&share);
    EXPECT_EQ(log.Count("TesmoRemoteWindowShareDisable Slides"), 1u);
    EXPECT_EQ(Asked(), (std::vector<std::string>{"show", "auto", "hide", "hide"}));
    stats = Stats(share, false);
    TesmoRemoteVideoSourceStatsDestruct(&stats);
    const std::size_t logged = log.Count("SinkConfigChanged");
    Decide(share, renderer, 1, 1920, 1080);
    EXPECT_EQ(Asked().size(), 4u);
    EXPECT_EQ(log.Count("SinkConfigChanged"), logged);
    // The renderer's stream holds the share's device: the owner takes the share out of its
    // renderers before it lets the share go.
    EXPECT_TRUE(TesmoRemoteWindowShareRemoveFromLocalRenderer(&share, &renderer));
    ZelSharedPtrDestruct(&share);
}

TEST_F(TesmoRemoteWindowShareTest, RefusedMemoryLeavesNothing)
{
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoRemoteWindowShare share;
        if (TesmoRemoteWindowShareConstruct(&share, &source, nullptr, ledger.get()) != nullptr) {
            EXPECT_STREQ(ZelStringCStr(TesmoRemoteWindowShareGetDisplayName(&share)), "Alice (Slides)");
            ZelSharedPtrDestruct(&share);
        } else {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&share));
        }
    });
    EXPECT_GE(rounds, 3u);
}

} // namespace
} // namespace tesmo_remote_window_share_test
