/*
 * Implements a reference-counted handle to one RTP/RTCP media connection, from construction
 * through gathering and connecting to stop and teardown. Construction copies the local
 * description, builds the RTP session and registers extension parsers. Gathering draws SRTP key
 * material, starts the session and writes local addresses and ICE credentials back into the
 * description; connecting then applies the remote description, reuses the ICE stream from
 * gathering and may renumber payload types. Handles that share an impl also share its recursive
 * mutex, which is taken around changes to the descriptions and the cached remote address. FIR,
 * NACK and BYE calls go straight to the RTCP session without that mutex.
 */
#include "MediaPayload/ZelMediaConnection.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "Crypto/ZelCryptoSupport.h"
#include "Crypto/ZelRandomSource.h"
#include "MediaPayload/ZelEnergyRanker.h"
#include "MediaPayload/ZelMediaConnectionModule.h"
#include "MediaPayload/ZelMediaPayload.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelVectorImpl.h"

#define ZEL_MEDIACONNECTION_FILE "MediaPayload/ZelMediaConnection"

namespace {

// One window length serves both the send and the receive rate tracker, so the two rates are
// measured over the same span.
constexpr ZelTime kRateWindow = 1000000000;
constexpr ZelUint64 kInitialRtcpBandwidth = 25000;
constexpr ZelUint kLatencySamples = 60;
// Length in bytes of the SRTP master salt; DrawMasterKey places the salt in front of the key in a
// single random buffer.
constexpr ZelUint kSaltLength = 14;

// Erases the characters but keeps the string constructed, so it can be assigned again later and
// still needs its destructor.
void ClearText(ZelString *s) { (void)ZelStringEraseN(s, 0, s->size); }

// The caller must already hold a reference: the count has to end above 1, and a result of 1 would
// mean an impl whose teardown had begun was being revived. ZelMediaConnectionConstructWithImpl is
// the way in for callers that hold only a raw pointer.
void IncrementRefCount(ZelMediaConnectionImpl *impl)
{
    const ZelInt32 newVal = __atomic_add_fetch(&impl->refCount, 1, __ATOMIC_ACQ_REL);
    ZEL_ASSERT_TEXT(newVal > 1, "newVal > 1", "IncrementRefCount_", ZEL_MEDIACONNECTION_FILE);
}

// Runs once, from the DecrementRefCount call that brings the count to zero, so no handle refers to
// the impl any more. Members are torn down after the session has been stopped, and the impl's own
// memory goes last because its allocator pointer is read from it.
void DestroyImpl(ZelMediaConnectionImpl *impl)
{
    // The BYE goes out while the RTCP path still stands; the stop then finds no local member left.
    ZelRtcpSessionSendByeForAll(&impl->rtpSession.rtcp, ZEL_MEDIA_CONNECTION_ClosedByeReason);
    ZelRtpSessionStop(&impl->rtpSession, nullptr);
    ZelLatencyStatsDestruct(&impl->latencyStats);
    ZelRateTrackerDestruct(&impl->receiveRateTracker);
    ZelRateTrackerDestruct(&impl->sendRateTracker);
    ZelConnectionDestruct(&impl->localConnection);
    // The remote description lives in its own allocation and exists only after a Connect call got
    // as far as copying it, so a connection that was never connected has nothing to free here.
    if (impl->remoteConnection != nullptr) {
        ZelConnectionDestruct(impl->remoteConnection);
        ZelAllocatorDeallocate(impl->allocator, impl->remoteConnection, sizeof(ZelConnection));
    }
    ZelMutexDestruct(&impl->mutex);
    ZelRtpSessionDestruct(&impl->rtpSession);
    ZelSharedPtrDestruct(&impl->iceMediaStream);
    ZelStringDestruct(&impl->remoteAddressText);
    ZelStringDestruct(&impl->name);
    ZelStringDestruct(&impl->cname);
    impl->owner = nullptr;
    ZelAllocatorDeallocate(impl->allocator, impl, sizeof(ZelMediaConnectionImpl));
}

// The atomic result decides who destroys: of several threads releasing at once, exactly one sees
// 0. With two handles left, the releases yield 1 and then 0, and the second one runs DestroyImpl.
// The impl must not be touched after this call unless another reference is held.
void DecrementRefCount(ZelMediaConnectionImpl *impl)
{
    const ZelInt32 newVal = __atomic_sub_fetch(&impl->refCount, 1, __ATOMIC_ACQ_REL);
    ZEL_ASSERT_TEXT(newVal >= 0, "newVal >= 0", "DecrementRefCount_", ZEL_MEDIACONNECTION_FILE);
    if (newVal == 0) DestroyImpl(impl);
}

// Lets the generated vector treat its elements as owning handles: copying an element takes a
// reference and destroying one releases it. Copy fills a slot that holds no handle yet, while
// Assign expects a live handle whose old reference must be released.
struct HandleTraits {
    using Type = ZelMediaConnection;
    static bool Copy(ZelMediaConnection *slot, const ZelMediaConnection *src)
    {
        return ZelMediaConnectionConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelMediaConnection *x, const ZelMediaConnection *src) { return ZelMediaConnectionAssign(x, src) != nullptr; }
    static void Destroy(ZelMediaConnection *x) { ZelMediaConnectionDestruct(x); }
};

// The five extensions the connection knows, in the order of its send-side ID members.
enum Known { kTfrc, kSessionSequence, kEnergy, kSelSourceIdentifier, kSelSourceGeneration, kKnownCount };

// Maps a URI to its place in Known, ignoring letter case, or gives -1 for an extension this
// connection does not handle. The array order must match the enum, since the result also indexes
// KnownParser and SendId.
int KnownIndex(const char *uri)
{
    const char *const uris[kKnownCount] = {ZelTfrcExtensionHeaderGetUri(), ZelSessionSequenceExtensionHeaderGetUri(),
                                           ZelEnergyExtensionHeaderGetUri(), ZelSelSourceIdentifierExtensionHeaderGetUri(),
                                           ZelSelSourceGenerationExtensionHeaderGetUri()};
    for (int i = 0; i < kKnownCount; ++i) {
        if (strcasecmp(uri, uris[i]) == 0) return i;
    }
    return -1;
}

// Expects an index that KnownIndex returned as non-negative. The last extension is served by the
// default branch, so a new Known entry needs its own case or it would be parsed as a source
// generation.
ZelRtpExtensionHeaderParseCallback KnownParser(int index)
{
    switch (index) {
    case kTfrc: return &ZelTfrcExtensionHeaderParse;
    case kSessionSequence: return &ZelSessionSequenceExtensionHeaderParse;
    case kEnergy: return &ZelEnergyExtensionHeaderParse;
    case kSelSourceIdentifier: return &ZelSelSourceIdentifierExtensionHeaderParse;
    default: return &ZelSelSourceGenerationExtensionHeaderParse;
    }
}

// Gives the address of the ID member used when sending the given extension, so one loop can reset
// or fill all five. The index is not range-checked, and the array order must follow Known.
ZelUint8 *SendId(ZelMediaConnectionImpl *impl, int index)
{
    ZelUint8 *ids[kKnownCount] = {&impl->tfrcExtensionId, &impl->sessionSequenceExtensionId, &impl->energyExtensionId,
                                  &impl->selSourceIdentifierExtensionId, &impl->selSourceGenerationExtensionId};
    return ids[index];
}

// Receive side: one parse callback per negotiated ID. False for a known URI on an ID outside 1-14.
bool RegisterParsers(ZelMediaConnectionImpl *impl)
{
    ZelRtpExtensionHeaderParserConstruct(&impl->extensionParsers);
    const ZelConnection *c = &impl->localConnection;
    // A description without extension headers is valid and leaves the parser table with no
    // callbacks set.
    if (!c->hasExtensionHeaders) return true;
    for (const ZelExtensionHeader *e = c->extensionHeaders.begin; e != c->extensionHeaders.end; ++e) {
        const int index = KnownIndex(ZelStringCStr(&e->uri));
        // Unknown URIs are skipped before the range check, so an unfamiliar extension on ID 20
        // does no harm, whereas a known one on ID 20 makes construction of the connection fail.
        if (index < 0) continue;
        if (e->id < ZEL_RTP_EXTENSION_MinId || e->id > ZEL_RTP_EXTENSION_MaxId) return false;
        (void)ZelRtpExtensionHeaderParserSetCallback(&impl->extensionParsers, e->id, KnownParser(index), nullptr);
    }
    return true;
}

// Takes the mutex itself, although Enable and Disable call it with the mutex already held; this
// works because the mutex is constructed as recursive.
const char *MediaTypeName(ZelMediaConnectionImpl *impl)
{
    ZelMutexLock(&impl->mutex);
    const char *text = ZelMediaTypeGetString(impl->mediaType);
    ZelMutexUnlock(&impl->mutex);
    return text;
}

// Fresh SRTP master key material for the first component that asks for SRTP. The key bytes are
// wiped before they go.
bool DrawMasterKey(ZelMediaConnectionImpl *impl)
{
    ZelConnection *c = &impl->localConnection;
    for (const ZelComponent *comp = c->components.begin; comp != c->components.end; ++comp) {
        // A component counts as asking for SRTP when it names an authentication method, or a
        // cipher with a non-zero key length. Either one is enough.
        const bool auth = comp->authentication != nullptr && comp->authentication->method.size != 0;
        const bool cipher = comp->encryption != nullptr && comp->encryption->method.size != 0 && comp->encryption->keyLength != 0;
        if (!auth && !cipher) continue;
        // The description gives the key length in bits. A 128-bit key yields 16 bytes, so total is
        // 14 + 16 = 30; a component with authentication but no encryption entry yields 0 key bytes
        // and a total of 14.
        const ZelUint keyLength = comp->encryption != nullptr ? comp->encryption->keyLength / 8 : 0;
        const ZelSizeT total = kSaltLength + keyLength;
        auto *bytes = static_cast<ZelUint8 *>(ZelAllocatorAllocate(impl->allocator, total));
        if (bytes == nullptr) return false;
        bool ok = ZelRandomGetBytes(bytes, total);
        ZelSrtpParameters srtp;
        // Remembers whether srtp was constructed, separately from ok, because a later step may
        // fail and srtp must still be destructed in that case.
        bool haveSrtp = false;
        if (ok) {
            haveSrtp = ZelSrtpParametersConstruct(&srtp, impl->allocator) != nullptr;
            ok = haveSrtp;
        }
        if (ok) {
            ZelMasterKey key;
            // The buffer is split as salt first, key second: with a 16-byte key, bytes 0-13 are
            // the salt and bytes 14-29 the key.
            ok = ZelMasterKeyConstruct(&key, bytes, kSaltLength, bytes + kSaltLength, keyLength, impl->allocator) != nullptr;
            if (ok) {
                ok = ZelVector_ZelMasterKeyPushBack(&srtp.masterKeys, &key);
                ZelMasterKeyDestruct(&key);
            }
        }
        ok = ok && ZelConnectionSetSrtp(c, &srtp);
        if (haveSrtp) ZelSrtpParametersDestruct(&srtp);
        // Reached on success and on failure alike once the buffer exists, because the steps above
        // record their outcome in ok rather than returning early.
        ZelCryptoWipe(bytes, total);
        ZelAllocatorDeallocate(impl->allocator, bytes, total);
        // Leaves the loop after the first matching component; the parameters are set on the
        // connection as a whole, so later components are not examined.
        return ok;
    }
    return true;
}

// The lowest dynamic payload type (96 + n) whose bit is clear, or -1.
int LowestFree(ZelUint32 used)
{
    for (int n = 0; n < 32; ++n) {
        if ((used & (1u << n)) == 0) return 96 + n;
    }
    return -1;
}

// Looks the media up by name and clock rate. Both -1 and 255 from the lookup mean that no static
// type exists and are folded into -1, the one value callers test for; a media without an impl
// gives -1 too.
int StaticType(const ZelMedia *media)
{
    const ZelMediaImpl *m = ZelMediaGetImpl(media);
    if (m == nullptr) return -1;
    const ZelInt pt = ZelRtpGetStaticPayloadType(ZelStringCStr(&m->name), m->clockRate, 1);
    return pt == -1 || pt == 255 ? -1 : int(pt);
}

// Ignores types outside 96-127, which covers static types and the -1 of an unassigned media. The
// check also keeps the shift count within 0-31, as the 32-bit mask requires.
void Mark(ZelUint32 *used, int pt)
{
    if (pt >= 96 && pt <= 127) *used |= 1u << (pt - 96);
}

} // namespace

