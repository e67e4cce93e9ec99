/*
 * Builds, reads, changes and deep-copies the handles for search field descriptions, result records
 * and their fields. A handle is a shared pointer to a record, so code that writes either works on
 * a handle it has just built or calls an Unshare_ operation first. Constructors go through one
 * build-or-destroy helper and leave nothing to release when they fail. Deep copies work from the
 * outside in: the new handle is made private, then its member handles, then the nested elements
 * are replaced by deep copies of themselves, so records and fields call each other down the tree.
 */
#include "Signaling/ZelSearchQuery.h"

namespace {

// The record of a handle, for writing; only after the handle was made private.
template <class Impl, class Handle>
Impl *Mutable(Handle *h)
{
    // The cast is unchecked: the caller must name the Impl that belongs to this handle type.
    return static_cast<Impl *>(ZelSharedPtrGet(&h->sp));
}

// The reading counterpart of Mutable. Its const result keeps a getter from writing to a record
// that other handles may share, so no unshare is needed before it.
template <class Impl, class Handle>
const Impl *Record(const Handle *h)
{
    return static_cast<const Impl *>(ZelSharedPtrGet(&h->sp));
}

// Optional members have one presence bit each, 32 to a word: bit 3 is bit 3 of word 0, bit 33
// would be bit 1 of word 1. The shift binds tighter than the mask, so exactly one bit is tested.
// The bit must lie inside the record's array, as the range is not checked.
bool Present(const ZelUint32 *presence, unsigned bit) { return (presence[bit / 32] >> (bit % 32) & 1u) != 0; }

// Builds a handle with Make(handle) and destroys it when Make fails.
template <class Handle, class Ctor, class Dtor, class Make>
Handle *Build(Handle *h, ZelAllocator *a, Ctor ctor, Dtor dtor, Make make)
{
    // A failed constructor leaves no handle, so the destructor is owed only from here on.
    if (ctor(h, a) == nullptr) return nullptr;
    // The handle comes straight from its constructor, which is why the callers' lambdas use
    // Mutable without an unshare.
    if (!make(h)) {
        dtor(h);
        return nullptr;
    }
    return h;
}

// A new handle to the same record made private: the record's own members copied, its member
// handles still shared.
template <class Handle, class Copy, class Unshare, class Dtor>
bool PrivateCopy(Handle *copy, const Handle *source, Copy cc, Unshare unshare, Dtor dtor)
{
    if (cc(copy, source) == nullptr) return false;
    // Until this succeeds, copy and source refer to one record. If it fails, copy still holds its
    // reference and has to give it back.
    if (!unshare(copy)) {
        dtor(copy);
        return false;
    }
    return true;
}

// Replaces every element of a vector by a deep copy of itself.
template <class T, class DeepCopy, class Assign, class Dtor>
bool DeepenElements(T *begin, T *end, DeepCopy deep, Assign assign, Dtor dtor)
{
    // The slots are overwritten in place, so the vector must already belong to a private record.
    // An empty vector succeeds at once. After a failure part of the elements are deep and the rest
    // still shared; the callers then destroy the whole copy, which releases both kinds.
    for (T *e = begin; e != end; ++e) {
        T fresh;
        // When this fails, fresh was never built and must not be destroyed.
        if (deep(&fresh, e) == nullptr) return false;
        // The outcome is kept in ok because fresh has to be released whether or not the assignment
        // worked.
        const bool ok = assign(e, &fresh) != nullptr;
        dtor(&fresh);
        if (!ok) return false;
    }
    return true;
}

} // namespace

