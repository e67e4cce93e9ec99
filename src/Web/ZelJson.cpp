#include "Web/ZelJson.h"
#include "Web/ZelJsonScan.h"

#include <array>
#include <atomic>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <locale.h>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "Os/ZelLog.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelUnorderedImpl.h"
#include "Utils/ZelUtf8.h"
#include "Utils/ZelVectorImpl.h"

ZelInt zelJsonLogCategory = -1;

namespace zel {

// Elements and member values are owned trees: copies are deep.
struct ZelJsonTraits {
    using Type = ZelJson;
    static bool Copy(ZelJson *slot, const ZelJson *src) { return ZelJsonConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelJson *x, const ZelJson *src) { return ZelJsonAssign(x, src) != nullptr; }
    static void Destroy(ZelJson *x) { ZelJsonDestruct(x); }
};

} // namespace zel

ZEL_VECTOR_DEFINE(ZelJson, ::zel::ZelJsonTraits, "Web/ZelJson")
ZEL_UNORDERED_DEFINE(ZelString, ZelJson, ::zel::ZelStringTraits, ::zel::ZelJsonTraits, "Web/ZelJson")

namespace {

using Map = ZelUnordered_ZelString__ZelJson;
using Vec = ZelVector_ZelJson;

// Reports go to the log category "ZelJson" at WARNING.
#define Report(rest) ZEL_LOG_WARNING(zelJsonLogCategory, "Web/ZelJson", "Parser Failed at %s", (rest))

inline bool Space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }


Map *MapOf(const ZelJson *j) { return static_cast<Map *>(j->payload); }
Vec *VecOf(const ZelJson *j) { return static_cast<Vec *>(j->payload); }
ZelString *StrOf(const ZelJson *j) { return static_cast<ZelString *>(j->payload); }

// An object's map record and an array's vector record each stand in a block that starts with a
// head: the block's size and, for a container the parser made, its document (NULL for
// containers made by hand or by copying) and what its document needs to know of it. A parsed container's block goes
// on with what the parser made for it at once: an object's member nodes (names and scalar values
// in them), an array's string and number records and texts. Those are never given back on their
// own; the block goes with its document. What is added later has blocks of its own.
struct Document;
struct BlockHead {
    ZelSizeT size;
    Document *document;
    // Set once a member or element has been added, or more than one handed out for writing:
    // only then can the container hold values that are not its document's anywhere but in
    // `lentSlot`.
    std::atomic<bool> lent;
    bool gone;   // destroyed on its own (nested); its block waits for the document
    bool object; // a map record, else a vector record
    // The one member value or element handed out for writing while nothing else was, as its
    // distance from the record (0: none): the only place such a container can hold a value
    // that is not its document's, so its document looks there alone.
    std::atomic<std::uint32_t> lentSlot;
    // On its document's list of the containers that lent or took something (set once, by the
    // thread that puts it there), and the next one on that list.
    std::atomic<bool> listed;
    BlockHead *nextListed;
};
constexpr ZelSizeT kHead = sizeof(BlockHead);

constexpr ZelSizeT Round8(ZelSizeT n) { return (n + 7) & ~static_cast<ZelSizeT>(7); }

// A container block of `size` bytes (the head included) of its own; its record follows the head.
void *NewBlock(ZelAllocator *a, ZelSizeT size)
{
    if (size > a->maxSize) return nullptr;
    auto *block = static_cast<char *>(ZelAllocatorAllocate(a, size));
    if (block == nullptr) return nullptr;
    auto *head = new (block) BlockHead;
    head->size = size;
    head->document = nullptr;
    head->lent.store(false, std::memory_order_relaxed);
    head->lentSlot.store(0, std::memory_order_relaxed);
    head->listed.store(false, std::memory_order_relaxed);
    head->nextListed = nullptr;
    head->gone = false;
    head->object = false;
    return block + kHead;
}
inline char *BlockOf(const void *record) { return static_cast<char *>(const_cast<void *>(record)) - kHead; }
inline BlockHead *HeadOf(const void *record) { return reinterpret_cast<BlockHead *>(BlockOf(record)); }
inline ZelSizeT BlockSize(const void *record) { return HeadOf(record)->size; }
inline bool InBlock(const void *record, const void *p)
{
    const char *b = BlockOf(record);
    return static_cast<const char *>(p) >= b && static_cast<const char *>(p) < b + BlockSize(record);
}

// One parsed document: the storage the parser carves every container block out of, given back
// together when its top-level container goes. The storage is one piece sized from the text (the
// document record at its start), so that a parse asks the allocator once and the tree goes with
// one call; a tree larger than the text let one expect goes on in further pieces, each sized
// from what the text so far needed per byte. Everything the parser makes stands in those blocks,
// so until something could have changed the tree (a member or element handed out for writing, a
// member added, an element appended) the top level goes by that storage alone, without walking
// the tree. Once changed, only the containers that lent or took something are looked through
// for what was added: they are listed as they do, so that a large tree read through a few of
// its members is not walked whole to find them.
struct Piece {
    Piece *next;   // the piece made before this one
    ZelSizeT size; // as allocated, this head included
};
constexpr ZelSizeT kPieceHead = (sizeof(Piece) + 7) & ~static_cast<ZelSizeT>(7);
struct Document {
    ZelAllocator *real;
    Piece *pieces;   // the newest first; the last one holds this record
    char *free;      // the next block's place in the newest piece
    char *limit;     // the newest piece's end
    ZelSizeT carved; // bytes of blocks so far
    const void *top; // the top-level container's record, once parsed
    // The containers that lent or took something, the latest first. Readers on several threads
    // may hand out members of one tree at once: pushed without a race.
    std::atomic<BlockHead *> listed;
};
constexpr ZelSizeT kDocumentSize = (sizeof(Document) + 7) & ~static_cast<ZelSizeT>(7);

inline Document *DocumentOf(const void *record) { return HeadOf(record)->document; }

// Puts a container on its document's list, once.
inline void List(Document *d, BlockHead *h)
{
    if (h->listed.load(std::memory_order_relaxed) || h->listed.exchange(true, std::memory_order_acq_rel)) return;
    BlockHead *latest = d->listed.load(std::memory_order_relaxed);
    do {
        h->nextListed = latest;
    } while (!d->listed.compare_exchange_weak(latest, h, std::memory_order_release, std::memory_order_relaxed));
}

inline void MarkChanged(const void *record)
{
    Document *d = DocumentOf(record);
    if (d == nullptr) return;
    BlockHead *h = HeadOf(record);
    List(d, h);
    if (!h->lent.load(std::memory_order_relaxed)) h->lent.store(true, std::memory_order_relaxed);
}

// One member value or element of the container is handed out for writing: the container is
// walked whole once a second one is (or one outside its block, or it changed otherwise).
inline void MarkLent(const void *record, const void *slot)
{
    Document *d = DocumentOf(record);
    if (d == nullptr) return;
    BlockHead *h = HeadOf(record);
    List(d, h);
    if (h->lent.load(std::memory_order_relaxed)) return;
    const auto at = reinterpret_cast<std::uintptr_t>(slot) - reinterpret_cast<std::uintptr_t>(record);
    const bool inBlock = InBlock(record, slot) && slot > record && at <= UINT32_MAX;
    std::uint32_t expected = 0;
    const auto want = inBlock ? static_cast<std::uint32_t>(at) : 0u;
    if (want == 0 || (h->lentSlot.load(std::memory_order_relaxed) != want &&
                      !h->lentSlot.compare_exchange_strong(expected, want, std::memory_order_relaxed) &&
                      expected != want))
        h->lent.store(true, std::memory_order_relaxed);
}

// Gives back the document's storage and record (what else hangs in the tree has gone by a walk).
void FreeDocument(Document *d)
{
    ZelAllocator *a = d->real;
    for (Piece *piece = d->pieces; piece != nullptr;) {
        Piece *next = piece->next;
        ZelAllocatorDeallocate(a, piece, piece->size);
        piece = next;
    }
}

// Gives back a container's block of its own; a parsed container's block goes with its document.
inline void FreeBlock(ZelAllocator *a, void *record)
{
    if (DocumentOf(record) == nullptr) ZelAllocatorDeallocate(a, BlockOf(record), BlockSize(record));
}

// A parsed container's bucket or element storage also stands in its block, handed out by an
// allocator record that follows the container's record there: it gives the block's area for
// the first request of its size, passes every other request to the tree's allocator, and takes
// back nothing that lies in the block (a grown map or array has its new storage from the tree's
// allocator, and that is given back to it as usual).
struct Home {
    ZelAllocator base; // first: the operations receive its address
    ZelAllocator *real;
    const void *record; // the container record at the start of the block
    char *area;         // NULL once handed out
    ZelSizeT areaSize;
};

void *HomeAllocate(ZelAllocator *x, ZelSizeT size)
{
    Home *h = reinterpret_cast<Home *>(x);
    if (h->area != nullptr && size == h->areaSize) {
        void *p = h->area;
        h->area = nullptr;
        return p;
    }
    return ZelAllocatorAllocate(h->real, size);
}

void HomeDeallocate(ZelAllocator *x, void *p, ZelSizeT size)
{
    Home *h = reinterpret_cast<Home *>(x);
    if (!InBlock(h->record, p)) ZelAllocatorDeallocate(h->real, p, size);
}

// The home that follows a record of `recordSize` bytes, with the area after it.
Home *MakeHome(void *record, ZelSizeT recordSize, ZelAllocator *real, ZelSizeT areaSize)
{
    Home *h = reinterpret_cast<Home *>(static_cast<char *>(record) + Round8(recordSize));
    h->base.allocate = HomeAllocate;
    h->base.deallocate = HomeDeallocate;
    h->base.maxSize = real->maxSize;
    h->base.data = nullptr;
    h->real = real;
    h->record = record;
    h->area = areaSize != 0 ? reinterpret_cast<char *>(h) + Round8(sizeof(Home)) : nullptr;
    h->areaSize = areaSize;
    return h;
}
inline ZelSizeT HomeSize(ZelSizeT areaSize) { return Round8(sizeof(Home)) + Round8(areaSize); }

