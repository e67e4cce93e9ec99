/*
 * Checks the managers, the capturers and the icon list against a platform part made of counting
 * hooks. The fixture installs these hooks before the UI modules start, and tests then play the
 * platform by calling the notifiers themselves. Callback events are kept as text lines, so their
 * order and their receiver can be compared. The last test runs without the fixture, on the Android
 * hooks.
 */
#include "Ui/ZelWindowCapturer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Ui/ZelUi.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// A platform part that counts its calls and can refuse the watcher's start.
struct PlatformRecord {
    int managerStarts = 0, managerStops = 0, capturerConstructs = 0, capturerDestructs = 0, captureStarts = 0, captureStops = 0;
    // Makes managerStart return false, though the attempt is still counted.
    bool refuseStart = false;
    std::vector<std::pair<ZelUint32, std::string>> icons; // what the icon hook gives: (side, format)
    // The frames of the icon hook are allocated here, so a test that sets icons has to set this
    // too.
    ZelAllocator *iconAllocator = nullptr;
};
// The hooks are plain function pointers and cannot capture anything, so they reach the current
// test's record through this pointer. It is null outside the fixture.
PlatformRecord *gPlatform = nullptr;

ZelWindowCapturerPlatformHooks RecordingHooks()
{
    // Passing null hands back the installed table and puts the Android one in its place. The copy
    // keeps every entry that is not replaced below.
    ZelWindowCapturerPlatformHooks h = *ZelWindowCapturerPlatformSetHooks_(nullptr);
    h.managerStart = [](ZelWindowCapturerManagerInternal *) -> ZelBool {
        ++gPlatform->managerStarts;
        return !gPlatform->refuseStart;
    };
    h.managerStop = [](ZelWindowCapturerManagerInternal *) { ++gPlatform->managerStops; };
    h.capturerConstruct = [](ZelWindowCapturer *c) -> ZelBool {
        ++gPlatform->capturerConstructs;
        // The name is allocated from the capturer's allocator, so a refused allocation here fails
        // the whole construct. The count above has gone up by then, while no destruct hook will
        // follow.
        return ZelStringAssignFormatted(&c->windowName, "window %llu", static_cast<unsigned long long>(c->windowId)) != nullptr;
    };
    h.capturerDestruct = [](ZelWindowCapturer *) { ++gPlatform->capturerDestructs; };
    h.captureStart = [](ZelWindowCapturer *) -> ZelBool {
        ++gPlatform->captureStarts;
        return true;
    };
    h.captureStop = [](ZelWindowCapturer *) -> ZelBool {
        ++gPlatform->captureStops;
        return true;
    };
    h.applicationIcons = [](ZelWindowCapturer *, ZelVector_ZelVideoFrame *icons) -> ZelBool {
        for (const auto &[side, format] : gPlatform->icons) {
            ZelMediaFormat f;
            ZelMediaFormatConstructFromString(&f, format.c_str());
            ZelVideoFrame frame;
            // The height follows from the side, 640 giving 481 and 32 giving 25. Icons of equal
            // width therefore have equal height, and only the format can tell them apart.
            if (ZelVideoFrameConstructWithFormat(&frame, &f, side, side * 3 / 4 + 1, nullptr, 0, nullptr, gPlatform->iconAllocator) ==
                nullptr)
                return false;
            const bool stored = ZelVector_ZelVideoFramePushBack(icons, &frame);
            // The vector holds its own copy, so the local frame is released whether or not the
            // push worked.
            ZelVideoFrameDestruct(&frame);
            // Frames pushed so far stay in the vector, and its owner has to release them.
            if (!stored) return false;
        }
        return true;
    };
    return h;
}

struct Reports {
    std::vector<std::string> lines;
    static void Record(ZelWindowCapturerManager *, ZelInt event, ZelWindowCapturer *c, void *d)
    {
        // The user data given at start comes back as d, which lets two managers write to separate
        // lists.
        static_cast<Reports *>(d)->lines.push_back((event == ZEL_WINDOWCAPTURERMANAGER_EVENT_Added ? "added " : "removed ") +
                                                   std::to_string(*ZelWindowCapturerGetWindowId(c)));
    }
};

