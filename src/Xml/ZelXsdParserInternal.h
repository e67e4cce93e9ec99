// What the parts of the XML-schema parser share: its element records and frames, and the
// parser class whose members they define. Not part of the installed interface.
#ifndef ZEL_XML_XSD_PARSER_INTERNAL_H
#define ZEL_XML_XSD_PARSER_INTERNAL_H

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
#include "Xml/ZelXsdFacets.h"

namespace zel::xsdparser {


constexpr const char *kFile = "Xml/ZelXsdParser";
constexpr const char *kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// The parser's messages go to its log category "ZelXsdParser" (registered by the XML module).
#define XSD_LOG(level, ...) ZEL_LOG(level, zelXsdParserLogCategory, kFile, __VA_ARGS__)

enum FrameKind : ZelUint32 {
    FRAMEKIND_Element = 0,
    FRAMEKIND_Choice = 1,
    FRAMEKIND_Sequence = 2,
    FRAMEKIND_All = 3,
    FRAMEKIND_ComplexType = 4,
    FRAMEKIND_SimpleType = 5,
    FRAMEKIND_AttributeSet = 6,
    FRAMEKIND_Attribute = 7,
};

// Start rule results.
enum Taken { kNotHere = 0, kTaken = 1, kTakenDone = 2, kFailed = 3, kFailedHard = 4 };

template <class T>
T *New(ZelAllocator *a)
{
    void *p = ZelAllocatorAllocate(a, sizeof(T));
    return p != nullptr ? new (p) T() : nullptr;
}

template <class T>
void Delete(ZelAllocator *a, T *p)
{
    p->~T();
    ZelAllocatorDeallocate(a, p, sizeof(T));
}

// A growable array of records from the parser's allocator.
template <class T>
struct Array {
    T *items = nullptr;
    ZelUint32 count = 0;
    ZelUint32 capacity = 0;

