// link: zel_xmpp_plugin zel_xmpp zel_jingle zel_signaling zel_cncp zel_protocolstack zel_cstls zel_web zel_transport zel_xml zel_base
// What search management makes of any answer to its four requests. The first byte picks the
// request (directory fields, advanced fields, directory search, advanced search), the rest is the
// answer IQ. A pending request is recorded for it, the answer is handled twice (the second time
// finds nothing and calls nothing), and the callback sees a consistent answer: a known status,
// and "no records" only without records; a usable fields answer makes its service known.
#include <cstdint>
#include <cstring>

#include "Os/ZelMemory.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppSearchManagement.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "ZelFuzz.h"

namespace {

int calls = 0;

void Fields(const ZelString *service, const ZelSearchFields *fields, void *)
{
    ++calls;
    CHECK(service != nullptr && fields->result <= 4);
    for (ZelSizeT n = 0; n < ZelVector_ZelSearchFieldSize(&fields->searchFields); ++n)
        CHECK(ZelVector_ZelSearchFieldAt(&fields->searchFields, n)->type < 6);
}

void Result(const ZelSearchResult *result)
{
    ++calls;
    CHECK(result->result <= 4);
    if (result->result == 1) CHECK(ZelVector_ZelSearchRecordSize(&result->records) == 0);
    if (result->result >= 2) CHECK(ZelVector_ZelSearchRecordSize(&result->records) == 0);
}
void Simple(const ZelSearchQuery *, const ZelSearchResult *result, void *) { Result(result); }
void Advanced(const ZelAdvancedSearchQuery *, const ZelSearchResult *result, void *) { Result(result); }

struct World {
    ZelXmppSearchManagement sm{};
    ZelString service{};
    World()
    {
        CHECK(ZelXmppInitialize());
        CHECK(ZelXmppSearchManagementConstruct(&sm, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelStringConstructCStr(&service, "directory.example", ZelAllocatorGetDefault()) != nullptr);
    }
};

void Pending(World &w, ZelInt kind)
{
    if (kind < 2) {
        ZelPair_ZelUint__ZelXmppSearchGetFieldsTransactionInfo pair;
        pair.first = 1;
        pair.second = {w.service, kind, 0, Fields, nullptr};
        CHECK(ZelUnordered_ZelUint__ZelXmppSearchGetFieldsTransactionInfoInsert(&w.sm.getFieldsTransactions, &pair).inserted);
        return;
    }
    ZelPair_ZelUint__ZelXmppSearchTransactionInfo pair;
    pair.first = 1;
    pair.second.searchId = 7;
    pair.second.advanced = kind == 3;
    if (kind == 3) {
        ZelAdvancedSearchFind find;
        CHECK(ZelXmppAdvancedSearchFindChoiceConstruct(&find, ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelAdvancedSearchQueryConstructWithId(&pair.second.query.advanced, &w.service, 7, &find, nullptr, nullptr, ZEL_SEARCHTYPE_Room,
                                                    Advanced, nullptr, ZelAllocatorGetDefault()) != nullptr);
        ZelXmppAdvancedSearchFindChoiceDestruct(&find);
    } else {
        ZelVector_ZelPair_ZelString__ZelString pairs;
        ZelVector_ZelPair_ZelString__ZelStringConstruct(&pairs, ZelAllocatorGetDefault());
        CHECK(ZelSearchQueryConstruct(&pair.second.query.simple, &w.service, &pairs, ZEL_SEARCHTYPE_User, Simple, nullptr) != nullptr);
        ZelVector_ZelPair_ZelString__ZelStringDestruct(&pairs);
    }
    CHECK(ZelUnordered_ZelUint__ZelXmppSearchTransactionInfoInsert(&w.sm.searchTransactions, &pair).inserted);
    if (kind == 3) ZelAdvancedSearchQueryDestruct(&pair.second.query.advanced);
    else ZelSearchQueryDestruct(&pair.second.query.simple);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static World world;
    if (size == 0) return 0;
    const ZelInt kind = data[0] % 4;
    ZelXsdParser p;
    CHECK(ZelXsdParserConstruct(&p, &ZelXmppClientIqSchema, ZEL_XSDPARSERFLAG_TreatSeqAsAll, ZelAllocatorGetDefault()) != nullptr);
    ZelXsdParserSetNonStrict(&p, true);
    const auto *iq = static_cast<const ZelXmppIq *>(ZelXsdParserSynchronizedParse(&p, reinterpret_cast<const char *>(data + 1), size - 1));
    // No answer at all is a case of its own: the request ended without one.
    const bool none = iq == nullptr && (data[0] & 4u) != 0;
    if (iq != nullptr || none) {
        Pending(world, kind);
        calls = 0;
        ZelXmppSearchManagementProcessResponse(&world.sm, kind, 1, iq);
        CHECK(calls == 1);
        ZelXmppSearchManagementProcessResponse(&world.sm, kind, 1, iq);
        CHECK(calls == 1);
        CHECK(ZelUnordered_ZelUint__ZelXmppSearchGetFieldsTransactionInfoSize(&world.sm.getFieldsTransactions) == 0);
        CHECK(ZelUnordered_ZelUint__ZelXmppSearchTransactionInfoSize(&world.sm.searchTransactions) == 0);
        // What a fields answer made known is forgotten again for the next input.
        ZelUnordered_ZelString__ZelXmppSearchServiceInfoClear(&world.sm.services);
    }
    if (iq != nullptr) ZelXmppClientIqSchema.elements[0]->destroy(const_cast<ZelXmppIq *>(iq), ZelAllocatorGetDefault());
    ZelXsdParserDestruct(&p);
    return 0;
}