// The area of a home just made, as its first request of the area's size would get it, without
// the call through the allocator record.
inline void *TakeArea(Home *h)
{
    void *p = h->area;
    h->area = nullptr;
    return p;
}

void Literal(ZelJson *j, ZelJsonType type, ZelAllocator *a)
{
    j->allocator = a;
    j->type = type;
    j->payload = nullptr;
}

// A string or number payload is one block: the string record followed by its text, made at its
// final size and given back whole by DestroyTree (its text is never grown or freed on its own).
ZelSizeT StringBlockSize(ZelUint n) { return sizeof(ZelString) + static_cast<ZelSizeT>(n) + 1; }

bool MakeString(ZelJson *j, ZelJsonType type, const char *s, ZelSizeT n, ZelAllocator *a)
{
    if (n > 0xFFFFFFFEu || StringBlockSize(static_cast<ZelUint>(n)) > a->maxSize) return false;
    auto *str = static_cast<ZelString *>(ZelAllocatorAllocate(a, StringBlockSize(static_cast<ZelUint>(n))));
    if (str == nullptr) return false;
    char *text = reinterpret_cast<char *>(str + 1);
    if (n != 0) std::memcpy(text, s, n);
    text[n] = '\0';
    str->allocator = a;
    str->buf = text;
    str->size = static_cast<ZelUint>(n);
    str->capacity = static_cast<ZelUint>(n);
    j->allocator = a;
    j->type = type;
    j->payload = str;
    return true;
}

// The map's own node shape: the list node's fields, then the key's hash, which lookups compare
// before the key and growth places by.
using Node = zel::map::HashedNode<ZelPair_ZelString__ZelJson>;

// Numbers are read as in the C locale whatever the process locale says.
locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

inline bool Digit(char c) { return c >= '0' && c <= '9'; }

// The bytes that end a run of plain string text: the closing quote, a backslash, the end.
struct StringStops {
    bool stop[256];
};
constexpr StringStops MakeStringStops()
{
    StringStops t{};
    t.stop[static_cast<unsigned char>('"')] = true;
    t.stop[static_cast<unsigned char>('\\')] = true;
    t.stop[0] = true;
    return t;
}
constexpr StringStops kStringStop = MakeStringStops();

// The scans close their anonymous namespace for the kernels, which the tests reach by name.
} // namespace

extern "C" {

const char *ZelJsonStringStop_C(const char *p, const char *end)
{
    while (p != end && !kStringStop.stop[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

const char *ZelJsonSpaceEnd_C(const char *p, const char *end)
{
    while (p != end && Space(*p)) ++p;
    return p;
}

const char *ZelJsonDigitEnd_C(const char *p, const char *end)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight bytes per word: a byte is a digit when its low seven bits lie in 0x30..0x39 and its
    // top bit is clear. Adding 0x46 sets the top bit from 0x3a up; taking 0x30 from the byte with
    // its top bit set leaves that bit clear below 0x30. Neither carries into the next byte.
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kTop = 0x8080808080808080ull;
    for (; end - p >= 8; p += 8) {
        std::uint64_t x;
        std::memcpy(&x, p, 8);
        const std::uint64_t low = x & kLow7;
        const std::uint64_t above = low + 0x4646464646464646ull;
        const std::uint64_t notBelow = (low | kTop) - 0x3030303030303030ull;
        const std::uint64_t other = (above | ~notBelow | x) & kTop;
        if (other != 0) return p + (__builtin_ctzll(other) >> 3);
    }
#endif
    while (p != end && Digit(*p)) ++p;
    return p;
}

#ifdef ZEL_JSON_X86

#define ZEL_JSON_SSE2 __attribute__((target("sse2")))
#define ZEL_JSON_AVX2 __attribute__((target("avx2")))

} // extern "C"

namespace {

ZEL_JSON_SSE2 inline unsigned StringStopMask16(const char *p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                     _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

ZEL_JSON_SSE2 inline unsigned SpaceMask16(const char *p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i space = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\f'))));
    return static_cast<unsigned>(_mm_movemask_epi8(space)) ^ 0xFFFFu; // the bytes that are not space
}

// The string hash of the first n (< 16) bytes at p, where 16 bytes can be read: the bytes from n
// on are cleared, the sixteen weighed by 33^(15 - k) as the string hash's vector step does (each
// weight split into two 16-bit halves for the multiply-add), which gives the hash times 33^(16 -
// n); 33 is odd, so multiplying by its inverse modulo 2^32 that many times gives the hash itself.
struct ShortHashTables {
    alignas(16) ZelInt16 lo[16];
    alignas(16) ZelInt16 hi[16];
    ZelUint inverse[17]; // 33^-k modulo 2^32
};
constexpr ShortHashTables MakeShortHashTables()
{
    ShortHashTables t{};
    ZelUint power = 1;
    for (int k = 15; k >= 0; --k) {
        const ZelUint low = power & 0xFFFFu;
        const ZelUint high = ((power >> 16) + (low >= 0x8000u ? 1u : 0u)) & 0xFFFFu;
        t.lo[k] = static_cast<ZelInt16>(low);
        t.hi[k] = static_cast<ZelInt16>(high);
        power *= 33u;
    }
    ZelUint inv = 33u; // Newton's steps, each doubling the bits that are right
    for (int i = 0; i < 5; ++i) inv *= 2u - 33u * inv;
    t.inverse[0] = 1;
    for (int k = 1; k <= 16; ++k) t.inverse[k] = t.inverse[k - 1] * inv;
    return t;
}
constexpr ShortHashTables kShortHash = MakeShortHashTables();
static_assert(kShortHash.inverse[1] * 33u == 1u, "the inverse of 33 modulo 2^32");

ZEL_JSON_SSE2 inline ZelUint ShortHash16(const char *p, unsigned n)
{
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(n)), index);
    const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), keep);
    const __m128i sign = _mm_cmpgt_epi8(_mm_setzero_si128(), v);
    const __m128i a = _mm_unpacklo_epi8(v, sign);
    const __m128i b = _mm_unpackhi_epi8(v, sign);
    const __m128i lo0 = _mm_load_si128(reinterpret_cast<const __m128i *>(kShortHash.lo));
    const __m128i lo1 = _mm_load_si128(reinterpret_cast<const __m128i *>(kShortHash.lo + 8));
    const __m128i hi0 = _mm_load_si128(reinterpret_cast<const __m128i *>(kShortHash.hi));
    const __m128i hi1 = _mm_load_si128(reinterpret_cast<const __m128i *>(kShortHash.hi + 8));
    const __m128i low = _mm_add_epi32(_mm_madd_epi16(a, lo0), _mm_madd_epi16(b, lo1));
    const __m128i high = _mm_add_epi32(_mm_madd_epi16(a, hi0), _mm_madd_epi16(b, hi1));
    __m128i sum = _mm_add_epi32(low, _mm_slli_epi32(high, 16));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return static_cast<ZelUint>(_mm_cvtsi128_si32(sum)) * kShortHash.inverse[16 - n];
}

ZEL_JSON_AVX2 inline unsigned StringStopMask32(const char *p)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i hit = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))),
        _mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
    return static_cast<unsigned>(_mm256_movemask_epi8(hit));
}

ZEL_JSON_AVX2 inline unsigned SpaceMask32(const char *p)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i space = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
        _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))),
            _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\f'))));
    return ~static_cast<unsigned>(_mm256_movemask_epi8(space));
}

// The last part of a run, shorter than a block: the last block of the text before end again,
// overlapping what was looked at (its bytes before p masked off), when the text is that long;
// else byte by byte.
template <unsigned (*Mask)(const char *), int kBlock>
inline const char *Tail(const char *start, const char *p, const char *end, ZelJsonScanFn bytewise)
{
    if (p == end) return end;
    if (end - start < kBlock) return bytewise(p, end);
    const char *q = end - kBlock;
    const unsigned m = Mask(q) & (~0u << (p - q));
    return m != 0 ? q + __builtin_ctz(m) : end;
}

} // namespace

extern "C" {

ZEL_JSON_SSE2 const char *ZelJsonStringStop_Sse2(const char *p, const char *end)
{
    const char *start = p;
    for (; end - p >= 16; p += 16)
        if (const unsigned m = StringStopMask16(p)) return p + __builtin_ctz(m);
    return Tail<StringStopMask16, 16>(start, p, end, ZelJsonStringStop_C);
}

ZEL_JSON_SSE2 const char *ZelJsonSpaceEnd_Sse2(const char *p, const char *end)
{
    const char *start = p;
    for (; end - p >= 16; p += 16)
        if (const unsigned m = SpaceMask16(p)) return p + __builtin_ctz(m);
    return Tail<SpaceMask16, 16>(start, p, end, ZelJsonSpaceEnd_C);
}

ZEL_JSON_AVX2 const char *ZelJsonStringStop_Avx2(const char *p, const char *end)
{
    const char *start = p;
    for (; end - p >= 32; p += 32)
        if (const unsigned m = StringStopMask32(p)) return p + __builtin_ctz(m);
    if (end - p >= 16) {
        if (const unsigned m = StringStopMask16(p)) return p + __builtin_ctz(m);
        p += 16;
    }
    return Tail<StringStopMask16, 16>(start, p, end, ZelJsonStringStop_C);
}

ZEL_JSON_AVX2 const char *ZelJsonSpaceEnd_Avx2(const char *p, const char *end)
{
    const char *start = p;
    for (; end - p >= 32; p += 32)
        if (const unsigned m = SpaceMask32(p)) return p + __builtin_ctz(m);
    if (end - p >= 16) {
        if (const unsigned m = SpaceMask16(p)) return p + __builtin_ctz(m);
        p += 16;
    }
    return Tail<SpaceMask16, 16>(start, p, end, ZelJsonSpaceEnd_C);
}

#undef ZEL_JSON_SSE2
#undef ZEL_JSON_AVX2

#endif // ZEL_JSON_X86

ZelUint ZelJsonShortNameHash_(const char *p, ZelUint n)
{
#ifdef __SSE2__
    return ShortHash16(p, n);
#else
    const ZelString view = {nullptr, const_cast<char *>(p), n, 0};
    return ZelStringHash(&view);
#endif
}

// SSE2 is part of every x86-64 processor: the baseline there until the module is initialised.
#if defined(__x86_64__)
ZelJsonScanFn ZelJsonStringStop = ZelJsonStringStop_Sse2;
ZelJsonScanFn ZelJsonSpaceEnd = ZelJsonSpaceEnd_Sse2;
#else
ZelJsonScanFn ZelJsonStringStop = ZelJsonStringStop_C;
ZelJsonScanFn ZelJsonSpaceEnd = ZelJsonSpaceEnd_C;
#endif

void ZelJsonSetSimdFunctions_(const ZelProcessorInfo *info)
{
    ZelJsonScanFn stringStop = ZelJsonStringStop_C;
    ZelJsonScanFn spaceEnd = ZelJsonSpaceEnd_C;
#ifdef ZEL_JSON_X86
    const bool x86 = info->architecture == ZEL_PROCESSOR_ARCH_X86 || info->architecture == ZEL_PROCESSOR_ARCH_X86_64;
    // Each feature is tested on its own: a later one replaces an earlier one's choice.
    if (x86 && info->hasSse2) {
        stringStop = ZelJsonStringStop_Sse2;
        spaceEnd = ZelJsonSpaceEnd_Sse2;
    }
    if (x86 && info->hasAvx2) {
        stringStop = ZelJsonStringStop_Avx2;
        spaceEnd = ZelJsonSpaceEnd_Avx2;
    }
#else
    (void)info;
#endif
    // Parses on other threads may read them meanwhile: stored whole.
    __atomic_store_n(&ZelJsonStringStop, stringStop, __ATOMIC_RELAXED);
    __atomic_store_n(&ZelJsonSpaceEnd, spaceEnd, __ATOMIC_RELAXED);
}

ZelBool ZelJsonInitializeModule_(void)
{
    ZelJsonSetSimdFunctions_(ZelProcessorGetInfo());
    return true;
}

} // extern "C"