    T *Add(ZelAllocator *a)
    {
        if (count == capacity) {
            ZelUint32 n = capacity == 0 ? 4 : capacity * 2;
            auto *fresh = static_cast<T *>(ZelAllocatorAllocate(a, sizeof(T) * n));
            if (fresh == nullptr) return nullptr;
            if (count != 0) std::memcpy(static_cast<void *>(fresh), items, sizeof(T) * count);
            if (items != nullptr) ZelAllocatorDeallocate(a, items, sizeof(T) * capacity);
            items = fresh;
            capacity = n;
        }
        T *slot = &items[count];
        std::memset(static_cast<void *>(slot), 0, sizeof(T));
        return slot;
    }
    void Free(ZelAllocator *a)
    {
        if (items != nullptr) ZelAllocatorDeallocate(a, items, sizeof(T) * capacity);
        items = nullptr;
        count = capacity = 0;
    }
};

struct Attr {
    ZelString name;
    ZelString value;
    ZelUint32 hash;
};

struct PrefixDecl {
    ZelString prefix;
    ZelString ns;
};

struct ElementRecord {
    ElementRecord *nextSpare = nullptr;
    ZelUint32 attributesBuilt = 0; // slots whose strings are constructed (count and above are spare)
    ZelUint32 prefixesBuilt = 0;
    ZelString element; // as written
    ZelString local;
    ZelUint32 hash = 0;
    bool hasPrefix = false;
    ZelString prefix;
    Array<Attr> attributes;
    bool hasDefaultNs = false;
    ZelString defaultNs;
    bool resolved = false;
    ZelString ns;
    Array<PrefixDecl> prefixes;
    // The namespace found for it in an open ancestor (FindNamespace), with the frame and record
    // that hold it: matching the start tag against many particles looks it up once.
    mutable const ZelString *inherited = nullptr;
    mutable const ElementRecord *inheritedOwner = nullptr;
    mutable ZelUint32 inheritedAt = 0;
    // One of its namespace strings (ns, defaultNs, a prefix's) and a schema namespace text
    // found equal to it: its children are matched against the same namespace again and again.
    // Set only after its start tag ended, when its strings no longer change; cleared when the
    // record is reused.
    mutable const ZelString *sameNs = nullptr;
    mutable const char *sameNsText = nullptr;
    ZelAllocator *allocator = nullptr;
};

inline void FreeElement(ElementRecord *e)
{
    if (e == nullptr) return;
    ZelAllocator *a = e->allocator;
    ZelStringDestruct(&e->element);
    ZelStringDestruct(&e->local);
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

// Whether the string holds exactly the zero-terminated text: one pass over the string's bytes,
// without measuring the text first (names are short and mostly differ early or not at all).
inline bool Is(const ZelString *s, const char *text)
{
    const char *b = ZelStringCStr(s);
    const ZelUint n = ZelStringLength(s);
    for (ZelUint i = 0; i < n; ++i)
        if (b[i] != text[i] || text[i] == '\0') return false; // the text never is read past its end
    return text[n] == '\0';
}

// Where the first colon of a name stands, or ZEL_NPOS: names are short, and every tag asks.
inline ZelUint Colon(const ZelString *name)
{
    const void *at = name->size != 0 ? std::memchr(name->buf, ':', name->size) : nullptr;
    return at != nullptr ? static_cast<ZelUint>(static_cast<const char *>(at) - name->buf) : ZEL_NPOS;
}

// Empties a string that the parser owns: one with text holds its own buffer, whose first byte
// becomes the terminator (no call for what every start tag and frame does).
inline void Clear(ZelString *s)
{
    if (s->size != 0) {
        s->size = 0;
        s->buf[0] = '\0';
    }
}

// Fills a spare record for the element name; false when a string cannot grow (the record stays
// whole and may be freed).
inline bool ReuseElement(ElementRecord *e, const ZelString *name)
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
    bool ok = ZelStringAssign(&e->element, name) != nullptr;
    if (colon != ZEL_NPOS) {
        if (ok && colon > 0) {
            e->hasPrefix = true;
            ok = ZelStringAssignSubstring(&e->prefix, name, 0, colon) != nullptr;
        }
        ok = ok && ZelStringAssignSubstring(&e->local, name, colon + 1, ZEL_NPOS) != nullptr;
    } else {
        ok = ok && ZelStringAssign(&e->local, name) != nullptr;
    }
    e->hash = ZelXsdHash(ZelStringCStr(&e->local));
    return ok;
}

inline ElementRecord *MakeElement(const ZelString *name, ZelAllocator *a)
{
    ElementRecord *e = New<ElementRecord>(a);
    if (e == nullptr) return nullptr;
    e->allocator = a;
    ZelStringConstructDefault(&e->prefix, a);
    ZelStringConstructDefault(&e->defaultNs, a);
    ZelStringConstructDefault(&e->ns, a);
    ZelUint colon = Colon(name);
    bool ok = ZelStringConstructCopy(&e->element, name) != nullptr;
    if (colon != ZEL_NPOS) {
        if (ok && colon > 0) {
            e->hasPrefix = true;
            ok = ZelStringAssignSubstring(&e->prefix, name, 0, colon) != nullptr;
        }
        ok = ZelStringConstructSubstring(&e->local, name, colon + 1, ZEL_NPOS, a) != nullptr && ok;
    } else {
        ok = ZelStringConstructCopy(&e->local, name) != nullptr && ok;
    }
    if (!ok) {
        FreeElement(e);
        return nullptr;
    }
    e->hash = ZelXsdHash(ZelStringCStr(&e->local));
    return e;
}

// What the parser keeps for reuse: finished frames in the stack slots above the innermost one,
// and up to kSpareElements element records; text buffers grown beyond kKeptText are given back.
constexpr ZelUint32 kSpareElements = 16;
constexpr ZelUint kKeptText = 4096;

struct Frame {
    ZelUint32 kind = 0;
    void *value = nullptr;
    ZelXsdParser *parser = nullptr;
    ZelAllocator *allocator = nullptr;
    const void *descriptor = nullptr;
    ElementRecord *element = nullptr; // particle frames: the element matched here
    bool tried = false;               // choice
    ZelUint32 position = 0;           // sequence: next particle; all: last matched particle
    ZelUint32 *counts = nullptr;      // all: one per particle
    ZelUint32 countsLength = 0;
    void **pending = nullptr;         // all: values of repeated particles, stored when it ends
    ZelUint32 phase = 0;  // complex type
    ZelUint32 depth = 0;  // simple type: nesting of wildcard content
    bool wildcard = false;
    bool forAny = false;  // made for an xs:any particle (its start tag is in the text)
    bool skip = false;    // swallows an element that its open parent does not declare
    ZelUint32 count = 0;
    bool boundary = false;
    bool matched = false;
    bool stringValue = false; // value is a string record of the parser's allocator (see KeepString)
    bool sink = false;        // a group wrapper whose value would only reach a discarded group
    bool contentSeen = false; // complex type: its content particle was matched
    // A derived type read in any order: the frames of its base chain ([0]) or of its own
    // content ([1]) while the other one reads (see SwitchChain), oldest frame first.
    Frame **held[2] = {nullptr, nullptr};
    ZelUint32 heldCount[2] = {0, 0};
    const char *streamName = nullptr;
    ZelXsdParserStreamHandler streamHandler = nullptr;
    // The buffers come last: a reused frame keeps them (see Reset).
    ZelString text;
    // Wildcard content: the prefixes bound inside the text so far, by its open elements, as
    // lines "<depth>:<prefix>" (an empty prefix for the default namespace), innermost last.
    ZelString bound;
};

// A reused frame as Frame() makes it, its buffers kept: the fields before them all start as zero
// bytes (a field with another start value must be set here too) and are cleared by vector
// stores, which the compiler would otherwise turn into a string store that costs more than the
// frame's whole use for short elements. The stores are written out one by one: a loop of them is
// recognised as a memset again and becomes the same string store (g++ -O3 does).
static_assert(std::is_trivially_copyable_v<Frame> && std::is_standard_layout_v<Frame>);
constexpr std::size_t kFrameCleared = offsetof(Frame, text);
static_assert(offsetof(Frame, bound) + sizeof(ZelString) == sizeof(Frame), "the buffers end the frame");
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
inline void Reset(Frame *f)
{
#ifdef __SSE2__
    ZeroBytes<kFrameCleared>(reinterpret_cast<char *>(f), std::make_index_sequence<kFrameCleared / 16>{});
#else
    std::memset(static_cast<void *>(f), 0, kFrameCleared);
#endif
    Clear(&f->text);
    Clear(&f->bound);
}

inline const ZelXsdParticle *P(const Frame *f) { return static_cast<const ZelXsdParticle *>(f->descriptor); }
inline const ZelXsdCompositor *C(const Frame *f) { return static_cast<const ZelXsdCompositor *>(f->descriptor); }
inline const ZelXsdComplexType *CT(const Frame *f) { return static_cast<const ZelXsdComplexType *>(f->descriptor); }
inline const ZelXsdSimpleType *ST(const Frame *f) { return static_cast<const ZelXsdSimpleType *>(f->descriptor); }

inline const ZelXsdCompositor *GroupOf(const ZelXsdParticle *p)
{
    const ZelXsdCompositorCell *cell = p->kind == ZEL_XSDPARTICLEKIND_Group ? p->groupCell : p->groupRefCell;
    return cell != nullptr ? cell->compositor : nullptr;
}

// Destroys the root value that the parser still holds: one that a reset or the parser's end leaves
// unclaimed would otherwise be lost.
inline void DestroyRoot(ZelXsdParser *p)
{
    if (p->rootValue != nullptr && p->schema->elements[0] != nullptr)
        p->schema->elements[0]->destroy(p->rootValue, p->allocator);
    p->rootValue = nullptr;
}

class Parser {
public:
    explicit Parser(ZelXsdParser *p) : p_(p) {}

