// Connections, components, SRTP keys and header extensions.
#include "MediaTransport/ZelConnection.h"

#include <cstring>
#include <utility>

#include "Crypto/ZelCryptoSupport.h"
#include "Utils/ZelUnorderedImpl.h"
#include "Utils/ZelVectorImpl.h"

namespace {

// Builds, copies, assigns and destroys media connections and what hangs from them: components with
// their authentication and encryption records, SRTP master keys, payloads and header extensions.
// The traits hand these functions to the generated vectors and maps, so copying a connection works
// down through its elements to their strings. A connection keeps its payloads three times over, in
// a vector and in one map for each direction, and the setters must keep those in step;
// payloadsValid is raised once a full fill has gone through. A constructor that fails returns null
// after releasing what it had built, so the caller must not destruct that record.
constexpr const char *kFile = "MediaTransport/ZelConnection";

// Element traits of the instances below.
struct ExtensionHeaderTraits {
    using Type = ZelExtensionHeader;
    // The slot of a Copy is raw storage with nothing to release, while the target of an Assign is
    // a live element whose old contents have to be replaced. The same split holds for the other
    // traits below.
    static bool Copy(ZelExtensionHeader *slot, const ZelExtensionHeader *src)
    {
        return ZelExtensionHeaderConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelExtensionHeader *x, const ZelExtensionHeader *src)
    {
        return ZelExtensionHeaderAssign(x, src) != nullptr;
    }
    static void Destroy(ZelExtensionHeader *x) { ZelExtensionHeaderDestruct(x); }
};

struct MasterKeyTraits {
    using Type = ZelMasterKey;
    static bool Copy(ZelMasterKey *slot, const ZelMasterKey *src) { return ZelMasterKeyConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelMasterKey *x, const ZelMasterKey *src) { return ZelMasterKeyAssign(x, src) != nullptr; }
    static void Destroy(ZelMasterKey *x) { ZelMasterKeyDestruct(x); }
};

struct ComponentTraits {
    using Type = ZelComponent;
    static bool Copy(ZelComponent *slot, const ZelComponent *src) { return ZelComponentConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelComponent *x, const ZelComponent *src) { return ZelComponentAssign(x, src) != nullptr; }
    static void Destroy(ZelComponent *x) { ZelComponentDestruct(x); }
};

struct PayloadTraits {
    using Type = ZelPayload;
    static bool Copy(ZelPayload *slot, const ZelPayload *src)
    {
        slot->payloadType = src->payloadType;
        ZelMediaConstructCopy(&slot->media, &src->media);
        return true;
    }
    static bool Assign(ZelPayload *x, const ZelPayload *src)
    {
        x->payloadType = src->payloadType;
        ZelMediaAssign(&x->media, &src->media);
        return true;
    }
    static void Destroy(ZelPayload *x) { ZelMediaDestruct(&x->media); }
};

struct MediaKeyTraits {
    using Type = ZelMedia;
    static bool Copy(ZelMedia *slot, const ZelMedia *src) { return ZelMediaConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelMedia *x, const ZelMedia *src) { return ZelMediaAssign(x, src) != nullptr; }
    static void Destroy(ZelMedia *x) { ZelMediaDestruct(x); }
    // Needed because media serve as map keys. It has to agree with ZelMediaKeyHash: two media that
    // compare equal must hash alike, or a lookup would search the wrong bucket.
    static bool Equal(const ZelMedia *a, const ZelMedia *b) { return ZelMediaEqual(a, b); }
};

// A connection holds two maps whose list sentinels live inside its record; the vector of
// connections exchanges elements with this instead of by their bytes.
struct ConnectionTraits {
    using Type = ZelConnection;
    static bool Copy(ZelConnection *slot, const ZelConnection *src)
    {
        return ZelConnectionConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelConnection *x, const ZelConnection *src) { return ZelConnectionAssign(x, src) != nullptr; }
    static void Destroy(ZelConnection *x) { ZelConnectionDestruct(x); }
    static void Swap(ZelConnection *a, ZelConnection *b) { ZelConnectionSwap(a, b); }
};

// Key and value are wiped before their storage goes back or is reused.
void WipeString(ZelString *s)
{
    // Wipes the whole capacity rather than the current length, so bytes left behind by a longer
    // earlier value go too. A string without a buffer has nothing to wipe.
    if (s->capacity != 0 && s->buf != nullptr) ZelCryptoWipe(s->buf, s->capacity);
}

// The wipe has to come first, since after the destruct the buffer no longer belongs to the string
// and may not be written.
void DestroySecret(ZelString *s)
{
    WipeString(s);
    ZelStringDestruct(s);
}

// A map that was moved byte for byte still points at the sentinel of its old place:
// its end nodes and its empty buckets are pointed at its own sentinel again.
template <class Map>
void Rebase(Map *map, ZelListLink *old)
{
    // By now the map's bytes are at their new place, so this is the new sentinel; old is used
    // purely as an address to compare with and is not read through.
    ZelListLink *sentinel = &map->list.sentinel;
    // An empty list's sentinel pointed at itself, so after the byte move it still holds the old
    // address. That is how an empty map is told from one with nodes, and it must then link to
    // itself again.
    if (sentinel->next == old) {
        sentinel->next = sentinel->prev = sentinel;
    } else {
        // With nodes present, the sentinel's own links are right, as the nodes did not move. It is
        // the first node's prev and the last node's next that still name the old sentinel.
        sentinel->next->prev = sentinel;
        sentinel->prev->next = sentinel;
    }
    // An empty bucket is marked by a head equal to the sentinel. Left at the old address, it would
    // look occupied and a lookup would walk into another map's record.
    for (auto *b = map->buckets.begin; b != map->buckets.end; ++b) {
        if (b->head == old) b->head = sentinel;
    }
}

// A null text becomes an empty string, so on success the output is a constructed string in either
// case and callers can destruct it without asking whether a text was given.
bool CopyStringIf(ZelString *out, const char *text, ZelAllocator *allocator)
{
    return ZelStringConstructCStr(out, text != nullptr ? text : "", allocator) != nullptr;
}

// A record of the allocator's, built by construct (which returns NULL on failure).
template <class Record, class Construct>
Record *NewRecord(ZelAllocator *allocator, Construct construct)
{
    auto *record = static_cast<Record *>(ZelAllocatorAllocate(allocator, sizeof(Record)));
    if (record == nullptr) return nullptr;
    // When construct fails, the storage goes back without a destruct, so construct must already
    // have released whatever it had built inside the record.
    if (!construct(record)) {
        ZelAllocatorDeallocate(allocator, record, sizeof(Record));
        return nullptr;
    }
    return record;
}

template <class Record, class Destruct>
void FreeRecord(Record *record, Destruct destruct)
{
    if (record == nullptr) return;
    // The allocator is read before the destruct because it is stored in the record being torn
    // down. It must be the one the storage came from, which is why the callers of NewRecord store
    // that same allocator in the record.
    ZelAllocator *allocator = record->allocator;
    destruct(record);
    ZelAllocatorDeallocate(allocator, record, sizeof(Record));
}

// Fills raw storage, so a failure on the second string must undo the first by hand. The given
// allocator is stored instead of the other record's, because FreeRecord later returns the storage
// through it.
ZelComponentAuthentication *CopyAuthentication(ZelComponentAuthentication *record, const ZelComponentAuthentication *other,
                                               ZelAllocator *allocator)
{
    if (ZelStringConstructCopy(&record->method, &other->method) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&record->mode, &other->mode) == nullptr) {
        ZelStringDestruct(&record->method);
        return nullptr;
    }
    record->keyLength = other->keyLength;
    record->tagLength = other->tagLength;
    record->hasMode = other->hasMode;
    record->allocator = allocator;
    return record;
}