namespace {

// The scans as the parser makes them: a string's first block looked at here (most strings and
// names end in it), the rest of a long run by the chosen form.
inline const char *StringStop(const char *p, const char *end)
{
#ifdef __SSE2__
    if (end - p >= 16) {
        if (const unsigned m = StringStopMask16(p)) return p + __builtin_ctz(m);
        return __atomic_load_n(&ZelJsonStringStop, __ATOMIC_RELAXED)(p + 16, end);
    }
#endif
    return __atomic_load_n(&ZelJsonStringStop, __ATOMIC_RELAXED)(p, end);
}

// Compact text has no space at all between its tokens: one byte tells.
inline const char *SkipSpace(const char *p, const char *end)
{
    if (!Space(*p)) return p;
    return __atomic_load_n(&ZelJsonSpaceEnd, __ATOMIC_RELAXED)(p + 1, end);
}

// Remainders by an object's bucket count, by multiplies instead of a division.
using zel::map::Remainder;

// The end of a number that strtod would take at p, found without strtod where the text is a
// JSON number followed by a character that cannot continue any number strtod reads; NULL when
// the C library must decide (a sign, leading zeros, hexadecimal, infinity and not-a-number
// words, a dangling point or exponent).
inline const char *JsonNumberEnd(const char *p, const char *end)
{
    const char *q = p;
    if (*q == '-') ++q;
    if (*q == '0') {
        ++q;
    } else if (*q >= '1' && *q <= '9') {
        q = ZelJsonDigitEnd_C(q + 1, end);
    } else {
        return nullptr;
    }
    if (*q == '.') {
        if (!Digit(*++q)) return nullptr;
        q = ZelJsonDigitEnd_C(q + 1, end);
    }
    if (*q == 'e' || *q == 'E') {
        ++q;
        if (*q == '+' || *q == '-') ++q;
        if (!Digit(*q)) return nullptr;
        q = ZelJsonDigitEnd_C(q + 1, end);
    }
    // A following letter, digit, point or sign could extend what strtod takes.
    char c = *q;
    if (Digit(c) || c == '.' || c == '+' || c == '-' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return nullptr;
    return q;
}

// Copies n bytes of a name or value into its node; the short texts of most documents are copied
// by overlapping word moves instead of a call.
inline void CopyText(char *to, const char *from, ZelSizeT n)
{
    if (n >= 8 && n <= 16) {
        std::uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n != 0 && n < 4) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    } else if (n > 16) {
        std::memcpy(to, from, n);
    }
}

// A member or element waiting for its container to close: the parser keeps them on one stack
// and builds each container once, at its final size.
struct Entry {
    ZelString name; // objects only: a view of the source text, or a decoded copy (owned)
    bool owned;
    ZelUint hash;
    ZelJson value;
    // A member's string or number not made yet: its text in the source, made in the member's
    // node when the object is built (value has the type and no payload meanwhile).
    bool valueView;
    bool stashed; // decoded: kept in the parser's stash at stashAt
    ZelUint valueLength;
    union {
        const char *valueText;
        ZelSizeT stashAt;
    };
};

// A parsed member's name is kept after its node, and so is a string or number value:
// [node][value's string record][name, 0][value's text, 0] (no name part for an empty name), in
// the object's block; an array's
// string and number elements are [record][text, 0] in the array's block. Such strings own no
// block of their own (capacity 0) yet have text; names and values added later, and copies, are
// ordinary strings with blocks of their own. DestroyTree tells them apart.
// An empty one points at kInBlockEmpty (a string with a block of its own points into it).
char kInBlockEmpty[1] = {'\0'};
inline bool InNode(const ZelString *s) { return s->capacity == 0 && (s->size != 0 || s->buf == kInBlockEmpty); }
inline ZelSizeT NodeSize(ZelUint keyLength, const ZelString *valueRecord)
{
    ZelSizeT size = sizeof(Node);
    if (keyLength != 0) size += keyLength + 1;
    if (valueRecord != nullptr) size += sizeof(ZelString) + valueRecord->size + 1;
    return Round8(size);
}

// The parser's working memory: its stack of members and elements waiting for their containers,
// the decoded texts waiting with them, the scratch buffer of one decoded string and the order
// lists of one object. It is kept per thread from one parse to the next, so that a parse costs
// the same whatever the heap did before it: grown afresh for every parse, a large document's
// stack doubled its way into newly mapped pages each time (the heap gives back its top between
// parses). It is internal scratch that never reaches a tree, so it comes from the C heap; what
// grew beyond kKeep in all is given back when the parse ends.
struct WorkArea {
    static constexpr ZelSizeT kKeep = 16u << 20;
    Entry *stack = nullptr;
    ZelSizeT capacity = 0; // entries
    char *stash = nullptr;
    ZelSizeT stashSize = 0;
    char *scratch = nullptr;
    ZelSizeT scratchSize = 0;
    ZelUint *order = nullptr;
    ZelSizeT orderSize = 0; // entries
    bool busy = false;      // lent to a parse
    ZelSizeT Bytes() const { return capacity * sizeof(Entry) + stashSize + scratchSize + orderSize * sizeof(ZelUint); }
    void Release()
    {
        std::free(stack);
        std::free(stash);
        std::free(scratch);
        std::free(order);
        stack = nullptr;
        stash = scratch = nullptr;
        order = nullptr;
        capacity = stashSize = scratchSize = orderSize = 0;
    }
    ~WorkArea() { Release(); }
};
thread_local WorkArea tWork;

class JsonParser {
public:
    explicit JsonParser(ZelAllocator *a) : a_(a)
    {
        if (tWork.busy) return;
        work_ = &tWork;
        work_->busy = true;
        stack_ = work_->stack;
        capacity_ = work_->capacity;
        stash_ = work_->stash;
        stashSize_ = work_->stashSize;
        scratch_ = work_->scratch;
        scratchSize_ = work_->scratchSize;
        order_ = work_->order;
        orderSize_ = work_->orderSize;
    }
    ~JsonParser()
    {
        if (doc_ != nullptr) FreeDocument(doc_);
        WorkArea mine;
        WorkArea *w = work_ != nullptr ? work_ : &mine;
        w->stack = stack_;
        w->capacity = capacity_;
        w->stash = stash_;
        w->stashSize = stashSize_;
        w->scratch = scratch_;
        w->scratchSize = scratchSize_;
        w->order = order_;
        w->orderSize = orderSize_;
        w->busy = false;
        if (w->Bytes() > WorkArea::kKeep) w->Release();
    }
    JsonParser(const JsonParser &) = delete;
    JsonParser &operator=(const JsonParser &) = delete;

    const char *Fail(const char *at)
    {
        Report(at);
        return nullptr;
    }

    // Makes the document and its storage for the text from start to end; false when refused.
    bool Begin(const char *start, const char *end)
    {
        end_ = end;
        start_ = start;
        at_ = start;
        const ZelSizeT length = static_cast<ZelSizeT>(end - start);
        // What the tree of a usual document takes per byte of its text, capped so that a huge
        // text does not ask for all of it at once (the rest follows in pieces sized by then).
        ZelSizeT want = kPieceHead + kDocumentSize + 256;
        want += (length < kFirstPieceCap / kBytesPerByte ? length : kFirstPieceCap / kBytesPerByte) * kBytesPerByte;
        if (want > a_->maxSize) want = a_->maxSize;
        if (want < kPieceHead + kDocumentSize) return false;
        void *storage = ZelAllocatorAllocate(a_, want);
        // The guess has room to spare: refused, the tree starts in a small piece and goes on in
        // pieces of what it turns out to need.
        constexpr ZelSizeT kSmallest = kPieceHead + kDocumentSize + 4096;
        if (storage == nullptr && want > kSmallest) storage = ZelAllocatorAllocate(a_, want = kSmallest);
        if (storage == nullptr) return false;
        auto *piece = static_cast<Piece *>(storage);
        piece->next = nullptr;
        piece->size = want;
        auto *d = new (static_cast<char *>(storage) + kPieceHead) Document;
        d->real = a_;
        d->pieces = piece;
        d->free = static_cast<char *>(storage) + kPieceHead + kDocumentSize;
        d->limit = static_cast<char *>(storage) + want;
        d->carved = 0;
        d->top = nullptr;
        d->listed.store(nullptr, std::memory_order_relaxed);
        doc_ = d;
        return true;
    }

    // The parsed top-level container takes the document over.
    void Adopt(const void *top)
    {
        doc_->top = top;
        doc_ = nullptr;
    }

