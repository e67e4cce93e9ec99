// The records that the schema parser's files share: the frames of its stack, the element records
// of start tags, the small string helpers they use, and the calls between the files. The parser
// itself (ZelXsdParser.cpp) keeps its inner calls, the scanning of every tag, in one unit; the
// files beside it hold what runs apart from that: setting up and running a parser
// (ZelXsdParserSetup.cpp), the text kept for wildcard and skipped content
// (ZelXsdParserWildcard.cpp) and the reports of failures (ZelXsdParserReport.cpp).
#ifndef ZEL_XML_XSD_PARSER_INTERNAL_H
#define ZEL_XML_XSD_PARSER_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Os/ZelLog.h"
#include "Os/ZelSharedPtrInternal.h"
#include "Utils/ZelText.h"
#include "Xml/ZelXsdParser.h"
#include "Xml/ZelXsdPlacement.h"

namespace zel::xsdparser {

constexpr const char *kXsdParserFile = "Xml/ZelXsdParser";

// The parser's messages go to its log category "ZelXsdParser" (registered by the XML module).
#define XSD_LOG(level, ...) ZEL_LOG(level, zelXsdParserLogCategory, kXsdParserFile, __VA_ARGS__)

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
    ZelUint colon; // where the name's first colon stands, or ZEL_NPOS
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
    ZelString local;   // a view of `element` past its prefix (see ViewLocal): never destructed
    ZelUint32 hash = 0;
    ZelUint colon = ZEL_NPOS; // where the written name's first colon stands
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

using zel::text::SameBytes;

// Copies n bytes from src to dst as SameBytes reads them: four bytes and more as words that
// together cover them, the last one ending at their end. Names are short: a few words cost less
// than a copy loop that the compiler makes for an unknown length, and its branches.
inline void CopyBytes(char *dst, const char *src, ZelUint n)
{
    if (n >= 8) {
        for (ZelUint i = 0; i + 8 < n; i += 8) std::memcpy(dst + i, src + i, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
        return;
    }
    if (n >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + n - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + n - 4, &tail, 4);
        return;
    }
    for (ZelUint i = 0; i < n; ++i) dst[i] = src[i];
}

// Whether the string holds exactly the zero-terminated text (the library measures the text
// faster than a loop that looks for its end byte by byte).
inline bool Is(const ZelString *s, const char *text)
{
    const ZelUint n = ZelStringLength(s);
    return std::strlen(text) == n && SameBytes(ZelStringCStr(s), text, n);
}

// Whether two short strings hold the same bytes (names of tags, compared as every end tag
// arrives: a few words cost less than the calls).
inline bool SameName(const ZelString *a, const ZelString *b)
{
    const ZelUint n = a->size;
    return n == b->size && SameBytes(ZelStringCStr(a), ZelStringCStr(b), n);
}

// Where the first colon of the n bytes at s stands, or ZEL_NPOS. Names are short and every tag
// asks (its name, each attribute's, the end tag's): the library's search costs more than the
// search itself for a few bytes. The bytes are compared at once in a vector loaded as SameBytes
// reads them, four bytes and more in pieces that together cover them, no byte past the end.
[[gnu::always_inline]] inline ZelUint FindColon(const char *s, ZelUint n)
{
#ifdef __SSE2__
    const __m128i colon = _mm_set1_epi8(':');
    const auto colons = [colon](__m128i v) { return static_cast<ZelUint>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, colon))); };
    if (n >= 16) {
        for (ZelUint i = 0; i + 16 < n; i += 16)
            if (const ZelUint m = colons(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i))); m != 0)
                return i + static_cast<ZelUint>(__builtin_ctz(m));
        const ZelUint m = colons(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + n - 16)));
        return m != 0 ? n - 16 + static_cast<ZelUint>(__builtin_ctz(m)) : ZEL_NPOS;
    }
    if (n >= 4) {
        // The first bytes in the low lanes, the last ones in the lanes from `split` on (eight
        // bytes each from eight on, else four), the lanes above them zero.
        __m128i v;
        ZelUint split;
        if (n >= 8) {
            v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s));
            v = _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(v), reinterpret_cast<const double *>(s + n - 8)));
            split = 8;
        } else {
            std::uint32_t head, tail;
            std::memcpy(&head, s, 4);
            std::memcpy(&tail, s + n - 4, 4);
            v = _mm_cvtsi64_si128(static_cast<long long>(head | static_cast<std::uint64_t>(tail) << 32));
            split = 4;
        }
        const ZelUint m = colons(v);
        if (m == 0) return ZEL_NPOS;
        const ZelUint at = static_cast<ZelUint>(__builtin_ctz(m));
        return at < split ? at : n - 2 * split + at;
    }
    for (ZelUint i = 0; i < n; ++i)
        if (s[i] == ':') return i;
    return ZEL_NPOS;
