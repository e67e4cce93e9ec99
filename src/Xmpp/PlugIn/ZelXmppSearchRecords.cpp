/*
 * Copies search field descriptions and result records from the schema's types to the core's (the
 * Take functions) and back (the Put functions). Each of the four helpers walks one element, calls
 * itself for the nested ones with the depth raised by one, and builds the result in locals. The
 * finished element is pushed onto the target as the last step that can fail, so the target grows
 * by whole elements only. A flag carries failure to a common end instead of returns in the middle,
 * because every local constructed so far has to be destructed there. The public functions only
 * start the walk at depth 0.
 */
#include "Xmpp/PlugIn/ZelXmppSearchRecords.h"

#include <cstring>

namespace {

// Only the exact name "id" is replaced, and only when asked. Otherwise the result points into the
// given string, so it must be used while that string lives.
const char *Renamed(const ZelString *name, bool renameId) { return renameId && ZelStringEqualCStr(name, "id") ? "jid" : ZelStringCStr(name); }

// Works from the bottom up: the nested descriptions are converted into a local list first, then
// attributes and content are made and joined in a new description. A failure at any level makes
// every level above it fail too, so the outermost target receives nothing.
bool TakeDescription(const ZelXmppAdvancedSearchFieldDescriptionType *from, ZelVector_ZelSearchFieldDescription *to, ZelAllocator *alloc, int depth)
{
    // Checked before anything is constructed, so the plain return leaves nothing behind. With a
    // bound of 16 the depths 0 to 16 pass, which is 17 levels, and depth 17 is refused.
    if (depth > ZEL_XMPPSEARCHRECORDS_MAX_DEPTH) return false;
    const ZelXmppAdvancedSearchFieldDescriptionTypeImpl *d = ZelXmppAdvancedSearchFieldDescriptionTypeGetImpl_(from);
    const ZelXmppAdvancedSearchFieldDescriptionTypeAttrsImpl *a = ZelXmppAdvancedSearchFieldDescriptionTypeAttrsGetImpl_(&d->attrs);
    const ZelXmppAdvancedSearchFieldDescriptionTypeS0Impl *s0 = ZelXmppAdvancedSearchFieldDescriptionTypeS0GetImpl_(&d->S0);
    ZelVector_ZelSearchFieldDescription nested;
    ZelVector_ZelSearchFieldDescriptionConstruct(&nested, alloc);
    bool ok = true;
    // Bit 0 says whether the list of nested descriptions is there at all. The flag is tested
    // first, so the loop stops at the first child that fails.
    for (ZelSizeT n = 0; ok && (s0->presence[0] & 1u) != 0 && n < ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeSize(&s0->fielddescription); ++n)
        ok = TakeDescription(ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeAt(&s0->fielddescription, n), &nested, alloc, depth + 1);
    ZelSearchFieldDescriptionAttrs attrs;
    ZelSearchFieldDescriptionS0 content;
    ZelSearchFieldDescription out;
    // The setter takes an address, so the number is first copied into a variable of the core's own
    // type.
    const ZelSearchSearchFieldDescriptionAttrsType type = a->type;
    // Kept apart from ok, because ok stays true when only this construction fails. It guards the
    // destruction of attrs and is asked again in the return value.
    const bool attrsMade = ok && ZelSearchFieldDescriptionAttrsConstructDefault(&attrs, alloc) != nullptr;
    if (attrsMade) {
        // Name, description and type are always set; the two flags only where their presence bits
        // (1 and 2 on this side) are set. A flag that was not sent thus stays unset rather than
        // becoming false, and is not written on the way back.
        ok = ZelSearchFieldDescriptionAttrsSetName(&attrs, &a->name) && ZelSearchFieldDescriptionAttrsSetDesc(&attrs, &a->desc) &&
             ZelSearchFieldDescriptionAttrsSetType(&attrs, &type) &&
             ((a->presence[0] & 1u) == 0 || ZelSearchFieldDescriptionAttrsSetIsBool(&attrs, &a->isBool)) &&
             ((a->presence[0] & 2u) == 0 || ZelSearchFieldDescriptionAttrsSetMultivalue(&attrs, &a->multivalue));
        // The else branch is also reached when a setter above has failed; content was not
        // constructed then, and ok is merely set to false again.
        if (ok && ZelSearchFieldDescriptionS0ConstructDefault(&content, alloc) != nullptr) {
            // An empty list is left unset, so a simple description does not gain an empty nested
            // part.
            ok = (ZelVector_ZelSearchFieldDescriptionEmpty(&nested) || ZelSearchFieldDescriptionS0SetFielddescription(&content, &nested)) &&
                 ZelSearchFieldDescriptionConstructDefault(&out, alloc) != nullptr;
            if (ok) {
                ok = ZelSearchFieldDescriptionSetAttributes(&out, &attrs) && ZelSearchFieldDescriptionSetContent(&out, &content) &&
                     ZelVector_ZelSearchFieldDescriptionPushBack(to, &out);
                // Runs whether or not the push worked: the local handle is this function's own and
                // has to go either way.
                ZelSearchFieldDescriptionDestruct(&out);
            }
            ZelSearchFieldDescriptionS0Destruct(&content);
        } else {
            ok = false;
        }
        ZelSearchFieldDescriptionAttrsDestruct(&attrs);
    }
    ZelVector_ZelSearchFieldDescriptionDestruct(&nested);
    return ok && attrsMade;
}

// Converts the fields one by one into a local list and makes the record from it at the end. It
// calls itself for fields that hold records, so one refused value deep inside refuses the whole
// outer record.
bool TakeRecord(const ZelXmppAdvancedSearchRecordType *from, ZelVector_ZelSearchRecord *to, ZelAllocator *alloc, int depth)
{
    if (depth > ZEL_XMPPSEARCHRECORDS_MAX_DEPTH) return false;
    const ZelXmppAdvancedSearchRecordTypeS0Impl *s0 = ZelXmppAdvancedSearchRecordTypeS0GetImpl_(&ZelXmppAdvancedSearchRecordTypeGetImpl_(from)->S0);
    ZelVector_ZelSearchRecordField fields;
    ZelVector_ZelSearchRecordFieldConstruct(&fields, alloc);
    bool ok = true;
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelXmppAdvancedSearchRecordFieldTypeSize(&s0->recordfield); ++n) {
        const ZelXmppAdvancedSearchRecordFieldTypeImpl *f =
            ZelXmppAdvancedSearchRecordFieldTypeGetImpl_(ZelVector_ZelXmppAdvancedSearchRecordFieldTypeAt(&s0->recordfield, n));
        const ZelXmppAdvancedSearchRecordFieldTypeAttrsImpl *a = ZelXmppAdvancedSearchRecordFieldTypeAttrsGetImpl_(&f->attrs);
        ZelSearchRecordFieldAttrs attrs;
        // Neither attrs nor field exists yet in this pass, so leaving the loop skips no
        // destruction; the list of fields is let go after it.
        if (ZelSearchRecordFieldAttrsConstructDefault(&attrs, alloc) == nullptr) {
            ok = false;
            break;
        }
        // The count is copied only where it was sent; it is not worked out from the number of
        // values.
        ok = ZelSearchRecordFieldAttrsSetName(&attrs, &a->name) && ((a->presence[0] & 1u) == 0 || ZelSearchRecordFieldAttrsSetCount(&attrs, &a->count));
        ZelSearchRecordField field;
        // The assignment inside the condition is intended: ok takes the result of the
        // construction, so the block that destructs field runs only when field was made, and a
        // failure still ends the loop.
        if (ok && (ok = ZelSearchRecordFieldConstructDefault(&field, alloc) != nullptr)) {
            ok = ZelSearchRecordFieldSetAttributes(&field, &attrs);
            // Null for a field with neither values nor records, such as <recordfield
            // name='empty'/>. Such a field skips both branches below and is still added, with its
            // attributes alone.
            const ZelXmppAdvancedSearchRecordFieldChoiceImpl *c =
                (f->presence[0] & 1u) != 0 ? ZelXmppAdvancedSearchRecordFieldChoiceGetImpl_(&f->recordFieldChoice) : nullptr;
            ZelSearchRecordFieldValue value;
            // Choice 1 holds the list of plain values, which is passed on whole, so "tea" and
            // "cake" stay two values of one field.
            if (ok && c != nullptr && c->choice == 1) {
                ok = ZelSearchRecordFieldValueConstructWithValue(&value, &c->value.value, alloc) != nullptr;
                if (ok) {
                    ok = ZelSearchRecordFieldSetValue(&field, &value);
                    // The local value is destructed after the setter whatever the setter returned,
                    // since it was constructed here.
                    ZelSearchRecordFieldS0C0Destruct(&value);
                }
            } else if (ok && c != nullptr && c->choice == 2) {
                // Choice 2 holds nested records. They are gathered in a list of their own, which
                // is destructed in this branch whether or not a value could be made from it.
                ZelVector_ZelSearchRecord records;
                ZelVector_ZelSearchRecordConstruct(&records, alloc);
                for (ZelSizeT r = 0; ok && r < ZelVector_ZelXmppAdvancedSearchRecordTypeSize(&c->value.record); ++r)
                    ok = TakeRecord(ZelVector_ZelXmppAdvancedSearchRecordTypeAt(&c->value.record, r), &records, alloc, depth + 1);
                // The short circuit matters: value is constructed only if all nested records were
                // converted, so ok being true afterwards means that there is a value to destruct.
                ok = ok && ZelSearchRecordFieldValueConstructWithRecords(&value, &records, alloc) != nullptr;
                if (ok) {
                    ok = ZelSearchRecordFieldSetValue(&field, &value);
                    ZelSearchRecordFieldS0C0Destruct(&value);
                }
                ZelVector_ZelSearchRecordDestruct(&records);
            }
            ok = ok && ZelVector_ZelSearchRecordFieldPushBack(&fields, &field);
            ZelSearchRecordFieldDestruct(&field);
        }
        ZelSearchRecordFieldAttrsDestruct(&attrs);
    }
    ZelSearchRecord record;
    // Made only when all fields came through; from here a true ok also means that record exists
    // and must be destructed.
    ok = ok && ZelSearchRecordConstruct(&record, &fields, alloc) != nullptr;
    if (ok) {
        ok = ZelVector_ZelSearchRecordPushBack(to, &record);
        ZelSearchRecordDestruct(&record);
    }
    ZelVector_ZelSearchRecordFieldDestruct(&fields);
    return ok;
}

