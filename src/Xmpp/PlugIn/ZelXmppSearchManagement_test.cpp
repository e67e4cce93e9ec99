// Search management's answers read without a connection: a pending request is recorded the way
// sending records it, the answer (a text a service could send) is handled, and the callback's
// view of it is compared. Then every allocation of the handling and of the remote components
// with their monitors is refused in turn: nothing is left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/PlugIn/ZelXmppComponentManagement.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppSearchManagement.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace xmppsearchunit {

// A null string prints as "(null)", so a missing name or label shows up as a mismatch in the
// compared text instead of a crash.
std::string Str(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : "(null)"; }

// What the callbacks saw, one entry per call, so its size is also the number of calls. It is
// shared by the whole program, which is why each test clears it before handling an answer.
std::vector<std::string> seen;

void Fields(const ZelString *, const ZelSearchFields *fields, void *)
{
    // The text is the result number, then name/label/type/number of values for each field. A field
    // "country" with no label, type 0 and two options gives " country//0/2", the empty label
    // leaving two slashes together.
    std::string text = std::to_string(fields->result);
    for (ZelSizeT n = 0; n < ZelVector_ZelSearchFieldSize(&fields->searchFields); ++n) {
        const ZelSearchField *f = ZelVector_ZelSearchFieldAt(&fields->searchFields, n);
        text += " " + Str(&f->name) + "/" + Str(&f->label) + "/" + std::to_string(f->type) + "/" + std::to_string(ZelVector_ZelStringSize(&f->values));
    }
    seen.push_back(text);
}

void Result(const ZelSearchQuery *, const ZelSearchResult *r, void *)
{
    // The text is the result, the stated count and the number of records actually held, then the
    // description names. Count and records are printed apart because they may differ: one page of
    // a larger result reads "0 40 1 records".
    std::string text = std::to_string(r->result) + " " + std::to_string(r->count) + " " + std::to_string(ZelVector_ZelSearchRecordSize(&r->records)) +
                       " records, descriptions:";
    for (ZelSizeT n = 0; n < ZelVector_ZelSearchFieldDescriptionSize(&r->descriptions); ++n) {
        // The vector holds shared handles, so the attributes are reached through the object the
        // handle points to.
        const auto *d = static_cast<const ZelSearchFieldDescriptionImpl *>(ZelSharedPtrGet(&ZelVector_ZelSearchFieldDescriptionAt(&r->descriptions, n)->sp));
        text += " " + Str(&ZelSearchFieldDescriptionAttrsGetImpl_(&d->attributes)->name);
    }
    seen.push_back(text);
}