#else
    const void *at = n != 0 ? std::memchr(s, ':', n) : nullptr;
    return at != nullptr ? static_cast<ZelUint>(static_cast<const char *>(at) - s) : ZEL_NPOS;
#endif
}

// Where the first colon of a name stands, or ZEL_NPOS.
[[gnu::always_inline]] inline ZelUint Colon(const ZelString *name) { return FindColon(name->buf, name->size); }

// Empties a string that the parser owns: one with text holds its own buffer, whose first byte
// becomes the terminator (no call for what every start tag and frame does).
inline void Clear(ZelString *s)
{
    if (s->size != 0) {
        s->size = 0;
        s->buf[0] = '\0';
    }
}

// What the parser keeps for reuse: finished frames in the stack slots above the innermost one,
// and up to kSpareElements element records; text buffers grown beyond kKeptText are given back.
constexpr ZelUint32 kSpareElements = 16;
constexpr ZelUint kKeptText = 4096;

struct Frame {
    ZelUint32 kind = 0;
    void *value = nullptr;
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
    bool textMember = false;  // value is a particle's or attribute use's string (see TextMember)
    // An element particle's frame while its element's simple content is read: the simple type and
    // the value that the text (collected in `text`) converts into, as a frame of the simple type
    // above it would hold them (see BeginSimple).
    const ZelXsdSimpleType *simple = nullptr;
    void *simpleValue = nullptr;
    bool simpleString = false; // simpleValue is a string record of the parser's allocator
    bool simplePlaced = false; // simpleValue stands in simpleRoom
    bool simpleInValue = false; // simpleValue is the particle's own value, a string (see BeginSimple)
    bool placed = false;       // value stands in room (see Xml/ZelXsdPlacement.h)
    bool sink = false;        // a group wrapper whose value would only reach a discarded group
    bool contentSeen = false; // complex type: its content particle was matched
    // A stream unit's wrappers (see DirectUnit): on the unit's element particle frame, that the
    // two frames below it are the repeated choice and the member's reference as DirectUnit made
    // them, which make no value; on a finished frame kept above the innermost one, that its unit's
    // end left it so (see EndUnitWrappers), for the next unit to take up without clearing it.
    bool unitWrapped = false;
    bool rearmable = false;
    // A derived type read in any order: the frames of its base chain ([0]) or of its own
    // content ([1]) while the other one reads (see SwitchChain), oldest frame first.
    Frame **held[2] = {nullptr, nullptr};
    ZelUint32 heldCount[2] = {0, 0};
    const char *streamName = nullptr;
    ZelXsdParserStreamHandler streamHandler = nullptr;
    // The parser's, set when the frame is made: a reused frame keeps them with its buffers.
    ZelXsdParser *parser = nullptr;
    ZelAllocator *allocator = nullptr;
    // The buffers come last: a reused frame keeps them (see ResetFrame).
    ZelString text;
    // Wildcard content: the prefixes bound inside the text so far, by its open elements, as
    // lines "<depth>:<prefix>" (an empty prefix for the default namespace), innermost last.
    ZelString bound;
    // The count block of a handle that passed through the frame, kept for the next one (see
    // Xml/ZelXsdPlacement.h); freed with the frame.
    void *keptBlock = nullptr;
    // The room that the frame offers to the create of its value and of its simple content's
    // value (Xml/ZelXsdPlacement.h); never cleared: only a value made there is read from it.
    alignas(zel::xsd::kPlacementAlign) unsigned char room[zel::xsd::kPlacementSize];
    alignas(zel::xsd::kPlacementAlign) unsigned char simpleRoom[zel::xsd::kPlacementSize];
};