extern "C" {

ZelSearchFieldDescription *ZelSearchFieldDescriptionConstruct(ZelSearchFieldDescription *description, const ZelString *name,
                                                              const ZelString *desc, ZelSearchFieldDescriptionAttrsType type,
                                                              ZelAllocator *allocator)
{
    return Build(description, allocator, ZelSearchFieldDescriptionConstructDefault, ZelSearchFieldDescriptionDestruct,
                 [&](ZelSearchFieldDescription *d) {
                     ZelSearchFieldDescriptionAttrs *attrs = &Mutable<ZelSearchFieldDescriptionImpl>(d)->attributes;
                     // The chain stops at the first setter that fails, and Build then destroys the
                     // description together with whatever was already set.
                     return ZelSearchFieldDescriptionAttrsSetName(attrs, name) && ZelSearchFieldDescriptionAttrsSetDesc(attrs, desc) &&
                            ZelSearchFieldDescriptionAttrsSetType(attrs, &type);
                 });
}

ZelSearchFieldDescription *ZelSearchFieldDescriptionConstructCStr(ZelSearchFieldDescription *description, const char *name,
                                                                  const char *desc, ZelSearchFieldDescriptionAttrsType type,
                                                                  ZelAllocator *allocator)
{
    ZelString n, d;
    // A null text is read as the empty one, so the attribute is set rather than left absent.
    if (ZelStringConstructCStr(&n, name != nullptr ? name : "", allocator) == nullptr) return nullptr;
    if (ZelStringConstructCStr(&d, desc != nullptr ? desc : "", allocator) == nullptr) {
        ZelStringDestruct(&n);
        return nullptr;
    }
    ZelSearchFieldDescription *r = ZelSearchFieldDescriptionConstruct(description, &n, &d, type, allocator);
    // r may be null here; the two temporaries are released either way.
    ZelStringDestruct(&d);
    ZelStringDestruct(&n);
    return r;
}

const ZelBool *ZelSearchFieldDescriptionSetIsBool(ZelSearchFieldDescription *description, ZelBool isBool)
{
    // Without this the change would show through every handle that shares the record. It covers
    // only the description's own record; the attributes sit behind a handle of their own, whose
    // setter has to split them.
    if (!ZelSearchFieldDescriptionUnshare_(description)) return nullptr;
    ZelSearchFieldDescriptionAttrs *attrs = &Mutable<ZelSearchFieldDescriptionImpl>(description)->attributes;
    if (!ZelSearchFieldDescriptionAttrsSetIsBool(attrs, &isBool)) return nullptr;
    // The record is fetched again after the setter, since that call may have put a new one behind
    // attrs. The pointer leads into that record and is good only as long as the record lives.
    return &Mutable<ZelSearchFieldDescriptionAttrsImpl>(attrs)->isBool;
}

const ZelBool *ZelSearchFieldDescriptionGetIsBool(const ZelSearchFieldDescription *description)
{
    const auto *attrs = Record<ZelSearchFieldDescriptionAttrsImpl>(&Record<ZelSearchFieldDescriptionImpl>(description)->attributes);
    // Absent and false are different answers: a member never set gives null, a stored false gives
    // a pointer to false.
    return Present(attrs->presence, 3) ? &attrs->isBool : nullptr;
}

ZelSearchFieldDescription *ZelSearchFieldDescriptionDeepCopy(ZelSearchFieldDescription *copy, const ZelSearchFieldDescription *source)
{
    if (!PrivateCopy(copy, source, ZelSearchFieldDescriptionConstructCopy, ZelSearchFieldDescriptionUnshare_,
                     ZelSearchFieldDescriptionDestruct))
        return nullptr;
    auto *impl = Mutable<ZelSearchFieldDescriptionImpl>(copy);
    // After the first split these two member handles still refer to the source's records. The
    // content must be private before its vector is rewritten below.
    bool ok = ZelSearchFieldDescriptionAttrsUnshare_(&impl->attributes) && ZelSearchFieldDescriptionS0Unshare_(&impl->content);
    if (ok) {
        auto *s0 = Mutable<ZelSearchFieldDescriptionS0Impl>(&impl->content);
        // Recurses into the nested descriptions and ends where a description has none. A
        // description with two plain children makes three copies in all.
        ok = DeepenElements(s0->fielddescription.begin, s0->fielddescription.end, ZelSearchFieldDescriptionDeepCopy,
                            ZelSearchFieldDescriptionAssign, ZelSearchFieldDescriptionDestruct);
    }
    if (!ok) {
        // The copy is a complete handle even when only partly deepened, so one destruct releases
        // everything it reached.
        ZelSearchFieldDescriptionDestruct(copy);
        return nullptr;
    }
    return copy;
}

ZelSearchRecord *ZelSearchRecordConstruct(ZelSearchRecord *record, const ZelVector_ZelSearchRecordField *fields, ZelAllocator *allocator)
{
    return Build(record, allocator, ZelSearchRecordConstructDefault, ZelSearchRecordDestruct, [&](ZelSearchRecord *r) {
        return ZelSearchRecordS0SetRecordfield(&Mutable<ZelSearchRecordImpl>(r)->content, fields) != 0;
    });
}

const ZelVector_ZelSearchRecordField *ZelSearchRecordGetFields(const ZelSearchRecord *record)
{
    // The vector is lent, not copied: it belongs to the record and must not be used after the
    // record's last handle is gone.
    return &Record<ZelSearchRecordS0Impl>(&Record<ZelSearchRecordImpl>(record)->content)->recordfield;
}

ZelSearchRecord *ZelSearchRecordDeepCopy(ZelSearchRecord *copy, const ZelSearchRecord *source)
{
    if (!PrivateCopy(copy, source, ZelSearchRecordConstructCopy, ZelSearchRecordUnshare_, ZelSearchRecordDestruct)) return nullptr;
    auto *impl = Mutable<ZelSearchRecordImpl>(copy);
    bool ok = ZelSearchRecordS0Unshare_(&impl->content);
    if (ok) {
        auto *s0 = Mutable<ZelSearchRecordS0Impl>(&impl->content);
        // Each field's deep copy may come back to ZelSearchRecordDeepCopy for the records nested
        // in its value, so the recursion goes as deep as the results are nested.
        ok = DeepenElements(s0->recordfield.begin, s0->recordfield.end, ZelSearchRecordFieldDeepCopy, ZelSearchRecordFieldAssign,
                            ZelSearchRecordFieldDestruct);
    }
    if (!ok) {
        ZelSearchRecordDestruct(copy);
        return nullptr;
    }
    return copy;
}

ZelSearchRecordFieldValue *ZelSearchRecordFieldValueConstructWithValue(ZelSearchRecordFieldValue *value, const ZelVector_ZelString *values,
                                                                       ZelAllocator *allocator)
{
    // The value type is another name for ZelSearchRecordFieldS0C0, so that type's own operations
    // build and destroy it.
    return Build(value, allocator, ZelSearchRecordFieldS0C0ConstructDefault, ZelSearchRecordFieldS0C0Destruct,
                 [&](ZelSearchRecordFieldValue *v) { return ZelSearchRecordFieldS0C0SetValue(v, values) != 0; });
}

ZelSearchRecordFieldValue *ZelSearchRecordFieldValueConstructWithRecords(ZelSearchRecordFieldValue *value,
                                                                         const ZelVector_ZelSearchRecord *records, ZelAllocator *allocator)
{
    return Build(value, allocator, ZelSearchRecordFieldS0C0ConstructDefault, ZelSearchRecordFieldS0C0Destruct,
                 [&](ZelSearchRecordFieldValue *v) { return ZelSearchRecordFieldS0C0SetRecord(v, records) != 0; });
}

ZelUint32 ZelSearchRecordFieldValueGetChoice(const ZelSearchRecordFieldValue *value)
{
    // Tells which member of the record's value is in use, so read it before touching value.value
    // or value.record.
    return Record<ZelSearchRecordFieldS0C0Impl>(value)->choice;
}

ZelSearchRecordField *ZelSearchRecordFieldConstruct(ZelSearchRecordField *field, const ZelString *name, ZelAllocator *allocator)
{
    return Build(field, allocator, ZelSearchRecordFieldConstructDefault, ZelSearchRecordFieldDestruct, [&](ZelSearchRecordField *f) {
        return ZelSearchRecordFieldAttrsSetName(&Mutable<ZelSearchRecordFieldImpl>(f)->attributes, name) != 0;
    });
}

ZelSearchRecordField *ZelSearchRecordFieldConstructCStr(ZelSearchRecordField *field, const char *name, ZelAllocator *allocator)
{
    ZelString n;
    if (ZelStringConstructCStr(&n, name != nullptr ? name : "", allocator) == nullptr) return nullptr;
    ZelSearchRecordField *r = ZelSearchRecordFieldConstruct(field, &n, allocator);
    ZelStringDestruct(&n);
    return r;
}

ZelBool ZelSearchRecordFieldSetValue(ZelSearchRecordField *field, const ZelSearchRecordFieldValue *value)
{
    // If the split fails, the field keeps its shared record and its old value.
    if (!ZelSearchRecordFieldUnshare_(field)) return false;
    return ZelSearchRecordFieldS0SetC0(&Mutable<ZelSearchRecordFieldImpl>(field)->content, value);
}

const ZelSearchRecordFieldValue *ZelSearchRecordFieldGetValue(const ZelSearchRecordField *field)
{
    const ZelSearchRecordFieldS0 *content = &Record<ZelSearchRecordFieldImpl>(field)->content;
    // A field without a value may have no content record at all, so emptiness is tested before the
    // record is read. Even with content, the value counts as present only when bit 0 is set and
    // its handle is not empty.
    if (ZelSharedPtrIsEmpty(&content->sp)) return nullptr;
    const auto *s0 = Record<ZelSearchRecordFieldS0Impl>(content);
    if (!Present(s0->presence, 0) || ZelSharedPtrIsEmpty(&s0->C0.sp)) return nullptr;
    return &s0->C0;
}

const ZelUint *ZelSearchRecordFieldGetCount(const ZelSearchRecordField *field)
{
    const auto *attrs = Record<ZelSearchRecordFieldAttrsImpl>(&Record<ZelSearchRecordFieldImpl>(field)->attributes);
    return Present(attrs->presence, 1) ? &attrs->count : nullptr;
}

ZelSearchRecordField *ZelSearchRecordFieldDeepCopy(ZelSearchRecordField *copy, const ZelSearchRecordField *source)
{
    if (!PrivateCopy(copy, source, ZelSearchRecordFieldConstructCopy, ZelSearchRecordFieldUnshare_, ZelSearchRecordFieldDestruct))
        return nullptr;
    auto *impl = Mutable<ZelSearchRecordFieldImpl>(copy);
    bool ok = ZelSearchRecordFieldAttrsUnshare_(&impl->attributes);
    // An empty content has no record to split or descend into; such a field is finished once its
    // attributes are private.
    if (ok && !ZelSharedPtrIsEmpty(&impl->content.sp)) {
        ok = ZelSearchRecordFieldS0Unshare_(&impl->content);
        auto *s0 = ok ? Mutable<ZelSearchRecordFieldS0Impl>(&impl->content) : nullptr;
        if (ok && Present(s0->presence, 0) && !ZelSharedPtrIsEmpty(&s0->C0.sp)) {
            ok = ZelSearchRecordFieldS0C0Unshare_(&s0->C0);
            if (ok) {
                auto *c0 = Mutable<ZelSearchRecordFieldS0C0Impl>(&s0->C0);
                // Only the record kind holds handles to further records. For the string kind the
                // private record made above is as far as the copy goes.
                if (c0->choice == ZEL_SEARCHRECORDFIELDVALUE_Record)
                    ok = DeepenElements(c0->value.record.begin, c0->value.record.end, ZelSearchRecordDeepCopy, ZelSearchRecordAssign,
                                        ZelSearchRecordDestruct);
            }
        }
    }
    if (!ok) {
        ZelSearchRecordFieldDestruct(copy);
        return nullptr;
    }
    return copy;
}

} // extern "C"