class XmppSearchAnswers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmppInitialize()); }
    void TearDown() override { ZelXmppUninitialize(); }

    // Records request 1 of the kind (0 fields, 2 search) on the management.
    static bool Pending(ZelXmppSearchManagement *sm, ZelInt kind, ZelAllocator *a)
    {
        ZelString service;
        // Nothing else is made yet, so a refusal here can return at once; every later path must
        // reach the release of the service at the end.
        if (ZelStringConstructCStr(&service, "directory.example", a) == nullptr) return false;
        bool ok;
        if (kind == 0) {
            ZelPair_ZelUint__ZelXmppSearchGetFieldsTransactionInfo pair;
            // The id has to be the 1 that the tests pass to ProcessResponse, or the answer would
            // match no entry.
            pair.first = 1;
            // The pair takes over the service as a plain struct copy and is never destructed, so
            // the one release of the service at the end of the function stands for both.
            pair.second = {service, 0, 0, Fields, nullptr};
            ok = ZelUnordered_ZelUint__ZelXmppSearchGetFieldsTransactionInfoInsert(&sm->getFieldsTransactions, &pair).inserted;
        } else {
            ZelPair_ZelUint__ZelXmppSearchTransactionInfo pair;
            pair.first = 1;
            // The search id is chosen apart from the request id 1: the log line expected for a
            // failed search names ID 9, which shows which of the two is reported.
            pair.second.searchId = 9;
            pair.second.advanced = 0;
            ZelVector_ZelPair_ZelString__ZelString pairs;
            // The query is built without any search terms; the empty list is only needed as an
            // argument and goes right after.
            ZelVector_ZelPair_ZelString__ZelStringConstruct(&pairs, a);
            ok = ZelSearchQueryConstruct(&pair.second.query.simple, &service, &pairs, ZEL_SEARCHTYPE_User, Result, nullptr) != nullptr;
            ZelVector_ZelPair_ZelString__ZelStringDestruct(&pairs);
            // The query may be destructed only if its construction succeeded. It is then let go
            // whether or not the insertion worked, so a refused insertion leaves nothing here.
            if (ok) {
                ok = ZelUnordered_ZelUint__ZelXmppSearchTransactionInfoInsert(&sm->searchTransactions, &pair).inserted;
                ZelSearchQueryDestruct(&pair.second.query.simple);
            }
        }
        ZelStringDestruct(&service);
        return ok;
    }
    // The answer read on the default allocator (it is the outside's, not the management's).
    static const ZelXmppIq *Read(ZelXsdParser *p, const std::string &text)
    {
        // A parser that was not constructed must not reach Release, which destructs it without
        // asking; callers stop on the null returned here.
        if (ZelXsdParserConstruct(p, &ZelXmppClientIqSchema, ZEL_XSDPARSERFLAG_TreatSeqAsAll, ZelAllocatorGetDefault()) == nullptr) return nullptr;
        ZelXsdParserSetNonStrict(p, true);
        // The parsed tree belongs to the caller and goes back through Release, with the same
        // allocator that the parser was given.
        return static_cast<const ZelXmppIq *>(ZelXsdParserSynchronizedParse(p, text.data(), text.size()));
    }
    static void Release(ZelXsdParser *p, const ZelXmppIq *iq)
    {
        // The tree is destroyed before the parser and by the schema's own first element, which
        // knows the layout of an iq. The const is cast away because the tree is only kept as const
        // for reading.
        if (iq != nullptr) ZelXmppClientIqSchema.elements[0]->destroy(const_cast<ZelXmppIq *>(iq), ZelAllocatorGetDefault());
        ZelXsdParserDestruct(p);
    }
};

// A plain field next to a form. Of the form's four fields two come through: the hidden FORM_TYPE
// and the field without a var are absent from the expected text, and the two options of "country"
// are counted as its two values.
constexpr const char *kForm =
    "<iq xmlns='jabber:client' type='result' id='1'><query xmlns='jabber:iq:search'><nick/><x xmlns='jabber:x:data' type='form'>"
    "<field type='hidden' var='FORM_TYPE'><value>jabber:iq:search</value></field><field type='boolean' var='online' label='Online'/>"
    "<field var='country'><option label='A'><value>a</value></option><option><value>b</value></option></field><field label='no var'/>"
    "</x></query></iq>";

