// The local window share over real window capturers on the scripted window platform: its texts,
// the window's visibility as suspended and unsuspended device states with the streams keeping
// the last usable image, defaults on a change of either side, previews by window state,
// application icons, the window's removal and refused memory.
#include "TesmoClient/TesmoLocalWindowShare.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "TesmoClient/Internal/TesmoLocalWindowShareInternal.h"
#include "TesmoClient/Internal/TesmoShare_test.h"
#include "Utils/ZelBase64.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "ui/ZelShareTestPlatforms.h"

namespace tesmo_local_window_share_test {
namespace {

using tesmo_share_test::kMs;
using tesmo_share_test::Sent;

class TesmoLocalWindowShareTest : public tesmo_share_test::ShareTest {
protected:
    void TearDown() override
    {
        for (ZelWindowCapturer *c : capturers) {
            ZelWindowCapturerDestruct(c);
            delete c;
        }
        ShareTest::TearDown();
    }
    ZelWindowCapturer *Capturer(ZelWindowId id = 0x1234)
    {
        auto *c = new ZelWindowCapturer{};
        EXPECT_NE(ZelWindowCapturerConstruct(c, &id, ZelAllocatorGetDefault()), nullptr);
        capturers.push_back(c);
        return c;
    }
    void Make(TesmoLocalWindowShare *s, ZelWindowCapturer *c)
    {
        ASSERT_NE(TesmoLocalWindowShareConstruct(s, &audio->endpoint, c, ZelAllocatorGetDefault()), nullptr);
    }
    static void Deliver(ZelWindowCapturer *c, ZelInt32 state, ZelUint32 w, ZelUint32 h)
    {
        ZelVideoFrame f;
        ASSERT_TRUE(zeltest::MakeShareFrame(&f, w, h));
        ASSERT_TRUE(zeltest::ScriptedWindowPlatform::Deliver(c, state, &f));
        ZelVideoFrameDestruct(&f);
    }
    std::vector<ZelInt32> States(const TesmoLocalWindowShare &s) { return ShareTest::States(TESMO_ENDPOINT_LOCAL_WindowShare, s); }
    static TesmoShareCore *Core(const TesmoLocalWindowShare &s) { return TesmoLocalWindowShareGetShareCore_(&s); }
    static ZelUint32 UriWidth(const ZelString &uri)
    {
        std::vector<ZelUint8> file(ZelStringLength(&uri));
        ZelSizeT length = 0;
        if (ZelStringLength(&uri) < 22 || !ZelBase64Decode(ZelStringCStr(&uri) + 22, file.data(), &length) || length < 54) return 0;
        return ZelUint32(file[18]) | ZelUint32(file[19]) << 8;
    }

    zeltest::ScriptedWindowPlatform platform;
    std::vector<ZelWindowCapturer *> capturers;
};

// The id text is the window id in decimal, read as signed while it fits 32 bits; the title, the
// application's name and the process come from the capturer.
TEST_F(TesmoLocalWindowShareTest, ItsTextsComeFromTheWindow)
{
    const struct {
        ZelWindowId id;
        const char *text;
    } ids[] = {{0x80000000u, "-2147483648"}, {42, "42"}, {0xFFFFFFFFu, "-1"}, {0x7FFFFFFFu, "2147483647"}, {(ZelWindowId{1} << 40) | 7, "1099511627783"}};
    for (const auto &c : ids) {
        TesmoLocalWindowShare share;
        Make(&share, Capturer(c.id));
        EXPECT_STREQ(ZelStringCStr(TesmoLocalWindowShareGetId(&share)), c.text);
        EXPECT_EQ(*TesmoLocalWindowShareGetWindowId(&share), c.id);
        ZelSharedPtrDestruct(&share);
    }
    TesmoLocalWindowShare share;
    Make(&share, Capturer());
    EXPECT_STREQ(ZelStringCStr(TesmoLocalWindowShareGetName(&share)), "Report.txt - Editor");
    EXPECT_TRUE(TesmoLocalWindowShareIsNameSet(&share));
    EXPECT_STREQ(ZelStringCStr(TesmoLocalWindowShareGetApplicationName(&share)), "Editor");
    EXPECT_TRUE(TesmoLocalWindowShareIsApplicationNameSet(&share));
    EXPECT_EQ(TesmoLocalWindowShareGetProcessId(&share), 4242u);
    ZelSharedPtrDestruct(&share);
    platform.application.clear();
    Make(&share, Capturer());
    EXPECT_STREQ(ZelStringCStr(TesmoLocalWindowShareGetApplicationName(&share)), "");
    EXPECT_FALSE(TesmoLocalWindowShareIsApplicationNameSet(&share));
    ZelSharedPtrDestruct(&share);
}

// Hidden, shown, minimised: the device is suspended while the window is not shown (one event at
// each change to or from shown), the streams keep receiving the last shown or hidden image while
// it is minimised or closed, and the defaults follow a change of either side.
TEST_F(TesmoLocalWindowShareTest, TheWindowsVisibilitySuspendsTheDeviceAndTheStreamsKeepTheLastImage)
{
    ZelWindowCapturer *capturer = Capturer();
    TesmoLocalWindowShare share;
    Make(&share, capturer);
    ASSERT_TRUE(TesmoLocalWindowShareAddToRemoteRenderer(&share, &renderer));
    audio->Drain();
    EXPECT_EQ(States(share), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started});
    EXPECT_EQ(platform.starts.load(), 1);
    EXPECT_EQ(Carried(Core(share), renderer), "1280x720/5000-200 pref9 caps") << "the window rectangle";
    Sent sent;
    Configure(Core(share), renderer, 3840, 2160, kMs, &sent);