    const char *Value(ZelJson *j, const char *p, int depth)
    {
        p = SkipSpace(p, end_);
        switch (*p) {
        case '\0':
            return nullptr;
        case '"':
            return String(j, p + 1);
        case '[':
            return Array(j, p + 1, depth + 1);
        case '{':
            return Object(j, p + 1, depth + 1);
        case 't':
            return Word(j, p, "true", 4, ZEL_JSONTYPE_True);
        case 'f':
            return Word(j, p, "false", 5, ZEL_JSONTYPE_False);
        case 'n':
            return Word(j, p, "null", 4, ZEL_JSONTYPE_Null);
        default: {
            const char *end = JsonNumberEnd(p, end_);
            if (end == nullptr) {
                char *e = nullptr;
                strtod_l(p, &e, CLocale());
                end = e;
            }
            if (end == p) return Fail(p);
            if (!MakeString(j, ZEL_JSONTYPE_Number, p, static_cast<ZelSizeT>(end - p), a_)) return Fail(p);
            return end;
        }
        }
    }

    const char *Word(ZelJson *j, const char *p, const char *word, ZelSizeT n, ZelJsonType type)
    {
        for (ZelSizeT i = 1; i < n; ++i) // p[0] is word[0]; a mismatch stops before the text's end
            if (p[i] != word[i]) return Fail(p);
        Literal(j, type, a_);
        return p + n;
    }

    const char *String(ZelJson *j, const char *p)
    {
        const char *text = nullptr;
        ZelSizeT length = 0;
        const char *end = StringText(p, &text, &length);
        if (end == nullptr) return nullptr;
        if (!MakeString(j, ZEL_JSONTYPE_String, text, length, a_)) return Fail(end - 1);
        return end;
    }

    // A member name's text as StringText gives it; a name without escapes is hashed here, a
    // decoded one is left to the caller.
    const char *NameText(const char *p, const char **text, ZelSizeT *length, ZelUint *hash)
    {
#ifdef __SSE2__
        // Most names end within their first 16 bytes: found and hashed in one block.
        if (end_ - p >= 16) {
            if (const unsigned m = StringStopMask16(p)) {
                const unsigned n = static_cast<unsigned>(__builtin_ctz(m));
                if (p[n] != '"') return StringText(p, text, length);
                *text = p;
                *length = n;
                *hash = ShortHash16(p, n);
                return p + n + 1;
            }
        }
#endif
        const char *q = StringStop(p, end_);
        if (*q == '"') {
            *text = p;
            *length = static_cast<ZelSizeT>(q - p);
            // The string hash itself, on a view of the text (a name longer than a string can
            // be is refused by the caller before its hash counts).
            const ZelString view = {a_, const_cast<char *>(p), static_cast<ZelUint>(q - p), 0};
            *hash = ZelStringHash(&view);
            return q + 1;
        }
        return StringText(p, text, length);
    }

    // The text of a string whose opening quote is before p: a run of the source when it holds no
    // escape, else decoded into the scratch buffer. Returns the position after the closing quote,
    // or NULL (reported).
    const char *StringText(const char *p, const char **text, ZelSizeT *length)
    {
        const char *q = StringStop(p, end_);
        if (*q == '"') {
            *text = p;
            *length = static_cast<ZelSizeT>(q - p);
            return q + 1;
        }
        if (*q == '\0') return Fail(q);
        // A backslash.
        // Escapes: the decoded text is never longer than the source up to the closing quote.
        // The scan below consumes the source as the decoder does: an escape takes two bytes, a
        // \u escape six (fewer when the text ends among its digits).
        const char *close = q;
        for (;;) {
            char c = *close;
            if (c == '\0' || c == '"') break;
            if (c != '\\') {
                ++close;
                continue;
            }
            if (close[1] == 'u') {
                int i = 0;
                while (i < 4 && close[2 + i] != '\0') ++i;
                close += 2 + i;
                if (i < 4) break;
            } else {
                if (close[1] == '\0') break;
                close += 2;
            }
        }
        if (!Scratch(static_cast<ZelSizeT>(close - p) + 1)) return Fail(q);
        char *out = scratch_;
        std::memcpy(out, p, static_cast<ZelSizeT>(q - p));
        out += q - p;
        p = q;
        for (;;) {
            char c = *p;
            if (c == '\0') return Fail(p);
            if (c == '"') {
                *text = scratch_;
                *length = static_cast<ZelSizeT>(out - scratch_);
                return p + 1;
            }
            if (c != '\\') {
                *out++ = c;
                ++p;
                continue;
            }
            char e = p[1];
            char byte = 0;
            switch (e) {
            case 'b': byte = '\b'; break;
            case 't': byte = '\t'; break;
            case 'n': byte = '\n'; break;
            case 'f': byte = '\f'; break;
            case 'r': byte = '\r'; break;
            case '"': byte = '"'; break;
            case '/': byte = '/'; break;
            case '\\': byte = '\\'; break;
            case 'u': {
                long code = 0;
                const char *bad = UnicodeEscape(p, &code);
                if (bad != nullptr) return Fail(bad);
                if (code >= 0xD800 && code <= 0xDBFF && p[6] == '\\' && p[7] == 'u') {
                    // A pair of escapes for one character beyond U+FFFF.
                    long low = 0;
                    if (UnicodeEscape(p + 6, &low) != nullptr) return Fail(p + 5);
                    if (low < 0xDC00 || low > 0xDFFF) return Fail(p + 5);
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    p += 6;
                } else if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
                    return Fail(p + 5);
                }
                if (code != 0) out += ZelUtf8EncodeChar(static_cast<ZelUint>(code), out, 4);
                p += 6;
                continue;
            }
            default:
                return Fail(p + 1);
            }
            *out++ = byte;
            p += 2;
        }
    }

    // Reads the four digits of the escape at p (the backslash) as strtol reads them; returns the
    // position to report when the text ends among them, else NULL.
    static const char *UnicodeEscape(const char *p, long *code)
    {
        // Four hexadecimal digits, as nearly every escape is, need no library call.
        long value = 0;
        int i = 0;
        for (; i < 4; ++i) {
            const char c = p[2 + i];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else break;
            value = value * 16 + d;
        }
        if (i == 4) {
            *code = value;
            return nullptr;
        }
        char digits[5] = {0, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            if (p[2 + i] == '\0') return p + 1 + i;
            digits[i] = p[2 + i];
        }
        *code = std::strtol(digits, nullptr, 16);
        return nullptr;
    }

    const char *Array(ZelJson *j, const char *p, int depth)
    {
        if (depth > ZEL_JSON_MAX_DEPTH) return Fail(p - 1);
        const ZelSizeT base = top_;
        bool has = false;
        for (;;) {
            char c = *p;
            if (Space(c)) {
                p = __atomic_load_n(&ZelJsonSpaceEnd, __ATOMIC_RELAXED)(p + 1, end_);
                continue;
            }
            if (c == ']') {
                at_ = p;
                if (!BuildArray(j, base)) {
                    Drop(base, false);
                    return Fail(p);
                }
                return p + 1;
            }
            if (c == '\0') break;
            if (c == ',') {
                if (!has) break;
                has = false;
                ++p;
                continue;
            }
            if (has) break;
            if (!Reserve()) {
                Drop(base, false);
                return Fail(p);
            }
            Entry *e = &stack_[top_++];
            e->owned = false;
            e->valueView = false;
            e->stashed = false;
            Literal(&e->value, ZEL_JSONTYPE_Null, a_);
            const char *q = EntryValue(e, p, depth);
            if (q == nullptr) {
                Drop(base, false);
                return nullptr;
            }
            has = true;
            p = q;
        }
        Drop(base, false);
        return Fail(p);
    }

    const char *Object(ZelJson *j, const char *p, int depth)
    {
        if (depth > ZEL_JSON_MAX_DEPTH) return Fail(p - 1);
        const ZelSizeT base = top_;
        bool hasName = false, hasValue = false;
        for (;;) {
            char c = *p;
            if (Space(c)) {
                p = __atomic_load_n(&ZelJsonSpaceEnd, __ATOMIC_RELAXED)(p + 1, end_);
                continue;
            }
            if (c == '}') {
                if (hasName != hasValue) break;
                at_ = p;
                if (!BuildObject(j, base)) {
                    Drop(base, true);
                    return Fail(p);
                }
                return p + 1;
            }
            if (c == '"') {
                if (hasName || hasValue) break;
                if (!Reserve()) {
                    Drop(base, true);
                    return Fail(p);
                }
                const char *text = nullptr;
                ZelSizeT length = 0;
                ZelUint hash = 0;
                const char *q = NameText(p + 1, &text, &length, &hash);
                if (q == nullptr) {
                    Drop(base, true);
                    return nullptr;
                }
                Entry *e = &stack_[top_];
                if (length > 0xFFFFFFFEu) {
                    Drop(base, true);
                    return Fail(q - 1);
                }
                if (text == scratch_) {
                    // Decoded into the scratch buffer, which the next string reuses: copied.
                    if (ZelStringConstructCStrLen(&e->name, text, static_cast<ZelUint>(length), a_) == nullptr) {
                        Drop(base, true);
                        return Fail(q - 1);
                    }
                    e->owned = true;
                } else {
                    e->name.allocator = a_;
                    e->name.buf = const_cast<char *>(text);
                    e->name.size = static_cast<ZelUint>(length);
                    e->name.capacity = 0;
                    e->owned = false;
                }
                e->hash = text == scratch_ ? ZelStringHash(&e->name) : hash;
                Literal(&e->value, ZEL_JSONTYPE_Null, a_);
                e->valueView = false;
                e->stashed = false;
                ++top_;
                hasName = true;
                p = q;
                continue;
            }
            if (c == ':') {
                if (!hasName || hasValue) break;
                const char *q = EntryValue(&stack_[top_ - 1], p + 1, depth);
                if (q == nullptr) {
                    Drop(base, true);
                    return nullptr;
                }
                hasValue = true;
                p = q;
                continue;
            }
            if (c == ',') {
                if (!(hasName && hasValue)) break;
                hasName = hasValue = false;
                ++p;
                continue;
            }
            break;
        }
        Drop(base, true);
        return Fail(p);
    }

private:
    // A parsed container's block of `size` bytes (the head included), carved out of the
    // document's storage; a new piece when the newest is full.
    void *NewParsedBlock(ZelSizeT size)
    {
        Document *d = doc_;
        const ZelSizeT take = Round8(size);
        if (take < size) return nullptr;
        if (static_cast<ZelSizeT>(d->limit - d->free) < take && !NewPiece(take)) return nullptr;
        char *block = d->free;
        d->free += take;
        d->carved += take;
        auto *head = new (block) BlockHead;
        head->size = size;
        head->document = d;
        head->lent.store(false, std::memory_order_relaxed);
        head->lentSlot.store(0, std::memory_order_relaxed);
        head->listed.store(false, std::memory_order_relaxed);
        head->nextListed = nullptr;
        head->gone = false;
        head->object = false;
        return block + kHead;
    }