// What each answer becomes, and which services become known.
TEST_F(XmppSearchAnswers, AnswersAsTheCallbackSeesThem)
{
    struct Case {
        const char *what;
        // Picks both the kind of request that Pending records and the kind passed on with the
        // answer; the two must agree for the entry to be found.
        ZelInt kind;
        std::string answer;
        // In the form written by Fields or Result. The leading number is 0 for an answer with
        // content, 1 for a search that found nothing, 2 for an answer without a query and 3 for an
        // error. Without a count the number of items stands in, so two items give "0 2 2"; their
        // descriptions "jid nick" come from the first item, as the second one's "first" is not
        // listed. A reported field without a label is not listed either.
        std::string expected;
        // Null where the case makes no claim about the log.
        const char *logged;
        // Whether the service is on the management's list afterwards; here only the answered field
        // query puts it there.
        bool known;
    } cases[] = {
        {"plain and form fields", 0, kForm, "0 nick/Nick Name/0/0 online/Online/3/0 country//0/2", nullptr, true},
        {"error with code and text", 0,
         "<iq xmlns='jabber:client' type='error' id='1'><error type='cancel' code='503'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>down</text></error></iq>",
         "3", "Search field query failed for server: directory.example, reason: down", false},
        {"no query", 0, "<iq xmlns='jabber:client' type='result' id='1'/>", "2", nullptr, false},
        {"items without a count", 2,
         "<iq xmlns='jabber:client' type='result' id='1'><query xmlns='jabber:iq:search'><item jid='bob@x'><nick>bob</nick></item>"
         "<item jid='carol@x'><first>Carol</first></item></query></iq>",
         "0 2 2 records, descriptions: jid nick", nullptr, false},
        {"count 0 and no items", 2,
         "<iq xmlns='jabber:client' type='result' id='1'><query xmlns='jabber:iq:search'><set xmlns='http://jabber.org/protocol/rsm'><count>0</count></set></query></iq>",
         "1 0 0 records, descriptions:", nullptr, false},
        {"extended results", 2,
         "<iq xmlns='jabber:client' type='result' id='1'><query xmlns='jabber:iq:search'><x xmlns='jabber:x:data' type='result'><reported>"
         "<field var='jid' label='JID' type='jid-single'/><field var='nolabel'/></reported><item><field var='jid'><value>a@b</value></field>"
         "<field var='empty'/></item></x><set xmlns='http://jabber.org/protocol/rsm'><count>40</count></set></query></iq>",
         "0 40 1 records, descriptions: jid", nullptr, false},
        {"error without its element", 2, "<iq xmlns='jabber:client' type='error' id='1'/>", "3 0 0 records, descriptions:",
         "Search request failed for ID: 9, Unknown error", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so the count of one further down cannot include a line
        // logged by an earlier case.
        ZelLogCapture logs;
        ZelXmppSearchManagement sm;
        // The three null arguments leave the management without a connection; handling an answer
        // must work with the recorded entry alone.
        ASSERT_NE(ZelXmppSearchManagementConstruct(&sm, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(Pending(&sm, c.kind, ZelAllocatorGetDefault()));
        ZelXsdParser p;
        const ZelXmppIq *iq = Read(&p, c.answer);
        ASSERT_NE(iq, nullptr);
        seen.clear();
        ZelXmppSearchManagementProcessResponse(&sm, c.kind, 1, iq);
        ZelXmppSearchManagementProcessResponse(&sm, c.kind, 1, iq); // answered already: nothing
        // One entry after two calls shows that the first call used up the pending request. It has
        // to be an assertion, because the next line reads the first entry.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], c.expected);
        if (c.logged != nullptr) EXPECT_EQ(logs.Count(c.logged), 1u);
        // The management starts with no services, so the size is exactly 1 or 0.
        EXPECT_EQ(ZelUnordered_ZelString__ZelXmppSearchServiceInfoSize(&sm.services), c.known ? 1u : 0u);
        Release(&p, iq);
        ZelXmppSearchManagementDestruct(&sm);
    }
}

// Handling an answer, or the end of a request that got none (its connection stopped), under
// every refused allocation: a recorded request's callback still runs, exactly once (it is what
// lets go of what its caller tied to the request, a discovery's hold on the service among
// them), and nothing of the management's is left behind.
TEST_F(XmppSearchAnswers, RefusedAllocationsStillAnswerOnceAndLeaveNothing)
{
    // One item and no count, so that the handling also has to build descriptions and a record with
    // several fields under refusal.
    const std::string search =
        "<iq xmlns='jabber:client' type='result' id='1'><query xmlns='jabber:iq:search'><item jid='bob@x'><nick>bob</nick><email>b@x</email></item>"
        "</query></iq>";
    const struct {
        const char *what;
        ZelInt kind;
        std::string answer; // empty: no answer
        // A lower bound on the rounds, so that the test cannot pass merely because hardly any
        // allocation was made and refused. A request that is only ended needs far fewer than one
        // with an answer to convert.
        std::size_t minRounds;
    } cases[] = {
        {"fields answered", 0, kForm, 20},
        {"search answered", 2, search, 20},
        {"fields never answered", 0, "", 2},
        {"search never answered", 2, "", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The answer is parsed once, on the default allocator and outside the ledger, so the
        // refusals hit only the management's work. All rounds read the same tree.
        ZelXsdParser p;
        const ZelXmppIq *iq = nullptr;
        if (!c.answer.empty()) {
            iq = Read(&p, c.answer);
            ASSERT_NE(iq, nullptr);
        }
        // Counts the rounds from 1, only to name the refused request in a failure message.
        std::size_t k = 0;
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            SCOPED_TRACE("refused request " + std::to_string(++k));
            ZelXmppSearchManagement sm;
            // A management that was not made must not be destructed, so the round ends here.
            if (ZelXmppSearchManagementConstruct(&sm, nullptr, nullptr, nullptr, ledger) == nullptr) return;
            seen.clear();
            // Recording can itself be refused. Then there is no pending request, and the round
            // expects no callback at all.
            const bool recorded = Pending(&sm, c.kind, ledger);
            if (recorded) {
                // For the unanswered cases iq is still null here, which is how the end of a
                // request without an answer is passed in.
                ZelXmppSearchManagementProcessResponse(&sm, c.kind, 1, iq);
                ZelXmppSearchManagementProcessResponse(&sm, c.kind, 1, iq); // answered already: nothing
            }
            EXPECT_EQ(seen.size(), recorded ? 1u : 0u);
            // Must happen within the round, as the ledger covers just this round and whatever the
            // management still holds would count as left behind.
            ZelXmppSearchManagementDestruct(&sm);
        });
        EXPECT_GE(rounds, c.minRounds);
        // The tree has to outlive every round, so it goes only now; the unanswered cases never
        // constructed a parser.
        if (iq != nullptr) Release(&p, iq);
    }
}

// A remote component and its monitor under every refused allocation: made whole or not at all.
TEST_F(XmppSearchAnswers, RemoteComponentRefusals)
{
    // One loop serves all rounds. It is built on the default allocator, so its own allocations are
    // neither refused nor counted.
    ZelTimerLoop loop;
    ASSERT_NE(ZelTimerLoopConstruct(&loop, "RefusalTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()), nullptr);
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelXmppComponentManagement2 management;
        if (ZelXmppComponentManagement2Construct(&management, nullptr, nullptr, ledger) == nullptr) return;
        ZelString jid;
        ZelVector_ZelString features;
        // The list is constructed before the string is tried, so it can be destructed on every
        // path, while the string is destructed only where it was made.
        ZelVector_ZelStringConstruct(&features, ledger);
        if (ZelStringConstructCStr(&jid, "media.example", ledger) != nullptr) {
            // The list just needs some entry to copy from, and the jid serves as one.
            if (ZelVector_ZelStringPushBack(&features, &jid)) {
                ZelRemoteComponent component;
                if (ZelXmppRemoteComponentCreate(&component, &jid, &features, &management, nullptr, ZelTimerLoopGetTimerManager(&loop), ledger)) {
                    (void)ZelComponentManagementAddRemoteComponent(&management.base, &component);
                    // Lets go of this scope's own handle, whether or not the component could be
                    // added. The result of adding is ignored because a refusal is an expected
                    // outcome; what counts is that nothing remains.
                    ZelSharedPtrDestruct(&component);
                }
            }
            ZelStringDestruct(&jid);
        }
        ZelVector_ZelStringDestruct(&features);
        // Goes last in the round, after the local handle, so that a component that was added is
        // given up before the ledger is judged.
        ZelXmppComponentManagement2Destruct(&management);
    });
    EXPECT_GT(rounds, 5u);
    // Only after the last round, since the monitors are created with this loop's timer manager.
    ZelTimerLoopDestruct(&loop);
}

} // namespace xmppsearchunit