ZelComponentEncryption *CopyEncryption(ZelComponentEncryption *record, const ZelComponentEncryption *other,
                                       ZelAllocator *allocator)
{
    if (ZelStringConstructCopy(&record->method, &other->method) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&record->mode, &other->mode) == nullptr) {
        ZelStringDestruct(&record->method);
        return nullptr;
    }
    record->hasMode = other->hasMode;
    record->keyLength = other->keyLength;
    record->allocator = allocator;
    return record;
}

// Null means either that there was nothing to copy or that the copy failed. A caller has to look
// at the other pointer again to tell the two apart.
ZelComponentAuthentication *NewAuthenticationCopy(const ZelComponentAuthentication *other, ZelAllocator *allocator)
{
    if (other == nullptr) return nullptr;
    return NewRecord<ZelComponentAuthentication>(
        allocator, [&](ZelComponentAuthentication *r) { return CopyAuthentication(r, other, allocator) != nullptr; });
}

// Has the same double meaning of null as NewAuthenticationCopy.
ZelComponentEncryption *NewEncryptionCopy(const ZelComponentEncryption *other, ZelAllocator *allocator)
{
    if (other == nullptr) return nullptr;
    return NewRecord<ZelComponentEncryption>(
        allocator, [&](ZelComponentEncryption *r) { return CopyEncryption(r, other, allocator) != nullptr; });
}

ZelSrtpParameters *NewSrtpCopy(const ZelSrtpParameters *other, ZelAllocator *allocator)
{
    if (other == nullptr) return nullptr;
    return NewRecord<ZelSrtpParameters>(allocator, [&](ZelSrtpParameters *r) {
        ZelSrtpParametersConstruct(r, allocator);
        // The assign needs a live vector as its target, hence the construct just before. If it
        // fails, the destruct releases any keys copied so far, and NewRecord then frees the
        // storage.
        if (ZelVector_ZelMasterKeyAssign(&r->masterKeys, &other->masterKeys) != nullptr) return true;
        ZelSrtpParametersDestruct(r);
        return false;
    });
}

// Accepts null, since FreeRecord returns at once for it; connections without SRTP rely on that.
void FreeSrtp(ZelSrtpParameters *srtp)
{
    FreeRecord(srtp, ZelSrtpParametersDestruct);
}

// Empties the payloads and both maps; the payloads are then not valid.
void ResetPayloads(ZelConnection *c)
{
    ZelVector_ZelPayloadClear(&c->payloads);
    ZelUnordered_ZelUint__ZelMediaClear(&c->payloadTypeToMedia);
    ZelUnordered_ZelMedia__ZelUintClear(&c->mediaToPayloadType);
    // Cleared here so that a setter which stops halfway leaves the flag down; the setters raise it
    // as their last step.
    c->payloadsValid = false;
}

} // namespace