    // A further piece of storage with room for at least `take` bytes: as much as the rest of the
    // text needs at the rate the text so far needed, with some to spare.
    bool NewPiece(ZelSizeT take)
    {
        Document *d = doc_;
        const ZelSizeT used = d->carved;
        const ZelSizeT done = static_cast<ZelSizeT>(at_ - start_) + 1;
        const ZelSizeT rest = static_cast<ZelSizeT>(end_ - at_);
        const double rate = static_cast<double>(used) / static_cast<double>(done);
        double guess = rate * static_cast<double>(rest) * 1.125 + 256.0;
        // The containers that close last (the outer ones) are not in that rate: the pieces at
        // least double, so that a tree far beyond its first piece still takes few.
        if (guess < static_cast<double>(used)) guess = static_cast<double>(used);
        const double cap = static_cast<double>(kFirstPieceCap);
        if (guess > cap) guess = cap;
        if (kPieceHead + take < take) return false;
        ZelSizeT want = kPieceHead + take + static_cast<ZelSizeT>(guess);
        if (want > a_->maxSize) want = a_->maxSize;
        if (want < kPieceHead + take) return false;
        void *storage = ZelAllocatorAllocate(a_, want);
        if (storage == nullptr) return false;
        auto *piece = static_cast<Piece *>(storage);
        piece->next = d->pieces;
        piece->size = want;
        d->pieces = piece;
        d->free = static_cast<char *>(storage) + kPieceHead;
        d->limit = static_cast<char *>(storage) + want;
        return true;
    }

    // The text of a noted value: in the source, or kept in the stash.
    const char *ValueText(const Entry *e) const { return e->stashed ? stash_ + e->stashAt : e->valueText; }

    // Keeps a decoded text until its container is made (the scratch buffer is reused by the next
    // string); false when refused.
    bool Stash(const char *text, ZelSizeT length, ZelSizeT *at)
    {
        if (stashSize_ - stashUsed_ < length) {
            ZelSizeT want = stashSize_ < 256 ? 256 : stashSize_ * 2;
            while (want - stashUsed_ < length) want *= 2;
            char *fresh = static_cast<char *>(std::realloc(stash_, want));
            if (fresh == nullptr) return false;
            stash_ = fresh;
            stashSize_ = want;
        }
        std::memcpy(stash_ + stashUsed_, text, length);
        *at = stashUsed_;
        stashUsed_ += length;
        return true;
    }

    // A member's or element's value: a string or number whose text stands in the source is only
    // noted (it is made in its container's block); anything else is parsed as a value.
    const char *EntryValue(Entry *e, const char *p, int depth)
    {
        const char *v = SkipSpace(p, end_);
        const char c = *v;
        if (c == '"') {
            const char *text = nullptr;
            ZelSizeT length = 0;
            const char *q = StringText(v + 1, &text, &length);
            if (q == nullptr) return nullptr;
            if (length > 0xFFFFFFFEu) return Fail(q - 1);
            if (text != scratch_ || length == 0) {
                Note(e, ZEL_JSONTYPE_String, text, length);
            } else {
                ZelSizeT at = 0;
                if (!Stash(text, length, &at)) return Fail(q - 1);
                Note(e, ZEL_JSONTYPE_String, nullptr, length);
                e->stashed = true;
                e->stashAt = at;
            }
            return q;
        }
        if (c == '\0' || c == '[' || c == '{' || c == 't' || c == 'f' || c == 'n') {
            // A nested value may grow the stack: the entry is found again by its index.
            const ZelSizeT at = static_cast<ZelSizeT>(e - stack_);
            ZelJson value;
            const char *q = Value(&value, v, depth);
            if (q != nullptr) stack_[at].value = value;
            return q;
        }
        const char *end = JsonNumberEnd(v, end_);
        if (end == nullptr) {
            char *stop = nullptr;
            strtod_l(v, &stop, CLocale());
            end = stop;
        }
        if (end == v) return Fail(v);
        Note(e, ZEL_JSONTYPE_Number, v, static_cast<ZelSizeT>(end - v));
        return end;
    }

    void Note(Entry *e, ZelJsonType type, const char *text, ZelSizeT length)
    {
        e->value.allocator = a_;
        e->value.type = type;
        e->value.payload = nullptr;
        e->valueView = true;
        e->stashed = false;
        e->valueText = text;
        e->valueLength = static_cast<ZelUint>(length);
    }

    // Destroys an entry's value, or forgets a noted one.
    void DropValue(Entry *e)
    {
        if (e->valueView) {
            e->valueView = false;
            Literal(&e->value, ZEL_JSONTYPE_Null, a_);
        } else {
            ZelJsonDestruct(&e->value);
        }
    }

    // Room for one more entry at top_.
    bool Reserve()
    {
        if (top_ < capacity_) return true;
        ZelSizeT capacity = capacity_ == 0 ? 32 : capacity_ * 2;
        auto *fresh = static_cast<Entry *>(std::realloc(static_cast<void *>(stack_), capacity * sizeof(Entry)));
        if (fresh == nullptr) return false;
        stack_ = fresh;
        capacity_ = capacity;
        return true;
    }

    bool Scratch(ZelSizeT size)
    {
        if (size <= scratchSize_) return true;
        ZelSizeT want = size < 256 ? 256 : size;
        char *fresh = static_cast<char *>(std::malloc(want));
        if (fresh == nullptr) return false;
        std::free(scratch_);
        scratch_ = fresh;
        scratchSize_ = want;
        return true;
    }

    bool Order(ZelSizeT size)
    {
        if (size <= orderSize_) return true;
        ZelSizeT want = size < 64 ? 64 : size * 2;
        auto *fresh = static_cast<ZelUint *>(std::malloc(want * sizeof(ZelUint)));
        if (fresh == nullptr) return false;
        std::free(order_);
        order_ = fresh;
        orderSize_ = want;
        return true;
    }

    // Destroys the entries from base up and pops them.
    void Drop(ZelSizeT base, bool named)
    {
        while (top_ > base) {
            --top_;
            if (named && stack_[top_].owned) ZelStringDestruct(&stack_[top_].name);
            DropValue(&stack_[top_]);
        }
    }

    // The entries from base up become the elements of a new array, moved in; its storage is what
    // appending them one by one would have grown to. Noted strings and numbers are made in the
    // array's block.
    bool BuildArray(ZelJson *j, ZelSizeT base)
    {
        ZelSizeT n = top_ - base;
        ZelSizeT capacity = 0;
        if (n != 0) {
            capacity = 2;
            while (capacity < n) capacity *= 2;
        }
        const ZelSizeT itemsSize = capacity * sizeof(ZelJson);
        ZelSizeT size = kHead + Round8(sizeof(Vec)) + HomeSize(itemsSize);
        for (ZelSizeT i = 0; i < n; ++i) {
            const Entry *e = &stack_[base + i];
            if (e->valueView) size += sizeof(ZelString) + Round8(static_cast<ZelSizeT>(e->valueLength) + 1);
        }
        auto *v = static_cast<Vec *>(NewParsedBlock(size));
        if (v == nullptr) return false;
        Home *home = MakeHome(v, sizeof(Vec), a_, itemsSize);
        ZelVector_ZelJsonConstruct(v, &home->base);
        if (n != 0) {
            auto *items = static_cast<ZelJson *>(TakeArea(home));
            char *at = reinterpret_cast<char *>(home) + HomeSize(itemsSize);
            for (ZelSizeT i = 0; i < n; ++i) {
                Entry *e = &stack_[base + i];
                items[i] = e->value;
                if (!e->valueView) continue;
                auto *record = reinterpret_cast<ZelString *>(at);
                char *text = at + sizeof(ZelString);
                CopyText(text, ValueText(e), e->valueLength);
                text[e->valueLength] = '\0';
                record->allocator = a_;
                record->buf = e->valueLength != 0 ? text : kInBlockEmpty;
                record->size = e->valueLength;
                record->capacity = 0;
                items[i].payload = record;
                e->valueView = false;
                at = text + Round8(static_cast<ZelSizeT>(e->valueLength) + 1);
            }
            v->begin = items;
            v->end = items + n;
            v->capEnd = items + capacity;
        }
        top_ = base;
        j->allocator = a_;
        j->type = ZEL_JSONTYPE_Array;
        j->payload = v;
        return true;
    }

