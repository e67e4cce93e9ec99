// The user's roster entries: a contact added or changed (the user's own record goes to
// onUpdateSelf) and a contact removed, each told to the application and kept in the user's
// contact map. And the user's encoder and decoder events: an encoder made for a sink's stream is
// given to that stream (a camera's: its stored configuration; a microphone's: its format and the
// stream's properties), a decoder made for a peer's source is logged with the device a call's peer
// made for it (a microphone is told of its codec).
#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "Client/ZelLocalSource.h"
#include "Client/ZelRemoteParticipant.h"
#include "MediaTransport/ZelMedia.h"
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoAudioFormat.h"
#include "TesmoClient/Internal/TesmoCallInternal.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoRemoteMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/Internal/TesmoRemoteSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/TesmoRemoteCamera.h"
#include "TesmoClient/TesmoRemoteMicrophone.h"
#include "TesmoClient/TesmoRemoteWindowShare.h"

namespace tesmo_user_events {

constexpr char kFile[] = "TesmoClient/TesmoUser";

TesmoUserImpl *UserImpl(const TesmoUser *user) { return static_cast<TesmoUserImpl *>(ZelSharedPtrGet(user)); }

} // namespace tesmo_user_events

using namespace tesmo_user_events;

void TesmoUserUpdateRosterContactCallback(ZelUser *, const ZelContact *clientContact, uintptr_t userReference)
{
    TesmoUser user;
    if (clientContact == nullptr || !tesmo::WeakSelfLock(reinterpret_cast<const tesmo::WeakSelf *>(userReference), &user)) return;
    TesmoUserImpl *u = UserImpl(&user);
    TesmoContact contact;
    if (TesmoContactConstructFromZelContact(&contact, clientContact, u->allocator) == nullptr) {
        ZelSharedPtrDestruct(&user);
        return;
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserUpdateRosterContactCallback %p %s", static_cast<void *>(u),
                 ZelStringCStr(&contact.id));
    const bool self = ZelStringEqual(&contact.id, &u->userId);
    {
        // A contact already known keeps its stored record. The map changes before the
        // application hears of it, so that a roster read in the callback shows the change.
        tesmo::Locked lock(&u->contactsMutex);
        ZelBool inserted = false;
        TesmoContactMapInsertCopy(&u->contacts, &contact, &inserted);
    }
    u->contactListeners.Raise(&u->self, [&](const TesmoUserContactSlots &slots, TesmoUser *owner) {
        if (self) {
            if (slots.onUpdateSelf != nullptr) slots.onUpdateSelf(owner, &contact);
        } else if (slots.onUpdateRosterContact != nullptr) {
            slots.onUpdateRosterContact(owner, &contact);
        }
    });
    TesmoContactDestruct(&contact);
    ZelSharedPtrDestruct(&user);
}

void TesmoUserRemoveRosterContactCallback(ZelUser *, const ZelString *contactId, uintptr_t userReference)
{
    TesmoUser user;
    if (contactId == nullptr || !tesmo::WeakSelfLock(reinterpret_cast<const tesmo::WeakSelf *>(userReference), &user)) return;
    TesmoUserImpl *u = UserImpl(&user);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserRemoveRosterContactCallback %p %s", static_cast<void *>(u),
                 ZelStringCStr(contactId));
    {
        tesmo::Locked lock(&u->contactsMutex);
        TesmoContactMapErase(&u->contacts, contactId);
    }
    u->contactListeners.Raise(&u->self, [&](const TesmoUserContactSlots &slots, TesmoUser *owner) {
        if (slots.onRemoveRosterContact != nullptr) slots.onRemoveRosterContact(owner, contactId);
    });
    ZelSharedPtrDestruct(&user);
}

// ---- The user's encoder and decoder events ----

namespace tesmo_user_events {

// The codec a plug-in instance was made for (its host record leads every plug-in instance).
const ZelMediaImpl *CodecOf(const void *plugIn)
{
    return plugIn == nullptr ? nullptr : ZelMediaGetImpl(&static_cast<const ZelClientPlugInHost *>(plugIn)->media);
}
const char *CodecName(const ZelMediaImpl *codec) { return codec != nullptr ? ZelStringCStr(&codec->name) : ""; }

bool PeerDeviceOf(TesmoUser *user, const ZelRemoteSource *source, ZelSharedPtr *out)
{
    ZelVector_TesmoObjectHandle calls;
    ZelVector_TesmoObjectHandleConstruct(&calls, UserImpl(user)->allocator);
    TesmoUserGetCalls(user, &calls);
    bool found = false;
    for (ZelSharedPtr *call = calls.begin; call != calls.end && !found; ++call)
        found = TesmoCallGetPeerSourceDevice_(call, source, out) != 0;
    ZelVector_TesmoObjectHandleDestruct(&calls);
    return found;
}

} // namespace tesmo_user_events