// Generates the vector functions for handles. Through HandleTraits, a handle stored in such a
// vector keeps its connection alive.
ZEL_VECTOR_DEFINE(ZelMediaConnection, HandleTraits, ZEL_MEDIACONNECTION_FILE)

extern "C" {

/* ---- Handle family ---- */

ZelMediaConnection *ZelMediaConnectionConstructDefault(ZelMediaConnection *mc)
{
    mc->impl = nullptr;
    return mc;
}

// Both handles share one impl afterwards; copying an empty handle gives another empty handle and
// touches no count.
ZelMediaConnection *ZelMediaConnectionConstructCopy(ZelMediaConnection *mc, const ZelMediaConnection *other)
{
    mc->impl = other->impl;
    if (mc->impl != nullptr) IncrementRefCount(mc->impl);
    return mc;
}

ZelMediaConnection *ZelMediaConnectionAssign(ZelMediaConnection *mc, const ZelMediaConnection *other)
{
    // Covers self-assignment and two handles that already share an impl; the count is right as it
    // stands, so nothing is taken or released.
    if (mc == other || mc->impl == other->impl) return mc;
    ZelMediaConnectionImpl *old = mc->impl;
    // The new reference is taken and stored before the old one is released. Releasing may run
    // DestroyImpl, and by then mc already refers to its new impl and holds its own reference to
    // it.
    if (other->impl != nullptr) IncrementRefCount(other->impl);
    mc->impl = other->impl;
    if (old != nullptr) DecrementRefCount(old);
    return mc;
}

void ZelMediaConnectionDestruct(ZelMediaConnection *mc)
{
    ZelMediaConnectionImpl *impl = mc->impl;
    // The handle is emptied before the release, so destructing the same handle a second time does
    // nothing.
    mc->impl = nullptr;
    if (impl != nullptr) DecrementRefCount(impl);
}

ZelBool ZelMediaConnectionEqual(const ZelMediaConnection *a, const ZelMediaConnection *b)
{
    // Two empty handles do not compare equal; equality means sharing one existing connection.
    return a->impl != nullptr && a->impl == b->impl;
}

// Turns a raw impl pointer into an owning handle, but only while at least one reference still
// exists. The impl's memory must still be valid when this is called, since the count is read from
// it.
ZelMediaConnection *ZelMediaConnectionConstructWithImpl(ZelMediaConnection *mc, ZelMediaConnectionImpl *impl)
{
    ZEL_ASSERT_TEXT(impl != nullptr, "impl", "ZelMediaConnectionConstructWithImpl", ZEL_MEDIACONNECTION_FILE);
    ZelInt32 count = __atomic_load_n(&impl->refCount, __ATOMIC_ACQUIRE);
    for (;;) {
        // A count below 1 means teardown has begun or construction has not finished. The handle is
        // left empty and null is returned, so callers must check the result.
        if (count < 1) {
            mc->impl = nullptr;
            return nullptr;
        }
        // The count is raised only if it is still the value just tested. If another thread changed
        // it, the exchange reloads count and the loop tests again, so a drop from 1 to 0 in
        // between cannot be undone. A plain increment would leave that gap.
        if (__atomic_compare_exchange_n(&impl->refCount, &count, count + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) break;
    }
    mc->impl = impl;
    return mc;
}

/* ---- Construction ---- */

ZelMediaConnection *ZelMediaConnectionConstruct(ZelMediaConnection *mc, const ZelMediaConnectionRtpParams *params,
                                                const ZelConnection *local, const ZelConnection *remote, const char *cname,
                                                const char *name, ZelUint32 ssrc, ZelIceMultimediaSession *iceSession,
                                                ZelRateTracker *receiveRateTracker, void *owner, ZelAllocator *allocator)
{
    ZEL_ASSERT_TEXT(mc != nullptr && local != nullptr && owner != nullptr, "mc && properties && userData",
                    "ZelMediaConnectionImplConstruct", ZEL_MEDIACONNECTION_FILE);
    // The handle stays empty until every step that can fail has succeeded, so after a null return
    // it may be destructed without effect.
    mc->impl = nullptr;
    auto *impl = static_cast<ZelMediaConnectionImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelMediaConnectionImpl)));
    if (impl == nullptr) return nullptr;
    // Zeroing also sets refCount to 0, so until the count is set near the end
    // ZelMediaConnectionConstructWithImpl refuses this impl, even though the session already has
    // its pointer.
    std::memset(static_cast<void *>(impl), 0, sizeof *impl);
    impl->allocator = allocator;
    const ZelComponent *rtpComponent = ZelConnectionGetComponent(local, ZEL_COMPONENT_RTP);
    const ZelComponent *rtcpComponent = ZelConnectionGetComponent(local, ZEL_COMPONENT_RTCP);
    // Stands in for the address list of a missing RTP or RTCP component. It is constructed before
    // the first goto, so each exit path, successful or not, can destruct it.
    ZelVector_ZelTransportAddress none;
    ZelVector_ZelTransportAddressConstruct(&none, allocator);

    // From here on, each failure jumps to the label that undoes the steps completed before it, in
    // reverse order. A new step that can fail needs its own label in the matching place below.
    if (ZelStringConstructCStr(&impl->cname, cname != nullptr ? cname : "", allocator) == nullptr) goto failCname;
    if (ZelStringConstructCStr(&impl->name, name != nullptr ? name : "", allocator) == nullptr) goto failName;
    if (ZelStringConstructDefault(&impl->remoteAddressText, allocator) == nullptr) goto failText;
    if (ZelConnectionConstructCopy(&impl->localConnection, local) == nullptr) {
        ZEL_LOG_ERROR(zelMediaConnectionLogCategory, ZEL_MEDIACONNECTION_FILE, "ZelConnectionConstructCopy failed");
        goto failCopy;
    }
    // The mutex must be recursive: Enable, Disable and Stop call helpers that lock it again while
    // they hold it.
    if (ZelMutexConstruct(&impl->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) goto failMutex;
    impl->ssrc = ssrc;
    impl->owner = owner;
    impl->socketsReady = false;
    impl->remoteConnection = nullptr;
    // Marks each known extension as not negotiated for sending; Connect fills in the IDs that the
    // remote description offers.
    for (int i = 0; i < kKnownCount; ++i) *SendId(impl, i) = ZEL_MEDIA_CONNECTION_NoExtensionId;
    for (ZelInt32 &p : impl->precedence) p = -1;
    ZelSharedPtrConstructEmpty(&impl->iceMediaStream);
    // The session receives the impl as its user data and a pointer to the impl's own copy of the
    // local description, not to the caller's. Any profile other than AVPF is treated as AVP.
    if (ZelRtpSessionConstructFull(
            &impl->rtpSession,
            local->profile == ZEL_CONNECTION_PROFILE_AVPF ? ZEL_RTCPSESSIONPROFILE_AVPF : ZEL_RTCPSESSIONPROFILE_AVP,
            params->listenerVersion, params->onActivity, params->onRtpReceived, params->onRtcpSubpacketReceived,
            params->onSendError, params->onStartComplete, params->onConnectComplete, params->timerManager,
            params->minRtcpInterval, params->reducedSizeRtcp, params->cryptoPlugIn, kInitialRtcpBandwidth,
            rtpComponent != nullptr ? &rtpComponent->addresses : &none, rtcpComponent != nullptr ? &rtcpComponent->addresses : &none,
            iceSession, &impl->localConnection, remote, receiveRateTracker, impl,
            params->allocator != nullptr ? params->allocator : allocator) == nullptr)
        goto failSession;
    if (ZelRateTrackerConstruct(&impl->sendRateTracker, kRateWindow, allocator) == nullptr) goto failSendRate;
    if (ZelRateTrackerConstruct(&impl->receiveRateTracker, kRateWindow, allocator) == nullptr) goto failReceiveRate;
    if (!RegisterParsers(impl)) goto failParsers;
    // Shares the failParsers label because the parser table needs no undoing there, so both
    // failures start by destructing the receive rate tracker.
    if (ZelLatencyStatsConstruct(&impl->latencyStats, kLatencySamples, allocator) == nullptr) goto failParsers;
    impl->enabled = impl->stopped = impl->gatherPending = false;
    ZelMediaConnectionSetConnectPending_(impl, false);
    impl->sendExtensionMask = 0;
    impl->receiveBufferSize = impl->sendBufferSize = ZEL_MEDIA_CONNECTION_SocketBufferSize;
    impl->connectionId = local->id;
    impl->mediaType = local->mediaType;
    // This first reference belongs to mc. It is set after the last step that can fail, so the
    // failure path frees the memory directly instead of going through DecrementRefCount.
    impl->refCount = 1;
    impl->instanceNumber = ZelMediaConnectionModuleNextInstance();
    ZelVector_ZelTransportAddressDestruct(&none);
    mc->impl = impl;
    // The update works through the handle, so mc->impl must already be set, and it expects the
    // mutex to be held. No remote description exists yet, so static types and the media's own
    // dynamic types are used.
    ZelMutexLock(&impl->mutex);
    ZelMediaConnectionUpdateReceiveMedia_(mc);
    ZelMutexUnlock(&impl->mutex);
    return mc;

failParsers:
    ZelRateTrackerDestruct(&impl->receiveRateTracker);
failReceiveRate:
    ZelRateTrackerDestruct(&impl->sendRateTracker);
failSendRate:
    ZelRtpSessionDestruct(&impl->rtpSession);
failSession:
    ZelMutexDestruct(&impl->mutex);
failMutex:
    ZelConnectionDestruct(&impl->localConnection);
failCopy:
    ZelStringDestruct(&impl->remoteAddressText);
failText:
    ZelStringDestruct(&impl->name);
failName:
    ZelStringDestruct(&impl->cname);
failCname:
    ZelVector_ZelTransportAddressDestruct(&none);
    ZelAllocatorDeallocate(allocator, impl, sizeof(ZelMediaConnectionImpl));
    return nullptr;
}

