// Media descriptions and feedback messages.
#include "MediaTransport/ZelMedia.h"

#include "Os/ZelAssert.h"
#include "Utils/ZelText.h"
#include "Utils/ZelVectorImpl.h"

namespace {

// Handed to the assertions here and to the vector definitions below, so a stopped process names
// this module; the death tests match this exact text.
constexpr const char *kFile = "MediaTransport/ZelMedia";

// Element operations for the vector of feedback messages. Copying a message copies its text and
// parameters and so can fail; the null result becomes false.
struct FeedbackMessageTraits {
    using Type = ZelFeedbackMessage;
    static bool Copy(ZelFeedbackMessage *slot, const ZelFeedbackMessage *src)
    {
        return ZelFeedbackMessageConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelFeedbackMessage *x, const ZelFeedbackMessage *src)
    {
        return ZelFeedbackMessageAssign(x, src) != nullptr;
    }
    static void Destroy(ZelFeedbackMessage *x) { ZelFeedbackMessageDestruct(x); }
};

// Element operations for the vector of media. Copy and Assign only add a holder, so two vectors
// with the same element show the same description, and a change made through one is seen in the
// other.
struct MediaTraits {
    using Type = ZelMedia;
    static bool Copy(ZelMedia *slot, const ZelMedia *src) { return ZelMediaConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelMedia *x, const ZelMedia *src) { return ZelMediaAssign(x, src) != nullptr; }
    static void Destroy(ZelMedia *x) { ZelMediaDestruct(x); }
    static bool Equal(const ZelMedia *a, const ZelMedia *b) { return ZelMediaEqual(a, b); }
};

// Reads the name through the implementation pointer, so the handle must hold a description; an
// empty handle must not reach this.
bool NameIs(const ZelMedia *media, std::string_view name)
{
    return zel::text::EqualNoCase(zel::text::View(&ZelMediaGetImpl(media)->name), name);
}

} // namespace