    // The entries from base up become the members of a new object. Their order is the one that
    // storing them one by one gives (every store first grows the buckets to the member count +
    // 1 and relinks; a new name goes after its bucket's members or at the end; a name seen
    // again keeps its place and takes the later value): it is worked out on index lists, then
    // the map is built once with its final bucket count and the names and values moved into
    // its nodes.
    bool BuildObject(ZelJson *j, ZelSizeT base)
    {
        const ZelUint n = static_cast<ZelUint>(top_ - base);
        ZelUint buckets = 2;
        ZelUint kept = 0; // members in the order list
        const ZelUint none = n;
        ZelUint first = none;
        ZelUint last = none;
        ZelUint *next = nullptr; // list links; `none` ends the list
        ZelUint *prev = nullptr;
        ZelUint *hashes = nullptr; // the members' hashes, side by side
        ZelUint *head = nullptr; // per bucket: its first member
        ZelUint *count = nullptr; // per bucket: its members
        ZelUint most = 0; // the largest bucket count the stores can reach
        if (n > 1) {
            if (n == 0xFFFFFFFFu || !zel::map::BucketCountFor(n, &most)) return false;
            if (!Order(3 * static_cast<ZelSizeT>(n) + 2 * static_cast<ZelSizeT>(most))) return false;
            next = order_;
            prev = next + n;
            hashes = prev + n;
            head = hashes + n;
            for (ZelUint i = 0; i < n; ++i) hashes[i] = stack_[base + i].hash;
        }
        Remainder mod(buckets);
        auto bucketOf = [&](ZelUint i) { return mod(hashes[i]); };
        auto linkBefore = [&](ZelUint pos, ZelUint i) { // pos == none: at the end
            ZelUint before = pos == none ? last : prev[pos];
            prev[i] = before;
            next[i] = pos;
            if (before == none) first = i; else next[before] = i;
            if (pos == none) last = i; else prev[pos] = i;
        };
        // Objects of one shape (the records of an array, mostly) repeat their names' hashes: the
        // order the stores give depends on nothing else while the hashes differ from each other,
        // so it is remembered per hash sequence and reused.
        Shape *shape = nullptr;
        bool shapeKnown = false;
        if (n > 1 && n <= kShapeMembers) {
            const ZelUint key = (hashes[0] * 0x9E3779B9u + hashes[1] * 0x85EBCA6Bu + n) * 0x9E3779B9u;
            const ZelUint slot = key >> (32 - kShapeBits);
            shape = &shapes_[slot];
            shapeKnown = shapeSize_[slot] == n;
            for (ZelUint i = 0; shapeKnown && i < n; ++i) shapeKnown = shape->hashes[i] == hashes[i];
        }
        if (shapeKnown) {
            buckets = shape->buckets;
            mod = Remainder(buckets);
            first = shape->order[0];
            for (ZelUint k = 0; k + 1 < n; ++k) next[shape->order[k]] = shape->order[k + 1];
            next[shape->order[n - 1]] = none;
            kept = n;
        } else if (n > 1) {
            bool sameHash = false; // two names of one hash: the order may depend on the names
            count = head + most;
            for (ZelUint b = 0; b < buckets; ++b) count[b] = 0;
            for (ZelUint i = 0; i < n; ++i) {
                Entry *e = &stack_[base + i];
                // Grow to kept + 1 buckets first, relinking in list order.
                if (buckets < kept + 1) {
                    ZelUint grown = buckets;
                    zel::map::BucketCountFor(kept + 1, &grown);
                    ZelUint at = first;
                    buckets = grown;
                    mod = Remainder(buckets);
                    for (ZelUint b = 0; b < buckets; ++b) count[b] = 0;
                    first = last = none;
                    while (at != none) {
                        ZelUint following = next[at];
                        ZelUint b = bucketOf(at);
                        linkBefore(count[b] == 0 ? none : head[b], at);
                        head[b] = at;
                        ++count[b];
                        at = following;
                    }
                }
                ZelUint b = bucketOf(i);
                ZelUint at = count[b] == 0 ? none : head[b];
                bool found = false;
                for (ZelUint k = 0; k < count[b]; ++k, at = next[at]) {
                    Entry *o = &stack_[base + at];
                    if (o->hash != e->hash) continue;
                    sameHash = true;
                    if (ZelStringEqual(&o->name, &e->name)) {
                        // Seen before: the later value replaces the earlier one in place.
                        DropValue(o);
                        o->value = e->value;
                        o->valueView = e->valueView;
                        o->stashed = e->stashed;
                        if (e->stashed) {
                            o->stashAt = e->stashAt;
                        } else {
                            o->valueText = e->valueText;
                        }
                        o->valueLength = e->valueLength;
                        e->valueView = false;
                        Literal(&e->value, ZEL_JSONTYPE_Null, a_);
                        if (e->owned) ZelStringDestruct(&e->name);
                        e->owned = false;
                        found = true;
                        break;
                    }
                }
                if (found) continue;
                if (count[b] == 0) head[b] = i;
                linkBefore(at, i); // after the bucket's last member, or at the end
                ++count[b];
                ++kept;
            }
            if (shape != nullptr && !sameHash) {
                shapeSize_[shape - shapes_] = n;
                shape->buckets = buckets;
                std::memcpy(shape->hashes, hashes, n * sizeof(ZelUint));
                ZelUint k = 0;
                for (ZelUint i = first; i != none; i = next[i]) shape->order[k++] = static_cast<std::uint8_t>(i);
            }
        } else {
            kept = n;
        }
        auto forEach = [&](auto fn) {
            if (n > 1) {
                for (ZelUint i = first; i != none; i = next[i])
                    if (!fn(&stack_[base + i])) return false;
            } else if (n == 1) {
                return fn(&stack_[base]);
            }
            return true;
        };
        auto nodeSize = [](const Entry *e) {
            ZelString record;
            record.size = e->valueLength;
            return NodeSize(e->name.size, e->valueView ? &record : nullptr);
        };
        const ZelSizeT bucketsSize = static_cast<ZelSizeT>(buckets) * sizeof(ZelUnorderedBucket_ZelString__ZelJson);
        ZelSizeT size = kHead + Round8(sizeof(Map)) + HomeSize(bucketsSize);
        forEach([&](Entry *e) {
            size += nodeSize(e);
            return true;
        });
        auto *m = static_cast<Map *>(NewParsedBlock(size));
        if (m == nullptr) return false;
        HeadOf(m)->object = true;
        Home *home = MakeHome(m, sizeof(Map), a_, bucketsSize);
        // The map as its constructor makes it, the empty buckets (each naming the sentinel)
        // written straight into the block's area.
        m->size = 0;
        m->hash = ZelStringHash;
        ZelList_ZelPair_ZelString__ZelJsonConstruct(&m->list, a_);
        auto *bucketArea = static_cast<ZelUnorderedBucket_ZelString__ZelJson *>(TakeArea(home));
        for (ZelUint b = 0; b < buckets; ++b) {
            bucketArea[b].head = &m->list.sentinel;
            bucketArea[b].count = 0;
        }
        m->buckets.allocator = &home->base;
        m->buckets.begin = bucketArea;
        m->buckets.end = bucketArea + buckets;
        m->buckets.capEnd = bucketArea + buckets;
        // The nodes follow the buckets in the block, in list order.
        char *nextNode = reinterpret_cast<char *>(home) + HomeSize(bucketsSize);
        ZelListLink *sentinel = &m->list.sentinel;
        auto place = [&](Entry *e) {
            Node *node = reinterpret_cast<Node *>(nextNode);
            nextNode += nodeSize(e);
            ZelString *key = &node->element.first;
            node->element.second = e->value;
            char *at = reinterpret_cast<char *>(node + 1);
            ZelString *record = nullptr;
            if (e->valueView) {
                record = reinterpret_cast<ZelString *>(at);
                at += sizeof(ZelString);
            }
            if (e->name.size == 0) {
                ZelStringConstructDefault(key, a_);
            } else {
                CopyText(at, e->name.buf, e->name.size);
                at[e->name.size] = '\0';
                key->allocator = a_;
                key->buf = at;
                key->size = e->name.size;
                key->capacity = 0;
                at += e->name.size + 1;
            }
            if (record != nullptr) {
                CopyText(at, ValueText(e), e->valueLength);
                at[e->valueLength] = '\0';
                record->allocator = a_;
                record->buf = e->valueLength != 0 ? at : kInBlockEmpty;
                record->size = e->valueLength;
                record->capacity = 0;
                node->element.second.payload = record;
                e->valueView = false;
            }
            if (e->owned) ZelStringDestruct(&e->name);
            e->owned = false;
            node->hash = e->hash;
            zel::list::LinkBefore(sentinel, &node->link);
            ZelUnorderedBucket_ZelString__ZelJson *b = m->buckets.begin + mod(e->hash);
            if (b->count == 0) b->head = &node->link;
            ++b->count;
            ++m->size;
        };
        if (n > 1) {
            for (ZelUint i = first; i != none; i = next[i]) place(&stack_[base + i]);
        } else if (n == 1) {
            place(&stack_[base]);
        }
        top_ = base;
        j->allocator = a_;
        j->type = ZEL_JSONTYPE_Object;
        j->payload = m;
        return true;
    }

    // A remembered member order: the members' hashes in the text's order, the final bucket
    // count and the members' indices in list order; its member count stands apart (0: unused),
    // so that only the counts are cleared for each parse.
    static constexpr ZelUint kShapeMembers = 16;
    static constexpr ZelUint kShapeBits = 5;
    struct Shape {
        ZelUint buckets;
        ZelUint hashes[kShapeMembers];
        std::uint8_t order[kShapeMembers];
    };
    ZelUint shapeSize_[1u << kShapeBits] = {};
    Shape shapes_[1u << kShapeBits];

    ZelAllocator *a_;
    const char *end_ = nullptr; // the text's terminating zero: no scan reads past it
    const char *start_ = nullptr; // the text's first byte
    const char *at_ = nullptr;    // where the container being built closes
    // The document's first piece: this many bytes per byte of text, at most kFirstPieceCap. The
    // trees of reports take 11 to 12 bytes per byte, arrays of numbers 8. The room to spare keeps
    // the piece of a parse made again and again the largest block its heap sees come and go, which
    // the heap then keeps for the next one: a piece as tight as the tree, next to a like-sized
    // block of other work, had its pages given back and faulted in again on every parse. What
    // the tree does not use is never touched.
    static constexpr ZelSizeT kBytesPerByte = 16;
    static constexpr ZelSizeT kFirstPieceCap = ZelSizeT(64) << 20;
    WorkArea *work_ = nullptr; // the thread's, unless another parse holds it
    Document *doc_ = nullptr; // until the top level takes it over
    char *stash_ = nullptr;   // decoded texts waiting for their containers
    ZelSizeT stashSize_ = 0;
    ZelSizeT stashUsed_ = 0;
    Entry *stack_ = nullptr;
    ZelSizeT top_ = 0;
    ZelSizeT capacity_ = 0;
    char *scratch_ = nullptr;
    ZelSizeT scratchSize_ = 0;
    ZelUint *order_ = nullptr;
    ZelSizeT orderSize_ = 0;
};

