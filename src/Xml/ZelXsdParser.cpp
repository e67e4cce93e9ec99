#include "Xml/ZelXsdParser.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <type_traits>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Xml/ZelXsdBuiltinTypes.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdFacets.h"
#include "Xml/ZelXsdParserInternal.h"

namespace zel::xsdparser {

bool gDirectMembers = true;

void FreeElement(ElementRecord *e)
{
    if (e == nullptr) return;
    ZelAllocator *a = e->allocator;
    ZelStringDestruct(&e->element);
    ZelStringDestruct(&e->prefix);
    ZelStringDestruct(&e->defaultNs);
    ZelStringDestruct(&e->ns);
    for (ZelUint32 i = 0; i < e->attributesBuilt; ++i) {
        ZelStringDestruct(&e->attributes.items[i].name);
        ZelStringDestruct(&e->attributes.items[i].value);
    }
    e->attributes.Free(a);
    for (ZelUint32 i = 0; i < e->prefixesBuilt; ++i) {
        ZelStringDestruct(&e->prefixes.items[i].prefix);
        ZelStringDestruct(&e->prefixes.items[i].ns);
    }
    e->prefixes.Free(a);
    Delete(a, e);
}

} // namespace zel::xsdparser

namespace {

using namespace zel::xsdparser;

constexpr const char *kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Start rule results.
enum Taken { kNotHere = 0, kTaken = 1, kTakenDone = 2, kFailed = 3, kFailedHard = 4 };

// The local name views the written name from `from` on: the name's buffer holds it already, and
// it changes only when the record is reused, which views it again.
void ViewLocal(ElementRecord *e, ZelUint from)
{
    e->local.allocator = e->element.allocator;
    e->local.buf = e->element.buf + from;
    e->local.size = e->element.size - from;
    e->local.capacity = 0;
}

// Fills a spare record for the element name; false when a string cannot grow (the record stays
// whole and may be freed).
bool ReuseElement(ElementRecord *e, const ZelString *name)
{
    e->attributes.count = 0;
    e->prefixes.count = 0;
    e->hasPrefix = false;
    e->hasDefaultNs = false;
    e->resolved = false;
    e->inheritedOwner = nullptr;
    e->sameNs = nullptr;
    e->nextSpare = nullptr;
    Clear(&e->prefix);
    Clear(&e->defaultNs);
    Clear(&e->ns);
    ZelUint colon = Colon(name);
    e->colon = colon;
    bool ok = ZelStringAssign(&e->element, name) != nullptr;
    if (ok && colon != ZEL_NPOS && colon > 0) {
        e->hasPrefix = true;
        ok = ZelStringAssignSubstring(&e->prefix, name, 0, colon) != nullptr;
    }
    ViewLocal(e, ok && colon != ZEL_NPOS ? colon + 1 : 0);
    e->hash = ZelXsdHashBytes(ZelStringCStr(&e->local), ZelStringLength(&e->local));
    return ok;
}

ElementRecord *MakeElement(const ZelString *name, ZelAllocator *a)
{
    ElementRecord *e = New<ElementRecord>(a);
    if (e == nullptr) return nullptr;
    e->allocator = a;
    ZelStringConstructDefault(&e->prefix, a);
    ZelStringConstructDefault(&e->defaultNs, a);
    ZelStringConstructDefault(&e->ns, a);
    ZelUint colon = Colon(name);
    e->colon = colon;
    bool ok = ZelStringConstructCopy(&e->element, name) != nullptr;
    if (ok && colon != ZEL_NPOS && colon > 0) {
        e->hasPrefix = true;
        ok = ZelStringAssignSubstring(&e->prefix, name, 0, colon) != nullptr;
    }
    if (!ok) {
        FreeElement(e);
        return nullptr;
    }
    ViewLocal(e, colon != ZEL_NPOS ? colon + 1 : 0);
    e->hash = ZelXsdHashBytes(ZelStringCStr(&e->local), ZelStringLength(&e->local));
    return e;
}

// A reused frame as Frame() makes it, its buffers kept: the fields before them are cleared by
// vector stores, which the compiler would otherwise turn into a string store that costs more than
// the frame's whole use for short elements. The stores are written out one by one: a loop of them
// is recognised as a memset again and becomes the same string store (g++ -O3 does).
#ifdef __SSE2__
template <std::size_t N, std::size_t... I>
inline void ZeroBytes(char *bytes, std::index_sequence<I...>)
{
    static_assert(N >= 16);
    const __m128i zero = _mm_setzero_si128();
    (_mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + 16 * I), zero), ...);
    if constexpr (N % 16 != 0) _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + N - 16), zero);
}
#endif
inline void ResetFrame(Frame *f)
{
#ifdef __SSE2__
    ZeroBytes<kFrameCleared>(reinterpret_cast<char *>(f), std::make_index_sequence<kFrameCleared / 16>{});
#else
    std::memset(static_cast<void *>(f), 0, kFrameCleared);
#endif
    Clear(&f->text);
    Clear(&f->bound);
}


// `create` called with the room `storage` (kPlacementSize bytes aligned to kPlacementAlign, or
// null) and the block that frame `keeper` (if any) keeps on offer (Xml/ZelXsdPlacement.h); *placed
// says whether the value it returned stands in the room. A block taken leaves the frame. No offer
// is open around the call: the parser calls no create or destroy from inside another.
inline void *CreateOffering(ZelXsdCreateFn create, ZelAllocator *a, void *storage, bool *placed, Frame *keeper)
{
    // Set member by member: an aggregate's initialisation clears it first with a string store,
    // whose start costs more than the whole create of a short value.
    zel::xsd::Placement offer;
    offer.storage = storage;
    offer.taken = false;
    offer.block = keeper != nullptr ? keeper->keptBlock : nullptr;
    offer.returned = nullptr;
    zel::xsd::tOfferedPlacement = &offer;
    void *v = create(a);
    zel::xsd::tOfferedPlacement = nullptr;
    if (keeper != nullptr) keeper->keptBlock = offer.block;
    *placed = v != nullptr && v == storage;
    return v;
}

// `destroy` called for a value whose handle's block frame `keeper` may keep for its next value:
// the frame keeps the larger of that block and the one it kept, and frees the other.
[[gnu::noinline]] void DestroyKeeping(ZelXsdDestroyFn destroy, void *v, ZelAllocator *a, Frame *keeper)
{
    zel::xsd::Placement offer{nullptr, true, nullptr, nullptr};
    zel::xsd::tOfferedPlacement = &offer;
    destroy(v, a);
    zel::xsd::tOfferedPlacement = nullptr;
    void *block = offer.returned;
    if (block == nullptr) return;
    void *&kept = keeper->keptBlock;
    if (kept != nullptr) {
        const bool larger = (static_cast<ZelSharedPtrBlock_ *>(block) - 1)->size > (static_cast<ZelSharedPtrBlock_ *>(kept) - 1)->size;
        ZelSharedPtrBlockFree_(a, larger ? kept : block);
        if (!larger) return;
    }
    kept = block;
}

class Parser {
public:
    explicit Parser(ZelXsdParser *p) : p_(p) {}

    // Slot 0 is never written: it holds null, the innermost frame of an empty stack.
    Frame *Top() const { return static_cast<Frame *>(p_->stack[p_->stackTop]); }
    Frame *At(ZelUint32 i) const { return static_cast<Frame *>(p_->stack[i]); }
    const char *Name(const ZelString *s) const { return ZelStringCStr(s); }
    ZelUint Line() const { return ZelXmlParserGetLine(&p_->tokenizer); }
    ZelUint Column() const { return ZelXmlParserGetColumn(&p_->tokenizer); }

    // Frames

    Frame *Push(ZelUint32 kind, const void *descriptor, bool makeValue = true)
    {
        return PushOf<kAnyKind>(kind, descriptor, makeValue);
    }

    // The frame of an element particle (a particle of kind element): it never only wraps
    // discarded content, and makes its value when its element is matched, not here.
    Frame *PushElementParticle(const ZelXsdParticle *particle)
    {
        return PushOf<kElementParticle>(FRAMEKIND_Element, particle, false);
    }

    static constexpr ZelUint32 kElementParticle = FRAMEKIND_Attribute + 1;
    template <ZelUint32 K>
    [[gnu::noinline]] Frame *PushOf(ZelUint32 kind, const void *descriptor, bool makeValue)
    {
        if (p_->stackTop >= ZEL_XSDPARSER_MAX_FRAMES) return nullptr;
        // A finished frame kept in the slot above the innermost one is reused with its text
        // buffer.
        Frame *f = static_cast<Frame *>(p_->stack[p_->stackTop + 1]);
        if (f != nullptr) {
            p_->stack[p_->stackTop + 1] = nullptr;
            ResetFrame(f);
        } else {
            f = New<Frame>(p_->allocator);
            if (f == nullptr) return nullptr;
            ZelStringConstructDefault(&f->text, p_->allocator);
            ZelStringConstructDefault(&f->bound, p_->allocator);
            f->parser = p_;
            f->allocator = p_->allocator;
        }
        f->kind = kind;
        f->descriptor = descriptor;
        if constexpr (K == kElementParticle) {
            p_->stack[++p_->stackTop] = f;
            return f;
        }
        // Inside a discarded group, the choices, sequences, group particles and element
        // references that wrap the content make no value: nothing would ever see it (the
        // referenced elements' values still reach their handlers).
        if (p_->stackTop != 0 && Discards(Top()) &&
            (kind == FRAMEKIND_Choice || kind == FRAMEKIND_Sequence ||
             (kind == FRAMEKIND_Element &&
              (P(f)->kind == ZEL_XSDPARTICLEKIND_Group || P(f)->kind == ZEL_XSDPARTICLEKIND_GroupRef ||
               P(f)->kind == ZEL_XSDPARTICLEKIND_ElementRef)))) {
            f->sink = true;
            makeValue = false;
        }
        // A particle frame makes its value when its element is matched (MakeParticleValue); an
        // attribute use's frame when its converted text is handed to it (see Value), through the
        // use's own create callback.
        if (makeValue && kind != FRAMEKIND_Element && kind != FRAMEKIND_Attribute) {
            ZelXsdCreateFn create = CreateOf(f);
            // A string value takes a kept one, whose buffer usually holds the text already.
            f->stringValue = kind == FRAMEKIND_SimpleType && PlainString(ST(f));
            if (f->stringValue && p_->spareStringCount != 0) {
                f->value = p_->spareStrings[--p_->spareStringCount];
            } else if (create != nullptr) {
                f->value = create(p_->allocator);
                if (f->value == nullptr) {
                    DestroyFrame(f);
                    return nullptr;
                }
            }
        }
        if (kind == FRAMEKIND_All) {
            const ZelXsdCompositor *c = C(f);
            if (c->count != 0) {
                f->counts = static_cast<ZelUint32 *>(ZelAllocatorAllocate(p_->allocator, sizeof(ZelUint32) * c->count));
                if (f->counts == nullptr) {
                    DestroyFrame(f);
                    return nullptr;
                }
                std::memset(f->counts, 0, sizeof(ZelUint32) * c->count);
                f->countsLength = c->count;
            }
        }
        p_->stack[++p_->stackTop] = f;
        return f;
    }

    // A simple type whose value is a string record that its conversion assigns whole: the string
    // type (and the wildcard's text) and the xml:lang type. Its values are kept for reuse (see
    // KeepString): the default that a new one starts with is replaced by every conversion.
    static bool PlainString(const ZelXsdSimpleType *st)
    {
        return st->create == ZelXsdSimpleType_ZelString.create || st == &ZelXmlNamespaceLangSimpleType;
    }

    // The frame's value, made now if it was not yet; NULL when it cannot be made.
    void *Value(Frame *f)
    {
        if (f->value == nullptr) MakeValue(f);
        return f->value;
    }

    [[gnu::noinline]] void MakeValue(Frame *f)
    {
        ZelXsdCreateFn create = CreateOf(f);
        if (create != nullptr)
            f->value = Passing(f) ? CreateOffering(create, p_->allocator, f->room, &f->placed, f) : create(p_->allocator);
        if (f->value != nullptr && TextMember(f)) {
            f->textMember = true;
            GiveBlock(static_cast<ZelString *>(f->value));
        }
    }

    // The value of a particle that occurs once, or of an attribute use, lives in its frame until
    // its parent has it: the frame offers its room to the value's create. Not the root frame's,
    // which goes to the parser's caller, nor a repeated particle's, which an any-order group may
    // keep past its frame.
    bool Passing(const Frame *f) const
    {
        if (f->kind == FRAMEKIND_Attribute) return true;
        return f->kind == FRAMEKIND_Element && P(f)->maxOccurs == 1 && p_->stack[1] != f;
    }

    // A particle that occurs once, of an element of the string type, and the use of a declared
    // attribute of that type hold a string: the child's value type, which their assign copies and
    // their parent copies again.
    static bool TextMember(const Frame *f)
    {
        if (f->kind == FRAMEKIND_Element) {
            const ZelXsdParticle *pp = P(f);
            return pp->kind == ZEL_XSDPARTICLEKIND_Element && pp->maxOccurs == 1 && pp->element != nullptr &&
                   pp->element->type->kind == ZEL_XSDTYPEKIND_Simple &&
                   pp->element->type->simple == &ZelXsdSimpleType_ZelString;
        }
        return f->kind == FRAMEKIND_Attribute && UseHoldsText(static_cast<const ZelXsdAttributeUse *>(f->descriptor));
    }
    static bool UseHoldsText(const ZelXsdAttributeUse *use)
    {
        // A reference names xml:lang, whose value is a string too.
        if (use->kind == ZEL_XSDATTRUSEKIND_Reference)
            return use->referenceCell != nullptr && use->referenceCell->use == &ZelXmlNamespaceLangAttributeUse;
        return use->kind == ZEL_XSDATTRUSEKIND_Attribute && use->declaration != nullptr &&
               use->declaration->type->simple == &ZelXsdSimpleType_ZelString;
    }

    // A kept text block goes to a new empty string of the parser's allocator; the block of such
    // a string is taken back before the string is destroyed (its parent holds a copy by then).
    void GiveBlock(ZelString *s)
    {
        if (p_->spareBlockCount == 0 || s->allocator != p_->allocator || s->capacity != 0 || s->size != 0) return;
        const ZelUint32 k = --p_->spareBlockCount;
        s->buf = p_->spareBlocks[k];
        s->capacity = p_->spareBlockCapacity[k];
        s->buf[0] = '\0';
    }
    void TakeBlock(ZelString *s)
    {
        if (p_->spareBlockCount >= ZEL_XSDPARSER_SPARE_BLOCKS || s->allocator != p_->allocator || s->capacity == 0 ||
            s->capacity > kKeptText)
            return;
        const ZelUint32 k = p_->spareBlockCount++;
        p_->spareBlocks[k] = s->buf;
        p_->spareBlockCapacity[k] = s->capacity;
        s->buf = nullptr;
        s->size = 0;
        s->capacity = 0;
    }

    // A particle frame makes its value as its element is matched: every particle receives its
    // child's value through its assign. Exceptions, whose value nothing would see: a frame that
    // only wraps discarded content (a sink), and a stream unit's element, whose handler may take
    // the child's value (made when the value is to be stored after all). False when the create
    // fails.
    bool MakeParticleValue(Frame *f)
    {
        if (f->value != nullptr || f->sink || f->boundary) return true;
        return Value(f) != nullptr || CreateOf(f) == nullptr;
    }

    // MakeParticleValue for a particle's frame just pushed (no value yet, no unit's boundary):
    // MakeValue as it goes for a particle's frame.
    bool MakePushedParticleValue(Frame *f)
    {
        const ZelXsdParticle *pp = P(f);
        if (f->sink || pp->create == nullptr) return true;
        f->value = pp->maxOccurs == 1 && p_->stack[1] != f ? CreateOffering(pp->create, p_->allocator, f->room, &f->placed, f)
                                                           : pp->create(p_->allocator);
        if (f->value == nullptr) return false;
        if (TextMember(f)) {
            f->textMember = true;
            GiveBlock(static_cast<ZelString *>(f->value));
        }
        return true;
    }

    // Where each kind of frame finds its create and destroy callbacks in its descriptor: read
    // from one table rather than through a switch, whose jump the kinds of successive frames
    // keep changing.
    static constexpr std::size_t kCreateAt[] = {
        offsetof(ZelXsdParticle, create),    offsetof(ZelXsdCompositor, create),   offsetof(ZelXsdCompositor, create),
        offsetof(ZelXsdCompositor, create),  offsetof(ZelXsdComplexType, create),  offsetof(ZelXsdSimpleType, create),
        offsetof(ZelXsdAttributeSet, create), offsetof(ZelXsdAttributeUse, create),
    };
    static constexpr std::size_t kDestroyAt[] = {
        offsetof(ZelXsdParticle, destroy),    offsetof(ZelXsdCompositor, destroy),  offsetof(ZelXsdCompositor, destroy),
        offsetof(ZelXsdCompositor, destroy),  offsetof(ZelXsdComplexType, destroy), offsetof(ZelXsdSimpleType, destroy),
        offsetof(ZelXsdAttributeSet, destroy), offsetof(ZelXsdAttributeUse, destroy),
    };
    static_assert(sizeof kCreateAt / sizeof kCreateAt[0] == FRAMEKIND_Attribute + 1 && sizeof kDestroyAt == sizeof kCreateAt,
                  "one entry for each kind of frame, in the kinds' order");
    template <class Fn>
    static Fn CallbackAt(const Frame *f, std::size_t at)
    {
        Fn fn;
        std::memcpy(&fn, static_cast<const char *>(f->descriptor) + at, sizeof fn);
        return fn;
    }