// Works from the top down, unlike the way in: the outgoing element is made first from name,
// description and type, and the nested list is attached to it afterwards.
bool PutDescription(const ZelSearchFieldDescription *from, bool renameId, ZelVector_ZelXmppAdvancedSearchFieldDescriptionType *to, ZelAllocator *alloc,
                    int depth)
{
    if (depth > ZEL_XMPPSEARCHRECORDS_MAX_DEPTH) return false;
    const auto *d = static_cast<const ZelSearchFieldDescriptionImpl *>(ZelSharedPtrGet(&from->sp));
    const ZelSearchFieldDescriptionAttrsImpl *a = ZelSearchFieldDescriptionAttrsGetImpl_(&d->attributes);
    const ZelSearchFieldDescriptionS0Impl *s0 = ZelSearchFieldDescriptionS0GetImpl_(&d->content);
    ZelXmppAdvancedSearchFieldDescriptionType out;
    // The kinds are "simple" (0) and "records" (1): another number would be written as no kind.
    if (ZelXmppAdvancedSearchFieldDescriptionTypeConstructWithValuesCStr(&out, Renamed(&a->name, renameId), ZelStringCStr(&a->desc),
                                                                        a->type <= 1 ? a->type : 0, alloc) == nullptr)
        return false;
    // The presence bits differ between the two sides: the core marks the boolean flag with 8 and
    // the multivalue flag with 16, where the schema type uses 1 and 2. The masks of
    // TakeDescription cannot be reused here.
    bool ok = ((a->presence[0] & 8u) == 0 || ZelXmppAdvancedSearchFieldDescriptionTypeSetIsBool(&out, a->isBool) != nullptr) &&
              ((a->presence[0] & 16u) == 0 || ZelXmppAdvancedSearchFieldDescriptionTypeSetMultivalue(&out, a->multivalue) != nullptr);
    // A description without content, without the list or with an empty list goes out with no
    // nested part.
    if (ok && s0 != nullptr && (s0->presence[0] & 1u) != 0 && !ZelVector_ZelSearchFieldDescriptionEmpty(&s0->fielddescription)) {
        ZelVector_ZelXmppAdvancedSearchFieldDescriptionType nested;
        ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeConstruct(&nested, alloc);
        // The children get false for the renaming: a top-level "id" may go out as "jid", while an
        // "id" inside "members" keeps its name.
        for (ZelSizeT n = 0; ok && n < ZelVector_ZelSearchFieldDescriptionSize(&s0->fielddescription); ++n)
            ok = PutDescription(ZelVector_ZelSearchFieldDescriptionAt(&s0->fielddescription, n), false, &nested, alloc, depth + 1);
        ok = ok && ZelXmppAdvancedSearchFieldDescriptionTypeSetFielddescription(&out, &nested) != nullptr;
        ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeDestruct(&nested);
    }
    // A failure above skips the push but not the destruction of the local element that follows.
    ok = ok && ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypePushBack(to, &out);
    ZelXmppAdvancedSearchFieldDescriptionTypeDestruct(&out);
    return ok;
}

