// What the tests of the local monitor and the local window share have in common: an endpoint
// whose device events are recorded (with a wait for its work thread), two remote renderers whose
// streams' sources live in a gathered media session and whose frames are recorded, a local
// renderer on the surfaceless window with a stand-in tile layout, and readers of the constraints a stream carries.
#ifndef TESMO_CLIENT_TESMO_SHARE_TEST_H
#define TESMO_CLIENT_TESMO_SHARE_TEST_H

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Client/ZelRemoteParticipant_test.h"
#include "TesmoClient/Internal/TesmoLocalAudio_test.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/Internal/TesmoShareCore.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"

namespace tesmo_share_test {

// Nanoseconds in a millisecond. Describe divides by it in integers, so 200000000 reads as 200 and
// 333333333 as 333, the remainder dropped.
constexpr ZelInt64 kMs = 1000000;

// The frames that reached a stream's local source, by size.
class Sent {
public:
    struct Frame {
        ZelUint32 width, height;
    };
    // Static with the Sent object passed as data, so that Configure can install it as a stream's
    // send callback. Only the two sizes are copied out; the frame itself is not kept after the
    // call.
    static ZelInt Record(void *data, const ZelLocalSource *, const ZelVideoFrame *frame)
    {
        auto *self = static_cast<Sent *>(data);
        const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->frames_.push_back({impl->width, impl->height});
        return 0;
    }
    // Returns a copy made under the lock, so a test can go through it while further frames are
    // being recorded.
    std::vector<Frame> Now()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

private:
    std::mutex mutex_;
    std::vector<Frame> frames_;
};

// The owning call's maker of the streams' local sources.
extern const ZelLocalSourceOps kOwnerOps;
// Stands in for the call that owns the sources. Make hands each source the address of ops, and the
// table's functions cast that address back to the Owner; ops must therefore stay the first member,
// and the object must not move or go away while its sources are in use.
struct Owner {
    const ZelLocalSourceOps *ops = &kOwnerOps;
    std::atomic<ZelUint32> nextId{1};
    // Null until SetUp fills it in; it has to be set before Make first runs, since Make passes it
    // to each source.
    ZelClientMediaSession *session = nullptr;
    static ZelLocalSource *Make(void *data, ZelLocalSource *out, const char *name, ZelSourceType type, ZelAllocator *allocator)
    {
        auto *o = static_cast<Owner *>(data);
        return ZelLocalSourceImplConstruct(out, type, nullptr, name, 0, o->session, &o->ops, allocator);
    }
};
// Defined after Owner because the first entry needs the complete type. That entry gives out ids 1,
// 2, 3 and so on, as fetch_add returns the value before the increment; the last one answers with
// the number of payloads offered, 3 for an offer of three.
inline const ZelLocalSourceOps kOwnerOps = {
    [](const ZelLocalSourceOps **o) { return reinterpret_cast<Owner *>(o)->nextId.fetch_add(1); },
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *, const ZelVector_ZelPayload *offer) { return ZelVector_ZelPayloadSize(offer); },
};