extern "C" {

ZEL_VECTOR_DEFINE(ZelExtensionHeader, ExtensionHeaderTraits, kFile)
ZEL_VECTOR_DEFINE(ZelMasterKey, MasterKeyTraits, kFile)
ZEL_VECTOR_DEFINE(ZelComponent, ComponentTraits, kFile)
ZEL_VECTOR_DEFINE(ZelPayload, PayloadTraits, kFile)
ZEL_VECTOR_DEFINE(ZelConnection, ConnectionTraits, kFile)

} // extern "C"

// The two maps mirror each other: media are the values of the first and the keys of the second.
// MediaKeyTraits serves both roles, and its Equal matters for the second.
ZEL_UNORDERED_DEFINE(ZelUint, ZelMedia, ::zel::PlainTraits<ZelUint>, MediaKeyTraits, "MediaTransport/ZelConnection")
ZEL_UNORDERED_DEFINE(ZelMedia, ZelUint, MediaKeyTraits, ::zel::PlainTraits<ZelUint>, "MediaTransport/ZelConnection")

extern "C" {

// The payload type is its own hash, so distinct payload types never share a hash value.
ZelUint ZelPayloadTypeHash(const ZelUint *payloadType)
{
    return *payloadType;
}

ZelUint ZelMediaKeyHash(const ZelMedia *media)
{
    return ZelMediaHash(media);
}

// Returns a pointer into the map's own entry, or null when the payload type is absent. It is not a
// copy: the caller must not destruct it or keep it after the entry is gone.
ZelMedia *ZelUnordered_ZelUint__ZelMediaGet(const ZelUnordered_ZelUint__ZelMedia *map, ZelUint payloadType)
{
    auto it = ZelUnordered_ZelUint__ZelMediaFind(map, &payloadType);
    auto end = ZelUnordered_ZelUint__ZelMediaEnd(map);
    if (ZelUnordered_ZelUint__ZelMediaIteratorEqual(&it, &end)) return nullptr;
    return &ZelUnordered_ZelUint__ZelMediaIteratorContentOf(&it)->second;
}

ZelUint *ZelUnordered_ZelMedia__ZelUintGet(const ZelUnordered_ZelMedia__ZelUint *map, const ZelMedia *media)
{
    auto it = ZelUnordered_ZelMedia__ZelUintFind(map, media);
    auto end = ZelUnordered_ZelMedia__ZelUintEnd(map);
    if (ZelUnordered_ZelMedia__ZelUintIteratorEqual(&it, &end)) return nullptr;
    return &ZelUnordered_ZelMedia__ZelUintIteratorContentOf(&it)->second;
}

// Searches by value, which the map has no index for, so it walks the entries one by one. If
// several payload types carry an equal media, the first in iteration order wins; without a match
// the result is ZEL_PAYLOAD_TYPE_NONE.
ZelUint ZelUnordered_ZelUint__ZelMediaFindKey(const ZelUnordered_ZelUint__ZelMedia *map, const ZelMedia *media)
{
    for (auto it = ZelUnordered_ZelUint__ZelMediaBegin(map), end = ZelUnordered_ZelUint__ZelMediaEnd(map);
         !ZelUnordered_ZelUint__ZelMediaIteratorEqual(&it, &end); it = ZelUnordered_ZelUint__ZelMediaIteratorNext(&it)) {
        const ZelPair_ZelUint__ZelMedia *pair = ZelUnordered_ZelUint__ZelMediaIteratorContentOf(&it);
        if (ZelMediaEqual(&pair->second, media)) return pair->first;
    }
    return ZEL_PAYLOAD_TYPE_NONE;
}

// Extension headers.

ZelExtensionHeader *ZelExtensionHeaderConstruct(ZelExtensionHeader *header, const char *uri, ZelUint32 id,
                                                ZelMediaDirection direction, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&header->uri, uri, allocator) == nullptr) return nullptr;
    header->id = id;
    header->direction = direction;
    return header;
}

ZelExtensionHeader *ZelExtensionHeaderConstructCopy(ZelExtensionHeader *header, const ZelExtensionHeader *other)
{
    if (ZelStringConstructCopy(&header->uri, &other->uri) == nullptr) return nullptr;
    header->id = other->id;
    header->direction = other->direction;
    return header;
}

ZelExtensionHeader *ZelExtensionHeaderAssign(ZelExtensionHeader *header, const ZelExtensionHeader *other)
{
    // The string is the one step here that can fail, so it goes first; on failure id and direction
    // still hold their old values.
    if (ZelStringAssign(&header->uri, &other->uri) == nullptr) return nullptr;
    header->id = other->id;
    header->direction = other->direction;
    return header;
}

void ZelExtensionHeaderDestruct(ZelExtensionHeader *header)
{
    ZelStringDestruct(&header->uri);
}

ZelMediaDirection ZelExtensionHeaderGetDirection(const ZelExtensionHeader *header)
{
    return header->direction;
}

ZelBool ZelExtensionHeaderSetDirection(ZelExtensionHeader *header, ZelMediaDirection direction)
{
    header->direction = direction;
    return true;
}

// Master keys and SRTP parameters.