// Mirrors TakeRecord: the fields are gathered in a local list, and the record is made and appended
// only when all of them were converted.
bool PutRecord(const ZelSearchRecord *from, bool renameId, ZelVector_ZelXmppAdvancedSearchRecordType *to, ZelAllocator *alloc, int depth)
{
    if (depth > ZEL_XMPPSEARCHRECORDS_MAX_DEPTH) return false;
    const ZelVector_ZelSearchRecordField *fields = ZelSearchRecordGetFields(from);
    ZelVector_ZelXmppAdvancedSearchRecordFieldType out;
    ZelVector_ZelXmppAdvancedSearchRecordFieldTypeConstruct(&out, alloc);
    bool ok = true;
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelSearchRecordFieldSize(fields); ++n) {
        const ZelSearchRecordField *field = ZelVector_ZelSearchRecordFieldAt(fields, n);
        const auto *fi = static_cast<const ZelSearchRecordFieldImpl *>(ZelSharedPtrGet(&field->sp));
        const ZelSearchRecordFieldAttrsImpl *a = ZelSearchRecordFieldAttrsGetImpl_(&fi->attributes);
        ZelXmppAdvancedSearchRecordFieldType f;
        // On failure f does not exist, so the loop is left before the code that destructs it; the
        // list of finished fields is let go at the end.
        if (ZelXmppAdvancedSearchRecordFieldTypeConstructWithValues(&f, Renamed(&a->name, renameId), alloc) == nullptr) {
            ok = false;
            break;
        }
        // In the core's attributes the count has presence bit 2, while the schema type uses bit 1
        // for it. Without the bit no count is written.
        if ((a->presence[0] & 2u) != 0) ok = ZelXmppAdvancedSearchRecordFieldTypeSetCount(&f, a->count) != nullptr;
        const ZelSearchRecordFieldValue *value = ZelSearchRecordFieldGetValue(field);
        // Stays unconstructed for a field without a value, which is why it is destructed only
        // inside the branches that made it.
        ZelXmppAdvancedSearchRecordFieldChoice choice;
        if (ok && value != nullptr && ZelSearchRecordFieldValueGetChoice(value) == ZEL_SEARCHRECORDFIELDVALUE_Value) {
            ok = ZelXmppAdvancedSearchRecordFieldChoiceConstructValue(&choice, &ZelSearchRecordFieldS0C0GetImpl_(value)->value.value, alloc) != nullptr;
            if (ok) {
                ok = ZelXmppAdvancedSearchRecordFieldTypeSetRecordFieldChoice(&f, &choice) != nullptr;
                ZelXmppAdvancedSearchRecordFieldChoiceDestruct(&choice);
            }
        } else if (ok && value != nullptr && ZelSearchRecordFieldValueGetChoice(value) == ZEL_SEARCHRECORDFIELDVALUE_Record) {
            const ZelVector_ZelSearchRecord *records = &ZelSearchRecordFieldS0C0GetImpl_(value)->value.record;
            ZelVector_ZelXmppAdvancedSearchRecordType nested;
            ZelVector_ZelXmppAdvancedSearchRecordTypeConstruct(&nested, alloc);
            for (ZelSizeT r = 0; ok && r < ZelVector_ZelSearchRecordSize(records); ++r)
                ok = PutRecord(ZelVector_ZelSearchRecordAt(records, r), false, &nested, alloc, depth + 1);
            // Made only when every nested record was converted. The list is let go below in either
            // case, the choice only if it was made.
            ok = ok && ZelXmppAdvancedSearchRecordFieldChoiceConstructRecord(&choice, &nested, alloc) != nullptr;
            if (ok) {
                ok = ZelXmppAdvancedSearchRecordFieldTypeSetRecordFieldChoice(&f, &choice) != nullptr;
                ZelXmppAdvancedSearchRecordFieldChoiceDestruct(&choice);
            }
            ZelVector_ZelXmppAdvancedSearchRecordTypeDestruct(&nested);
        }
        ok = ok && ZelVector_ZelXmppAdvancedSearchRecordFieldTypePushBack(&out, &f);
        // Also reached when the value, the count or the push failed, as f has existed since the
        // check at the top of the pass.
        ZelXmppAdvancedSearchRecordFieldTypeDestruct(&f);
    }
    ZelXmppAdvancedSearchRecordType record;
    // When ok is already false nothing is constructed here, and the block that destructs the
    // record is skipped with it.
    ok = ok && ZelXmppAdvancedSearchRecordTypeConstructWithValues(&record, &out, alloc) != nullptr;
    if (ok) {
        ok = ZelVector_ZelXmppAdvancedSearchRecordTypePushBack(to, &record);
        ZelXmppAdvancedSearchRecordTypeDestruct(&record);
    }
    ZelVector_ZelXmppAdvancedSearchRecordFieldTypeDestruct(&out);
    return ok;
}

} // namespace