    const struct {
        ZelInt32 capturerState;
        ZelUint32 w, h;
        std::vector<ZelInt32> raised;
        ZelUint32 sentWidth;
        const char *carried;
    } steps[] = {
        {0, 1280, 720, {TESMO_DEVICESTATE_Suspended}, 1280, "1280x720/5000-200 pref9 caps"},
        {1, 1280, 800, {TESMO_DEVICESTATE_Unsuspended}, 1280, "1280x800/5000-200 pref9 caps"}, // one side is enough
        {0, 1000, 800, {TESMO_DEVICESTATE_Suspended}, 1000, "1000x800/5000-200 pref9 caps"},
        {2, 640, 480, {}, 1000, "640x480/5000-200 pref9 caps"}, // hidden to minimised: nothing
        {3, 320, 240, {}, 1000, "320x240/5000-200 pref9 caps"},
        {1, 1280, 720, {TESMO_DEVICESTATE_Unsuspended}, 1280, "1280x720/5000-200 pref9 caps"},
    };
    std::size_t sentCount = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(std::to_string(s.capturerState) + ": " + std::to_string(s.w) + "x" + std::to_string(s.h));
        Deliver(capturer, s.capturerState, s.w, s.h);
        audio->Drain();
        EXPECT_EQ(States(share), s.raised);
        const std::vector<Sent::Frame> frames = sent.Now();
        ASSERT_EQ(frames.size(), ++sentCount);
        EXPECT_EQ(frames.back().width, s.sentWidth);
        EXPECT_EQ(Carried(Core(share), renderer), s.carried);
    }
    TesmoLocalVideoSourceStats stats;
    TesmoLocalVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoLocalWindowShareGetStats(&share, &stats));
    EXPECT_STREQ(ZelStringCStr(&stats.id), "4660");
    EXPECT_STREQ(ZelStringCStr(&stats.name), "Report.txt - Editor");
    EXPECT_EQ(stats.totalFrames, 6u);
    EXPECT_EQ(stats.width, 1280u);
    TesmoLocalVideoSourceStatsDestruct(&stats);

    ASSERT_TRUE(TesmoLocalWindowShareRemoveFromRemoteRenderer(&share, &renderer));
    audio->Drain();
    EXPECT_EQ(States(share), std::vector<ZelInt32>{TESMO_DEVICESTATE_Stopped});
    EXPECT_EQ(platform.stops.load(), 1);
    EXPECT_FALSE(zeltest::ScriptedWindowPlatform::Deliver(capturer, 1, nullptr)) << "the capture ended";
    ZelSharedPtrDestruct(&share);
}