// Frees a subtree bottom-up in one walk: members' names and values, elements from the last to
// the first, strings, then each payload record.
void DestroyTree(const ZelJson *j);

// Destroys a member's or element's value. A string or number whose record lies in the
// container's block (made with it) goes with the block: told by its address alone, so that the
// walk does not read it. A container of the document `skip` is left to the document's list.
inline void DestroyValue(const void *container, const ZelJson *v, const Document *skip)
{
    if (v->type > ZEL_JSONTYPE_Number) return;
    if ((v->type == ZEL_JSONTYPE_String || v->type == ZEL_JSONTYPE_Number) && InBlock(container, v->payload)) return;
    if (skip != nullptr && v->type <= ZEL_JSONTYPE_Array && DocumentOf(v->payload) == skip) return;
    DestroyTree(v);
}

// Gives back what an object holds apart from its block: members' values, nodes added later and
// grown buckets.
void EmptyObject(Map *m, const Document *skip)
{
    ZelListLink *sentinel = &m->list.sentinel;
    for (ZelListLink *p = sentinel->next; p != sentinel;) {
        ZelListLink *following = p->next;
        Node *node = reinterpret_cast<Node *>(p);
        DestroyValue(m, &node->element.second, skip);
        // Nodes made with the object go with its block, their names (in the node, or empty)
        // with them.
        if (!InBlock(m, node)) {
            ZelStringDestruct(&node->element.first);
            ZelAllocatorDeallocate(m->list.allocator, node, sizeof(Node));
        }
        p = following;
    }
    ZelVector_ZelUnorderedBucket_ZelString__ZelJsonDestruct(&m->buckets);
}

// Likewise for an array: elements from the last to the first, then grown storage.
void EmptyArray(Vec *v, const Document *skip)
{
    for (ZelJson *e = v->end; e != v->begin;) DestroyValue(v, --e, skip);
    if (v->begin != nullptr)
        ZelAllocatorDeallocate(v->allocator, v->begin, static_cast<ZelSizeT>(v->capEnd - v->begin) * sizeof(ZelJson));
}

// A parsed document's top level goes with the whole document: without looking into it while
// nothing can have changed, else looking through the containers that lent or took something,
// each for its own members or elements (its nested containers are on the list themselves). A
// nested parsed container that goes on its own is walked whole and leaves its block to the
// document. False: walk the container whole.
bool LeaveDocument(const void *record)
{
    Document *d = DocumentOf(record);
    if (d == nullptr) return false;
    if (d->top != record) {
        HeadOf(record)->gone = true;
        return false;
    }
    for (BlockHead *h = d->listed.load(std::memory_order_acquire); h != nullptr; h = h->nextListed) {
        if (h->gone) continue;
        void *r = reinterpret_cast<char *>(h) + kHead;
        if (!h->lent.load(std::memory_order_relaxed)) {
            // Nothing was added: only the one value handed out can have been replaced.
            const std::uint32_t at = h->lentSlot.load(std::memory_order_relaxed);
            if (at != 0) DestroyValue(r, reinterpret_cast<const ZelJson *>(static_cast<char *>(r) + at), d);
            continue;
        }
        if (h->object) {
            EmptyObject(static_cast<Map *>(r), d);
        } else {
            EmptyArray(static_cast<Vec *>(r), d);
        }
    }
    FreeDocument(d);
    return true;
}

void DestroyTree(const ZelJson *j)
{
    ZelAllocator *a = j->allocator;
    switch (j->type) {
    case ZEL_JSONTYPE_Object: {
        Map *m = MapOf(j);
        if (LeaveDocument(m)) break;
        EmptyObject(m, nullptr);
        FreeBlock(a, m);
        break;
    }
    case ZEL_JSONTYPE_Array: {
        Vec *v = VecOf(j);
        if (LeaveDocument(v)) break;
        EmptyArray(v, nullptr);
        FreeBlock(a, v);
        break;
    }
    case ZEL_JSONTYPE_String:
    case ZEL_JSONTYPE_Number:
        // A value made in its member's node goes with the node.
        if (!InNode(StrOf(j))) ZelAllocatorDeallocate(a, j->payload, StringBlockSize(StrOf(j)->size));
        break;
    default:
        break;
    }
}

bool AppendEscaped(ZelString *out, const ZelString *s)
{
    static const char kHex[] = "0123456789abcdef";
    const char *p = ZelStringCStr(s);
    ZelUint n = ZelStringLength(s);
    ZelUint run = 0;
    if (ZelStringAppendChar(out, '"') == nullptr) return false;
    for (ZelUint i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        char esc = 0;
        switch (c) {
        case '\b': esc = 'b'; break;
        case '\t': esc = 't'; break;
        case '\n': esc = 'n'; break;
        case '\f': esc = 'f'; break;
        case '\r': esc = 'r'; break;
        case '"': esc = '"'; break;
        case '/': esc = '/'; break;
        case '\\': esc = '\\'; break;
        default:
            if (c >= 0x20) continue;
        }
        if (i > run && ZelStringAppendCStrLen(out, p + run, i - run) == nullptr) return false;
        run = i + 1;
        if (esc != 0) {
            char two[2] = {'\\', esc};
            if (ZelStringAppendCStrLen(out, two, 2) == nullptr) return false;
        } else {
            char six[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            if (ZelStringAppendCStrLen(out, six, 6) == nullptr) return false;
        }
    }
    if (n > run && ZelStringAppendCStrLen(out, p + run, n - run) == nullptr) return false;
    return ZelStringAppendChar(out, '"') != nullptr;
}

bool SerializeValue(const ZelJson *j, ZelString *out)
{
    switch (j->type) {
    case ZEL_JSONTYPE_Object: {
        if (ZelStringAppendChar(out, '{') == nullptr) return false;
        const Map *m = MapOf(j);
        bool first = true;
        ZelUnorderedIterator_ZelString__ZelJson end = ZelUnordered_ZelString__ZelJsonEnd(m);
        for (ZelUnorderedIterator_ZelString__ZelJson it = ZelUnordered_ZelString__ZelJsonBegin(m); it.node != end.node;
             it = ZelUnordered_ZelString__ZelJsonIteratorNext(&it)) {
            const ZelPair_ZelString__ZelJson *pair = ZelUnordered_ZelString__ZelJsonIteratorContentOf(&it);
            if (!first && ZelStringAppendChar(out, ',') == nullptr) return false;
            first = false;
            if (!AppendEscaped(out, &pair->first) || ZelStringAppendChar(out, ':') == nullptr ||
                !SerializeValue(&pair->second, out))
                return false;
        }
        return ZelStringAppendChar(out, '}') != nullptr;
    }
    case ZEL_JSONTYPE_Array: {
        if (ZelStringAppendChar(out, '[') == nullptr) return false;
        const Vec *v = VecOf(j);
        for (const ZelJson *e = v->begin; e != v->end; ++e) {
            if (e != v->begin && ZelStringAppendChar(out, ',') == nullptr) return false;
            if (!SerializeValue(e, out)) return false;
        }
        return ZelStringAppendChar(out, ']') != nullptr;
    }
    case ZEL_JSONTYPE_String:
        return AppendEscaped(out, StrOf(j));
    case ZEL_JSONTYPE_Number:
        return ZelStringAppend(out, StrOf(j)) != nullptr;
    case ZEL_JSONTYPE_True:
        return ZelStringAppendCStr(out, "true") != nullptr;
    case ZEL_JSONTYPE_False:
        return ZelStringAppendCStr(out, "false") != nullptr;
    default:
        return ZelStringAppendCStr(out, "null") != nullptr;
    }
}

bool AddNamed(ZelJson *j, const char *name, ZelJson *value)
{
    ZelString key;
    bool ok = false;
    if (ZelStringConstructCStr(&key, name, j->allocator) != nullptr) {
        ok = ZelJsonObjectSetMember_(j, &key, value);
        ZelStringDestruct(&key);
    }
    ZelJsonDestruct(value);
    return ok;
}

} // namespace