    ZelXsdCreateFn CreateOf(const Frame *f) const
    {
        if (f->kind == FRAMEKIND_ComplexType) return CT(f)->parseCreate != nullptr ? CT(f)->parseCreate : CT(f)->create;
        if (f->kind > FRAMEKIND_Attribute) return nullptr;
        return CallbackAt<ZelXsdCreateFn>(f, kCreateAt[f->kind]);
    }

    ZelXsdDestroyFn DestroyOf(const Frame *f) const
    {
        if (__builtin_expect(f->kind > FRAMEKIND_Attribute, 0)) {
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Can't understand parser frame type %lu", static_cast<unsigned long>(f->kind));
            return nullptr;
        }
        return CallbackAt<ZelXsdDestroyFn>(f, kDestroyAt[f->kind]);
    }

    // Destroys what the frame holds; the frame itself is kept in the stack slot above the
    // innermost frame when that slot is free (it always is for a frame just popped), else freed.
    void DestroyFrame(Frame *f) { DestroyFrameOf<kAnyKind>(f); }

    // The same for a frame of kind K, known to the caller (or of any kind, kAnyKind): what only
    // frames of other kinds hold is not looked for. Only a particle's frame holds simple content
    // and a particle's or attribute use's value that passes through it, only a simple type's a
    // kept string, only an all-group's counts and pending values, only a type's held chains.
    static constexpr ZelUint32 kAnyKind = ~0u;
    template <ZelUint32 K>
    [[gnu::noinline]] void DestroyFrameOf(Frame *f)
    {
        constexpr bool any = K == kAnyKind;
        constexpr bool particle = any || K == FRAMEKIND_Element;
        constexpr bool passing = particle || K == FRAMEKIND_Attribute;
        if (particle && f->simple != nullptr) DropSimple(f);
        if (f->value != nullptr &&
            !((any || K == FRAMEKIND_SimpleType) && f->stringValue && KeepString(static_cast<ZelString *>(f->value)))) {
            if (passing && f->textMember) TakeBlock(static_cast<ZelString *>(f->value));
            ZelXsdDestroyFn destroy;
            if constexpr (any)
                destroy = DestroyOf(f);
            else
                destroy = CallbackAt<ZelXsdDestroyFn>(f, kDestroyAt[K]);
            if (destroy != nullptr) {
                if (passing && f->placed)
                    destroy(f->value, zel::xsd::PlacedValues());
                else if (passing && Passing(f))
                    DestroyKeeping(destroy, f->value, f->allocator, f);
                else
                    destroy(f->value, f->allocator);
            }
        }
        f->value = nullptr;
        f->placed = false;
        f->stringValue = false;
        f->textMember = false;
        if (((any || K == FRAMEKIND_All) && f->kind == FRAMEKIND_All && (f->pending != nullptr || f->counts != nullptr)) ||
            ((any || K == FRAMEKIND_ComplexType) && f->kind == FRAMEKIND_ComplexType &&
             (f->held[0] != nullptr || f->held[1] != nullptr)))
            DestroyParts(f);
        ReleaseElement(f->element);
        f->element = nullptr;
        if (ZelStringCapacity(&f->text) > kKeptText) {
            ZelStringDestruct(&f->text);
            ZelStringConstructDefault(&f->text, p_->allocator);
        }
        if (ZelStringCapacity(&f->bound) > kKeptText) {
            ZelStringDestruct(&f->bound);
            ZelStringConstructDefault(&f->bound, p_->allocator);
        }
        ZelUint32 slot = p_->stackTop + 1;
        if (slot < ZEL_XSDPARSER_STACK && p_->stack[slot] == nullptr) {
            p_->stack[slot] = f;
            return;
        }
        FreeFrame(f, f->allocator);
    }

    // The simple content of an element particle's frame is read without a frame of the simple
    // type above it: no other frame could stand there (a child element fails the element), so
    // the particle's frame holds the simple type's value and collects the text. False when the
    // value cannot be made, or when the stack has no room for the frame that held it before.
    bool BeginSimple(Frame *f, const ZelXsdSimpleType *st)
    {
        if (p_->stackTop >= ZEL_XSDPARSER_MAX_FRAMES) return false;
        // A particle that holds a string (see TextMember) and that no handler sees takes the text
        // into its own value (SimpleText): the simple value would be a string that the particle's
        // assign only copies. Its assign is still called, handed its own value (a copy of the
        // string into itself, which changes nothing), so the generated callbacks run as before.
        if (f->textMember && !P(f)->handlerFlag && !f->boundary && static_cast<ZelString *>(f->value)->size == 0) {
            f->simple = st;
            f->simpleValue = f->value;
            f->simpleString = true;
            f->simpleInValue = true;
            return true;
        }
        // A string value takes a kept one, whose buffer usually holds the text already.
        const bool kept = PlainString(st);
        void *value = nullptr;
        bool placed = false;
        if (kept && p_->spareStringCount != 0)
            value = p_->spareStrings[--p_->spareStringCount];
        else if (st->create != nullptr &&
                 (value = CreateOffering(st->create, p_->allocator, f->simpleRoom, &placed, f)) == nullptr)
            return false;
        f->simplePlaced = placed;
        f->simple = st;
        f->simpleValue = value;
        f->simpleString = kept;
        Clear(&f->text);
        return true;
    }

    // Where the text of simple content is collected: a string value that converts as a plain
    // copy takes it at once, else the frame's text buffer.
    static ZelString *SimpleText(Frame *f)
    {
        return f->simpleString && f->simple->baseType->convXml2C == ZelStringConvXml2C ? static_cast<ZelString *>(f->simpleValue)
                                                                                        : &f->text;
    }

    // At the element's end tag the text converts into the simple value, which then goes to the
    // particle as a completed child frame's would; false when that fails (the simple content
    // then stays, and goes with the frame).
    bool EndSimple(Frame *f, const ZelString *name)
    {
        const ZelXsdSimpleType *st = f->simple;
        const ZelString *text = SimpleText(f);
        if (!ConvertText(st, f->simpleValue, text, name, text != f->simpleValue)) return false;
        void *value = f->simpleValue;
        const bool kept = f->simpleString;
        const bool placed = f->simplePlaced;
        const bool inValue = f->simpleInValue;
        f->simple = nullptr;
        f->simpleValue = nullptr;
        f->simpleString = false;
        f->simplePlaced = false;
        f->simpleInValue = false;
        // What ProcessValue does for a simple type's frame completing into a particle's. The text
        // in the particle's value goes through its assign alone: the particle has its value, is an
        // element's and has no handler (see BeginSimple), so StoreIntoParticle would only call it.
        storeFailed_ = false;
        if (inValue) return Stored(P(f)->assign(value, value));
        const bool ok = Discards(f) || StoreIntoParticle(f, value);
        DestroySimpleValue(st, value, kept, placed);
        return ok;
    }

    // The text of a simple value converted into it (unless the value holds it already: not
    // `converts`), validated first when the parser validates; false when the conversion fails or
    // a failed validation is an error.
    bool ConvertText(const ZelXsdSimpleType *st, void *value, const ZelString *text, const ZelString *name,
                     bool converts = true)
    {
        ZEL_ASSERT_TEXT(st->baseType != nullptr, "type->baseType != NULL", "EndElementHandler", kXsdParserFile);
        if ((p_->flags & ZEL_XSDPARSERFLAG_Validate) && !st->baseType->validate(st->facetData, text)) {
            // The text may be a credential: the report names its type and its length only.
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Data validation failed for simpletype <%s> of type %s (%lu bytes) at line %lu column %lu",
                Name(name), st->name, static_cast<unsigned long>(ZelStringLength(text)),
                static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
            if (p_->flags & ZEL_XSDPARSERFLAG_ValidationIsError) return false;
        }
        return !converts || st->baseType->convXml2C(value, text);
    }

    // The simple content of a particle's frame goes, as the simple type's frame went when it was
    // destroyed.
    void DropSimple(Frame *f)
    {
        void *value = f->simpleValue;
        const ZelXsdSimpleType *st = f->simple;
        const bool kept = f->simpleString;
        const bool placed = f->simplePlaced;
        const bool inValue = f->simpleInValue;
        f->simple = nullptr;
        f->simpleValue = nullptr;
        f->simpleString = false;
        f->simplePlaced = false;
        f->simpleInValue = false;
        // Text collected in the particle's value goes too: the particle never received it.
        if (inValue)
            Clear(static_cast<ZelString *>(value));
        else
            DestroySimpleValue(st, value, kept, placed);
    }

    // `placed`: the value stands in a room of the parser's (Xml/ZelXsdPlacement.h).
    void DestroySimpleValue(const ZelXsdSimpleType *st, void *value, bool kept, bool placed = false)
    {
        if (value != nullptr && !(kept && !placed && KeepString(static_cast<ZelString *>(value))) && st->destroy != nullptr)
            st->destroy(value, placed ? zel::xsd::PlacedValues() : p_->allocator);
    }

    // What only an any-order group's frame (its counts, the values it keeps) and a derived type read
    // in any order (the chain it holds) own, destroyed in that order. Out of line: most frames own
    // none of it, and the frame's own destruction stays lean.
    [[gnu::noinline]] void DestroyParts(Frame *f)
    {
        if (f->pending != nullptr) {
            const ZelXsdCompositor *c = C(f);
            for (ZelUint32 i = 0; i < f->countsLength; ++i)
                if (f->pending[i] != nullptr) c->particles[i]->destroy(f->pending[i], f->allocator);
            ZelAllocatorDeallocate(f->allocator, f->pending, sizeof(void *) * f->countsLength);
            f->pending = nullptr;
        }
        if (f->counts != nullptr) ZelAllocatorDeallocate(f->allocator, f->counts, sizeof(ZelUint32) * f->countsLength);
        f->counts = nullptr;
        for (int h = 0; h < 2; ++h) {
            Frame **held = f->held[h];
            const ZelUint32 n = f->heldCount[h];
            f->held[h] = nullptr;
            f->heldCount[h] = 0;
            if (held == nullptr) continue;
            for (ZelUint32 i = n; i-- > 0;) DestroyFrame(held[i]);
            ZelAllocatorDeallocate(f->allocator, held, sizeof(Frame *) * n);
        }
    }

    // A string value of a finished frame is cleared and kept for the next string-typed frame,
    // unless enough are kept or its buffer has grown large.
    bool KeepString(ZelString *s)
    {
        if (p_->spareStringCount >= ZEL_XSDPARSER_SPARE_STRINGS || ZelStringCapacity(s) > kKeptText) return false;
        Clear(s);
        p_->spareStrings[p_->spareStringCount++] = s;
        return true;
    }

    void PopDestroy()
    {
        Frame *f = Top();
        p_->stack[p_->stackTop--] = nullptr;
        Forget(f);
        DestroyFrame(f);
    }

    // An element record goes back to the spare list (kept short), or is freed.
    void ReleaseElement(ElementRecord *e)
    {
        if (e == nullptr) return;
        if (p_->spareCount >= kSpareElements || ZelStringCapacity(&e->element) > kKeptText) {
            FreeElement(e);
            return;
        }
        e->nextSpare = static_cast<ElementRecord *>(p_->spareElements);
        p_->spareElements = e;
        ++p_->spareCount;
    }

    ElementRecord *TakeElement(const ZelString *name)
    {
        auto *e = static_cast<ElementRecord *>(p_->spareElements);
        if (e == nullptr) return MakeElement(name, p_->allocator);
        p_->spareElements = e->nextSpare;
        --p_->spareCount;
        if (!ReuseElement(e, name)) {
            FreeElement(e);
            return nullptr;
        }
        return e;
    }

    void DestroyAll()
    {
        while (p_->stackTop != 0) PopDestroy();
        ReleaseElement(static_cast<ElementRecord *>(p_->currentElement));
        p_->currentElement = nullptr;
    }

    // Removes the innermost frame and hands its value to the new innermost one; false when that
    // one refuses it. The frame is destroyed either way.
    bool Complete()
    {
        if (!CompleteHeld()) return false;
        Frame *f = Top();
        p_->stack[p_->stackTop--] = nullptr;
        Forget(f);
        Frame *parent = Top();
        storeFailed_ = false;
        bool ok = Finished(f) && (parent == nullptr || ProcessValue(f, parent));
        DestroyFrame(f);
        return ok;
    }

    // The frames that lead from a stream's repeated content to each unit: the repeated group's
    // particle, its choice (a discarded group, or one inside such a group: it makes no value) and
    // the reference to the unit's element, a sink. When a unit has completed into its reference,
    // the next start tag would find the reference used up and the choice tried, and complete both
    // into the group's particle, which then starts the choice and the reference again. Those two
    // completions make no value, call no callback and store nothing (the choice's group is
    // discarded, or the group's particle discards what comes to it). True when the innermost
    // frame f and the two below it stand so: the start tag may go straight to the group's
    // particle. Every test of those completions is made here, so anything else (a choice taken
    // by a wildcard, a value made, an element or text held) takes the normal path.
    bool UnitWrappersDone(const Frame *f) const
    {
        if (f->kind != FRAMEKIND_Element || !f->sink || f->value != nullptr || f->boundary || f->element != nullptr ||
            f->simple != nullptr || p_->stackTop < 3)
            return false;
        const ZelXsdParticle *ref = P(f);
        if (ref->kind != ZEL_XSDPARTICLEKIND_ElementRef || f->count < ref->maxOccurs) return false;
        const Frame *g = At(p_->stackTop - 1);
        const Frame *h = At(p_->stackTop - 2);
        if (g->kind != FRAMEKIND_Choice || !g->tried || g->element != nullptr || !Discards(g) || h->kind != FRAMEKIND_Element)
            return false;
        const ZelXsdParticle *group = P(h);
        if ((group->kind != ZEL_XSDPARTICLEKIND_Group && group->kind != ZEL_XSDPARTICLEKIND_GroupRef) ||
            GroupOf(group) != C(g) || !(C(g)->discard || Discards(h)) || (g->position == 1 && group->maxOccurs == 1))
            return false;
        // Their buffers stay small: a frame with a grown one gives it back as it is destroyed.
        return ZelStringCapacity(&f->text) <= kKeptText && ZelStringCapacity(&f->bound) <= kKeptText &&
               ZelStringCapacity(&g->text) <= kKeptText && ZelStringCapacity(&g->bound) <= kKeptText;
    }

    // A derived type read in any order holds the chain that was not reading when its element
    // ends: the chain goes back on the stack and is completed into the type, its base first.
    bool CompleteHeld()
    {
        Frame *d = Top();
        if (d == nullptr || d->kind != FRAMEKIND_ComplexType || (d->held[0] == nullptr && d->held[1] == nullptr))
            return true;
        const ZelUint32 at = p_->stackTop;
        for (int h = 0; h < 2; ++h) {
            if (d->held[h] == nullptr) continue;
            if (!Resume(d, h)) return false;
            while (p_->stackTop > at)
                if (!Complete()) return false;
        }
        return true;
    }

    // The frames above `from` leave the stack for the derived type's frame d to hold, in its
    // slot h; false when there is no room for the list (the stack is then unchanged).
    bool Hold(Frame *d, int h, ZelUint32 from)
    {
        const ZelUint32 n = p_->stackTop - from + 1;
        auto **held = static_cast<Frame **>(ZelAllocatorAllocate(d->allocator, sizeof(Frame *) * n));
        if (held == nullptr) return false;
        for (ZelUint32 i = 0; i < n; ++i) {
            held[i] = At(from + i);
            p_->stack[from + i] = nullptr;
        }
        // A finished frame kept for reuse above the old innermost one moves down to the new one.
        const ZelUint32 spare = p_->stackTop + 1;
        if (spare < ZEL_XSDPARSER_STACK && p_->stack[spare] != nullptr) {
            p_->stack[from] = p_->stack[spare];
            p_->stack[spare] = nullptr;
        }
        p_->stackTop = from - 1;
        d->held[h] = held;
        d->heldCount[h] = n;
        return true;
    }

    // The frames that d holds in slot h go back above the innermost frame; false when the stack
    // has no room for them (they stay held, and are destroyed with d).
    bool Resume(Frame *d, int h)
    {
        const ZelUint32 n = d->heldCount[h];
        if (p_->stackTop + n >= ZEL_XSDPARSER_MAX_FRAMES) return false;
        Frame **held = d->held[h];
        d->held[h] = nullptr;
        d->heldCount[h] = 0;
        for (ZelUint32 i = 0; i < n; ++i) {
            const ZelUint32 slot = p_->stackTop + 1;
            auto *spare = static_cast<Frame *>(p_->stack[slot]);
            if (spare != nullptr) FreeFrame(spare, p_->allocator);
            p_->stack[slot] = held[i];
            p_->stackTop = slot;
        }
        ZelAllocatorDeallocate(d->allocator, held, sizeof(Frame *) * n);
        return true;
    }