extern "C" {

ZEL_VECTOR_DEFINE(ZelFeedbackMessage, FeedbackMessageTraits, kFile)
ZEL_VECTOR_DEFINE(ZelMedia, MediaTraits, kFile)
ZEL_VECTOR_DEFINE_EQUAL(ZelMedia, MediaTraits)

ZelFeedbackMessage *ZelFeedbackMessageConstruct(ZelFeedbackMessage *message, const char *type, ZelAllocator *allocator)
{
    // The type is built first: on failure nothing else has been constructed, so there is nothing
    // to undo.
    if (ZelStringConstructCStr(&message->type, type, allocator) == nullptr) return nullptr;
    ZelVector_ZelPropertyConstruct(&message->params, allocator);
    message->allocator = allocator;
    return message;
}

ZelFeedbackMessage *ZelFeedbackMessageConstructCopy(ZelFeedbackMessage *message, const ZelFeedbackMessage *other)
{
    if (ZelStringConstructCopy(&message->type, &other->type) == nullptr) return nullptr;
    if (ZelVector_ZelPropertyConstructCopy(&message->params, &other->params) == nullptr) {
        // The type copy already exists here and the caller will not destruct a message that failed
        // to construct, so it is released now.
        ZelStringDestruct(&message->type);
        return nullptr;
    }
    message->allocator = other->allocator;
    return message;
}

ZelFeedbackMessage *ZelFeedbackMessageAssign(ZelFeedbackMessage *message, const ZelFeedbackMessage *other)
{
    // Self-assignment ends here, before the type or the parameters are assigned from themselves.
    if (message == other) return message;
    if (ZelStringAssign(&message->type, &other->type) == nullptr) return nullptr;
    if (ZelVector_ZelPropertyAssign(&message->params, &other->params) == nullptr) return nullptr;
    // The allocator member is left alone: an assigned message keeps the allocator it was
    // constructed with, unlike a copy-constructed one, which takes the other's.
    return message;
}

void ZelFeedbackMessageDestruct(ZelFeedbackMessage *message)
{
    ZelStringDestruct(&message->type);
    ZelVector_ZelPropertyDestruct(&message->params);
}

ZelBool ZelFeedbackMessageSetParams(ZelFeedbackMessage *f, const ZelVector_ZelProperty *params)
{
    ZEL_ASSERT_TEXT(f, "f", "ZelFeedbackMessageSetParams", kFile);
    return ZelVector_ZelPropertyAssign(&f->params, params) != nullptr;
}

// Expects every member to be constructed, so it can run only once the vectors exist. The shared
// pointer calls it when the last holder goes.
void ZelMediaImplDelete_(void *object, ZelAllocator *allocator)
{
    auto *impl = static_cast<ZelMediaImpl *>(object);
    // Releasing the associated media can drop the last holder of another description and so enter
    // this deleter again for it. A description must therefore never be reachable from its own
    // associated media: the count would not reach zero.
    ZelVector_ZelMediaDestruct(&impl->associatedMedia);
    ZelVector_ZelPropertyDestruct(&impl->parameters);
    ZelVector_ZelFeedbackMessageDestruct(&impl->feedbackMessages);
    ZelStringDestruct(&impl->name);
    // The record goes last because the members above live inside it, with the same size it was
    // allocated with.
    ZelAllocatorDeallocate(allocator, impl, sizeof(ZelMediaImpl));
}

ZelMedia *ZelMediaConstruct(ZelMedia *media, ZelMediaType mediaType, const char *name, ZelAllocator *allocator)
{
    auto *impl = static_cast<ZelMediaImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelMediaImpl)));
    if (impl == nullptr) return nullptr;
    if (ZelStringConstructCStr(&impl->name, name, allocator) == nullptr) {
        // The vectors are not constructed yet, so the deleter cannot be used; only the record is
        // given back.
        ZelAllocatorDeallocate(allocator, impl, sizeof(ZelMediaImpl));
        return nullptr;
    }
    impl->mediaType = mediaType;
    impl->clockRate = 0;
    impl->channels = 1;
    ZelVector_ZelFeedbackMessageConstruct(&impl->feedbackMessages, allocator);
    ZelVector_ZelPropertyConstruct(&impl->parameters, allocator);
    ZelVector_ZelMediaConstruct(&impl->associatedMedia, allocator);
    impl->allocator = allocator;
    if (ZelSharedPtrConstruct(&media->sp, impl, allocator, ZelMediaImplDelete_) == nullptr) {
        // Now every member is constructed, so the deleter undoes the name, the vectors and the
        // record in one call.
        ZelMediaImplDelete_(impl, allocator);
        return nullptr;
    }
    return media;
}

ZelMedia *ZelMediaConstructUlpFec(ZelMedia *media, ZelMediaType mediaType, ZelUint32 clockRate, ZelAllocator *allocator)
{
    if (ZelMediaConstruct(media, mediaType, "ulpfec", allocator) == nullptr) return nullptr;
    // Written straight into the shared record, which is harmless here because this handle is still
    // its only holder.
    ZelMediaGetImpl(media)->clockRate = clockRate;
    return media;
}

ZelMedia *ZelMediaConstructCopy(ZelMedia *media, const ZelMedia *other)
{
    ZelSharedPtrConstructCopy(&media->sp, &other->sp);
    return media;
}

ZelMedia *ZelMediaAssign(ZelMedia *media, const ZelMedia *other)
{
    ZelSharedPtrAssign(&media->sp, &other->sp);
    return media;
}

void ZelMediaDestruct(ZelMedia *media)
{
    ZelSharedPtrDestruct(&media->sp);
}

