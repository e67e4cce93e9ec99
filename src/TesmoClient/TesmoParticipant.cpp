// The participant: one remote party of a call or a room, over the client's remote participant. It
// makes a remote microphone for each audio source of the party, a remote camera for each video
// source and a remote window share for each shared screen or window, hands every decoded frame to the source's device without waiting, feeds the audio
// frames' energy to its audio-level thread (and on to its cameras' tiles), and keeps the cameras'
// playout delay near the playback delay of its audio. Its devices are told to its owner: the
// call, or the room while it lives.
#include "TesmoClient/Internal/TesmoParticipantInternal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "TesmoClient/Internal/TesmoCallInternal.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoContact.h"
#include "TesmoClient/Internal/TesmoRemoteCameraInternal.h"
#include "TesmoClient/Internal/TesmoRemoteMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoRemoteWindowShareInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoSinkConstraints.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "Utils/ZelVectorImpl.h"

namespace tesmo_participant {

constexpr char kFile[] = "TesmoClient/TesmoParticipant";
constexpr char kWeakRelease[] = "ZelWeakPtr_TesmoParticipantImplDecWeakCount_";
constexpr ZelSizeT kAudioQueue = 250;
constexpr ZelInt64 kSyncInterval = 3000000000LL;
constexpr ZelInt64 kSyncWindow = 150000000LL;
constexpr ZelInt64 kDefaultMaximum = 75000000LL;
// The longest minimum playout delay the cameras are given.
constexpr ZelInt64 kMinimumBound = 500000000LL;

using tesmo::Locked;

TesmoParticipantImpl *P(const TesmoParticipant *p)
{
    return p == nullptr || ZelSharedPtrIsEmpty(p) ? nullptr : static_cast<TesmoParticipantImpl *>(ZelSharedPtrGet(p));
}

const char *C(const ZelString *s) { return ZelStringCStr(s); }

bool IsLocal(const TesmoParticipantImpl *p) { return ZelRemoteParticipantIsLocal(&p->remoteParticipant); }

// The device a source's user data holds: a strong copy taken under the source mutex, since the
// source's removal frees that handle under the same mutex.
bool DeviceOf(TesmoParticipantImpl *p, const ZelRemoteSource *source, ZelSharedPtr *out)
{
    Locked lock(&p->sourceMutex);
    const auto *held = static_cast<const ZelSharedPtr *>(ZelRemoteSourceGetUserData(source));
    if (held == nullptr || ZelSharedPtrIsEmpty(held)) return false;
    return ZelSharedPtrConstructCopy(out, held) != nullptr;
}

// The sources' own handles of their devices go with the participant when the sources outlive it
// (it left, or its room went, while they were there), and with its devices at a hang-up: a source
// still listed forgets its block. At a hang-up (keepUnlisted) a block that no listed source
// points at stays, emptied, until the participant goes: a call's end takes the peer's sources off
// its list before it ends their lives, and a source in between still points at its block; its
// late removal then finds no device there instead of a freed block.
void ReleaseSourceHandles(TesmoParticipantImpl *p, bool keepUnlisted)
{
    if (p->sourceHandles.empty()) return;
    static_assert(sizeof(TesmoRemoteCamera) == sizeof(ZelSharedPtr) && sizeof(TesmoRemoteMicrophone) == sizeof(ZelSharedPtr));
    const auto release = [p](ZelSharedPtr *held) {
        ZelSharedPtrDestruct(held);
        ZelAllocatorDeallocate(p->allocator, held, sizeof(ZelSharedPtr));
    };
    ZelVector_ZelRemoteSource sources;
    ZelVector_ZelRemoteSourceConstruct(&sources, p->allocator);
    if (!ZelSharedPtrIsEmpty(&p->remoteParticipant.core) && ZelRemoteParticipantGetSources(&p->remoteParticipant, &sources))
        for (const ZelRemoteSource *s = sources.begin; s != sources.end; ++s) {
            void *data = ZelRemoteSourceGetUserData(s);
            auto it = data == nullptr ? p->sourceHandles.end() : std::find(p->sourceHandles.begin(), p->sourceHandles.end(), data);
            if (it == p->sourceHandles.end()) continue;
            ZelRemoteSourceSetUserData(s, nullptr);
            release(*it);
            p->sourceHandles.erase(it);
        }
    ZelVector_ZelRemoteSourceDestruct(&sources);
    for (ZelSharedPtr *held : p->sourceHandles) {
        if (!keepUnlisted) {
            release(held);
            continue;
        }
        ZelSharedPtrDestruct(held);
        ZelSharedPtrConstructEmpty(held);
    }
    if (!keepUnlisted) p->sourceHandles.clear();
}

// Kept in the list (under the source mutex); false when the list cannot grow.
bool TrackSourceHandle(TesmoParticipantImpl *p, ZelSharedPtr *held)
{
    try {
        p->sourceHandles.push_back(held);
        return true;
    } catch (...) {
        return false;
    }
}

void ForgetSourceHandle(TesmoParticipantImpl *p, const void *held)
{
    auto it = std::find(p->sourceHandles.begin(), p->sourceHandles.end(), held);
    if (it != p->sourceHandles.end()) p->sourceHandles.erase(it);
}

std::atomic<TesmoParticipantDeviceListedHook_> gListedHook{nullptr};

// Lists a device just made (under the source mutex): tracked, in its kind's list (push), as the
// source's user data and as being announced, with a strong copy in `copy` for the announcement.
// False, nothing kept, once the devices are closed or a list cannot grow.
template <class Push>
bool ListDevice(TesmoParticipantImpl *p, ZelSharedPtr *held, const ZelRemoteSource *source, ZelSharedPtr *copy, Push push)
{
    if (p->devicesClosed) return false;
    try {
        // Room for the device in both announcement lists, so that neither push below can fail.
        p->announcing.reserve(p->announcing.size() + 1);
        p->removedWhileAnnounced.reserve(p->announcing.size() + 1);
    } catch (...) {
        return false;
    }
    if (!TrackSourceHandle(p, held)) return false;
    if (!push() || ZelSharedPtrConstructCopy(copy, held) == nullptr) {
        ForgetSourceHandle(p, held);
        return false;
    }
    ZelRemoteSourceSetUserData(source, held);
    p->announcing.push_back(held->object);
    return true;
}

// Under the source mutex: whether a device's removal is the removing thread's to tell. Only the
// thread that took it off its list (unlisted) tells, so that a removal racing another (a source's
// own and a hang-up's) is told once; and not while its addition is still being told: its adder
// tells the removal once that report has returned.
bool RemovalIsMine(TesmoParticipantImpl *p, const void *device, bool unlisted)
{
    if (!unlisted) return false;
    if (std::find(p->announcing.begin(), p->announcing.end(), device) == p->announcing.end()) return true;
    if (std::find(p->removedWhileAnnounced.begin(), p->removedWhileAnnounced.end(), device) == p->removedWhileAnnounced.end())
        p->removedWhileAnnounced.push_back(device); // room reserved when it was listed
    return false;
}

// Tells the owner of a listed device through its strong copy (the source's own handle of it is
// freed by a removal on another thread as soon as the source mutex is let go), then the removal
// that came meanwhile, if one did; the copy goes last.
template <class Added, class Removed>
void AnnounceDevice(TesmoParticipantImpl *p, const TesmoParticipant *participant, ZelSourceType type, ZelSharedPtr *device, Added added,
                    Removed removed)
{
    if (TesmoParticipantDeviceListedHook_ hook = gListedHook.load()) hook(participant, type, device);
    added(device);
    bool removedMeanwhile = false;
    {
        Locked lock(&p->sourceMutex);
        auto it = std::find(p->announcing.begin(), p->announcing.end(), device->object);
        if (it != p->announcing.end()) p->announcing.erase(it);
        auto gone = std::find(p->removedWhileAnnounced.begin(), p->removedWhileAnnounced.end(), device->object);
        if (gone != p->removedWhileAnnounced.end()) {
            p->removedWhileAnnounced.erase(gone);
            removedMeanwhile = true;
        }
    }
    if (removedMeanwhile) removed(device);
    ZelSharedPtrDestruct(device);
}

void Destruct(TesmoParticipantImpl *p)
{
    if (p->constructed == 0) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoParticipantDestruct %s", C(&p->name));
    ReleaseSourceHandles(p, false);
    ZelVector_TesmoRemoteWindowShareDestruct(&p->windowShares);
    ZelVector_TesmoRemoteCameraDestruct(&p->cameras);
    ZelVector_TesmoRemoteMicrophoneDestruct(&p->microphones);
    ZelMutexDestruct(&p->sourceMutex);
    ZelRemoteParticipantRelease(&p->remoteParticipant);
    ZelWeakPtrRelease(&p->user, kWeakRelease);
    ZelWeakPtrRelease(&p->endpoint, kWeakRelease);
    ZelSharedPtrDestruct(&p->call);
    if (p->isRoom) ZelWeakPtrRelease(&p->room, "ZelWeakPtr_TesmoRoomImplDecWeakCount_");
    // The thread holds the participant while it runs, so it has ended here (its stop came from a
    // holder of another handle) and the join returns at once.
    ZelFifo_ZelAudioFrameStop(&p->audioQueue);
    ZelThreadDestruct(&p->audioThread);
    ZelFifo_ZelAudioFrameDestruct(&p->audioQueue);
    ZelStringDestruct(&p->derivedUserId);
    ZelStringDestruct(&p->givenUserId);
    ZelStringDestruct(&p->id);
    ZelStringDestruct(&p->name);
    tesmo::WeakSelfRelease(&p->self, kWeakRelease);
}

// Of a call (room NULL) or of a room (call NULL).
bool Build(TesmoParticipantImpl *p, TesmoParticipant *handle, const ZelSharedPtr *call, const ZelSharedPtr *room,
           const ZelRemoteParticipant *remote)
{
    tesmo::MakeWeakSelf(&p->self, handle);
    p->allocator = handle->allocator;
    const auto undoSelf = [&] { tesmo::WeakSelfRelease(&p->self, kWeakRelease); };
    const ZelString *remoteId = ZelRemoteParticipantGetId(remote);
    const char *remoteName = ZelRemoteParticipantGetNameCStr(remote);
    const ZelString *remoteUserId = ZelRemoteParticipantGetUserId(remote);
    int built = 0;
    const auto undo = [&] {
        if (built >= 5) ZelThreadDestruct(&p->audioThread);
        if (built >= 4) ZelFifo_ZelAudioFrameDestruct(&p->audioQueue);
        if (built >= 3) ZelStringDestruct(&p->givenUserId);
        if (built >= 2) ZelStringDestruct(&p->name);
        if (built >= 1) ZelStringDestruct(&p->id);
        undoSelf();
        return false;
    };
    if (ZelStringConstructDefault(&p->id, p->allocator) == nullptr) return undo();
    built = 1;
    if (remoteId != nullptr && !ZelStringAppend(&p->id, remoteId)) return undo();
    if (ZelStringConstructCStr(&p->name, remoteName != nullptr ? remoteName : "", p->allocator) == nullptr) return undo();
    built = 2;
    const bool given = remoteUserId != nullptr ? ZelStringConstructCopy(&p->givenUserId, remoteUserId) != nullptr
                                               : ZelStringConstructDefault(&p->givenUserId, p->allocator) != nullptr;
    if (!given) return undo();
    built = 3;
    // The queue backs up only when the level thread falls behind: its slots come as it fills.
    if (ZelFifo_ZelAudioFrameConstructGrowing(&p->audioQueue, kAudioQueue, p->allocator) == nullptr) return undo();
    built = 4;
    if (ZelThreadConstruct(&p->audioThread, "Update audio levels", ZelThreadGetPriorityNormal(), 0, TesmoParticipantAudioLevelsThread_,
                           &p->self) == nullptr)
        return undo();
    built = 5;
    if (ZelStringConstructDefault(&p->derivedUserId, p->allocator) == nullptr) return undo();
    if (ZelMutexConstruct(&p->sourceMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelStringDestruct(&p->derivedUserId);
        return undo();
    }
    ZelVector_TesmoRemoteMicrophoneConstruct(&p->microphones, p->allocator);
    ZelVector_TesmoRemoteCameraConstruct(&p->cameras, p->allocator);
    ZelVector_TesmoRemoteWindowShareConstruct(&p->windowShares, p->allocator);
    p->userData = nullptr;
    p->isCall = call != nullptr;
    p->isRoom = room != nullptr;
    p->derivedUserIdSet = 0;
    p->lastSyncTime.store(0);
    p->audioStopped.store(false);
    p->energySink.store(nullptr);
    p->energySinkData.store(nullptr);
    const TesmoUser *user;
    if (call != nullptr) {
        ZelSharedPtrConstructCopy(&p->call, call);
        ZelWeakPtrConstructCopy(&p->endpoint, TesmoCallGetEndpoint_(call));
        user = TesmoCallGetUser(call);
    } else {
        // The room is held by its caller for the construction.
        ZelSharedPtrConstructEmpty(&p->call);
        ZelWeakPtrConstructFromShared(&p->room, room);
        TesmoRoomImpl *r = TesmoRoomGetImpl_(room);
        ZelWeakPtrConstructCopy(&p->endpoint, &r->endpoint);
        user = &r->user;
    }
    ZelWeakPtrConstructFromShared(&p->user, user);
    if (static_cast<TesmoUserImpl *>(ZelSharedPtrGet(user))->tenantLogin &&
        TesmoParticipantDeriveUserId_(&p->givenUserId, &p->derivedUserId))
        p->derivedUserIdSet = 1;
    ZelRemoteParticipantCopy(&p->remoteParticipant, remote);
    // Started last: from here on the thread may hold the participant.
    if (!ZelThreadStart(&p->audioThread)) {
        ZelRemoteParticipantRelease(&p->remoteParticipant);
        ZelWeakPtrRelease(&p->user, kWeakRelease);
        ZelWeakPtrRelease(&p->endpoint, kWeakRelease);
        ZelSharedPtrDestruct(&p->call);
        if (p->isRoom) ZelWeakPtrRelease(&p->room, "ZelWeakPtr_TesmoRoomImplDecWeakCount_");
        ZelVector_TesmoRemoteWindowShareDestruct(&p->windowShares);
        ZelVector_TesmoRemoteCameraDestruct(&p->cameras);
        ZelVector_TesmoRemoteMicrophoneDestruct(&p->microphones);
        ZelMutexDestruct(&p->sourceMutex);
        ZelStringDestruct(&p->derivedUserId);
        return undo();
    }
    p->constructed = 1;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoParticipantConstruct %s", C(&p->name));
    return true;
}

// Strong copies of the cameras, for calls made without the source mutex.
std::vector<ZelSharedPtr> Cameras(TesmoParticipantImpl *p)
{
    std::vector<ZelSharedPtr> out;
    Locked lock(&p->sourceMutex);
    for (const TesmoRemoteCamera *it = p->cameras.begin; it != p->cameras.end; ++it) {
        ZelSharedPtr copy;
        if (ZelSharedPtrConstructCopy(&copy, it) != nullptr) out.push_back(copy);
    }
    return out;
}

// Strong copies of the window shares, likewise.
std::vector<ZelSharedPtr> Shares(TesmoParticipantImpl *p)
{
    std::vector<ZelSharedPtr> out;
    Locked lock(&p->sourceMutex);
    for (const TesmoRemoteWindowShare *it = p->windowShares.begin; it != p->windowShares.end; ++it) {
        ZelSharedPtr copy;
        if (ZelSharedPtrConstructCopy(&copy, it) != nullptr) out.push_back(copy);
    }
    return out;
}

void ReleaseAll(std::vector<ZelSharedPtr> &handles)
{
    for (ZelSharedPtr &h : handles) ZelSharedPtrDestruct(&h);
    handles.clear();
}

// The owner of a source event: the call, or the room locked from its weak handle, held for the
// event's run. A room that is gone owns nothing.
class OwnerOf {
public:
    explicit OwnerOf(TesmoParticipantImpl *p)
    {
        ZelSharedPtrConstructEmpty(&owner_);
        if (p == nullptr) return;
        if (p->isCall) {
            ok_ = ZelSharedPtrConstructCopy(&owner_, &p->call) != nullptr && !ZelSharedPtrIsEmpty(&owner_);
            isCall_ = true;
        } else if (p->isRoom) {
            ok_ = ZelWeakPtrLock(&p->room, &owner_) != nullptr && !ZelSharedPtrIsEmpty(&owner_);
        }
    }
    ~OwnerOf() { ZelSharedPtrDestruct(&owner_); }
    OwnerOf(const OwnerOf &) = delete;
    OwnerOf &operator=(const OwnerOf &) = delete;
    bool ok() const { return ok_; }
    TesmoCall *call() { return ok_ && isCall_ ? &owner_ : nullptr; }
    TesmoRoom *room() { return ok_ && !isCall_ ? &owner_ : nullptr; }

    void CameraAdded(const TesmoRemoteCamera *camera, const TesmoParticipant *participant)
    {
        if (call() != nullptr) TesmoCallOnRemoteCameraAdded_(call(), camera, participant);
        else TesmoRoomOnRemoteCameraAdded_(room(), camera, participant);
    }
    void CameraRemoved(const TesmoRemoteCamera *camera, const TesmoParticipant *participant)
    {
        if (call() != nullptr) TesmoCallOnRemoteCameraRemoved_(call(), camera, participant);
        else TesmoRoomOnRemoteCameraRemoved_(room(), camera, participant);
    }
    void CameraUpdated(const TesmoRemoteCamera *camera, const TesmoParticipant *participant, ZelInt32 state)
    {
        if (call() != nullptr) TesmoCallOnRemoteCameraUpdated_(call(), camera, participant, state);
        else TesmoRoomOnRemoteCameraUpdated_(room(), camera, participant, state);
    }
    void WindowShareAdded(const TesmoRemoteWindowShare *share, const TesmoParticipant *participant)
    {
        if (call() != nullptr) TesmoCallOnRemoteWindowShareAdded_(call(), share, participant);
        else TesmoRoomOnRemoteWindowShareAdded_(room(), share, participant);
    }
    void WindowShareRemoved(const TesmoRemoteWindowShare *share, const TesmoParticipant *participant)
    {
        if (call() != nullptr) TesmoCallOnRemoteWindowShareRemoved_(call(), share, participant);
        else TesmoRoomOnRemoteWindowShareRemoved_(room(), share, participant);
    }
    void WindowShareUpdated(const TesmoRemoteWindowShare *share, const TesmoParticipant *participant, ZelInt32 state)
    {
        if (call() != nullptr) TesmoCallOnRemoteWindowShareUpdated_(call(), share, participant, state);
        else TesmoRoomOnRemoteWindowShareUpdated_(room(), share, participant, state);
    }
    void MicrophoneAdded(const TesmoRemoteMicrophone *microphone, const TesmoParticipant *participant)
    {
        if (call() != nullptr) TesmoCallOnRemoteMicrophoneAdded_(call(), microphone, participant);
        else TesmoRoomOnRemoteMicrophoneAdded_(room(), microphone, participant);
    }
    void MicrophoneRemoved(const TesmoRemoteMicrophone *microphone, const TesmoParticipant *participant)
    {
        if (call() != nullptr) TesmoCallOnRemoteMicrophoneRemoved_(call(), microphone, participant);
        else TesmoRoomOnRemoteMicrophoneRemoved_(room(), microphone, participant);
    }
    void MicrophoneUpdated(const TesmoRemoteMicrophone *microphone, const TesmoParticipant *participant, ZelInt32 state)
    {
        if (call() != nullptr) TesmoCallOnRemoteMicrophoneUpdated_(call(), microphone, participant, state);
        else TesmoRoomOnRemoteMicrophoneUpdated_(room(), microphone, participant, state);
    }

private:
    ZelSharedPtr owner_{};
    bool ok_ = false;
    bool isCall_ = false;
};

// A camera for a video source: kept as the source's user data and in the list, then told to
// the owner; one the participant cannot keep is never told.
ZelBool AddCamera(TesmoParticipantImpl *p, const TesmoParticipant *participant, OwnerOf &owner, const ZelRemoteSource *source)
{
    auto *held = static_cast<TesmoRemoteCamera *>(ZelAllocatorAllocate(p->allocator, sizeof(TesmoRemoteCamera)));
    if (held == nullptr) return true;
    if (TesmoRemoteCameraConstruct(held, source, participant, p->allocator) == nullptr) {
        ZelAllocatorDeallocate(p->allocator, held, sizeof(TesmoRemoteCamera));
        return true;
    }
    ZelSharedPtr camera;
    bool listed;
    {
        Locked lock(&p->sourceMutex);
        listed = ListDevice(p, held, source, &camera, [&] { return ZelVector_TesmoRemoteCameraPushBack(&p->cameras, held); });
    }
    if (!listed) {
        TesmoRemoteCameraDisable(held);
        ZelSharedPtrDestruct(held);
        ZelAllocatorDeallocate(p->allocator, held, sizeof(TesmoRemoteCamera));
        return true;
    }
    AnnounceDevice(
        p, participant, ZEL_SOURCETYPE_InteractiveVideo, &camera,
        [&](const TesmoRemoteCamera *added) {
            owner.CameraAdded(added, participant);
            if (ZelRemoteSourceIsControllable(source)) {
                TesmoRemoteCameraSetControllable(added, true);
                owner.CameraUpdated(added, participant, TESMO_DEVICESTATE_Controllable);
            }
        },
        [&](const TesmoRemoteCamera *removed) {
            owner.CameraRemoved(removed, participant);
            TesmoParticipantRemoveVideoSinkConstraints(participant, TesmoRemoteCameraGetId(removed));
            TesmoRemoteCameraDisable(removed);
        });
    return true;
}

// A window share for a shared screen or window, kept and told as a camera is.
ZelBool AddWindowShare(TesmoParticipantImpl *p, const TesmoParticipant *participant, OwnerOf &owner, const ZelRemoteSource *source)
{
    auto *held = static_cast<TesmoRemoteWindowShare *>(ZelAllocatorAllocate(p->allocator, sizeof(TesmoRemoteWindowShare)));
    if (held == nullptr) return true;
    if (TesmoRemoteWindowShareConstruct(held, source, participant, p->allocator) == nullptr) {
        ZelAllocatorDeallocate(p->allocator, held, sizeof(TesmoRemoteWindowShare));
        return true;
    }
    ZelSharedPtr share;
    bool listed;
    {
        Locked lock(&p->sourceMutex);
        listed = ListDevice(p, held, source, &share, [&] { return ZelVector_TesmoRemoteWindowSharePushBack(&p->windowShares, held); });
    }
    if (!listed) {
        TesmoRemoteWindowShareDisable(held);
        ZelSharedPtrDestruct(held);
        ZelAllocatorDeallocate(p->allocator, held, sizeof(TesmoRemoteWindowShare));
        return true;
    }
    AnnounceDevice(
        p, participant, ZEL_SOURCETYPE_NoninteractiveVideo, &share, [&](const TesmoRemoteWindowShare *added) { owner.WindowShareAdded(added, participant); },
        [&](const TesmoRemoteWindowShare *removed) {
            owner.WindowShareRemoved(removed, participant);
            TesmoParticipantRemoveVideoSinkConstraints(participant, TesmoRemoteWindowShareGetId(removed));
            TesmoRemoteWindowShareDisable(removed);
        });
    return true;
}

// Off the list before the owner hears of it, then told, its constraints withdrawn and disabled.
ZelBool RemoveWindowShare(TesmoParticipantImpl *p, const TesmoParticipant *participant, OwnerOf &owner, const ZelRemoteSource *source)
{
    ZelSharedPtr share;
    if (!DeviceOf(p, source, &share)) return true;
    TesmoRemoteWindowShare *held = nullptr;
    bool tell;
    {
        Locked lock(&p->sourceMutex);
        held = static_cast<TesmoRemoteWindowShare *>(ZelRemoteSourceGetUserData(source));
        ZelRemoteSourceSetUserData(source, nullptr);
        ForgetSourceHandle(p, held);
        bool unlisted = false;
        for (TesmoRemoteWindowShare *it = p->windowShares.begin; it != p->windowShares.end; ++it)
            if (it->object == share.object) {
                ZelVector_TesmoRemoteWindowShareErase(&p->windowShares, it);
                unlisted = true;
                break;
            }
        tell = RemovalIsMine(p, share.object, unlisted);
    }
    if (tell) {
        owner.WindowShareRemoved(&share, participant);
        TesmoParticipantRemoveVideoSinkConstraints(participant, TesmoRemoteWindowShareGetId(&share));
    }
    TesmoRemoteWindowShareDisable(&share);
    if (held != nullptr) {
        ZelSharedPtrDestruct(held);
        ZelAllocatorDeallocate(p->allocator, held, sizeof(TesmoRemoteWindowShare));
    }
    ZelSharedPtrDestruct(&share);
    return true;
}

} // namespace tesmo_participant

using namespace tesmo_participant;

ZEL_VECTOR_DEFINE(TesmoParticipant, tesmo::HandleTraits, "TesmoClient/TesmoParticipant")

extern "C" {

TesmoParticipant *TesmoParticipantConstructForCall(TesmoParticipant *participant, const ZelSharedPtr *call,
                                                   const ZelRemoteParticipant *remoteParticipant, ZelAllocator *allocator)
{
    if (call == nullptr || ZelSharedPtrIsEmpty(call) || remoteParticipant == nullptr) {
        ZelSharedPtrConstructEmpty(participant);
        return nullptr;
    }
    return tesmo::ConstructObject<TesmoParticipantImpl, Destruct>(
        participant, allocator, [&](TesmoParticipantImpl *p, TesmoParticipant *handle) { return Build(p, handle, call, nullptr, remoteParticipant); });
}

TesmoParticipant *TesmoParticipantConstructForRoom(TesmoParticipant *participant, const ZelSharedPtr *room,
                                                   const ZelRemoteParticipant *remoteParticipant, ZelAllocator *allocator)
{
    if (room == nullptr || ZelSharedPtrIsEmpty(room) || remoteParticipant == nullptr) {
        ZelSharedPtrConstructEmpty(participant);
        return nullptr;
    }
    return tesmo::ConstructObject<TesmoParticipantImpl, Destruct>(
        participant, allocator, [&](TesmoParticipantImpl *p, TesmoParticipant *handle) { return Build(p, handle, nullptr, room, remoteParticipant); });
}

ZelBool TesmoParticipantGetRoom(const TesmoParticipant *participant, ZelSharedPtr *out)
{
    ZelSharedPtrConstructEmpty(out);
    TesmoParticipantImpl *p = P(participant);
    return p != nullptr && p->isRoom && ZelWeakPtrLock(&p->room, out) != nullptr;
}

void TesmoParticipantStopAudio(const TesmoParticipant *participant)
{
    TesmoParticipantImpl *p = P(participant);
    if (p == nullptr) return;
    p->audioStopped.store(true);
    ZelFifo_ZelAudioFrameStop(&p->audioQueue);
    // Never joined from its own thread: a last release there has already left the loop. The
    // call's hang-up and its session's end may stop the audio on two threads at once: the second
    // waits for the first's join (one thread cannot be joined twice).
    if (ZelThreadGetCurrent() == &p->audioThread) return;
    std::lock_guard<std::mutex> joining(p->audioJoin);
    ZelThreadJoin(&p->audioThread);
}

ZelInt32 TesmoParticipantAudioLevelsThread_(ZelThread *, void *data)
{
    tesmo::StrongOf<TesmoParticipantImpl> self(static_cast<const tesmo::WeakSelf *>(data));
    TesmoParticipantImpl *p = self.impl();
    if (p == nullptr) return 0;
    ZelAudioFrame frame;
    if (ZelAudioFrameConstructDefault(&frame, p->allocator) == nullptr) {
        // Only the level display is lost: the frames still reach the microphones.
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoParticipantAudioLevelsThread_ %s no frame, no audio levels", C(&p->name));
        return 0;
    }
    for (;;) {
        const ZelFifoStatus status = ZelFifo_ZelAudioFramePop(&p->audioQueue, &frame);
        if (status != ZEL_FIFO_STATUS_OK) break;
        const ZelInt energy = ZelAudioFrameGetEnergy(&frame);
        // The participant's cameras take the level for the renderers that show them; they are
        // called outside the source mutex, which the receive path takes to find a frame's device.
        std::vector<ZelSharedPtr> cameras = Cameras(p);
        for (const ZelSharedPtr &camera : cameras) TesmoRemoteCameraSetAudioEnergy(&camera, ZelUint32(energy < 0 ? 0 : energy));
        ReleaseAll(cameras);
        if (TesmoParticipantEnergySink_ sink = p->energySink.load()) sink(p->energySinkData.load(), self.get(), energy);
    }
    ZelAudioFrameDestruct(&frame);
    return 0;
}

void TesmoParticipantSetDeviceListedHook_(TesmoParticipantDeviceListedHook_ hook) { gListedHook.store(hook); }

void TesmoParticipantSetEnergySink_(const TesmoParticipant *participant, TesmoParticipantEnergySink_ sink, void *data)
{
    TesmoParticipantImpl *p = P(participant);
    p->energySinkData.store(data);
    p->energySink.store(sink);
}

ZelBool TesmoParticipantAddRemoteSource(const TesmoParticipant *participant, const ZelRemoteSource *source)
{
    TesmoParticipantImpl *p = P(participant);
    if (p == nullptr || source == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoParticipantAddRemoteSource %s", C(&p->name));
    OwnerOf owner(p);
    if (!owner.ok()) return false;
    if (IsLocal(p)) return true;
    if (ZelRemoteSourceGetType(source) == ZEL_SOURCETYPE_InteractiveVideo) return AddCamera(p, participant, owner, source);
    if (ZelRemoteSourceGetType(source) == ZEL_SOURCETYPE_NoninteractiveVideo) return AddWindowShare(p, participant, owner, source);
    // Audio, video and share sources have a device kind here; the others are carried unseen.
    if (ZelRemoteSourceGetType(source) != ZEL_SOURCETYPE_InteractiveAudio) return true;
    auto *held = static_cast<TesmoRemoteMicrophone *>(ZelAllocatorAllocate(p->allocator, sizeof(TesmoRemoteMicrophone)));
    if (held == nullptr) return true;
    // The microphone knows its participant by the source's name: a handle of its own would hold
    // the participant that holds it.
    if (TesmoRemoteMicrophoneConstruct(held, nullptr, source, p->allocator) == nullptr) {
        ZelAllocatorDeallocate(p->allocator, held, sizeof(TesmoRemoteMicrophone));
        return true;
    }
    // Known weakly, for those that are told of the microphone later (a listener's replay).
    TesmoRemoteMicrophoneSetOwner_(held, participant);
    ZelSharedPtr microphone;
    bool listed;
    {
        Locked lock(&p->sourceMutex);
        listed = ListDevice(p, held, source, &microphone, [&] { return ZelVector_TesmoRemoteMicrophonePushBack(&p->microphones, held); });
    }
    if (!listed) {
        // A device the participant cannot keep is never told to the call.
        TesmoRemoteMicrophoneDisable(held);
        ZelSharedPtrDestruct(held);
        ZelAllocatorDeallocate(p->allocator, held, sizeof(TesmoRemoteMicrophone));
        return true;
    }
    AnnounceDevice(
        p, participant, ZEL_SOURCETYPE_InteractiveAudio, &microphone, [&](const TesmoRemoteMicrophone *added) { owner.MicrophoneAdded(added, participant); },
        [&](const TesmoRemoteMicrophone *removed) {
            owner.MicrophoneRemoved(removed, participant);
            TesmoRemoteMicrophoneDisable(removed);
        });
    return true;
}

ZelBool TesmoParticipantUpdateRemoteSource(const TesmoParticipant *participant, const ZelRemoteSource *source)
{
    TesmoParticipantImpl *p = P(participant);
    if (p == nullptr || source == nullptr) return false;
    const ZelSource *described = ZelRemoteSourceGetSourceConst(source);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoParticipantUpdateRemoteSource %s", described != nullptr ? C(&described->id) : "");
    OwnerOf owner(p);
    if (!owner.ok()) return false;
    if (IsLocal(p)) return true;
    int state = -1;
    if (described != nullptr)
        for (const ZelProperty *it = described->properties.begin; it != described->properties.end; ++it)
            if (std::strcmp(C(&it->name), "paused") == 0)
                state = std::strcmp(C(&it->value), "true") == 0 ? TESMO_DEVICESTATE_Paused : TESMO_DEVICESTATE_Resumed;
    if (ZelRemoteSourceGetType(source) == ZEL_SOURCETYPE_InteractiveVideo) {
        ZelSharedPtr camera;
        if (!DeviceOf(p, source, &camera)) return true;
        const bool controllable = ZelRemoteSourceIsControllable(source);
        if (controllable != (TesmoRemoteCameraIsControllable(&camera) != 0)) {
            TesmoRemoteCameraSetControllable(&camera, controllable);
            owner.CameraUpdated(&camera, participant, controllable ? TESMO_DEVICESTATE_Controllable : TESMO_DEVICESTATE_NotControllable);
        }
        if (state >= 0) owner.CameraUpdated(&camera, participant, state);
        ZelSharedPtrDestruct(&camera);
        return true;
    }
    if (state >= 0 && ZelRemoteSourceGetType(source) == ZEL_SOURCETYPE_NoninteractiveVideo) {
        ZelSharedPtr share;
        if (!DeviceOf(p, source, &share)) return true;
        owner.WindowShareUpdated(&share, participant, state);
        ZelSharedPtrDestruct(&share);
        return true;
    }
    if (state < 0 || ZelRemoteSourceGetType(source) != ZEL_SOURCETYPE_InteractiveAudio) return true;
    ZelSharedPtr device;
    if (!DeviceOf(p, source, &device)) return true;
    owner.MicrophoneUpdated(&device, participant, state);
    ZelSharedPtrDestruct(&device);
    return true;
}

ZelBool TesmoParticipantRemoveRemoteSource(const TesmoParticipant *participant, const ZelRemoteSource *source)
{
    TesmoParticipantImpl *p = P(participant);
    if (p == nullptr || source == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoParticipantRemoveRemoteSource %s", C(&p->name));
    OwnerOf owner(p);
    if (!owner.ok()) return false;
    if (IsLocal(p)) return true;
    if (ZelRemoteSourceGetType(source) == ZEL_SOURCETYPE_InteractiveVideo) {
        ZelSharedPtr camera;
        if (!DeviceOf(p, source, &camera)) return true;
        // Off the list before the owner hears of it: the room's dynamic report that follows must
        // no longer find the camera.
        TesmoRemoteCamera *held = nullptr;
        bool tell;
        {
            Locked lock(&p->sourceMutex);
            held = static_cast<TesmoRemoteCamera *>(ZelRemoteSourceGetUserData(source));
            ZelRemoteSourceSetUserData(source, nullptr);
            ForgetSourceHandle(p, held);
            bool unlisted = false;
            for (TesmoRemoteCamera *it = p->cameras.begin; it != p->cameras.end; ++it)
                if (it->object == camera.object) {
                    ZelVector_TesmoRemoteCameraErase(&p->cameras, it);
                    unlisted = true;
                    break;
                }
            tell = RemovalIsMine(p, camera.object, unlisted);
        }
        if (tell) {
            owner.CameraRemoved(&camera, participant);
            TesmoParticipantRemoveVideoSinkConstraints(participant, TesmoRemoteCameraGetId(&camera));
        }
        TesmoRemoteCameraDisable(&camera);
        if (held != nullptr) {
            ZelSharedPtrDestruct(held);
            ZelAllocatorDeallocate(p->allocator, held, sizeof(TesmoRemoteCamera));
        }
        ZelSharedPtrDestruct(&camera);
        return true;
    }
    if (ZelRemoteSourceGetType(source) == ZEL_SOURCETYPE_NoninteractiveVideo) return RemoveWindowShare(p, participant, owner, source);
    if (ZelRemoteSourceGetType(source) != ZEL_SOURCETYPE_InteractiveAudio) return true;
    ZelSharedPtr device;
    if (!DeviceOf(p, source, &device)) return true;
    // Off the list before the owner hears of it, as a camera is.
    TesmoRemoteMicrophone *held = nullptr;
    bool tell;
    {
        Locked lock(&p->sourceMutex);
        held = static_cast<TesmoRemoteMicrophone *>(ZelRemoteSourceGetUserData(source));
        ZelRemoteSourceSetUserData(source, nullptr);
        ForgetSourceHandle(p, held);
        bool unlisted = false;
        for (TesmoRemoteMicrophone *it = p->microphones.begin; it != p->microphones.end; ++it)
            if (it->object == device.object) {
                ZelVector_TesmoRemoteMicrophoneErase(&p->microphones, it);
                unlisted = true;
                break;
            }
        tell = RemovalIsMine(p, device.object, unlisted);
    }
    if (tell) owner.MicrophoneRemoved(&device, participant);
    TesmoRemoteMicrophoneDisable(&device);
    if (held != nullptr) {
        ZelSharedPtrDestruct(held);
        ZelAllocatorDeallocate(p->allocator, held, sizeof(TesmoRemoteMicrophone));
    }
    ZelSharedPtrDestruct(&device);
    return true;
}

void TesmoParticipantMediaReceived(const TesmoParticipant *participant, const ZelRemoteSource *source, const ZelMediaFrame *frame)
{
    TesmoParticipantImpl *p = P(participant);
    if (p == nullptr || source == nullptr || frame == nullptr) return;
    if (!IsLocal(p) && ZelRemoteSourceGetType(source) == ZEL_SOURCETYPE_InteractiveAudio) {
        ZelSharedPtr device;
        ZelAudioFrame audio;
        if (DeviceOf(p, source, &device)) {
            if (ZelAudioFrameConstructFromMediaFrame(&audio, frame) != nullptr) {
                TesmoRemoteMicrophoneMediaReceived(&device, &audio);
                // The level display may miss a frame; the receive thread never waits for it.
                // The queue grows as it fills: below its capacity a push may still be refused memory.
                const ZelFifoPushStatus queued = ZelFifo_ZelAudioFrameTryPushStatus(&p->audioQueue, &audio);
                if (queued != ZEL_FIFO_PUSH_STORED && !p->audioStopped.load()) {
                    if (queued == ZEL_FIFO_PUSH_FULL)
                        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoParticipantMediaReceived %s: audio frame fifo is full", C(&p->name));
                    else if (queued == ZEL_FIFO_PUSH_NO_MEMORY)
                        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile,
                                        "TesmoParticipantMediaReceived %s: no memory to queue an audio frame", C(&p->name));
                }
                ZelAudioFrameDestruct(&audio);
            }
            ZelSharedPtrDestruct(&device);
        }
    }
    if (!IsLocal(p) && ZelRemoteSourceGetType(source) == ZEL_SOURCETYPE_InteractiveVideo) {
        ZelSharedPtr camera;
        ZelVideoFrame picture;
        if (DeviceOf(p, source, &camera)) {
            if (ZelVideoFrameConstructFromMediaFrame(&picture, frame) != nullptr) {
                TesmoRemoteCameraMediaReceived(&camera, &picture);
                ZelVideoFrameDestruct(&picture);
            }
            ZelSharedPtrDestruct(&camera);
        }
    }
    if (!IsLocal(p) && ZelRemoteSourceGetType(source) == ZEL_SOURCETYPE_NoninteractiveVideo) {
        ZelSharedPtr share;
        ZelVideoFrame picture;
        if (DeviceOf(p, source, &share)) {
            if (ZelVideoFrameConstructFromMediaFrame(&picture, frame) != nullptr) {
                TesmoRemoteWindowShareMediaReceived(&share, &picture);
                ZelVideoFrameDestruct(&picture);
            }
            ZelSharedPtrDestruct(&share);
        }
    }
    TesmoParticipantSyncSources(participant);
}

void TesmoParticipantPlayoutBounds_(const ZelInt64 *delays, ZelSizeT count, ZelInt64 *minimum, ZelInt64 *maximum)
{
    ZelInt64 sum = 0, counted = 0;
    for (ZelSizeT i = 0; i < count; ++i) {
        sum += delays[i];
        if (delays[i] != 0) ++counted;
    }
    if (counted == 0) {
        *minimum = 0;
        *maximum = kDefaultMaximum;
        return;
    }
    ZelInt64 low = sum / counted - kSyncWindow;
    if (low < 0) low = 0;
    if (low > kMinimumBound) low = kMinimumBound;
    *minimum = low;
    *maximum = low + kSyncWindow;
}

ZelBool TesmoParticipantSyncSources(const TesmoParticipant *participant)
{
    TesmoParticipantImpl *p = P(participant);
    const ZelInt64 now = ZelTimeGetCurrentMonotonicTime();
    // Read and written without a lock: two syncs in one instant do no harm.
    if (now - p->lastSyncTime.load() < kSyncInterval) return false;
    p->lastSyncTime.store(now);
    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoParticipantSyncSources %s", C(&p->name));
    ZelVector_TesmoLocalSpeakerStreamStats stats;
    ZelVector_TesmoLocalSpeakerStreamStatsConstruct(&stats, p->allocator);
    {
        Locked lock(&p->sourceMutex);
        for (const TesmoRemoteMicrophone *it = p->microphones.begin; it != p->microphones.end; ++it)
            TesmoRemoteMicrophoneGetLocalSpeakerStreamStats(it, &stats);
    }
    std::vector<ZelInt64> delays;
    for (const TesmoLocalSpeakerStreamStats *it = stats.begin; it != stats.end; ++it) delays.push_back(ZelInt64(it->delay));
    ZelVector_TesmoLocalSpeakerStreamStatsDestruct(&stats);
    ZelInt64 minimum, maximum;
    TesmoParticipantPlayoutBounds_(delays.data(), delays.size(), &minimum, &maximum);
    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoParticipantSyncSources %s playout %lld - %lld ms", C(&p->name),
                  static_cast<long long>(minimum / 1000000), static_cast<long long>(maximum / 1000000));
    // The cameras' pictures wait as long as the audio does.
    std::vector<ZelSharedPtr> cameras = Cameras(p);
    for (const ZelSharedPtr &camera : cameras) TesmoRemoteCameraSetStreamDelay(&camera, minimum, maximum);
    ReleaseAll(cameras);
    return true;
}

ZelBool TesmoParticipantDeriveUserId_(const ZelString *given, ZelString *derived)
{
    std::string text = C(given);
    const auto at = text.rfind('@');
    if (at == std::string::npos) return false;
    text.erase(at);
    const auto underscore = text.rfind('_');
    if (underscore == std::string::npos) return false;
    text[underscore] = '@';
    return ZelStringAssignCStr(derived, text.c_str()) != nullptr;
}

const ZelRemoteParticipant *TesmoParticipantGetRemoteParticipant_(const TesmoParticipant *participant)
{
    return &P(participant)->remoteParticipant;
}

const ZelSharedPtr *TesmoParticipantGetCall(const TesmoParticipant *participant)
{
    TesmoParticipantImpl *p = P(participant);
    return p->isCall ? &p->call : nullptr;
}

const ZelString *TesmoParticipantGetName(const TesmoParticipant *participant) { return &P(participant)->name; }
const ZelString *TesmoParticipantGetId(const TesmoParticipant *participant) { return &P(participant)->id; }
const ZelString *TesmoParticipantGetUserId(const TesmoParticipant *participant)
{
    TesmoParticipantImpl *p = P(participant);
    return p->derivedUserIdSet ? &p->derivedUserId : &p->givenUserId;
}
TesmoContact *TesmoParticipantGetContact(const TesmoParticipant *participant, TesmoContact *storage)
{
    TesmoParticipantImpl *p = P(participant);
    const ZelContact *contact = ZelRemoteParticipantGetContact(&p->remoteParticipant);
    return contact != nullptr ? TesmoContactConstructFromZelContact(storage, contact, p->allocator) : nullptr;
}
void TesmoParticipantSetUserData(TesmoParticipant *participant, void *userData) { P(participant)->userData = userData; }
void *TesmoParticipantGetUserData(const TesmoParticipant *participant) { return P(participant)->userData; }
ZelBool TesmoParticipantIsLocal(const TesmoParticipant *participant) { return IsLocal(P(participant)); }
ZelBool TesmoParticipantIsHidden(const TesmoParticipant *participant) { return ZelRemoteParticipantIsHidden(&P(participant)->remoteParticipant); }
ZelBool TesmoParticipantIsRecording(const TesmoParticipant *participant)
{
    return ZelRemoteParticipantIsRecording(&P(participant)->remoteParticipant);
}
ZelBool TesmoParticipantIsSelectable(const TesmoParticipant *participant)
{
    return ZelRemoteParticipantIsSelectable(&P(participant)->remoteParticipant);
}

ZelBool TesmoParticipantGetRemoteMicrophones(const TesmoParticipant *participant, ZelVector_TesmoRemoteMicrophone *microphones)
{
    TesmoParticipantImpl *p = P(participant);
    Locked lock(&p->sourceMutex);
    for (const TesmoRemoteMicrophone *it = p->microphones.begin; it != p->microphones.end; ++it)
        (void)ZelVector_TesmoRemoteMicrophonePushBack(microphones, it);
    return true;
}

ZelBool TesmoParticipantGetStats(const TesmoParticipant *participant, TesmoParticipantStats *stats)
{
    TesmoParticipantImpl *p = P(participant);
    if (p == nullptr) return false;
    // The name is shown as the log shows it: hashed when the log hashes names.
    if (ZelLogHashString(&p->name, &stats->name) == nullptr) return false;
    ZelStringAssign(&stats->id, &p->id);
    ZelStringAssign(&stats->userId, &p->givenUserId);
    Locked lock(&p->sourceMutex);
    for (const TesmoRemoteCamera *it = p->cameras.begin; it != p->cameras.end; ++it) {
        TesmoRemoteVideoSourceStats one;
        if (TesmoRemoteVideoSourceStatsConstruct(&one, p->allocator) == nullptr) continue;
        if (TesmoRemoteCameraGetStats(it, &one)) (void)ZelVector_TesmoRemoteVideoSourceStatsPushBack(&stats->remoteCameraStats, &one);
        TesmoRemoteVideoSourceStatsDestruct(&one);
    }
    for (const TesmoRemoteMicrophone *it = p->microphones.begin; it != p->microphones.end; ++it) {
        TesmoRemoteMicrophoneStats one;
        if (TesmoRemoteMicrophoneStatsConstruct(&one, p->allocator) == nullptr) continue;
        if (TesmoRemoteMicrophoneGetStats(it, &one)) (void)ZelVector_TesmoRemoteMicrophoneStatsPushBack(&stats->remoteMicrophoneStats, &one);
        TesmoRemoteMicrophoneStatsDestruct(&one);
    }
    for (const TesmoRemoteWindowShare *it = p->windowShares.begin; it != p->windowShares.end; ++it) {
        TesmoRemoteVideoSourceStats one;
        if (TesmoRemoteVideoSourceStatsConstruct(&one, p->allocator) == nullptr) continue;
        if (TesmoRemoteWindowShareGetStats(it, &one)) (void)ZelVector_TesmoRemoteVideoSourceStatsPushBack(&stats->remoteWindowShareStats, &one);
        TesmoRemoteVideoSourceStatsDestruct(&one);
    }
    return true;
}

void TesmoParticipantDisableRemoteSources(const TesmoParticipant *participant)
{
    TesmoParticipantImpl *p = P(participant);
    // Disabling hides the source through the client call: never under the source mutex, which
    // the client call's receive path takes.
    std::vector<ZelSharedPtr> mics;
    {
        Locked lock(&p->sourceMutex);
        // A source added from here on makes no device: none would be disabled.
        p->devicesClosed = true;
        for (const TesmoRemoteMicrophone *it = p->microphones.begin; it != p->microphones.end; ++it) {
            ZelSharedPtr copy;
            if (ZelSharedPtrConstructCopy(&copy, it) != nullptr) mics.push_back(copy);
        }
    }
    for (ZelSharedPtr &m : mics) {
        TesmoRemoteMicrophoneDisable(&m);
        ZelSharedPtrDestruct(&m);
    }
    std::vector<ZelSharedPtr> cameras = Cameras(p);
    for (const ZelSharedPtr &camera : cameras) TesmoRemoteCameraDisable(&camera);
    ReleaseAll(cameras);
    std::vector<ZelSharedPtr> shares = Shares(p);
    for (const ZelSharedPtr &share : shares) TesmoRemoteWindowShareDisable(&share);
    ReleaseAll(shares);
}

void TesmoParticipantRemoveDevices_(const TesmoParticipant *participant)
{
    TesmoParticipantImpl *p = P(participant);
    std::vector<ZelSharedPtr> cameras, shares, mics;
    // Whether each is this removal's to tell (its addition is told already, not still on its way).
    std::vector<bool> tellCameras, tellShares, tellMics;
    // Off the lists first, as a source's own removal does, in the step that closes the devices (a
    // source added later makes none), then told and disabled outside the source mutex; the
    // sources' handles go last.
    {
        Locked lock(&p->sourceMutex);
        p->devicesClosed = true;
        cameras = Cameras(p);
        shares = Shares(p);
        for (const TesmoRemoteMicrophone *it = p->microphones.begin; it != p->microphones.end; ++it) {
            ZelSharedPtr copy;
            if (ZelSharedPtrConstructCopy(&copy, it) != nullptr) mics.push_back(copy);
        }
        ZelVector_TesmoRemoteCameraClear(&p->cameras);
        ZelVector_TesmoRemoteWindowShareClear(&p->windowShares);
        ZelVector_TesmoRemoteMicrophoneClear(&p->microphones);
        for (const ZelSharedPtr &d : cameras) tellCameras.push_back(RemovalIsMine(p, d.object, true));
        for (const ZelSharedPtr &d : shares) tellShares.push_back(RemovalIsMine(p, d.object, true));
        for (const ZelSharedPtr &d : mics) tellMics.push_back(RemovalIsMine(p, d.object, true));
    }
    OwnerOf owner(p);
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (owner.ok() && tellCameras[i]) {
            owner.CameraRemoved(&cameras[i], participant);
            TesmoParticipantRemoveVideoSinkConstraints(participant, TesmoRemoteCameraGetId(&cameras[i]));
        }
        TesmoRemoteCameraDisable(&cameras[i]);
    }
    for (std::size_t i = 0; i < shares.size(); ++i) {
        if (owner.ok() && tellShares[i]) {
            owner.WindowShareRemoved(&shares[i], participant);
            TesmoParticipantRemoveVideoSinkConstraints(participant, TesmoRemoteWindowShareGetId(&shares[i]));
        }
        TesmoRemoteWindowShareDisable(&shares[i]);
    }
    for (std::size_t i = 0; i < mics.size(); ++i) {
        if (owner.ok() && tellMics[i]) owner.MicrophoneRemoved(&mics[i], participant);
        TesmoRemoteMicrophoneDisable(&mics[i]);
    }
    {
        Locked lock(&p->sourceMutex);
        ReleaseSourceHandles(p, true);
    }
    ReleaseAll(cameras);
    ReleaseAll(shares);
    ReleaseAll(mics);
}

ZelBool TesmoParticipantGetRemoteCameras(const TesmoParticipant *participant, ZelVector_TesmoRemoteCamera *cameras)
{
    TesmoParticipantImpl *p = P(participant);
    Locked lock(&p->sourceMutex);
    for (const TesmoRemoteCamera *it = p->cameras.begin; it != p->cameras.end; ++it) (void)ZelVector_TesmoRemoteCameraPushBack(cameras, it);
    return true;
}

ZelBool TesmoParticipantFindRemoteVideo_(const TesmoParticipant *participant, ZelSourceType type, const ZelString *id, ZelSharedPtr *out)
{
    TesmoParticipantImpl *p = P(participant);
    if (p == nullptr) return false;
    Locked lock(&p->sourceMutex);
    if (type == ZEL_SOURCETYPE_InteractiveVideo) {
        for (const TesmoRemoteCamera *it = p->cameras.begin; it != p->cameras.end; ++it)
            if (ZelStringEqual(TesmoRemoteCameraGetId(it), id)) return ZelSharedPtrConstructCopy(out, it) != nullptr;
    } else if (type == ZEL_SOURCETYPE_NoninteractiveVideo) {
        for (const TesmoRemoteWindowShare *it = p->windowShares.begin; it != p->windowShares.end; ++it)
            if (ZelStringEqual(TesmoRemoteWindowShareGetId(it), id)) return ZelSharedPtrConstructCopy(out, it) != nullptr;
    }
    return false;
}

ZelBool TesmoParticipantUpdateVideoSinkConstraints(const TesmoParticipant *participant, ZelUint32 maxWidth, ZelUint32 maxHeight,
                                                   ZelInt64 frameInterval, const ZelRemoteSource *source)
{
    TesmoParticipantImpl *p = P(participant);
    OwnerOf owner(p);
    if (!owner.ok() || source == nullptr) return true;
    const ZelSource *described = ZelRemoteSourceGetSourceConst(source);
    if (described == nullptr) return true;
    ZelVideoSinkConstraints constraints;
    // A share is sent at its own pace: only cameras ask for the high frame rate.
    const bool share = ZelRemoteSourceGetType(source) == ZEL_SOURCETYPE_NoninteractiveVideo;
    if (!TesmoVideoSinkConstraintsConstructForSource(&constraints, maxWidth, maxHeight, frameInterval, 0, !share, &described->id, p->allocator))
        return true;
    if (owner.call() != nullptr) TesmoCallUpdateVideoSinkConstraints(owner.call(), &constraints);
    else TesmoRoomUpdateVideoSinkConstraints(owner.room(), &constraints);
    ZelVideoSinkConstraintsDestruct(&constraints);
    return true;
}

ZelBool TesmoParticipantRemoveVideoSinkConstraints(const TesmoParticipant *participant, const ZelString *sourceId)
{
    TesmoParticipantImpl *p = P(participant);
    OwnerOf owner(p);
    if (!owner.ok() || sourceId == nullptr) return true;
    ZelVideoSinkKey key{};
    key.keyKind = ZEL_VIDEOSINKKEYKIND_SourceId;
    key.slot = -1;
    if (ZelStringConstructCopy(&key.sourceId, sourceId) == nullptr) return true;
    if (owner.call() != nullptr) TesmoCallRemoveVideoSinkConstraints(owner.call(), &key);
    else TesmoRoomRemoveVideoSinkConstraints(owner.room(), &key);
    ZelStringDestruct(&key.sourceId);
    return true;
}

ZelBool TesmoParticipantUpdateStaticSourceCount(const TesmoParticipant *participant, ZelBool increment)
{
    OwnerOf owner(P(participant));
    if (owner.call() != nullptr) TesmoCallUpdateStaticSourceCount_(owner.call(), increment);
    else if (owner.room() != nullptr) TesmoRoomUpdateStaticSourceCount_(owner.room(), increment);
    return true;
}

// A call shows every camera of its peer: only a room has a dynamic choice to report again.
ZelBool TesmoParticipantRefreshDynamicCameras(const TesmoParticipant *participant)
{
    OwnerOf owner(P(participant));
    if (owner.room() != nullptr) TesmoRoomReportDynamicParticipants_(owner.room(), false);
    return true;
}

ZelBool TesmoParticipantProcessVideoSinkConstraintsAfterRenderingUpdate(const TesmoParticipant *participant)
{
    OwnerOf owner(P(participant));
    if (owner.call() != nullptr) TesmoCallProcessVideoSinkConstraintsAfterRenderingUpdate(owner.call());
    else if (owner.room() != nullptr) TesmoRoomProcessVideoSinkConstraintsAfterRenderingUpdate(owner.room());
    return true;
}

} // extern "C"