/* ---- Gathering and connecting ---- */

ZelBool ZelMediaConnectionGatherAddresses(ZelMediaConnection *mc, ZelBool *complete)
{
    ZelMediaConnectionImpl *impl = mc->impl;
    ZelRtcpSession *rtcp = &impl->rtpSession.rtcp;
    // The local receiver must be registered before its CNAME and NAME items can be attached to it.
    // The checks stop at the first failure, before any key is drawn or the session is started.
    if (!ZelRtcpSessionSetLocalReceiver(rtcp, impl->ssrc) ||
        !ZelRtcpSessionSetLocalMemberSdesItem(rtcp, impl->ssrc, ZEL_RTCPSDESITEM_TYPE_CNAME, ZelStringCStr(&impl->cname)) ||
        !ZelRtcpSessionSetLocalMemberSdesItem(rtcp, impl->ssrc, ZEL_RTCPSDESITEM_TYPE_NAME, ZelStringCStr(&impl->name)))
        return false;
    ZelMutexLock(&impl->mutex);
    // Keys go into the local description before the session starts, because that description is
    // handed to the start call below.
    if (!DrawMasterKey(impl)) {
        ZelMutexUnlock(&impl->mutex);
        return false;
    }
    // Raised before the start, while the mutex is held, and lowered below if the start fails or
    // finishes at once. If gathering is still running when this method returns, the flag stays
    // set.
    impl->gatherPending = true;
    ZelMutexUnlock(&impl->mutex);
    ZelBool done = false;
    const ZelBool ok =
        ZelRtpSessionStart(&impl->rtpSession, &impl->localConnection, impl->remoteConnection, &impl->iceMediaStream, &done);
    ZelMutexLock(&impl->mutex);
    if (!ok || done) impl->gatherPending = false;
    ZelMediaConnectionUpdateConnection_(mc);
    ZelMutexUnlock(&impl->mutex);
    // The caller's flag is written on success only. A true return with complete false means that
    // gathering goes on after the call.
    if (ok && complete != nullptr) *complete = done;
    return ok;
}

