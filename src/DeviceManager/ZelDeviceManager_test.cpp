// The device manager's module table and the two audio managers it builds, on the OpenSL ES
// stand-in: the table's counts and teardown order, every entry refused in turn leaving nothing
// behind; the managers' events in order ("Microphone" and "Speaker", then the default), a second
// handle told only for itself, removal last-first, and a capturer with the speaker attached
// unregistered before it is destroyed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceManager/ZelAudioCapturerManager.h"
#include "DeviceManager/ZelAudioPlaybackManager.h"
#include "DeviceManager/ZelDeviceManager.h"
#include "DeviceManager/ZelLocationManager.h"
#include "DeviceManager/ZelVideoCapturerManager.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"
#include "ZelOpenSLStandIn.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelLogCapture.h"

namespace {

// Location without the Java side: no provider, nothing polled.
struct QuietLocation {
    QuietLocation() { previous = ZelLocationManagerPlatformSetHooks_(&kHooks); }
    ~QuietLocation() { ZelLocationManagerPlatformSetHooks_(previous); }
    static ZelBool Yes(ZelLocationManagerInternal *) { return true; }
    static void Nothing(ZelLocationManagerInternal *) {}
    static constexpr ZelLocationManagerPlatformHooks kHooks = {Yes, Nothing, Yes, Yes};
    const ZelLocationManagerPlatformHooks *previous;
};

struct ModuleWatch : zeltest::InitWatch {
    void Check(ZelBool (*)(void)) override {}
};

TEST(ZelDeviceManagerModule, CountsAndTearsDownInReverseOrder)
{
    ZelSLStandInReset();
    QuietLocation location;
    ASSERT_TRUE(ZelDeviceManagerInitialize());
    ASSERT_TRUE(ZelDeviceManagerInitialize());
    ZelDeviceManagerUninitialize();
    // Still in place: a handle starts and finds the speaker.
    ZelAudioPlaybackManager handle;
    ZelAudioPlaybackManagerConstruct(&handle);
    ASSERT_TRUE(ZelAudioPlaybackManagerStart(&handle, nullptr, nullptr));
    ZelAudioPlaybackManagerStop(&handle);
    ZelDeviceManagerUninitialize();

    ModuleWatch watch;
    ASSERT_TRUE(watch.Run(ZelDeviceManagerInitialize, ZelDeviceManagerUninitialize));
    const std::vector<void (*)(void)> order = {ZelLocationManagerUninitialize,           ZelAudioFileCapturerUninitialize,
                                               ZelVideoFileCapturerUninitialize,         ZelVideoCapturerManagerInternalDestruct,
                                               ZelAudioCapturerManagerInternalDestruct, ZelAudioPlaybackManagerInternalDestruct,
                                               ZelOsUninitialize,                        ZelUtilsUninitialize};
    // Nested tables take the utilities and operating-system modules down and up again on the way;
    // the table's own entries are the last time each goes down.
    std::vector<void (*)(void)> seen;
    for (auto it = watch.down.rbegin(); it != watch.down.rend(); ++it)
        if (std::find(order.begin(), order.end(), *it) != order.end() && std::find(seen.begin(), seen.end(), *it) == seen.end())
            seen.insert(seen.begin(), *it);
    EXPECT_EQ(seen, order);
}

TEST(ZelDeviceManagerModule, EachRefusedEntryLeavesNothing)
{
    ZelSLStandInReset();
    QuietLocation location;
    const int refusals = zeltest::ForEachRefusedEntry(ZelDeviceManagerInitialize, ZelDeviceManagerUninitialize, [](int n) {
        EXPECT_EQ(zelAudioCapturerManagerLogCategory, -1) << n;
        EXPECT_EQ(zelAudioPlaybackManagerLogCategory, -1) << n;
        EXPECT_EQ(ZelSLStandInCount("objects"), 0u) << n;
    });
    EXPECT_GE(refusals, 9);
}

struct Event {
    std::string manager;
    ZelInt event;
    std::string device;
    bool operator==(const Event &) const = default;
};

struct Events {
    std::vector<Event> list;
};

void OnCapturer(ZelAudioCapturerManager *, ZelInt event, ZelAudioCapturer *c, void *data)
{
    static_cast<Events *>(data)->list.push_back({"capturer", event, c != nullptr ? ZelStringCStr(ZelAudioCapturerGetName(c)) : "-"});
}

void OnSpeaker(ZelAudioPlaybackManager *, ZelInt event, ZelAudioPlaybackDevice *d, void *data)
{
    static_cast<Events *>(data)->list.push_back({"playback", event, d != nullptr ? ZelStringCStr(ZelAudioPlaybackDeviceGetName(d)) : "-"});
}

class ZelAudioManagersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZelSLStandInReset();
        location_ = std::make_unique<QuietLocation>();
        ASSERT_TRUE(ZelDeviceManagerInitialize());
        ZelAudioCapturerManagerConstruct(&microphones_);
        ZelAudioPlaybackManagerConstruct(&speakers_);
    }
    void TearDown() override
    {
        ZelDeviceManagerUninitialize();
        EXPECT_EQ(ZelSLStandInCount("objects"), 0u);
    }
    std::unique_ptr<QuietLocation> location_;
    ZelAudioCapturerManager microphones_;
    ZelAudioPlaybackManager speakers_;
    Events events_;
};