class WindowCapturers : public testing::Test {
protected:
    void SetUp() override
    {
        // The record and the hooks are in place before the modules start, since the hooks write to
        // the record.
        gPlatform = &platform;
        hooks = RecordingHooks();
        // RecordingHooks has just put the Android table in, so that is the one saved here and
        // restored in TearDown.
        previous = ZelWindowCapturerPlatformSetHooks_(&hooks);
        ASSERT_TRUE(ZelUiInitialize());
    }
    void TearDown() override
    {
        // Goes down in reverse: shutting the modules can still run the recording hooks, which need
        // both the table and the record.
        ZelUiUninitialize();
        ZelWindowCapturerPlatformSetHooks_(previous);
        gPlatform = nullptr;
    }
    static void Add(ZelWindowId id)
    {
        ZelWindowCapturerManagerInternal *in = ZelWindowCapturerManagerInternalGet_();
        // Null until a first manager has started the platform, so a test must start one before
        // adding windows.
        ASSERT_NE(in->addedNotifier, nullptr);
        in->addedNotifier(in, &id);
    }
    static void Remove(ZelWindowId id)
    {
        ZelWindowCapturerManagerInternal *in = ZelWindowCapturerManagerInternalGet_();
        in->removedNotifier(in, &id);
    }
    PlatformRecord platform;
    ZelWindowCapturerPlatformHooks hooks;
    const ZelWindowCapturerPlatformHooks *previous = nullptr;
};

TEST_F(WindowCapturers, TwoManagersShareOnePlatformStartAndEachHearsItsOwnRemovals)
{
    ZelWindowCapturerManager a, b;
    ZelWindowCapturerManagerConstruct(&a);
    ZelWindowCapturerManagerConstruct(&b);
    Reports ra, rb;
    ASSERT_TRUE(ZelWindowCapturerManagerStart(&a, Reports::Record, &ra));
    ASSERT_TRUE(ZelWindowCapturerManagerStart(&b, Reports::Record, &rb));
    // The second manager found the list occupied and joined the running platform.
    EXPECT_EQ(platform.managerStarts, 1);
    // The value is 1099511627783; cut to 32 bits it would be 7, and the lines compared below would
    // differ.
    const ZelWindowId big = (ZelWindowId{1} << 40) | 7; // a handle beyond 32 bits stays itself
    Add(big);
    Add(9);
    Remove(9);
    Remove(12345); // unknown: nothing
    const std::vector<std::string> both = {"added " + std::to_string(big), "added 9", "removed 9"};
    EXPECT_EQ(ra.lines, both);
    EXPECT_EQ(rb.lines, both);
    // Window 9 is gone, the large one is still listed, and the unknown id reached no capturer.
    EXPECT_EQ(platform.capturerDestructs, 1);

    ZelWindowCapturerManagerStop(&a);
    EXPECT_EQ(ra.lines.back(), "removed " + std::to_string(big));
    EXPECT_EQ(rb.lines, both) << "only the stopping manager hears of it";
    // One manager is still registered, so the platform keeps running and the capturer stays alive
    // for it.
    EXPECT_EQ(platform.managerStops, 0);
    EXPECT_EQ(a.registration, nullptr);

    ZelWindowCapturerManagerStop(&b);
    EXPECT_EQ(rb.lines.back(), "removed " + std::to_string(big));
    EXPECT_EQ(platform.managerStops, 1);
    // Two were built and two destroyed: window 9 on its removal, the large one by this stop.
    EXPECT_EQ(platform.capturerDestructs, platform.capturerConstructs) << "the last stop frees the capturers";

    // With the list empty again, the next start counts as a first one and goes to the platform a
    // second time.
    ASSERT_TRUE(ZelWindowCapturerManagerStart(&a, Reports::Record, &ra));
    EXPECT_EQ(platform.managerStarts, 2);
    ZelWindowCapturerManagerStop(&a);
    ZelWindowCapturerManagerDestruct(&a);
    ZelWindowCapturerManagerDestruct(&b);
}