// Copies what the session knows about its local side back into the local description. Both callers
// hold the mutex, which is not taken here.
void ZelMediaConnectionUpdateConnection_(ZelMediaConnection *mc)
{
    ZelMediaConnectionImpl *impl = mc->impl;
    ZelConnection *c = &impl->localConnection;
    for (ZelComponent *comp = c->components.begin; comp != c->components.end; ++comp) {
        ZelVector_ZelTransportAddress list;
        ZelVector_ZelTransportAddressConstruct(&list, impl->allocator);
        ZelBool ok = false;
        const char *what = "unknown component";
        if (comp->id == ZEL_COMPONENT_RTP) {
            what = "RTP";
            ok = ZelRtpSessionGetRtpLocalAddresses(&impl->rtpSession, &impl->iceMediaStream, &list, false);
        } else if (comp->id == ZEL_COMPONENT_RTCP) {
            what = "RTCP";
            ok = ZelRtpSessionGetRtcpLocalAddresses(&impl->rtpSession, &impl->iceMediaStream, &list, false);
        }
        // With rtcpMux, RTCP shares the RTP transport, so an empty RTCP list is expected and draws
        // no warning.
        if (ZelVector_ZelTransportAddressEmpty(&list) && !(comp->id == ZEL_COMPONENT_RTCP && c->rtcpMux))
            ZEL_LOG_WARNING(zelMediaConnectionLogCategory, ZEL_MEDIACONNECTION_FILE, "mc=%p: local candidate list for %s is empty",
                            static_cast<void *>(mc), what);
        // The stored addresses are replaced only when the getter succeeded; otherwise the
        // component keeps those it had.
        if (ok) (void)ZelVector_ZelTransportAddressAssign(&comp->addresses, &list);
        ZelVector_ZelTransportAddressDestruct(&list);
    }
    if (!impl->rtpSession.useIce) return;
    ZelString ufrag, password;
    ZelStringConstructDefault(&ufrag, impl->allocator);
    ZelStringConstructDefault(&password, impl->allocator);
    ZelBool flag = false;
    if (ZelIceMediaStreamGetLocalCredentials(&impl->rtpSession.u.ice, &impl->iceMediaStream, &ufrag, &password, &flag)) {
        // Points into the stored username, so the log line must come before the assignment below,
        // which may change or move that text.
        const char *old = c->hasUsername ? ZelStringCStr(&c->username) : "";
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, zelMediaConnectionLogCategory) && std::strcmp(old, ZelStringCStr(&ufrag)) != 0)
            ZEL_LOG_INFO(zelMediaConnectionLogCategory, ZEL_MEDIACONNECTION_FILE,
                         "mc=%p: updating ICE ufrag from %s to %s for ICE instance %zu", static_cast<void *>(mc), old,
                         ZelStringCStr(&ufrag), static_cast<size_t>(ZelIceMediaStreamGetInstanceNumber(&impl->rtpSession.u.ice)));
        // Each flag is raised only after its text was stored, so a failed assignment does not
        // announce a credential that was not written.
        if (ZelStringAssignCStr(&c->username, ZelStringCStr(&ufrag)) != nullptr) c->hasUsername = true;
        if (ZelStringAssignCStr(&c->password, ZelStringCStr(&password)) != nullptr) c->hasPassword = true;
    }
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
}