    // Sequences matched in any order reach into a derived type's base too: a member of the base
    // that arrives after the type's own content (or the other way round) is read into the base
    // (or the content) read so far, not lost to a wildcard or refused. The chain that reads
    // (the frames of the base, or of the content, above the type's frame) is held by the type's
    // frame while the other one reads; both are completed when the element ends. Only an element
    // that the reading chain does not declare and the other one does makes the switch. False
    // when a switch cannot be made (no memory).
    bool SwitchChain(ElementRecord *xe)
    {
        for (ZelUint32 j = p_->stackTop; j >= 1; --j) {
            Frame *f = At(j);
            if (f->kind == FRAMEKIND_SimpleType || f->kind == FRAMEKIND_Attribute || f->kind == FRAMEKIND_AttributeSet)
                return true;
            if (f->kind == FRAMEKIND_ComplexType && j == p_->stackTop) {
                // The type's frame is the innermost: a held chain that declares the element reads
                // on.
                for (int h = 0; h < 2; ++h)
                    if (f->held[h] != nullptr && Declared(P(f->held[h][0]), xe)) return Resume(f, h);
                continue;
            }
            if (f->kind == FRAMEKIND_Element && f->matched && P(f)->kind == ZEL_XSDPARTICLEKIND_Element) return true;
            if (j < 2 || f->kind != FRAMEKIND_Element) continue;
            Frame *d = At(j - 1);
            if (d->kind != FRAMEKIND_ComplexType || CT(d)->base == nullptr) continue;
            const ZelXsdComplexType *t = CT(d);
            const int h = f->descriptor == t->base ? 0 : f->descriptor == t->content ? 1 : -1;
            if (h < 0) continue;
            const ZelXsdParticle *other = h == 0 ? t->content : t->base;
            if (other == nullptr || Declared(P(f), xe) || !Declared(other, xe)) return true;
            // The type's content is read once: content already completed is not started again.
            if (h == 0 && d->held[1] == nullptr && d->phase >= 3) return true;
            if (d->held[h] != nullptr) return true;
            XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Element <%s> continues the %s of <%s>", Name(&xe->element),
                    h == 0 ? "content" : "base", t->name);
            if (!Hold(d, h, j)) return false;
            return d->held[1 - h] == nullptr || Resume(d, 1 - h);
        }
        return true;
    }

    // Whether a particle declares the element anywhere in it, whatever the order (a wildcard
    // does not count).
    bool Declared(const ZelXsdParticle *particle, ElementRecord *xe)
    {
        declaredOnly_ = true;
        anyOrder_ = true;
        const bool yes = Finds(particle, xe);
        declaredOnly_ = false;
        anyOrder_ = false;
        // What was found past the sequences' order is no finding for the matching in order: the
        // particles remembered for the element are forgotten.
        memoElement_ = nullptr;
        return yes;
    }

    // A complex value whose create left its groups for the parser to store gets defaults for
    // those it did not store, before anyone sees it.
    bool Finished(Frame *f)
    {
        if (f->kind != FRAMEKIND_ComplexType || f->value == nullptr || CT(f)->finish == nullptr) return true;
        return Stored(CT(f)->finish(f->value));
    }

    // Children matched in any order: a repeated particle met again after another one continues
    // the value it had (a vector keeps every item, in order), so its value is kept in the group's
    // frame until the group ends instead of being stored at once. 1 when kept, 0 when the child
    // is no such value, -1 when there is no room to keep it (the parse then fails rather than
    // lose the items).
    int KeepPending(Frame *all, Frame *child)
    {
        if (child->kind != FRAMEKIND_Element || P(child)->maxOccurs <= 1 || child->value == nullptr) return 0;
        const ZelXsdCompositor *c = C(all);
        ZelUint32 i = 0;
        while (i < all->countsLength && c->particles[i] != child->descriptor) ++i;
        if (i == all->countsLength) return 0;
        if (all->pending == nullptr) {
            all->pending = static_cast<void **>(ZelAllocatorAllocate(all->allocator, sizeof(void *) * all->countsLength));
            if (all->pending == nullptr) return -1;
            std::memset(all->pending, 0, sizeof(void *) * all->countsLength);
        }
        if (all->pending[i] != nullptr) return 0;
        all->pending[i] = child->value;
        child->value = nullptr;
        all->counts[i] = child->count;
        return 1;
    }

    // The particle frame of a repeated particle of an any-order group takes up the value kept for
    // it, and its count.
    void ResumePending(Frame *all, Frame *child, ZelUint32 i)
    {
        if (all->pending == nullptr || all->pending[i] == nullptr) return;
        child->value = all->pending[i];
        all->pending[i] = nullptr;
        child->count = all->counts[i];
    }

    // The kept values go to the group as it ends, in particle order.
    bool StorePending(Frame *all)
    {
        if (all->pending == nullptr) return true;
        const ZelXsdCompositor *c = C(all);
        for (ZelUint32 i = 0; i < all->countsLength; ++i) {
            void *v = all->pending[i];
            if (v == nullptr) continue;
            all->pending[i] = nullptr;
            const bool ok = Stored(c->setChild(all->value, v, c->particles[i]));
            c->particles[i]->destroy(v, all->allocator);
            if (!ok) return false;
        }
        return true;
    }

    [[gnu::always_inline]] bool ProcessValue(Frame *child, Frame *parent)
    {
        // A repeated particle of an any-order group may occur again later: its count is checked
        // when the group ends.
        if (parent->kind == FRAMEKIND_All) {
            const int kept = KeepPending(parent, child);
            if (kept != 0) return kept > 0 || Stored(false);
        }
        if (child->kind == FRAMEKIND_Element && child->count < P(child)->minOccurs) {
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Count mismatch.");
            return false;
        }
        if (child->kind == FRAMEKIND_All) {
            const ZelXsdCompositor *c = C(child);
            if (!StorePending(child)) return false;
            for (ZelUint32 i = 0; i < c->count; ++i) {
                if (!ZelXsdParticleIsSkippable(c->particles[i]) && child->counts[i] < c->particles[i]->minOccurs) {
                    XSD_LOG(ZEL_LOGLEVEL_ERROR, "In <all>, missing element");
                    return false;
                }
            }
        }
        // A sequence that ends with required members still to come, and a type whose required
        // content never started, are refused: the value would stand without them.
        if (child->kind == FRAMEKIND_Sequence && MissingRequired(C(child), child->position, C(child)->count, nullptr))
            return Refuse();
        if (child->kind == FRAMEKIND_ComplexType && CT(child)->content != nullptr && !child->contentSeen &&
            !ZelXsdParticleIsSkippable(CT(child)->content)) {
            ReportMissing(p_, CT(child)->content, nullptr);
            return Refuse();
        }
        if (Discards(parent)) return true;
        if ((child->kind == FRAMEKIND_Element || child->kind == FRAMEKIND_Attribute) && Value(child) == nullptr)
            return Stored(false);
        switch (parent->kind) {
        case FRAMEKIND_Element:
            return StoreIntoParticle(parent, child->value);
        case FRAMEKIND_Choice:
        case FRAMEKIND_Sequence:
            return Stored(C(parent)->setChild(parent->value, child->value, child->descriptor));
        case FRAMEKIND_All:
            if (!Stored(C(parent)->setChild(parent->value, child->value, child->descriptor))) return false;
            if (parent->position < parent->countsLength) {
                XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Updating <all> element count at pos %u to %u", parent->position, child->count);
                parent->counts[parent->position] = child->count;
            }
            return true;
        case FRAMEKIND_ComplexType:
            return Stored(CT(parent)->setChild(parent->value, child->value, child->descriptor));
        case FRAMEKIND_AttributeSet:
            return Stored(static_cast<const ZelXsdAttributeSet *>(parent->descriptor)
                              ->setChild(parent->value, child->value, child->descriptor));
        case FRAMEKIND_Attribute:
            // The use makes its value with its create callback and takes the converted text
            // through its assign, as every other member does: a schema's use may keep more than
            // the text (the xml:lang value), or a different representation of it.
            if (Value(parent) == nullptr) return Stored(false);
            return Stored(static_cast<const ZelXsdAttributeUse *>(parent->descriptor)->assign(parent->value, child->value));
        default:
            ZEL_ASSERT_TEXT(false, "ZEL_FALSE", "StackFrameProcessValue", kXsdParserFile);
            return false;
        }
    }

    // A completed child's value goes to the particle of frame `parent`: to the handler of a
    // stream unit first, which may keep it from being stored.
    bool StoreIntoParticle(Frame *parent, void *value)
    {
        const ZelXsdParticle *pp = P(parent);
        if (pp->kind == ZEL_XSDPARTICLEKIND_Element && pp->element != nullptr && (pp->handlerFlag || parent->boundary)) {
            ZelXsdParserElementHandler handler = FindElementHandler(pp);
            if (handler != nullptr) {
                ZelBool keep = true;
                const ZelXsdTypeRef *t = pp->element->type;
                const char *typeName = t->kind == ZEL_XSDTYPEKIND_Complex ? t->complex->name : t->simple->name;
                handler(p_, pp->element->name, pp->ns != nullptr ? pp->ns : "", typeName, value, &keep, p_->userData);
                if (!keep) return true;
            }
        }
        if ((pp->kind == ZEL_XSDPARTICLEKIND_Group || pp->kind == ZEL_XSDPARTICLEKIND_GroupRef) && GroupOf(pp) != nullptr &&
            GroupOf(pp)->discard)
            return true;
        if (Value(parent) == nullptr) return Stored(false);
        return Stored(pp->assign(parent->value, value));
    }

    // A choice or sequence whose own value is not stored into its particle, or a frame that
    // only wraps content for one (a sink): what its children would store into it is never seen,
    // so it is neither made nor stored.
    bool Discards(const Frame *f) const
    {
        if (f->value != nullptr) return false;
        return f->sink || ((f->kind == FRAMEKIND_Choice || f->kind == FRAMEKIND_Sequence) && C(f)->discard);
    }

    // A store callback that fails (no memory) is told apart from a value refused by the count
    // rules, which the start tag may drop: a lost value must fail the element.
    bool Stored(bool ok)
    {
        if (!ok) storeFailed_ = true;
        return ok;
    }

    // A value that the schema refuses (a required member missing) fails its element like a lost
    // one: it is no count-rule drop that the start tag may pass over.
    bool Refuse() { return Stored(false); }

    // Handlers

    // A handler looked up once per descriptor and remembered until a registration changes the
    // maps: the common case takes no lock and builds no key. `key` is the descriptor the lookup
    // depends on; `lookup` runs under the mutex.
    template <class Lookup>
    void *Remembered(ZelUint32 kind, const void *key, Lookup lookup)
    {
        const ZelUint32 version = __atomic_load_n(&p_->handlerVersion, __ATOMIC_ACQUIRE);
        // Every slot is looked at: a stream asks for a few keys only (each stanza kind's element
        // and stream handler), and slots chosen by the keys' addresses let some layouts of the
        // descriptors put three of them on two slots, which then took turns and made every
        // stanza look its handler up again.
        constexpr ZelUint32 kSlots = sizeof p_->handlerMemo / sizeof p_->handlerMemo[0];
        // The key is compared first: most slots hold another key.
        for (const auto &m : p_->handlerMemo)
            if (m.key == key && m.kind == kind && m.version == version && key != nullptr) return m.handler;
        ZelUint32 spare = 0;
        while (spare < kSlots && p_->handlerMemo[spare].version == version && p_->handlerMemo[spare].key != nullptr) ++spare;
        ZelMutexLock(&p_->mutex);
        void *h = lookup();
        ZelMutexUnlock(&p_->mutex);
        // A slot that holds no valid lookup, else the one the key's address picks.
        if (spare == kSlots) {
            const ZelUint64 h64 = (static_cast<ZelUint64>(reinterpret_cast<ZelUintPtr>(key)) ^ kind) * 0x9E3779B97F4A7C15ull;
            spare = static_cast<ZelUint32>(h64 >> 32) % kSlots;
        }
        auto &memo = p_->handlerMemo[spare];
        memo.key = key;
        memo.kind = kind;
        memo.version = version;
        memo.handler = h;
        return h;
    }

    static void *Lookup(const ZelUnordered_ZelString__ZelVoidPtr *map, const ZelString *key)
    {
        ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrFind(map, key);
        ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(map);
        return it.node != end.node ? ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second : nullptr;
    }

    // A string that views bytes it does not own (a copy of it takes the parser's allocator);
    // never destructed.
    ZelString View(const char *text, std::size_t length) const
    {
        ZelString s;
        s.allocator = p_->allocator;
        s.buf = const_cast<char *>(text);
        s.size = static_cast<ZelUint>(length);
        s.capacity = 0;
        return s;
    }

    ZelXsdParserElementHandler FindElementHandler(const ZelXsdParticle *pp)
    {
        void *h = Remembered(0, pp, [&]() -> void * {
            if (ZelUnordered_ZelString__ZelVoidPtrEmpty(&p_->elementHandlers)) return nullptr;
            // The key "namespace#name", made on the stack when it is short.
            const char *ns = pp->ns != nullptr ? pp->ns : "";
            const char *name = pp->element->name;
            const std::size_t a = std::strlen(ns), b = std::strlen(name);
            char small[256];
            if (a + b + 2 <= sizeof small) {
                std::memcpy(small, ns, a);
                small[a] = '#';
                std::memcpy(small + a + 1, name, b + 1);
                ZelString key = View(small, a + 1 + b);
                return Lookup(&p_->elementHandlers, &key);
            }
            ZelString key;
            if (ZelStringConstructFormatted(&key, p_->allocator, "%s#%s", ns, name) == nullptr) return nullptr;
            void *found = Lookup(&p_->elementHandlers, &key);
            ZelStringDestruct(&key);
            return found;
        });
        return reinterpret_cast<ZelXsdParserElementHandler>(h);
    }

    ZelXsdParserStreamHandler FindStreamHandler(const char *name)
    {
        void *h = Remembered(1, name, [&]() -> void * {
            ZelString key = View(name, std::strlen(name));
            return Lookup(&p_->streamHandlers, &key);
        });
        return reinterpret_cast<ZelXsdParserStreamHandler>(h);
    }

    // Namespaces

    // The namespace of an element: its own declarations, else those of the elements held by
    // particle frames, innermost first. NULL when none is found.
    const ZelString *FindNamespace(const ElementRecord *xe)
    {
        if (xe->resolved) return &xe->ns;
        if (xe->inheritedOwner != nullptr && xe->inheritedAt <= p_->stackTop) {
            const Frame *f = At(xe->inheritedAt);
            if (f->kind == FRAMEKIND_Element && f->element == xe->inheritedOwner) return xe->inherited;
        }
        const auto found = [xe](const ZelString *ns, const ElementRecord *owner, ZelUint32 at) {
            xe->inherited = ns;
            xe->inheritedOwner = owner;
            xe->inheritedAt = at;
            return ns;
        };
        if (xe->hasPrefix) {
            if (Is(&xe->prefix, "xml")) return nullptr;
            for (ZelUint32 i = p_->stackTop; i >= 1; --i) {
                Frame *f = At(i);
                if (f->kind != FRAMEKIND_Element || f->element == nullptr) continue;
                for (ZelUint32 k = 0; k < f->element->prefixes.count; ++k)
                    if (ZelStringEqual(&f->element->prefixes.items[k].prefix, &xe->prefix))
                        return found(&f->element->prefixes.items[k].ns, f->element, i);
            }
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Not able to find a mapping for the namespace prefix %s", Name(&xe->prefix));
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Can't resolve the prefix %s from the parser", Name(&xe->prefix));
            StackDump(p_);
            return nullptr;
        }
        // An open element without a prefix or a default namespace of its own that found its
        // default namespace below itself already: the walk from there on would find the same one
        // (the frames below an open frame stay as they are, except where a derived type read in
        // any order holds and resumes chains of frames).
        const bool shortcut = !(p_->flags & ZEL_XSDPARSERFLAG_TreatSeqAsAll);
        for (ZelUint32 i = p_->stackTop; i >= 1; --i) {
            Frame *f = At(i);
            if (f->kind != FRAMEKIND_Element || f->element == nullptr) continue;
            const ElementRecord *e = f->element;
            if (e->hasDefaultNs) return found(&e->defaultNs, e, i);
            if (shortcut && !e->hasPrefix && e->inheritedOwner != nullptr && e->inheritedAt < i) {
                const Frame *o = At(e->inheritedAt);
                if (o->kind == FRAMEKIND_Element && o->element == e->inheritedOwner)
                    return found(e->inherited, e->inheritedOwner, e->inheritedAt);
            }
        }
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Can't resolve the default NS for %s from the parser", Name(&xe->element));
        StackDump(p_);
        return nullptr;
    }

    // The namespace of an element as a wildcard sees it, without reports: NULL for an element
    // without a namespace; *known cleared when its prefix is bound nowhere.
    const char *WildcardNamespace(const ElementRecord *xe, bool *known)
    {
        *known = true;
        if (xe->resolved) return ZelStringLength(&xe->ns) != 0 ? ZelStringCStr(&xe->ns) : nullptr;
        for (ZelUint32 i = p_->stackTop; i >= 1; --i) {
            const Frame *f = At(i);
            if (f->kind != FRAMEKIND_Element || f->element == nullptr) continue;
            if (xe->hasPrefix) {
                for (ZelUint32 k = 0; k < f->element->prefixes.count; ++k)
                    if (ZelStringEqual(&f->element->prefixes.items[k].prefix, &xe->prefix))
                        return ZelStringCStr(&f->element->prefixes.items[k].ns);
            } else if (f->element->hasDefaultNs) {
                return ZelStringLength(&f->element->defaultNs) != 0 ? ZelStringCStr(&f->element->defaultNs) : nullptr;
            }
        }
        if (xe->hasPrefix) *known = false;
        return nullptr;
    }

    // Matching: whether the particle takes the element here (*found set), else whether it may
    // be skipped.

    // Whether an element particle declares the element: its name or alias, and its namespace
    // where the particle checks it.
    // The hash compare rejects most particles before a call: the rest saves registers for the
    // namespace walk, which the particles of other names would pay for nothing.
    [[gnu::always_inline]] bool Declares(const ZelXsdParticle *particle, ElementRecord *xe)
    {
        const ZelXsdElement *d = particle->element;
        if (d == nullptr || (xe->hash != d->hash && (d->aliasHash == 0 || xe->hash != d->aliasHash))) return false;
        return DeclaresNamed(particle, d, xe);
    }

    [[gnu::noinline]] bool DeclaresNamed(const ZelXsdParticle *particle, const ZelXsdElement *d, ElementRecord *xe)
    {
        if (d->nsCheck & ZEL_XSDELEMENT_NS_CHECK) {
            const ZelString *ns = FindNamespace(xe);
            if (ns != nullptr && particle->ns != nullptr && particle->ns[0] != '\0') {
                // The record whose string it is: the element itself, or the ancestor found.
                const ElementRecord *owner = xe->resolved ? xe : xe->inheritedOwner;
                if (owner->sameNs != ns || owner->sameNsText != particle->ns) {
                    if (!Is(ns, particle->ns)) return false;
                    owner->sameNs = ns;
                    owner->sameNsText = particle->ns;
                }
            }
        }
        return Is(&xe->local, d->name) || (d->alias[0] != '\0' && Is(&xe->local, d->alias));
    }

    // The particles found to take the start tag being matched, so that matching it again (the
    // group's scan, the particle's own check, its siblings', the wildcard pass) does not walk
    // the particles below them again. A particle found through a wildcard is marked so: it is
    // not found when matching looks past wildcards. What a particle takes depends on the
    // element alone, and on the namespaces in scope, which change only when a frame that holds
    // an element with declarations is removed (Forget).
    bool Taken(const ZelXsdParticle *particle, const ElementRecord *xe)
    {
        if (memoElement_ != xe) return false;
        for (ZelUint32 i = 0; i < memoCount_; ++i) {
            if (memo_[i].particle != particle) continue;
            if (!memo_[i].declared) {
                if (declaredOnly_) return false;
                viaWildcard_ = true;
            }
            return true;
        }
        return false;
    }

    void Take(const ZelXsdParticle *particle, const ElementRecord *xe, bool declared)
    {
        if (memoElement_ != xe) {
            memoElement_ = xe;
            memoCount_ = 0;
            memoNext_ = 0;
        }
        if (memoCount_ < kMemo) {
            memo_[memoCount_++] = {particle, declared};
            return;
        }
        memo_[memoNext_] = {particle, declared};
        memoNext_ = (memoNext_ + 1) % kMemo;
    }

    void Forget(const Frame *f)
    {
        if (f->element != nullptr && (f->element->hasDefaultNs || f->element->prefixes.count != 0)) memoElement_ = nullptr;
    }

    // A particle other than a group may be skipped when it may occur zero times.
    static bool Skippable(const ZelXsdParticle *particle)
    {
        return particle->minOccurs == 0 ||
               ((particle->kind == ZEL_XSDPARTICLEKIND_Group || particle->kind == ZEL_XSDPARTICLEKIND_GroupRef) &&
                ZelXsdParticleIsSkippable(particle));
    }

    // A particle already found for the element is answered without a call: most matching asks
    // again about the particles that took it (the group's scan, then the particle's own start).
    [[gnu::always_inline]] bool Match(const ZelXsdParticle *particle, ElementRecord *xe, const ZelXsdParticle **found)
    {
        if (Taken(particle, xe)) {
            *found = particle;
            return true;
        }
        return MatchAfresh(particle, xe, found);
    }

    [[gnu::noinline]] bool MatchAfresh(const ZelXsdParticle *particle, ElementRecord *xe, const ZelXsdParticle **found)
    {
        *found = nullptr;
        switch (particle->kind) {
        case ZEL_XSDPARTICLEKIND_Element:
            if (Declares(particle, xe)) {
                Take(particle, xe, true);
                *found = particle;
                return true;
            }
            return Skippable(particle);
        case ZEL_XSDPARTICLEKIND_Any: {
            if (declaredOnly_) return Skippable(particle);
            // A wildcard admits the namespaces its constraint names; an element whose prefix is
            // bound nowhere is in no namespace that a constraint could name.
            bool known = true;
            const char *ns = WildcardNamespace(xe, &known);
            if (particle->ns == nullptr || particle->ns[0] == '\0' || (known && ZelXsdWildcardAdmits(particle->ns, ns))) {
                viaWildcard_ = true;
                *found = particle;
                return true;
            }
            return Skippable(particle);
        }
        case ZEL_XSDPARTICLEKIND_ElementRef: {
            // The referenced particle is an element's, checked here without a call of its own.
            const ZelXsdParticle *target = particle->referenceCell->particle;
            if (target->kind == ZEL_XSDPARTICLEKIND_Element) {
                if (!Declares(target, xe)) return Skippable(particle);
                Take(target, xe, true);
                Take(particle, xe, true);
                *found = particle;
                return true;
            }
            const bool outer = viaWildcard_;
            viaWildcard_ = false;
            const ZelXsdParticle *inner = nullptr;
            Match(target, xe, &inner);
            if (inner != nullptr) return Found(particle, xe, outer, found);
            viaWildcard_ = outer;
            return Skippable(particle);
        }
        case ZEL_XSDPARTICLEKIND_Attributes:
            return Skippable(particle);
        case ZEL_XSDPARTICLEKIND_Base: {
            const ZelXsdComplexType *t = particle->baseCell->type->complex;
            if (t == nullptr) return Skippable(particle);
            const bool outer = viaWildcard_;
            viaWildcard_ = false;
            const ZelXsdParticle *inner = nullptr;
            if (t->base != nullptr) {
                XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Searching element %s in base", Name(&xe->element));
                if (!Match(t->base, xe, &inner)) {
                    viaWildcard_ = outer;
                    return false;
                }
            }
            if (inner == nullptr && t->content != nullptr) Match(t->content, xe, &inner);
            if (inner != nullptr) return Found(particle, xe, outer, found);
            viaWildcard_ = outer;
            return Skippable(particle);
        }
        case ZEL_XSDPARTICLEKIND_Group:
        case ZEL_XSDPARTICLEKIND_GroupRef: {
            const ZelXsdCompositor *c = GroupOf(particle);
            if (c == nullptr || c->count == 0) return particle->minOccurs == 0;
            bool inOrder = c->kind == ZEL_XSDCOMPOSITORKIND_Sequence && !(p_->flags & ZEL_XSDPARSERFLAG_TreatSeqAsAll) &&
                           !anyOrder_;
            const bool outer = viaWildcard_;
            viaWildcard_ = false;
            if (c->index != nullptr) {
                if (MatchIndexed(c, inOrder, xe)) return Found(particle, xe, outer, found);
            } else {
                for (ZelUint32 i = 0; i < c->count; ++i) {
                    const ZelXsdParticle *inner = nullptr;
                    bool yes = Match(c->particles[i], xe, &inner);
                    if (inner != nullptr) return Found(particle, xe, outer, found);
                    if (inOrder && !yes) break;
                }
            }
            viaWildcard_ = outer;
            return Skippable(particle);
        }
        default:
            return false;
        }
    }

    // A particle found through what it holds: remembered, marked when a wildcard took the
    // element somewhere below it.
    bool Found(const ZelXsdParticle *particle, ElementRecord *xe, bool outer, const ZelXsdParticle **found)
    {
        Take(particle, xe, !viaWildcard_);
        viaWildcard_ = outer || viaWildcard_;
        *found = particle;
        return true;
    }

    // Whether a particle of an indexed group takes the element: only the particles that may take
    // it are matched; in order, one that cannot be skipped before them still ends the scan. Out
    // of line: the walk of small groups stays lean.
    __attribute__((noinline)) bool MatchIndexed(const ZelXsdCompositor *c, bool inOrder, ElementRecord *xe)
    {
        const ZelUint64 may = MayTake(c, xe, !declaredOnly_);
        for (ZelUint32 i = 0; i < c->count; ++i) {
            if (!((may >> i) & 1u)) {
                if (!inOrder) {
                    if ((may >> i) == 0) break;
                    continue;
                }
                if (!NotFound(c->particles[i])) break;
                continue;
            }
            const ZelXsdParticle *inner = nullptr;
            bool yes = Match(c->particles[i], xe, &inner);
            if (inner != nullptr) return true;
            if (inOrder && !yes) break;
        }
        return false;
    }

    // The particles of an indexed group that may take the element (bit i for particle i): those
    // whose names have its hash, and those with a wildcard when wildcards count.
    static ZelUint64 MayTake(const ZelXsdCompositor *c, const ElementRecord *xe, bool wildcards)
    {
        const ZelXsdCompositorIndex *ix = c->index;
        ZelUint64 may = wildcards ? ix->wildcards : 0;
        ZelUint32 lo = 0, hi = ix->count;
        while (lo < hi) {
            const ZelUint32 mid = lo + (hi - lo) / 2;
            if (ix->entries[mid].hash < xe->hash)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < ix->count && ix->entries[lo].hash == xe->hash) may |= ix->entries[lo].particles;
        return may;
    }

    // The particles of `may` from particle `from` on.
    static ZelUint64 Above(ZelUint64 may, ZelUint32 from) { return from >= 64 ? 0 : may & (~ZelUint64{0} << from); }

    // What Match gives for a particle that takes nothing of the element: whether it may be
    // skipped.
    bool NotFound(const ZelXsdParticle *particle) const
    {
        switch (particle->kind) {
        case ZEL_XSDPARTICLEKIND_Element:
        case ZEL_XSDPARTICLEKIND_ElementRef:
        case ZEL_XSDPARTICLEKIND_Any:
        case ZEL_XSDPARTICLEKIND_Attributes:
            return Skippable(particle);
        case ZEL_XSDPARTICLEKIND_Group:
        case ZEL_XSDPARTICLEKIND_GroupRef: {
            const ZelXsdCompositor *c = GroupOf(particle);
            if (c == nullptr || c->count == 0) return particle->minOccurs == 0;
            return Skippable(particle);
        }
        default:
            return false;
        }
    }

    // The first particle of `may` (from its lowest bit) that finds the element, else `none`.
    __attribute__((noinline)) ZelUint32 FirstFinding(const ZelXsdCompositor *c, ZelUint64 may, ElementRecord *xe, ZelUint32 none,
                                             const void *except = nullptr)
    {
        for (; may != 0; may &= may - 1) {
            const ZelUint32 i = static_cast<ZelUint32>(__builtin_ctzll(may));
            if (c->particles[i] != except && Finds(c->particles[i], xe)) return i;
        }
        return none;
    }

    bool Finds(const ZelXsdParticle *particle, ElementRecord *xe)
    {
        const ZelXsdParticle *found = nullptr;
        Match(particle, xe, &found);
        return found != nullptr;
    }

    // The first of the group's particles from `from` on that declares the element, else the first
    // whose wildcard takes it, else the count: a wildcard takes only what no sibling declares.
    // *byWildcard tells which of the two it was; `passes` 1 looks at declarations only.
    ZelUint32 FirstTaking(const ZelXsdCompositor *c, ZelUint32 from, ElementRecord *xe, bool *byWildcard = nullptr,
                          int passes = 2)
    {
        for (int pass = 0; pass < passes; ++pass) {
            declaredOnly_ = pass == 0;
            if (byWildcard != nullptr) *byWildcard = pass == 1;
            if (c->index != nullptr) {
                const ZelUint32 i = FirstFinding(c, Above(MayTake(c, xe, pass == 1), from), xe, c->count);
                if (i != c->count) {
                    declaredOnly_ = false;
                    return i;
                }
                continue;
            }
            for (ZelUint32 i = from; i < c->count; ++i) {
                if (Finds(c->particles[i], xe)) {
                    declaredOnly_ = false;
                    return i;
                }
            }
        }
        declaredOnly_ = false;
        return c->count;
    }

    // True when no group or particle of the type being read declares the element, nor a wildcard
    // takes it: from the innermost frame down to that type's frame. Such an element is extra
    // content of the type; skipping it where it stands keeps the groups open for the declared
    // children that follow it.
    // A type frame of a derivation chain leaves an element that it does not declare to the rest
    // of its chain: a base read for a derived type leaves it to the derived type's content, and a
    // derived type leaves to its base chain what that chain declares (a base member may come
    // after the derived content). Anything else is undeclared in the type: a derived type that
    // let it end its content would lose the declared children after it (a command's body after
    // an unknown element).
    bool LeftToChain(ZelUint32 k, ElementRecord *xe)
    {
        const Frame *f = At(k);
        const Frame *below = k > 1 ? At(k - 1) : nullptr;
        if (below != nullptr && below->kind == FRAMEKIND_Element && P(below)->kind == ZEL_XSDPARTICLEKIND_Base) return true;
        return CT(f)->base != nullptr && Finds(CT(f)->base, xe);
    }

    bool UndeclaredInType(ElementRecord *xe)
    {
        for (ZelUint32 k = p_->stackTop; k >= 1; --k) {
            const Frame *f = At(k);
            switch (f->kind) {
            case FRAMEKIND_ComplexType:
                return k != p_->stackTop && !LeftToChain(k, xe);
            case FRAMEKIND_Sequence:
            case FRAMEKIND_All:
            case FRAMEKIND_Choice: {
                const ZelXsdCompositor *c = C(f);
                if (c->index != nullptr) {
                    if (FirstFinding(c, MayTake(c, xe, !declaredOnly_), xe, c->count) != c->count) return false;
                    break;
                }
                for (ZelUint32 i = 0; i < c->count; ++i)
                    if (Finds(c->particles[i], xe)) return false;
                break;
            }
            case FRAMEKIND_Element:
                if (Finds(P(f), xe)) return false;
                break;
            default:
                return false;
            }
        }
        return false;
    }

    // Start rules

    int StartRule(Frame *f, ElementRecord *xe)
    {
        switch (f->kind) {
        case FRAMEKIND_Element:
            // Simple content holds no element.
            if (f->simple != nullptr) return kFailed;
            return ParticleStart(f, xe);
        case FRAMEKIND_Choice: {
            const ZelXsdCompositor *c = C(f);
            ZelUint32 i = c->count;
            if (f->tried) {
                // An alternative that a wildcard took (extra content ahead of the element the
                // choice declares) gives way to a declared alternative after it, when the choice
                // occurs only once: the declared member that arrived is kept, not lost.
                if (f->position != 1 || !OccursOnce(f)) return kNotHere;
                i = FirstTaking(c, 0, xe, nullptr, 1);
                if (i == c->count) return kNotHere;
                XSD_LOG(ZEL_LOGLEVEL_WARNING, "Element <%s> replaces the wildcard content before it at line %lu column %lu",
                    Name(&xe->element), static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
                f->position = 0;
            } else {
                f->tried = true;
                bool byWildcard = false;
                i = FirstTaking(c, 0, xe, &byWildcard);
                if (i == c->count) return kNotHere;
                f->position = byWildcard ? 1 : 0;
            }
            Frame *child = Push(FRAMEKIND_Element, c->particles[i]);
            if (child == nullptr) return kFailedHard;
            return StartRule(child, xe);
        }
        case FRAMEKIND_Sequence: {
            const ZelXsdCompositor *c = C(f);
            const ZelUint32 i = FirstTaking(c, f->position, xe);
            if (i == c->count) {
                if (UndeclaredInType(xe)) return Undeclared(xe);
                // One occurrence more than a bounded repeated member takes, when nothing after it
                // takes the element either: skipping it would lose a member that arrived.
                const ZelXsdParticle *last = f->position > 0 && f->position <= c->count ? c->particles[f->position - 1] : nullptr;
                if (last != nullptr && last->maxOccurs > 1 && last->maxOccurs != ZEL_XSD_UNBOUNDED && Finds(last, xe)) {
                    XSD_LOG(ZEL_LOGLEVEL_ERROR, "Element <%s> beyond the %u occurrences that its particle takes at line %lu column %lu",
                        Name(&xe->element), static_cast<unsigned>(last->maxOccurs), static_cast<unsigned long>(Line()),
                        static_cast<unsigned long>(Column()));
                    return kFailed;
                }
                // The sequence ends before this element: what it still requires is missing.
                if (MissingRequired(c, f->position, c->count, xe)) return kFailed;
                f->position = c->count;
                return kNotHere;
            }
            if (MissingRequired(c, f->position, i, xe)) return kFailed;
            f->position = i + 1;
            Frame *child = Push(FRAMEKIND_Element, c->particles[i]);
            if (child == nullptr) return kFailedHard;
            return StartRule(child, xe);
        }
        case FRAMEKIND_All: {
            const ZelXsdCompositor *c = C(f);
            const ZelUint32 i = FirstTaking(c, 0, xe);
            if (i == c->count) return UndeclaredInType(xe) ? Undeclared(xe) : kNotHere;
            Frame *child = Push(FRAMEKIND_Element, c->particles[i]);
            if (child == nullptr) return kFailedHard;
            ResumePending(f, child, i);
            int r = StartRule(child, xe);
            if (r != kNotHere) f->position = i;
            return r;
        }
        case FRAMEKIND_ComplexType:
            return ComplexStart(f, xe);
        case FRAMEKIND_SimpleType:
            if (!f->wildcard) return kFailed;
            if (f->skip) {
                ++f->depth;
                return BindDeclared(f, xe) ? kTakenDone : kFailedHard;
            }
            return AppendWildcardStart(p_, f, xe) ? kTakenDone : kFailedHard;
        default:
            return kFailed;
        }
    }

    // The start tag of a sequence's member: the innermost frame is the sequence's, or that of the
    // type whose content the sequence is and which has not started it yet. When the members from
    // the sequence's position up to the element are element particles, those passed over
    // optional, and one of them declares the element, the rules and the matching below would
    // find that one (no wildcard or group stands before it, and an element particle is matched
    // by its name and namespace alone); its frames are pushed and its particles' values made as
    // the rules would push and make them, in the same order, without the rules' walk and the
    // matching again for each frame. kNotDirect when the tag is not such a member: the rules
    // read it.
    static constexpr int kNotDirect = -1;
    [[gnu::noinline]] int DirectMember(Frame *top, ElementRecord *xe)
    {
        if (!zel::xsdparser::gDirectMembers || (p_->flags & ZEL_XSDPARSERFLAG_TreatSeqAsAll)) return kNotDirect;
        const ZelXsdCompositor *c = nullptr;
        ZelUint32 from = 0;
        const ZelXsdParticle *content = nullptr;
        if (top->kind == FRAMEKIND_Sequence) {
            c = C(top);
            from = top->position;
        } else if (top->kind == FRAMEKIND_Element) {
            return DirectUnit(top, xe);
        } else if (top->kind == FRAMEKIND_ComplexType) {
            content = CT(top)->content;
            if (top->phase >= 3 || content == nullptr || content->maxOccurs == 0 ||
                (content->kind != ZEL_XSDPARTICLEKIND_Group && content->kind != ZEL_XSDPARTICLEKIND_GroupRef))
                return kNotDirect;
            c = GroupOf(content);
            if (c == nullptr || c->kind != ZEL_XSDCOMPOSITORKIND_Sequence) return kNotDirect;
        } else {
            return kNotDirect;
        }
        if (c->index != nullptr) return kNotDirect;
        ZelUint32 i = from;
        for (;; ++i) {
            if (i >= c->count) return kNotDirect;
            const ZelXsdParticle *q = c->particles[i];
            if (q->kind != ZEL_XSDPARTICLEKIND_Element || q->maxOccurs == 0) return kNotDirect;
            if (Declares(q, xe)) break;
            if (q->minOccurs != 0) return kNotDirect;
        }
        if (content == nullptr) return DirectElement(top, c, i, xe);
        // The type's content starts: its particle's frame, then the sequence's (ComplexStart and
        // ParticleStart).
        top->phase = 3;
        top->contentSeen = true;
        Frame *cf = Push(FRAMEKIND_Element, content);
        if (cf == nullptr || !MakePushedParticleValue(cf)) return kFailedHard;
        Frame *sf = Push(FRAMEKIND_Sequence, c, !c->discard);
        if (sf == nullptr) return kFailedHard;
        const int r = DirectElement(sf, c, i, xe);
        if (r == kTaken) {
            ++cf->count;
            cf->matched = true;
        }
        return r;
    }

    // The start tag of a repeated choice's next alternative (a stream's next unit): the innermost
    // frame is the choice's particle, and the alternatives up to the first that declares the
    // element are element particles or references to them. The rules would push the choice, the
    // member and the referenced particle, each matched again by its start; they are pushed here
    // as the rules push them, their values made and their occurrences counted in the same order.
    int DirectUnit(Frame *f, ElementRecord *xe)
    {
        const ZelXsdParticle *pp = P(f);
        if (f->simple != nullptr || f->count >= pp->maxOccurs ||
            (pp->kind != ZEL_XSDPARTICLEKIND_Group && pp->kind != ZEL_XSDPARTICLEKIND_GroupRef))
            return kNotDirect;
        const ZelXsdCompositor *c = GroupOf(pp);
        if (c == nullptr || c->kind != ZEL_XSDCOMPOSITORKIND_Choice || c->index != nullptr) return kNotDirect;
        ZelUint32 i = 0;
        const ZelXsdParticle *target = nullptr; // the element particle, the member or its reference's
        for (;; ++i) {
            if (i >= c->count) return kNotDirect;
            const ZelXsdParticle *q = c->particles[i];
            if ((q->kind != ZEL_XSDPARTICLEKIND_ElementRef && q->kind != ZEL_XSDPARTICLEKIND_Element) || q->maxOccurs == 0)
                return kNotDirect;
            target = q->kind == ZEL_XSDPARTICLEKIND_Element ? q : q->referenceCell->particle;
            if (target->kind != ZEL_XSDPARTICLEKIND_Element || target->maxOccurs == 0) return kNotDirect;
            if (Declares(target, xe)) break;
        }
        // The choice's particle (ParticleStart), the choice (its rule), the member and, for a
        // reference, the referenced particle (ParticleStart each). The choice's particle has its
        // value from its first unit on.
        if (f->value == nullptr && !MakeParticleValue(f)) return kFailedHard;
        const ZelXsdParticle *member = c->particles[i];
        // Wrappers that make no value: the choice discards what comes to it (so the member's
        // frame is a sink), and the member is a reference that occurs once.
        const bool plain = c->discard && member != target && member->maxOccurs == 1;
        Frame *mf;
        if (plain && RearmWrappers(c, member)) {
            mf = Top();
        } else {
            Frame *cf = Push(FRAMEKIND_Choice, c, !c->discard);
            if (cf == nullptr) return kFailedHard;
            cf->tried = true;
            cf->position = 0;
            mf = Push(FRAMEKIND_Element, member);
            if (mf == nullptr || !MakeParticleValue(mf)) return kFailedHard;
        }
        Frame *tf = mf;
        if (member != target) {
            tf = PushElementParticle(target);
            if (tf == nullptr) return kFailedHard;
            tf->boundary = member->handlerFlag != 0;
            // A unit's element (a boundary) makes its value only when it is to be stored after
            // all (MakeParticleValue).
            if (!tf->boundary && !MakeParticleValue(tf)) return kFailedHard;
        }
        const int r = ElementStart(tf, xe);
        if (r == kTaken) {
            // Each frame counts its occurrence (ParticleStart), innermost first.
            Frame *const taken[] = {tf, mf != tf ? mf : nullptr, f};
            for (Frame *t : taken) {
                if (t == nullptr) continue;
                ++t->count;
                t->matched = true;
            }
            tf->unitWrapped = plain;
        }
        return r;
    }

    // The wrappers of a unit that make no value, left by the last such unit's end above the
    // innermost frame (the choice's particle) as DirectUnit made them (EndUnitWrappers): taken up
    // again as the two pushes would make them, without clearing them again (all else they hold
    // is as a cleared frame's). False when they do not stand there, or the stack has no room for
    // them and the unit's particle: they are then pushed.
    bool RearmWrappers(const ZelXsdCompositor *c, const ZelXsdParticle *member)
    {
        const ZelUint32 s = p_->stackTop;
        if (s + 2 >= ZEL_XSDPARSER_MAX_FRAMES) return false;
        Frame *cf = At(s + 1);
        Frame *mf = At(s + 2);
        if (cf == nullptr || mf == nullptr || !cf->rearmable || !mf->rearmable || cf->descriptor != c) return false;
        cf->rearmable = false;
        mf->rearmable = false;
        // What the pushes set: the choice's discard test of the frame below it; the member's
        // frame is a sink (the choice discards), its occurrence not counted yet.
        cf->sink = Discards(At(s));
        mf->descriptor = member;
        mf->count = 0;
        mf->matched = false;
        p_->stackTop = s + 2;
        return true;
    }

    // The end of a unit whose wrappers make no value (unitWrapped), its frame completed into the
    // member's: the member is used up and the choice tried, and their completions into the
    // choice's particle would make no value, call no callback and store nothing (see
    // UnitWrappersDone, which finds them so at the next start tag otherwise). They leave the
    // stack here, in their slots as those completions would leave them, for the next unit's
    // wrappers (RearmWrappers).
    void EndUnitWrappers()
    {
        Frame *mf = Top();
        Frame *cf = At(p_->stackTop - 1);
        p_->stackTop -= 2;
        storeFailed_ = false;
        cf->rearmable = true;
        mf->rearmable = true;
    }

    // The innermost frame f, the element particle of a unit whose wrappers make no value, ended:
    // what CompleteElement does for it (the member's frame below it is a sink, which stores
    // nothing), then its wrappers leave. f's element is an element particle's: the end tag is
    // done.
    bool EndUnit(Frame *f)
    {
        PopInto(f);
        bool ok = true;
        if (f->count < P(f)->minOccurs) {
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Count mismatch.");
            ok = false;
        }
        DestroyFrameOf<FRAMEKIND_Element>(f);
        if (!ok) return false;
        EndUnitWrappers();
        return true;
    }

    // Member i of sequence frame sf takes the element (the sequence's rule, then ParticleStart).
    int DirectElement(Frame *sf, const ZelXsdCompositor *c, ZelUint32 i, ElementRecord *xe)
    {
        sf->position = i + 1;
        Frame *f = PushElementParticle(c->particles[i]);
        if (f == nullptr || !MakePushedParticleValue(f)) return kFailedHard;
        const int r = ElementStart(f, xe);
        if (r == kTaken) {
            ++f->count;
            f->matched = true;
        }
        return r;
    }

    // Whether the innermost frame, a compositor's, belongs to a particle that occurs at most once.
    bool OccursOnce(const Frame *f) const
    {
        if (p_->stackTop < 2 || p_->stack[p_->stackTop] != f) return false;
        const Frame *below = static_cast<const Frame *>(p_->stack[p_->stackTop - 1]);
        return below->kind == FRAMEKIND_Element && P(below)->maxOccurs == 1;
    }

    int ComplexStart(Frame *f, ElementRecord *xe)
    {
        const ZelXsdComplexType *t = CT(f);
        // The base chain was pushed when the element started; what is left is the content.
        if (f->phase >= 3 || t->content == nullptr) {
            f->phase = 0;
            return kNotHere;
        }
        f->phase = 3;
        const ZelXsdParticle *found = nullptr;
        bool yes = Match(t->content, xe, &found);
        if (found == nullptr) {
            if (!yes) {
                // Required content does not start with this element: in open content it is
                // extra content (another namespace's extension, a newer peer's element), skipped
                // so that the content may still come; closed content refuses it.
                f->phase = 0;
                return Undeclared(xe);
            }
            f->phase = 0;
            // A child that the type's content does not declare, arriving before that content
            // started: it is extra content of this element (whose end tag has not come), skipped
            // here so that the type stays open for the declared children after it. A type of a
            // derivation chain leaves the element to the rest of its chain.
            if (p_->stackTop >= 1 && Top() == f && !LeftToChain(p_->stackTop, xe)) return Undeclared(xe);
            return kNotHere;
        }
        f->contentSeen = true;
        if (t->content->kind == ZEL_XSDPARTICLEKIND_Any)
            XSD_LOG(ZEL_LOGLEVEL_WARNING, "Matched xs:any to element \"%s\" at line %lu column %lu", Name(&xe->element),
                static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
        Frame *child = Push(FRAMEKIND_Element, t->content);
        if (child == nullptr) return kFailedHard;
        child->count = 0;
        return StartRule(child, xe);
    }

    // True when a repeated particle that has occurred would take the element only through a
    // wildcard while another particle of the group around it declares the element: the particle
    // then ends and leaves the element to its sibling.
    bool LeftToSibling(Frame *f, ElementRecord *xe)
    {
        if (f->count == 0 || p_->stackTop < 2 || p_->stack[p_->stackTop] != f) return false;
        const Frame *parent = static_cast<const Frame *>(p_->stack[p_->stackTop - 1]);
        if (parent->kind != FRAMEKIND_Sequence && parent->kind != FRAMEKIND_All) return false;
        declaredOnly_ = true;
        const bool declaredHere = Finds(P(f), xe);
        bool declaredBySibling = false;
        if (!declaredHere) {
            const ZelXsdCompositor *c = C(parent);
            const ZelUint32 from = parent->kind == FRAMEKIND_Sequence ? parent->position : 0;
            if (c->index != nullptr)
                declaredBySibling = FirstFinding(c, Above(MayTake(c, xe, false), from), xe, c->count, f->descriptor) != c->count;
            for (ZelUint32 i = from; c->index == nullptr && i < c->count && !declaredBySibling; ++i)
                declaredBySibling = c->particles[i] != f->descriptor && Finds(c->particles[i], xe);
        }
        declaredOnly_ = false;
        return declaredBySibling;
    }

    // True for the innermost frame of a repeated particle of an any-order group: it may occur
    // again later, so too few occurrences so far are no failure yet.
    bool InAnyOrderGroup(const Frame *f) const
    {
        return P(f)->maxOccurs > 1 && p_->stackTop >= 2 && p_->stack[p_->stackTop] == f &&
               static_cast<const Frame *>(p_->stack[p_->stackTop - 1])->kind == FRAMEKIND_All;
    }

    int ParticleStart(Frame *f, ElementRecord *xe)
    {
        const ZelXsdParticle *pp = P(f);
        if (f->count >= pp->maxOccurs || !Finds(pp, xe) || LeftToSibling(f, xe)) {
            // An undeclared element amid the run of a repeated member is skipped where it stands:
            // the run stays open, so a member after it is read as one (not as the wildcard content
            // after the run), as it is where nothing stands between them.
            if (f->count > 0 && f->count < pp->maxOccurs && Top() == f && UndeclaredInType(xe)) return Undeclared(xe);
            return f->count < pp->minOccurs && !InAnyOrderGroup(f) ? kFailed : kNotHere;
        }
        // The particle's value comes first, before the element's type makes its own: a repeated
        // particle's once, at its first occurrence.
        if (!MakeParticleValue(f)) return kFailedHard;
        int r = kFailed;
        switch (pp->kind) {
        case ZEL_XSDPARTICLEKIND_Element:
            r = ElementStart(f, xe);
            break;
        case ZEL_XSDPARTICLEKIND_ElementRef: {
            Frame *child = Push(FRAMEKIND_Element, pp->referenceCell->particle);
            if (child == nullptr) return kFailedHard;
            child->boundary = pp->handlerFlag != 0;
            r = StartRule(child, xe);
            break;
        }
        case ZEL_XSDPARTICLEKIND_Attributes:
            ZEL_ASSERT_TEXT(false, "ZEL_FALSE", "ParticleStackFrameStartElement", kXsdParserFile);
            break;
        case ZEL_XSDPARTICLEKIND_Base:
            r = PushTypeChain(pp->baseCell->type) ? kTaken : kFailedHard;
            break;
        case ZEL_XSDPARTICLEKIND_Group:
        case ZEL_XSDPARTICLEKIND_GroupRef: {
            const ZelXsdCompositor *c = GroupOf(pp);
            ZelUint32 kind = c->kind == ZEL_XSDCOMPOSITORKIND_Choice ? FRAMEKIND_Choice
                             : c->kind == ZEL_XSDCOMPOSITORKIND_All || (p_->flags & ZEL_XSDPARSERFLAG_TreatSeqAsAll)
                                 ? FRAMEKIND_All
                                 : FRAMEKIND_Sequence;
            // A group whose value is thrown away (stream content) makes none (see Discards).
            Frame *child = Push(kind, c, !(c->discard && kind != FRAMEKIND_All));
            if (child == nullptr) return kFailedHard;
            r = StartRule(child, xe);
            break;
        }
        case ZEL_XSDPARTICLEKIND_Any: {
            ZEL_ASSERT_TEXT(Top()->kind == FRAMEKIND_Element, "StackFrameGetKind(top) == FRAMEKIND_Element",
                            "ParticleStackFrameStartElement", kXsdParserFile);
            Frame *child = Push(FRAMEKIND_SimpleType, &ZelXsdSimpleType_AnyType);
            if (child == nullptr) return kFailedHard;
            child->wildcard = true;
            child->forAny = true;
            r = AppendWildcardStart(p_, child, xe) ? kTakenDone : kFailedHard;
            break;
        }
        default:
            break;
        }
        if (r == kTaken || r == kTakenDone) {
            ++f->count;
            f->matched = true;
        }
        return r;
    }

    int ElementStart(Frame *f, ElementRecord *xe)
    {
        const ZelXsdElement *d = P(f)->element;
        f->matched = true;
        ReleaseElement(f->element);
        f->element = xe; // taken: the frame owns the record from here on
        const ZelXsdTypeRef *t = d->type;
        if (t->kind == ZEL_XSDTYPEKIND_Simple) {
            if (t->simple != &ZelXsdSimpleType_AnyType) return BeginSimple(f, t->simple) ? kTaken : kFailedHard;
            Frame *s = Push(FRAMEKIND_SimpleType, t->simple);
            if (s == nullptr) return kFailedHard;
            s->wildcard = t->simple == &ZelXsdSimpleType_AnyType;
            return kTaken;
        }
        const ZelXsdComplexType *ct = t->complex;
        Frame *cf = Push(FRAMEKIND_ComplexType, ct);
        if (cf == nullptr) return kFailedHard;
        ZelXsdParserStreamHandler stream = FindStreamHandler(d->name);
        if (ct->attributes != nullptr) {
            cf->phase = 1;
            if (!ReadTypeAttributes(cf, xe)) return kFailedHard;
            if (stream != nullptr) {
                // The stream's handler sees the value before its content: it is complete already.
                if (!Finished(cf)) return kFailedHard;
                stream(p_, d->name, ct->name, cf->value, p_->userData);
            }
        }
        if (ct->base != nullptr) {
            cf->phase = 2;
            Frame *bp = Push(FRAMEKIND_Element, ct->base);
            if (bp == nullptr || !MakeParticleValue(bp)) return kFailedHard;
            bp->count = 1;
            if (!PushTypeChain(ct->base->baseCell->type)) return kFailedHard;
        }
        return kTaken;
    }

    // The frames of a base type: a simple type frame, or a complex type frame whose attributes
    // are not read, preceded by the frames of its own base.
    bool PushTypeChain(const ZelXsdTypeRef *t)
    {
        if (t->kind == ZEL_XSDTYPEKIND_Simple) return Push(FRAMEKIND_SimpleType, t->simple) != nullptr;
        Frame *cf = Push(FRAMEKIND_ComplexType, t->complex);
        if (cf == nullptr) return false;
        cf->phase = 1;
        if (t->complex->base != nullptr) {
            cf->phase = 2;
            Frame *bp = Push(FRAMEKIND_Element, t->complex->base);
            if (bp == nullptr || !MakeParticleValue(bp)) return false;
            bp->count = 1;
            return PushTypeChain(t->complex->base->baseCell->type);
        }
        return true;
    }

    // Where the attributes of a start tag go: the value of the type's attribute set, which goes
    // into the value of the type's attributes particle, which goes into the type's value. While
    // all goes well the two values are held here, not by frames of their own: nothing else
    // happens in between, so nothing could see the frames. A failure puts them on the stack as
    // their frames stood (see Raise): the failure's report and the recovery find them there.
    struct AttributeTarget {
        const ZelXsdParticle *particle;
        const ZelXsdAttributeSet *set;
        void *particleValue;
        void *value;  // the set's
        bool framed;  // the values are held by frames on the stack
    };

    // The attributes of the element of type frame cf, read into the type's value; false on a
    // failure.
    bool ReadTypeAttributes(Frame *cf, ElementRecord *xe)
    {
        const ZelXsdParticle *ap = CT(cf)->attributes;
        AttributeTarget t; // member by member, as the offer in CreateOffering
        t.particle = ap;
        t.set = ap->attributesCell->attributes;
        t.particleValue = nullptr;
        t.value = nullptr;
        t.framed = false;
        // Near the stack's limit the frames are pushed, so that it fails as it always did.
        if (p_->stackTop + 4 > ZEL_XSDPARSER_MAX_FRAMES) {
            Frame *af = Push(FRAMEKIND_Element, ap);
            if (af == nullptr || !MakeParticleValue(af)) return false;
            af->count = 1;
            Frame *sf = Push(FRAMEKIND_AttributeSet, t.set);
            if (sf == nullptr) return false;
            t.value = sf->value;
            t.framed = true;
            return ProcessAttributes(t, xe) && Complete() && Complete();
        }
        ZelAllocator *a = p_->allocator;
        // The particle's value first, then the set's, as their frames make them.
        // The particle's handle takes the set's record: it is built on the block that the type's
        // frame kept from the one before, and its block is kept again when it goes.
        bool placed = false;
        if (ap->create != nullptr && (t.particleValue = CreateOffering(ap->create, a, nullptr, &placed, cf)) == nullptr)
            return Raise(t, false);
        if (t.set->create != nullptr && (t.value = t.set->create(a)) == nullptr) return Raise(t, false);
        if (!ProcessAttributes(t, xe)) return t.framed ? false : Raise(t, true);
        // The set completes into the particle's value, which completes into the type's.
        storeFailed_ = false;
        bool ok = Stored(t.particleValue != nullptr && ap->assign(t.particleValue, t.value));
        if (t.value != nullptr && t.set->destroy != nullptr) t.set->destroy(t.value, a);
        t.value = nullptr;
        if (!ok) return Raise(t, false);
        if (ap->minOccurs > 1) {
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Count mismatch.");
            ok = false;
        } else {
            storeFailed_ = false;
            ok = Stored(CT(cf)->setChild(cf->value, t.particleValue, ap));
        }
        if (ap->destroy != nullptr) DestroyKeeping(ap->destroy, t.particleValue, a, cf);
        return ok;
    }

    // The values of a failed start tag's attributes on the stack as their frames held them: the
    // particle's frame, and the set's above it when it was there (`set`); false.
    bool Raise(AttributeTarget &t, bool set)
    {
        ZelAllocator *a = p_->allocator;
        Frame *af = Push(FRAMEKIND_Element, t.particle);
        if (af != nullptr) {
            af->value = t.particleValue;
            af->count = 1;
        } else if (t.particleValue != nullptr && t.particle->destroy != nullptr) {
            t.particle->destroy(t.particleValue, a);
        }
        t.particleValue = nullptr;
        Frame *sf = set && af != nullptr ? Push(FRAMEKIND_AttributeSet, t.set, false) : nullptr;
        if (sf != nullptr)
            sf->value = t.value;
        else if (t.value != nullptr && t.set->destroy != nullptr)
            t.set->destroy(t.value, a);
        t.value = nullptr;
        t.framed = true;
        return false;
    }

    // Whether the n bytes at s (a name's: no zero byte among them) are the zero-terminated text,
    // compared without measuring the text first: most names compared here are equal and short.
    static bool NameIs(const char *s, ZelUint n, const char *text)
    {
        for (ZelUint i = 0; i < n; ++i)
            if (text[i] != s[i] || text[i] == '\0') return false;
        return text[n] == '\0';
    }

    bool ProcessAttributes(AttributeTarget &t, ElementRecord *xe)
    {
        const ZelXsdAttributeSet *set = t.set;
        // Each attribute that a use takes is another use (a name is given once in a tag, and a
        // use takes one name): when they are all given, no default is left to apply.
        ZelUint32 taken = 0;
        for (ZelUint32 i = 0; i < xe->attributes.count; ++i) {
            const Attr &a = xe->attributes.items[i];
            const ZelXsdAttributeUse *use = nullptr;
            const ZelXsdAttribute *decl = nullptr;
            // The name's hash, taken as it arrived, rejects the other uses without a compare; a
            // reference names a global attribute of the XML namespace (xml:lang): it matches the
            // attribute written with the predeclared xml prefix, whose hash is the whole name's.
            const ZelUint n = ZelStringLength(&a.name);
            const bool xmlPrefixed = a.colon == 3 && SameBytes(a.name.buf, "xml:", 4);
            for (ZelUint32 k = 0; k < set->count; ++k) {
                const ZelXsdAttributeUse *u = set->uses[k];
                if (u->kind != ZEL_XSDATTRUSEKIND_Reference) {
                    const ZelXsdAttribute *dd = u->declaration;
                    if (dd == nullptr || dd->hash != a.hash || !NameIs(a.name.buf, n, dd->name)) continue;
                    use = u;
                    decl = dd;
                    break;
                }
                if (!xmlPrefixed) continue;
                const ZelXsdAttribute *dd = u->referenceCell->use->declaration;
                if (dd == nullptr || !NameIs(a.name.buf + 4, n - 4, dd->name)) continue;
                use = u;
                decl = dd;
                break;
            }
            if (use == nullptr) {
                // Attributes in other namespaces (a prefix other than xml) are extensions that
                // this type does not read.
                bool foreign = ZelStringFindChar(&a.name, 0, ':') != ZEL_NPOS &&
                               ZelStringFindCStr(&a.name, "xml:") != 0;
                if (set->anyAttribute || foreign) continue;
                if (p_->nonStrict) {
                    XSD_LOG(ZEL_LOGLEVEL_WARNING, "Attribute [%s=%s] not found. Proceeding since the parsing is not strict.", Name(&a.name),
                        Name(&a.value));
                    continue;
                }
                XSD_LOG(ZEL_LOGLEVEL_ERROR, "Attribute [%s=%s] not found.", Name(&a.name), Name(&a.value));
                StackDump(p_);
                return false;
            }
            const ZelXsdSimpleType *st = decl->type->simple;
            if (!(TextValued(st) ? ReadText(t, use, st, &a.value, &a.name) : ReadAttribute(t, use, st, &a.value, &a.name)))
                return false;
            ++taken;
        }
        return taken == set->count || ApplyDefaults(t, xe);
    }

    // One attribute's value, built as a frame of its use with a frame of its simple type above it
    // would build it, without pushing them (nothing else happens in between, so nothing could see
    // them): the text converted into a value of the simple type (validated first when the parser
    // validates and the attribute was written: `name` is set), the use's value made and assigned
    // that value, then stored into the set's value. On a failure the use is left on the stack as
    // its frame was, with what it holds: the failure's report names it and the recovery destroys
    // it.
    bool ReadAttribute(AttributeTarget &t, const ZelXsdAttributeUse *use, const ZelXsdSimpleType *st,
                       const ZelString *text, const ZelString *name)
    {
        if (t.framed && p_->stackTop + 2 > ZEL_XSDPARSER_MAX_FRAMES) return LeaveUse(t, use, nullptr);
        ZelAllocator *a = p_->allocator;
        // A string value takes a kept one, whose buffer usually holds the text already; a string
        // that its conversion would copy whole is the text itself (the xml:lang type's conversion
        // is such a copy).
        const bool kept = PlainString(st);
        const bool asText = TextValued(st);
        // The converted value and the use's value live only until the set has the use's: they
        // are made in rooms here where their creates take them (Xml/ZelXsdPlacement.h).
        alignas(zel::xsd::kPlacementAlign) unsigned char simpleRoom[zel::xsd::kPlacementSize];
        alignas(zel::xsd::kPlacementAlign) unsigned char useRoom[zel::xsd::kPlacementSize];
        bool simplePlaced = false;
        bool usePlaced = false;
        void *simple = nullptr;
        if (asText)
            simple = const_cast<ZelString *>(text);
        else if (kept && p_->spareStringCount != 0)
            simple = p_->spareStrings[--p_->spareStringCount];
        else if (st->create != nullptr && (simple = CreateOffering(st->create, a, simpleRoom, &simplePlaced, nullptr)) == nullptr)
            return LeaveUse(t, use, nullptr);
        bool ok = true;
        if (name != nullptr && (p_->flags & ZEL_XSDPARSERFLAG_Validate) && !st->baseType->validate(st->facetData, text)) {
            // The value may be a credential: the report names its type and its length only.
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Data validation failed for attribute <%s> of type %s (%lu bytes) at line %lu column %lu",
                Name(name), st->name, static_cast<unsigned long>(ZelStringLength(text)),
                static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
            if (p_->flags & ZEL_XSDPARSERFLAG_ValidationIsError) ok = false;
        }
        ok = ok && (asText || st->baseType->convXml2C(simple, text));
        void *value = nullptr;
        const bool holdsText = UseHoldsText(use);
        if (ok) ok = AssignUse(use, simple, useRoom, &usePlaced, holdsText, &value);
        if (!asText) DestroySimpleValue(st, simple, kept, simplePlaced);
        if (!ok) return LeaveUse(t, use, value, usePlaced);
        return StoreUse(t, use, value, usePlaced, holdsText);
    }

    // The use's value made (in `room` where its create takes it) and assigned the converted
    // value `simple`: whether both succeeded (by the count rules, see Stored); *value is what was
    // made, if anything, for the failure's frame to hold.
    [[gnu::always_inline]] bool AssignUse(const ZelXsdAttributeUse *use, const void *simple, void *room, bool *placed,
                                          bool holdsText, void **value)
    {
        storeFailed_ = false;
        *value = use->create != nullptr ? CreateOffering(use->create, p_->allocator, room, placed, nullptr) : nullptr;
        if (*value != nullptr && holdsText) GiveBlock(static_cast<ZelString *>(*value));
        return Stored(*value != nullptr && use->assign(*value, simple));
    }

    // The use's assigned value stored into the set's value, then destroyed (the set keeps its own).
    [[gnu::always_inline]] bool StoreUse(AttributeTarget &t, const ZelXsdAttributeUse *use, void *value, bool placed,
                                         bool holdsText)
    {
        storeFailed_ = false;
        const bool ok = Stored(t.set->setChild(t.value, value, use));
        if (holdsText) TakeBlock(static_cast<ZelString *>(value));
        if (use->destroy != nullptr) use->destroy(value, placed ? zel::xsd::PlacedValues() : p_->allocator);
        return ok;
    }

    // A simple type whose value is a string that its conversion copies whole from the text (the
    // string type, the xml:lang type): the text itself stands for the converted value.
    static bool TextValued(const ZelXsdSimpleType *st)
    {
        return st == &ZelXmlNamespaceLangSimpleType ||
               (st->create == ZelXsdSimpleType_ZelString.create && st->baseType->convXml2C == ZelStringConvXml2C);
    }

    // ReadAttribute for a value of a TextValued type, which most attributes have: no converted
    // value to make or destroy, and nothing to validate unless the parser validates (then the
    // whole of ReadAttribute reads it, as when the values are held by frames). Out of line: the
    // attributes' loop stays small (inline, the start tag's path ran slower).
    [[gnu::noinline]] bool ReadText(AttributeTarget &t, const ZelXsdAttributeUse *use, const ZelXsdSimpleType *st, const ZelString *text,
                  const ZelString *name)
    {
        if (t.framed || (p_->flags & ZEL_XSDPARSERFLAG_Validate)) return ReadAttribute(t, use, st, text, name);
        alignas(zel::xsd::kPlacementAlign) unsigned char useRoom[zel::xsd::kPlacementSize];
        bool usePlaced = false;
        const bool holdsText = UseHoldsText(use);
        void *value = nullptr;
        if (!AssignUse(use, text, useRoom, &usePlaced, holdsText, &value)) return LeaveUse(t, use, value, usePlaced);
        return StoreUse(t, use, value, usePlaced, holdsText);
    }

    // A failed attribute's use, on the stack as its frame stood when the failure came (above the
    // set's), with its value if it had one; false.
    bool LeaveUse(AttributeTarget &t, const ZelXsdAttributeUse *use, void *value, bool placed = false)
    {
        if (!t.framed) Raise(t, true);
        Frame *f = p_->stackTop < ZEL_XSDPARSER_MAX_FRAMES ? Push(FRAMEKIND_Attribute, use) : nullptr;
        if (f == nullptr) {
            DestroyUseValue(use, value, placed);
            return false;
        }
        // A value made in the caller's room moves into the frame's: a plain value moves byte by
        // byte.
        if (placed) {
            std::memcpy(f->room, value, zel::xsd::kPlacementSize);
            value = f->room;
            f->placed = true;
        }
        f->value = value;
        f->textMember = value != nullptr && UseHoldsText(use);
        return false;
    }

    void DestroyUseValue(const ZelXsdAttributeUse *use, void *value, bool placed)
    {
        if (value == nullptr) return;
        if (UseHoldsText(use)) TakeBlock(static_cast<ZelString *>(value));
        if (use->destroy != nullptr) use->destroy(value, placed ? zel::xsd::PlacedValues() : p_->allocator);
    }

    // Attributes that the element leaves out take the defaults that their uses declare.
    bool ApplyDefaults(AttributeTarget &t, const ElementRecord *xe)
    {
        const ZelXsdAttributeSet *set = t.set;
        for (ZelUint32 k = 0; k < set->count; ++k) {
            const ZelXsdAttributeUse *use = set->uses[k];
            if (use->kind != ZEL_XSDATTRUSEKIND_Attribute || use->declaration == nullptr || use->defaultValue == nullptr ||
                use->defaultValue[0] == '\0')
                continue;
            const ZelXsdAttribute *decl = use->declaration;
            bool given = false;
            for (ZelUint32 i = 0; i < xe->attributes.count && !given; ++i)
                given = xe->attributes.items[i].hash == decl->hash && Is(&xe->attributes.items[i].name, decl->name);
            if (given) continue;
            ZelString text;
            if (ZelStringConstructCStr(&text, use->defaultValue, p_->allocator) == nullptr) return false;
            const bool ok = ReadAttribute(t, use, decl->type->simple, &text, nullptr);
            ZelStringDestruct(&text);
            if (!ok) return false;
        }
        return true;
    }

    // The element whose content is being read: the innermost frame of an element particle that
    // holds its element record (a type's derivation chain and its groups stand above it).
    const ZelXsdElement *OpenElement() const
    {
        for (ZelUint32 k = p_->stackTop; k >= 1; --k) {
            const Frame *f = At(k);
            if (f->kind == FRAMEKIND_Element && f->element != nullptr && P(f)->kind == ZEL_XSDPARTICLEKIND_Element)
                return P(f)->element;
        }
        return nullptr;
    }

    // An element that the content being read does not declare and no wildcard takes: skipped with
    // its subtree where the schema gives that content open (a family that takes other
    // namespaces' extensions, a type marked open), refused where the content is closed.
    int Undeclared(ElementRecord *xe)
    {
        const ZelXsdElement *parent = OpenElement();
        // A member of a derived type's base after the type's own content, read in order: the
        // schema's order puts the base first. The element is declared, so skipping it would lose
        // it: the element fails, saying why.
        const ZelXsdComplexType *derived =
            parent != nullptr && parent->type->kind == ZEL_XSDTYPEKIND_Complex ? parent->type->complex : nullptr;
        if (derived != nullptr && derived->base != nullptr && Declared(derived->base, xe)) {
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Element <%s> of the base of %s is out of its place: the base's members come before "
                                        "the type's own content, at line %lu column %lu",
                Name(&xe->element), derived->name, static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
            return kFailed;
        }
        if (parent == nullptr || (parent->nsCheck & ZEL_XSDELEMENT_OPEN_CONTENT) == 0) {
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Element <%s> is not declared in the closed content of <%s> at line %lu column %lu",
                Name(&xe->element), parent != nullptr ? parent->name : "", static_cast<unsigned long>(Line()),
                static_cast<unsigned long>(Column()));
            return kFailed;
        }
        return PushSkip(xe) ? kTakenDone : kFailedHard;
    }

    // Whether a particle of the group from `from` up to `to` that cannot be skipped was passed
    // over: a required member missing before the element (or before the group's end).
    bool MissingRequired(const ZelXsdCompositor *c, ZelUint32 from, ZelUint32 to, const ElementRecord *xe)
    {
        for (ZelUint32 i = from; i < to && i < c->count; ++i) {
            if (ZelXsdParticleIsSkippable(c->particles[i])) continue;
            ReportMissing(p_, c->particles[i], xe != nullptr ? Name(&xe->element) : nullptr);
            return true;
        }
        return false;
    }

    // A frame that swallows the element and its subtree (open content). It keeps the prefixes
    // that the skipped elements declare, so that their children are checked against them.
    bool PushSkip(ElementRecord *xe)
    {
        XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Skipping element <%s> that its parent does not declare at line %lu column %lu", Name(&xe->element),
            static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
        Frame *s = Push(FRAMEKIND_SimpleType, &ZelXsdSimpleType_AnyType, false);
        if (s == nullptr) return false;
        s->wildcard = true;
        s->forAny = true;
        s->skip = true;
        s->depth = 1;
        return BindDeclared(s, xe);
    }

    // Whether a prefix is bound where the element stands: by the element itself, by the wildcard
    // or skipped content around it, or by an open element held by a frame; "xml" always is.
    bool PrefixBound(const ElementRecord *xe, const char *prefix, ZelUint length)
    {
        if (length == 3 && std::memcmp(prefix, "xml", 3) == 0) return true;
        const auto same = [prefix, length](const ZelString *s) {
            return ZelStringLength(s) == length && std::memcmp(ZelStringCStr(s), prefix, length) == 0;
        };
        for (ZelUint32 k = 0; k < xe->prefixes.count; ++k)
            if (same(&xe->prefixes.items[k].prefix)) return true;
        const Frame *top = Top();
        if (top != nullptr && top->kind == FRAMEKIND_SimpleType && top->wildcard && top->depth > 0 &&
            BoundInside(top, prefix, length))
            return true;
        for (ZelUint32 i = p_->stackTop; i >= 1; --i) {
            const Frame *f = At(i);
            if (f->kind != FRAMEKIND_Element || f->element == nullptr) continue;
            for (ZelUint32 k = 0; k < f->element->prefixes.count; ++k)
                if (same(&f->element->prefixes.items[k].prefix)) return true;
        }
        return false;
    }

    // A document whose element or attribute has a name that namespaces do not allow (two colons,
    // an empty prefix or local name) or names a prefix bound nowhere is not namespace-well-formed:
    // its element fails.
    bool PrefixesBound(const ElementRecord *xe)
    {
        if (!NamesQualified(xe)) {
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Name that namespaces do not allow in <%s> at line %lu column %lu", Name(&xe->element),
                    static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
            return false;
        }
        if (xe->hasPrefix && !PrefixBound(xe, ZelStringCStr(&xe->prefix), ZelStringLength(&xe->prefix))) {
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Prefix %s of <%s> is bound to no namespace at line %lu column %lu", Name(&xe->prefix),
                Name(&xe->element), static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
            return false;
        }
        for (ZelUint32 i = 0; i < xe->attributes.count; ++i) {
            const ZelString *name = &xe->attributes.items[i].name;
            const ZelUint length = xe->attributes.items[i].colon;
            if (length == ZEL_NPOS) continue;
            const char *text = ZelStringCStr(name);
            if (PrefixBound(xe, text, length)) continue;
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Prefix of attribute %s in <%s> is bound to no namespace at line %lu column %lu",
                Name(name), Name(&xe->element), static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
            return false;
        }
        return true;
    }

    // Failure of a start or end tag: recovery to the innermost stream unit, else error.
    // The frames above the innermost stream unit go; so does the unit's simple content, as the
    // simple type's frame above it went.
    void DropToUnit()
    {
        while (p_->stackTop != 0 && !(Top()->kind == FRAMEKIND_Element && Top()->boundary)) PopDestroy();
        if (p_->stackTop != 0 && Top()->simple != nullptr) DropSimple(Top());
    }

    void FailStart(const ZelString *name)
    {
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Parsing failed on <%s> at line %lu column %lu", Name(name), static_cast<unsigned long>(Line()),
            static_cast<unsigned long>(Column()));
        StackDump(p_);
        p_->state = ZEL_XSDPARSERSTATE_Recovering;
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Recovering from parsing failure...");
        DropToUnit();
        if (p_->stackTop == 0) {
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Cannot recover parser from error");
            p_->state = ZEL_XSDPARSERSTATE_Error;
        }
    }

    void FailEnd(const ZelString *local)
    {
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Parsing failed on </%s> at line %lu column %lu", Name(local), static_cast<unsigned long>(Line()),
            static_cast<unsigned long>(Column()));
        StackDump(p_);
        p_->state = ZEL_XSDPARSERSTATE_Recovering;
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Recovering from parsing failure...");
        // The frames above the unit are dropped, not completed: completing them would hand the
        // partly built unit (a child that failed to be stored left out) to its handler.
        DropToUnit();
        if (p_->stackTop == 0) {
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Cannot recover parser from error");
            p_->state = ZEL_XSDPARSERSTATE_Error;
        }
    }

    // A unit refused at its start tag counted no occurrence, yet its start opened the frames that
    // lead to it (its particle's, an element reference, the choice that chose it, that choice's
    // group, and so on up) and moved the frame below them on. Left standing, they would take
    // only another unit of the same kind and refuse any other for the occurrence still missing.
    // They go, down to the first frame that held something before the unit came, and that one
    // stands as it stood: the next unit, of any kind, is matched as if the refused one had not
    // come.
    void ForgetRefusedUnit()
    {
        const void *gone = nullptr; // the particle of the frame last dropped
        while (p_->stackTop > 1) {
            Frame *f = Top();
            if (gone != nullptr && f->kind == FRAMEKIND_Sequence && f->position != 0 &&
                C(f)->particles[f->position - 1] == gone)
                --f->position;
            if (gone != nullptr && f->kind == FRAMEKIND_ComplexType && CT(f)->content == gone) {
                f->phase = 0;
                f->contentSeen = false;
            }
            if (!HeldNothing(f, gone != nullptr)) break;
            gone = f->descriptor;
            PopDestroy();
        }
    }

    // Whether frame f holds nothing of the document: a particle's with no occurrence, or a group's
    // that took nothing but the frame just dropped above it (`above`).
    bool HeldNothing(const Frame *f, bool above) const
    {
        switch (f->kind) {
        case FRAMEKIND_Element:
            return f->count == 0 && !f->matched;
        case FRAMEKIND_Choice:
            return above;
        case FRAMEKIND_Sequence:
            return above && f->position == 0;
        case FRAMEKIND_All:
            if (!above || f->pending != nullptr) return false;
            for (ZelUint32 i = 0; i < f->countsLength; ++i)
                if (f->counts[i] != 0) return false;
            return true;
        default:
            return false;
        }
    }

    // Common state handling: true when the callback is to go on in state 0. A ready parser goes
    // on without a call (every tag, attribute and text run asks).
    bool Enter(bool *result, const char *resetFormat, const char *errorFormat, const char *arg, bool continueAfterReset)
    {
        if (__builtin_expect(p_->state == ZEL_XSDPARSERSTATE_Ready, 1)) return true;
        return EnterOtherState(result, resetFormat, errorFormat, arg, continueAfterReset);
    }

    [[gnu::noinline]] bool EnterOtherState(bool *result, const char *resetFormat, const char *errorFormat,
                                           const char *arg, bool continueAfterReset)
    {
        switch (p_->state) {
        case ZEL_XSDPARSERSTATE_ResetRequested:
            XSD_LOG(ZEL_LOGLEVEL_DEBUG, resetFormat, arg);
            DestroyRoot(p_);
            DestroyAll();
            p_->state = ZEL_XSDPARSERSTATE_Ready;
            *result = true;
            return continueAfterReset;
        case ZEL_XSDPARSERSTATE_Error:
            XSD_LOG(ZEL_LOGLEVEL_ERROR, errorFormat, arg);
            *result = false;
            return false;
        case ZEL_XSDPARSERSTATE_Recovering:
            *result = true;
            return false;
        default:
            return true;
        }
    }

    bool OnStart(const ZelString *name)
    {
        bool result = true;
        if (!Enter(&result, "Resetting the parser on the arrival of %s", "Start<%s>:Parser already in error.", Name(name),
                   true))
            return result;
        XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Processing B<%s> in the internal callback", Name(name));
        ReleaseElement(static_cast<ElementRecord *>(p_->currentElement));
        p_->currentElement = nullptr;
        ElementRecord *xe = TakeElement(name);
        p_->currentElement = xe;
        if (xe == nullptr) {
            p_->state = ZEL_XSDPARSERSTATE_Error;
            return false;
        }
        XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Received element name %s stored as %s:%s", Name(name), Name(&xe->prefix), Name(&xe->local));
        return true;
    }

    bool OnAttribute(const ZelString *name, const ZelString *value)
    {
        bool result = true;
        if (!Enter(&result, "Resetting the parser on attr %s...", "Attr<%s>:Parser is in error.", Name(name), false))
            return result;
        auto *xe = static_cast<ElementRecord *>(p_->currentElement);
        if (xe == nullptr) return true;
        ZelAllocator *a = p_->allocator;
        bool ok;
        // A name given twice in one tag makes the document not well-formed (and a copy of it
        // written out again, as unknown content is, would be refused by every other reader).
        const ZelUint32 hash = ZelXsdHashBytes(Name(name), ZelStringLength(name));
        for (ZelUint32 i = 0; i < xe->attributes.count; ++i) {
            const Attr *seen = &xe->attributes.items[i];
            if (seen->hash != hash || !ZelStringEqual(&seen->name, name)) continue;
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Attribute %s given twice", Name(name));
            p_->state = ZEL_XSDPARSERSTATE_Error;
            return false;
        }
        // A namespace declaration starts with "xmlns" in any letter case. Declarations are kept
        // apart from the attributes, so a prefix (or the default namespace) declared twice in one
        // tag is caught here: the kept copy of unknown content would repeat it.
        const bool declares = ZelStringLength(name) >= 5 && (name->buf[0] | 0x20) == 'x' && (name->buf[3] | 0x20) == 'n';
        const bool declaresPrefix = declares && ZelStringLength(name) > 6 && strncasecmp(Name(name), "xmlns:", 6) == 0;
        const bool declaresDefault = declares && !declaresPrefix && strncasecmp(Name(name), "xmlns", 5) == 0;
        bool twice = declaresDefault && xe->hasDefaultNs;
        for (ZelUint32 i = 0; declaresPrefix && !twice && i < xe->prefixes.count; ++i) {
            const ZelString *seen = &xe->prefixes.items[i].prefix;
            twice = ZelStringLength(seen) == ZelStringLength(name) - 6 && std::memcmp(ZelStringCStr(seen), Name(name) + 6, ZelStringLength(seen)) == 0;
        }
        if (twice) {
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Attribute %s given twice", Name(name));
            p_->state = ZEL_XSDPARSERSTATE_Error;
            return false;
        }
        if (declaresPrefix) {
            if (xe->prefixes.count < xe->prefixesBuilt) {
                // A slot of a reused record: its strings take the new text in their buffers.
                PrefixDecl *d = &xe->prefixes.items[xe->prefixes.count];
                ok = ZelStringAssignSubstring(&d->prefix, name, 6, ZEL_NPOS) != nullptr &&
                     ZelStringAssign(&d->ns, value) != nullptr;
                if (ok) ++xe->prefixes.count;
            } else {
                PrefixDecl *d = xe->prefixes.Add(a);
                ok = d != nullptr && ZelStringConstructSubstring(&d->prefix, name, 6, ZEL_NPOS, a) != nullptr;
                if (ok && ZelStringConstructCopy(&d->ns, value) == nullptr) {
                    ZelStringDestruct(&d->prefix);
                    ok = false;
                }
                if (ok) xe->prefixesBuilt = ++xe->prefixes.count;
            }
        } else if (declaresDefault) {
            xe->hasDefaultNs = true;
            ok = ZelStringAssign(&xe->defaultNs, value) != nullptr;
        } else if (xe->attributes.count < xe->attributesBuilt) {
            Attr *at = &xe->attributes.items[xe->attributes.count];
            ok = ZelStringAssign(&at->name, name) != nullptr && ZelStringAssign(&at->value, value) != nullptr;
            if (ok) {
                at->hash = hash;
                at->colon = Colon(name);
                ++xe->attributes.count;
            }
        } else {
            Attr *at = xe->attributes.Add(a);
            ok = at != nullptr && ZelStringConstructCopy(&at->name, name) != nullptr;
            if (ok && ZelStringConstructCopy(&at->value, value) == nullptr) {
                ZelStringDestruct(&at->name);
                ok = false;
            }
            if (ok) {
                at->hash = hash;
                at->colon = Colon(name);
                xe->attributesBuilt = ++xe->attributes.count;
            }
        }
        if (!ok) p_->state = ZEL_XSDPARSERSTATE_Error;
        return ok;
    }

    bool OnCharData(const ZelString *text)
    {
        // The tokenizer reports the text before every tag, mostly none: that changes nothing.
        if (ZelStringLength(text) == 0 && p_->state == ZEL_XSDPARSERSTATE_Ready) return true;
        // A string member's text, most of the text there is, goes straight to its particle's value
        // (see BeginSimple) when no record of it is written: what the steps below come to for it.
        if (p_->state == ZEL_XSDPARSERSTATE_Ready && p_->stackTop != 0 && Top()->simpleInValue &&
            !ZelLogQuickTest_(ZEL_LOGLEVEL_DEBUG, zelXsdParserLogCategory))
            return Collect(static_cast<ZelString *>(Top()->value), text, false);
        bool result = true;
        // Element text may be a password, token or PIN: the records tell its length, never the text.
        char length[32];
        // Written out only for the records that print it.
        length[0] = '\0';
        if (p_->state == ZEL_XSDPARSERSTATE_ResetRequested || p_->state == ZEL_XSDPARSERSTATE_Error ||
            ZelLogQuickTest_(ZEL_LOGLEVEL_DEBUG, zelXsdParserLogCategory))
            Decimal(length, ZelStringLength(text), " characters");
        if (!Enter(&result, "Resetting the parser on charData of %s...", "CharData of %s: Parser is in error.", length, false))
            return result;
        if (ZelStringLength(text) == 0 || p_->stackTop == 0) return true;
        XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Appended %s", length);
        Frame *top = Top();
        ZelString *target = nullptr;
        bool escape = false;
        if (top->kind == FRAMEKIND_SimpleType) {
            if (top->skip) return true;
            target = &top->text;
            escape = top->wildcard;
        } else if (top->simple != nullptr) {
            target = SimpleText(top);
        } else {
            for (ZelUint32 i = p_->stackTop; i >= 1 && target == nullptr; --i) {
                Frame *f = At(i);
                if (f->kind != FRAMEKIND_ComplexType) continue;
                if (CT(f)->text == nullptr) return true;
                target = CT(f)->text(f->value);
                if (target == nullptr) {
                    FailStart(&static_cast<const ZelString &>(*text));
                    return true;
                }
            }
            if (target == nullptr) return true;
        }
        return Collect(target, text, escape);
    }

    // The text appended to where it is collected (escaped: wildcard content); true.
    bool Collect(ZelString *target, const ZelString *text, bool escape)
    {
        // Text collected for one value is bounded: a stream cannot make the parser hold more.
        if (ZelStringLength(target) + ZelStringLength(text) > ZEL_XSDPARSER_MAX_TEXT) {
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Element text exceeds %u bytes at line %lu column %lu", ZEL_XSDPARSER_MAX_TEXT,
                static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
            FailStart(&p_->tokenizer.name);
            return true;
        }
        bool ok = escape ? AppendEscaped(target, text, false) : ZelStringAppend(target, text) != nullptr;
        if (!ok) FailStart(&p_->tokenizer.name);
        return true;
    }

    bool OnEndOfStart(const ZelString *name)
    {
        bool result = true;
        if (!Enter(&result, "Resetting the parser on endofStartElem %s...", "EndOfStartElemHdlr<%s>:Parser is in error.",
                   Name(name), false))
            return result;
        auto *xe = static_cast<ElementRecord *>(p_->currentElement);
        ZEL_ASSERT_TEXT(xe != nullptr, "xe", "EndOfStartElementHandler", kXsdParserFile);
        p_->currentElement = nullptr;
        // A namespace that cannot be copied (no memory) fails the element: matched without it,
        // the element would be taken for another namespace's and skipped.
        bool refused = false;
        if (xe->hasPrefix) {
            if (Is(&xe->prefix, "xml")) {
                refused = !(xe->resolved = ZelStringAssignCStr(&xe->ns, kXmlNamespace) != nullptr);
            } else {
                for (ZelUint32 k = 0; k < xe->prefixes.count && !xe->resolved && !refused; ++k) {
                    if (ZelStringEqual(&xe->prefixes.items[k].prefix, &xe->prefix))
                        refused = !(xe->resolved = ZelStringAssign(&xe->ns, &xe->prefixes.items[k].ns) != nullptr);
                }
            }
        } else if (xe->hasDefaultNs) {
            refused = !(xe->resolved = ZelStringAssign(&xe->ns, &xe->defaultNs) != nullptr);
        }
        if (refused || !PrefixesBound(xe)) return FailElement(xe);
        if (p_->stackTop == 0) {
            if (p_->schema->elements[0] == nullptr || Push(FRAMEKIND_Element, p_->schema->elements[0]) == nullptr) {
                ZelString copy;
                bool named = ZelStringConstructCopy(&copy, &xe->element) != nullptr;
                ReleaseElement(xe);
                if (named) {
                    FailStart(&copy);
                    ZelStringDestruct(&copy);
                }
                p_->state = ZEL_XSDPARSERSTATE_Error;
                return true;
            }
        }
        if ((p_->flags & ZEL_XSDPARSERFLAG_TreatSeqAsAll) && !SwitchChain(xe)) return FailElement(xe);
        for (;;) {
            Frame *top = Top();
            if (UnitWrappersDone(top)) {
                // What the two completions would leave: the frames in their slots, kept for the
                // pushes of the next unit's wrappers.
                p_->stackTop -= 2;
                storeFailed_ = false;
                continue;
            }
            const int direct = DirectMember(top, xe);
            if (direct == kTaken) return true;
            if (direct != kNotDirect) break;
            int r = StartRule(top, xe);
            if (r == kTaken) return true; // the record belongs to a frame now
            if (r == kTakenDone) {
                if (!OwnedByAFrame(xe)) ReleaseElement(xe);
                return true;
            }
            // An element that nothing inside its open parent takes is never handed past that
            // parent (its end tag has not come): it is extra content, skipped with its subtree.
            if (r == kNotHere && top->kind == FRAMEKIND_Element && top->matched &&
                P(top)->kind == ZEL_XSDPARTICLEKIND_Element) {
                if (Undeclared(xe) != kTakenDone) break;
                ReleaseElement(xe);
                return true;
            }
            if (r == kNotHere && !(top->kind == FRAMEKIND_Element && top->boundary) && p_->stackTop > 1) {
                if (Complete() || !storeFailed_) continue; // a value refused by the count rules is dropped
            }
            break;
        }
        return FailElement(xe);
    }

    bool FailElement(ElementRecord *xe)
    {
        // Recovery may destroy the frame that took the record: decide before.
        bool owned = OwnedByAFrame(xe);
        ZelString written;
        if (ZelStringConstructCopy(&written, &xe->element) == nullptr) ZelStringConstructDefault(&written, p_->allocator);
        if (!owned) ReleaseElement(xe);
        FailStart(&written);
        ZelStringDestruct(&written);
        return true;
    }

    bool OwnedByAFrame(const ElementRecord *xe) const
    {
        for (ZelUint32 i = 1; i <= p_->stackTop; ++i)
            if (At(i)->element == xe) return true;
        return false;
    }

    bool OnEnd(const ZelString *name)
    {
        bool result = true;
        switch (p_->state) {
        case ZEL_XSDPARSERSTATE_ResetRequested:
            XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Resetting the parser on end %s...", Name(name));
            DestroyRoot(p_);
            DestroyAll();
            p_->state = ZEL_XSDPARSERSTATE_Ready;
            return true;
        case ZEL_XSDPARSERSTATE_Error:
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "End<%s>:Parser is in error.", Name(name));
            return false;
        default:
            break;
        }
        // The local name, copied to the stack (a handler may reset the tokenizer, whose buffer
        // holds the name, while the end tag is processed): it is only compared and logged.
        ZelUint colon = Colon(name);
        const ZelUint from = colon == ZEL_NPOS ? 0 : colon + 1;
        char bytes[ZEL_XMLPARSER_MAX_NAME + 1];
        const ZelUint length = ZelStringLength(name) - from;
        if (length >= sizeof bytes) {
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "End<%s>: StringConstructCopy failed.", Name(name));
            p_->state = ZEL_XSDPARSERSTATE_Error;
            return false;
        }
        CopyBytes(bytes, ZelStringCStr(name) + from, length);
        bytes[length] = '\0';
        ZelString local = View(bytes, length);
        if (p_->state == ZEL_XSDPARSERSTATE_Recovering) {
            Frame *top = Top();
            if (top != nullptr && top->kind == FRAMEKIND_Element && top->element != nullptr &&
                ZelStringEqual(&top->element->local, &local)) {
                // A partly built unit that its parent refuses (its own start tag failed) is
                // dropped; the stream goes on with the next unit.
                Complete();
                ForgetRefusedUnit();
                if (p_->stackTop != 0) {
                    p_->state = ZEL_XSDPARSERSTATE_Ready;
                    XSD_LOG(ZEL_LOGLEVEL_ERROR, "Recovery complete, ready to parse elements");
                } else {
                    XSD_LOG(ZEL_LOGLEVEL_ERROR, "Cannot recover parser from error");
                    p_->state = ZEL_XSDPARSERSTATE_Error;
                }
            }
            return true;
        }
        XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Processing E<%s>", Name(name));
        if (!EndFrames(name, &local)) FailEnd(&local);
        return result;
    }

    // The end tag through the frames, innermost first; false when it fails.
    bool EndFrames(const ZelString *name, const ZelString *local)
    {
        while (p_->stackTop != 0) {
            Frame *f = Top();
            switch (f->kind) {
            case FRAMEKIND_SimpleType: {
                if (f->skip) {
                    Unbind(f, f->depth);
                    if (--f->depth == 0) PopDestroy();
                    return true;
                }
                if (f->wildcard && f->depth > 0) {
                    if (!ZelStringAppendCStr(&f->text, "</") || !ZelStringAppend(&f->text, name) ||
                        !ZelStringAppendChar(&f->text, '>'))
                        return false;
                    Unbind(f, f->depth);
                    --f->depth;
                    if (f->depth > 0 || !f->forAny) return true;
                }
                if (!ConvertText(ST(f), f->value, &f->text, name)) return false;
                if (!Complete()) return false;
                continue;
            }
            case FRAMEKIND_Element: {
                if (f->simple != nullptr && !EndSimple(f, name)) return false;
                const ZelXsdParticle *pp = P(f);
                bool elementLike = pp->kind == ZEL_XSDPARTICLEKIND_Element || pp->kind == ZEL_XSDPARTICLEKIND_Any;
                // The end tag must close the element this frame matched: content that went
                // elsewhere (a wildcard further up) must not close an element early.
                if (f->matched && pp->kind == ZEL_XSDPARTICLEKIND_Element && f->element != nullptr &&
                    !SameName(&f->element->local, local))
                    return false;
                if (!f->matched) {
                    if (f->boundary) return false;
                    if (!Complete()) return false;
                    continue;
                }
                if (f->count < pp->maxOccurs) {
                    f->matched = false;
                    // The element is closed: what it declared (its prefixes, its default
                    // namespace) is out of scope for its siblings, and the walks over the open
                    // elements take a frame's record as an open element.
                    ReleaseElement(f->element);
                    f->element = nullptr;
                    if (elementLike) return true;
                    if (!Complete()) return false;
                    continue;
                }
                if (p_->stackTop == 1) {
                    if (Value(f) == nullptr) return false;
                    void *value = f->value;
                    f->value = nullptr;
                    f->stringValue = false;
                    if (p_->rootCallback != nullptr) {
                        p_->rootCallback(p_, value, p_->userData);
                        pp->destroy(value, p_->allocator);
                    } else {
                        if (p_->rootValue != nullptr) pp->destroy(p_->rootValue, p_->allocator);
                        p_->rootValue = value;
                    }
                }
                // An element particle's name was compared above.
                if (f->boundary && pp->kind != ZEL_XSDPARTICLEKIND_Element && f->element != nullptr &&
                    !SameName(&f->element->local, local))
                    return false;
                if (f->unitWrapped) return EndUnit(f);
                if (!CompleteElement(f)) return false;
                if (elementLike) return true;
                continue;
            }
            case FRAMEKIND_Sequence: {
                const int ended = EndTypeContent();
                if (ended == kTaken) continue;
                if (ended != kNotDirect || !Complete()) return false;
                continue;
            }
            case FRAMEKIND_Choice:
            case FRAMEKIND_All:
            case FRAMEKIND_ComplexType:
                if (!Complete()) return false;
                continue;
            default:
                ZEL_ASSERT_TEXT(false, "ZEL_FALSE", "EndElementHandler", kXsdParserFile);
                return false;
            }
        }
        return true;
    }

    // The end tag of an element whose type's content is a sequence, with the sequence's frame
    // innermost: the sequence, the content's particle and the type, each completed into the frame
    // below it as Complete completes it (the same checks, in the same order, the same stores and
    // destruction), in one step without the walk over the kinds of frames for each. The element's
    // particle frame below them is left to the general path. kTaken when all three completed,
    // kFailed when one failed (the frames above it gone as Complete leaves them), kNotDirect when
    // the frames stand otherwise: each is then completed by the rules.
    [[gnu::noinline]] int EndTypeContent()
    {
        const ZelUint32 top = p_->stackTop;
        if (!zel::xsdparser::gDirectMembers || top < 4) return kNotDirect;
        Frame *s = At(top), *cp = At(top - 1), *ct = At(top - 2), *ep = At(top - 3);
        // The content's particle is a group's that no end tag closes (not matched by a name, no
        // element of its own); the type holds no chain of a derivation read in any order.
        if (cp->kind != FRAMEKIND_Element || ct->kind != FRAMEKIND_ComplexType || ep->kind != FRAMEKIND_Element ||
            CT(ct)->content != P(cp) || (P(cp)->kind != ZEL_XSDPARTICLEKIND_Group && P(cp)->kind != ZEL_XSDPARTICLEKIND_GroupRef) ||
            cp->boundary || cp->simple != nullptr || cp->element != nullptr || ct->held[0] != nullptr || ct->held[1] != nullptr)
            return kNotDirect;
        // The sequence into the content's particle (ProcessValue of a sequence into a particle).
        PopInto(s);
        bool ok = !MissingRequired(C(s), s->position, C(s)->count, nullptr) || Refuse();
        if (ok && !Discards(cp)) ok = StoreIntoParticle(cp, s->value);
        DestroyFrameOf<FRAMEKIND_Sequence>(s);
        if (!ok) return kFailed;
        // The content's particle into the type.
        PopInto(cp);
        if (cp->count < P(cp)->minOccurs) {
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Count mismatch.");
            ok = false;
        } else if (!Discards(ct)) {
            ok = Value(cp) != nullptr ? Stored(CT(ct)->setChild(ct->value, cp->value, cp->descriptor)) : Stored(false);
        }
        DestroyFrameOf<FRAMEKIND_Element>(cp);
        if (!ok) return kFailed;
        // The type into its element's particle, once the type has finished its value.
        PopInto(ct);
        ok = Finished(ct);
        if (ok && CT(ct)->content != nullptr && !ct->contentSeen && !ZelXsdParticleIsSkippable(CT(ct)->content)) {
            ReportMissing(p_, CT(ct)->content, nullptr);
            ok = Refuse();
        }
        if (ok && !Discards(ep)) ok = StoreIntoParticle(ep, ct->value);
        DestroyFrameOf<FRAMEKIND_ComplexType>(ct);
        return ok ? kTaken : kFailed;
    }

    // The innermost frame f, a particle's whose element ended, completed into a particle, a
    // choice, a sequence or a type below it: what Complete does for those kinds (a particle's
    // frame holds no chain to resume and has no value to finish), without its walk over the kinds
    // of frames. Any other frame below it is completed by the rules.
    bool CompleteElement(Frame *f)
    {
        if (!zel::xsdparser::gDirectMembers || p_->stackTop < 2 || f->kind != FRAMEKIND_Element) return Complete();
        const Frame *parent = At(p_->stackTop - 1);
        if (parent->kind != FRAMEKIND_Element && parent->kind != FRAMEKIND_Choice && parent->kind != FRAMEKIND_Sequence &&
            parent->kind != FRAMEKIND_ComplexType)
            return Complete();
        PopInto(f);
        bool ok = true;
        if (f->count < P(f)->minOccurs) {
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Count mismatch.");
            ok = false;
        } else if (Discards(parent)) {
        } else if (Value(f) == nullptr) {
            ok = Stored(false);
        } else if (parent->kind == FRAMEKIND_Element) {
            ok = StoreIntoParticle(At(p_->stackTop), f->value);
        } else if (parent->kind == FRAMEKIND_ComplexType) {
            ok = Stored(CT(parent)->setChild(parent->value, f->value, f->descriptor));
        } else {
            ok = Stored(C(parent)->setChild(parent->value, f->value, f->descriptor));
        }
        DestroyFrameOf<FRAMEKIND_Element>(f);
        return ok;
    }

    // The innermost frame f leaves the stack to be completed into the one below it (see Complete).
    void PopInto(Frame *f)
    {
        p_->stack[p_->stackTop--] = nullptr;
        Forget(f);
        storeFailed_ = false;
    }

