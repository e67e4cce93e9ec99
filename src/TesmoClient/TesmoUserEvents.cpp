// The user's roster entries: a contact added or changed (the user's own record goes to
// onUpdateSelf) and a contact removed, each told to the application and kept in the user's
// contact map. And the user's encoder and decoder events: an encoder made for a sink's stream is
// given to that stream (a camera's: its stored configuration; a microphone's: its format and the
// stream's properties), a decoder made for a peer's source is logged.
#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "Client/ZelLocalSource.h"
#include "Client/ZelRemoteParticipant.h"
#include "MediaTransport/ZelMedia.h"
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoAudioFormat.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoRemoteMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/Internal/TesmoRemoteSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"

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

// The user's record behind the word its client user carries, not held: these events run inside a
// session of that client user, whose destruction (and so the record's) waits for them to end.
// Its endpoint handle is held until after that destruction, so a call made through it here
// never runs the endpoint's teardown.
const TesmoUserImpl *RecordOf(uintptr_t userReference)
{
    const auto *self = reinterpret_cast<const tesmo::WeakSelf *>(userReference);
    return self != nullptr ? static_cast<const TesmoUserImpl *>(self->core.object) : nullptr;
}

// A strong copy of the device the source's user data holds, taken under the source's mutex:
// the participant takes the word back under it before it frees the handle.
ZelBool CopyDevice(void *userData, void *out)
{
    const auto *held = static_cast<const ZelSharedPtr *>(userData);
    return !ZelSharedPtrIsEmpty(held) && ZelSharedPtrConstructCopy(static_cast<ZelSharedPtr *>(out), held) != nullptr;
}

} // namespace tesmo_user_events

void TesmoUserOnEncoderCreated(ZelUser *, void *sourceWord, void *encoder, uintptr_t userReference)
{
    const auto *source = static_cast<const ZelLocalSource *>(sourceWord);
    // The user is not held: these events come on the media session's threads, inside its callback
    // gate, where the user's last release (its teardown waits for its sessions) must never run.
    // The word the client user carries names the user in the log lines.
    if (source == nullptr || encoder == nullptr) return;
    void *u = reinterpret_cast<void *>(userReference);
    const ZelMediaImpl *codec = CodecOf(encoder);
    // The source carries its stream's word; a stream that went meanwhile is not found.
    const uintptr_t word = ZelLocalSourceGetUserData(source);
    const ZelSourceType type = ZelLocalSourceGetType(source);
    if (type == ZEL_SOURCETYPE_InteractiveVideo || type == ZEL_SOURCETYPE_NoninteractiveVideo) {
        TesmoRemoteRendererStream stream;
        if (TesmoRemoteRendererStreamFindByWord_(word, &stream)) {
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserOnEncoderCreated %p for TesmoRemoteRendererStream:%s codec:%s",
                         u, ZelStringCStr(TesmoRemoteRendererStreamGetName(&stream)), CodecName(codec));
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
                         u, ZelStringCStr(TesmoRemoteSpeakerStreamGetName(&stream)), CodecName(codec),
                         int(sampleRate), int(channels));
            // The new encoder may change what the microphones must capture.
            if (const TesmoUserImpl *record = RecordOf(userReference); record != nullptr && !ZelSharedPtrIsEmpty(&record->endpoint))
                (void)TesmoEndpointReconfigureLocalMicrophones(&record->endpoint);
        }
        ZelSharedPtrDestruct(&stream);
    }
}

void TesmoUserOnDecoderCreated(ZelUser *, const ZelRemoteSource *source, void *decoder, uintptr_t userReference)
{
    if (source == nullptr) return;
    void *u = reinterpret_cast<void *>(userReference);
    const ZelMediaImpl *codec = CodecOf(decoder);
    // The source's own description names it: the device its participant made for it is the
    // participant's to read (under the participant's source mutex).
    const ZelSource *described = ZelRemoteSourceGetSourceConst(source);
    const char *name = described != nullptr ? ZelStringCStr(&described->name) : "";
    switch (ZelRemoteSourceGetType(source)) {
    case ZEL_SOURCETYPE_InteractiveVideo:
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserOnDecoderCreated %p for TesmoRemoteCamera:%s codec:%s",
                     u, name, CodecName(codec));
        break;
    case ZEL_SOURCETYPE_NoninteractiveVideo:
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoUserOnDecoderCreated %p for TesmoRemoteWindowShare:%s codec:%s",
                     u, name, CodecName(codec));
        break;
    case ZEL_SOURCETYPE_InteractiveAudio:
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile,
                     "TesmoUserOnDecoderCreated %p for TesmoRemoteMicrophone:%s codec:%s sampleRate:%d channels:%d",
                     u, name, CodecName(codec), int(codec != nullptr ? codec->clockRate : 0),
                     int(codec != nullptr ? codec->channels : 0));
        {
            // The microphone holds neither its participant nor the user: its release here, as on
            // the received frames' path, runs no teardown of theirs.
            TesmoRemoteMicrophone microphone;
            ZelSharedPtrConstructEmpty(&microphone);
            if (ZelRemoteSourceVisitUserData(source, CopyDevice, &microphone)) {
                (void)TesmoRemoteMicrophoneDecoderCreated(&microphone, codec);
                ZelSharedPtrDestruct(&microphone);
            }
        }
        break;
    default:
        break;
    }
}