// Applies the remote description to the session, then stores a copy of it. A true return does not
// mean the transport is up: ready reports that, and with ICE it can become so later. The pointer
// ready may be null and is written once the destinations have been accepted.
ZelBool ZelMediaConnectionConnect(ZelMediaConnection *mc, const ZelConnection *remote, ZelBool reassignPayloadTypes,
                                  ZelUint8 iceFlag, ZelBool *ready)
{
    ZelMediaConnectionImpl *impl = mc->impl;
    ZelMutexLock(&impl->mutex);
    // The cached text describes the previous peer; once it is empty, the next lookup asks the
    // transport again.
    ClearText(&impl->remoteAddressText);
    ZelMutexUnlock(&impl->mutex);
    const ZelComponent *rtpComponent = ZelConnectionGetComponent(remote, ZEL_COMPONENT_RTP);
    const ZelComponent *rtcpComponent = ZelConnectionGetComponent(remote, ZEL_COMPONENT_RTCP);
    // Both components are required, even when RTCP is multiplexed. This test precedes any change
    // to socketsReady, so that flag needs no restoring here.
    if (rtpComponent == nullptr || rtcpComponent == nullptr) return false;
    const ZelBool savedReady = impl->socketsReady;
    impl->socketsReady = false;
    if (remote->profile == ZEL_CONNECTION_PROFILE_AVPF && remote->hasExtensionHeaders) {
        for (const ZelExtensionHeader *e = remote->extensionHeaders.begin; e != remote->extensionHeaders.end; ++e) {
            const int index = KnownIndex(ZelStringCStr(&e->uri));
            // A known extension on an ID outside the range is skipped and connecting goes on,
            // unlike in RegisterParsers, where the same case is an error.
            if (index < 0 || e->id < ZEL_RTP_EXTENSION_MinId || e->id > ZEL_RTP_EXTENSION_MaxId) continue;
            __atomic_store_n(SendId(impl, index), ZelUint8(e->id), __ATOMIC_RELAXED);
            // Bit id - 1 stands for an extension ID, so ID 3 sets 0x0004 and ID 14 sets 0x2000. ID
            // and mask are stored with relaxed atomics, so a reader must not assume that seeing
            // one means the other is visible as well.
            __atomic_or_fetch(&impl->sendExtensionMask, ZelUint16(1u << (e->id - 1)), __ATOMIC_RELAXED);
        }
    }
    // The session works on the instance it is given (the one gathering made) and may hand back another.
    ZelIceMediaStreamInstance instance;
    ZelMutexLock(&impl->mutex);
    // The local copy holds its own reference, so the stream stays alive while the session works on
    // it without the mutex. It has to be destructed on the failure path as well.
    ZelSharedPtrConstructCopy(&instance, &impl->iceMediaStream);
    ZelMutexUnlock(&impl->mutex);
    ZelBool transportReady = false;
    if (!ZelRtpSessionSetDestinations(&impl->rtpSession, &rtpComponent->addresses, &rtcpComponent->addresses, remote, iceFlag,
                                      &instance, nullptr, &transportReady)) {
        ZelSharedPtrDestruct(&instance);
        impl->socketsReady = savedReady;
        return false;
    }
    if (ready != nullptr) *ready = transportReady;
    ZelMutexLock(&impl->mutex);
    // Waiting for a connection applies to ICE only; without ICE, a transport that is not ready
    // raises no pending state.
    if (impl->rtpSession.useIce && !transportReady) ZelMediaConnectionSetConnectPending_(impl, true);
    // Stores the instance only if the session replaced it, so the member follows the stream
    // actually in use.
    if (instance.ref != impl->iceMediaStream.ref) (void)ZelSharedPtrAssign(&impl->iceMediaStream, &instance);
    ZelMutexUnlock(&impl->mutex);
    ZelSharedPtrDestruct(&instance);
    if (transportReady) {
        impl->socketsReady = true;
        ZelInt32 size = 0;
        // Buffers are raised, not lowered: one that is already at least as large as wanted is left
        // alone. The cast turns a negative size into a very large number, so it does not lead to a
        // resize. A failed resize does not fail the connect.
        if (ZelRtpSessionGetReceiveBufferSize(&impl->rtpSession, &size) && ZelUint32(size) < impl->receiveBufferSize) {
            ZEL_LOG_DEBUG(zelMediaConnectionLogCategory, ZEL_MEDIACONNECTION_FILE, "RTP receive buffer: was %zu bytes, increasing to %zu",
                          static_cast<size_t>(size), static_cast<size_t>(impl->receiveBufferSize));
            (void)ZelRtpSessionSetReceiveBufferSize(&impl->rtpSession, ZelInt32(impl->receiveBufferSize));
        }
        if (ZelRtpSessionGetSendBufferSize(&impl->rtpSession, &size) && ZelUint32(size) < impl->sendBufferSize) {
            ZEL_LOG_DEBUG(zelMediaConnectionLogCategory, ZEL_MEDIACONNECTION_FILE, "RTP send buffer: was %zu bytes, increasing to %zu",
                          static_cast<size_t>(size), static_cast<size_t>(impl->sendBufferSize));
            (void)ZelRtpSessionSetSendBufferSize(&impl->rtpSession, ZelInt32(impl->sendBufferSize));
        }
    }
    ZelMutexLock(&impl->mutex);
    ZelMediaConnectionUpdateConnection_(mc);
    bool ok = true;
    // The first connect allocates the copy and later ones assign into it. If allocation or copying
    // fails, the pointer stays null, which the payload type update reads as having no remote
    // description.
    if (impl->remoteConnection == nullptr) {
        auto *copy = static_cast<ZelConnection *>(ZelAllocatorAllocate(impl->allocator, sizeof(ZelConnection)));
        if (copy != nullptr && ZelConnectionConstructCopy(copy, remote) == nullptr) {
            ZelAllocatorDeallocate(impl->allocator, copy, sizeof(ZelConnection));
            copy = nullptr;
        }
        impl->remoteConnection = copy;
        ok = copy != nullptr;
    } else {
        ok = ZelConnectionAssign(impl->remoteConnection, remote) != nullptr;
    }
    // Must follow the storing of the remote description, because the update takes the remote's
    // payload types from that copy.
    if (ok && reassignPayloadTypes) ZelMediaConnectionUpdateReceiveMedia_(mc);
    ZelMutexUnlock(&impl->mutex);
    return ok;
}

