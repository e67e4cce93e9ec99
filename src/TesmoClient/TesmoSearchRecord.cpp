#include "TesmoClient/Internal/TesmoSearchRecord.h"

#include <cstring>

namespace {

const ZelSearchRecordFieldS0C0Impl *Choice(const ZelSearchRecordField *field, ZelUint32 kind)
{
    const ZelSearchRecordFieldValue *value = field != nullptr ? ZelSearchRecordFieldGetValue(field) : nullptr;
    if (value == nullptr) return nullptr;
    const ZelSearchRecordFieldS0C0Impl *impl = ZelSearchRecordFieldS0C0GetImpl_(value);
    return impl != nullptr && impl->choice == kind ? impl : nullptr;
}

} // namespace

const ZelString *TesmoSearchRecordFieldName_(const ZelSearchRecordField *field)
{
    const ZelSearchRecordFieldImpl *impl = ZelSearchRecordFieldGetImpl_(field);
    if (impl == nullptr || ZelSharedPtrIsEmpty(&impl->attributes.sp)) return nullptr;
    return &ZelSearchRecordFieldAttrsGetImpl_(&impl->attributes)->name;
}

const ZelString *TesmoSearchRecordFieldFirst_(const ZelSearchRecordField *field)
{
    const ZelSearchRecordFieldS0C0Impl *c = Choice(field, ZEL_SEARCHRECORDFIELDVALUE_Value);
    return c != nullptr && c->value.value.begin != c->value.value.end ? c->value.value.begin : nullptr;
}

const ZelSearchRecordField *TesmoSearchRecordFind_(const ZelSearchRecord *record, const char *name)
{
    if (record == nullptr || ZelSharedPtrIsEmpty(&record->sp) || ZelSearchRecordGetImpl_(record) == nullptr ||
        ZelSharedPtrIsEmpty(&ZelSearchRecordGetImpl_(record)->content.sp))
        return nullptr;
    const ZelVector_ZelSearchRecordField *fields = ZelSearchRecordGetFields(record);
    for (const ZelSearchRecordField *f = fields->begin; f != fields->end; ++f) {
        const ZelString *n = TesmoSearchRecordFieldName_(f);
        if (n != nullptr && std::strcmp(ZelStringCStr(n), name) == 0) return f;
    }
    return nullptr;
}

const ZelVector_ZelString *TesmoSearchRecordValues_(const ZelSearchRecord *record, const char *name)
{
    const ZelSearchRecordFieldS0C0Impl *c = Choice(TesmoSearchRecordFind_(record, name), ZEL_SEARCHRECORDFIELDVALUE_Value);
    return c != nullptr ? &c->value.value : nullptr;
}

const ZelVector_ZelSearchRecord *TesmoSearchRecordSubRecords_(const ZelSearchRecord *record, const char *name)
{
    const ZelSearchRecordFieldS0C0Impl *c = Choice(TesmoSearchRecordFind_(record, name), ZEL_SEARCHRECORDFIELDVALUE_Record);
    return c != nullptr ? &c->value.record : nullptr;
}

const ZelString *TesmoSearchRecordFirst_(const ZelSearchRecord *record, const char *name)
{
    const ZelSearchRecordField *field = TesmoSearchRecordFind_(record, name);
    return field != nullptr ? TesmoSearchRecordFieldFirst_(field) : nullptr;
}
