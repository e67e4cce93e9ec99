/*
 * Converts session descriptions between their schema types and the signalling model, in both
 * directions, from capabilities down through connections, components, addresses, media and keys. A
 * level's function calls the next one down, mostly through ConvertEach, so an item that cannot be
 * converted is usually left out of its list while its parent survives. The public functions share
 * one contract: a null or false result leaves nothing in out to destruct, and a good result is the
 * caller's to destruct. Optional members are read behind presence bits. Nothing is kept here
 * between calls.
 */
#include "Msdl/ZelMsdlTranslation.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Utils/ZelBase64.h"

namespace {

const char kFile[] = "Msdl/ZelMsdlTranslation";

// The content group and attribute group of a description value, by the value's type.
#define ZEL_MSDL_PARTS_(T)                                                                                   \
    [[maybe_unused]] inline const ZelMsdl##T##S0Impl *Content(const ZelMsdl##T *x)                                        \
    {                                                                                                      \
        return ZelMsdl##T##S0GetImpl_(&ZelMsdl##T##GetImpl_(x)->content);                                  \
    }                                                                                                      \
    [[maybe_unused]] inline const ZelMsdl##T##AttrsImpl *Attrs(const ZelMsdl##T *x)                                       \
    {                                                                                                      \
        return ZelMsdl##T##AttrsGetImpl_(&ZelMsdl##T##GetImpl_(x)->attributes);                            \
    }
// Each expansion overloads Content and Attrs for one type, so the code below can call them on any
// of these values. The pointers lead into the value and last no longer than it does. The macro
// pastes the ZelMsdl prefix, which is why ZelProtocolProperty has its own PropertyContent.
ZEL_MSDL_PARTS_(Address)
ZEL_MSDL_PARTS_(Encryption)
ZEL_MSDL_PARTS_(Authentication)
ZEL_MSDL_PARTS_(Component)
ZEL_MSDL_PARTS_(FeedbackMessage)
ZEL_MSDL_PARTS_(Media)
ZEL_MSDL_PARTS_(MasterKey)
ZEL_MSDL_PARTS_(Srtp)
ZEL_MSDL_PARTS_(RtpExtensionHeader)
ZEL_MSDL_PARTS_(Connection)
ZEL_MSDL_PARTS_(Capabilities)
#undef ZEL_MSDL_PARTS_

// Presence of an optional member: bit i of the group's first presence word.
template <typename Impl> bool Has(const Impl *impl, unsigned bit) { return ((impl->presence[0] >> bit) & 1u) != 0; }

// Read at the moment of logging and not stored, because the index is -1 until ZelMsdlInitialize
// has run.
ZelInt Category() { return ZelMsdlGetLogCategory(); }

// A view into s without a copy: it must not outlive s or a change to its text.
std::string_view View(const ZelString *s) { return {ZelStringCStr(s), ZelStringLength(s)}; }

// Folds only the ASCII letters A to Z, by adding 32, so 'V' (86) matches 'v' (118) whatever the
// locale is. Other bytes must be identical, and texts of different length are unequal before a
// byte is compared.
bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// The vector operations of the element types that the translation converts into one another.
template <typename V> struct Vec;
// The primary template has no definition, so using ConvertEach on a list type that is not named
// below fails to compile. A new pair of converted types needs a line for both of its lists.
#define ZEL_MSDL_VEC_(T)                                                                                     \
    template <> struct Vec<ZelVector_##T> {                                                                \
        using Item = T;                                                                                    \
        static ZelSizeT Size(const ZelVector_##T *v) { return ZelVector_##T##Size(v); }                    \
        static const T *At(const ZelVector_##T *v, ZelSizeT i) { return ZelVector_##T##At(v, i); }         \
        static void Reserve(ZelVector_##T *v, ZelSizeT n) { ZelVector_##T##Reserve(v, n); }                \
        static void Push(ZelVector_##T *v, const T *x) { ZelVector_##T##PushBack(v, x); }                  \
        static void Destroy(T *x) { T##Destruct(x); }                                                      \
    };
ZEL_MSDL_VEC_(ZelFeedbackMessage)
ZEL_MSDL_VEC_(ZelMsdlFeedbackMessage)
ZEL_MSDL_VEC_(ZelMasterKey)
ZEL_MSDL_VEC_(ZelMsdlMasterKey)
ZEL_MSDL_VEC_(ZelTransportAddress)
ZEL_MSDL_VEC_(ZelMsdlAddress)
ZEL_MSDL_VEC_(ZelComponent)
ZEL_MSDL_VEC_(ZelMsdlComponent)
ZEL_MSDL_VEC_(ZelConnection)
ZEL_MSDL_VEC_(ZelMsdlConnection)
ZEL_MSDL_VEC_(ZelSource)
ZEL_MSDL_VEC_(ZelProtocolSource)
#undef ZEL_MSDL_VEC_

// Every list is built one way: reserved for the input's items, each converted into a
// temporary whose copy is appended, in input order; an item whose conversion fails is left out
// and the walk goes on.
template <typename Out, typename In, typename Convert> void ConvertEach(Out *out, const In *in, Convert convert)
{
    using O = Vec<Out>;
    using I = Vec<In>;
    // out must already be constructed and may already hold items: the room asked for is its
    // present size plus the whole input, an upper bound when items are left out.
    O::Reserve(out, O::Size(out) + I::Size(in));
    for (ZelSizeT i = 0; i < I::Size(in); ++i) {
        typename O::Item item;
        // A converter that returns false must leave item with nothing to destruct, because this
        // skip also passes over Destroy. The converters below keep to that by destructing their
        // own partial result before they report failure.
        if (!convert(&item, I::At(in, i))) continue;
        O::Push(out, &item);
        O::Destroy(&item);
    }
}

const ZelProtocolPropertyS0Impl *PropertyContent(const ZelProtocolProperty *p)
{
    return ZelProtocolPropertyS0GetImpl_(&ZelProtocolPropertyGetImpl_(p)->content);
}

// Protocol properties -> signalling properties, appended in order; false when memory runs out.
bool AppendProperties(ZelVector_ZelProperty *out, const ZelVector_ZelProtocolProperty *in)
{
    // Unlike ConvertEach, the first failure here ends the whole list. Properties appended before
    // it stay in out, and the callers then destruct the object that owns the list.
    if (!ZelVector_ZelPropertyReserve(out, ZelVector_ZelPropertySize(out) + ZelVector_ZelProtocolPropertySize(in)))
        return false;
    for (ZelSizeT i = 0; i < ZelVector_ZelProtocolPropertySize(in); ++i) {
        const ZelProtocolPropertyS0Impl *c = PropertyContent(ZelVector_ZelProtocolPropertyAt(in, i));
        ZelProperty p;
        if (ZelPropertyConstruct(&p, &c->name, &c->value) == nullptr) return false;
        // The result is kept aside so that the temporary is destructed on both outcomes before a
        // failure is reported.
        const bool pushed = ZelVector_ZelPropertyPushBack(out, &p);
        ZelPropertyDestruct(&p);
        if (!pushed) return false;
    }
    return true;
}

// Signalling properties -> a constructed list of protocol properties; false when memory runs out.
bool BuildProtocolProperties(ZelVector_ZelProtocolProperty *out, const ZelVector_ZelProperty *in, ZelAllocator *allocator)
{
    // Constructed before anything can fail, so callers must destruct out after false as well as
    // after true. They rely on this by destructing the list without looking at the result.
    ZelVector_ZelProtocolPropertyConstruct(out, allocator);
    if (!ZelVector_ZelProtocolPropertyReserve(out, ZelVector_ZelPropertySize(in))) return false;
    for (ZelSizeT i = 0; i < ZelVector_ZelPropertySize(in); ++i) {
        const ZelProperty *p = ZelVector_ZelPropertyAt(in, i);
        ZelProtocolProperty q;
        if (ZelProtocolPropertyConstruct(&q, ZelStringCStr(&p->name), ZelStringCStr(&p->value), allocator) == nullptr)
            return false;
        const bool pushed = ZelVector_ZelProtocolPropertyPushBack(out, &q);
        ZelProtocolPropertyDestruct(&q);
        if (!pushed) return false;
    }
    return true;
}

// Appends to a list that its owner has already constructed, whereas BuildMsdlFeedbackMessages
// constructs its out itself. Both return true in every case, since a message that cannot be
// converted is merely left out; the result lets them stand in a chain of conditions.
bool BuildFeedbackMessages(ZelVector_ZelFeedbackMessage *out, const ZelVector_ZelMsdlFeedbackMessage *in,
                           ZelAllocator *allocator)
{
    ConvertEach(out, in, [&](ZelFeedbackMessage *m, const ZelMsdlFeedbackMessage *x) {
        return ZelFeedbackMessageConstructFromMsdl(m, x, allocator) != nullptr;
    });
    return true;
}

bool BuildMsdlFeedbackMessages(ZelVector_ZelMsdlFeedbackMessage *out, const ZelVector_ZelFeedbackMessage *in,
                               ZelAllocator *allocator)
{
    ZelVector_ZelMsdlFeedbackMessageConstruct(out, allocator);
    ConvertEach(out, in, [&](ZelMsdlFeedbackMessage *m, const ZelFeedbackMessage *x) {
        return ZelMsdlFeedbackMessageConstructFromGeneric(m, x, allocator) != nullptr;
    });
    return true;
}

// Whether target is reachable from media through associated media (media itself included).
// Links are only ever added when this is false, so the graph stays acyclic and the walk ends.
bool Reaches(const ZelMedia *media, const ZelMedia *target, int depth = 0)
{
    // Media are compared by reference and not by content, so two equal formats are two separate
    // nodes. With links A to B to C, asking whether A reaches C walks all three and answers true,
    // while asking whether C reaches A ends at C's empty list with false.
    if (media->sp.ref == target->sp.ref) return true;
    if (depth > 64) return true; // deeper than any description holds: refuse the link
    const ZelVector_ZelMedia *assoc = &ZelMediaGetImpl(media)->associatedMedia;
    for (ZelSizeT i = 0; i < ZelVector_ZelMediaSize(assoc); ++i)
        if (Reaches(ZelVector_ZelMediaAt(assoc, i), target, depth + 1)) return true;
    return false;
}

// The media of the first payload with the payload type, or NULL.
const ZelMedia *FindPayload(const ZelVector_ZelPayload *payloads, ZelUint payloadType)
{
    // The first match wins: of two payloads with the same payload type, the later one is not found
    // here. The result points into payloads, so it holds only while that list stays unchanged.
    for (ZelSizeT i = 0; i < ZelVector_ZelPayloadSize(payloads); ++i) {
        const ZelPayload *p = ZelVector_ZelPayloadAt(payloads, i);
        if (p->payloadType == payloadType) return &p->media;
    }
    return nullptr;
}

// One associated media of a payload, by payload type: a type no media has is logged and
// skipped; a link back to the payload itself (directly or through others) would make a
// reference cycle, so it is logged and dropped.
void Associate(ZelPayload *payload, const ZelVector_ZelPayload *payloads, ZelUint payloadType)
{
    ZelMediaImpl *impl = ZelMediaGetImpl(&payload->media);
    const ZelMedia *found = FindPayload(payloads, payloadType);
    if (found == nullptr) {
        ZEL_LOG_ERROR(Category(), kFile, "No media found for associated PT %d with media %s/%d", (int)payloadType,
                      ZelStringCStr(&impl->name), (int)impl->clockRate);
        return;
    }
    // The walk starts at found, before the new link exists. Say payload 97 already links to 98,
    // and 98 now names 97: found is 97, which reaches 98, so the second link is dropped and the
    // one read first stays. A payload naming its own type is caught at the first comparison.
    if (Reaches(found, &payload->media)) {
        ZEL_LOG_WARNING(Category(), kFile, "Dropping associated PT %d of media %s/%d: it links the media to itself",
                        (int)payloadType, ZelStringCStr(&impl->name), (int)impl->clockRate);
        return;
    }
    // The link is visible to the next call at once, so the walk above takes account of every link
    // made so far.
    ZelVector_ZelMediaPushBack(&impl->associatedMedia, found);
}

// The payload type of an associated media in the connection: the payload holding that very
// media first, else one whose media is equal. Identity first keeps two equal formats (two H264
// payloads, say) apart, so that a binding names the payload it was read from.
const ZelUint *PayloadTypeOf(const ZelConnection *connection, const ZelMedia *media)
{
    for (ZelSizeT i = 0; i < ZelVector_ZelPayloadSize(&connection->payloads); ++i) {
        const ZelPayload *p = ZelVector_ZelPayloadAt(&connection->payloads, i);
        if (p->media.sp.ref == media->sp.ref) return &p->payloadType;
    }
    // The fallback is the connection's own map, looked up by media. The result is null when the
    // map has no entry, which callers must test for, and otherwise points into the connection.
    return ZelUnordered_ZelMedia__ZelUintGet(&connection->mediaToPayloadType, media);
}

// One connection type text that is accepted, with the connection's media type and the type its
// media get when they name none themselves. The two differ for "application", whose media default
// to video.
struct ConnectionType {
    const char *text;
    ZelMediaType type;
    ZelMediaType mediaDefault;
};
// Compared without regard to case; a text that is not listed refuses the whole connection. Two
// texts lead to audio, so "streaming audio" is read as a plain audio connection.
const ConnectionType kConnectionTypes[] = {
    {"audio", ZEL_MEDIATYPE_Audio, ZEL_MEDIATYPE_Audio},
    {"streaming audio", ZEL_MEDIATYPE_Audio, ZEL_MEDIATYPE_Audio},
    {"video", ZEL_MEDIATYPE_Video, ZEL_MEDIATYPE_Video},
    {"application", ZEL_MEDIATYPE_Application, ZEL_MEDIATYPE_Video},
};

// The position is the ZelMediaType value in both directions: the reader casts an index to the
// type, and the writer uses the type as an index. The order must follow the enumeration, and the
// bound of 5 in both places must follow the length.
const char *const kMediaTypes[] = {"audio", "video", "application", "message", "text"};

// Every kind other than RTCP is written as "RTP". These two texts are the ones
// ZelComponentConstructFromMsdl accepts, so they must change together.
const char *ComponentTypeText(ZelUint32 kind) { return kind == ZEL_COMPONENT_RTCP ? "RTCP/AVPF" : "RTP"; }

// The default serves both sendrecv and any unexpected value, so the conversion cannot fail.
// DirectionToMsdl follows the same rule the other way.
ZelMediaDirection DirectionFromMsdl(ZelMsdlDirection d)
{
    switch (d) {
    case ZEL_MSDLDIRECTION_sendonly: return ZEL_MEDIADIRECTION_SendOnly;
    case ZEL_MSDLDIRECTION_recvonly: return ZEL_MEDIADIRECTION_RecvOnly;
    case ZEL_MSDLDIRECTION_inactive: return ZEL_MEDIADIRECTION_Inactive;
    default: return ZEL_MEDIADIRECTION_SendRecv;
    }
}

ZelMsdlDirection DirectionToMsdl(ZelMediaDirection d)
{
    switch (d) {
    case ZEL_MEDIADIRECTION_SendOnly: return ZEL_MSDLDIRECTION_sendonly;
    case ZEL_MEDIADIRECTION_RecvOnly: return ZEL_MSDLDIRECTION_recvonly;
    case ZEL_MEDIADIRECTION_Inactive: return ZEL_MSDLDIRECTION_inactive;
    default: return ZEL_MSDLDIRECTION_sendrecv;
    }
}

} // namespace

extern "C" {

ZelFeedbackMessage *ZelFeedbackMessageConstructFromMsdl(ZelFeedbackMessage *out, const ZelMsdlFeedbackMessage *msdl,
                                                        ZelAllocator *allocator)
{
    const ZelMsdlFeedbackMessageS0Impl *c = Content(msdl);
    if (ZelFeedbackMessageConstruct(out, ZelStringCStr(&c->name), allocator) == nullptr) return nullptr;
    // Bit 0 marks the attribute list; without it params stay as the constructor left them. A
    // failure inside the list gives up the whole message, so no message arrives with only part of
    // its parameters.
    if (Has(c, 0) && !AppendProperties(&out->params, &c->attributes)) {
        ZelFeedbackMessageDestruct(out);
        return nullptr;
    }
    return out;
}

ZelMsdlFeedbackMessage *ZelMsdlFeedbackMessageConstructFromGeneric(ZelMsdlFeedbackMessage *out,
                                                                   const ZelFeedbackMessage *message,
                                                                   ZelAllocator *allocator)
{
    if (ZelMsdlFeedbackMessageConstruct(out, ZelStringCStr(&message->type), allocator) == nullptr) return nullptr;
    ZelVector_ZelProtocolProperty props;
    // The short circuit keeps a partly built list from being set on out. The destruct below is
    // right on both results, because BuildProtocolProperties constructs props first.
    bool ok = BuildProtocolProperties(&props, &message->params, allocator) &&
              ZelMsdlFeedbackMessageSetAttributes(out, &props) != nullptr;
    ZelVector_ZelProtocolPropertyDestruct(&props);
    if (!ok) {
        ZelMsdlFeedbackMessageDestruct(out);
        return nullptr;
    }
    return out;
}

ZelMasterKey *ZelMasterKeyConstructFromMsdl(ZelMasterKey *out, const ZelMsdlMasterKey *msdl, ZelAllocator *allocator)
{
    const ZelMsdlMasterKeyS0Impl *c = Content(msdl);
    // Both strings are constructed before either decode is tried, so the wipe and the destructs
    // further down run on every path, including the one where the first decode fails.
    ZelString salt, key;
    ZelStringConstructDefault(&salt, allocator);
    ZelStringConstructDefault(&key, allocator);
    ZelMasterKey *result = nullptr;
    if (ZelStringAppendBase64Decoded(ZelStringCStr(&c->salt), ZelStringLength(&c->salt), &salt) &&
        ZelStringAppendBase64Decoded(ZelStringCStr(&c->key), ZelStringLength(&c->key), &key))
        result = ZelMasterKeyConstruct(out, ZelStringCStr(&salt), ZelStringLength(&salt), ZelStringCStr(&key),
                                       ZelStringLength(&key), allocator);
    // The decoded bytes are keying material: wipe the scratch copies before they go.
    if (ZelStringLength(&salt) != 0) memset(const_cast<char *>(ZelStringCStr(&salt)), 0, ZelStringLength(&salt));
    if (ZelStringLength(&key) != 0) memset(const_cast<char *>(ZelStringCStr(&key)), 0, ZelStringLength(&key));
    ZelStringDestruct(&salt);
    ZelStringDestruct(&key);
    // Tested only after the scratch strings are gone, so a failed decode and a failed construct
    // share the same clean-up.
    if (result == nullptr) return nullptr;
    // The bits do not follow the order of the code: 0 is the lifetime, 1 the MKI, 2 the key
    // derivation rate and 3 the replay window. A missing value keeps what ZelMasterKeyConstruct
    // set.
    if (Has(c, 1)) {
        const ZelMsdlMkiDataImpl *mki = ZelMsdlMkiDataGetImpl_(&c->MkiData);
        // out is a constructed key by now, so a failed copy has to destruct it before null is
        // returned. hasMki is set only once both the text and its length are in place.
        if (ZelStringAssign(&out->mki, &mki->mki) == nullptr) {
            ZelMasterKeyDestruct(out);
            return nullptr;
        }
        out->mkiLength = mki->length;
        out->hasMki = true;
    }
    if (Has(c, 0)) out->lifetime = c->lifeTime;
    if (Has(c, 2)) out->keyDerivationRate = c->keyDerivationRate;
    if (Has(c, 3)) out->replayWindowSize = c->replayWindowSize;
    return out;
}

ZelMsdlMasterKey *ZelMsdlMasterKeyConstructFromGeneric(ZelMsdlMasterKey *out, const ZelMasterKey *key,
                                                       ZelAllocator *allocator)
{
    ZelString salt, bytes;
    ZelStringConstructDefault(&salt, allocator);
    ZelStringConstructDefault(&bytes, allocator);
    ZelMsdlMasterKey *result = nullptr;
    // The reverse of the decode in ZelMasterKeyConstructFromMsdl: salt and key are encoded
    // separately, and the schema value is constructed only when both succeed.
    if (ZelStringAppendBase64(ZelStringCStr(&key->salt), ZelStringLength(&key->salt), &salt, false) &&
        ZelStringAppendBase64(ZelStringCStr(&key->key), ZelStringLength(&key->key), &bytes, false))
        result = ZelMsdlMasterKeyConstruct(out, &salt, &bytes, allocator);
    ZelStringDestruct(&salt);
    ZelStringDestruct(&bytes);
    if (result == nullptr) return nullptr;
    bool ok = true;
    if (key->hasMki) {
        ZelMsdlMkiData mki;
        ok = ZelMsdlMkiDataConstruct(&mki, ZelStringCStr(&key->mki), key->mkiLength, allocator) != nullptr;
        // The destruct sits inside this test because a failed construct leaves nothing to
        // destruct. Once mki is constructed, it is destructed whether or not setting it worked.
        if (ok) {
            ok = ZelMsdlMasterKeySetMkiData(out, &mki) != nullptr;
            ZelMsdlMkiDataDestruct(&mki);
        }
    }
    // Zero means "not given" for these three numbers, so it is left out of the description and not
    // written as 0. A replay window of 64 is written as 64; a window of 0 is absent, and the
    // reader then keeps the constructor's value.
    if (ok && key->lifetime != 0) ok = ZelMsdlMasterKeySetLifeTime(out, key->lifetime) != nullptr;
    if (ok && key->keyDerivationRate != 0) ok = ZelMsdlMasterKeySetKeyDerivationRate(out, key->keyDerivationRate) != nullptr;
    if (ok && key->replayWindowSize != 0) ok = ZelMsdlMasterKeySetReplayWindowSize(out, key->replayWindowSize) != nullptr;
    if (!ok) {
        ZelMsdlMasterKeyDestruct(out);
        return nullptr;
    }
    return out;
}

ZelSrtpParameters *ZelSrtpConstructFromMsdl(ZelSrtpParameters *out, const ZelMsdlSrtp *msdl, ZelAllocator *allocator)
{
    if (ZelSrtpParametersConstruct(out, allocator) == nullptr) return nullptr;
    const ZelMsdlSrtpS0Impl *c = Content(msdl);
    // A description without a key list still succeeds and gives parameters without keys from it.
    if (!Has(c, 0)) return out;
    // A key that cannot be decoded or constructed is left out and the others stay, so masterKeys
    // may be shorter than the list in the description.
    ConvertEach(&out->masterKeys, &c->keys, [&](ZelMasterKey *key, const ZelMsdlMasterKey *x) {
        return ZelMasterKeyConstructFromMsdl(key, x, allocator) != nullptr;
    });
    return out;
}

ZelMsdlSrtp *ZelMsdlSrtpConstructFromGeneric(ZelMsdlSrtp *out, const ZelSrtpParameters *srtp, ZelAllocator *allocator)
{
    if (ZelMsdlSrtpConstruct(out, allocator) == nullptr) return nullptr;
    // Null parameters are accepted and give an element on which no key list has been set.
    if (srtp == nullptr) return out;
    ZelVector_ZelMsdlMasterKey keys;
    ZelVector_ZelMsdlMasterKeyConstruct(&keys, allocator);
    ConvertEach(&keys, &srtp->masterKeys, [&](ZelMsdlMasterKey *key, const ZelMasterKey *x) {
        return ZelMsdlMasterKeyConstructFromGeneric(key, x, allocator) != nullptr;
    });
    // The result is kept so that the local list is destructed first, whatever the outcome; out is
    // then given up if the list could not be set.
    const bool ok = ZelMsdlSrtpSetKeys(out, &keys) != nullptr;
    ZelVector_ZelMsdlMasterKeyDestruct(&keys);
    if (!ok) {
        ZelMsdlSrtpDestruct(out);
        return nullptr;
    }
    return out;
}

// Builds out from the transport and the address text, then adds the optional attributes one by
// one. Any attribute that cannot be taken over refuses the whole address, and ConvertEach in the
// component then leaves that address out.
ZelBool ZelMsdlTranslateToTransportAddress(ZelTransportAddress *out, const ZelMsdlAddress *msdl,
                                           ZelTransportManager *manager, ZelAllocator *allocator)
{
    const ZelMsdlAddressAttrsImpl *at = Attrs(msdl);
    const ZelMsdlAddressS0Impl *c = Content(msdl);
    // The attribute bits are 0 foundation, 1 transport, 2 priority, 3 type, 4 related address, 5
    // connection mode and 6 default. The transport is needed although it has a presence bit,
    // because it decides how the address text is read. Without a manager no address can be
    // converted.
    if (!Has(at, 1) || manager == nullptr) return false;
    ZelTransport *t = ZelTransportManagerGetTransport(manager, ZelStringCStr(&at->transport));
    if (t == nullptr) return false;
    // Both conditions are needed: empty text still goes to the parsing call below when the
    // transport has a parser of its own, which then decides what empty text means.
    if (t->plugIn->ConstructAddressFromString == nullptr && ZelStringLength(&c->value) == 0) {
        // No text and no parser of the transport's own: an address without a socket address.
        if (ZelTransportAddressConstruct(out, t) == nullptr) return false;
    } else if (ZelTransportAddressConstructFromString(out, t, ZelStringCStr(&c->value), ZelStringLength(&c->value)) ==
               nullptr) {
        return false;
    }
    // out is constructed from here on. Each step runs only while ok holds, so the single destruct
    // at the end serves all of them.
    bool ok = true;
    if (Has(at, 0)) ok = ZelTransportAddressSetFoundation(out, ZelStringCStr(&at->foundation), allocator);
    if (ok && Has(at, 2)) ZelTransportAddressSetPriority(out, at->priority);
    if (ok && Has(at, 3)) {
        ZelTransportAddressType type;
        // An unknown type text refuses the address and does not let it through without a type,
        // which would change what the description said.
        ok = ZelTransportAddressTypeFromString(ZelStringCStr(&at->type), &type);
        if (ok) ZelTransportAddressSetType(out, type);
    }
    if (ok && Has(at, 4)) {
        ZelSocketAddress related;
        ok = ZelSocketAddressConstructFromString(&related, ZelStringCStr(&at->related)) != nullptr;
        if (ok) ZelTransportAddressSetRelatedAddress(out, &related);
    }
    if (ok && Has(at, 5)) {
        // The two enumerations are one apart: 0 in the description becomes 1 in the model. The
        // range is tested before the cast, so an unexpected value refuses the address.
        ok = at->connectionMode <= ZEL_MSDLCONNECTIONMODE_SimultaneousOpen;
        if (ok) ZelTransportAddressSetConnectionMode(out, (ZelTransportAddressConnectionMode)(at->connectionMode + 1));
    }
    if (ok && Has(at, 6)) ZelTransportAddressSetDefault(out, at->defaultAddr);
    if (!ok) ZelTransportAddressDestruct(out);
    return ok;
}

ZelBool ZelMsdlAddressConstructFromTransportAddress(ZelMsdlAddress *out, const ZelTransportAddress *address,
                                                    ZelAllocator *allocator)
{
    // Wider than the longest text allowed, so that a longer one is seen and refused rather than
    // cut short.
    char text[1024];
    ZelTransportAddressAsStr(address, text, sizeof text);
    // A text of 255 characters passes and one of 256 is refused. out is not constructed yet, so
    // there is nothing to undo here.
    if (strlen(text) > 255) return false;
    if (ZelMsdlAddressConstruct(out, text, allocator) == nullptr) return false;
    ZelTransport *t = address->transport;
    // An address without a transport is written without the attribute.
    // ZelMsdlTranslateToTransportAddress needs the attribute, so it does not read such an address
    // back.
    bool ok = t == nullptr || ZelMsdlAddressSetTransportCStr(out, t->plugIn->GetType(t)) != nullptr;
    if (ok && (address->presence & ZEL_TRANSPORTADDRESS_HAS_FOUNDATION))
        ok = ZelMsdlAddressSetFoundation(out, &address->foundation) != nullptr;
    if (ok && (address->presence & ZEL_TRANSPORTADDRESS_HAS_PRIORITY))
        ok = ZelMsdlAddressSetPriority(out, address->priority) != nullptr;
    if (ok && (address->presence & ZEL_TRANSPORTADDRESS_HAS_TYPE)) {
        // The type is held between the first and last enumerator before its name is looked up, so
        // a value outside that range fails the address and writes no text.
        ok = address->type >= ZEL_TRANSPORTADDRESS_TYPE_Host && address->type <= ZEL_TRANSPORTADDRESS_TYPE_Relayed &&
             ZelMsdlAddressSetTypeCStr(out, ZelTransportAddressTypeGetString(address->type)) != nullptr;
    }
    if (ok && (address->presence & ZEL_TRANSPORTADDRESS_HAS_RELATEDADDRESS)) {
        char related[257];
        // The related address has the same limit of 255 as the main text, and going over it fails
        // the whole address.
        ok = ZelSocketAddressAsStr(&address->relatedAddress, related, sizeof related) <= 255 &&
             ZelMsdlAddressSetRelatedCStr(out, related) != nullptr;
    }
    if (ok && (address->presence & ZEL_TRANSPORTADDRESS_HAS_CONNECTIONMODE)) {
        const ZelUint mode = (ZelUint)address->connectionMode;
        // Takes back the 1 that the reader adds: modes 1 to 3 become 0 to 2. A mode of 0 is
        // refused first, because subtracting 1 from an unsigned 0 would wrap to a huge value.
        ok = mode >= 1 && mode <= 3 && ZelMsdlAddressSetConnectionMode(out, (ZelMsdlConnectionMode)(mode - 1)) != nullptr;
    }
    // Written only when the flag is set, so an address that is not the default carries no
    // attribute instead of a false one.
    if (ok && (address->presence & ZEL_TRANSPORTADDRESS_DEFAULT_ADDRESS))
        ok = ZelMsdlAddressSetDefaultAddr(out, true) != nullptr;
    if (!ok) ZelMsdlAddressDestruct(out);
    return ok;
}

ZelComponentAuthentication *ZelAuthenticationConstructFromMsdl(ZelComponentAuthentication *out,
                                                               const ZelMsdlAuthentication *msdl, ZelAllocator *allocator)
{
    const ZelMsdlAuthenticationS0Impl *c = Content(msdl);
    if (ZelComponentAuthenticationConstruct(out, ZelStringCStr(&c->method), allocator) == nullptr) return nullptr;
    // Bit 0 is the mode, 1 the key length and 2 the tag length. hasMode tells an empty mode from a
    // missing one, while the lengths have no such flag and keep the constructor's value when
    // absent.
    if (Has(c, 0)) {
        if (ZelStringAssign(&out->mode, &c->mode) == nullptr) {
            ZelComponentAuthenticationDestruct(out);
            return nullptr;
        }
        out->hasMode = true;
    }
    if (Has(c, 1)) out->keyLength = c->keyLength;
    if (Has(c, 2)) out->tagLength = c->tagLength;
    return out;
}

// Converts the two protection records first, constructs out next and adds the addresses last. The
// records are separate allocations that belong to this function until out takes them, so every
// exit before that point has to release what has been made so far.
ZelComponent *ZelComponentConstructFromMsdl(ZelComponent *out, const ZelMsdlComponent *msdl, ZelTransportManager *manager,
                                            ZelAllocator *allocator)
{
    ZEL_ASSERT(out != nullptr, kFile);
    // Compared exactly, unlike the connection's type: "rtp" in small letters refuses the
    // component.
    const std::string_view type = View(&Attrs(msdl)->type);
    ZelUint32 kind;
    if (type == "RTP") kind = ZEL_COMPONENT_RTP;
    else if (type == "RTCP/AVPF") kind = ZEL_COMPONENT_RTCP;
    else return nullptr;
    const ZelMsdlComponentS0Impl *c = Content(msdl);
    ZelComponentAuthentication *auth = nullptr;
    ZelComponentEncryption *enc = nullptr;
    // The content bits are 0 addresses, 1 encryption and 2 authentication.
    if (Has(c, 2)) {
        auth = static_cast<ZelComponentAuthentication *>(ZelAllocatorAllocate(allocator, sizeof *auth));
        if (auth == nullptr) return nullptr;
        if (ZelAuthenticationConstructFromMsdl(auth, &c->authentication, allocator) == nullptr) {
            // The failed conversion left nothing constructed in the block, so only the memory goes
            // back, with the size it was allocated with.
            ZelAllocatorDeallocate(allocator, auth, sizeof *auth);
            return nullptr;
        }
    }
    // Undoes the authentication on the failures that follow, and does nothing when the component
    // has none.
    auto dropAuth = [&] {
        if (auth == nullptr) return;
        ZelComponentAuthenticationDestruct(auth);
        ZelAllocatorDeallocate(allocator, auth, sizeof *auth);
    };
    if (Has(c, 1)) {
        const ZelMsdlEncryptionS0Impl *e = Content(&c->encryption);
        enc = static_cast<ZelComponentEncryption *>(ZelAllocatorAllocate(allocator, sizeof *enc));
        bool ok = enc != nullptr && ZelComponentEncryptionConstruct(enc, ZelStringCStr(&e->method), allocator) != nullptr;
        if (ok && Has(e, 0)) {
            if (ZelStringAssign(&enc->mode, &e->mode) != nullptr) enc->hasMode = true;
            else {
                // Destructed here so that the failure block below can treat enc as bare memory in
                // every case: it is reached when the allocation, the construct or the copy of the
                // mode fails, and it cannot tell them apart.
                ZelComponentEncryptionDestruct(enc);
                ok = false;
            }
        }
        if (!ok) {
            if (enc != nullptr) ZelAllocatorDeallocate(allocator, enc, sizeof *enc);
            dropAuth();
            return nullptr;
        }
        if (Has(e, 1)) enc->keyLength = e->keyLength;
    }
    // Constructed only after both records are complete, so a failure above never leaves a
    // half-filled component. If this step itself fails, both records are still local and are
    // released here.
    if (ZelComponentConstruct(out, kind, nullptr, allocator) == nullptr) {
        if (enc != nullptr) {
            ZelComponentEncryptionDestruct(enc);
            ZelAllocatorDeallocate(allocator, enc, sizeof *enc);
        }
        dropAuth();
        return nullptr;
    }
    // out takes over both allocations, and nothing below may release them. A null pointer means
    // that the component does not ask for that kind of protection, which the check at the end of
    // ZelConnectionConstructFromMsdl reads.
    out->authentication = auth;
    out->encryption = enc;
    // Nothing fails from here on: an address that cannot be converted is left out, and the
    // component stays even if no address remains.
    if (Has(c, 0)) {
        ConvertEach(&out->addresses, &c->address, [&](ZelTransportAddress *a, const ZelMsdlAddress *x) {
            return ZelMsdlTranslateToTransportAddress(a, x, manager, allocator);
        });
    }
    return out;
}

ZelMsdlComponent *ZelMsdlComponentConstructFromGeneric(ZelMsdlComponent *out, const ZelComponent *component,
                                                       ZelAllocator *allocator)
{
    ZEL_ASSERT(out != nullptr, kFile);
    if (ZelMsdlComponentConstruct(out, ComponentTypeText(component->id), allocator) == nullptr) return nullptr;
    bool ok = true;
    if (const ZelComponentAuthentication *a = component->authentication) {
        ZelMsdlAuthentication auth;
        ok = ZelMsdlAuthenticationConstruct(&auth, ZelStringCStr(&a->method), allocator) != nullptr;
        // The local value is filled, set on out and then destructed. The destruct stays inside
        // this test because a failed construct leaves nothing to destruct.
        if (ok) {
            if (a->hasMode) ok = ZelMsdlAuthenticationSetMode(&auth, &a->mode) != nullptr;
            // A length of 0 stands for "not given" and is left out. A tag length of 80 is written
            // as 80, and one of 0 leaves no element for the reader to find.
            if (ok && a->keyLength != 0) ok = ZelMsdlAuthenticationSetKeyLength(&auth, a->keyLength) != nullptr;
            if (ok && a->tagLength != 0) ok = ZelMsdlAuthenticationSetTagLength(&auth, a->tagLength) != nullptr;
            if (ok) ok = ZelMsdlComponentSetAuthentication(out, &auth) != nullptr;
            ZelMsdlAuthenticationDestruct(&auth);
        }
    }
    if (ok && component->encryption != nullptr) {
        const ZelComponentEncryption *e = component->encryption;
        ZelMsdlEncryption enc;
        ok = ZelMsdlEncryptionConstruct(&enc, ZelStringCStr(&e->method), allocator) != nullptr;
        if (ok) {
            // The same pattern as for authentication, without a tag length: hasMode decides on the
            // mode, and a key length of 0 is left out.
            if (e->hasMode) ok = ZelMsdlEncryptionSetMode(&enc, &e->mode) != nullptr;
            if (ok && e->keyLength != 0) ok = ZelMsdlEncryptionSetKeyLength(&enc, e->keyLength) != nullptr;
            if (ok) ok = ZelMsdlComponentSetEncryption(out, &enc) != nullptr;
            ZelMsdlEncryptionDestruct(&enc);
        }
    }
    if (ok) {
        ZelVector_ZelMsdlAddress list;
        ZelVector_ZelMsdlAddressConstruct(&list, allocator);
        // An address that cannot be written is left out here, but failing to set the finished list
        // gives up the component. The list is set even when it is empty.
        ConvertEach(&list, &component->addresses, [&](ZelMsdlAddress *a, const ZelTransportAddress *x) {
            return ZelMsdlAddressConstructFromTransportAddress(a, x, allocator);
        });
        ok = ZelMsdlComponentSetAddress(out, &list) != nullptr;
        ZelVector_ZelMsdlAddressDestruct(&list);
    }
    if (!ok) {
        ZelMsdlComponentDestruct(out);
        return nullptr;
    }
    return out;
}

ZelMedia *ZelMediaConstructFromMsdl(ZelMedia *out, ZelMediaType defaultType, const ZelMsdlMedia *msdl,
                                    ZelUint *payloadType, ZelAllocator *allocator)
{
    ZEL_ASSERT(out != nullptr, kFile);
    const ZelMsdlMediaAttrsImpl *at = Attrs(msdl);
    ZelMediaType type = defaultType;
    // A type in the description takes the place of the connection's default. A type that is
    // present but unknown refuses the media and does not fall back to the default, since the
    // sender did ask for something else.
    if (Has(at, 0)) {
        bool known = false;
        for (int i = 0; i < 5 && !known; ++i)
            if (EqualNoCase(View(&at->type), kMediaTypes[i])) {
                // The index is the enumerator's value, so "application" at index 2 becomes the
                // ZelMediaType with value 2.
                type = (ZelMediaType)i;
                known = true;
            }
        if (!known) return nullptr;
    }
    // payloadType is written only after this succeeds, so a caller must not read it when the
    // result is null.
    if (ZelMediaConstruct(out, type, ZelStringCStr(&at->name), allocator) == nullptr) return nullptr;
    *payloadType = at->id;
    ZelMediaImpl *impl = ZelMediaGetImpl(out);
    const ZelMsdlMediaS0Impl *c = Content(msdl);
    bool ok = true;
    // The content bits are 0 clock rate, 1 properties, 2 feedback messages, 3 bindings, 4 channels
    // and 5 apt. Bits 3 and 5 name other payloads, so they are left to
    // ZelConnectionConstructFromMsdl, which has the whole list of media.
    if (Has(c, 2)) ok = BuildFeedbackMessages(&impl->feedbackMessages, &c->feedbackMessages, allocator);
    if (ok && Has(c, 1)) ok = AppendProperties(&impl->parameters, &c->properties);
    if (!ok) {
        ZelMediaDestruct(out);
        return nullptr;
    }
    // Without their bits the clock rate and the channels keep the values from ZelMediaConstruct.
    if (Has(c, 0)) impl->clockRate = c->clockRate;
    if (Has(c, 4)) impl->channels = c->channels;
    return out;
}

// Constructs the connection from its attributes, then adds SRTP, components, media and the
// remaining options, and judges the protection last because that needs the finished components.
// After the construct, a refusal destructs out together with everything it has taken over by then.
ZelConnection *ZelConnectionConstructFromMsdl(ZelConnection *out, const ZelMsdlConnection *msdl,
                                              ZelTransportManager *manager, ZelAllocator *allocator)
{
    const ZelMsdlConnectionAttrsImpl *at = Attrs(msdl);
    const ConnectionType *ct = nullptr;
    // The loop runs on after a match, but the texts in the table differ, so at most one entry can
    // match.
    for (const ConnectionType &t : kConnectionTypes)
        if (EqualNoCase(View(&at->type), t.text)) ct = &t;
    if (ct == nullptr) return nullptr;
    // Any profile value other than AVPF is taken as AVP.
    const ZelUint32 profile = at->profile == ZEL_MSDLPROFILE_AVPF ? ZEL_CONNECTION_PROFILE_AVPF : ZEL_CONNECTION_PROFILE_AVP;
    if (ZelConnectionConstruct(out, at->id, ct->type, profile, allocator) == nullptr) return nullptr;
    const ZelMsdlConnectionS0Impl *c = Content(msdl);
    // The content bits used in this function are 0 components, 1 username, 2 password, 4 receive
    // media, 5 SRTP, 6 feedback messages, 7 extension headers and 8 rtcpMux.
    if (Has(c, 5)) {
        auto *srtp = static_cast<ZelSrtpParameters *>(ZelAllocatorAllocate(allocator, sizeof(ZelSrtpParameters)));
        // If the conversion fails, the block holds nothing constructed and only its memory is
        // released. The pointer goes into out after success, so the destruct of out cannot meet a
        // half-built value.
        if (srtp == nullptr || ZelSrtpConstructFromMsdl(srtp, &c->srtp, allocator) == nullptr) {
            if (srtp != nullptr) ZelAllocatorDeallocate(allocator, srtp, sizeof *srtp);
            ZelConnectionDestruct(out);
            return nullptr;
        }
        out->srtp = srtp;
    }
    if (Has(c, 0)) {
        ConvertEach(&out->components, &c->component, [&](ZelComponent *comp, const ZelMsdlComponent *x) {
            return ZelComponentConstructFromMsdl(comp, x, manager, allocator) != nullptr;
        });
    }
    // The media take two passes. A binding or apt may name a payload that comes later in the list,
    // so the first pass converts all media and the second links them.
    if (Has(c, 4)) {
        ZelVector_ZelPayload payloads;
        ZelVector_ZelPayloadConstruct(&payloads, allocator);
        ZelVector_ZelPayloadReserve(&payloads, ZelVector_ZelMsdlMediaSize(&c->receiveMedia));
        // Which MSDL media each converted payload came from.
        std::vector<ZelSizeT> origin;
        for (ZelSizeT i = 0; i < ZelVector_ZelMsdlMediaSize(&c->receiveMedia); ++i) {
            ZelPayload p;
            if (ZelMediaConstructFromMsdl(&p.media, ct->mediaDefault, ZelVector_ZelMsdlMediaAt(&c->receiveMedia, i),
                                          &p.payloadType, allocator) == nullptr)
                continue;
            // origin grows only together with payloads, so the two keep the same index. If the
            // second of three media is refused, origin is {0, 2}, and the payload at index 1 finds
            // its bindings in media 2.
            if (ZelVector_ZelPayloadPushBack(&payloads, &p)) origin.push_back(i);
            ZelMediaDestruct(&p.media);
        }
        for (ZelSizeT k = 0; k < ZelVector_ZelPayloadSize(&payloads); ++k) {
            ZelPayload *p = ZelVector_ZelPayloadAt(&payloads, k);
            const ZelMsdlMediaS0Impl *m = Content(ZelVector_ZelMsdlMediaAt(&c->receiveMedia, origin[k]));
            // Bindings are linked before apt, and this order can be seen later: when an "rtx"
            // media is written, its apt comes from the first associated media, which is the first
            // binding that was linked if there are both.
            if (Has(m, 3))
                for (ZelSizeT b = 0; b < ZelVector_ZelUintSize(&m->bindings); ++b)
                    Associate(p, &payloads, *ZelVector_ZelUintAt(&m->bindings, b));
            if (Has(m, 5)) Associate(p, &payloads, m->apt);
        }
        // Handed over once, when all links are in place. The local list and its references go
        // right after, so from then on the media live through the connection.
        ZelConnectionSetPayloads(out, &payloads);
        ZelVector_ZelPayloadDestruct(&payloads);
    }
    if (Has(c, 6)) {
        // Records that the list was present, even if it was empty or all of its messages were left
        // out. The writer goes by this flag and not by the size, so an empty list is written
        // again.
        out->hasFeedbackMessages = true;
        BuildFeedbackMessages(&out->feedbackMessages, &c->feedbackMessages, allocator);
    }
    if (Has(c, 7)) {
        // Both flags follow from the list being present, whatever number of headers can be
        // converted. The writer looks only at hasExtensionHeaders.
        out->hasExtensionHeaders = true;
        out->useExtensionHeaders = true;
        ZelVector_ZelExtensionHeaderReserve(&out->extensionHeaders, ZelVector_ZelMsdlRtpExtensionHeaderSize(&c->extHeaders));
        for (ZelSizeT i = 0; i < ZelVector_ZelMsdlRtpExtensionHeaderSize(&c->extHeaders); ++i) {
            const ZelMsdlRtpExtensionHeader *h = ZelVector_ZelMsdlRtpExtensionHeaderAt(&c->extHeaders, i);
            const ZelMsdlRtpExtensionHeaderAttrsImpl *ha = Attrs(h);
            const ZelMsdlRtpExtensionHeaderS0Impl *hc = Content(h);
            // A header without a direction counts as send and receive.
            const ZelMediaDirection d = Has(ha, 0) ? DirectionFromMsdl(ha->direction) : ZEL_MEDIADIRECTION_SendRecv;
            ZelExtensionHeader e;
            // A header that cannot be constructed is skipped before the push and the destruct,
            // since e holds nothing then; the connection goes on without it.
            if (ZelExtensionHeaderConstruct(&e, ZelStringCStr(&hc->uri), hc->id, d, allocator) == nullptr) continue;
            ZelVector_ZelExtensionHeaderPushBack(&out->extensionHeaders, &e);
            ZelExtensionHeaderDestruct(&e);
        }
    }
    // The flag is set only after the copy has succeeded, so hasUsername means that the text is
    // really there. The password follows the same rule.
    if (Has(c, 1) && ZelStringAssign(&out->username, &c->username) != nullptr) out->hasUsername = true;
    if (Has(c, 2) && ZelStringAssign(&out->password, &c->password) != nullptr) out->hasPassword = true;
    // A missing element means false, which fits the writer: it writes rtcpMux only when it is
    // true.
    out->rtcpMux = Has(c, 8) ? c->rtcpMux : false;
    if (Has(at, 0)) out->optional = at->optional;
    // A description names no setting that lets media go unprotected: SRTP that its components
    // ask for is refused, as on every other path, when it would leave out encryption or
    // authentication (a peer, or whoever rewrote the description, cannot turn protection off).
    const ZelComponent *rtp = ZelConnectionGetComponent(out, ZEL_COMPONENT_RTP);
    const ZelComponent *rtcp = ZelConnectionGetComponent(out, ZEL_COMPONENT_RTCP);
    // A component that is not described (RTCP over the RTP component's transport) is not judged
    // here: what is described must not switch protection off.
    const auto encrypted = [](const ZelComponent *k) { return k == nullptr || k->encryption != nullptr; };
    // With an RTP component that has both kinds and a described RTCP component that has neither,
    // the four arguments are true, false, true, false. If RTCP is not described at all, all four
    // are true.
    const auto authenticated = [](const ZelComponent *k) { return k == nullptr || k->authentication != nullptr; };
    const auto asks = [](const ZelComponent *k) { return k != nullptr && (k->encryption != nullptr || k->authentication != nullptr); };
    // The check is made only when at least one component names encryption or authentication. A
    // connection that names neither is not an SRTP connection and passes on as described.
    const bool protectedSomehow = asks(rtp) || asks(rtcp);
    if (protectedSomehow && !ZelSrtpProtectionAllowed(encrypted(rtp), encrypted(rtcp), authenticated(rtp), authenticated(rtcp), 0)) {
        ZEL_LOG_ERROR(Category(), kFile, "Connection %u refused: its SRTP leaves media without encryption or authentication",
                      static_cast<unsigned>(at->id));
        // Destructs out with its SRTP parameters, components and payloads. The caller's
        // ConvertEach then leaves out this connection and goes on with the next.
        ZelConnectionDestruct(out);
        return nullptr;
    }
    return out;
}

// Writes in the order attributes, SRTP, components, media and options. ok follows the connection
// as a whole: it turns false when SRTP or a complete list or option cannot be set, while a single
// component, media or header that fails is only left out.
ZelMsdlConnection *ZelMsdlConnectionConstructFromGeneric(ZelMsdlConnection *out, const ZelConnection *connection,
                                                         ZelAllocator *allocator)
{
    const ZelMsdlProfile profile = connection->profile == ZEL_CONNECTION_PROFILE_AVPF ? ZEL_MSDLPROFILE_AVPF : ZEL_MSDLPROFILE_AVP;
    if (ZelMsdlConnectionConstructCStr(out, connection->id, ZelMediaTypeGetString(connection->mediaType), profile,
                                       allocator) == nullptr)
        return nullptr;
    bool ok = true;
    if (connection->srtp != nullptr) {
        ZelMsdlSrtp srtp;
        // A failure here gives up the connection, where a failing component is only left out: a
        // description that lost its SRTP part would say something else about how media is
        // protected.
        ok = ZelMsdlSrtpConstructFromGeneric(&srtp, connection->srtp, allocator) != nullptr;
        if (ok) {
            ok = ZelMsdlConnectionSetSrtp(out, &srtp) != nullptr;
            ZelMsdlSrtpDestruct(&srtp);
        }
    }
    if (ok) {
        ZelVector_ZelMsdlComponent list;
        ZelVector_ZelMsdlComponentConstruct(&list, allocator);
        ConvertEach(&list, &connection->components, [&](ZelMsdlComponent *comp, const ZelComponent *x) {
            return ZelMsdlComponentConstructFromGeneric(comp, x, allocator) != nullptr;
        });
        ok = ZelMsdlConnectionSetComponent(out, &list) != nullptr;
        ZelVector_ZelMsdlComponentDestruct(&list);
    }
    if (ok) {
        ZelVector_ZelMsdlMedia list;
        ZelVector_ZelMsdlMediaConstruct(&list, allocator);
        ZelVector_ZelMsdlMediaReserve(&list, ZelVector_ZelPayloadSize(&connection->payloads));
        for (ZelSizeT i = 0; i < ZelVector_ZelPayloadSize(&connection->payloads); ++i) {
            const ZelPayload *p = ZelVector_ZelPayloadAt(&connection->payloads, i);
            const ZelMediaImpl *impl = ZelMediaGetImpl(&p->media);
            ZelMsdlMedia m;
            // Two results are kept apart in this loop: mok belongs to one media and decides
            // whether it joins the list, while ok belongs to the connection and is not touched
            // until the list is set.
            if (ZelMsdlMediaConstruct(&m, p->payloadType, ZelStringCStr(&impl->name), allocator) == nullptr) continue;
            // The cast turns a negative value into a large one, so a single comparison keeps the
            // index within the table. A type outside it is written as "audio".
            bool mok = ZelMsdlMediaSetTypeCStr(&m, (unsigned)impl->mediaType < 5 ? kMediaTypes[impl->mediaType] : "audio") !=
                       nullptr;
            const std::string_view name = View(&impl->name);
            // Associated media are written for two names only: "red" lists them all as bindings,
            // and "rtx" names one as apt. The reader is wider and links bindings and apt whatever
            // the name. A "red" media linked to payloads 0 and 8 gets the bindings 0 and 8, in the
            // order of its links.
            if (mok && EqualNoCase(name, "red")) {
                ZelVector_ZelUint bindings;
                ZelVector_ZelUintConstruct(&bindings, allocator);
                for (ZelSizeT k = 0; k < ZelVector_ZelMediaSize(&impl->associatedMedia) && mok; ++k) {
                    const ZelMedia *assoc = ZelVector_ZelMediaAt(&impl->associatedMedia, k);
                    // A media does not know its payload type, which belongs to the payload, so the
                    // number is looked up in the connection. A media that no payload holds is
                    // logged and skipped, and the other bindings are still written.
                    const ZelUint *pt = PayloadTypeOf(connection, assoc);
                    if (pt == nullptr) {
                        ZEL_LOG_ERROR(Category(), kFile, "Binding not found: %s", ZelStringCStr(&ZelMediaGetImpl(assoc)->name));
                        continue;
                    }
                    mok = ZelVector_ZelUintPushBack(&bindings, pt);
                }
                if (mok) mok = ZelMsdlMediaSetBindings(&m, &bindings) != nullptr;
                ZelVector_ZelUintDestruct(&bindings);
            }
            if (mok) {
                ZelVector_ZelMsdlFeedbackMessage fb;
                // fb is constructed before the conversion starts, so the destruct below is right
                // on both results. The property list further down works the same way.
                mok = BuildMsdlFeedbackMessages(&fb, &impl->feedbackMessages, allocator) &&
                      ZelMsdlMediaSetFeedbackMessages(&m, &fb) != nullptr;
                ZelVector_ZelMsdlFeedbackMessageDestruct(&fb);
            }
            if (mok) {
                ZelVector_ZelProtocolProperty props;
                mok = BuildProtocolProperties(&props, &impl->parameters, allocator) &&
                      ZelMsdlMediaSetProperties(&m, &props) != nullptr;
                ZelVector_ZelProtocolPropertyDestruct(&props);
            }
            // A clock rate of 0 is left out as not given.
            if (mok && impl->clockRate != 0) mok = ZelMsdlMediaSetClockRate(&m, impl->clockRate) != nullptr;
            // Written from 2 channels up: stereo gives 2, while 0 and 1 leave the element out.
            if (mok && impl->channels >= 2) mok = ZelMsdlMediaSetChannels(&m, impl->channels) != nullptr;
            if (mok && EqualNoCase(name, "rtx") && ZelVector_ZelMediaSize(&impl->associatedMedia) > 0) {
                // apt holds a single number, so only the first associated media counts. If no
                // payload type is found for it, the media is written without apt.
                const ZelUint *pt = PayloadTypeOf(connection, ZelVector_ZelMediaAt(&impl->associatedMedia, 0));
                if (pt != nullptr) mok = ZelMsdlMediaSetApt(&m, *pt) != nullptr;
            }
            if (mok) ZelVector_ZelMsdlMediaPushBack(&list, &m);
            ZelMsdlMediaDestruct(&m);
        }
        // Set even when the list is empty, so a connection without payloads still has its media
        // list set.
        ok = ZelMsdlConnectionSetReceiveMedia(out, &list) != nullptr;
        ZelVector_ZelMsdlMediaDestruct(&list);
    }
    if (ok && connection->hasFeedbackMessages) {
        ZelVector_ZelMsdlFeedbackMessage fb;
        ok = BuildMsdlFeedbackMessages(&fb, &connection->feedbackMessages, allocator) &&
             ZelMsdlConnectionSetFeedbackMessages(out, &fb) != nullptr;
        ZelVector_ZelMsdlFeedbackMessageDestruct(&fb);
    }
    if (ok && connection->hasExtensionHeaders) {
        ZelVector_ZelMsdlRtpExtensionHeader list;
        ZelVector_ZelMsdlRtpExtensionHeaderConstruct(&list, allocator);
        for (ZelSizeT i = 0; i < ZelVector_ZelExtensionHeaderSize(&connection->extensionHeaders); ++i) {
            const ZelExtensionHeader *e = ZelVector_ZelExtensionHeaderAt(&connection->extensionHeaders, i);
            ZelMsdlRtpExtensionHeader h;
            if (ZelMsdlRtpExtensionHeaderConstruct(&h, &e->uri, e->id, allocator) == nullptr) continue;
            // The direction is always written, also for send and receive, although the reader
            // would assume that when it is missing. A header whose direction cannot be set is left
            // out.
            if (ZelMsdlRtpExtensionHeaderSetDirection(&h, DirectionToMsdl(e->direction)) != nullptr)
                ZelVector_ZelMsdlRtpExtensionHeaderPushBack(&list, &h);
            ZelMsdlRtpExtensionHeaderDestruct(&h);
        }
        ok = ZelMsdlConnectionSetExtHeaders(out, &list) != nullptr;
        ZelVector_ZelMsdlRtpExtensionHeaderDestruct(&list);
    }
    // Options are written only when they are set: the flags guard the texts, and false values of
    // rtcpMux and optional are left out.
    if (ok && connection->hasUsername) ok = ZelMsdlConnectionSetUsername(out, &connection->username) != nullptr;
    if (ok && connection->hasPassword) ok = ZelMsdlConnectionSetPassword(out, &connection->password) != nullptr;
    if (ok && connection->rtcpMux) ok = ZelMsdlConnectionSetRtcpMux(out, true) != nullptr;
    if (ok && connection->optional) ok = ZelMsdlConnectionSetOptional(out, true) != nullptr;
    if (!ok) {
        ZelMsdlConnectionDestruct(out);
        return nullptr;
    }
    return out;
}

ZelCapabilities *ZelCapabilitiesConstructFromMsdl(ZelCapabilities *out, const ZelMsdlCapabilities *msdl,
                                                  ZelTransportManager *manager, ZelAllocator *allocator)
{
    if (ZelCapabilitiesConstruct(out, allocator) == nullptr) return nullptr;
    // A null description is accepted and gives capabilities as their constructor leaves them,
    // without the values that are set at the end of this function.
    if (msdl == nullptr) return out;
    const ZelMsdlCapabilitiesS0Impl *c = Content(msdl);
    // The content bits used here are 1 connections, 2 sources, 4 extensions, 5 bandwidth and 6 ICE
    // restart.
    if (Has(c, 1)) {
        ConvertEach(&out->connections, &c->connections, [&](ZelConnection *conn, const ZelMsdlConnection *x) {
            return ZelConnectionConstructFromMsdl(conn, x, manager, allocator) != nullptr;
        });
        // Set because the list was present, even if every connection in it was refused, so an
        // empty list after the conversion stays different from no list.
        out->hasConnections = true;
    }
    if (Has(c, 2)) {
        ConvertEach(&out->sources, &c->sources, [&](ZelSource *source, const ZelProtocolSource *x) {
            return ZelSourceConstructFromProtocol(source, x, allocator) != nullptr;
        });
    }
    // Set whether or not the description had sources, unlike hasConnections. Writing these
    // capabilities again therefore sets a source list, possibly an empty one.
    out->hasSources = true;
    if (Has(c, 4)) {
        const ZelVector_ZelMsdlCategory *items = &ZelMsdlExtensionGetImpl_(&c->extensions)->content;
        for (ZelSizeT i = 0; i < ZelVector_ZelMsdlCategorySize(items); ++i) {
            const ZelMsdlCategoryImpl *item = ZelMsdlCategoryGetImpl_(ZelVector_ZelMsdlCategoryAt(items, i));
            // Only items whose choice is 1 hold a body, and value.body may be read for those
            // alone; the others are passed over.
            if (item->choice != 1) continue;
            ZelString id;
            // Only the body's id is kept as the extension's name. An id that cannot be copied is
            // skipped, and id is then not destructed because it was never constructed.
            if (ZelStringConstructCopy(&id, &ZelMsdlBodyAttrsGetImpl_(&ZelMsdlBodyGetImpl_(&item->value.body)->attributes)->id) ==
                nullptr)
                continue;
            ZelVector_ZelStringPushBack(&out->extensions, &id);
            ZelStringDestruct(&id);
        }
        out->hasExtensions = true;
    }
    if (Has(c, 5)) out->bandwidth = c->bandwidth;
    // limit and complete are fixed here and do not come from the description.
    out->limit = 0xFFFFFFFFu;
    out->complete = true;
    // The presence bit is tested first, so a missing element gives false and its value is not
    // read.
    out->iceRestartSupported = Has(c, 6) && c->iceRestartSupported;
    return out;
}

ZelMsdlCapabilities *ZelMsdlCapabilitiesConstructFromGeneric(ZelMsdlCapabilities *out, const ZelCapabilities *capabilities,
                                                             ZelAllocator *allocator)
{
    if (ZelMsdlCapabilitiesConstruct(out, allocator) == nullptr) return nullptr;
    bool ok = true;
    // hasConnections decides and not the size: capabilities with the flag and no connections get
    // an empty list, and those without the flag get none.
    if (capabilities->hasConnections) {
        ZelVector_ZelMsdlConnection list;
        ZelVector_ZelMsdlConnectionConstruct(&list, allocator);
        ConvertEach(&list, &capabilities->connections, [&](ZelMsdlConnection *conn, const ZelConnection *x) {
            return ZelMsdlConnectionConstructFromGeneric(conn, x, allocator) != nullptr;
        });
        ok = ZelMsdlCapabilitiesSetConnections(out, &list) != nullptr;
        ZelVector_ZelMsdlConnectionDestruct(&list);
    }
    if (ok && capabilities->hasSources) {
        ZelVector_ZelProtocolSource list;
        ZelVector_ZelProtocolSourceConstruct(&list, allocator);
        // Sources are protocol types and go through their own converters, but a source that fails
        // is left out in the same way as a connection.
        ConvertEach(&list, &capabilities->sources, [&](ZelProtocolSource *source, const ZelSource *x) {
            return ZelProtocolSourceConstructFromGeneric(source, x, allocator) != nullptr;
        });
        ok = ZelMsdlCapabilitiesSetSources(out, &list) != nullptr;
        ZelVector_ZelProtocolSourceDestruct(&list);
    }
    if (ok && capabilities->hasExtensions) {
        ZelVector_ZelMsdlCategory items;
        ZelVector_ZelMsdlCategoryConstruct(&items, allocator);
        for (ZelSizeT i = 0; i < ZelVector_ZelStringSize(&capabilities->extensions) && ok; ++i) {
            ZelMsdlBody body;
            // Each extension name becomes the id of a body, which is the part the reader takes
            // back. Here one failure gives up the whole description, whereas the reader skips a
            // single bad item.
            ok = ZelMsdlBodyConstructCStr(&body, "info", ZelStringCStr(ZelVector_ZelStringAt(&capabilities->extensions, i)),
                                          allocator) != nullptr;
            // Leaves before the body is destructed, because it was not constructed. The item is
            // treated the same way below, once the body is gone.
            if (!ok) break;
            ZelMsdlCategory item;
            ok = ZelMsdlCategoryConstructWithBody(&item, &body, allocator) != nullptr;
            ZelMsdlBodyDestruct(&body);
            if (!ok) break;
            // A failed push does not break out: the item is destructed first, and the loop then
            // ends through its own condition.
            ok = ZelVector_ZelMsdlCategoryPushBack(&items, &item);
            ZelMsdlCategoryDestruct(&item);
        }
        if (ok) {
            ZelMsdlExtension ext;
            // The extension is built only from a complete list. items is destructed after this
            // block on every path, including the ones that broke out of the loop.
            ok = ZelMsdlExtensionConstruct(&ext, &items, allocator) != nullptr;
            if (ok) {
                ok = ZelMsdlCapabilitiesSetExtensions(out, &ext) != nullptr;
                ZelMsdlExtensionDestruct(&ext);
            }
        }
        ZelVector_ZelMsdlCategoryDestruct(&items);
    }
    // The bandwidth is written in every case, 0 included, unlike the numbers of keys and media,
    // where 0 is left out.
    if (ok) ok = ZelMsdlCapabilitiesSetBandwidth(out, capabilities->bandwidth) != nullptr;
    // Written only when true, which matches the reader's rule that a missing element means false.
    if (ok && capabilities->iceRestartSupported) ok = ZelMsdlCapabilitiesSetIceRestartSupported(out, true) != nullptr;
    if (!ok) {
        ZelMsdlCapabilitiesDestruct(out);
        return nullptr;
    }
    return out;
}

} // extern "C"