ZelMasterKey *ZelMasterKeyConstruct(ZelMasterKey *key, const void *saltBytes, ZelUint32 saltLength, const void *keyBytes,
                                    ZelUint32 keyLength, ZelAllocator *allocator)
{
    // Salt and key are binary and may contain zero bytes, so they are built from an explicit
    // length and not up to a terminator.
    if (ZelStringConstructCStrLen(&key->salt, static_cast<const char *>(saltBytes), saltLength, allocator) == nullptr)
        return nullptr;
    if (ZelStringConstructCStrLen(&key->key, static_cast<const char *>(keyBytes), keyLength, allocator) == nullptr) {
        DestroySecret(&key->salt);
        return nullptr;
    }
    // The key starts without an MKI: an empty string, hasMki false and a length of 0. Failing here
    // means wiping both secrets already copied, not merely freeing them.
    if (ZelStringConstructDefault(&key->mki, allocator) == nullptr) {
        DestroySecret(&key->key);
        DestroySecret(&key->salt);
        return nullptr;
    }
    key->saltLength = saltLength;
    key->keyLength = keyLength;
    key->keyDerivationRate = 0;
    key->hasMki = false;
    key->mkiLength = 0;
    key->replayWindowSize = 0;
    key->lifetime = 0;
    key->allocator = allocator;
    return key;
}

// Each failure unwinds what was built before it, wiping salt and key on the way, so that no secret
// stays behind in freed memory. The new key also takes over the other key's allocator.
ZelMasterKey *ZelMasterKeyConstructCopy(ZelMasterKey *key, const ZelMasterKey *other)
{
    if (ZelStringConstructCopy(&key->salt, &other->salt) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&key->key, &other->key) == nullptr) {
        DestroySecret(&key->salt);
        return nullptr;
    }
    if (ZelStringConstructCopy(&key->mki, &other->mki) == nullptr) {
        DestroySecret(&key->key);
        DestroySecret(&key->salt);
        return nullptr;
    }
    key->saltLength = other->saltLength;
    key->keyLength = other->keyLength;
    key->keyDerivationRate = other->keyDerivationRate;
    key->hasMki = other->hasMki;
    key->mkiLength = other->mkiLength;
    key->replayWindowSize = other->replayWindowSize;
    key->lifetime = other->lifetime;
    key->allocator = other->allocator;
    return key;
}

ZelMasterKey *ZelMasterKeyAssign(ZelMasterKey *key, const ZelMasterKey *other)
{
    // Without this test a self-assignment would needlessly build and wipe a second set of secrets.
    if (key == other) return key;
    // The copies are made first, on the key's own allocator; the old secrets are wiped and
    // freed only once nothing can fail any more.
    ZelMasterKey fresh;
    if (ZelStringConstructCStrLen(&fresh.salt, ZelStringCStr(&other->salt), ZelStringLength(&other->salt),
                                  key->allocator) == nullptr)
        return nullptr;
    if (ZelStringConstructCStrLen(&fresh.key, ZelStringCStr(&other->key), ZelStringLength(&other->key),
                                  key->allocator) == nullptr) {
        DestroySecret(&fresh.salt);
        return nullptr;
    }
    if (ZelStringConstructCStrLen(&fresh.mki, ZelStringCStr(&other->mki), ZelStringLength(&other->mki),
                                  key->allocator) == nullptr) {
        DestroySecret(&fresh.key);
        DestroySecret(&fresh.salt);
        return nullptr;
    }
    fresh.saltLength = other->saltLength;
    fresh.keyLength = other->keyLength;
    fresh.keyDerivationRate = other->keyDerivationRate;
    fresh.hasMki = other->hasMki;
    fresh.mkiLength = other->mkiLength;
    fresh.replayWindowSize = other->replayWindowSize;
    fresh.lifetime = other->lifetime;
    fresh.allocator = key->allocator;
    // Past this point nothing can fail. The plain struct copy that follows hands the three new
    // strings to the key, so fresh must not be destructed; doing so would wipe and free buffers
    // the key now owns.
    ZelMasterKeyDestruct(key);
    *key = fresh;
    return key;
}

void ZelMasterKeyDestruct(ZelMasterKey *key)
{
    DestroySecret(&key->salt);
    DestroySecret(&key->key);
    ZelStringDestruct(&key->mki);
}

// Each missing protection needs its own permission bit in allowed, except RTCP authentication,
// which no bit can waive. With unencrypted RTP and the other three protections on,
// ZEL_SRTP_ALLOW_UNENCRYPTED_SRTP alone gives true; with rtcpAuthenticated false the result is
// false whatever allowed holds.
ZelBool ZelSrtpProtectionAllowed(ZelBool rtpEncrypted, ZelBool rtcpEncrypted, ZelBool rtpAuthenticated, ZelBool rtcpAuthenticated,
                                 ZelUint32 allowed)
{
    return (rtpEncrypted || (allowed & ZEL_SRTP_ALLOW_UNENCRYPTED_SRTP) != 0) &&
           (rtcpEncrypted || (allowed & ZEL_SRTP_ALLOW_UNENCRYPTED_SRTCP) != 0) &&
           (rtpAuthenticated || (allowed & ZEL_SRTP_ALLOW_UNAUTHENTICATED_SRTP) != 0) && rtcpAuthenticated;
}

ZelSrtpParameters *ZelSrtpParametersConstruct(ZelSrtpParameters *srtp, ZelAllocator *allocator)
{
    // Starts with no master keys; NewSrtpCopy fills the vector afterwards.
    ZelVector_ZelMasterKeyConstruct(&srtp->masterKeys, allocator);
    srtp->allocator = allocator;
    return srtp;
}

