// Support of generated schema code (C++ only; included by the generated sources).
//
// A value of a generated type is a handle: a shared reference to an implementation record
// that holds the members, the allocator and the presence bits. Handles share the record until
// one of them changes it; Unshare_ first gives the changing handle its own copy. What is here is
// the common code of every generated type: the value operations of member types, the handle
// life cycle over a generated record's Init/Copy/Destroy (compiled once, in Xml/ZelXsdGen.cpp,
// and given each record's table of sizes and calls), and the descriptor callbacks.
#ifndef ZEL_XML_XSD_GEN_H
#define ZEL_XML_XSD_GEN_H

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "Os/ZelSharedPtr.h"
#include "Os/ZelSharedPtrInternal.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelString.h"
#include "Utils/ZelStringVector.h"
#include "Xml/ZelXsd.h"
#include "Xml/ZelXsdBuiltinTypes.h"
#include "Xml/ZelXsdEncode.h"
#include "Xml/ZelXsdFacets.h"
#include "Xml/ZelXsdPlacement.h"

namespace zel::xsd {

// Value operations of a member type: ConstructDefault, Copy (construct from another), Assign,
// Destruct; vectors also Append.
template <class T>
struct Ops;

template <class T>
struct PlainOps {
    static bool ConstructDefault(T *x, ZelAllocator *)
    {
        *x = T();
        return true;
    }
    static bool Copy(T *x, const T *o)
    {
        *x = *o;
        return true;
    }
    static bool Assign(T *x, const T *o)
    {
        *x = *o;
        return true;
    }
    static void Destruct(T *) {}
};

template <>
struct Ops<ZelInt> : PlainOps<ZelInt> {};
template <>
struct Ops<ZelUint> : PlainOps<ZelUint> {};
template <>
struct Ops<ZelUint16> : PlainOps<ZelUint16> {};
template <>
struct Ops<ZelInt8> : PlainOps<ZelInt8> {};
template <>
struct Ops<ZelUint8> : PlainOps<ZelUint8> {};
template <>
struct Ops<ZelInt64> : PlainOps<ZelInt64> {};
template <>
struct Ops<ZelUint64> : PlainOps<ZelUint64> {};
template <>
struct Ops<ZelFloat64> : PlainOps<ZelFloat64> {};
template <>
struct Ops<ZelBool> : PlainOps<ZelBool> {};

template <>
struct Ops<ZelString> {
    static bool ConstructDefault(ZelString *x, ZelAllocator *a) { return ZelStringConstructDefault(x, a) != nullptr; }
    static bool Copy(ZelString *x, const ZelString *o) { return ZelStringConstructCopy(x, o) != nullptr; }
    static bool Assign(ZelString *x, const ZelString *o) { return ZelStringAssign(x, o) != nullptr; }
    static void Destruct(ZelString *x) { ZelStringDestruct(x); }
};

template <>
struct Ops<ZelDataBuffer> {
    static bool ConstructDefault(ZelDataBuffer *x, ZelAllocator *)
    {
        ZelDataBufferConstructDefault(x);
        return true;
    }
    // Copies share the storage (reference counted); nothing can fail.
    static bool Copy(ZelDataBuffer *x, const ZelDataBuffer *o)
    {
        ZelDataBufferConstructCopy(x, o);
        return true;
    }
    static bool Assign(ZelDataBuffer *x, const ZelDataBuffer *o)
    {
        if (x == o) return true;
        ZelDataBuffer fresh;
        ZelDataBufferConstructCopy(&fresh, o);
        ZelDataBufferDestruct(x);
        *x = fresh;
        return true;
    }
    static void Destruct(ZelDataBuffer *x) { ZelDataBufferDestruct(x); }
};

#define ZEL_XSD_VECTOR_OPS(E)                                                                                   \
    template <>                                                                                                 \
    struct zel::xsd::Ops<ZelVector_##E> {                                                                       \
        static bool ConstructDefault(ZelVector_##E *x, ZelAllocator *a)                                         \
        {                                                                                                       \
            return ZelVector_##E##Construct(x, a) != nullptr;                                                   \
        }                                                                                                       \
        static bool Copy(ZelVector_##E *x, const ZelVector_##E *o) { return ZelVector_##E##ConstructCopy(x, o) != nullptr; } \
        static bool Assign(ZelVector_##E *x, const ZelVector_##E *o) { return ZelVector_##E##Assign(x, o) != nullptr; } \
        static void Destruct(ZelVector_##E *x) { ZelVector_##E##Destruct(x); }                                  \
        static bool Append(ZelVector_##E *x, const E *e) { return ZelVector_##E##PushBack(x, e); }              \
    };

// The handle of a generated type T: its own operations.
#define ZEL_XSD_HANDLE_OPS(T)                                                                                   \
    template <>                                                                                                 \
    struct zel::xsd::Ops<T> {                                                                                   \
        static bool ConstructDefault(T *x, ZelAllocator *a) { return T##ConstructDefault(x, a) != nullptr; }    \
        static bool Copy(T *x, const T *o) { return T##ConstructCopy(x, o) != nullptr; }                        \
        static bool Assign(T *x, const T *o) { return T##Assign(x, o) != nullptr; }                             \
        static void Destruct(T *x) { T##Destruct(x); }                                                          \
    };

// Presence bits: bit i of word i / 32.
inline bool Has(const ZelUint32 *bits, unsigned i) { return (bits[i / 32] >> (i % 32)) & 1u; }
inline void Mark(ZelUint32 *bits, unsigned i) { bits[i / 32] |= 1u << (i % 32); }

// A record's own members are copied in, assigned and destroyed by these (its setters' stores, its
// traits' Destroy); other values by their Ops. While a parse runs, a string member's text goes
// into a block that the parse keeps, and a destroyed member's block back to them (TextBlocks,
// Xml/ZelXsdPlacement.h): the same text, without a malloc and a free for each. When the block
// kept last is too small (or far larger: see Suits), another kept one or a new block (of kKeptBlockText bytes at least, so
// that it serves any short text after) takes it; a text beyond the largest block kept is copied,
// and a member that no block takes is freed, as before.
enum class KeptCopy { Copied, NotServed, Refused };
KeptCopy CopyIntoOtherBlock(ZelString *x, const ZelString *o, ZelAllocator *a, TextBlocks *t);
// Whether a kept block of `capacity` text bytes takes a text of `size`: one much larger is left
// for a longer text. A record that its handler keeps holds its texts' blocks for as long as it
// lives: a short text must not hold a block that a long one left (up to the largest kept). The
// blocks that go round between a stream's stanzas are a few hundred bytes at most, grown by the
// texts of the particles' values as well: they serve each other's texts within this slack.
constexpr ZelUint kSuitedSlack = 256;
inline bool Suits(ZelUint capacity, ZelUint size)
{
    return capacity >= size && capacity - size <= size + kSuitedSlack;
}

[[gnu::always_inline]] inline KeptCopy CopyIntoKeptBlock(ZelString *x, const ZelString *o, ZelAllocator *a, TextBlocks *t)
{
    const ZelUint size = o->size;
    ZelUint32 n = *t->count;
    if (n == 0 || !Suits(t->capacity[n - 1], size)) return CopyIntoOtherBlock(x, o, a, t);
    --n;
    *t->count = n;
    char *block = t->blocks[n];
    std::memcpy(block, o->buf, static_cast<ZelSizeT>(size) + 1);
    x->allocator = a;
    x->buf = block;
    x->size = size;
    x->capacity = t->capacity[n];
    return KeptCopy::Copied;
}

[[gnu::always_inline]] inline bool KeepBlock(ZelString *x, TextBlocks *t)
{
    const ZelUint32 n = *t->count;
    if (n >= t->room || x->capacity > t->largest) return false;
    t->blocks[n] = x->buf;
    t->capacity[n] = x->capacity;
    *t->count = n + 1;
    // Left as ZelStringDestruct leaves a string: a second destroy finds no block to keep again.
    x->buf = nullptr;
    x->size = 0;
    x->capacity = 0;
    return true;
}

// The text of `o` copied into a kept block for a string of allocator `a`, when the parse running
// on this thread keeps blocks of `a`; NotServed when it does not (the caller copies as without).
[[gnu::always_inline]] inline KeptCopy CopyKept(ZelString *x, const ZelString *o, ZelAllocator *a)
{
    TextBlocks *t = tTextBlocks;
    if (t == nullptr || o->size == 0 || a != t->allocator) return KeptCopy::NotServed;
    return CopyIntoKeptBlock(x, o, a, t);
}

template <class T>
inline bool CopyMember(T *x, const T *o)
{
    return Ops<T>::Copy(x, o);
}
template <>
inline bool CopyMember<ZelString>(ZelString *x, const ZelString *o)
{
    const KeptCopy k = CopyKept(x, o, o->allocator);
    if (k != KeptCopy::NotServed) return k == KeptCopy::Copied;
    return ZelStringConstructCopy(x, o) != nullptr;
}

template <class T>
inline bool AssignMember(T *x, const T *o)
{
    return Ops<T>::Assign(x, o);
}
// Only a member without a block of its own (a required member at its default) takes a kept
// block: one with a block copies into it as before. Refused, the member stays as it was.
template <>
inline bool AssignMember<ZelString>(ZelString *x, const ZelString *o)
{
    if (x->capacity == 0) {
        const KeptCopy k = CopyKept(x, o, x->allocator);
        if (k != KeptCopy::NotServed) return k == KeptCopy::Copied;
    }
    return ZelStringAssign(x, o) != nullptr;
}

template <class T>
inline void DestroyMember(T *x)
{
    Ops<T>::Destruct(x);
}
template <>
inline void DestroyMember<ZelString>(ZelString *x)
{
    TextBlocks *t = tTextBlocks;
    if (t != nullptr && x->capacity != 0 && x->allocator == t->allocator && KeepBlock(x, t)) return;
    ZelStringDestruct(x);
}

// Handle life cycle over a generated implementation record. Traits give:
//   static bool Init(Impl *x, ZelAllocator *a);   required members at their defaults
//   static bool Copy(Impl *x, const Impl *o);     present members copied, presence bits too
//   static void Destroy(Impl *x);                 present members destroyed
// and, where a type has them, InitParsed/Finish (the parser's create, see CreateInBlock) and
// DeepCopy. A schema has hundreds of records: the routines of the life cycle are compiled once
// (Xml/ZelXsdGen.cpp) and reach a record's traits through its table of sizes and calls, made by
// TableOf, instead of being compiled, with the traits inlined, for every record type.
struct ImplTable {
    ZelSizeT size;         // sizeof(Impl)
    ZelSizeT inBlock;      // where a parser value's record starts after its handle (kImplInBlock)
    ZelSizeT allocatorAt;  // offsetof(Impl, allocator)
    bool (*init)(void *impl, ZelAllocator *a);
    bool (*initParsed)(void *impl, ZelAllocator *a);  // null where the type has no InitParsed
    bool (*finish)(void *impl);                       // null where the type has no InitParsed
    bool (*copy)(void *impl, const void *o);
    bool (*deepCopy)(void *impl, const void *o);      // null where the type has no DeepCopy
    // Destroys the present members; also the deleter of a record in a count block (the block
    // goes back with the last count).
    void (*destroy)(void *impl, ZelAllocator *a);
    // The deleter of a record in its own allocation (the type's ImplDelete_, over HandleDelete).
    ZelSharedPtrDeleter del;
};

template <class Impl, class Traits>
struct TableCalls {
    static bool Init(void *x, ZelAllocator *a) { return Traits::Init(static_cast<Impl *>(x), a); }
    static bool InitParsed(void *x, ZelAllocator *a) { return Traits::InitParsed(static_cast<Impl *>(x), a); }
    static bool Finish(void *x) { return Traits::Finish(static_cast<Impl *>(x)); }
    static bool Copy(void *x, const void *o) { return Traits::Copy(static_cast<Impl *>(x), static_cast<const Impl *>(o)); }
    static bool DeepCopy(void *x, const void *o)
    {
        return Traits::DeepCopy(static_cast<Impl *>(x), static_cast<const Impl *>(o));
    }
    static void Destroy(void *x, ZelAllocator *) { Traits::Destroy(static_cast<Impl *>(x)); }
};

// The room of a handle T in front of its record Impl in a parser value's block.
template <class T, class Impl>
constexpr ZelSizeT kImplInBlock = (sizeof(T) + alignof(Impl) - 1) / alignof(Impl) * alignof(Impl);

// The table of handle type T over its record Impl.
template <class T, class Impl, class Traits>
constexpr ImplTable TableOf(ZelSharedPtrDeleter del)
{
    // The shared routines see a handle as its shared reference alone.
    static_assert(sizeof(T) == sizeof(ZelSharedPtr) && offsetof(T, sp) == 0, "a handle is its shared reference");
    using C = TableCalls<Impl, Traits>;
    ImplTable t{sizeof(Impl), kImplInBlock<T, Impl>, offsetof(Impl, allocator), &C::Init, nullptr, nullptr,
                &C::Copy, nullptr, &C::Destroy, del};
    if constexpr (requires(Impl *x, ZelAllocator *a) { Traits::InitParsed(x, a); }) {
        t.initParsed = &C::InitParsed;
        t.finish = &C::Finish;
    }
    if constexpr (requires(Impl *x, const Impl *o) { Traits::DeepCopy(x, o); }) t.deepCopy = &C::DeepCopy;
    return t;
}

// Destroys a record in its own allocation and gives its storage back (a type's ImplDelete_).
void HandleDelete(void *object, ZelAllocator *a, const ImplTable *t);
// The handle takes a record made in its own allocation; on failure the record is destroyed and
// freed, and the handle is empty.
bool HandleAdopt(ZelSharedPtr *sp, void *impl, ZelAllocator *a, const ImplTable *t);
// A new record, required members at their defaults, in one block with its counts; on failure
// the handle is empty.
bool HandleConstructDefault(ZelSharedPtr *sp, ZelAllocator *a, const ImplTable *t);
// A private copy of an implementation record in zeroed storage: the allocator and the present
// members; on failure what was copied is destroyed again and NULL returned.
void *ImplConstructCopy(void *x, const void *o, const ImplTable *t);
// Gives the handle its own record when it shares one; false (the handle as it was) when it is
// empty or the copy fails.
bool HandleUnshareCopying(ZelSharedPtr *sp, const ImplTable *t);
inline bool HandleUnshare(ZelSharedPtr *sp, const ImplTable *t)
{
    // A handle that shares nothing is the common case of every setter: asked without a call.
    return ZelSharedPtrIsUnique_(sp) || HandleUnshareCopying(sp, t);
}
// A new record on the allocator of the source's record, every member deep-copied; an empty
// handle copies as an empty handle. On failure nothing is kept and the handle is empty.
bool HandleDeepCopy(ZelSharedPtr *sp, const ZelSharedPtr *from, const ImplTable *t);

// SetThroughType's steps around the store, shared by every setter: the reference kept to what
// the handle shares (empty when it shares nothing), and after the store that reference taken
// back by the handle when nothing was stored, else dropped.
void KeepShared(ZelSharedPtr *kept, const ZelSharedPtr *sp);
void SettleKept(ZelSharedPtr *sp, ZelSharedPtr *kept, bool stored);

// A setter of a type that stores into one of its groups unshares twice: the type's record, then
// (inside the store) the group's record. When the store fails after the first step made a
// private copy, the handle takes back the record it shared, so that a refused setter changes
// nothing, not even what the handle shares. `store` returns the stored member or NULL.
template <class T, class Unshare, class Store>
auto SetThroughType(T *x, Unshare unshare, Store store) -> decltype(store(x))
{
    ZelSharedPtr kept;
    KeepShared(&kept, &x->sp);
    auto stored = unshare(x) ? store(x) : nullptr;
    SettleKept(&x->sp, &kept, stored != nullptr);
    return stored;
}

// A setter of a type that stores into the type's optional group: an absent group is made
// (empty, as its constructor makes it) and marked present before the store, so that the setter
// stores what it was given instead of failing on a group that is not there. When the store
// fails, the group made for it goes again and stays absent: a refused setter changes nothing.
template <class G, class Store>
auto SetInOptionalGroup(G *group, ZelUint32 *bits, unsigned bit, ZelAllocator *a, G *(*construct)(G *, ZelAllocator *),
                        void (*destruct)(G *), Store store) -> decltype(store(group))
{
    if (Has(bits, bit)) return store(group);
    if (construct(group, a) == nullptr) return nullptr;
    Mark(bits, bit);
    auto stored = store(group);
    if (stored == nullptr) {
        destruct(group);
        std::memset(static_cast<void *>(group), 0, sizeof(G));
        bits[bit / 32] &= ~(1u << (bit % 32));
    }
    return stored;
}

// Deep copies: DeepOps<T>::Copy builds a copy of a member that shares no record with its source
// at any depth. Strings, numbers and vectors of them are copied whole by their Ops already; the
// generated types of a schema that asks for deep copies specialise it for their handles and
// vectors.
template <class T>
struct DeepOps {
    static bool Copy(T *x, const T *o) { return Ops<T>::Copy(x, o); }
};

// A new vector on the source vector's allocator, reserved for its count and filled in order with
// deep copies of its elements; on failure nothing is kept.
template <class V, class E = std::remove_pointer_t<decltype(V::begin)>>
bool VectorDeepCopy(V *x, const V *o, V *(*construct)(V *, ZelAllocator *), ZelBool (*reserve)(V *, ZelSizeT),
                    void (*destruct)(V *))
{
    if (construct(x, o->allocator) == nullptr) return false;
    const ZelSizeT n = static_cast<ZelSizeT>(o->end - o->begin);
    if (n != 0 && !reserve(x, n)) {
        destruct(x);
        return false;
    }
    for (const E *e = o->begin; e != o->end; ++e) {
        if (!DeepOps<E>::Copy(x->end, e)) {
            destruct(x);
            return false;
        }
        ++x->end;
    }
    return true;
}

// Descriptor callbacks over value types.
template <class T>
void *Create(ZelAllocator *a)
{
    void *p = ZelAllocatorAllocate(a, sizeof(T));
    if (p == nullptr) return nullptr;
    if (!Ops<T>::ConstructDefault(static_cast<T *>(p), a)) {
        ZelAllocatorDeallocate(a, p, sizeof(T));
        return nullptr;
    }
    return p;
}

template <class T>
void Destroy(void *value, ZelAllocator *a)
{
    Ops<T>::Destruct(static_cast<T *>(value));
    ZelAllocatorDeallocate(a, value, sizeof(T));
}

// The create and destroy of a value that lives only until its parent holds a copy (a particle's
// or an attribute use's, a simple value): a string or a number is built in the room that the
// parser offers (Xml/ZelXsdPlacement.h) when there is an offer, else on its own like any other
// value; the destroy frees nothing of a value that the parser's room held.
template <class T>
constexpr bool kPlaceable = std::is_same_v<T, ZelString> || std::is_base_of_v<PlainOps<T>, Ops<T>>;

template <class T>
void *CreateValue(ZelAllocator *a)
{
    if constexpr (kPlaceable<T>) {
        if (void *p = TakePlacement(sizeof(T), alignof(T))) return Ops<T>::ConstructDefault(static_cast<T *>(p), a) ? p : nullptr;
    }
    return Create<T>(a);
}

template <class T>
void DestroyValue(void *value, ZelAllocator *a)
{
    if constexpr (kPlaceable<T>) {
        if (a == PlacedValues()) {
            Ops<T>::Destruct(static_cast<T *>(value));
            return;
        }
    }
    Destroy<T>(value, a);
}

template <class T>
ZelBool AssignChild(void *value, const void *child)
{
    return Ops<T>::Assign(static_cast<T *>(value), static_cast<const T *>(child));
}

template <class V, class E>
ZelBool AppendChild(void *value, const void *child)
{
    return Ops<V>::Append(static_cast<V *>(value), static_cast<const E *>(child));
}

// The parse step of a repeated member: the member takes the vector that the parser gathered,
// storage and capacity (grown by the appends: 2 when empty, then twice the count), instead of
// a copy of exactly its count. The parser owns the gathered vector and destroys it after this
// step, so it is left holding what the member held before (when both live on one allocator),
// which it then frees. Without presence bits (a required member) `bits` is null. Across two
// allocators the member is stored as its setter stores it.
template <class V>
bool AdoptVector(V *member, const V *gathered, ZelUint32 *bits, unsigned bit)
{
    auto *g = const_cast<V *>(gathered);
    const bool present = bits == nullptr || Has(bits, bit);
    if (present && member->allocator != g->allocator) return Ops<V>::Assign(member, g);
    if (!present) {
        if (!Ops<V>::ConstructDefault(member, g->allocator)) return false;
        Mark(bits, bit);
    }
    V t = *member;
    *member = *g;
    *g = t;
    return true;
}

// The parser's values of a schema's own types: the handle that the parser holds, its record and
// their counts in one allocation instead of three. The handle's room holds a weak count on the
// block, so the block stays while either the handle or the record lives: the record may be
// shared on past the handle (a parent keeps it), and the handle may be given another record
// (an assign). Values made here are destroyed by DestroyHandleInBlock. `parsed`: the create of a
// type whose groups the parser stores whole: the record is made with those groups as empty
// handles (the traits' InitParsed), so that no default is made only to be replaced; FinishParsed
// then gives defaults to the groups that the document did not carry.
// The creates are inlined into the generated ones, each of which passes its type's table, a
// constant: the record's init is then called directly (or inlined) and the clearing has a known
// size. Through a shared routine the init was an indirect call at one place for every type.
#define ZEL_XSD_CREATE_INLINE_ inline __attribute__((always_inline))
ZEL_XSD_CREATE_INLINE_ void *CreateInBlock(ZelAllocator *a, const ImplTable *t, bool parsed);
void DestroyHandleInBlock(void *value, ZelAllocator *a);
// The same for a value that passes through the parser on its way into its parent (a group's or
// an attribute set's particle, whose handle takes its child's record): built on the block that
// the parser offers (Xml/ZelXsdPlacement.h), and its block handed back to the parser when nothing
// else holds it any more. Its handle starts empty: the particle's assign gives it its child's
// record, so a default record made for it would only be replaced. A particle that no child was
// assigned to (a discarded group's, a unit's element whose handler took its value) stays empty,
// and its parent stores a default record in its place (StoreFilled), the value it always had.
ZEL_XSD_CREATE_INLINE_ void *CreateValueInBlock(ZelAllocator *a);
void DestroyValueInBlock(void *value, ZelAllocator *a);

// The handle at the start of count block `start` and its record after it, the record given its
// defaults (or the parser's start: `parsed`); false when the record's init fails, leaving the
// block to the caller.
ZEL_XSD_CREATE_INLINE_ bool BuildInBlock(void *start, ZelAllocator *a, const ImplTable *t, bool parsed)
{
    void *impl = static_cast<char *>(start) + t->inBlock;
    std::memset(impl, 0, t->size);
    *reinterpret_cast<ZelAllocator **>(static_cast<char *>(impl) + t->allocatorAt) = a;
    if (!(parsed ? t->initParsed(impl, a) : t->init(impl, a))) return false;
    ZelSharedPtrConstructInOwnBlock_(static_cast<ZelSharedPtr *>(start), start, impl, a, t->destroy);
    return true;
}

ZEL_XSD_CREATE_INLINE_ void *CreateInBlock(ZelAllocator *a, const ImplTable *t, bool parsed)
{
    void *start = ZelSharedPtrBlockAllocate_(a, t->inBlock + t->size);
    if (start == nullptr) return nullptr;
    if (!BuildInBlock(start, a, t, parsed)) {
        ZelSharedPtrBlockFree_(a, start);
        return nullptr;
    }
    return start;
}

ZEL_XSD_CREATE_INLINE_ void *CreateValueInBlock(ZelAllocator *a)
{
    Placement *offer = tOfferedPlacement;
    void *start = offer != nullptr ? offer->block : nullptr;
    if (start != nullptr && (static_cast<ZelSharedPtrBlock_ *>(start) - 1)->size >= sizeof(ZelSharedPtrBlock_) + sizeof(ZelSharedPtr))
        offer->block = nullptr;
    else if ((start = ZelSharedPtrBlockAllocate_(a, sizeof(ZelSharedPtr))) == nullptr)
        return nullptr;
    // No strong reference to a record of the block's own, the handle's room's weak count.
    ZelSharedPtrBlock_ *block = static_cast<ZelSharedPtrBlock_ *>(start) - 1;
    block->counts.useCount = 0;
    block->counts.weakCount = 1 | ZEL_SHARED_PTR_IN_BLOCK_;
    ZelSharedPtrConstructEmpty(static_cast<ZelSharedPtr *>(start));
    return start;
}

// A parent's store of a passing handle's value of type T (its SetChild_ step): the value itself,
// or, when no child was assigned to it, a default record of T's table on the parent's allocator
// `a` (see CreateValueInBlock). `store` stores a T and gives the step's result.
ZelBool StoreDefault(const ImplTable *t, ZelAllocator *a, ZelBool (*store)(void *context, const void *child), void *context);
template <class T, class Store>
ZelBool StoreFilled(const void *child, const ImplTable *t, ZelAllocator *a, Store store)
{
    const T *c = static_cast<const T *>(child);
    if (!ZelSharedPtrIsEmpty(&c->sp)) return store(c);
    return StoreDefault(t, a, [](void *context, const void *fresh) -> ZelBool {
        return (*static_cast<Store *>(context))(static_cast<const T *>(fresh));
    }, &store);
}
ZelBool FinishParsed(void *value, const ImplTable *t);

// Stores into a member that may be absent: assigned when present, else constructed as a copy
// and marked present.
template <class T>
bool SetOptional(T *member, const T *value, ZelUint32 *bits, unsigned bit)
{
    if (Has(bits, bit)) return AssignMember(member, value);
    if (!CopyMember(member, value)) return false;
    Mark(bits, bit);
    return true;
}

// The namespace an element is written with, and the one in scope below it: a child in the
// namespace in scope is written without a declaration.
struct Scope {
    const char *ns;
    const char *inScope;
};
inline Scope ChildScope(const char *childNs, const char *inScope)
{
    const char *c = childNs != nullptr ? childNs : "";
    const char *s = inScope != nullptr ? inScope : "";
    if (std::strcmp(c, s) == 0) return {"", s};
    return {c, c};
}
// An element that readers match by its local name alone: written in the namespace in scope
// (without a declaration), or in its schema's namespace when the setting asks for it.
inline Scope LocalChildScope(const char *childNs, const char *inScope)
{
    if (ZelXsdGetLocalNameElementsInSchemaNamespace()) return ChildScope(childNs, inScope);
    return {"", inScope != nullptr ? inScope : ""};
}

// An attribute: a space, the name, '=', the value written through its element writer without a
// name (its tabs, line feeds and carriage returns then made references, which a reader does not
// normalise), and the closing quote.
template <class Encode, class T>
bool EncodeAttribute(Encode encode, const T *value, const char *name, ZelUint32 flag, ZelString *out)
{
    if (ZelStringAppendChar(out, ' ') == nullptr || ZelStringAppendCStr(out, name) == nullptr ||
        ZelStringAppendCStr(out, "=\"") == nullptr)
        return false;
    const ZelUint from = ZelStringLength(out);
    return encode(value, "", "", "", "", flag, out) && ZelXsdEscapeAttributeTail(out, from) &&
           ZelStringAppendChar(out, '"') != nullptr;
}

} // namespace zel::xsd

#endif
