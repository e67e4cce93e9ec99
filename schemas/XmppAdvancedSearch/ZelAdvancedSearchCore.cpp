// Hand-written operations of the advanced-search types under the signalling core's names, where
// the core's parameters or results differ from the generated ones: the constructors from names
// (a null name reads as empty), the find clause built from a disjunction, the and/or groups built
// from a vector of operands, and the getters of the optional members, which answer null while a
// member is absent (a value built in code has no defaults).
#include "Xsd/ZelXmppAdvancedSearchXsd.h"

namespace {

// The core's constructors read a null name or value as the empty text.
const char *Text(const char *s) { return s != nullptr ? s : ""; }

// The presence flags are packed 32 to a word: bit 1 is tested in presence[0] after a shift by 1,
// and bit 33 would be tested in presence[1], also after a shift by 1. Nothing checks the length of
// the array, so the caller must pass a bit that its record really has.
bool Present(const ZelUint32 *presence, unsigned bit) { return (presence[bit / 32] >> (bit % 32) & 1u) != 0; }

// Reads the record behind a handle without unsharing it, so the result is for reading only. The
// handle itself must not be null, but it may hold no record, and then the answer is null, which
// the getters below test for. The cast is unchecked: Impl has to be the record type that belongs
// to Handle, because the compiler accepts a wrong pairing.
template <class Impl, class Handle>
const Impl *Record(const Handle *h)
{
    return static_cast<const Impl *>(ZelSharedPtrGet(&h->sp));
}

// Builds a group with an empty operand vector, then gives it a copy of the operands.
template <class Group, class Operands, class Ctor, class Set, class Dtor>
Group *GroupOf(Group *group, const Operands *operands, ZelAllocator *allocator, Ctor ctor, Set set, Dtor dtor)
{
    // A failed constructor returns before dtor can be reached, so dtor only runs on a group that
    // was constructed.
    if (ctor(group, allocator) == nullptr) return nullptr;
    // Null operands are no error: the group stays as ctor made it and is returned as a success. A
    // failed set destroys the group here, so after a null result the caller has nothing left to
    // destruct.
    if (operands != nullptr && set(group, operands) == nullptr) {
        dtor(group);
        return nullptr;
    }
    return group;
}

} // namespace