    Frame *Top() const { return p_->stackTop == 0 ? nullptr : static_cast<Frame *>(p_->stack[p_->stackTop]); }
    Frame *At(ZelUint32 i) const { return static_cast<Frame *>(p_->stack[i]); }
    const char *Name(const ZelString *s) const { return ZelStringCStr(s); }
    ZelUint Line() const { return ZelXmlParserGetLine(&p_->tokenizer); }
    ZelUint Column() const { return ZelXmlParserGetColumn(&p_->tokenizer); }

    // Frames

    Frame *Push(ZelUint32 kind, const void *descriptor, bool makeValue = true);

    // The frame's value, made now if it was not yet; NULL when it cannot be made.
    void *Value(Frame *f)
    {
        if (f->value == nullptr) {
            ZelXsdCreateFn create = CreateOf(f);
            if (create != nullptr) f->value = create(p_->allocator);
        }
        return f->value;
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

    ZelXsdCreateFn CreateOf(const Frame *f) const;
    ZelXsdDestroyFn DestroyOf(const Frame *f) const;
    void DestroyFrame(Frame *f);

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

    void ReleaseElement(ElementRecord *e);
    ElementRecord *TakeElement(const ZelString *name);

    void DestroyAll()
    {
        while (p_->stackTop != 0) PopDestroy();
        ReleaseElement(static_cast<ElementRecord *>(p_->currentElement));
        p_->currentElement = nullptr;
    }

    bool Complete();
    bool CompleteHeld();
    bool Hold(Frame *d, int h, ZelUint32 from);
    bool Resume(Frame *d, int h);
    bool SwitchChain(ElementRecord *xe);
    bool Declared(const ZelXsdParticle *particle, ElementRecord *xe);

    // A complex value whose create left its groups for the parser to store gets defaults for
    // those it did not store, before anyone sees it.
    bool Finished(Frame *f)
    {
        if (f->kind != FRAMEKIND_ComplexType || f->value == nullptr || CT(f)->finish == nullptr) return true;
        return Stored(CT(f)->finish(f->value));
    }

    int KeepPending(Frame *all, Frame *child);

    // The particle frame of a repeated particle of an any-order group takes up the value kept for
    // it, and its count.
    void ResumePending(Frame *all, Frame *child, ZelUint32 i)
    {
        if (all->pending == nullptr || all->pending[i] == nullptr) return;
        child->value = all->pending[i];
        all->pending[i] = nullptr;
        child->count = all->counts[i];
    }

    bool StorePending(Frame *all);
    bool ProcessValue(Frame *child, Frame *parent);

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
        // Two slots per key, chosen by a multiplicative hash of its address: descriptors lie at
        // regular distances, which a few low bits of the address would map to one slot (two
        // stanza kinds then took turns in it and every other stanza was looked up again).
        constexpr ZelUint32 kSlots = sizeof p_->handlerMemo / sizeof p_->handlerMemo[0];
        static_assert((kSlots & (kSlots - 1)) == 0, "a power of two");
        const ZelUint64 h64 = (static_cast<ZelUint64>(reinterpret_cast<ZelUintPtr>(key)) ^ kind) * 0x9E3779B97F4A7C15ull;
        const ZelUint32 i = static_cast<ZelUint32>(h64 >> 32) & (kSlots - 1), j = (i + 1) & (kSlots - 1);
        auto hit = [&](const ZelXsdParser::ZelXsdParserHandlerMemo &m) {
            return m.key == key && m.kind == kind && m.version == version;
        };
        if (hit(p_->handlerMemo[i])) return p_->handlerMemo[i].handler;
        if (hit(p_->handlerMemo[j])) return p_->handlerMemo[j].handler;
        ZelMutexLock(&p_->mutex);
        void *h = lookup();
        ZelMutexUnlock(&p_->mutex);
        // The first slot, unless it holds another key that is still valid and the second does not.
        const auto &first = p_->handlerMemo[i];
        const auto &second = p_->handlerMemo[j];
        const bool firstTaken = first.key != nullptr && first.version == version;
        const bool secondTaken = second.key != nullptr && second.version == version;
        auto &memo = firstTaken && !secondTaken ? p_->handlerMemo[j] : p_->handlerMemo[i];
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

    ZelString View(const char *text, std::size_t length) const;
    ZelXsdParserElementHandler FindElementHandler(const ZelXsdParticle *pp);

    ZelXsdParserStreamHandler FindStreamHandler(const char *name)
    {
        void *h = Remembered(1, name, [&]() -> void * {
            ZelString key = View(name, std::strlen(name));
            return Lookup(&p_->streamHandlers, &key);
        });
        return reinterpret_cast<ZelXsdParserStreamHandler>(h);
    }

    // Namespaces

    const ZelString *FindNamespace(const ElementRecord *xe);
    const char *WildcardNamespace(const ElementRecord *xe, bool *known);

    // Matching: whether the particle takes the element here (*found set), else whether it may
    // be skipped.

    bool Declares(const ZelXsdParticle *particle, ElementRecord *xe);
    bool Taken(const ZelXsdParticle *particle, const ElementRecord *xe);
    void Take(const ZelXsdParticle *particle, const ElementRecord *xe, bool declared);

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

    bool Match(const ZelXsdParticle *particle, ElementRecord *xe, const ZelXsdParticle **found);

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

    static ZelUint64 MayTake(const ZelXsdCompositor *c, const ElementRecord *xe, bool wildcards);

    // The particles of `may` from particle `from` on.
    static ZelUint64 Above(ZelUint64 may, ZelUint32 from) { return from >= 64 ? 0 : may & (~ZelUint64{0} << from); }

    bool NotFound(const ZelXsdParticle *particle) const;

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

    ZelUint32 FirstTaking(const ZelXsdCompositor *c, ZelUint32 from, ElementRecord *xe, bool *byWildcard = nullptr,
                          int passes = 2);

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

    bool UndeclaredInType(ElementRecord *xe);

    // Start rules

    int StartRule(Frame *f, ElementRecord *xe);

    // Whether the innermost frame, a compositor's, belongs to a particle that occurs at most once.
    bool OccursOnce(const Frame *f) const
    {
        if (p_->stackTop < 2 || p_->stack[p_->stackTop] != f) return false;
        const Frame *below = static_cast<const Frame *>(p_->stack[p_->stackTop - 1]);
        return below->kind == FRAMEKIND_Element && P(below)->maxOccurs == 1;
    }

    int ComplexStart(Frame *f, ElementRecord *xe);
    bool LeftToSibling(Frame *f, ElementRecord *xe);

    // True for the innermost frame of a repeated particle of an any-order group: it may occur
    // again later, so too few occurrences so far are no failure yet.
    bool InAnyOrderGroup(const Frame *f) const
    {
        return P(f)->maxOccurs > 1 && p_->stackTop >= 2 && p_->stack[p_->stackTop] == f &&
               static_cast<const Frame *>(p_->stack[p_->stackTop - 1])->kind == FRAMEKIND_All;
    }

    int ParticleStart(Frame *f, ElementRecord *xe);
    int ElementStart(Frame *f, ElementRecord *xe);
    bool PushTypeChain(const ZelXsdTypeRef *t);
    bool ProcessAttributes(const ZelXsdAttributeSet *set, ElementRecord *xe);
    bool ApplyDefaults(const ZelXsdAttributeSet *set, const ElementRecord *xe);
    const ZelXsdElement *OpenElement() const;
    int Undeclared(ElementRecord *xe);
    bool MissingRequired(const ZelXsdCompositor *c, ZelUint32 from, ZelUint32 to, const ElementRecord *xe);
    void ReportMissing(const ZelXsdParticle *particle, const char *before);
    bool PushSkip(ElementRecord *xe);

    static bool BindDeclared(Frame *f, const ElementRecord *xe)
    {
        for (ZelUint32 i = 0; i < xe->prefixes.count; ++i)
            if (!Bind(f, f->depth, ZelStringCStr(&xe->prefixes.items[i].prefix), ZelStringLength(&xe->prefixes.items[i].prefix)))
                return false;
        return true;
    }

    bool PrefixBound(const ElementRecord *xe, const char *prefix, ZelUint length);
    bool PrefixesBound(const ElementRecord *xe);
    static bool QualifiedName(const ZelString *name);
    bool AppendWildcardStart(Frame *f, ElementRecord *xe);
    static std::size_t Decimal(char (&out)[32], ZelUint n, const char *suffix);

    // Records that the prefix (empty: the default namespace) is bound inside the wildcard text by
    // its element at the depth.
    static bool Bind(Frame *f, ZelUint32 depth, const char *prefix, ZelUint length)
    {
        char number[32];
        Decimal(number, depth, ":");
        return ZelStringAppendCStr(&f->bound, number) && ZelStringAppendCStrLen(&f->bound, prefix, length) &&
               ZelStringAppendChar(&f->bound, '\n');
    }

    static bool BoundInside(const Frame *f, const char *prefix, ZelUint length);
    static void Unbind(Frame *f, ZelUint32 depth);
    bool InNamespacedElement();
    bool DeclareInherited(Frame *f, ZelUint32 depth, const char *prefix, ZelUint length);
    static bool AppendEscaped(ZelString *t, const ZelString *s, bool apostrophe);
    void StackDump();
    void FailStart(const ZelString *name);
    void FailEnd(const ZelString *local);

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

    bool OnStart(const ZelString *name);
    bool OnAttribute(const ZelString *name, const ZelString *value);
    bool OnCharData(const ZelString *text);
    bool OnEndOfStart(const ZelString *name);
    bool FailElement(ElementRecord *xe);

    bool OwnedByAFrame(const ElementRecord *xe) const
    {
        for (ZelUint32 i = 1; i <= p_->stackTop; ++i)
            if (At(i)->element == xe) return true;
        return false;
    }

    bool OnEnd(const ZelString *name);
    bool EndFrames(const ZelString *name, const ZelString *local);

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

} // namespace zel::xsdparser

#endif
