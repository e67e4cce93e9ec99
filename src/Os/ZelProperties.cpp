/*
 * Keeps typed values in sets that map names to values; a value may itself be a set or a vector, so
 * a dotted name such as a.b walks from a set into a nested one. Setting a name takes one segment
 * per level, works on copies and puts the finished result in place last, while a lookup returns a
 * pointer into the tree itself. A value owns its string, vector, nested set or counted reference
 * and gives it up when destroyed. Every set has a recursive mutex for its tree and listener list;
 * functions whose names end in an underscore leave taking it to their caller. Listeners run before
 * and after a change, with the mutex held, and may change the set themselves.
 */
#include "Os/ZelProperties.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "Os/ZelAssert.h"
#include "Utils/ZelBalancedTree.h"
#include "Utils/ZelText.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char *kFile = "Os/ZelProperties";
// Set and get go down at most this many levels: a path has at most 63 segments.
constexpr ZelInt kMaxDepth = 63;

using Node = ZelMapNode_ZelString__ZelPropertyValue;
using Map = ZelMap_ZelString__ZelPropertyValue;

// A range test, so the tags of the types that own something must stay numbered together, from
// string up to shared_ptr. A new owning type outside that range would never be released by
// ZelPropertyValueDestruct.
bool HasPayloadToRelease(ZelUint type)
{
    return type >= ZEL_PROPERTY_TYPE_string && type <= ZEL_PROPERTY_TYPE_shared_ptr;
}

// The payload union holds a vector as plain words, and this views those words as the real vector
// type. The static_asserts after the ZEL_VECTOR_DEFINE lines check that size and field positions
// agree.
ZelVector_ZelPropertyValue *VectorOf(ZelPropertyValue *v)
{
    return reinterpret_cast<ZelVector_ZelPropertyValue *>(&v->value.vectorValue);
}

const ZelVector_ZelPropertyValue *VectorOf(const ZelPropertyValue *v)
{
    return reinterpret_cast<const ZelVector_ZelPropertyValue *>(&v->value.vectorValue);
}

// A new set, copy of `source`, in storage from the source's allocator; NULL on failure.
ZelProperties *NewSetCopy(const ZelProperties *source)
{
    ZelAllocator *allocator = source->map.allocator;
    auto *set = static_cast<ZelProperties *>(ZelAllocatorAllocate(allocator, sizeof(ZelProperties)));
    if (set == nullptr) return nullptr;
    // A failed copy construction has already given back its entries and listeners, so only the raw
    // storage is left to return here.
    if (ZelPropertiesConstructCopy(set, source) == nullptr) {
        ZelAllocatorDeallocate(allocator, set, sizeof(ZelProperties));
        return nullptr;
    }
    return set;
}

void DeleteSet(ZelProperties *set)
{
    // The allocator is read out of the set before the set is destructed, because the storage of
    // the set itself goes back to it last.
    ZelAllocator *allocator = set->map.allocator;
    ZelPropertiesDestruct(set);
    ZelAllocatorDeallocate(allocator, set, sizeof(ZelProperties));
}

// Copies the payload of `other` into the uninitialised payload of `v` by other's tag.
bool CopyPayload(ZelPropertyValue *v, const ZelPropertyValue *other)
{
    switch (other->type) {
    case ZEL_PROPERTY_TYPE_string:
        return ZelStringConstructCopy(&v->value.stringValue, &other->value.stringValue) != nullptr;
    case ZEL_PROPERTY_TYPE_properties:
        // A nested set is held by pointer and never shared between values: each copy of the value
        // gets a set of its own, with its own mutex and copies of the entries and listeners.
        v->value.propertiesValue = NewSetCopy(other->value.propertiesValue);
        return v->value.propertiesValue != nullptr;
    case ZEL_PROPERTY_TYPE_vector:
        return ZelVector_ZelPropertyValueConstructCopy(VectorOf(v), VectorOf(other)) != nullptr;
    case ZEL_PROPERTY_TYPE_weak_ptr:
        ZelWeakPtrConstructCopy(&v->value.weakPtrValue, &other->value.weakPtrValue);
        return true;
    case ZEL_PROPERTY_TYPE_shared_ptr:
        ZelSharedPtrConstructCopy(&v->value.sharedPtrValue, &other->value.sharedPtrValue);
        return true;
    default:
        // Relies on the tags of the plain types being numbered no higher than ptr. For those the
        // whole payload is copied, whatever its width; a ptr value copies the address, not what it
        // points to.
        if (other->type <= ZEL_PROPERTY_TYPE_ptr) v->value = other->value;
        return true;
    }
}

// Leaves the tag and the payload words as they were, so the caller must overwrite the record or
// drop it afterwards. A second call on the same record would release the payload twice.
void ReleasePayload(ZelPropertyValue *v)
{
    switch (v->type) {
    case ZEL_PROPERTY_TYPE_string:
        ZelStringDestruct(&v->value.stringValue);
        break;
    case ZEL_PROPERTY_TYPE_properties:
        DeleteSet(v->value.propertiesValue);
        break;
    case ZEL_PROPERTY_TYPE_vector:
        ZelVector_ZelPropertyValueDestruct(VectorOf(v));
        break;
    case ZEL_PROPERTY_TYPE_weak_ptr:
        ZelWeakPtrRelease(&v->value.weakPtrValue, "ZelPropertyValueDestruct");
        break;
    case ZEL_PROPERTY_TYPE_shared_ptr:
        ZelSharedPtrDestruct(&v->value.sharedPtrValue);
        break;
    default:
        break;
    }
}

struct ValueTraits {
    using Type = ZelPropertyValue;
    static bool Copy(ZelPropertyValue *slot, const ZelPropertyValue *src)
    {
        return ZelPropertyValueConstructCopy(slot, src) != nullptr;
    }
    // Elements of a vector are replaced whatever their flag: the vector is one value.
    static bool Assign(ZelPropertyValue *x, const ZelPropertyValue *src)
    {
        // ZelPropertyValueAssign refuses a read-only target, so the flag is raised for the call
        // and put back whether or not the assignment worked. The element keeps its own flag, not
        // that of the source.
        const ZelUint8 writable = x->writable;
        x->writable = 1;
        const bool ok = ZelPropertyValueAssign(x, src) != nullptr;
        x->writable = writable;
        return ok;
    }
    static void Destroy(ZelPropertyValue *x) { ZelPropertyValueDestruct(x); }
};

