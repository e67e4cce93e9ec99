// Search descriptions and records as one line of text each, nested levels included, for tests
// that compare what a search answer became: a description "name:desc:kind[:bool][:multi]{...}",
// a record "name(count)=value,value other=[record; record]".
#ifndef ZEL_TESTS_XMPP_SEARCH_DESCRIBE_H
#define ZEL_TESTS_XMPP_SEARCH_DESCRIBE_H

#include <string>

#include "Signaling/ZelSearchManagement.h"

namespace zeltest {

// Flattens search field descriptions and result records into one line of text, so that a test can
// compare a whole nested structure with a single string. Both describers read the generated
// records directly, testing presence bits before optional parts, and call themselves for nested
// levels. Nothing is locked or modified.
inline std::string SearchText(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : "(null)"; }

inline std::string DescribeSearchField(const ZelSearchFieldDescription *d)
{
    const auto *impl = static_cast<const ZelSearchFieldDescriptionImpl *>(ZelSharedPtrGet(&d->sp));
    const ZelSearchFieldDescriptionAttrsImpl *a = ZelSearchFieldDescriptionAttrsGetImpl_(&impl->attributes);
    std::string text = SearchText(&a->name) + ":" + SearchText(&a->desc) + ":" + std::to_string(a->type);
    // A flag sent as false prints the same as one left out, since the suffix needs both the
    // presence bit and a true value.
    if ((a->presence[0] & 8u) != 0 && a->isBool) text += ":bool";
    if ((a->presence[0] & 16u) != 0 && a->multivalue) text += ":multi";
    const ZelSearchFieldDescriptionS0Impl *s0 = ZelSearchFieldDescriptionS0GetImpl_(&impl->content);
    // A nested list that is present but empty still gives "{}", while an absent one adds nothing.
    if (s0 != nullptr && (s0->presence[0] & 1u) != 0) {
        text += "{";
        for (ZelSizeT n = 0; n < ZelVector_ZelSearchFieldDescriptionSize(&s0->fielddescription); ++n)
            text += (n == 0 ? "" : " ") + DescribeSearchField(ZelVector_ZelSearchFieldDescriptionAt(&s0->fielddescription, n));
        text += "}";
    }
    return text;
}

inline std::string DescribeSearchRecord(const ZelSearchRecord *r)
{
    std::string text;
    const ZelVector_ZelSearchRecordField *fields = ZelSearchRecordGetFields(r);
    for (ZelSizeT n = 0; n < ZelVector_ZelSearchRecordFieldSize(fields); ++n) {
        const ZelSearchRecordField *field = ZelVector_ZelSearchRecordFieldAt(fields, n);
        const auto *fi = static_cast<const ZelSearchRecordFieldImpl *>(ZelSharedPtrGet(&field->sp));
        const ZelSearchRecordFieldAttrsImpl *a = ZelSearchRecordFieldAttrsGetImpl_(&fi->attributes);
        text += (n == 0 ? "" : " ") + SearchText(&a->name);
        // This is the count attribute as stored, not the number of values listed after it: a count
        // of 5 with values x and y gives "name(5)=x,y".
        if ((a->presence[0] & 2u) != 0) text += "(" + std::to_string(a->count) + ")";
        text += "=";
        const ZelSearchRecordFieldValue *value = ZelSearchRecordFieldGetValue(field);
        // A field without a value ends at "name=", just like one whose value list is empty.
        if (value == nullptr) continue;
        const ZelSearchRecordFieldS0C0Impl *v = ZelSearchRecordFieldS0C0GetImpl_(value);
        // The choice decides which member of the value may be read: strings joined by commas, or
        // nested records, where two records with a field n become "[n=x; n=y]".
        if (ZelSearchRecordFieldValueGetChoice(value) == ZEL_SEARCHRECORDFIELDVALUE_Value) {
            for (ZelSizeT k = 0; k < ZelVector_ZelStringSize(&v->value.value); ++k)
                text += (k == 0 ? "" : ",") + SearchText(ZelVector_ZelStringAt(&v->value.value, k));
        } else {
            text += "[";
            for (ZelSizeT k = 0; k < ZelVector_ZelSearchRecordSize(&v->value.record); ++k)
                text += (k == 0 ? "" : "; ") + DescribeSearchRecord(ZelVector_ZelSearchRecordAt(&v->value.record, k));
            text += "]";
        }
    }
    return text;
}

} // namespace zeltest

#endif