extern "C" {

ZelJson *ZelJsonConstruct(ZelJson *json, const char *text, ZelAllocator *allocator)
{
    JsonParser parser(allocator);
    // The scans look at several bytes at once: they are told where the text ends.
    const char *textEnd = text + std::strlen(text);
    const char *p = SkipSpace(text, textEnd);
    if (*p != '[' && *p != '{') {
        Report(p);
        return nullptr;
    }
    if (!parser.Begin(text, textEnd)) {
        Report(p);
        return nullptr;
    }
    const char *end = *p == '[' ? parser.Array(json, p + 1, 1) : parser.Object(json, p + 1, 1);
    if (end == nullptr) return nullptr;
    parser.Adopt(json->payload);
    return json;
}

ZelJson *ZelJsonConstructEmptyObject(ZelJson *json, ZelAllocator *allocator)
{
    return ZelJsonConstruct(json, "{}", allocator);
}

ZelJson *ZelJsonConstructObject(ZelJson *json, ZelAllocator *allocator)
{
    auto *m = static_cast<Map *>(NewBlock(allocator, kHead + sizeof(Map)));
    if (m == nullptr) return nullptr;
    if (ZelUnordered_ZelString__ZelJsonConstruct(m, ZelStringHash, 2, allocator, allocator) == nullptr) {
        FreeBlock(allocator, m);
        return nullptr;
    }
    json->allocator = allocator;
    json->type = ZEL_JSONTYPE_Object;
    json->payload = m;
    return json;
}

ZelJson *ZelJsonConstructArray(ZelJson *json, ZelAllocator *allocator)
{
    auto *v = static_cast<Vec *>(NewBlock(allocator, kHead + sizeof(Vec)));
    if (v == nullptr) return nullptr;
    ZelVector_ZelJsonConstruct(v, allocator);
    json->allocator = allocator;
    json->type = ZEL_JSONTYPE_Array;
    json->payload = v;
    return json;
}

ZelJson *ZelJsonConstructCopy(ZelJson *json, const ZelJson *other)
{
    ZelAllocator *a = other->allocator;
    switch (other->type) {
    case ZEL_JSONTYPE_Object: {
        auto *m = static_cast<Map *>(NewBlock(a, kHead + sizeof(Map)));
        if (m == nullptr) return nullptr;
        // The copy's storage comes from the tree's allocator, never from the source's block.
        if (ZelUnordered_ZelString__ZelJsonConstructCopy(m, MapOf(other), a, a) == nullptr) {
            FreeBlock(a, m);
            return nullptr;
        }
        json->payload = m;
        break;
    }
    case ZEL_JSONTYPE_Array: {
        auto *v = static_cast<Vec *>(NewBlock(a, kHead + sizeof(Vec)));
        if (v == nullptr) return nullptr;
        const Vec *src = VecOf(other);
        if (ZelVector_ZelJsonConstructRange(v, src->begin, src->end, a) == nullptr) {
            FreeBlock(a, v);
            return nullptr;
        }
        json->payload = v;
        break;
    }
    case ZEL_JSONTYPE_String:
    case ZEL_JSONTYPE_Number: {
        ZelJson tmp;
        if (!MakeString(&tmp, static_cast<ZelJsonType>(other->type), ZelStringCStr(StrOf(other)),
                        ZelStringLength(StrOf(other)), a))
            return nullptr;
        json->payload = tmp.payload;
        break;
    }
    default:
        json->payload = nullptr;
        break;
    }
    json->allocator = a;
    json->type = other->type;
    return json;
}

ZelJson *ZelJsonAssign(ZelJson *json, const ZelJson *other)
{
    if (json == other) return json;
    ZelJson copy;
    if (ZelJsonConstructCopy(&copy, other) == nullptr) return nullptr;
    ZelJsonDestruct(json);
    *json = copy;
    return json;
}

void ZelJsonDestruct(ZelJson *json)
{
    DestroyTree(json);
    json->payload = nullptr;
    json->type = ZEL_JSONTYPE_Null;
}

ZelJsonType ZelJsonGetType(const ZelJson *json) { return static_cast<ZelJsonType>(json->type); }
ZelAllocator *ZelJsonGetAllocator(const ZelJson *json) { return json->allocator; }

const ZelString *ZelJsonGetString(const ZelJson *json)
{
    return json->type == ZEL_JSONTYPE_String ? StrOf(json) : nullptr;
}

double ZelJsonGetNumber(const ZelJson *json)
{
    if (json->type != ZEL_JSONTYPE_Number) return 0.0;
    const ZelString *text = StrOf(json);
    double value = 0;
    if (ZelJsonNumberFast_(ZelStringCStr(text), ZelStringLength(text), &value)) return value;
    return strtod_l(ZelStringCStr(text), nullptr, CLocale());
}

ZelBool ZelJsonNumberFast_(const char *p, ZelSizeT n, double *value)
{
    // A plain integer or short decimal whose digits, the point left out, make an integer of at
    // most 15 digits (exact as a double) with at most 22 decimals (10^22 is the largest exact
    // power of ten): one division of two exact doubles, which rounds once, as strtod's correctly
    // rounded reading does. Anything else (an exponent, more digits, any other text) is left to
    // strtod.
    static constexpr double kPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
    // Arithmetic in a wider format would round twice.
    (void)p, (void)n, (void)value, (void)kPowers;
    return false;
#endif
    const char *q = p, *end = p + n;
    const bool negative = q != end && *q == '-';
    if (negative) ++q;
    if (q == end || !Digit(*q)) return false;
    std::uint64_t mantissa = 0;
    int digits = 0;   // significant digits taken (leading zeros are not)
    int decimals = 0; // digits after the point
    bool point = false;
    for (; q != end; ++q) {
        const char c = *q;
        if (c == '.' && !point) {
            point = true;
            if (q + 1 == end || !Digit(q[1])) return false;
            continue;
        }
        if (!Digit(c)) return false;
        if (mantissa != 0 || c != '0') ++digits;
        if (digits > 15) return false;
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        if (point) ++decimals;
    }
    if (decimals > 22) return false;
    const double magnitude = static_cast<double>(mantissa) / kPowers[decimals];
    *value = negative ? -magnitude : magnitude;
    return true;
}

ZelSizeT ZelJsonArrayGetSize(const ZelJson *json)
{
    return json->type == ZEL_JSONTYPE_Array ? ZelVector_ZelJsonSize(VecOf(json)) : 0;
}

// A member or element handed out may be written through: its document counts as changed.
ZelJson *ZelJsonArrayAt(const ZelJson *json, ZelSizeT index)
{
    if (json->type != ZEL_JSONTYPE_Array) return nullptr;
    ZelJson *element = ZelVector_ZelJsonAt(VecOf(json), index);
    MarkLent(json->payload, element);
    return element;
}

ZelJson *ZelJsonObjectGetMember(const ZelJson *json, const char *name)
{
    if (json->type != ZEL_JSONTYPE_Object) return nullptr;
    // The lookup only reads the key: it borrows the caller's text instead of copying it into a
    // block of its own (the limits a copy would have met still hold).
    const std::size_t length = std::strlen(name);
    if (length > UINT32_MAX || length > json->allocator->maxSize) return nullptr;
    const ZelString key = {json->allocator, const_cast<char *>(name), static_cast<ZelUint>(length), 0};
    const Map *m = MapOf(json);
    ZelUnorderedIterator_ZelString__ZelJson it = ZelUnordered_ZelString__ZelJsonFind(m, &key);
    if (it.node == ZelUnordered_ZelString__ZelJsonEnd(m).node) return nullptr;
    ZelJson *value = &ZelUnordered_ZelString__ZelJsonIteratorContentOf(&it)->second;
    MarkLent(m, value);
    return value;
}

ZelBool ZelJsonObjectForEach(const ZelJson *json, ZelJsonObjectForEachFn fn, void *data)
{
    if (json->type != ZEL_JSONTYPE_Object) return true;
    const Map *m = MapOf(json);
    ZelUnorderedIterator_ZelString__ZelJson end = ZelUnordered_ZelString__ZelJsonEnd(m);
    for (ZelUnorderedIterator_ZelString__ZelJson it = ZelUnordered_ZelString__ZelJsonBegin(m); it.node != end.node;
         it = ZelUnordered_ZelString__ZelJsonIteratorNext(&it)) {
        const ZelPair_ZelString__ZelJson *pair = ZelUnordered_ZelString__ZelJsonIteratorContentOf(&it);
        if (!fn(&pair->first, &pair->second, data)) return false;
    }
    return true;
}

ZelBool ZelJsonObjectSetMember_(ZelJson *json, const ZelString *name, const ZelJson *value)
{
    if (json->type != ZEL_JSONTYPE_Object) return false;
    Map *m = MapOf(json);
    MarkChanged(m);
    // Insertions and replacements alike first make room for one more member, so that the order
    // of the members follows one rule whichever way a name came; when the buckets cannot grow
    // the member is not stored (rather than stored out of its order).
    ZelUint size = ZelUnordered_ZelString__ZelJsonSize(m);
    if (ZelUnordered_ZelString__ZelJsonBucketCount(m) < size + 1 && !ZelUnordered_ZelString__ZelJsonRehash(m, size + 1))
        return false;
    ZelUnorderedIterator_ZelString__ZelJson found = ZelUnordered_ZelString__ZelJsonFind(m, name);
    if (found.node != ZelUnordered_ZelString__ZelJsonEnd(m).node) {
        // Replacing keeps the member in its place; the copy is made before the old value goes.
        ZelJson copy;
        if (ZelJsonConstructCopy(&copy, value) == nullptr) return false;
        ZelJson *slot = &ZelUnordered_ZelString__ZelJsonIteratorContentOf(&found)->second;
        ZelJsonDestruct(slot);
        *slot = copy;
        return true;
    }
    ZelPair_ZelString__ZelJson pair;
    pair.first = *name;
    pair.second = *value;
    ZelUnorderedInsertResult_ZelString__ZelJson r = ZelUnordered_ZelString__ZelJsonInsert(m, &pair);
    return r.iterator.node != nullptr && r.inserted;
}

ZelBool ZelJsonObjectAddMember(ZelJson *json, const char *name, const ZelJson *value)
{
    if (json->type != ZEL_JSONTYPE_Object) return false;
    ZelString key;
    if (ZelStringConstructCStr(&key, name, json->allocator) == nullptr) return false;
    bool ok = ZelJsonObjectSetMember_(json, &key, value);
    ZelStringDestruct(&key);
    return ok;
}

ZelBool ZelJsonObjectAddString(ZelJson *json, const char *name, const char *text)
{
    if (json->type != ZEL_JSONTYPE_Object) return false;
    ZelJson v;
    if (!MakeString(&v, ZEL_JSONTYPE_String, text, std::strlen(text), json->allocator)) return false;
    return AddNamed(json, name, &v);
}

ZelBool ZelJsonObjectAddInt64(ZelJson *json, const char *name, ZelInt64 value)
{
    if (json->type != ZEL_JSONTYPE_Object) return false;
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    ZelJson v;
    if (!MakeString(&v, ZEL_JSONTYPE_Number, buf, static_cast<ZelSizeT>(n), json->allocator)) return false;
    return AddNamed(json, name, &v);
}

ZelBool ZelJsonObjectAddUint64(ZelJson *json, const char *name, ZelUint64 value)
{
    if (json->type != ZEL_JSONTYPE_Object) return false;
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(value));
    ZelJson v;
    if (!MakeString(&v, ZEL_JSONTYPE_Number, buf, static_cast<ZelSizeT>(n), json->allocator)) return false;
    return AddNamed(json, name, &v);
}

ZelBool ZelJsonObjectAddBool(ZelJson *json, const char *name, ZelUint32 flag)
{
    if (json->type != ZEL_JSONTYPE_Object) return false;
    ZelJson v;
    Literal(&v, flag == 1 ? ZEL_JSONTYPE_True : ZEL_JSONTYPE_False, json->allocator);
    return AddNamed(json, name, &v);
}

ZelBool ZelJsonArrayAppend(ZelJson *json, const ZelJson *value)
{
    if (json->type != ZEL_JSONTYPE_Array) return false;
    MarkChanged(json->payload);
    return ZelVector_ZelJsonPushBack(VecOf(json), value);
}

ZelBool ZelJsonSerialize(const ZelJson *json, ZelString *out)
{
    return SerializeValue(json, out);
}

} // extern "C"