TEST_F(WindowCapturers, FailedPlatformStartRegistersNothing)
{
    platform.refuseStart = true;
    ZelWindowCapturerManager m;
    ZelWindowCapturerManagerConstruct(&m);
    Reports r;
    // In place before the start, so that it sees both error lines.
    ZelLogCapture log("error@ZelWindowCapturerManager");
    EXPECT_FALSE(ZelWindowCapturerManagerStart(&m, Reports::Record, &r));
    EXPECT_EQ(log.Count("Failed to start the OS specific window capturer manager thread"), 1u);
    EXPECT_EQ(log.Count("Failed to start internal window capturer manager"), 1u);
    EXPECT_EQ(m.registration, nullptr);
    // The refusal came before the running mark was set, so module shutdown has nothing to stop.
    EXPECT_EQ(ZelWindowCapturerManagerInternalGet_()->running, 0);
}

// The capturer reaches stopped once the platform's stop returned: it starts again at once.
TEST_F(WindowCapturers, CapturerStartsAgainAfterStop)
{
    const ZelWindowId id = 42;
    ZelWindowCapturer c;
    // Built directly, without a manager: a capturer needs only an id and an allocator.
    ASSERT_NE(ZelWindowCapturerConstruct(&c, &id, ZelLogCapture::Heap()), nullptr);
    auto frames = [](ZelWindowCapturer *, ZelInt32, const ZelCaptureRect *, const ZelVideoFrame *, void *) {};
    EXPECT_TRUE(ZelWindowCapturerStart(&c, 0, 33333333, frames, nullptr));
    EXPECT_FALSE(ZelWindowCapturerStart(&c, 0, 33333333, frames, nullptr)) << "already started";
    // Still the value of the first start, which the refused one must not disturb.
    EXPECT_EQ(c.frameInterval, 33333333);
    ZelWindowCapturerStop(&c);
    EXPECT_EQ(c.state, ZEL_WINDOWCAPTURER_STATE_Stopped);
    EXPECT_EQ(c.frameCallback, nullptr);
    EXPECT_TRUE(ZelWindowCapturerStart(&c, 0, 16666666, frames, nullptr));
    // Two, not three: the refused start never reached the hook.
    EXPECT_EQ(platform.captureStarts, 2);
    ZelWindowCapturerDestruct(&c);
    // One stop came from the explicit call, the other from the destruct of the running capturer.
    EXPECT_EQ(platform.captureStops, 2) << "destruction stops the capture";
}

// Sorted by width, height and the whole format code; each shape and format once. Formats that
// share their first character are told apart.
TEST_F(WindowCapturers, IconsComeBackSortedWithoutDuplicates)
{
    struct Case {
        std::vector<std::pair<ZelUint32, std::string>> given;
        std::vector<std::pair<ZelUint32, std::string>> want;
    };
    // The duplicates are given apart from each other, so trimming works only after the sort. In
    // the second case seven icons become four; at width 64 the order is I420, NV21, NV12 because
    // the last characters are 0, 1 and 2. The empty case covers the guard before the trimming
    // loop.
    const Case cases[] = {
        {{{640, "I420"}, {32, "I420"}, {640, "I420"}}, {{32, "I420"}, {640, "I420"}}},
        {{{64, "NV21"}, {64, "NV12"}, {64, "NV21"}, {64, "I420"}, {64, "NV12"}, {16, "NV21"}, {64, "NV21"}},
         // The four-character codes compare as 32-bit values, last character highest.
         {{16, "NV21"}, {64, "I420"}, {64, "NV21"}, {64, "NV12"}}},
        {{}, {}},
    };
    for (const Case &k : cases) {
        // A fresh ledger per case supplies the frames, the capturer and the vector. It is declared
        // first, so it outlives them all.
        ZelLedgerAllocator ledger;
        platform.icons = k.given;
        platform.iconAllocator = ledger;
        const ZelWindowId id = 1;
        ZelWindowCapturer c;
        ASSERT_NE(ZelWindowCapturerConstruct(&c, &id, ledger), nullptr);
        ZelVector_ZelVideoFrame icons;
        ZelVector_ZelVideoFrameConstruct(&icons, ledger);
        ASSERT_TRUE(ZelWindowCapturerGetApplicationIcons(&c, &icons));
        std::vector<std::pair<ZelUint32, std::string>> got;
        for (const ZelVideoFrame *f = icons.begin; f != icons.end; ++f) {
            const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(f);
            // Four characters of the format code and the terminator.
            char text[5];
            got.emplace_back(impl->width, ZelMediaFormatToString(&impl->base.format, text));
        }
        EXPECT_EQ(got, k.want);
        ZelVector_ZelVideoFrameDestruct(&icons);
        ZelWindowCapturerDestruct(&c);
    }
}