// A reused frame is cleared up to its parser's fields and buffers (see ResetFrame in the parser):
// the fields before them all start as zero bytes (a field with another start value must be set
// there too).
static_assert(std::is_trivially_copyable_v<Frame> && std::is_standard_layout_v<Frame>);
constexpr std::size_t kFrameCleared = offsetof(Frame, parser);
static_assert(offsetof(Frame, allocator) + sizeof(ZelAllocator *) == offsetof(Frame, text), "kept fields stand together");
static_assert(offsetof(Frame, bound) + sizeof(ZelString) == offsetof(Frame, keptBlock), "the buffers, the kept block and the rooms end the frame");

// A frame kept for reuse, freed with its buffers and its kept block.
inline void FreeFrame(Frame *f, ZelAllocator *a)
{
    ZelStringDestruct(&f->text);
    ZelStringDestruct(&f->bound);
    if (f->keptBlock != nullptr) ZelSharedPtrBlockFree_(a, f->keptBlock);
    Delete(a, f);
}

// The frame in stack slot i.
inline Frame *FrameAt(const ZelXsdParser *p, ZelUint32 i) { return static_cast<Frame *>(p->stack[i]); }
inline const ZelXsdParticle *P(const Frame *f) { return static_cast<const ZelXsdParticle *>(f->descriptor); }
inline const ZelXsdCompositor *C(const Frame *f) { return static_cast<const ZelXsdCompositor *>(f->descriptor); }
inline const ZelXsdComplexType *CT(const Frame *f) { return static_cast<const ZelXsdComplexType *>(f->descriptor); }
inline const ZelXsdSimpleType *ST(const Frame *f) { return static_cast<const ZelXsdSimpleType *>(f->descriptor); }

inline const ZelXsdCompositor *GroupOf(const ZelXsdParticle *p)
{
    const ZelXsdCompositorCell *cell = p->kind == ZEL_XSDPARTICLEKIND_Group ? p->groupCell : p->groupRefCell;
    return cell != nullptr ? cell->compositor : nullptr;
}

// A name that namespaces allow: no colon, or one between a prefix and a local name; `at` is
// where its first colon stands (ZEL_NPOS for none).
inline bool QualifiedName(const ZelString *name, ZelUint at)
{
    if (at == ZEL_NPOS) return true;
    const ZelUint n = ZelStringLength(name);
    return at != 0 && at + 1 != n && std::memchr(ZelStringCStr(name) + at + 1, ':', n - at - 1) == nullptr;
}

// Whether the names of a start tag, the element's and its attributes', are all ones that
// namespaces allow (their colons were found as the names arrived).
inline bool NamesQualified(const ElementRecord *xe)
{
    bool named = QualifiedName(&xe->element, xe->colon);
    for (ZelUint32 i = 0; named && i < xe->attributes.count; ++i)
        named = QualifiedName(&xe->attributes.items[i].name, xe->attributes.items[i].colon);
    return named;
}

// The parser's inner calls (ZelXsdParser.cpp).
void FreeElement(ElementRecord *e);
// The tokenizer's five callbacks, into the parser that owns it.
void InstallEvents(ZelXmlParser *tokenizer);
// Destroys every frame and the element record of the start tag being read.
void DestroyFrames(ZelXsdParser *p);
// Whether a sequence's member and a repeated choice's alternative are pushed without the rules'
// walk (see DirectMember): on unless a test turns it off, to compare what the rules build.
extern bool gDirectMembers;
void SetDirectMembers(bool on);

// Setting up (ZelXsdParserSetup.cpp).
// Destroys the root value that the parser still holds: one that a reset or the parser's end leaves
// unclaimed would otherwise be lost.
void DestroyRoot(ZelXsdParser *p);

// Wildcard and skipped content (ZelXsdParserWildcard.cpp).
bool AppendWildcardStart(ZelXsdParser *p, Frame *f, ElementRecord *xe);
bool BindDeclared(Frame *f, const ElementRecord *xe);
bool BoundInside(const Frame *f, const char *prefix, ZelUint length);
void Unbind(Frame *f, ZelUint32 depth);
bool AppendEscaped(ZelString *t, const ZelString *s, bool apostrophe);
std::size_t Decimal(char (&out)[32], ZelUint n, const char *suffix);

// Reports (ZelXsdParserReport.cpp).
void StackDump(const ZelXsdParser *p);
void ReportMissing(const ZelXsdParser *p, const ZelXsdParticle *particle, const char *before);

} // namespace zel::xsdparser

#endif