// Works by value and recursively: comparing the associated vectors calls back here for their
// elements. An "rtx" over "H264" thus equals an "RTX" over "h264" if their other numbers agree.
ZelBool ZelMediaEqual(const ZelMedia *a, const ZelMedia *b)
{
    // The same count block means the same description, so holders of one description are equal
    // without a walk through its members.
    if (a->sp.ref == b->sp.ref) return true;
    const ZelMediaImpl *x = ZelMediaGetImpl(a);
    const ZelMediaImpl *y = ZelMediaGetImpl(b);
    return x->mediaType == y->mediaType && zel::text::EqualNoCase(zel::text::View(&x->name), zel::text::View(&y->name)) &&
           x->clockRate == y->clockRate && x->channels == y->channels &&
           ZelVector_ZelMediaEqual(&x->associatedMedia, &y->associatedMedia);
}

// Media type and associated media are left out, so unequal media may share a hash: "rtx" over H264
// and "rtx" over VP8 do when clock rate and channels agree. Equal media still hash alike, which is
// what must hold.
ZelUint32 ZelMediaHash(const ZelMedia *media)
{
    const ZelMediaImpl *impl = ZelMediaGetImpl(media);
    ZelUint32 h = 0;
    for (char c : zel::text::View(&impl->name)) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        // Going through signed char gives the same hash whether plain char is signed or not: byte
        // 0xE9 adds -23, which wraps modulo 2^32.
        h = h * 33 + static_cast<ZelUint32>(static_cast<signed char>(c));
    }
    return h + impl->clockRate + impl->channels;
}

// Gives the name of whatever type is stored, without the restriction to three kinds that
// ZelMediaTypeGetString asserts.
const char *ZelMediaGetTypeName(const ZelMedia *media)
{
    return ZelMediaTypeGetName(ZelMediaGetImpl(media)->mediaType);
}

const char *ZelMediaTypeGetString(ZelMediaType type)
{
    ZEL_ASSERT_TEXT(type == ZEL_MEDIATYPE_Audio || type == ZEL_MEDIATYPE_Video || type == ZEL_MEDIATYPE_Application,
                    "type <= ZEL_MEDIATYPE_Application", "ZelMediaTypeGetString", kFile);
    return ZelMediaTypeGetName(type);
}

ZelBool ZelVector_ZelMediaFindUlpFec(const ZelVector_ZelMedia *medias, ZelMedia *out)
{
    for (const ZelMedia *m = medias->begin; m != medias->end; ++m) {
        if (!NameIs(m, "ulpfec")) continue;
        if (out != nullptr) ZelMediaAssign(out, m);
        return true;
    }
    return false;
}

ZelBool ZelVector_ZelMediaFindRtx(const ZelVector_ZelMedia *medias, const ZelMedia *media, ZelMedia *out)
{
    for (const ZelMedia *m = medias->begin; m != medias->end; ++m) {
        if (!NameIs(m, "rtx")) continue;
        const ZelVector_ZelMedia *associated = &ZelMediaGetImpl(m)->associatedMedia;
        // The emptiness test must come first, since begin points at no element in an empty vector.
        // Only the first associated media is compared; later ones are ignored.
        if (ZelVector_ZelMediaEmpty(associated) || !ZelMediaEqual(associated->begin, media)) continue;
        if (out != nullptr) ZelMediaAssign(out, m);
        return true;
    }
    return false;
}

void ZelVector_ZelMediaRemoveDuplicates(ZelVector_ZelMedia *medias)
{
    // An empty vector starts at its end, because begin + 1 would lie past it. The first element
    // has nothing before it and always stays.
    ZelMedia *p = medias->begin == medias->end ? medias->end : medias->begin + 1;
    while (p != medias->end) {
        bool duplicate = false;
        // Elements before p are already distinct, so p is compared with those alone. For [A, B, a,
        // B'], a matches A and is erased, B' moves into its place, matches B and is erased too,
        // leaving [A, B]. The cost grows with the square of the length.
        for (const ZelMedia *q = medias->begin; q != p; ++q) {
            if (ZelMediaEqual(q, p)) {
                duplicate = true;
                break;
            }
        }
        // An erase moves the rest down: the element now at p is compared next.
        if (duplicate) {
            ZelVector_ZelMediaErase(medias, p);
        } else {
            ++p;
        }
    }
}

} // extern "C"
