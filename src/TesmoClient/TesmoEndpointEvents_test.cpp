// The endpoint's remote device events: each kind's list follows what rooms and calls announce,
// and the kind's listener group hears of every device added, removed and updated with the
// context the raiser gave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "common/ZelLogCapture.h"

namespace {

TesmoEndpointImpl *Impl(const TesmoEndpoint *e) { return static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(e)); }

void DeleteInt(void *object, ZelAllocator *allocator) { ZelAllocatorDeallocate(allocator, object, sizeof(int)); }
ZelSharedPtr MakeObject()
{
    ZelSharedPtr h;
    ZelSharedPtrConstruct(&h, ZelAllocatorAllocate(ZelAllocatorGetDefault(), sizeof(int)), ZelAllocatorGetDefault(), DeleteInt);
    return h;
}

// What a callback saw: event, device and context objects, state.
struct Heard {
    std::string event;
    void *endpoint, *device, *user, *call, *room, *participant;
    ZelInt32 state;
    bool operator==(const Heard &) const = default;
};
std::vector<Heard> gHeard;
void *Obj(const ZelSharedPtr *h) { return h == nullptr ? nullptr : h->object; }

void SourceAdded(TesmoEndpoint *e, const ZelSharedPtr *d, const ZelSharedPtr *u, const ZelSharedPtr *c, const ZelSharedPtr *r,
                 const ZelSharedPtr *p)
{
    gHeard.push_back({"added", e->object, Obj(d), Obj(u), Obj(c), Obj(r), Obj(p), 0});
}
void SourceRemoved(TesmoEndpoint *e, const ZelSharedPtr *d, const ZelSharedPtr *u, const ZelSharedPtr *c, const ZelSharedPtr *r,
                   const ZelSharedPtr *p)
{
    gHeard.push_back({"removed", e->object, Obj(d), Obj(u), Obj(c), Obj(r), Obj(p), 0});
}
void SourceUpdated(TesmoEndpoint *e, const ZelSharedPtr *d, const ZelSharedPtr *u, const ZelSharedPtr *c, const ZelSharedPtr *r,
                   const ZelSharedPtr *p, ZelInt32 state)
{
    gHeard.push_back({"updated", e->object, Obj(d), Obj(u), Obj(c), Obj(r), Obj(p), state});
}
void SinkAdded(TesmoEndpoint *e, const ZelSharedPtr *d, const ZelSharedPtr *u, const ZelSharedPtr *c, const ZelSharedPtr *r)
{
    gHeard.push_back({"added", e->object, Obj(d), Obj(u), Obj(c), Obj(r), nullptr, 0});
}
void SinkRemoved(TesmoEndpoint *e, const ZelSharedPtr *d, const ZelSharedPtr *u, const ZelSharedPtr *c, const ZelSharedPtr *r)
{
    gHeard.push_back({"removed", e->object, Obj(d), Obj(u), Obj(c), Obj(r), nullptr, 0});
}

using SourceEvent = void (*)(const TesmoEndpoint *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *,
                             const ZelSharedPtr *, const ZelSharedPtr *);
using SourceUpdate = void (*)(const TesmoEndpoint *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *,
                              const ZelSharedPtr *, const ZelSharedPtr *, ZelInt32);
using SinkEvent = void (*)(const TesmoEndpoint *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *);

class TesmoEndpointRemoteDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        gHeard.clear();
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        for (ZelSharedPtr *h : {&device_, &user_, &call_, &room_, &participant_}) *h = MakeObject();
    }
    void TearDown() override
    {
        ZelSharedPtrDestruct(&endpoint_);
        for (ZelSharedPtr *h : {&device_, &user_, &call_, &room_, &participant_}) ZelSharedPtrDestruct(h);
    }
    TesmoEndpoint endpoint_;
    ZelSharedPtr device_, user_, call_, room_, participant_;
};