/* ---- Receive payload types ---- */

ZelVector_ZelMedia *ZelMediaConnectionGetMediaList(ZelMediaConnection *mc, ZelVector_ZelMedia *out)
{
    ZelMediaConnectionImpl *impl = mc->impl;
    ZelMutexLock(&impl->mutex);
    ZelVector_ZelMedia *result = ZelConnectionGetMedia(&impl->localConnection, out);
    ZelMutexUnlock(&impl->mutex);
    return result;
}

// On success the payload types are worked out afresh for the new list; on failure that step is
// skipped and false is returned.
ZelBool ZelMediaConnectionSetLocalReceiveMedia(ZelMediaConnection *mc, const ZelVector_ZelMedia *medias)
{
    ZelMediaConnectionImpl *impl = mc->impl;
    ZelMutexLock(&impl->mutex);
    const bool ok = ZelConnectionSetMedia(&impl->localConnection, medias);
    if (ok) {
        ZelMediaConnectionUpdateReceiveMedia_(mc);
    } else {
        ZEL_LOG_ERROR(zelMediaConnectionLogCategory, ZEL_MEDIACONNECTION_FILE,
                      "Failure setting media vector of size %zu on media connection %p",
                      static_cast<size_t>(ZelVector_ZelMediaSize(medias)), static_cast<void *>(impl));
    }
    ZelMutexUnlock(&impl->mutex);
    return ok;
}

// Every media keeps a payload type: the remote's for a media it offers too; else the static
// type; else (without a remote description) its own dynamic type when free; the rest take the
// lowest free dynamic type, assigned after every kept one. A media left without a type is not
// offered any more (a warning), so the new map always covers the media it is set with.
void ZelMediaConnectionUpdateReceiveMedia_(ZelMediaConnection *mc)
{
    ZelMediaConnectionImpl *impl = mc->impl;
    ZelConnection *c = &impl->localConnection;
    // With no payload type map in the description there is nothing to renumber, and the session is
    // not told of any change.
    if (ZelUnordered_ZelUint__ZelMediaEmpty(&c->payloadTypeToMedia)) return;
    const ZelConnection *remote = impl->remoteConnection;
    struct Entry {
        const ZelMedia *media;
        int ownType;
        int type;
    };
    // The entries point at media inside c->payloads, so that list must not change until both kept
    // and map have been built from them.
    std::vector<Entry> entries;
    for (const ZelPayload *p = c->payloads.begin; p != c->payloads.end; ++p) {
        bool seen = false;
        // A media listed under several payload types becomes one entry, and the first listed type
        // counts as its own.
        for (const Entry &e : entries) seen = seen || ZelMediaEqual(e.media, &p->media);
        if (!seen) entries.push_back({&p->media, int(p->payloadType), -1});
    }
    ZelUint32 used = 0;
    for (Entry &e : entries) {
        if (remote != nullptr) {
            const ZelUint pt = ZelUnordered_ZelUint__ZelMediaFindKey(&remote->payloadTypeToMedia, e.media);
            // Left at -1 if the remote does not offer the media; its own type is then not reused,
            // since the remote may use that number for something else.
            if (pt != ZEL_PAYLOAD_TYPE_NONE) e.type = int(pt);
        } else {
            e.type = StaticType(e.media);
            // Without a remote, two media that both list 96 are settled by order: the first keeps
            // 96, and the second stays at -1 until the next loop gives it 97, if that is free.
            if (e.type < 0 && e.ownType >= 96 && e.ownType <= 127 && (used & (1u << (e.ownType - 96))) == 0) e.type = e.ownType;
        }
        Mark(&used, e.type);
    }
    // A second pass is needed because a free number is known only once all kept ones are marked.
    // If the remote gives 96 to the second media and does not list the first, a single pass could
    // hand 96 to the first and use it twice.
    for (Entry &e : entries) {
        if (e.type >= 0) continue;
        e.type = StaticType(e.media);
        if (e.type < 0) e.type = LowestFree(used);
        Mark(&used, e.type);
    }
    ZelUnordered_ZelUint__ZelMedia map;
    if (ZelUnordered_ZelUint__ZelMediaConstruct(&map, ZelPayloadTypeHash, 0, impl->allocator, impl->allocator) == nullptr) return;
    ZelVector_ZelMedia kept;
    ZelVector_ZelMediaConstruct(&kept, impl->allocator);
    bool ok = true, dropped = false;
    for (const Entry &e : entries) {
        if (e.type < 0) {
            const ZelMediaImpl *m = ZelMediaGetImpl(e.media);
            ZEL_LOG_WARNING(zelMediaConnectionLogCategory, ZEL_MEDIACONNECTION_FILE,
                            "mc=%p: no free payload type for %s, which is not offered", static_cast<void *>(mc),
                            m != nullptr ? ZelStringCStr(&m->name) : "");
            dropped = true;
            continue;
        }
        ZelPair_ZelUint__ZelMedia pair;
        pair.first = ZelUint(e.type);
        pair.second = *e.media;
        ok = ok && ZelUnordered_ZelUint__ZelMediaInsert(&map, &pair).iterator.node != nullptr;
        // Collects the media that did get a type, in their original order, for the case where the
        // media list has to be shortened.
        ok = ok && ZelVector_ZelMediaPushBack(&kept, e.media);
    }
    // The media list is rewritten only if something was dropped, and before the map, so that the
    // map matches the list it is set with. The session is told last, after both have succeeded.
    if (ok && dropped) ok = ZelConnectionSetMedia(c, &kept);
    if (ok) ok = ZelConnectionSetPayloadTypeMap(c, &map);
    if (ok) (void)ZelRtpSessionSetLocalConnection(&impl->rtpSession, c);
    ZelVector_ZelMediaDestruct(&kept);
    ZelUnordered_ZelUint__ZelMediaDestruct(&map);
}