TEST_F(ZelAudioManagersTest, EventsInOrderThenRemovalLastFirst)
{
    ZelLogCapture log("info");
    ASSERT_TRUE(ZelAudioPlaybackManagerStart(&speakers_, OnSpeaker, &events_));
    ASSERT_TRUE(ZelAudioCapturerManagerStart(&microphones_, OnCapturer, &events_));
    const std::vector<Event> started = {{"playback", ZEL_AUDIOPLAYBACKMANAGER_EVENT_DeviceAdded, "Speaker"},
                                        {"playback", ZEL_AUDIOPLAYBACKMANAGER_EVENT_DefaultDeviceChanged, "Speaker"},
                                        {"capturer", ZEL_AUDIOCAPTURERMANAGER_EVENT_DeviceAdded, "Microphone"},
                                        {"capturer", ZEL_AUDIOCAPTURERMANAGER_EVENT_DefaultDeviceChanged, "Microphone"}};
    EXPECT_EQ(events_.list, started);
    EXPECT_EQ(log.Count("Audio Capturer Device added: Microphone (0)"), 1u);
    EXPECT_EQ(log.Count("Changing default Audio capturer to Microphone (0)"), 1u);
    EXPECT_EQ(log.Count("Audio Playback Device added: Speaker (0)"), 1u);
    EXPECT_EQ(log.Count("Changing default playback device to Speaker (0)"), 1u);
    EXPECT_EQ(ZelStringCStr(ZelAudioCapturerGetId(microphones_.internal->defaultCapturer)), std::string("0"));

    // A second handle hears of every device, then the default, and the platform is not asked again.
    ZelAudioCapturerManager second;
    ZelAudioCapturerManagerConstruct(&second);
    Events secondEvents;
    ZelAudioCapturer *before = microphones_.internal->defaultCapturer;
    ASSERT_TRUE(ZelAudioCapturerManagerStart(&second, OnCapturer, &secondEvents));
    EXPECT_EQ(secondEvents.list, (std::vector<Event>{{"capturer", 0, "Microphone"}, {"capturer", 2, "Microphone"}}));
    EXPECT_EQ(events_.list.size(), started.size());
    EXPECT_EQ(second.internal->defaultCapturer, before);
    ZelAudioCapturerManagerStop(&second);
    EXPECT_EQ(secondEvents.list.back(), (Event{"capturer", 1, "Microphone"}));
    EXPECT_EQ(events_.list.size(), started.size());

    // The last stops take every device away, the defaults too: a teardown, not a device lost
    // before the platform named another default, so nothing is logged at WARNING or above.
    events_.list.clear();
    {
        ZelLogCapture warnings("warning");
        ZelAudioCapturerManagerStop(&microphones_);
        ZelAudioPlaybackManagerStop(&speakers_);
        EXPECT_EQ(warnings.MessagesAtOrAbove(ZEL_LOGLEVEL_WARNING), "");
    }
    EXPECT_EQ(events_.list, (std::vector<Event>{{"capturer", 1, "Microphone"}, {"playback", 1, "Speaker"}}));
    EXPECT_EQ(microphones_.internal, nullptr);
    EXPECT_EQ(log.Count("Audio Capturer Device removed: Microphone (0)"), 1u);
    EXPECT_EQ(log.Count("Audio Playback Device removed: Speaker (0)"), 1u);
}

TEST_F(ZelAudioManagersTest, CapturerWithTheSpeakerAttachedLeavesItBeforeItGoes)
{
    ZelAudioCapturer *microphone = nullptr;
    ZelAudioPlaybackDevice *speaker = nullptr;
    ASSERT_TRUE(ZelAudioPlaybackManagerStart(&speakers_, OnSpeaker, &events_));
    ASSERT_TRUE(ZelAudioCapturerManagerStart(&microphones_, OnCapturer, &events_));
    microphone = microphones_.internal->defaultCapturer;
    speaker = speakers_.internal->defaultDevice;
    ASSERT_NE(microphone, nullptr);
    ASSERT_NE(speaker, nullptr);
    ASSERT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(microphone, speaker));
    EXPECT_EQ(speaker->frameCallbacks.end - speaker->frameCallbacks.begin, 1);
    {
        ZelLogCapture log("warning@ZelAudioCapturerManager");
        ZelAudioCapturerManagerStop(&microphones_);
        EXPECT_EQ(log.Count("Removed capturer Microphone still has playback device Speaker registered, unregistering prior to "
                            "destroying capturer."),
                  1u);
    }
    EXPECT_EQ(speaker->frameCallbacks.end - speaker->frameCallbacks.begin, 0);
    ZelAudioPlaybackManagerStop(&speakers_);
}

} // namespace