// The preview's result follows the window state the capturer reports, a failed capture reads as
// minimised, the image of a usable state becomes the share's, and the options carry the flags.
TEST_F(TesmoLocalWindowShareTest, PreviewsFollowTheWindowState)
{
    TesmoLocalWindowShare share;
    Make(&share, Capturer());
    const struct {
        ZelInt32 state;
        bool succeeds;
        ZelUint32 imageWidth, imageHeight;
        TesmoLocalWindowShareState result;
        ZelUint32 outWidth, outHeight; // 0: out left empty; the image fitted to 320x240
    } cases[] = {
        {1, true, 0, 0, TESMO_LOCALWINDOWSHARESTATE_Ok, 0, 0}, // no image yet
        {1, true, 800, 400, TESMO_LOCALWINDOWSHARESTATE_Ok, 320, 160},
        {0, true, 400, 300, TESMO_LOCALWINDOWSHARESTATE_Ok, 320, 240},
        {2, true, 1600, 200, TESMO_LOCALWINDOWSHARESTATE_Minimized, 320, 240}, // the last usable image
        {3, true, 0, 0, TESMO_LOCALWINDOWSHARESTATE_Closed, 320, 240},
        {1, false, 200, 200, TESMO_LOCALWINDOWSHARESTATE_Minimized, 240, 240}, // failed, its usable image kept
        {7, true, 0, 0, TESMO_LOCALWINDOWSHARESTATE_MiscError, 240, 240},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.imageWidth));
        platform.previewState = c.state;
        platform.previewSucceeds = c.succeeds;
        platform.previewWidth = c.imageWidth;
        platform.previewHeight = c.imageHeight;
        ZelVideoFrame out;
        ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
        EXPECT_EQ(TesmoLocalWindowShareGetPreviewFrame(&share, 320, 240, &out), c.result);
        const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&out);
        EXPECT_EQ(impl != nullptr ? impl->width : 0, c.outWidth);
        EXPECT_EQ(impl != nullptr ? impl->height : 0, c.outHeight);
        ZelVideoFrameDestruct(&out);
    }
    EXPECT_EQ(platform.previewOptions, 3u);
    EXPECT_TRUE(TesmoLocalWindowShareSetCapability(&share, 100 * kMs, true, false));
    platform.previewState = 1;
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    EXPECT_EQ(TesmoLocalWindowShareGetPreviewFrameDataUri(&share, 320, 240, &text), TESMO_LOCALWINDOWSHARESTATE_Ok);
    EXPECT_EQ(platform.previewOptions, 1u);
    EXPECT_EQ(UriWidth(text), 240u);

    // Gone: no capturer call, MiscError, the last image still given.
    EXPECT_FALSE(TesmoLocalWindowShareDisable(&share));
    const int previews = platform.previews;
    ZelVideoFrame out;
    ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
    EXPECT_EQ(TesmoLocalWindowShareGetPreviewFrame(&share, 320, 240, &out), TESMO_LOCALWINDOWSHARESTATE_MiscError);
    EXPECT_EQ(ZelVideoFrameGetImpl(&out)->width, 240u);
    EXPECT_EQ(platform.previews, previews);
    ZelVideoFrameDestruct(&out);
    ZelStringDestruct(&text);
    ZelSharedPtrDestruct(&share);
}

struct IconCompletion {
    static inline std::mutex mutex;
    static inline std::vector<std::string> texts;
    static void On(const TesmoLocalWindowShare *, const ZelString *uri)
    {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(ZelStringCStr(uri));
    }
};

// The icon is the largest strictly smaller than the bounds both ways; none leaves the text alone
// (and the asynchronous form reports an empty one).
TEST_F(TesmoLocalWindowShareTest, TheApplicationIconFitsInsideTheBounds)
{
    platform.icons = {{16, 16}, {32, 32}, {48, 48}, {64, 64}};
    TesmoLocalWindowShare share;
    Make(&share, Capturer());
    const struct {
        ZelUint32 w, h;
        ZelUint32 chosen; // 0: none
    } cases[] = {{64, 64, 48}, {65, 65, 64}, {17, 17, 16}, {16, 16, 0}, {200, 33, 32}, {0, 0, 0}};
    for (const auto &c : cases) {
        ZelString text;
        ZelStringConstructCStr(&text, "before", ZelAllocatorGetDefault());
        EXPECT_EQ(TesmoLocalWindowShareGetApplicationIcons(&share, c.w, c.h, &text), c.chosen != 0) << c.w << "x" << c.h;
        if (c.chosen != 0) {
            EXPECT_EQ(UriWidth(text), c.chosen) << c.w << "x" << c.h;
        } else {
            EXPECT_STREQ(ZelStringCStr(&text), "before");
        }
        ZelStringDestruct(&text);
    }
    {
        std::lock_guard<std::mutex> lock(IconCompletion::mutex);
        IconCompletion::texts.clear();
    }
    ASSERT_TRUE(TesmoLocalWindowShareGetApplicationIconFrameDataUriAsync(&share, 40, 40, &IconCompletion::On));
    ASSERT_TRUE(TesmoLocalWindowShareGetApplicationIconFrameDataUriAsync(&share, 10, 10, &IconCompletion::On));
    audio->Drain();
    {
        std::lock_guard<std::mutex> lock(IconCompletion::mutex);
        ASSERT_EQ(IconCompletion::texts.size(), 2u);
        EXPECT_EQ(IconCompletion::texts[0].rfind("data:image/bmp;base64,", 0), 0u);
        EXPECT_EQ(IconCompletion::texts[1], "");
    }
    ZelSharedPtrDestruct(&share);
}