/* ---- Enable, disable, stop ---- */

void ZelMediaConnectionEnable(ZelMediaConnection *mc)
{
    ZelMediaConnectionImpl *impl = mc->impl;
    if (impl == nullptr) return;
    ZelMutexLock(&impl->mutex);
    if (!impl->enabled) {
        impl->enabled = true;
        ZEL_LOG_DEBUG(zelMediaConnectionLogCategory, ZEL_MEDIACONNECTION_FILE, "%s connection to %s has been enabled",
                      MediaTypeName(impl), ZelMediaConnectionGetRemoteAddressString(mc));
    }
    ZelMutexUnlock(&impl->mutex);
}

// Mirrors Enable: it clears the flag and logs on a real change only, and leaves the session
// running.
void ZelMediaConnectionDisable(ZelMediaConnection *mc)
{
    ZelMediaConnectionImpl *impl = mc->impl;
    if (impl == nullptr) return;
    ZelMutexLock(&impl->mutex);
    if (impl->enabled) {
        impl->enabled = false;
        ZEL_LOG_DEBUG(zelMediaConnectionLogCategory, ZEL_MEDIACONNECTION_FILE, "%s connection to %s has been disabled",
                      MediaTypeName(impl), ZelMediaConnectionGetRemoteAddressString(mc));
    }
    ZelMutexUnlock(&impl->mutex);
}

void ZelMediaConnectionStop(ZelMediaConnection *mc)
{
    ZelMediaConnectionImpl *impl = mc->impl;
    if (impl == nullptr) return;
    ZelMutexLock(&impl->mutex);
    ZelString remote;
    // Takes a private copy because the returned pointer may refer to the cached text, which
    // another thread could clear once the mutex is released. It is also fetched before the stop,
    // while the transport can still be asked for its peer.
    const bool haveText = ZelStringConstructCStr(&remote, ZelMediaConnectionGetRemoteAddressString(mc), impl->allocator) != nullptr;
    impl->enabled = false;
    ZelMutexUnlock(&impl->mutex);
    // Called without the mutex, so other threads that need it are not held up while the session
    // stops.
    ZelRtpSessionStop(&impl->rtpSession, nullptr);
    ZEL_LOG_DEBUG(zelMediaConnectionLogCategory, ZEL_MEDIACONNECTION_FILE, "%s connection to %s has been stopped",
                  MediaTypeName(impl), haveText ? ZelStringCStr(&remote) : "unknown");
    if (haveText) ZelStringDestruct(&remote);
    ZelMutexLock(&impl->mutex);
    // Dropped after the stop, so that a later lookup does not return the address of the ended
    // connection.
    ClearText(&impl->remoteAddressText);
    ZelMutexUnlock(&impl->mutex);
    ZelLatencyStatsClear(&impl->latencyStats);
}

/* ---- FIR, NACK, BYE ---- */

ZelBool ZelMediaConnectionSendFir(ZelMediaConnection *mc, ZelUint32 ssrc)
{
    ZelRtcpSession *rtcp = &mc->impl->rtpSession.rtcp;
    // A request already pending for this source counts as success, so repeated calls do not start
    // another one.
    if (ZelRtcpSessionIsFirPending(rtcp, ssrc)) {
        ZEL_LOG_DEBUG(zelMediaConnectionLogCategory, ZEL_MEDIACONNECTION_FILE, "mc=%p: Already sending FIR for source %lu",
                      static_cast<void *>(mc), static_cast<unsigned long>(ssrc));
        return true;
    }
    ZEL_LOG_INFO(zelMediaConnectionLogCategory, ZEL_MEDIACONNECTION_FILE, "mc=%p: Sending FIR for source %lu", static_cast<void *>(mc),
                 static_cast<unsigned long>(ssrc));
    if (!ZelRtcpSessionSendFir(rtcp, ssrc)) {
        ZEL_LOG_ERROR(zelMediaConnectionLogCategory, ZEL_MEDIACONNECTION_FILE, "mc=%p: Sending FIR for source %lu failed",
                      static_cast<void *>(mc), static_cast<unsigned long>(ssrc));
        return false;
    }
    return true;
}

ZelBool ZelMediaConnectionClearFir(ZelMediaConnection *mc, ZelUint32 ssrc)
{
    if (ZelRtcpSessionClearFir(&mc->impl->rtpSession.rtcp, ssrc)) return true;
    ZEL_LOG_ERROR(zelMediaConnectionLogCategory, ZEL_MEDIACONNECTION_FILE, "mc=%p: Clearing FIR for source %lu failed",
                  static_cast<void *>(mc), static_cast<unsigned long>(ssrc));
    return false;
}