void ZelSrtpParametersDestruct(ZelSrtpParameters *srtp)
{
    ZelVector_ZelMasterKeyDestruct(&srtp->masterKeys);
}

// Components.

ZelComponentAuthentication *ZelComponentAuthenticationConstruct(ZelComponentAuthentication *record, const char *method,
                                                                ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&record->method, method, allocator) == nullptr) return nullptr;
    ZelStringConstructDefault(&record->mode, allocator);
    record->keyLength = 0;
    record->tagLength = 0;
    record->hasMode = false;
    record->allocator = allocator;
    return record;
}

void ZelComponentAuthenticationDestruct(ZelComponentAuthentication *record)
{
    ZelStringDestruct(&record->method);
    ZelStringDestruct(&record->mode);
}

ZelComponentEncryption *ZelComponentEncryptionConstruct(ZelComponentEncryption *record, const char *method,
                                                        ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&record->method, method, allocator) == nullptr) return nullptr;
    ZelStringConstructDefault(&record->mode, allocator);
    record->hasMode = false;
    record->keyLength = 0;
    record->allocator = allocator;
    return record;
}

void ZelComponentEncryptionDestruct(ZelComponentEncryption *record)
{
    ZelStringDestruct(&record->method);
    ZelStringDestruct(&record->mode);
}

ZelComponent *ZelComponentConstruct(ZelComponent *component, ZelUint32 id, const ZelVector_ZelTransportAddress *addresses,
                                    ZelAllocator *allocator)
{
    // A null address list means a component without addresses. Given a list, the component takes
    // its own copy, so the caller keeps ownership of the one passed in.
    if (addresses != nullptr) {
        if (ZelVector_ZelTransportAddressConstructCopy(&component->addresses, addresses) == nullptr) return nullptr;
    } else {
        ZelVector_ZelTransportAddressConstruct(&component->addresses, allocator);
    }
    component->id = id;
    // Null records mean that no authentication or encryption has been set; the setters below
    // create them on first use.
    component->authentication = nullptr;
    component->encryption = nullptr;
    component->allocator = allocator;
    return component;
}

ZelComponent *ZelComponentConstructCopy(ZelComponent *component, const ZelComponent *other)
{
    // Records, storage and the new component all go by the other component's allocator, so each
    // FreeRecord later returns memory to where it came from.
    ZelAllocator *allocator = other->allocator;
    ZelComponentAuthentication *authentication = NewAuthenticationCopy(other->authentication, allocator);
    // A null copy counts as a failure only if there was a record to copy.
    if (other->authentication != nullptr && authentication == nullptr) return nullptr;
    ZelComponentEncryption *encryption = NewEncryptionCopy(other->encryption, allocator);
    if (other->encryption != nullptr && encryption == nullptr) {
        FreeRecord(authentication, ZelComponentAuthenticationDestruct);
        return nullptr;
    }
    // The component's own fields are written after this last step that can fail; until then the
    // two records are held in locals and freed from there.
    if (ZelVector_ZelTransportAddressConstructCopy(&component->addresses, &other->addresses) == nullptr) {
        FreeRecord(authentication, ZelComponentAuthenticationDestruct);
        FreeRecord(encryption, ZelComponentEncryptionDestruct);
        return nullptr;
    }
    component->id = other->id;
    component->authentication = authentication;
    component->encryption = encryption;
    component->allocator = allocator;
    return component;
}

ZelComponent *ZelComponentAssign(ZelComponent *component, const ZelComponent *other)
{
    if (component == other) return component;
    // Everything new is built before anything of the component changes.
    ZelComponent fresh;
    // The copy carries the other component's allocator, so after the assignment the component uses
    // that one and no longer its own.
    if (ZelComponentConstructCopy(&fresh, other) == nullptr) return nullptr;
    // The old contents are released before the struct copy overwrites the pointers to them.
    // Ownership then passes from fresh to the component, which is why fresh is not destructed.
    ZelComponentDestruct(component);
    *component = fresh;
    return component;
}

void ZelComponentDestruct(ZelComponent *component)
{
    FreeRecord(component->authentication, ZelComponentAuthenticationDestruct);
    FreeRecord(component->encryption, ZelComponentEncryptionDestruct);
    ZelVector_ZelTransportAddressDestruct(&component->addresses);
}

// Creates the encryption record if there is none, otherwise updates it in place. A null method is
// stored as an empty string; a null mode leaves the record's mode and hasMode as they were. On
// false the component is unchanged.
ZelBool ZelComponentSetEncryption(ZelComponent *component, const char *method, const char *mode, ZelUint32 keyLength)
{
    // The new strings are swapped into the record below, so they are made with the allocator the
    // record already uses, or with the one a new record will get.
    ZelAllocator *allocator = component->encryption != nullptr ? component->encryption->allocator : component->allocator;
    ZelString newMethod, newMode;
    if (!CopyStringIf(&newMethod, method, allocator)) return false;
    if (!CopyStringIf(&newMode, mode, allocator)) {
        ZelStringDestruct(&newMethod);
        return false;
    }
    ZelComponentEncryption *record = component->encryption;
    if (record == nullptr) {
        // The record starts with an empty method because the real one is already at hand in
        // newMethod and is swapped in below, a step that cannot fail.
        record = NewRecord<ZelComponentEncryption>(
            allocator, [&](ZelComponentEncryption *r) { return ZelComponentEncryptionConstruct(r, "", allocator) != nullptr; });
        if (record == nullptr) {
            ZelStringDestruct(&newMethod);
            ZelStringDestruct(&newMode);
            return false;
        }
        component->encryption = record;
    }
    // After the swap newMethod holds the record's former string, so the destruct at the end frees
    // the old value and not the new one.
    std::swap(record->method, newMethod);
    // Without a mode, newMode is still the empty string built above, and the destruct at the end
    // releases that one.
    if (mode != nullptr) {
        std::swap(record->mode, newMode);
        record->hasMode = true;
    }
    record->keyLength = keyLength;
    ZelStringDestruct(&newMethod);
    ZelStringDestruct(&newMode);
    return true;
}