TEST_F(TesmoEndpointRemoteDevices, CamerasMicrophonesAndSharesAreListedAndToldToTheirGroupWithTheirContext)
{
    struct Row {
        TesmoEndpointRemoteKind_ kind;
        SourceEvent added, removed;
        SourceUpdate updated;
        const char *addedLog, *removedLog, *updatedLog;
    };
    const Row rows[] = {
        {TESMO_ENDPOINT_REMOTE_Camera, TesmoEndpointOnRemoteCameraAdded_, TesmoEndpointOnRemoteCameraRemoved_,
         TesmoEndpointOnRemoteCameraUpdated_, "TesmoEndpointRemoteCameraAdded", "TesmoEndpointRemoteCameraRemoved",
         "TesmoEndpointOnRemoteCameraStateUpdated"},
        {TESMO_ENDPOINT_REMOTE_Microphone, TesmoEndpointOnRemoteMicrophoneAdded_, TesmoEndpointOnRemoteMicrophoneRemoved_,
         TesmoEndpointOnRemoteMicrophoneUpdated_, "TesmoEndpointRemoteMicrophoneAdded", "TesmoEndpointRemoteMicrophoneRemoved",
         "TesmoEndpointOnRemoteMicrophoneStateUpdated"},
        {TESMO_ENDPOINT_REMOTE_WindowShare, TesmoEndpointOnRemoteWindowShareAdded_, TesmoEndpointOnRemoteWindowShareRemoved_,
         TesmoEndpointOnRemoteWindowShareUpdated_, "TesmoEndpointRemoteWindowShareAdded", "TesmoEndpointRemoteWindowShareRemoved",
         "TesmoEndpointOnRemoteWindowShareStateUpdated"},
    };
    TesmoEndpointImpl *e = Impl(&endpoint_);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.addedLog);
        gHeard.clear();
        ZelLogCapture log;
        auto &group = row.kind == TESMO_ENDPOINT_REMOTE_Camera       ? e->remoteCameraListeners
                      : row.kind == TESMO_ENDPOINT_REMOTE_Microphone ? e->remoteMicrophoneListeners
                                                                     : e->remoteWindowShareListeners;
        group.Set({SourceAdded, SourceRemoved, SourceUpdated});
        const ZelInt32 before = ZelSharedPtrGetUseCount(&device_);
        row.added(&endpoint_, &device_, &user_, nullptr, &room_, &participant_);
        EXPECT_EQ(TesmoEndpointGetRemoteDeviceCount_(&endpoint_, row.kind), 1u);
        EXPECT_EQ(ZelSharedPtrGetUseCount(&device_), before + 1); // the list's count
        row.updated(&endpoint_, &device_, &user_, nullptr, &room_, &participant_, 3);
        row.removed(&endpoint_, &device_, &user_, nullptr, &room_, &participant_);
        EXPECT_EQ(TesmoEndpointGetRemoteDeviceCount_(&endpoint_, row.kind), 0u);
        EXPECT_EQ(ZelSharedPtrGetUseCount(&device_), before);
        const std::vector<Heard> want{
            {"added", endpoint_.object, device_.object, user_.object, nullptr, room_.object, participant_.object, 0},
            {"updated", endpoint_.object, device_.object, user_.object, nullptr, room_.object, participant_.object, 3},
            {"removed", endpoint_.object, device_.object, user_.object, nullptr, room_.object, participant_.object, 0},
        };
        EXPECT_EQ(gHeard, want);
        for (const char *text : {row.addedLog, row.removedLog, row.updatedLog}) EXPECT_EQ(log.Count(text), 1u) << text;
        // Unregistered, the group hears nothing; the list still follows.
        group.Set({});
        gHeard.clear();
        row.added(&endpoint_, &device_, nullptr, &call_, nullptr, nullptr);
        EXPECT_TRUE(gHeard.empty());
        EXPECT_EQ(TesmoEndpointGetRemoteDeviceCount_(&endpoint_, row.kind), 1u);
    }
    // The endpoint's end releases what its lists hold.
    ZelSharedPtrReset(&endpoint_);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&device_), 1);
}

TEST_F(TesmoEndpointRemoteDevices, RemoteSpeakersAndRenderersAreListedAndToldWithTheirUserCallAndRoom)
{
    struct Row {
        TesmoEndpointRemoteKind_ kind;
        SinkEvent added, removed;
        const char *addedLog, *removedLog;
    };
    const Row rows[] = {
        {TESMO_ENDPOINT_REMOTE_Speaker, TesmoEndpointOnRemoteSpeakerAdded_, TesmoEndpointOnRemoteSpeakerRemoved_,
         "TesmoEndpointRemoteSpeakerAdded", "TesmoEndpointRemoteSpeakerRemoved"},
        {TESMO_ENDPOINT_REMOTE_Renderer, TesmoEndpointOnRemoteRendererAdded_, TesmoEndpointOnRemoteRendererRemoved_,
         "TesmoEndpointRemoteRendererAdded", "TesmoEndpointRemoteRendererRemoved"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.addedLog);
        gHeard.clear();
        ZelLogCapture log;
        auto &group = row.kind == TESMO_ENDPOINT_REMOTE_Speaker ? Impl(&endpoint_)->remoteSpeakerListeners
                                                                : Impl(&endpoint_)->remoteRendererListeners;
        group.Set({SinkAdded, SinkRemoved});
        ZelSharedPtr other = MakeObject();
        row.added(&endpoint_, &device_, &user_, &call_, nullptr);
        row.added(&endpoint_, &other, &user_, nullptr, &room_);
        EXPECT_EQ(TesmoEndpointGetRemoteDeviceCount_(&endpoint_, row.kind), 2u);
        row.removed(&endpoint_, &device_, &user_, &call_, nullptr);
        // The other one stays listed: removal finds the device by its object.
        EXPECT_EQ(TesmoEndpointGetRemoteDeviceCount_(&endpoint_, row.kind), 1u);
        EXPECT_EQ(ZelSharedPtrGetUseCount(&device_), 1);
        EXPECT_EQ(ZelSharedPtrGetUseCount(&other), 2);
        const std::vector<Heard> want{
            {"added", endpoint_.object, device_.object, user_.object, call_.object, nullptr, nullptr, 0},
            {"added", endpoint_.object, other.object, user_.object, nullptr, room_.object, nullptr, 0},
            {"removed", endpoint_.object, device_.object, user_.object, call_.object, nullptr, nullptr, 0},
        };
        EXPECT_EQ(gHeard, want);
        EXPECT_EQ(log.Count(row.addedLog), 2u);
        EXPECT_EQ(log.Count(row.removedLog), 1u);
        row.removed(&endpoint_, &other, &user_, nullptr, &room_);
        ZelSharedPtrDestruct(&other);
        group.Set({});
    }
}

} // namespace