// Like the other feedback calls here, this reads mc->impl without a null test, so the handle must
// not be empty; SendBye is the one that accepts an empty handle.
ZelBool ZelMediaConnectionSendNack(ZelMediaConnection *mc, ZelUint32 ssrc, ZelUint16 sequenceNumber)
{
    return ZelRtcpSessionSendNack(&mc->impl->rtpSession.rtcp, ssrc, sequenceNumber);
}

ZelBool ZelMediaConnectionClearNack(ZelMediaConnection *mc, ZelUint32 ssrc, ZelUint16 sequenceNumber)
{
    return ZelRtcpSessionClearNack(&mc->impl->rtpSession.rtcp, ssrc, sequenceNumber);
}

ZelBool ZelMediaConnectionSendBye(ZelMediaConnection *mc, ZelUint32 ssrc, const char *reason)
{
    if (mc->impl == nullptr) return false;
    ZelRtcpSession *rtcp = &mc->impl->rtpSession.rtcp;
    ZelUint32 local = 0;
    // When the SSRC is the local receiver and no other local member exists, nothing is sent and
    // the call reports success. That member stays registered for the connection's lifetime use,
    // and its BYE goes out from DestroyImpl. With two or more members, the BYE is sent at once.
    if (ZelRtcpSessionGetLocalReceiver(rtcp, &local) && local == ssrc && ZelRtcpSessionGetLocalMemberCount(rtcp) < 2) return true;
    return ZelRtcpSessionSendByeForMember(rtcp, ssrc, reason);
}

ZelBool ZelMediaConnectionIsFirPending(ZelMediaConnection *mc, ZelUint32 ssrc)
{
    return ZelRtcpSessionIsFirPending(&mc->impl->rtpSession.rtcp, ssrc);
}

ZelBool ZelMediaConnectionSetNackTracking(ZelMediaConnection *mc, ZelUint32 ssrc, ZelSizeT windowSize)
{
    return ZelRtcpSessionSetNackTrackerSize(&mc->impl->rtpSession.rtcp, ssrc, windowSize);
}

ZelBool ZelMediaConnectionIsNackRequested(ZelMediaConnection *mc, ZelUint32 ssrc, ZelUint16 sequenceNumber)
{
    return ZelRtcpSessionIsNackRequested(&mc->impl->rtpSession.rtcp, ssrc, sequenceNumber);
}

ZelUint32 ZelMediaConnectionGetNackCount(ZelMediaConnection *mc, ZelUint32 ssrc)
{
    return ZelRtcpSessionGetPacketsNacked(&mc->impl->rtpSession.rtcp, ssrc);
}

ZelUint32 ZelMediaConnectionGetLossFraction(ZelMediaConnection *mc, ZelUint32 ssrc)
{
    return ZelRtcpSessionGetLossFraction(&mc->impl->rtpSession.rtcp, ssrc);
}

// Drops the feedback still outstanding for a source that has gone; the source's other state is not
// touched here.
void ZelMediaConnectionRemoveSource(ZelMediaConnection *mc, ZelUint32 ssrc)
{
    ZelRtcpSessionClearOutstandingFeedback(&mc->impl->rtpSession.rtcp, ssrc);
}

/* ---- Profile and remote address ---- */

ZelUint32 ZelMediaConnectionGetRtcpProfile(ZelMediaConnection *mc)
{
    ZelMediaConnectionImpl *impl = mc->impl;
    ZelMutexLock(&impl->mutex);
    // The profile is read under the mutex but mapped after it is released, by the same rule the
    // constructor uses: AVPF stays AVPF and anything else becomes AVP.
    const ZelUint32 profile = impl->localConnection.profile;
    ZelMutexUnlock(&impl->mutex);
    return profile == ZEL_CONNECTION_PROFILE_AVPF ? ZEL_RTCPSESSIONPROFILE_AVPF : ZEL_RTCPSESSIONPROFILE_AVP;
}

// Returns the cached text or asks the transport and caches the answer. The pointer belongs to the
// connection and stays valid until Connect or Stop clears the text or the impl is destroyed, so a
// caller that needs it longer must copy it, as Stop does. The handle must not be empty.
const char *ZelMediaConnectionGetRemoteAddressString(ZelMediaConnection *mc)
{
    ZelMediaConnectionImpl *impl = mc->impl;
    ZelMutexLock(&impl->mutex);
    if (impl->remoteAddressText.size != 0) {
        const char *text = ZelStringCStr(&impl->remoteAddressText);
        ZelMutexUnlock(&impl->mutex);
        return text;
    }
    ZelRtpSession *s = &impl->rtpSession;
    ZelTransportAddress remote;
    bool have = false;
    // Tracks whether remote needs destructing even if no address was found: the ICE branch
    // constructs it first, while the other branch relies on the getter to fill it.
    bool constructed = false;
    if (s->useIce) {
        // The stream's getter assigns into a constructed address.
        ZelTransportAddressConstruct(&remote, nullptr);
        constructed = true;
        have = ZelIceMediaStreamGetSelectedBaseRemoteAddress(&s->u.ice, 1, &impl->iceMediaStream, &remote);
    } else {
        // The session's own mutex guards its connection pointer. It is taken inside the impl's
        // mutex, so code that needs both must keep this order to avoid a deadlock.
        ZelMutexLock(&s->mutex);
        ZelTransportConnection *c = s->u.noIce.rtpConnection;
        have = c != nullptr && c->plugIn->GetRemoteAddress(c, &remote);
        ZelMutexUnlock(&s->mutex);
    }
    // This fallback is a literal and is not cached, so a call made before the transport has a peer
    // does not stop a later one from finding the address.
    const char *result = "unknown";
    if (have) {
        char text[128];
        ZelTransportAddressAsStr(&remote, text, sizeof text);
        if (text[0] != '\0' && ZelStringAssignCStr(&impl->remoteAddressText, text) != nullptr)
            result = ZelStringCStr(&impl->remoteAddressText);
    }
    // Destructs the address if the getter filled it or the ICE branch constructed it; without ICE
    // and without an address, the variable was never set up and must be left alone.
    if (have || constructed) ZelTransportAddressDestruct(&remote);
    ZelMutexUnlock(&impl->mutex);
    return result;
}

} // extern "C"
