// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base
// Advanced search queries over arbitrary input: deep and/or trees, nested return fields, order-by
// chains, forms and results of nested records (the first byte picks the row and the parser's
// flags). The query is read, written, copied and written again, and what was written reads back
// to the same text (ZelXmppFuzz.h); the second row's copy is a deep copy, which must write what
// its source writes. The enumeration conversions meet the input too.
#include "Xsd/ZelXmppAdvancedSearchXsd.h"
#include "ZelXmppFuzz.h"

namespace {

using namespace zelfuzz;

#define ZEL_ADVANCED_SEARCH_DEEP_ELEMENT(schema, Root, T)                                                              \
    zelfuzz::XmppElement                                                                                               \
    {                                                                                                                  \
        &schema, [](const void *v, std::string *out) { return zelfuzz::XmppWrite<T>(Root##EncodeRoot, v, out); },      \
            [](const void *v, std::string *out) {                                                                      \
                return zelfuzz::XmppWriteCopy<T>(T##ConstructDeepCopy, T##Destruct, Root##EncodeRoot, v, out);        \
            }                                                                                                          \
    }

const XmppElement kElements[] = {
    ZEL_XMPP_ELEMENT(ZelXmppAdvancedSearchQuerySchema, ZelXmppAdvancedSearchQuery, ZelXmppAdvancedSearchQuery),
    ZEL_ADVANCED_SEARCH_DEEP_ELEMENT(ZelXmppAdvancedSearchQuerySchema, ZelXmppAdvancedSearchQuery, ZelXmppAdvancedSearchQuery),
};

ZelBool (*const kConversions[])(void *, const ZelString *) = {
    ZelXmppAdvancedSearchGetFieldsTypeAttrsSearchtypeConvXml2C, ZelXmppAdvancedSearchQueryFieldTypeAttrsTypeConvXml2C,
    ZelXmppAdvancedSearchFieldDescriptionTypeAttrsTypeConvXml2C, ZelXmppAdvancedSearchSearchTypeAttrsSearchtypeConvXml2C,
    ZelXmppAdvancedSearchFieldTypeAttrsCompareConvXml2C, ZelXmppAdvancedSearchOrderbyTypeAttrsDirectionConvXml2C};
const ZelUint32 kCounts[] = {3, 6, 2, 3, 13, 2};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    XmppConvert(kConversions, kCounts, sizeof kCounts / sizeof kCounts[0], data, size);
    XmppRoundTrip(kElements, sizeof kElements / sizeof kElements[0], data, size);
    return 0;
}