extern "C" {

ZelXmppAdvancedSearchFieldType *ZelAdvancedSearchFieldConstruct(ZelXmppAdvancedSearchFieldType *field, const char *name, const char *value,
                                                                ZelAllocator *allocator)
{
    return ZelXmppAdvancedSearchFieldTypeConstructWithValues(field, Text(name), Text(value), allocator);
}

ZelXmppAdvancedSearchOrderbyFieldType *ZelAdvancedSearchOrderbyFieldConstruct(ZelXmppAdvancedSearchOrderbyFieldType *field, const char *name,
                                                                              ZelAllocator *allocator)
{
    return ZelXmppAdvancedSearchOrderbyFieldTypeConstructWithValues(field, Text(name), allocator);
}

ZelXmppAdvancedSearchReturnFieldType *ZelAdvancedSearchReturnFieldConstruct(ZelXmppAdvancedSearchReturnFieldType *field, const char *name,
                                                                            ZelAllocator *allocator)
{
    return ZelXmppAdvancedSearchReturnFieldTypeConstructWithValues(field, Text(name), allocator);
}

ZelXmppAdvancedSearchFindChoice *ZelAdvancedSearchFindConstructFromOr(ZelXmppAdvancedSearchFindChoice *find,
                                                                      const ZelXmppAdvancedSearchOrType *or_, ZelAllocator *allocator)
{
    return ZelXmppAdvancedSearchFindChoiceConstructOr(find, or_, allocator);
}

// The value lies two records deep, in the attribute record that the field's own record refers to,
// and either may be missing. The result points into that attribute record, so it must not be used
// once the record is released.
const ZelXmppAdvancedSearchFieldTypeAttrsCompare *ZelAdvancedSearchFieldGetCompare(const ZelXmppAdvancedSearchFieldType *field)
{
    const auto *impl = Record<ZelXmppAdvancedSearchFieldTypeImpl>(field);
    if (impl == nullptr) return nullptr;
    const auto *attrs = Record<ZelXmppAdvancedSearchFieldTypeAttrsImpl>(&impl->attrs);
    // The compare member has storage in the record even when it was never set, so the flag decides
    // and not the value. Without this test an absent attribute would look like a real one.
    return attrs != nullptr && Present(attrs->presence, 0) ? &attrs->compare : nullptr;
}

// An or group and an and group differ in their handle, vector and function types, which GroupOf
// deduces from these arguments. Operands of the wrong kind therefore fail to compile.
ZelXmppAdvancedSearchOrType *ZelAdvancedSearchOrConstruct(ZelXmppAdvancedSearchOrType *or_, const ZelVector_ZelXmppAdvancedSearchOrTypeC0 *operands,
                                                          ZelAllocator *allocator)
{
    return GroupOf(or_, operands, allocator, ZelXmppAdvancedSearchOrTypeConstructWithValues, ZelXmppAdvancedSearchOrTypeSetC0,
                   ZelXmppAdvancedSearchOrTypeDestruct);
}

ZelXmppAdvancedSearchAndType *ZelAdvancedSearchAndConstruct(ZelXmppAdvancedSearchAndType *and_,
                                                            const ZelVector_ZelXmppAdvancedSearchAndTypeC0 *operands, ZelAllocator *allocator)
{
    return GroupOf(and_, operands, allocator, ZelXmppAdvancedSearchAndTypeConstructWithValues, ZelXmppAdvancedSearchAndTypeSetC0,
                   ZelXmppAdvancedSearchAndTypeDestruct);
}

// Operands carry no presence flag, so a group without any answers a pointer to an empty vector.
// Null means only that the handle holds no record.
const ZelVector_ZelXmppAdvancedSearchOrTypeC0 *ZelAdvancedSearchOrGetOperands(const ZelXmppAdvancedSearchOrType *or_)
{
    const auto *impl = Record<ZelXmppAdvancedSearchOrTypeImpl>(or_);
    return impl != nullptr ? &impl->C0 : nullptr;
}

const ZelVector_ZelXmppAdvancedSearchAndTypeC0 *ZelAdvancedSearchAndGetOperands(const ZelXmppAdvancedSearchAndType *and_)
{
    const auto *impl = Record<ZelXmppAdvancedSearchAndTypeImpl>(and_);
    return impl != nullptr ? &impl->C0 : nullptr;
}

// Flag numbers count within one record: bit 0 here is the direction, while bit 0 of a field's
// attribute record is its compare.
const ZelXmppAdvancedSearchOrderbyTypeAttrsDirection *ZelAdvancedSearchOrderbyGetDirection(const ZelXmppAdvancedSearchOrderbyType *orderby)
{
    const auto *impl = Record<ZelXmppAdvancedSearchOrderbyTypeImpl>(orderby);
    if (impl == nullptr) return nullptr;
    const auto *attrs = Record<ZelXmppAdvancedSearchOrderbyTypeAttrsImpl>(&impl->attrs);
    return attrs != nullptr && Present(attrs->presence, 0) ? &attrs->direction : nullptr;
}

namespace {
// The steps shared by the max and offset getters. A missing field record and a missing attribute
// record both come out as null, so the callers need a single test before they look at the flags.
const ZelXmppAdvancedSearchReturnFieldTypeAttrsImpl *ReturnFieldAttrs(const ZelXmppAdvancedSearchReturnFieldType *field)
{
    const auto *impl = Record<ZelXmppAdvancedSearchReturnFieldTypeImpl>(field);
    return impl != nullptr ? Record<ZelXmppAdvancedSearchReturnFieldTypeAttrsImpl>(&impl->attrs) : nullptr;
}
} // namespace

const ZelUint *ZelAdvancedSearchReturnFieldGetMax(const ZelXmppAdvancedSearchReturnFieldType *field)
{
    const auto *attrs = ReturnFieldAttrs(field);
    // Max is flag 1 and offset is flag 0, so a presence word of 2 (binary 10) gives a max here and
    // null from the offset getter.
    return attrs != nullptr && Present(attrs->presence, 1) ? &attrs->max : nullptr;
}

const ZelUint *ZelAdvancedSearchReturnFieldGetOffset(const ZelXmppAdvancedSearchReturnFieldType *field)
{
    const auto *attrs = ReturnFieldAttrs(field);
    return attrs != nullptr && Present(attrs->presence, 0) ? &attrs->offset : nullptr;
}

// Nested fields are kept in the content record S0, not among the attributes, so this getter takes
// a path of its own and tests that record's flags.
const ZelVector_ZelXmppAdvancedSearchReturnFieldType *ZelAdvancedSearchReturnFieldGetNested(const ZelXmppAdvancedSearchReturnFieldType *field)
{
    const auto *impl = Record<ZelXmppAdvancedSearchReturnFieldTypeImpl>(field);
    if (impl == nullptr) return nullptr;
    const auto *s0 = Record<ZelXmppAdvancedSearchReturnFieldTypeS0Impl>(&impl->S0);
    // A vector that is marked present but empty also answers null, so a caller that gets a pointer
    // can count on at least one nested field.
    return s0 != nullptr && Present(s0->presence, 0) && !ZelVector_ZelXmppAdvancedSearchReturnFieldTypeEmpty(&s0->returnfield)
               ? &s0->returnfield
               : nullptr;
}

} // extern "C"