// Follows the same steps as ZelComponentSetEncryption, with a tag length in addition: build both
// strings, find or create the record, swap, then release the old strings. Null method and null
// mode are treated alike in both.
ZelBool ZelComponentSetAuthentication(ZelComponent *component, const char *method, const char *mode, ZelUint32 keyLength,
                                      ZelUint32 tagLength)
{
    ZelAllocator *allocator =
        component->authentication != nullptr ? component->authentication->allocator : component->allocator;
    ZelString newMethod, newMode;
    if (!CopyStringIf(&newMethod, method, allocator)) return false;
    if (!CopyStringIf(&newMode, mode, allocator)) {
        ZelStringDestruct(&newMethod);
        return false;
    }
    ZelComponentAuthentication *record = component->authentication;
    if (record == nullptr) {
        record = NewRecord<ZelComponentAuthentication>(allocator, [&](ZelComponentAuthentication *r) {
            return ZelComponentAuthenticationConstruct(r, "", allocator) != nullptr;
        });
        if (record == nullptr) {
            ZelStringDestruct(&newMethod);
            ZelStringDestruct(&newMode);
            return false;
        }
        component->authentication = record;
    }
    // From here on there are just swaps and plain stores, so the record cannot end up with a new
    // method beside an old key length.
    std::swap(record->method, newMethod);
    if (mode != nullptr) {
        std::swap(record->mode, newMode);
        record->hasMode = true;
    }
    record->keyLength = keyLength;
    record->tagLength = tagLength;
    ZelStringDestruct(&newMethod);
    ZelStringDestruct(&newMode);
    return true;
}

// Connections.

ZelConnection *ZelConnectionConstruct(ZelConnection *c, ZelUint32 id, ZelMediaType mediaType, ZelUint32 profile,
                                      ZelAllocator *allocator)
{
    // The maps come first because a failure then has at most one other map to undo; no other
    // member has been constructed yet.
    if (ZelUnordered_ZelUint__ZelMediaConstruct(&c->payloadTypeToMedia, ZelPayloadTypeHash, 0, allocator, allocator) ==
        nullptr)
        return nullptr;
    if (ZelUnordered_ZelMedia__ZelUintConstruct(&c->mediaToPayloadType, ZelMediaKeyHash, 0, allocator, allocator) ==
        nullptr) {
        ZelUnordered_ZelUint__ZelMediaDestruct(&c->payloadTypeToMedia);
        return nullptr;
    }
    c->id = id;
    c->mediaType = mediaType;
    ZelStringConstructDefault(&c->username, allocator);
    ZelStringConstructDefault(&c->password, allocator);
    c->profile = profile;
    ZelVector_ZelComponentConstruct(&c->components, allocator);
    ZelVector_ZelPayloadConstruct(&c->payloads, allocator);
    ZelVector_ZelFeedbackMessageConstruct(&c->feedbackMessages, allocator);
    ZelVector_ZelExtensionHeaderConstruct(&c->extensionHeaders, allocator);
    c->srtp = nullptr;
    c->optional = false;
    c->noBandwidthFeedback = false;
    // Header extensions and RTCP multiplexing are on unless changed later, while the other flags
    // start false.
    c->useExtensionHeaders = true;
    c->rtcpMux = true;
    c->hasExtensionHeaders = false;
    c->hasFeedbackMessages = false;
    c->payloadsValid = false;
    c->hasUsername = false;
    c->hasPassword = false;
    c->allocator = allocator;
    return c;
}

ZelConnection *ZelConnectionConstructCopy(ZelConnection *c, const ZelConnection *other)
{
    // Built on an empty connection of the other's allocator, so that one teardown undoes any
    // failure.
    if (ZelConnectionConstruct(c, other->id, other->mediaType, other->profile, other->allocator) == nullptr) return nullptr;
    // The assign works on live members, which the construct above has provided. If it stops
    // halfway, each member is still valid, whether already copied or still empty, and can be
    // destructed.
    if (ZelConnectionAssign(c, other) == nullptr) {
        ZelConnectionDestruct(c);
        return nullptr;
    }
    return c;
}