void TesmoUserOnEncoderCreated(ZelUser *, void *sourceWord, void *encoder, uintptr_t userReference)
{
    const auto *source = static_cast<const ZelLocalSource *>(sourceWord);
    TesmoUser user;
    if (source == nullptr || encoder == nullptr || !tesmo::WeakSelfLock(reinterpret_cast<const tesmo::WeakSelf *>(userReference), &user))
        return;
    TesmoUserImpl *u = UserImpl(&user);
    const ZelMediaImpl *codec = CodecOf(encoder);
    // The source carries its stream's word; a stream that went meanwhile is not found.
    const uintptr_t word = ZelLocalSourceGetUserData(source);
    const ZelSourceType type = ZelLocalSourceGetType(source);
    if (type == ZEL_SOURCETYPE_InteractiveVideo || type == ZEL_SOURCETYPE_NoninteractiveVideo) {
        TesmoRemoteRendererStream stream;
        if (TesmoRemoteRendererStreamFindByWord_(word, &stream)) {
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserOnEncoderCreated %p for TesmoRemoteRendererStream:%s codec:%s",
                         static_cast<void *>(u), ZelStringCStr(TesmoRemoteRendererStreamGetName(&stream)), CodecName(codec));
            TesmoRemoteRendererEncoder_ handed;
            if (TesmoRemoteRendererEncoderOf_(encoder, &handed)) TesmoRemoteRendererStreamOnEncoderCreated(&stream, &handed);
        }
        ZelSharedPtrDestruct(&stream);
    } else if (type == ZEL_SOURCETYPE_InteractiveAudio) {
        TesmoRemoteSpeakerStream stream;
        if (TesmoRemoteSpeakerStreamFindByWord_(word, &stream)) {
            const ZelUint32 sampleRate = codec != nullptr ? codec->clockRate : 0, channels = codec != nullptr ? codec->channels : 0;
            TesmoAudioFormat format;
            TesmoRemoteSpeakerStreamGetFormat(&stream, &format);
            TesmoAudioFormatSetSampleRate(&format, sampleRate);
            TesmoAudioFormatSetNumberOfChannels(&format, channels);
            TesmoRemoteSpeakerStreamSetFormat(&stream, &format);
            TesmoAudioFormatDestruct(&format);
            // The audio encoder's last operation takes the stream's properties (its signal type).
            const auto *host = static_cast<const ZelClientPlugInHost *>(encoder);
            const auto *ops = static_cast<const ZelAudioEncoderPlugIn *>(host->operations);
            if (ops != nullptr && ops->setProperties != nullptr)
                (void)ops->setProperties(const_cast<ZelClientPlugInHost *>(host), TesmoRemoteSpeakerStreamGetProperties(&stream));
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile,
                         "TesmoUserOnEncoderCreated %p for TesmoRemoteSpeakerStream:%s codec:%s sampleRate:%d channels:%d",
                         static_cast<void *>(u), ZelStringCStr(TesmoRemoteSpeakerStreamGetName(&stream)), CodecName(codec),
                         int(sampleRate), int(channels));
            (void)TesmoEndpointReconfigureLocalMicrophones(&u->endpoint);
        }
        ZelSharedPtrDestruct(&stream);
    }
    ZelSharedPtrDestruct(&user);
}

void TesmoUserOnDecoderCreated(ZelUser *, const ZelRemoteSource *source, void *decoder, uintptr_t userReference)
{
    TesmoUser user;
    if (source == nullptr || !tesmo::WeakSelfLock(reinterpret_cast<const tesmo::WeakSelf *>(userReference), &user)) return;
    TesmoUserImpl *u = UserImpl(&user);
    const ZelMediaImpl *codec = CodecOf(decoder);
    // The device a call's peer made for the source, taken from the peer (the source's removal
    // frees it under the peer's lock); a source no call's peer made a device for has none here.
    ZelSharedPtr device;
    const bool found = PeerDeviceOf(&user, source, &device);
    switch (ZelRemoteSourceGetType(source)) {
    case ZEL_SOURCETYPE_InteractiveVideo:
        if (found)
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserOnDecoderCreated %p for TesmoRemoteCamera:%s codec:%s",
                         static_cast<void *>(u), ZelStringCStr(TesmoRemoteCameraGetName(&device)), CodecName(codec));
        else
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserOnDecoderCreated %p for Invalid camera codec:%s",
                         static_cast<void *>(u), CodecName(codec));
        break;
    case ZEL_SOURCETYPE_NoninteractiveVideo:
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserOnDecoderCreated %p for TesmoRemoteWindowShare:%s codec:%s",
                     static_cast<void *>(u), found ? ZelStringCStr(TesmoRemoteWindowShareGetName(&device)) : "", CodecName(codec));
        break;
    case ZEL_SOURCETYPE_InteractiveAudio:
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile,
                     "TesmoUserOnDecoderCreated %p for TesmoRemoteMicrophone:%s codec:%s sampleRate:%d channels:%d",
                     static_cast<void *>(u), found ? ZelStringCStr(TesmoRemoteMicrophoneGetName(&device)) : "", CodecName(codec),
                     int(codec != nullptr ? codec->clockRate : 0), int(codec != nullptr ? codec->channels : 0));
        if (found) (void)TesmoRemoteMicrophoneDecoderCreated(&device, codec);
        break;
    default:
        break;
    }
    if (found) ZelSharedPtrDestruct(&device);
    ZelSharedPtrDestruct(&user);
}