// The name of a listener is a constructed string only while anyName is false. Copy and Destroy
// both test the flag, since otherwise Destroy would release a string that was never made.
struct ListenerTraits {
    using Type = ZelPropertyListener;
    static bool Copy(ZelPropertyListener *slot, const ZelPropertyListener *src)
    {
        *slot = *src;
        // The record was copied bitwise just before, so at this point the slot's name still refers
        // to the source's text; the copy below replaces it with one the slot owns. When that copy
        // fails the slot must not be destroyed.
        if (src->anyName) return true;
        return ZelStringConstructCopy(&slot->name, &src->name) != nullptr;
    }
    static bool Assign(ZelPropertyListener *x, const ZelPropertyListener *src)
    {
        // The new record is completed before the old one is destroyed, so a failed name copy
        // leaves the listener as it was.
        ZelPropertyListener copy;
        if (!Copy(&copy, src)) return false;
        Destroy(x);
        *x = copy;
        return true;
    }
    static void Destroy(ZelPropertyListener *x)
    {
        if (!x->anyName) ZelStringDestruct(&x->name);
    }
};

// ---- Names ----

using zel::text::View;

// The end of the first segment: the first dot (and, for lookups, opening square bracket) not
// directly preceded by a backslash, or the end of the name.
std::size_t SegmentEnd(std::string_view name, bool stopAtBracket)
{
    // Only the character directly before is examined, and the backslash stays part of the segment.
    // For a\.b.c the dot at index 2 is skipped and 4 is returned, giving the key a\.b with its
    // backslash; a lookup has to spell it the same way.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if ((c == '.' || (stopAtBracket && c == '[')) && (i == 0 || name[i - 1] != '\\')) return i;
    }
    return name.size();
}