// The depth is not part of the public signature, so each call from outside gets the full bound,
// counted from its own element.
ZelBool ZelXmppSearchRecordsTakeDescription(const ZelXmppAdvancedSearchFieldDescriptionType *from, ZelVector_ZelSearchFieldDescription *to,
                                            ZelAllocator *allocator)
{
    return TakeDescription(from, to, allocator, 0);
}

ZelBool ZelXmppSearchRecordsTakeRecord(const ZelXmppAdvancedSearchRecordType *from, ZelVector_ZelSearchRecord *to, ZelAllocator *allocator)
{
    return TakeRecord(from, to, allocator, 0);
}

// The renaming touches the element passed in and no deeper one. The core's description is only
// read and keeps its name "id".
ZelBool ZelXmppSearchRecordsPutDescription(const ZelSearchFieldDescription *from, ZelBool renameId,
                                           ZelVector_ZelXmppAdvancedSearchFieldDescriptionType *to, ZelAllocator *allocator)
{
    return PutDescription(from, renameId, to, allocator, 0);
}

ZelBool ZelXmppSearchRecordsPutRecord(const ZelSearchRecord *from, ZelBool renameId, ZelVector_ZelXmppAdvancedSearchRecordType *to,
                                      ZelAllocator *allocator)
{
    return PutRecord(from, renameId, to, allocator, 0);
}