namespace {
// T occurs only in the body and cannot be deduced, so the callers name V and T and leave the rest
// to the compiler.
template <class V, class T, class Ctor, class Reserve, class Push, class Deep, class Dtor, class VDtor>
V *DeepCopyVector(V *copy, const V *v, Ctor ctor, Reserve reserve, Push push, Deep deep, Dtor dtor, VDtor vdtor)
{
    // The copy draws its memory from the source vector's allocator.
    ctor(copy, v->allocator);
    if (!reserve(copy, static_cast<ZelSizeT>(v->end - v->begin))) {
        vdtor(copy);
        return nullptr;
    }
    for (const T *e = v->begin; e != v->end; ++e) {
        T fresh;
        if (deep(&fresh, e) == nullptr) {
            vdtor(copy);
            return nullptr;
        }
        const bool ok = push(copy, &fresh);
        // The vector has its own hold on the element after the push, so the local one is released
        // on success and failure alike.
        dtor(&fresh);
        if (!ok) {
            // Also releases the copies pushed in earlier rounds.
            vdtor(copy);
            return nullptr;
        }
    }
    return copy;
}
} // namespace

extern "C" {

ZelVector_ZelSearchFieldDescription *ZelVector_ZelSearchFieldDescriptionDeepCopy(ZelVector_ZelSearchFieldDescription *copy,
                                                                                const ZelVector_ZelSearchFieldDescription *v)
{
    return DeepCopyVector<ZelVector_ZelSearchFieldDescription, ZelSearchFieldDescription>(
        copy, v, ZelVector_ZelSearchFieldDescriptionConstruct, ZelVector_ZelSearchFieldDescriptionReserve,
        ZelVector_ZelSearchFieldDescriptionPushBack, ZelSearchFieldDescriptionDeepCopy, ZelSearchFieldDescriptionDestruct,
        ZelVector_ZelSearchFieldDescriptionDestruct);
}

ZelVector_ZelSearchRecord *ZelVector_ZelSearchRecordDeepCopy(ZelVector_ZelSearchRecord *copy, const ZelVector_ZelSearchRecord *v)
{
    return DeepCopyVector<ZelVector_ZelSearchRecord, ZelSearchRecord>(copy, v, ZelVector_ZelSearchRecordConstruct,
                                                                      ZelVector_ZelSearchRecordReserve, ZelVector_ZelSearchRecordPushBack,
                                                                      ZelSearchRecordDeepCopy, ZelSearchRecordDestruct,
                                                                      ZelVector_ZelSearchRecordDestruct);
}

ZelVector_ZelSearchRecordField *ZelVector_ZelSearchRecordFieldDeepCopy(ZelVector_ZelSearchRecordField *copy,
                                                                      const ZelVector_ZelSearchRecordField *v)
{
    return DeepCopyVector<ZelVector_ZelSearchRecordField, ZelSearchRecordField>(
        copy, v, ZelVector_ZelSearchRecordFieldConstruct, ZelVector_ZelSearchRecordFieldReserve, ZelVector_ZelSearchRecordFieldPushBack,
        ZelSearchRecordFieldDeepCopy, ZelSearchRecordFieldDestruct, ZelVector_ZelSearchRecordFieldDestruct);
}

} // extern "C"