// Orders by bytes, then by length when one key begins the other: ab against abc compares two equal
// bytes and yields -1. Every search and insertion goes through this order, so changing it would
// make entries of an existing tree unreachable.
int CompareKey(std::string_view a, const ZelString *key)
{
    const std::string_view b = View(key);
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// A name part as a string of its own (for the levels below and for listeners).
bool MakeString(ZelString *out, std::string_view text, ZelAllocator *allocator)
{
    return ZelStringConstructCStrLen(out, text.data(), static_cast<ZelUint>(text.size()), allocator) != nullptr;
}

// ---- The map: a balanced tree of entries in ascending byte order of their keys ----

auto Before(std::string_view key)
{
    // The comparison keeps a view, not a copy, so the text behind the key must outlive the search.
    return [key](const Node *n) { return CompareKey(key, &n->key); };
}

Node *First(const Map *m) { return zel::tree::First(m->root); }

Node *Next(Node *n) { return zel::tree::Next(n); }

Node *Find(const Map *m, std::string_view key) { return zel::tree::Find(m->root, Before(key)); }

// Ends the node with its key and value. Destroying a value that holds a nested set runs that set's
// listeners, so a node should be out of the tree before it comes here.
void FreeNode(Map *m, Node *n)
{
    ZelStringDestruct(&n->key);
    ZelPropertyValueDestruct(&n->value);
    ZelAllocatorDeallocate(m->allocator, n, sizeof(Node));
}

auto Release(Map *m)
{
    return [m](Node *n) { FreeNode(m, n); };
}

// Links a node holding `key` and `value` (taken over bitwise on success); NULL when the key
// exists or the node cannot be allocated.
Node *Insert(Map *m, const ZelString *key, const ZelPropertyValue *value)
{
    // One descent answers both questions: place.node is the entry that already has this key, or
    // NULL, in which case the place says where the new node is to be linked.
    const zel::tree::Place<Node> place = zel::tree::Locate(&m->root, Before(View(key)));
    if (place.node != nullptr) return nullptr;
    auto *n = static_cast<Node *>(ZelAllocatorAllocate(m->allocator, sizeof(Node)));
    if (n == nullptr) return nullptr;
    // From here the node owns the words of both records, and the caller must not destruct its own.
    // On the two NULL returns above nothing was taken, and the caller still has to release them.
    n->key = *key;
    n->value = *value;
    zel::tree::Link(place, n);
    ++m->size;
    return n;
}

// Unlinks and frees the node. The tree is whole again before the value goes, since freeing a
// nested set may call its listeners.
void Erase(Map *m, Node *z)
{
    zel::tree::Unlink(z);
    --m->size;
    FreeNode(m, z);
}

void DestroyTree(Map *m, Node *root) { zel::tree::Destroy(root, Release(m)); }

// A deep copy of the entries, in the same shape; false (nothing held) when a copy fails.
bool CopyMap(Map *out, const Map *src)
{
    // Set before the tree is copied, because Release(out) frees the nodes of a half-made copy
    // through this allocator.
    out->allocator = src->allocator;
    out->size = 0;
    ZelAllocator *allocator = src->allocator;
    auto clone = [allocator](const Node *from) -> Node * {
        auto *n = static_cast<Node *>(ZelAllocatorAllocate(allocator, sizeof(Node)));
        if (n == nullptr) return nullptr;
        // Each step undoes the earlier ones when it fails, so the tree copy sees either a complete
        // node or NULL and never has to free a half-built one.
        if (ZelStringConstructCopy(&n->key, &from->key) == nullptr) {
            ZelAllocatorDeallocate(allocator, n, sizeof(Node));
            return nullptr;
        }
        if (ZelPropertyValueConstructCopy(&n->value, &from->value) == nullptr) {
            ZelStringDestruct(&n->key);
            ZelAllocatorDeallocate(allocator, n, sizeof(Node));
            return nullptr;
        }
        return n;
    };
    if (!zel::tree::Copy(&out->root, src->root, clone, Release(out))) return false;
    out->size = src->size;
    return true;
}

// Moves a map record: the root's link points into the record.
void MoveMap(Map *to, Map *from)
{
    *to = *from;
    // A node's link is the address of the pointer that refers to it. Without this line the root
    // would still refer to the slot in the old record, and unlinking it would write there instead
    // of here.
    if (to->root != nullptr) to->root->link = &to->root;
    from->root = nullptr;
    from->size = 0;
}

// ---- Locking ----

class Lock {
public:
    // Locking changes the mutex even when the set is only read, hence the cast. The mutex is
    // recursive because locks nest: SetLocked takes it, Notify takes it again, and a listener may
    // call back into the same set on the same thread.
    explicit Lock(const ZelProperties *set) : mutex_(const_cast<ZelMutex *>(&set->mutex)) { ZelMutexLock(mutex_); }
    ~Lock() { ZelMutexUnlock(mutex_); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    ZelMutex *mutex_;
};

// ---- Notification ----

void Notify(ZelUint phase, ZelProperties *set, const ZelString *name, const ZelPropertyValue *oldValue,
            const ZelPropertyValue *newValue)
{
    Lock lock(set);
    if (ZelVector_ZelPropertyListenerEmpty(&set->listeners)) return;
    // Listeners run on a copy of the list, so that one may add or remove listeners.
    ZelVector_ZelPropertyListener copy;
    if (ZelVector_ZelPropertyListenerConstructCopy(&copy, &set->listeners) != nullptr) {
        // The copy fixes who is told in this round: a listener removed by an earlier one is still
        // called, and one added now waits for the next notification.
        for (ZelPropertyListener *l = copy.begin; l != copy.end; ++l) {
            if (l->phase == phase && (l->anyName || ZelStringEqual(&l->name, name)))
                l->callback(l, set, name, oldValue, newValue);
        }
        ZelVector_ZelPropertyListenerDestruct(&copy);
        return;
    }
    // Without room for a copy the listeners are still told, from the list itself, by position.
    for (ZelSizeT i = 0; i < ZelVector_ZelPropertyListenerSize(&set->listeners); ++i) {
        // Fetched anew on every step, and the size is read again too, since a callback may have
        // made the list move or shrink.
        ZelPropertyListener *l = ZelVector_ZelPropertyListenerAt(&set->listeners, i);
        if (l->phase == phase && (l->anyName || ZelStringEqual(&l->name, name)))
            l->callback(l, set, name, oldValue, newValue);
    }
}

// ---- The core operations ----

bool InsertEntry(std::string_view segment, ZelProperties *set, const ZelPropertyValue *value)
{
    ZelString key;
    // The key and the value are copied before anyone is told, so running out of memory here passes
    // without a notification.
    if (!MakeString(&key, segment, set->map.allocator)) return false;
    ZelPropertyValue copy;
    if (ZelPropertyValueConstructCopy(&copy, value) == nullptr) {
        ZelStringDestruct(&key);
        return false;
    }
    // The map does not hold the entry yet, so listeners get the local key, and NULL as the old
    // value.
    Notify(ZEL_PROPERTY_LISTENER_PHASE_BEFORE, set, &key, nullptr, value);
    Node *node = Insert(&set->map, &key, &copy);
    // Besides a refused allocation, this happens when a listener has just added the same key. The
    // BEFORE call then has no AFTER to match it.
    if (node == nullptr) {
        ZelPropertyValueDestruct(&copy);
        ZelStringDestruct(&key);
        return false;
    }
    // The node owns the key text now, so its copy of the key is the one to pass; the local one
    // must not be destructed on this path.
    Notify(ZEL_PROPERTY_LISTENER_PHASE_AFTER, set, &node->key, nullptr, value);
    return true;
}

// Splits a name into its first segment and the rest; false when the segment is empty.
struct Split {
    // Both views point into the name that was split, so that name must live as long as they are
    // used. The field end keeps the position of the separator, which lets a lookup tell a dot from
    // a bracket.
    std::string_view segment;
    std::string_view rest;
    bool more;
    std::size_t end;
};

bool SplitView(std::string_view n, bool stopAtBracket, const char *function, Split &out)
{
    if (n.empty()) return false;
    const std::size_t end = SegmentEnd(n, stopAtBracket);
    ZEL_ASSERT_TEXT(end <= n.size(), "psegNext >= pseg", function, kFile);
    // A name that starts with a separator, as in .a, has an empty first segment. A trailing dot is
    // caught one level down: a. splits into a and an empty rest, which then fails the test for an
    // empty name.
    if (end == 0) return false;
    out.segment = n.substr(0, end);
    out.more = end < n.size();
    out.rest = out.more ? n.substr(end + 1) : std::string_view();
    out.end = end;
    return true;
}

bool SplitName(const ZelString *name, bool stopAtBracket, const char *function, Split &out)
{
    return SplitView(View(name), stopAtBracket, function, out);
}

// A lookup reads the name where it stands, nested segments included: it needs no memory, so a
// value is found whatever the allocator can give at that moment (a job looking up what it works
// on must not find nothing because a copy of the name was refused). The set is locked.
ZelPropertyValue *GetPropertyView(std::string_view name, ZelProperties *set, ZelInt depth)
{
    if (depth >= kMaxDepth) return nullptr;
    Split s;
    if (!SplitView(name, true, "ZelPropertiesGetProperty_", s)) return nullptr;
    // A bracket ends the segment but leads nowhere: looking up a[0] gives NULL even if a holds a
    // vector. Elements are reached through ZelPropertyValueGetVector.
    if (s.more && name[s.end] == '[') return nullptr;
    Node *present = Find(&set->map, s.segment);
    if (present == nullptr) return nullptr;
    if (!s.more) return &present->value;
    if (present->value.type != ZEL_PROPERTY_TYPE_properties) return nullptr;
    ZelProperties *child = present->value.value.propertiesValue;
    // The parent stays locked while its child is locked, and the locks go as the recursion
    // returns. Removal takes them in the same order, outer set first; code that locked a child
    // before its parent could deadlock with either.
    Lock lock(child);
    return GetPropertyView(s.rest, child, depth + 1);
}

} // namespace

// The vector functions for both element types are made here out of the traits above, so a change
// in Copy, Assign or Destroy reaches every vector of values and every listener list.
ZEL_VECTOR_DEFINE(ZelPropertyValue, ValueTraits, "Os/ZelProperties")
ZEL_VECTOR_DEFINE(ZelPropertyListener, ListenerTraits, "Os/ZelProperties")

static_assert(sizeof(ZelPropertyValueVectorWords_) == sizeof(ZelVector_ZelPropertyValue));
// VectorOf reads the payload words through the real vector type, so the build must stop if a field
// moves.
static_assert(offsetof(ZelPropertyValueVectorWords_, begin) == offsetof(ZelVector_ZelPropertyValue, begin));
static_assert(offsetof(ZelPropertyValueVectorWords_, capEnd) == offsetof(ZelVector_ZelPropertyValue, capEnd));

extern "C" {

// ---- Values ----

#define ZEL_PROPERTY_SCALAR_CONSTRUCTOR(Name, CType, Tag, Member)                                  \
    ZelPropertyValue *ZelPropertyValueConstruct##Name(ZelPropertyValue *v, CType value, ZelBool writable) \
    {                                                                                              \
        std::memset(v, 0, sizeof *v);                                                              \
        v->writable = writable ? 1 : 0;                                                            \
        v->type = Tag;                                                                             \
        v->value.Member = value;                                                                   \
        return v;                                                                                  \
    }

// These constructors cannot fail. The whole record is cleared first, so a narrow member such as a
// bool leaves no undefined bytes in the payload, which CopyPayload later copies as a whole.
ZEL_PROPERTY_SCALAR_CONSTRUCTOR(Bool, ZelBool, ZEL_PROPERTY_TYPE_bool, boolValue)
ZEL_PROPERTY_SCALAR_CONSTRUCTOR(Int, ZelInt, ZEL_PROPERTY_TYPE_int, intValue)
ZEL_PROPERTY_SCALAR_CONSTRUCTOR(Uint, ZelUint, ZEL_PROPERTY_TYPE_uint, uintValue)
ZEL_PROPERTY_SCALAR_CONSTRUCTOR(SizeT, ZelSizeT, ZEL_PROPERTY_TYPE_size_t, sizeTValue)
ZEL_PROPERTY_SCALAR_CONSTRUCTOR(Float64, ZelFloat64, ZEL_PROPERTY_TYPE_float64, float64Value)
ZEL_PROPERTY_SCALAR_CONSTRUCTOR(Int64, ZelInt64, ZEL_PROPERTY_TYPE_int64, int64Value)
ZEL_PROPERTY_SCALAR_CONSTRUCTOR(VoidPtr, void *, ZEL_PROPERTY_TYPE_ptr, ptrValue)

ZelPropertyValue *ZelPropertyValueConstructString(ZelPropertyValue *v, const ZelString *value, ZelBool writable)
{
    // In this and the other constructors that can fail, the flag and tag are already set when the
    // payload copy fails. A NULL result therefore means that the record holds nothing and must not
    // be destructed.
    v->writable = writable ? 1 : 0;
    v->type = ZEL_PROPERTY_TYPE_string;
    return ZelStringConstructCopy(&v->value.stringValue, value) != nullptr ? v : nullptr;
}

ZelPropertyValue *ZelPropertyValueConstructCStr(ZelPropertyValue *v, const char *value, ZelBool writable,
                                                ZelAllocator *allocator)
{
    v->writable = writable ? 1 : 0;
    v->type = ZEL_PROPERTY_TYPE_string;
    return ZelStringConstructCStr(&v->value.stringValue, value, allocator) != nullptr ? v : nullptr;
}

// Takes a deep copy, so the caller keeps its own set and later changes to either are not seen in
// the other.
ZelPropertyValue *ZelPropertyValueConstructProperties(ZelPropertyValue *v, const ZelProperties *value,
                                                      ZelBool writable)
{
    v->writable = writable ? 1 : 0;
    v->type = ZEL_PROPERTY_TYPE_properties;
    v->value.propertiesValue = NewSetCopy(value);
    return v->value.propertiesValue != nullptr ? v : nullptr;
}

ZelPropertyValue *ZelPropertyValueConstructVector(ZelPropertyValue *v, const ZelVector_ZelPropertyValue *value,
                                                  ZelBool writable)
{
    v->writable = writable ? 1 : 0;
    v->type = ZEL_PROPERTY_TYPE_vector;
    return ZelVector_ZelPropertyValueConstructCopy(VectorOf(v), value) != nullptr ? v : nullptr;
}

ZelPropertyValue *ZelPropertyValueConstructSharedPtr(ZelPropertyValue *v, const ZelSharedPtr *value,
                                                     ZelBool writable)
{
    v->writable = writable ? 1 : 0;
    v->type = ZEL_PROPERTY_TYPE_shared_ptr;
    ZelSharedPtrConstructCopy(&v->value.sharedPtrValue, value);
    return v;
}

// Takes a shared pointer but stores only a weak reference made from it, so the two need different
// releases; the tag is what decides between them in ReleasePayload.
ZelPropertyValue *ZelPropertyValueConstructWeakPtr(ZelPropertyValue *v, const ZelSharedPtr *value, ZelBool writable)
{
    v->writable = writable ? 1 : 0;
    v->type = ZEL_PROPERTY_TYPE_weak_ptr;
    ZelWeakPtrConstructFromShared(&v->value.weakPtrValue, value);
    return v;
}

// The writable flag is copied along with the contents, unlike in ZelPropertyValueAssign, where the
// target keeps its own.
ZelPropertyValue *ZelPropertyValueConstructCopy(ZelPropertyValue *v, const ZelPropertyValue *other)
{
    v->writable = other->writable;
    v->type = other->type;
    return CopyPayload(v, other) ? v : nullptr;
}

ZelPropertyValue *ZelPropertyValueAssign(ZelPropertyValue *v, const ZelPropertyValue *other)
{
    // A read-only target is refused before anything else, even when source and target are the same
    // record.
    if (!v->writable) return nullptr;
    if (v == other) return v;
    if (v->type == other->type) {
        switch (v->type) {
        case ZEL_PROPERTY_TYPE_string:
            return ZelStringAssign(&v->value.stringValue, &other->value.stringValue) != nullptr ? v : nullptr;
        // The set object stays where it is and only its contents are exchanged, so a pointer from
        // ZelPropertyValueGetProperties remains good, while pointers to values inside that set do
        // not.
        case ZEL_PROPERTY_TYPE_properties:
            return ZelPropertiesAssign(v->value.propertiesValue, other->value.propertiesValue) != nullptr ? v
                                                                                                       : nullptr;
        case ZEL_PROPERTY_TYPE_vector: {
            // A deep copy first, so that a failure leaves the old contents whole.
            ZelVector_ZelPropertyValue copy;
            if (ZelVector_ZelPropertyValueConstructCopy(&copy, VectorOf(other)) == nullptr) return nullptr;
            // The source may be an element of this very vector and disappear here, which is why
            // only the copy is read from now on.
            ZelVector_ZelPropertyValueDestruct(VectorOf(v));
            *VectorOf(v) = copy;
            return v;
        }
        case ZEL_PROPERTY_TYPE_weak_ptr:
            // Both sides already refer to the same counted object, so the words are enough and the
            // reference held by the target carries over. Otherwise the new reference is taken
            // before the old one is released.
            if (v->value.weakPtrValue.ref == other->value.weakPtrValue.ref) {
                v->value.weakPtrValue = other->value.weakPtrValue;
            } else {
                // Holds a weak reference in spite of its type. It passes to the value below and is
                // not released here.
                ZelSharedPtr copy;
                ZelWeakPtrConstructCopy(&copy, &other->value.weakPtrValue);
                ZelWeakPtrRelease(&v->value.weakPtrValue, "ZelPropertyValueAssign");
                v->value.weakPtrValue = copy;
            }
            return v;
        case ZEL_PROPERTY_TYPE_shared_ptr:
            ZelSharedPtrAssign(&v->value.sharedPtrValue, &other->value.sharedPtrValue);
            return v;
        default:
            if (v->type <= ZEL_PROPERTY_TYPE_ptr) v->value = other->value;
            return v;
        }
    }
    // Another tag: the copy is made before the old payload goes, so that a failure leaves the
    // value as it was and a source that lives inside the old payload is still there to copy.
    ZelPropertyValue copy;
    // The target keeps its own flag, so setting an existing entry anew never changes whether it is
    // writable; the flag given to a setter counts only when the entry is created.
    copy.writable = v->writable;
    copy.type = other->type;
    if (!CopyPayload(&copy, other)) return nullptr;
    ReleasePayload(v);
    *v = copy; // nothing points into a value record itself: its words move as they are
    return v;
}

void ZelPropertyValueDestruct(ZelPropertyValue *v)
{
    if (HasPayloadToRelease(v->type)) ReleasePayload(v);
}

ZelUint ZelPropertyValueGetType(const ZelPropertyValue *v) { return v->type; }

#define ZEL_PROPERTY_POINTER_GETTER(Name, CType, Tag, Member)                                      \
    CType *ZelPropertyValueGet##Name(ZelPropertyValue *v)                                          \
    {                                                                                              \
        return v->type == Tag ? &v->value.Member : nullptr;                                        \
    }

// The pointers lead into the record and are valid only while it stays in place with the same tag.
// There is no conversion: asking an int value for a uint gives NULL. Writing through such a
// pointer consults no writable flag and calls no listener.
ZEL_PROPERTY_POINTER_GETTER(BoolPtr, ZelBool, ZEL_PROPERTY_TYPE_bool, boolValue)
ZEL_PROPERTY_POINTER_GETTER(IntPtr, ZelInt, ZEL_PROPERTY_TYPE_int, intValue)
ZEL_PROPERTY_POINTER_GETTER(UintPtr, ZelUint, ZEL_PROPERTY_TYPE_uint, uintValue)
ZEL_PROPERTY_POINTER_GETTER(Float32Ptr, ZelFloat32, ZEL_PROPERTY_TYPE_float32, float32Value)
ZEL_PROPERTY_POINTER_GETTER(Float64Ptr, ZelFloat64, ZEL_PROPERTY_TYPE_float64, float64Value)
ZEL_PROPERTY_POINTER_GETTER(String, ZelString, ZEL_PROPERTY_TYPE_string, stringValue)

ZelProperties *ZelPropertyValueGetProperties(ZelPropertyValue *v)
{
    return v->type == ZEL_PROPERTY_TYPE_properties ? v->value.propertiesValue : nullptr;
}

ZelVector_ZelPropertyValue *ZelPropertyValueGetVector(ZelPropertyValue *v)
{
    return v->type == ZEL_PROPERTY_TYPE_vector ? VectorOf(v) : nullptr;
}

#define ZEL_PROPERTY_COPY_GETTER(Name, CType, Tag, Member)                                         \
    CType *ZelPropertyValueGet##Name(const ZelPropertyValue *v, CType *out)                        \
    {                                                                                              \
        if (v->type != Tag) return nullptr;                                                        \
        *out = v->value.Member;                                                                    \
        return out;                                                                                \
    }

// On another tag the result is NULL and out is left untouched, so the caller must test the result
// before reading it.
ZEL_PROPERTY_COPY_GETTER(Bool, ZelBool, ZEL_PROPERTY_TYPE_bool, boolValue)
ZEL_PROPERTY_COPY_GETTER(Int, ZelInt, ZEL_PROPERTY_TYPE_int, intValue)
ZEL_PROPERTY_COPY_GETTER(Uint, ZelUint, ZEL_PROPERTY_TYPE_uint, uintValue)
ZEL_PROPERTY_COPY_GETTER(SizeT, ZelSizeT, ZEL_PROPERTY_TYPE_size_t, sizeTValue)
ZEL_PROPERTY_COPY_GETTER(Int64, ZelInt64, ZEL_PROPERTY_TYPE_int64, int64Value)

ZelString *ZelPropertyValueGetStringCopy(const ZelPropertyValue *v, ZelString *out)
{
    if (v->type != ZEL_PROPERTY_TYPE_string) return nullptr;
    // Assigns rather than constructs, so out must already be a constructed string.
    return ZelStringAssign(out, &v->value.stringValue);
}

// ---- Sets ----

ZelProperties *ZelPropertiesConstruct(ZelProperties *set, ZelAllocator *allocator)
{
    // The only step that can fail comes first, so a NULL result leaves nothing to undo.
    if (ZelMutexConstruct(&set->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    set->map.root = nullptr;
    set->map.size = 0;
    set->map.allocator = allocator;
    ZelVector_ZelPropertyListenerConstruct(&set->listeners, allocator);
    return set;
}

ZelProperties *ZelPropertiesConstructCopy(ZelProperties *set, const ZelProperties *other)
{
    // Held until the end, so that entries and listeners come from the same state of the source.
    // The new set needs no lock, as nobody else can know it yet.
    Lock lock(other);
    if (!CopyMap(&set->map, &other->map)) return nullptr;
    if (ZelVector_ZelPropertyListenerConstructCopy(&set->listeners, &other->listeners) == nullptr) {
        DestroyTree(&set->map, set->map.root);
        return nullptr;
    }
    // Made last; a failure here undoes the listeners and then the tree, the reverse of the order
    // in which they were built.
    if (ZelMutexConstruct(&set->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelVector_ZelPropertyListenerDestruct(&set->listeners);
        DestroyTree(&set->map, set->map.root);
        return nullptr;
    }
    return set;
}

ZelProperties *ZelPropertiesAssign(ZelProperties *set, const ZelProperties *other)
{
    if (set == other) return set;
    Lock lock(set);
    // Both copies are made before anything of the destination goes, so that a failure leaves
    // it whole and a source nested inside the destination is still there to copy.
    Map copy;
    if (!CopyMap(&copy, &other->map)) return nullptr;
    ZelVector_ZelPropertyListener listeners;
    if (ZelVector_ZelPropertyListenerConstructCopy(&listeners, &other->listeners) == nullptr) {
        DestroyTree(&copy, copy.root);
        return nullptr;
    }
    Map old;
    // The old tree leaves together with its allocator, so its nodes are freed where they came
    // from.
    MoveMap(&old, &set->map);
    MoveMap(&set->map, &copy);
    // By now the set holds its new entries. That order matters, since destroying old nested sets
    // may call listeners, which would otherwise meet a tree that is half gone. The set's own
    // listeners hear nothing of an assignment.
    DestroyTree(&old, old.root);
    ZelVector_ZelPropertyListenerDestruct(&set->listeners);
    set->listeners = listeners;
    return set;
}

void ZelPropertiesDestruct(ZelProperties *set)
{
    {
        // The surrounding block ends before the mutex is destroyed, so that the lock is released
        // while the mutex still exists. Entries go one at a time by the ordinary removal, which
        // tells the listeners about each.
        Lock lock(set);
        while (set->map.root != nullptr) {
            Node *first = First(&set->map);
            ZelString name;
            const std::size_t before = set->map.size;
            // Removal needs a name that outlives the entry: the AFTER notification uses it once
            // the node and its key are freed.
            if (ZelStringConstructCopy(&name, &first->key) != nullptr) {
                ZelPropertiesRemoveProperty_(&name, set, true, 0);
                ZelStringDestruct(&name);
            }
            // A name that cannot be copied (or removed) still goes, unannounced.
            if (set->map.size == before) Erase(&set->map, First(&set->map));
        }
        ZelVector_ZelPropertyListenerDestruct(&set->listeners);
    }
    ZelMutexDestruct(&set->mutex);
}

ZelAllocator *ZelPropertiesGetAllocator(const ZelProperties *set) { return set->map.allocator; }

// Listeners are not compared with those already there, so one added twice is called twice.
ZelBool ZelPropertiesAddListener(ZelProperties *set, const ZelPropertyListener *listener)
{
    Lock lock(set);
    return ZelVector_ZelPropertyListenerPushBack(&set->listeners, listener);
}

ZelBool ZelPropertiesRemoveListener(ZelProperties *set, ZelPropertyListenerCallback callback, void *context)
{
    Lock lock(set);
    bool found = false;
    for (ZelPropertyListener *l = set->listeners.begin; l != set->listeners.end;) {
        // Phase and name play no part: a callback registered for both phases with the same context
        // loses both entries in one call.
        if (l->callback == callback && l->context == context) {
            // The erase gives the position to go on from, so the pointer is not advanced in this
            // branch; doing so would skip an element.
            l = ZelVector_ZelPropertyListenerErase(&set->listeners, l);
            found = true;
        } else {
            ++l;
        }
    }
    return found;
}

// Places a value under a dotted name, one level per call. For a.b in an empty set, the call makes
// a temporary set, lets itself set b in it, and inserts a copy of that set as a. On failure at a
// lower level this set is not touched.
ZelBool ZelPropertiesSetProperty_(const ZelString *name, ZelProperties *set, const ZelPropertyValue *value,
                                  ZelBool replace, ZelInt depth)
{
    if (depth >= kMaxDepth) return false;
    Split s;
    if (!SplitName(name, false, "ZelPropertiesSetProperty_", s)) return false;
    ZelAllocator *allocator = set->map.allocator;
    Node *present = Find(&set->map, s.segment);

    // The common case of a new, undotted name ends here, without a string for the rest.
    if (present == nullptr && !s.more) return InsertEntry(s.segment, set, value);

    ZelString rest;
    // The rest is constructed only for a name with more segments, so every path below that may be
    // reached without one has to test s.more before destructing it.
    if (s.more && !MakeString(&rest, s.rest, allocator)) return false;

    // A missing entry with a single segment has already returned, so here there is always a rest,
    // and it can be destructed without a test.
    if (present == nullptr) {
        ZelProperties temp;
        if (ZelPropertiesConstruct(&temp, allocator) == nullptr) {
            ZelStringDestruct(&rest);
            return false;
        }
        bool ok = ZelPropertiesSetProperty_(&rest, &temp, value, replace, depth + 1);
        if (ok) {
            ZelPropertyValue nested;
            // Sets made along the way are always writable, whatever the flag of the value; with a
            // read-only set at a, nothing more could be added under a.
            ok = ZelPropertyValueConstructProperties(&nested, &temp, true) != nullptr;
            if (ok) {
                ok = InsertEntry(s.segment, set, &nested);
                ZelPropertyValueDestruct(&nested);
            }
        }
        ZelPropertiesDestruct(&temp);
        ZelStringDestruct(&rest);
        return ok;
    }

    // A read-only entry also protects everything below it: if a is read-only, setting a.b fails
    // just as setting a does.
    if (!present->value.writable) {
        if (s.more) ZelStringDestruct(&rest);
        return false;
    }

    if (!s.more) {
        // Without replace only the last segment must be new: with a.b present, adding a.c succeeds
        // and adding a.b again fails.
        if (!replace) return false;
        Notify(ZEL_PROPERTY_LISTENER_PHASE_BEFORE, set, name, &present->value, value);
        // A listener may have changed the map: the entry is looked up again.
        present = Find(&set->map, s.segment);
        if (present == nullptr || ZelPropertyValueAssign(&present->value, value) == nullptr) return false;
        // The old contents have been overwritten by now, so the new value is passed in both
        // places. Only the BEFORE call can show what was there.
        Notify(ZEL_PROPERTY_LISTENER_PHASE_AFTER, set, name, value, value);
        return true;
    }

    // A value inside a nested set: the nested set is rebuilt from a copy that takes the change.
    ZelProperties temp;
    if (ZelPropertiesConstruct(&temp, allocator) == nullptr) {
        ZelStringDestruct(&rest);
        return false;
    }
    bool ok = true;
    // A value that is not a set leaves temp empty and is then replaced by a set: with a holding 5,
    // setting a.b turns a into a set with the single entry b. An existing set is copied together
    // with its listeners, so those hear of the inner change on the copy.
    if (present->value.type == ZEL_PROPERTY_TYPE_properties)
        ok = ZelPropertiesAssign(&temp, present->value.value.propertiesValue) != nullptr;
    if (ok) {
        Lock lock(&temp);
        ok = ZelPropertiesSetProperty_(&rest, &temp, value, replace, depth + 1);
    }
    if (ok) {
        ZelPropertyValue nested;
        ok = ZelPropertyValueConstructProperties(&nested, &temp, true) != nullptr;
        if (ok) {
            // The name is the path as this set sees it, but the values are the whole sets before
            // and after. A listener for a is therefore told when a.b first creates a, under the
            // name a, yet not when a.b changes later, as that is announced as a.b.
            Notify(ZEL_PROPERTY_LISTENER_PHASE_BEFORE, set, name, &present->value, &nested);
            present = Find(&set->map, s.segment);
            // Assigning to the nested set rebuilds all its entries, so after setting a.b an
            // earlier pointer to a.c is no longer valid.
            ok = present != nullptr && ZelPropertyValueAssign(&present->value, &nested) != nullptr;
            if (ok) Notify(ZEL_PROPERTY_LISTENER_PHASE_AFTER, set, name, &nested, &nested);
            ZelPropertyValueDestruct(&nested);
        }
    }
    ZelPropertiesDestruct(&temp);
    ZelStringDestruct(&rest);
    return ok;
}

ZelPropertyValue *ZelPropertiesGetProperty_(const ZelString *name, ZelProperties *set, ZelInt depth)
{
    return name != nullptr ? GetPropertyView(View(name), set, depth) : nullptr;
}

// Removes the entry at the end of a dotted name; with prune, sets that are left empty on the way
// go too. From a set holding only a.b, removing a.b leaves an empty set at a without prune and
// nothing with it. The writable flag is not consulted, which lets ZelPropertiesDestruct clear
// read-only entries this way.
ZelBool ZelPropertiesRemoveProperty_(const ZelString *name, ZelProperties *set, ZelBool prune, ZelInt depth)
{
    Split s;
    if (!SplitName(name, false, "ZelPropertiesRemoveProperty_", s)) return false;
    Node *present = Find(&set->map, s.segment);
    if (present == nullptr) return false;
    if (!s.more) {
        Notify(ZEL_PROPERTY_LISTENER_PHASE_BEFORE, set, name, &present->value, nullptr);
        // A listener may have changed the map: the entry is looked up again.
        present = Find(&set->map, s.segment);
        // A listener may have removed the entry itself; the AFTER call and the result are the same
        // in that case.
        if (present != nullptr) Erase(&set->map, present);
        Notify(ZEL_PROPERTY_LISTENER_PHASE_AFTER, set, name, nullptr, nullptr);
        return true;
    }
    if (present->value.type != ZEL_PROPERTY_TYPE_properties) return false;
    ZelString rest;
    if (!MakeString(&rest, s.rest, set->map.allocator)) return false;
    ZelProperties *child = present->value.value.propertiesValue;
    bool removed;
    bool empty;
    {
        Lock lock(child);
        // Works on the nested set in place, unlike setting. Its own listeners hear of the removal
        // under the shorter name; those of this set are told only if the nested set is pruned
        // below.
        removed = ZelPropertiesRemoveProperty_(&rest, child, prune, depth + 1);
        empty = child->map.size == 0;
    }
    ZelStringDestruct(&rest);
    // Looks at emptiness alone, so a nested set that was empty from the start is pruned as well,
    // although the result is then false because no entry was found.
    if (prune && empty) {
        Notify(ZEL_PROPERTY_LISTENER_PHASE_BEFORE, set, name, &present->value, nullptr);
        present = Find(&set->map, s.segment);
        if (present != nullptr) Erase(&set->map, present);
        Notify(ZEL_PROPERTY_LISTENER_PHASE_AFTER, set, name, nullptr, nullptr);
    }
    return removed;
}

// Gives the keys of this level only, in ascending byte order; a nested set appears as one name.
ZelBool ZelPropertiesGetNames(ZelProperties *set, ZelVector_ZelString *names)
{
    Lock lock(set);
    for (Node *n = First(&set->map); n != nullptr; n = Next(n)) {
        if (!ZelStringVectorPushBack(names, &n->key)) {
            // Names are appended to what the vector already holds, but a failure clears all of it,
            // earlier contents included.
            ZelStringVectorClear(names);
            return false;
        }
    }
    return true;
}

} // extern "C"

// ---- The public operations ----

namespace {

// A zero-terminated name as a string on the set's allocator, for the length of a call.
class CName {
public:
    // A NULL name and a failed copy look alike afterwards: get() returns NULL, and the setters and
    // the removal answer that with false.
    CName(const ZelProperties *set, const char *name)
        : ok_(name != nullptr && ZelStringConstructCStr(&s_, name, set->map.allocator) != nullptr)
    {
    }
    ~CName()
    {
        if (ok_) ZelStringDestruct(&s_);
    }
    CName(const CName &) = delete;
    CName &operator=(const CName &) = delete;
    const ZelString *get() const { return ok_ ? &s_ : nullptr; }

private:
    // Constructed by the initialiser of ok_, so it stays declared before it, as members are
    // initialised in the order of their declaration.
    ZelString s_;
    bool ok_;
};

// One lock covers the whole change with its notifications, so other threads that lock the set see
// either the state before or the finished one.
bool SetLocked(ZelProperties *set, const ZelString *name, const ZelPropertyValue *value, bool replace)
{
    if (name == nullptr || value == nullptr) return false;
    Lock lock(set);
    return ZelPropertiesSetProperty_(name, set, value, replace, 0);
}

// The lock ends with the call, but the pointer leads into the tree. It is good only until the
// entry is replaced or removed, and callers sharing the set between threads must arrange for that
// themselves.
ZelPropertyValue *GetLocked(ZelProperties *set, const ZelString *name)
{
    if (name == nullptr) return nullptr;
    Lock lock(set);
    return ZelPropertiesGetProperty_(name, set, 0);
}

// Has its own way to GetPropertyView instead of going through CName, which would need memory for a
// copy of the name.
ZelPropertyValue *GetLocked(ZelProperties *set, const char *name)
{
    if (name == nullptr) return nullptr;
    Lock lock(set);
    return GetPropertyView(name, set, 0);
}

// Sets a value built by `build` (which returns the value or NULL) and destroys it after.
template <typename Build>
bool SetBuilt(ZelProperties *set, const ZelString *name, bool replace, Build &&build)
{
    if (name == nullptr) return false;
    ZelPropertyValue v;
    // A failed build holds nothing, so there is nothing to destruct. After a successful one the
    // value is destroyed whether or not it could be set, since the set keeps a copy of its own.
    if (build(&v) == nullptr) return false;
    const bool ok = SetLocked(set, name, &v, replace);
    ZelPropertyValueDestruct(&v);
    return ok;
}

// Joins the two ways a typed lookup can miss, no such entry and an entry of another type; both
// give NULL, and the caller cannot tell them apart.
template <typename T>
T *PayloadIf(ZelPropertyValue *v, ZelUint type, T ZelPropertyPayload::*member)
{
    return v != nullptr && v->type == type ? &(v->value.*member) : nullptr;
}

} // namespace

extern "C" {

ZelBool ZelPropertiesSetPropertyCStr(ZelProperties *set, const char *name, const ZelPropertyValue *value)
{
    CName n(set, name);
    return SetLocked(set, n.get(), value, true);
}

// Fails when the name is already present, where ZelPropertiesSetPropertyCStr would replace the
// value.
ZelBool ZelPropertiesAddPropertyCStr(ZelProperties *set, const char *name, const ZelPropertyValue *value)
{
    CName n(set, name);
    return SetLocked(set, n.get(), value, false);
}

// Passes false for prune, so a nested set emptied by this call stays behind as an empty set.
ZelBool ZelPropertiesRemovePropertyCStr(ZelProperties *set, const char *name)
{
    CName n(set, name);
    if (n.get() == nullptr) return false;
    Lock lock(set);
    return ZelPropertiesRemoveProperty_(n.get(), set, false, 0);
}

ZelPropertyValue *ZelPropertiesGetProperty(ZelProperties *set, const ZelString *name)
{
    return GetLocked(set, name);
}

ZelPropertyValue *ZelPropertiesGetPropertyCStr(ZelProperties *set, const char *name)
{
    return GetLocked(set, name);
}

const ZelPropertyValue *ZelPropertiesGetPropertyConstCStr(const ZelProperties *set, const char *name)
{
    return GetLocked(const_cast<ZelProperties *>(set), name);
}

ZelBool ZelPropertiesSetBool(ZelProperties *set, const ZelString *name, ZelBool value, ZelBool writable)
{
    return SetBuilt(set, name, true, [&](ZelPropertyValue *v) { return ZelPropertyValueConstructBool(v, value, writable); });
}

ZelBool ZelPropertiesSetInt(ZelProperties *set, const ZelString *name, ZelInt value, ZelBool writable)
{
    return SetBuilt(set, name, true, [&](ZelPropertyValue *v) { return ZelPropertyValueConstructInt(v, value, writable); });
}

ZelBool ZelPropertiesSetFloat64(ZelProperties *set, const ZelString *name, ZelFloat64 value, ZelBool writable)
{
    return SetBuilt(set, name, true,
                    [&](ZelPropertyValue *v) { return ZelPropertyValueConstructFloat64(v, value, writable); });
}

ZelBool ZelPropertiesSetString(ZelProperties *set, const ZelString *name, const ZelString *value, ZelBool writable)
{
    return SetBuilt(set, name, true,
                    [&](ZelPropertyValue *v) { return ZelPropertyValueConstructString(v, value, writable); });
}

ZelBool ZelPropertiesSetIntCStr(ZelProperties *set, const char *name, ZelInt value, ZelBool writable)
{
    CName n(set, name);
    // The name may be NULL here if it could not be copied; SetBuilt tests for that before it
    // builds the value.
    return ZelPropertiesSetInt(set, n.get(), value, writable);
}

ZelBool ZelPropertiesSetUintCStr(ZelProperties *set, const char *name, ZelUint value, ZelBool writable)
{
    CName n(set, name);
    return SetBuilt(set, n.get(), true,
                    [&](ZelPropertyValue *v) { return ZelPropertyValueConstructUint(v, value, writable); });
}

ZelBool ZelPropertiesSetSizeTCStr(ZelProperties *set, const char *name, ZelSizeT value, ZelBool writable)
{
    CName n(set, name);
    return SetBuilt(set, n.get(), true,
                    [&](ZelPropertyValue *v) { return ZelPropertyValueConstructSizeT(v, value, writable); });
}

ZelBool ZelPropertiesSetVoidPtrCStr(ZelProperties *set, const char *name, void *value, ZelBool writable)
{
    CName n(set, name);
    return SetBuilt(set, n.get(), true,
                    [&](ZelPropertyValue *v) { return ZelPropertyValueConstructVoidPtr(v, value, writable); });
}

ZelBool ZelPropertiesSetSharedPtrCStr(ZelProperties *set, const char *name, const ZelSharedPtr *value,
                                      ZelBool writable)
{
    CName n(set, name);
    return SetBuilt(set, n.get(), true,
                    [&](ZelPropertyValue *v) { return ZelPropertyValueConstructSharedPtr(v, value, writable); });
}

ZelBool ZelPropertiesSetVectorCStr(ZelProperties *set, const char *name, const ZelVector_ZelPropertyValue *value,
                                   ZelBool writable)
{
    CName n(set, name);
    // With false for replace, this call only adds: if the name exists already it returns false and
    // the old value stays.
    return SetBuilt(set, n.get(), false,
                    [&](ZelPropertyValue *v) { return ZelPropertyValueConstructVector(v, value, writable); });
}

ZelString *ZelPropertiesGetString(ZelProperties *set, const ZelString *name)
{
    // Gives the stored string itself, not a copy, so a change made through it appears in the set
    // without a notification.
    return PayloadIf(GetLocked(set, name), ZEL_PROPERTY_TYPE_string, &ZelPropertyPayload::stringValue);
}

ZelInt *ZelPropertiesGetIntCStr(ZelProperties *set, const char *name)
{
    return PayloadIf(GetLocked(set, name), ZEL_PROPERTY_TYPE_int, &ZelPropertyPayload::intValue);
}

ZelUint *ZelPropertiesGetUintCStr(ZelProperties *set, const char *name)
{
    return PayloadIf(GetLocked(set, name), ZEL_PROPERTY_TYPE_uint, &ZelPropertyPayload::uintValue);
}

ZelSizeT *ZelPropertiesGetSizeTCStr(ZelProperties *set, const char *name)
{
    return PayloadIf(GetLocked(set, name), ZEL_PROPERTY_TYPE_size_t, &ZelPropertyPayload::sizeTValue);
}

ZelFloat64 *ZelPropertiesGetFloat64CStr(ZelProperties *set, const char *name)
{
    return PayloadIf(GetLocked(set, name), ZEL_PROPERTY_TYPE_float64, &ZelPropertyPayload::float64Value);
}

void **ZelPropertiesGetVoidPtrCStr(ZelProperties *set, const char *name)
{
    return PayloadIf(GetLocked(set, name), ZEL_PROPERTY_TYPE_ptr, &ZelPropertyPayload::ptrValue);
}

ZelSharedPtr *ZelPropertiesGetSharedPtrCStr(ZelProperties *set, const char *name)
{
    return PayloadIf(GetLocked(set, name), ZEL_PROPERTY_TYPE_shared_ptr, &ZelPropertyPayload::sharedPtrValue);
}

// The nested set still belongs to its entry and must not be destructed by the caller. It has its
// own mutex and listeners and knows nothing of the outer set, whose listeners do not hear of
// changes made through this pointer.
ZelProperties *ZelPropertiesGetPropertiesCStr(ZelProperties *set, const char *name)
{
    ZelPropertyValue *v = GetLocked(set, name);
    return v != nullptr && v->type == ZEL_PROPERTY_TYPE_properties ? v->value.propertiesValue : nullptr;
}

} // extern "C"