// A constraints record as text: each capability "WxH/max-min" (ms), the limits present ("w0-1280
// h0-720 iv200-5000"), "pref9" and "caps" for the preference and capability-list entries.
inline std::string Describe(const ZelVideoSourceConstraints &c)
{
    // Each piece is appended with a trailing space and the last space is removed at the end. A
    // record with one 1280 by 720 capability of 5000000000 to 200000000 ns, preference 9 and both
    // presence bits set gives "1280x720/5000-200 pref9 caps".
    std::string out;
    // The capabilities are listed whether or not their presence bit is set; only the word "caps"
    // further down tells that it is.
    for (const ZelVideoSourceCapability *cap = c.capabilities.begin; cap != c.capabilities.end; ++cap) {
        out += std::to_string(cap->width) + "x" + std::to_string(cap->height);
        for (const ZelTimeRange *r = cap->frameIntervals.begin; r != cap->frameIntervals.end; ++r)
            out += "/" + std::to_string(r->first / kMs) + "-" + std::to_string(r->second / kMs);
        out += " ";
    }
    const auto has = [&](ZelUint bit) { return ZelBitSetTest(&c.presence, bit) != 0; };
    // One presence bit of the pair is enough to print both numbers, so a limit that is not present
    // shows whatever its field holds. The same goes for the height and interval pairs.
    if (has(ZEL_VSC_MinWidth) || has(ZEL_VSC_MaxWidth)) out += "w" + std::to_string(c.minWidth.fixed) + "-" + std::to_string(c.maxWidth.fixed) + " ";
    if (has(ZEL_VSC_MinHeight) || has(ZEL_VSC_MaxHeight))
        out += "h" + std::to_string(c.minHeight.fixed) + "-" + std::to_string(c.maxHeight.fixed) + " ";
    if (has(ZEL_VSC_MinFrameInterval) || has(ZEL_VSC_MaxFrameInterval))
        out += "iv" + std::to_string(c.minFrameInterval.fixed / kMs) + "-" + std::to_string(c.maxFrameInterval.fixed / kMs) + " ";
    if (has(ZEL_VSC_Preference)) out += "pref" + std::to_string(c.preference.fixed) + " ";
    if (has(ZEL_VSC_Capabilities)) out += "caps ";
    // A record with nothing to show leaves the text empty, and pop_back on an empty string is
    // undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

// One tile of the stand-in layout: its stream and the pictures it was handed.
struct Tile {
    TesmoLocalRendererStream *handle;
    // Atomic, so that a test can read the count while another thread hands over a picture.
    std::atomic<int> frames{0};
};

// Only its address matters: it serves as the non-null layout and also as its view, which is why
// the destruct and releaseView entries have nothing to free.
inline int gStandInLayout;
inline TesmoTilesCalls_ MakeStandInTiles()
{
    // Value-initialized, so an entry not assigned below is a null pointer, not a stray one.
    TesmoTilesCalls_ t{};
    t.construct = [](ZelInt32, ZelInt32, ZelInt32, ZelInt32, ZelInt32, ZelInt32, ZelInt32, double, void *, ZelAllocator *) -> void * { return &gStandInLayout; };
    t.destruct = [](void *) {};
    t.getView = [](void *) -> const void * { return &gStandInLayout; };
    t.releaseView = [](void *, const void *) {};
    t.setCallbacks = [](void *, TesmoTilesStreamChange_, TesmoTilesCameraControl_) {};
    t.viewSetBounds = [](const void *, const TesmoTilesRect_ *, ZelInt32, ZelUint8) {};
    t.viewSetScale = [](const void *, float) {};
    t.viewInput = [](const void *, ZelInt32, const void *) {};
    t.viewPointerEvent = [](const void *, ZelInt32, const void *) {};
    t.viewTouchEvent = [](const void *, const void *) {};
    t.viewSetMaxStreams = [](const void *, ZelUint32) {};
    // A heap int whose value is not read: it gives each participant an address of its own, and
    // participantDestruct must delete it as an int.
    t.addParticipant = [](void *, const char *, ZelBool, void *) -> void * { return new int(0); };
    t.setSelectedParticipants = [](void *, void *const *, ZelSizeT) {};
    t.setTileCountOption = [](void *, ZelUint32) {};
    t.setMaxVideoSources = [](void *, ZelUint32) {};
    // Entries chained like this need the same function type, because one converted lambda pointer
    // is stored in them all.
    t.showLabels = t.showDebugInfo = t.showDebugStatistics = t.showAudioMeters = [](void *, ZelBool) {};
    t.setLabelMode = [](void *, ZelInt32) {};
    t.setFirstStateFlag = t.setSecondStateFlag = t.setShareTileOption = [](void *, ZelBool) {};
    t.setCameraTileOption = [](void *, ZelInt32) {};
    t.scaleAnimations = [](void *, double) {};
    t.setBackgroundColor = [](void *, const ZelUint8 *) {};
    t.setTileImage = t.setFillImage = [](void *, const ZelVideoFrame *) {};
    t.participantDestruct = [](void *p) { delete static_cast<int *>(p); };
    // The tile borrows the handle: streamGetHandle gives the same pointer back, and streamDestruct
    // deletes the tile without touching the handle.
    t.participantAddStream = [](void *, const char *, ZelInt32, TesmoLocalRendererStream *handle) -> void * { return new Tile{handle}; };
    t.participantSetLabel = [](void *, const char *) {};
    t.participantSetRecording = [](void *, ZelBool) {};
    t.participantSetAudioEnergy = [](void *, ZelInt32, ZelUint32) {};
    t.streamGetHandle = [](void *s) { return static_cast<Tile *>(s)->handle; };
    t.streamDestruct = [](void *s) { delete static_cast<Tile *>(s); };
    t.streamPutFrame = [](void *s, const ZelVideoFrame *) { ++static_cast<Tile *>(s)->frames; };
    t.streamSetMirror = [](void *, ZelBool) {};
    t.streamSetDelay = [](void *, ZelInt64, ZelInt64) {};
    t.streamSetStatic = [](void *, ZelBool) {};
    t.streamShowCameraControl = [](void *, ZelBool) {};
    t.streamSetFlag = [](void *, ZelInt32) {};
    return t;
}
// The stand-in tile layout: no thread of its own, tiles counting their pictures; the tests make
// its size decisions (TesmoLocalRendererImplProcessStreamChange).
inline const TesmoTilesCalls_ &StandInTiles()
{
    // Built once, on the first call, and kept until the program ends, so the pointer SetUp passes
    // on stays valid from test to test.
    static const TesmoTilesCalls_ tiles = MakeStandInTiles();
    return tiles;
}

// Builds on the participant fixture, whose session the streams' sources are made in. The usual
// course of a test is to add a share to renderer, second or view, let Configure play the
// conference's part, and compare what Carried, States or a Sent object report.
class ShareTest : public zeltest::ParticipantTest {
protected:
    void SetUp() override
    {
        zeltest::ParticipantTest::SetUp();
        audio = std::make_unique<tesmo_local_audio_test::LocalAudio>();
        // Static, so the pointers registered below remain valid after SetUp returns.
        static const TesmoEndpointLocalDeviceSlots monitorSlots = {nullptr, nullptr, nullptr,
                                                                   &tesmo_local_audio_test::Events::Updated<TESMO_ENDPOINT_LOCAL_Monitor>};
        static const TesmoEndpointLocalDeviceSlots shareSlots = {nullptr, nullptr, nullptr,
                                                                 &tesmo_local_audio_test::Events::Updated<TESMO_ENDPOINT_LOCAL_WindowShare>};
        TesmoEndpointSetLocalDeviceListener_(&audio->endpoint, TESMO_ENDPOINT_LOCAL_Monitor, &monitorSlots);
        TesmoEndpointSetLocalDeviceListener_(&audio->endpoint, TESMO_ENDPOINT_LOCAL_WindowShare, &shareSlots);
        owner.session = session->get();
        // The type written out for the first pair fixes the list's element type, which lets the
        // second be plain braces.
        for (auto [r, name] : {std::pair<TesmoRemoteRenderer *, const char *>{&renderer, "call-1"}, {&second, "call-2"}}) {
            ZelString id;
            ZelStringConstructCStr(&id, name, ZelAllocatorGetDefault());
            ASSERT_NE(TesmoRemoteRendererConstruct_(r, &id, ZelAllocatorGetDefault()), nullptr);
            ZelStringDestruct(&id);
            // Set before a test can add a share, so that the streams' sources come from
            // Owner::Make.
            TesmoRemoteRendererSetSourceMaker_(r, Owner::Make, &owner);
        }
        surfaceless = std::make_unique<tesmo_test::SurfacelessRenderers>(&StandInTiles());
        ASSERT_NE(TesmoLocalRendererConstruct(&view, nullptr, 640, 360, nullptr), nullptr);
    }
    void TearDown() override
    {
        // The view is still empty when an assertion ended SetUp early, as TearDown runs in that
        // case too.
        if (!ZelSharedPtrIsEmpty(&view)) {
            TesmoLocalRendererDisable(&view);
            ZelSharedPtrDestruct(&view);
        }
        // The replacement calls go only after the view that was built on them.
        surfaceless.reset();
        ZelSharedPtrDestruct(&second);
        ZelSharedPtrDestruct(&renderer);
        // Work still queued on the endpoint finishes here, while the listeners and the endpoint
        // exist; both are taken away next.
        audio->Drain();
        TesmoEndpointSetLocalDeviceListener_(&audio->endpoint, TESMO_ENDPOINT_LOCAL_Monitor, nullptr);
        TesmoEndpointSetLocalDeviceListener_(&audio->endpoint, TESMO_ENDPOINT_LOCAL_WindowShare, nullptr);
        audio.reset();
        // The base fixture goes last because owner.session points to its session.
        zeltest::ParticipantTest::TearDown();
    }
    // What the share's stream of the renderer carries to the resource manager.
    static std::string Carried(TesmoShareCore *core, const TesmoRemoteRenderer &r)
    {
        TesmoRemoteRendererStream stream;
        // Three outcomes can be told apart: "(no stream)" when the share has none for this
        // renderer, "(none)" when the stream's source has no constraints, and an empty text for a
        // record with nothing set.
        if (!TesmoShareGetRemoteRendererStream_(core, &r, &stream)) return "(no stream)";
        auto *source = static_cast<ZelLocalSourceImpl *>(ZelSharedPtrGet(&TesmoRemoteRendererStreamGetLocalSource_(&stream)->sp));
        // Held until the text is complete, since the record belongs to the source and is read
        // through its pointer.
        ZelMutexLock(&source->mutex);
        std::string text = source->videoConstraints != nullptr ? Describe(*source->videoConstraints) : "(none)";
        ZelMutexUnlock(&source->mutex);
        // The lookup returned a new handle, which has to be released here; the text is already
        // independent of it.
        ZelSharedPtrDestruct(&stream);
        return text;
    }
    // The conference's choice for the share's stream of the renderer: its size and interval
    // limits (frames recorded into `into` when given).
    static void Configure(TesmoShareCore *core, const TesmoRemoteRenderer &r, ZelUint32 w, ZelUint32 h, ZelInt64 interval, Sent *into = nullptr)
    {
        TesmoRemoteRendererStream stream;
        // On failure this ends Configure only: the test is marked as failed, but its caller
        // carries on.
        ASSERT_TRUE(TesmoShareGetRemoteRendererStream_(core, &r, &stream));
        // Installed before the configuration is applied, so that frames let through by it are
        // recorded from the first. The Sent object must outlive the stream's use of it; without
        // one, the callback already in place stays.
        if (into != nullptr) TesmoRemoteRendererStreamSetSendFrame_(&stream, Sent::Record, into);
        ZelEncoderConfiguration c{};
        c.width = w;
        c.height = h;
        c.frameInterval = interval;
        c.changes = ZEL_VSCCHANGE_Resolution;
        TesmoRemoteRendererStreamUpdateEncoderConfiguration(&stream, &c, nullptr);
        ZelSharedPtrDestruct(&stream);
    }
    std::vector<ZelInt32> States(TesmoEndpointLocalKind_ kind, const ZelSharedPtr &d) { return audio->States(kind, d); }

    std::unique_ptr<tesmo_local_audio_test::LocalAudio> audio;
    // Both renderers hold its address. Each test has a fixture object of its own, so the source
    // ids start again at 1.
    Owner owner;
    TesmoRemoteRenderer renderer{}, second{};
    std::unique_ptr<tesmo_test::SurfacelessRenderers> surfaceless;
    // Zeroed from the start, because TearDown examines it even if SetUp did not get as far as
    // constructing it.
    TesmoLocalRenderer view{};
};

} // namespace tesmo_share_test

#endif