// Once the window is gone the share calls nothing of its capturer: the title stays as last read
// (no longer set), icons and statistics fail, and reconfiguration neither starts nor raises.
TEST_F(TesmoLocalWindowShareTest, AGoneWindowIsNeverAskedAgain)
{
    ZelWindowCapturer *capturer = Capturer(), *other = Capturer(77);
    TesmoLocalWindowShare share;
    Make(&share, capturer);
    EXPECT_TRUE(TesmoLocalWindowShareIsWindowCapturer(&share, capturer));
    EXPECT_FALSE(TesmoLocalWindowShareIsWindowCapturer(&share, other));
    EXPECT_FALSE(TesmoLocalWindowShareDisableIfWindowCapturer(&share, other));
    ZelLogCapture log("info@TesmoClient");
    EXPECT_TRUE(TesmoLocalWindowShareDisableIfWindowCapturer(&share, capturer));
    EXPECT_EQ(log.Count("TesmoLocalWindowShareDisableIfWindowCapturer Report.txt - Editor"), 1u);
    EXPECT_FALSE(TesmoLocalWindowShareIsWindowCapturer(&share, capturer));
    EXPECT_FALSE(TesmoLocalWindowShareDisable(&share));
    EXPECT_STREQ(ZelStringCStr(TesmoLocalWindowShareGetName(&share)), "Report.txt - Editor");
    EXPECT_FALSE(TesmoLocalWindowShareIsNameSet(&share));
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    platform.icons = {{16, 16}};
    EXPECT_FALSE(TesmoLocalWindowShareGetApplicationIcons(&share, 64, 64, &text));
    ZelStringDestruct(&text);
    ASSERT_TRUE(TesmoLocalWindowShareAddToRemoteRenderer(&share, &renderer));
    audio->Drain();
    EXPECT_EQ(platform.starts.load(), 0);
    EXPECT_EQ(States(share), std::vector<ZelInt32>{});
    EXPECT_EQ(Carried(Core(share), renderer), "0x0/5000-200 pref9 caps");
    TesmoLocalVideoSourceStats stats;
    TesmoLocalVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_FALSE(TesmoLocalWindowShareGetStats(&share, &stats));
    TesmoLocalVideoSourceStatsDestruct(&stats);
    ASSERT_TRUE(TesmoLocalWindowShareRemoveFromRemoteRenderer(&share, &renderer));
    audio->Drain();
    ZelSharedPtrDestruct(&share);
}

// A share destroyed while its window is captured stops the capture, so that the capturer never
// calls into the freed record; refused memory in construction leaves nothing.
TEST_F(TesmoLocalWindowShareTest, DestructionEndsItsCaptureAndRefusedMemoryLeavesNothing)
{
    ZelWindowCapturer *capturer = Capturer();
    {
        TesmoLocalWindowShare share;
        Make(&share, capturer);
        ASSERT_TRUE(TesmoLocalWindowShareAddToLocalRenderer(&share, &view) != 0);
        audio->Drain();
        EXPECT_EQ(platform.starts.load(), 1);
        EXPECT_TRUE(TesmoLocalWindowShareRemoveFromLocalRenderer(&share, &view));
        ASSERT_TRUE(TesmoLocalWindowShareAddToRemoteRenderer(&share, &renderer));
        audio->Drain();
        ASSERT_TRUE(TesmoLocalWindowShareRemoveFromRemoteRenderer(&share, &renderer));
        ASSERT_TRUE(TesmoLocalWindowShareAddToRemoteRenderer(&share, &renderer));
        audio->Drain();
        ZelSharedPtrDestruct(&share);
    }
    EXPECT_FALSE(zeltest::ScriptedWindowPlatform::Deliver(capturer, 1, nullptr));
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoLocalWindowShare share;
        if (TesmoLocalWindowShareConstruct(&share, &audio->endpoint, capturer, ledger.get()) != nullptr) {
            EXPECT_STREQ(ZelStringCStr(TesmoLocalWindowShareGetId(&share)), "4660");
            ZelSharedPtrDestruct(&share);
        } else {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&share));
        }
    });
    EXPECT_GE(rounds, 2u);
}

} // namespace
} // namespace tesmo_local_window_share_test