TEST_F(WindowCapturers, RefusedAllocationsLeaveNothingBehind)
{
    // Four icons with one repeat, so a complete run leaves three: 32 in I420, 32 in NV12 and 640
    // in I420.
    platform.icons = {{640, "I420"}, {32, "I420"}, {640, "I420"}, {32, "NV12"}};
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        platform.iconAllocator = ledger;
        const ZelWindowId id = 5;
        ZelWindowCapturer c;
        // A failed construct has already undone its own steps, so there is nothing to destruct
        // here.
        if (ZelWindowCapturerConstruct(&c, &id, ledger) == nullptr) return;
        ZelVector_ZelVideoFrame icons;
        ZelVector_ZelVideoFrameConstruct(&icons, ledger);
        // The count is checked on success only; after a refused allocation the vector may hold any
        // part of the icons.
        if (ZelWindowCapturerGetApplicationIcons(&c, &icons)) {
            EXPECT_EQ(icons.end - icons.begin, 3);
        }
        // Runs after a failure as well, because frames pushed before it still belong to the
        // vector.
        ZelVector_ZelVideoFrameDestruct(&icons);
        ZelWindowCapturerDestruct(&c);
    });
}

TEST(WindowCapturersOnAndroid, AStartedManagerNeverReportsAWindow)
{
    // No fixture here, so the hooks are the Android ones, which every fixture test puts back.
    ASSERT_TRUE(ZelUiInitialize());
    ZelWindowCapturerManager m;
    ZelWindowCapturerManagerConstruct(&m);
    Reports r;
    ASSERT_TRUE(ZelWindowCapturerManagerStart(&m, Reports::Record, &r));
    ZelVector_ZelVideoFrame icons;
    ZelVector_ZelVideoFrameConstruct(&icons, ZelLogCapture::Heap());
    const ZelWindowId id = 3;
    ZelWindowCapturer c;
    ASSERT_NE(ZelWindowCapturerConstruct(&c, &id, ZelLogCapture::Heap()), nullptr);
    EXPECT_TRUE(ZelWindowCapturerGetApplicationIcons(&c, &icons));
    EXPECT_EQ(icons.begin, icons.end);
    // The Android hook reports success without writing, so the values given here must come back
    // unchanged.
    ZelCaptureRect rect{1, 2, 3, 4};
    EXPECT_TRUE(ZelWindowCapturerGetWindowRect(&c, &rect));
    EXPECT_EQ(rect.right, 3);
    ZelWindowCapturerDestruct(&c);
    ZelVector_ZelVideoFrameDestruct(&icons);
    // Stop reports the windows still listed; with none listed it makes no callback, and the report
    // stays empty.
    ZelWindowCapturerManagerStop(&m);
    EXPECT_TRUE(r.lines.empty());
    ZelUiUninitialize();
}

} // namespace