// Works member by member, so a null result can leave the connection with some members new and
// others old. The plain fields at the end are not touched in that case. ZelConnectionConstructCopy
// discards such a half-copied connection.
ZelConnection *ZelConnectionAssign(ZelConnection *c, const ZelConnection *other)
{
    if (c == other) return c;
    if (ZelStringAssign(&c->username, &other->username) == nullptr) return nullptr;
    if (ZelStringAssign(&c->password, &other->password) == nullptr) return nullptr;
    if (ZelVector_ZelComponentAssign(&c->components, &other->components) == nullptr) return nullptr;
    if (ZelVector_ZelPayloadAssign(&c->payloads, &other->payloads) == nullptr) return nullptr;
    if (ZelUnordered_ZelUint__ZelMediaAssign(&c->payloadTypeToMedia, &other->payloadTypeToMedia) == nullptr) return nullptr;
    if (ZelUnordered_ZelMedia__ZelUintAssign(&c->mediaToPayloadType, &other->mediaToPayloadType) == nullptr) return nullptr;
    if (ZelVector_ZelFeedbackMessageAssign(&c->feedbackMessages, &other->feedbackMessages) == nullptr) return nullptr;
    if (ZelVector_ZelExtensionHeaderAssign(&c->extensionHeaders, &other->extensionHeaders) == nullptr) return nullptr;
    // The other connection may have no SRTP at all; any parameters held here then have to go, or
    // the copy would keep keys its source does not have.
    if (other->srtp == nullptr) {
        FreeSrtp(c->srtp);
        c->srtp = nullptr;
    } else if (!ZelConnectionSetSrtp(c, other->srtp)) {
        return nullptr;
    }
    c->id = other->id;
    c->mediaType = other->mediaType;
    c->profile = other->profile;
    c->optional = other->optional;
    c->noBandwidthFeedback = other->noBandwidthFeedback;
    c->useExtensionHeaders = other->useExtensionHeaders;
    c->rtcpMux = other->rtcpMux;
    c->hasExtensionHeaders = other->hasExtensionHeaders;
    c->hasFeedbackMessages = other->hasFeedbackMessages;
    c->payloadsValid = other->payloadsValid;
    c->hasUsername = other->hasUsername;
    c->hasPassword = other->hasPassword;
    c->allocator = other->allocator;
    return c;
}

void ZelConnectionDestruct(ZelConnection *c)
{
    // Frees the SRTP record with its vector of master keys, whose salts and keys are wiped on the
    // way by ZelMasterKeyDestruct.
    FreeSrtp(c->srtp);
    c->srtp = nullptr;
    ZelVector_ZelComponentDestruct(&c->components);
    ZelVector_ZelPayloadDestruct(&c->payloads);
    ZelUnordered_ZelUint__ZelMediaDestruct(&c->payloadTypeToMedia);
    ZelUnordered_ZelMedia__ZelUintDestruct(&c->mediaToPayloadType);
    ZelVector_ZelFeedbackMessageDestruct(&c->feedbackMessages);
    ZelVector_ZelExtensionHeaderDestruct(&c->extensionHeaders);
    ZelStringDestruct(&c->username);
    ZelStringDestruct(&c->password);
}

void ZelConnectionSwap(ZelConnection *a, ZelConnection *b)
{
    if (a == b) return;
    // A raw byte buffer instead of a ZelConnection: the exchange moves ownership without
    // constructing, copying or destructing anything, so it allocates nothing and cannot fail.
    alignas(ZelConnection) unsigned char t[sizeof(ZelConnection)];
    std::memcpy(t, a, sizeof(ZelConnection));
    std::memcpy(static_cast<void *>(a), b, sizeof(ZelConnection));
    std::memcpy(static_cast<void *>(b), t, sizeof(ZelConnection));
    // Each map now lies in the other record but still links to the sentinel it left. If a had
    // three media and b none, a's map now names b's sentinel and is closed on itself, while the
    // end nodes of b's map are turned from a's sentinel to b's.
    Rebase(&a->payloadTypeToMedia, &b->payloadTypeToMedia.list.sentinel);
    Rebase(&a->mediaToPayloadType, &b->mediaToPayloadType.list.sentinel);
    Rebase(&b->payloadTypeToMedia, &a->payloadTypeToMedia.list.sentinel);
    Rebase(&b->mediaToPayloadType, &a->mediaToPayloadType.list.sentinel);
}

// Gives the first component with this id, or null. The pointer leads into the connection's vector,
// so it must not be kept across a change to the components, and it can be written through although
// the connection is const.
ZelComponent *ZelConnectionGetComponent(const ZelConnection *c, ZelUint32 id)
{
    for (ZelComponent *p = c->components.begin; p != c->components.end; ++p) {
        if (p->id == id) return p;
    }
    return nullptr;
}

// Takes payload types as given and tolerates repeats. For 96 with A, 96 with B and 97 with A, the
// vector keeps all three, the forward map holds 96 to A and 97 to A, and the reverse map holds A
// to 96. The argument must not be the connection's own vector, which is emptied first.
ZelBool ZelConnectionSetPayloads(ZelConnection *c, const ZelVector_ZelPayload *payloads)
{
    ResetPayloads(c);
    if (ZelVector_ZelPayloadAssign(&c->payloads, payloads) == nullptr) return false;
    for (const ZelPayload *p = c->payloads.begin; p != c->payloads.end; ++p) {
        const ZelPair_ZelUint__ZelMedia forward = {p->payloadType, p->media};
        const auto in = ZelUnordered_ZelUint__ZelMediaInsert(&c->payloadTypeToMedia, &forward);
        // A null node means that the insert failed, unlike a repeated key, which is reported
        // through inserted being false.
        if (in.iterator.node == nullptr) return false;
        if (!in.inserted) continue; // a repeated payload type keeps its first media
        const ZelPair_ZelMedia__ZelUint backward = {p->media, p->payloadType};
        // An equal media already mapped keeps its first payload type.
        if (ZelUnordered_ZelMedia__ZelUintInsert(&c->mediaToPayloadType, &backward).iterator.node == nullptr) return false;
    }
    c->payloadsValid = true;
    return true;
}

