// Hand-written operations of the search schema, compiled with its generated code: the setters
// that reach into the alternative a choice holds, the result set of a query, and the choice of a
// query made writable. Each unshares from the outside in before it writes, so that no other
// handle sees the change, and writes nothing when it cannot.
#include "Xsd/ZelXmppSearchXsd.h"

namespace {

ZelXmppSearchQueryChoiceImpl *Writable(ZelXmppSearchQueryChoice *choice)
{
    if (choice == nullptr || ZelSharedPtrGet(&choice->sp) == nullptr) return nullptr;
    if (ZelXmppSearchQueryChoiceGetChoice(choice) != ZEL_XMPPSEARCHQUERYCHOICE_S0QueryChoiceS0) return nullptr;
    if (!ZelXmppSearchQueryChoiceUnshare_(choice)) return nullptr;
    return static_cast<ZelXmppSearchQueryChoiceImpl *>(ZelSharedPtrGet(&choice->sp));
}

template <ZelString *(*Set)(ZelXmppSearchQueryS0QueryChoiceS0 *, const char *)>
ZelString *SetField(ZelXmppSearchQueryChoice *choice, const char *text)
{
    ZelXmppSearchQueryChoiceImpl *impl = Writable(choice);
    return impl != nullptr ? Set(&impl->value.S0QueryChoiceS0, text) : nullptr;
}

} // namespace

extern "C" {

ZelString *ZelXmppSearchQueryChoiceSetInstructionsCStr(ZelXmppSearchQueryChoice *choice, const char *text)
{
    return SetField<ZelXmppSearchQueryS0QueryChoiceS0SetInstructionsCStr>(choice, text);
}

ZelString *ZelXmppSearchQueryChoiceSetFirstCStr(ZelXmppSearchQueryChoice *choice, const char *text)
{
    return SetField<ZelXmppSearchQueryS0QueryChoiceS0SetFirstCStr>(choice, text);
}

ZelString *ZelXmppSearchQueryChoiceSetLastCStr(ZelXmppSearchQueryChoice *choice, const char *text)
{
    return SetField<ZelXmppSearchQueryS0QueryChoiceS0SetLastCStr>(choice, text);
}

ZelString *ZelXmppSearchQueryChoiceSetNickCStr(ZelXmppSearchQueryChoice *choice, const char *text)
{
    return SetField<ZelXmppSearchQueryS0QueryChoiceS0SetNickCStr>(choice, text);
}

ZelString *ZelXmppSearchQueryChoiceSetEmailCStr(ZelXmppSearchQueryChoice *choice, const char *text)
{
    return SetField<ZelXmppSearchQueryS0QueryChoiceS0SetEmailCStr>(choice, text);
}

ZelXmppDataElement *ZelXmppSearchQueryChoiceSetX(ZelXmppSearchQueryChoice *choice, const ZelXmppDataElement *form)
{
    ZelXmppSearchQueryChoiceImpl *impl = Writable(choice);
    return impl != nullptr ? ZelXmppSearchQueryS0QueryChoiceS0SetX(&impl->value.S0QueryChoiceS0, form) : nullptr;
}

ZelXmppSearchQueryChoice *ZelXmppSearchQueryGetWritableChoice(ZelXmppSearchQuery *query)
{
    if (query == nullptr || ZelSharedPtrGet(&query->sp) == nullptr || !ZelXmppSearchQueryUnshare_(query)) return nullptr;
    auto *impl = static_cast<ZelXmppSearchQueryImpl *>(ZelSharedPtrGet(&query->sp));
    if (!ZelXmppSearchQueryS0Unshare_(&impl->S0)) return nullptr;
    return &static_cast<ZelXmppSearchQueryS0Impl *>(ZelSharedPtrGet(&impl->S0.sp))->choice;
}

ZelXmppResultSetManagementSet *ZelXmppSearchQuerySetSet(ZelXmppSearchQuery *query, const ZelXmppResultSetManagementSet *set)
{
    if (query == nullptr || ZelSharedPtrGet(&query->sp) == nullptr || !ZelXmppSearchQueryUnshare_(query)) return nullptr;
    auto *impl = static_cast<ZelXmppSearchQueryImpl *>(ZelSharedPtrGet(&query->sp));
    if (!ZelXmppSearchQueryS0Unshare_(&impl->S0)) return nullptr;
    auto *s0 = static_cast<ZelXmppSearchQueryS0Impl *>(ZelSharedPtrGet(&impl->S0.sp));
    return ZelXmppSearchQueryS0S1SetSet(&s0->S1, set);
}

} // extern "C"