private:
    ZelXsdParser *p_;
    bool storeFailed_ = false;
    bool declaredOnly_ = false; // matching looks past wildcards (see FirstTaking)
    bool anyOrder_ = false;     // matching looks past the required members of sequences (see Declared)
    // The particles found to take the start tag being matched (see Taken).
    static constexpr ZelUint32 kMemo = 8;
    struct Taker {
        const ZelXsdParticle *particle;
        bool declared;
    };
    Taker memo_[kMemo];
    const ElementRecord *memoElement_ = nullptr;
    ZelUint32 memoCount_ = 0;
    ZelUint32 memoNext_ = 0;
    bool viaWildcard_ = false; // the particle being matched took the element through a wildcard
};

Parser Of(ZelXmlParser *t) { return Parser(static_cast<ZelXsdParser *>(ZelXmlParserGetOwner(t))); }

ZelBool StartCb(ZelXmlParser *t, const ZelString *name) { return Of(t).OnStart(name); }
ZelBool AttrCb(ZelXmlParser *t, const ZelString *name, const ZelString *value) { return Of(t).OnAttribute(name, value); }
ZelBool EndOfStartCb(ZelXmlParser *t, const ZelString *name) { return Of(t).OnEndOfStart(name); }
ZelBool EndCb(ZelXmlParser *t, const ZelString *name) { return Of(t).OnEnd(name); }
// The text before most tags is none: it changes nothing, and needs no parser set up.
ZelBool CharDataCb(ZelXmlParser *t, const ZelString *text)
{
    if (ZelStringLength(text) == 0 && static_cast<ZelXsdParser *>(ZelXmlParserGetOwner(t))->state == ZEL_XSDPARSERSTATE_Ready)
        return true;
    return Of(t).OnCharData(text);
}

} // namespace

namespace zel::xsdparser {

void InstallEvents(ZelXmlParser *tokenizer)
{
    ZelXmlParserSetStartElementHandler(tokenizer, StartCb);
    ZelXmlParserSetEndOfStartElementHandler(tokenizer, EndOfStartCb);
    ZelXmlParserSetEndElementHandler(tokenizer, EndCb);
    ZelXmlParserSetAttributeHandler(tokenizer, AttrCb);
    ZelXmlParserSetCharacterDataHandler(tokenizer, CharDataCb);
    // CharDataCb's first test, made by the tokenizer: no call for the empty text before most tags.
    ZelXmlParserSetQuietEmptyText(tokenizer, &static_cast<ZelXsdParser *>(ZelXmlParserGetOwner(tokenizer))->state,
                                  ZEL_XSDPARSERSTATE_Ready);
}

void DestroyFrames(ZelXsdParser *p) { Parser(p).DestroyAll(); }

void SetDirectMembers(bool on) { gDirectMembers = on; }

} // namespace zel::xsdparser