// Numbers the media itself from 1 in list order, so A, B, C become 1, 2, 3. Unlike
// ZelConnectionSetPayloads it refuses repeats: for A, A the second reverse insert finds A already
// mapped to 1, and everything is emptied again.
ZelBool ZelConnectionSetMedia(ZelConnection *c, const ZelVector_ZelMedia *medias)
{
    ResetPayloads(c);
    ZelUint payloadType = 1;
    for (const ZelMedia *m = medias->begin; m != medias->end; ++m, ++payloadType) {
        const ZelPayload payload = {payloadType, *m};
        const ZelPair_ZelUint__ZelMedia forward = {payloadType, *m};
        const ZelPair_ZelMedia__ZelUint backward = {*m, payloadType};
        // Asking for inserted covers both a failed insert and a key already present. The forward
        // key is fresh each time round, so a repeat can show up only in the reverse map.
        if (!ZelVector_ZelPayloadPushBack(&c->payloads, &payload) ||
            !ZelUnordered_ZelUint__ZelMediaInsert(&c->payloadTypeToMedia, &forward).inserted ||
            !ZelUnordered_ZelMedia__ZelUintInsert(&c->mediaToPayloadType, &backward).inserted) {
            ResetPayloads(c);
            return false;
        }
    }
    c->payloadsValid = true;
    return true;
}

// Replaces the numbering while the list of payloads stays: with A at 1 and a map of 96 to A, the
// payload becomes 96. The map may hold media that no payload uses, but each payload's media must
// be in it.
ZelBool ZelConnectionSetPayloadTypeMap(ZelConnection *c, const ZelUnordered_ZelUint__ZelMedia *map)
{
    if (ZelUnordered_ZelUint__ZelMediaAssign(&c->payloadTypeToMedia, map) == nullptr) return false;
    // The reverse map is rebuilt from nothing, since entries of the old numbering would block the
    // new ones from being inserted.
    ZelUnordered_ZelMedia__ZelUintClear(&c->mediaToPayloadType);
    for (auto it = ZelUnordered_ZelUint__ZelMediaBegin(map), end = ZelUnordered_ZelUint__ZelMediaEnd(map);
         !ZelUnordered_ZelUint__ZelMediaIteratorEqual(&it, &end); it = ZelUnordered_ZelUint__ZelMediaIteratorNext(&it)) {
        const ZelPair_ZelUint__ZelMedia *pair = ZelUnordered_ZelUint__ZelMediaIteratorContentOf(&it);
        const ZelPair_ZelMedia__ZelUint backward = {pair->second, pair->first};
        // Two payload types for an equal media, such as 96 and 97 both for A, would make the
        // reverse lookup ambiguous, so the second one ends the call with false.
        if (!ZelUnordered_ZelMedia__ZelUintInsert(&c->mediaToPayloadType, &backward).inserted) return false;
    }
    for (ZelPayload *p = c->payloads.begin; p != c->payloads.end; ++p) {
        const ZelUint *payloadType = ZelUnordered_ZelMedia__ZelUintGet(&c->mediaToPayloadType, &p->media);
        // A payload whose media the map lacks ends the call. Payloads earlier in the list have by
        // then taken their new types, so false does not mean that nothing changed.
        if (payloadType == nullptr) return false;
        p->payloadType = *payloadType;
    }
    return true;
}

// Copies into a vector the caller has constructed and goes on owning; null means that the copy
// failed.
ZelVector_ZelPayload *ZelConnectionGetPayloads(const ZelConnection *c, ZelVector_ZelPayload *out)
{
    return ZelVector_ZelPayloadAssign(out, &c->payloads);
}

ZelVector_ZelMedia *ZelConnectionGetMedia(const ZelConnection *c, ZelVector_ZelMedia *out)
{
    ZelVector_ZelMediaClear(out);
    // Room for all media is reserved up front, one for each payload, so the appends that follow
    // need not grow the vector. Repeated media are kept, in payload order.
    if (!ZelVector_ZelMediaReserve(out, ZelVector_ZelPayloadSize(&c->payloads))) return nullptr;
    for (const ZelPayload *p = c->payloads.begin; p != c->payloads.end; ++p) {
        if (!ZelVector_ZelMediaPushBack(out, &p->media)) return nullptr;
    }
    return out;
}

// Null removes the parameters and succeeds. Otherwise the connection takes its own copy and the
// caller keeps the original.
ZelBool ZelConnectionSetSrtp(ZelConnection *c, const ZelSrtpParameters *srtp)
{
    if (srtp == nullptr) {
        FreeSrtp(c->srtp);
        c->srtp = nullptr;
        return true;
    }
    // The copy is made before the old parameters are freed, so a failure leaves them in force, and
    // passing the connection's own srtp works as well.
    ZelSrtpParameters *fresh = NewSrtpCopy(srtp, c->allocator);
    if (fresh == nullptr) return false;
    FreeSrtp(c->srtp);
    c->srtp = fresh;
    return true;
}

} // extern "C"
