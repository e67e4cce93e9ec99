// A signed-in user's searches, roster and presence over the scripted signalling service: the
// queries each search sends (terms, find clauses, return fields, order), the answers turned into
// contact and room records for the latest callback of their kind, the roster requests and
// presence handed to the contact management, the roster read from the user's contact map and
// the contact look-up's reply.
#include <gtest/gtest.h>

#include <cinttypes>
#include <mutex>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Signaling/ZelSearchQuery.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/Internal/TesmoUserSearchInternal.h"
#include "TesmoClient/TesmoUserRoster.h"
#include "TesmoClient/TesmoUserSearch.h"
#include "common/ZelLogCapture.h"
#include "common/ZelWaitUntil.h"
#include "common/ZelXsdTestDoc.h"
#include "signaling/ZelTestSignaling.h"

namespace tesmo_user_search_test {

// A null pointer prints as "(null)", so in the expected texts a missing string stays different
// from an empty one.
std::string S(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : "(null)"; }

// Events in the order the callbacks ran. Search callbacks run on a service thread while the test
// thread reads, so both sides go through the mutex.
struct Heard {
    std::mutex m;
    std::vector<std::string> events;
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(std::move(e));
    }
    // Reads and empties under one lock: an event added meanwhile lands either in this result or in
    // the next one, not in both and not in neither. Tests compare the whole returned list, so an
    // unexpected extra event fails them too.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m);
        return std::exchange(events, {});
    }
    // Lets LogIn poll for an event without consuming it, which Take would do.
    std::size_t Size()
    {
        std::lock_guard<std::mutex> lock(m);
        return events.size();
    }
};
// Global because the callback types carry no user data pointer through which a fixture could be
// reached. SetUp empties it, so events left by an earlier test don't count in the next.
Heard gHeard;

void OnLogin(TesmoUser *, TesmoUserLoginResult result, ZelBool) { gHeard.Add("login " + std::to_string(result)); }

// Prints a contact as [id|nickname|name|photo|timestamp], with an empty place for an absent text.
// INT64_MAX is the timestamp of a record that had none or an unreadable one, and prints as
// "unknown".
std::string Contacts(const ZelVector_TesmoContactInfo *v)
{
    std::string out;
    for (const TesmoContactInfo *c = v->begin; c != v->end; ++c) {
        out += " [" + S(&c->id) + "|" + S(&c->nickname) + "|" + S(&c->name) + "|" + S(&c->photo) + "|" +
               (c->timestamp == INT64_MAX ? std::string("unknown") : std::to_string(c->timestamp)) + "]";
    }
    return out;
}
// The vector is valid for the duration of the call, so the records are turned into text here
// instead of being kept for the test thread.
void OnUsers(TesmoUser *, const ZelString *text, TesmoUserSearchResult result, const ZelVector_TesmoContactInfo *contacts, ZelSizeT total)
{
    gHeard.Add("users '" + S(text) + "' " + std::to_string(result) + " total " + std::to_string(total) + Contacts(contacts));
}
// Given to a request that a later one replaces. Its event appears in no expected list, so a call
// to it makes the comparison fail.
void OnUsersElsewhere(TesmoUser *, const ZelString *, TesmoUserSearchResult, const ZelVector_TesmoContactInfo *, ZelSizeT)
{
    gHeard.Add("earlier user callback");
}
// Ids alone, each after a space, in the order given. An empty vector adds nothing, so the event
// then ends with the result or the total.
std::string Rooms(const ZelVector_TesmoRoomInfo *v)
{
    std::string out;
    for (const TesmoRoomInfo *r = v->begin; r != v->end; ++r) out += " " + S(&r->id);
    return out;
}
void OnRooms(TesmoUser *, const ZelString *text, TesmoUserSearchResult result, const ZelVector_TesmoRoomInfo *rooms, ZelSizeT total)
{
    gHeard.Add("rooms '" + S(text) + "' " + std::to_string(result) + " total " + std::to_string(total) + Rooms(rooms));
}
// The room counterpart of OnUsersElsewhere: hearing it means an answer went to a callback that a
// later request had replaced.
void OnRoomsElsewhere(TesmoUser *, const ZelString *, TesmoUserSearchResult, const ZelVector_TesmoRoomInfo *, ZelSizeT)
{
    gHeard.Add("earlier room callback");
}
void OnRecent(TesmoUser *, TesmoUserSearchResult result, const ZelVector_TesmoRoomInfo *rooms)
{
    gHeard.Add("recent " + std::to_string(result) + Rooms(rooms));
}
void OnFavorite(TesmoUser *, TesmoUserSearchResult result, const ZelVector_TesmoRoomInfo *rooms)
{
    gHeard.Add("favorite " + std::to_string(result) + Rooms(rooms));
}
// Prints id, name and result separated by single spaces, so a contact with an empty name shows two
// spaces before the result.
void OnContact(TesmoUser *, const TesmoContact *contact, TesmoUserGetContactResult result)
{
    gHeard.Add("contact " + S(&contact->id) + " " + S(&contact->name) + " " + std::to_string(result));
}

// The data pointer is the one registered in SetUp, the fixture's own service_. The user under test
// therefore talks to the object that the test scripts and inspects.
ZelSignalingService *Maker(const ZelUri *, const ZelSignalingCredentials *, const char *, void *data)
{
    auto *service = static_cast<zeltest::ScriptedSignalingService *>(data);
    return service->Made();
}

// A search record: fields of texts and fields of sub-records, in order.
struct Record {
    std::vector<std::pair<std::string, std::vector<std::string>>> values;
};

// Once a step fails, ok stays false and the later constructions are skipped. Cleanup runs for what
// was really constructed, and out is left unconstructed when the result is false.
bool Build(const Record &in, ZelSearchRecord *out, ZelAllocator *a)
{
    ZelVector_ZelSearchRecordField fields;
    ZelVector_ZelSearchRecordFieldConstruct(&fields, a);
    bool ok = true;
    // A name with an empty list of texts still yields a field, one without values. The user search
    // test relies on this for {"FN", {}}, which must read as an empty name.
    for (const auto &[name, texts] : in.values) {
        ZelVector_ZelString v;
        ZelVector_ZelStringConstruct(&v, a);
        for (const std::string &t : texts) {
            ZelString z;
            ZelStringConstructCStr(&z, t.c_str(), a);
            ok = ok && ZelVector_ZelStringPushBack(&v, &z);
            ZelStringDestruct(&z);
        }
        ZelSearchRecordFieldValue value;
        ZelSearchRecordField f;
        ok = ok && ZelSearchRecordFieldValueConstructWithValue(&value, &v, a) != nullptr;
        // The nesting follows the lifetimes: value exists from here on and is released at the end
        // of this block even if the field's construction fails, while f is released only where it
        // was constructed.
        if (ok) {
            ok = ZelSearchRecordFieldConstructCStr(&f, name.c_str(), a) != nullptr;
            if (ok) {
                ok = ZelSearchRecordFieldSetValue(&f, &value) && ZelVector_ZelSearchRecordFieldPushBack(&fields, &f);
                ZelSearchRecordFieldDestruct(&f);
            }
            ZelSearchRecordFieldS0C0Destruct(&value);
        }
        ZelVector_ZelStringDestruct(&v);
    }
    // The record is built last, from the complete field list. The list itself is destroyed on
    // success and on failure alike.
    ok = ok && ZelSearchRecordConstruct(out, &fields, a) != nullptr;
    ZelVector_ZelSearchRecordFieldDestruct(&fields);
    return ok;
}

// A search answer with the status, the total, the records and the fields described as boolean.
struct Answer {
    ZelSearchResult result;
    // The count is given apart from the records because the two may disagree: the tests use 2 with
    // more usable records than that, and 7 with fewer. The names in booleans need not match a
    // field of the records.
    Answer(ZelUint32 status, ZelUint32 count, const std::vector<Record> &records, const std::vector<std::string> &booleans = {})
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelSearchResultConstruct(&result, a);
        result.result = status;
        result.count = count;
        for (const Record &r : records) {
            ZelSearchRecord one;
            EXPECT_TRUE(Build(r, &one, a));
            EXPECT_TRUE(ZelVector_ZelSearchRecordPushBack(&result.records, &one));
            ZelSearchRecordDestruct(&one);
        }
        for (const std::string &name : booleans) {
            ZelSearchFieldDescription d;
            EXPECT_NE(ZelSearchFieldDescriptionConstructCStr(&d, name.c_str(), "", 0, a), nullptr);
            // The mark that keeps a field from being read as a contact attribute. With NICKNAME
            // marked, the value "annie" must not appear in the contact.
            EXPECT_NE(ZelSearchFieldDescriptionSetIsBool(&d, true), nullptr);
            EXPECT_TRUE(ZelVector_ZelSearchFieldDescriptionPushBack(&result.descriptions, &d));
            ZelSearchFieldDescriptionDestruct(&d);
        }
    }
    // Queries get a pointer to result, so an Answer has to live until the posted callback has run.
    // The helpers below ensure this by draining the service before they return.
    ~Answer() { ZelSearchResultDestruct(&result); }
};

// Joins the terms as name=value with single spaces, in the query's order, for example "nick=ann
// email=ann all=1". Comparing this text checks the order as well as the values.
std::string Terms(const ZelSearchQuery *q)
{
    std::string out;
    for (const ZelPair_ZelString__ZelString *p = q->fields.begin; p != q->fields.end; ++p)
        out += (out.empty() ? "" : " ") + S(&p->first) + "=" + S(&p->second);
    return out;
}

// Writes the find clause as XML, so nested AND and OR groups can be compared as one string. A
// query without a find clause gives an empty string.
std::string FindOf(const ZelAdvancedSearchQuery *q)
{
    return zeltest::XsdWritten(ZelAllocatorGetDefault(), ZelXmppAdvancedSearchFindChoiceEncode, &q->find, "", "", ZELXMPPADVANCEDSEARCH_NAMESPACE);
}

// The expected XML of one field. compare adds compare="E", which the cases below expect for type,
// is_public and numMembers, while text fields such as name or owner go without it.
std::string F(const char *name, const std::string &value, bool compare = false)
{
    return "<field name=\"" + std::string(name) + "\" value=\"" + value + "\"" + (compare ? " compare=\"E\"" : "") + "></field>";
}

// Gives each test a constructed user that is not yet signed in, on an endpoint whose signalling
// service is the scripted service_. A test usually calls LogIn, names the search services, sends a
// request, then plays the service's reply through AnswerUsers or AnswerRooms and compares what
// gHeard took.
class TesmoUserSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gHeard.Take();
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        // Registered before the user is constructed, so that the user cannot obtain a service from
        // anywhere but service_.
        TesmoUserSetXmppServiceMaker_(Maker, &service_);
        ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
    }
    // The order matters: the user is ended and its handle dropped first, then the scripted service
    // has to become unused, and only then is the endpoint released. Tests must leave a constructed
    // user in user_, since it is terminated here unconditionally.
    void TearDown() override
    {
        TesmoUserTerminate(&user_);
        ZelSharedPtrDestruct(&user_);
        // The last use of the service may end a little after the handle is dropped. service_ is a
        // member of the fixture, so it must not be destroyed while something still uses it.
        EXPECT_TRUE(zeltest::WaitUntil([&] { return service_.Uses() == 0; }));
        // The maker is shared state holding the address of this fixture's service_, which would
        // dangle for a later user if it stayed registered.
        TesmoUserSetXmppServiceMaker_(nullptr, nullptr);
        ZelSharedPtrDestruct(&endpoint_);
    }
    // Login only starts with the call; the scripted completion with status 0 finishes it, and the
    // callback is waited for. Taking the event leaves gHeard empty, so a test's first comparison
    // holds its own events alone. A failed ASSERT in here leaves this helper, not the calling
    // test.
    void LogIn()
    {
        ASSERT_TRUE(TesmoUserLogin(&user_, "alice@example.test", "pw", "example.test", 0, "xmpp", OnLogin, nullptr, nullptr, nullptr, nullptr));
        service_.FireLoginComplete(0);
        ASSERT_TRUE(zeltest::WaitUntil([&] { return gHeard.Size() == 1; }));
        ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0"});
    }
    // Answers the last query from the service's thread, as a plug-in does.
    void AnswerUsers(const ZelSearchResult *answer)
    {
        const ZelSearchQuery *q = service_.lastQuery;
        ASSERT_NE(q, nullptr);
        // Cleared so that one query is not answered twice: a second call without a new request
        // stops at the check above.
        service_.lastQuery = nullptr;
        service_.Post([q, answer] { q->callback(q, answer, q->userData); });
        // Waiting here has two effects: the caller's answer stays alive until the callback is
        // done, and the callback's event is already in gHeard when the test reads it.
        ASSERT_TRUE(service_.Drain());
    }
    // Takes the query as an argument, unlike AnswerUsers, so a test can hold several room queries
    // and answer them in an order of its choice.
    void AnswerRooms(const ZelAdvancedSearchQuery *q, const ZelSearchResult *answer)
    {
        ASSERT_NE(q, nullptr);
        service_.Post([q, answer] { q->callback(q, answer, q->userData); });
        ASSERT_TRUE(service_.Drain());
    }
    // The vector is returned by value and belongs to the caller, who must release it with
    // ZelVector_ZelStringDestruct.
    ZelVector_ZelString Texts(std::vector<std::string> texts)
    {
        ZelVector_ZelString v;
        ZelVector_ZelStringConstruct(&v, ZelAllocatorGetDefault());
        for (const std::string &t : texts) {
            ZelString z;
            ZelStringConstructCStr(&z, t.c_str(), ZelAllocatorGetDefault());
            ZelVector_ZelStringPushBack(&v, &z);
            ZelStringDestruct(&z);
        }
        return v;
    }

    // service_ must outlive both handles below. Those are C objects without destructors of their
    // own, so SetUp constructs them and TearDown releases them.
    zeltest::ScriptedSignalingService service_;
    TesmoEndpoint endpoint_;
    TesmoUser user_;
};

// Goes through the reasons for a refusal one after another: not signed in, signed in without a
// search service, a null text, and a service that declines the query. After each of them the
// answer is false and no callback is heard.
TEST_F(TesmoUserSearchTest, NothingIsSentWithoutASignedInServiceOrASearchServiceOfTheKind)
{
    ZelString bob;
    ZelStringConstructCStr(&bob, "bob@example.test", ZelAllocatorGetDefault());
    // Sends seven kinds of request and returns their answers in order, so a failed comparison
    // shows which kind got through. It is run again after each change of state.
    auto all = [&] {
        return std::vector<bool>{bool(TesmoUserSearchUsers(&user_, "ann", 0, 10, OnUsers)), bool(TesmoUserSearchRooms(&user_, "x", 0, 10, OnRooms)),
                                 bool(TesmoUserSearchConversationRooms(&user_, "x", 0, 10, OnRooms)),
                                 bool(TesmoUserSearchTopicRooms(&user_, "x", 0, 10, OnRooms)),
                                 bool(TesmoUserSearchRoomsWithName(&user_, "x", 0, 10, OnRooms)),
                                 bool(TesmoUserGetRecentRooms(&user_, 0, 10, OnRecent)), bool(TesmoUserGetFavoriteRooms(&user_, 0, 10, OnFavorite))};
    };
    // The length must equal the number of requests in the list above; a request added there needs
    // the count raised here.
    const std::vector<bool> none(7, false);
    EXPECT_EQ(all(), none);
    // Not signed in: the roster requests are refused as well.
    EXPECT_FALSE(TesmoUserUpdatePresence(&user_, 4, "here"));
    EXPECT_FALSE(TesmoUserAddRosterContact(&user_, &bob));
    EXPECT_FALSE(TesmoUserRemoveRosterContact(&user_, &bob));
    EXPECT_FALSE(TesmoUserAllowSubscriber(&user_, &bob));
    EXPECT_FALSE(TesmoUserBlockSubscriber(&user_, &bob));
    EXPECT_FALSE(TesmoUserGetContact(&user_, &bob, OnContact));
    // The refusals are decided before the service is reached: it has recorded no call at all up to
    // this point.
    EXPECT_TRUE(service_.Calls().empty());

    LogIn();
    // Signed in, but the service names no search service (or none of the kind).
    EXPECT_EQ(all(), none);
    // A kind that is known but has an empty list of services must behave like a kind that was
    // never named.
    service_.SetSearchServices(ZEL_SEARCHTYPE_User, {});
    service_.SetSearchServices(ZEL_SEARCHTYPE_Room, {});
    EXPECT_EQ(all(), none);
    // By now the list may hold calls from signing in, so it is searched instead of compared with
    // an empty one. The text also matches SendRequestAdvanced, which covers the room queries.
    for (const std::string &c : service_.Calls()) EXPECT_EQ(c.find("SendRequest"), std::string::npos) << c;
    // A null text is no search.
    service_.SetSearchServices(ZEL_SEARCHTYPE_User, {"vjud.example.test"});
    EXPECT_FALSE(TesmoUserSearchUsers(&user_, nullptr, 0, 10, OnUsers));
    // A service that refuses the query: false, and the context given back (the sanitizer's
    // leak check sees it).
    service_.forwardAnswer = false;
    EXPECT_FALSE(TesmoUserSearchUsers(&user_, "ann", 0, 10, OnUsers));
    service_.forwardAnswer = true;
    ZelStringDestruct(&bob);
    EXPECT_TRUE(gHeard.Take().empty());
}

// Follows one user search from the request to the callback: the query as sent, then an answer
// mixing complete, partial, unusable and unreadable records, and the contacts made from it.
TEST_F(TesmoUserSearchTest, AUserSearchSendsTheTextInEveryFieldAndTurnsRecordsIntoContacts)
{
    LogIn();
    // Two services are named to show that the query goes to the first one.
    service_.SetSearchServices(ZEL_SEARCHTYPE_User, {"vjud.example.test", "other.example.test"});
    // The number is the field's type. Fields of type 0 are filled with the search text, while the
    // one of type 3 gets "1", which gives the terms nick=ann email=ann all=1.
    service_.SetSearchServiceFields(ZEL_SEARCHTYPE_User, {{"nick", 0}, {"email", 0}, {"all", 3}});
    service_.ClearCalls();
    ZelLogCapture log;
    ASSERT_TRUE(TesmoUserSearchUsers(&user_, "ann", 5, 20, OnUsers));
    // The " 0x" after the name keeps this count to the request's own line; the callback's line has
    // a longer name before its address.
    EXPECT_EQ(log.Count("TesmoUserSearchUsers 0x"), 1u);
    // start and max reach the service unchanged.
    EXPECT_EQ(service_.Calls(), std::vector<std::string>{"SendRequest(5,20)"});
    ASSERT_NE(service_.lastQuery, nullptr);
    EXPECT_EQ(S(&service_.lastQuery->service), "vjud.example.test");
    EXPECT_EQ(service_.lastQuery->type, ZEL_SEARCHTYPE_User);
    EXPECT_EQ(Terms(service_.lastQuery), "nick=ann email=ann all=1");

    // The service counts 2 but sends 5 (and one record without an address, dropped): 5, OK,
    // whatever its status said. A field described as boolean is not an attribute.
    Answer answer(3, 2,
                  {{{{"jid", {"ann@example.test"}}, {"NICKNAME", {"annie"}}, {"FN", {"Ann Lee"}}, {"EMAIL", {"ann@mail.test"}},
                     {"TIMESTAMP", {"2024-05-01T10:00:00.25Z"}}}},
                   {{{"jid", {"bob@example.test"}}, {"PHOTO", {"AAEC"}}, {"TEL", {"123"}}, {"TIMESTAMP", {"yesterday"}}}},
                   {{{"NICKNAME", {"nobody"}}, {"FN", {"No Address"}}}},
                   {{{"jid", {"cy@example.test"}}, {"FN", {"Cy"}}, {"HIDDEN", {"x"}}}},
                   {{{"jid", {"di@example.test"}}, {"NICKNAME", {"di"}}}},
                   {{{"jid", {"ed@example.test"}}, {"FN", {}}}}},
                  {"NICKNAME"});
    // A record that cannot be read (no content at all) is dropped with its line; the others stay.
    ZelSearchRecord unreadable;
    // An empty shared pointer stands in the record's place, which is a record without any content
    // to read.
    ZelSharedPtrConstructEmpty(&unreadable.sp);
    // Put at index 1, between ann and bob, so the logged index is 1 and the records after it prove
    // that reading goes on.
    ASSERT_NE(ZelVector_ZelSearchRecordInsert(&answer.result.records, answer.result.records.begin + 1, &unreadable), nullptr);
    AnswerUsers(&answer.result);
    EXPECT_EQ(log.Count("TesmoUserSearchUsersQueryCallback record 1 cannot be read"), 1u);
    // Seven records came in; the unreadable one and the one without jid drop out, leaving 5. The
    // total is raised from 2 to 5 and status 3 becomes 0 because there are records. 10:00:00.25 on
    // 1 May 2024 is 1714557600.25 seconds after the Unix epoch, kept in nanoseconds; "yesterday"
    // can't be parsed and is unknown. The photo's base64 text gets a JPEG data URI prefix.
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"users 'ann' 0 total 5 [ann@example.test||Ann Lee||1714557600250000000]"
                                                      " [bob@example.test|||data:image/jpeg;base64,AAEC|unknown] [cy@example.test||Cy||unknown]"
                                                      " [di@example.test||||unknown] [ed@example.test||||unknown]"});
    EXPECT_EQ(log.Count("TesmoUserSearchUsersQueryCallback 0x"), 1u);
    // The log shows the result and total as delivered, after the correction, not the status 3 and
    // count 2 that the service sent.
    EXPECT_EQ(log.Count("Status TESMO_USERSEARCHRESULT_OK Total 5"), 1u);
}

// Covers answers without records, where the service's status decides the result, then a missing
// answer, and finally which callback hears the answers of overlapping requests.
TEST_F(TesmoUserSearchTest, StatusesMapToThePublicResultsAndALaterRequestTakesTheAnswers)
{
    LogIn();
    service_.SetSearchServices(ZEL_SEARCHTYPE_User, {"vjud.example.test"});
    // (service status, public result)
    const std::pair<ZelUint32, TesmoUserSearchResult> cases[] = {
        {0, TESMO_USERSEARCHRESULT_OK},           {1, TESMO_USERSEARCHRESULT_NoRecords},       {2, TESMO_USERSEARCHRESULT_MiscLocalError},
        {3, TESMO_USERSEARCHRESULT_MiscRemoteError}, {4, TESMO_USERSEARCHRESULT_NoResponse}, {9, TESMO_USERSEARCHRESULT_MiscLocalError}};
    // Status 9 has no meaning of its own and falls back to MiscLocalError, the same as status 2.
    // Status 0 stays OK even though no record came.
    for (const auto &[status, result] : cases) {
        SCOPED_TRACE(status);
        ASSERT_TRUE(TesmoUserSearchUsers(&user_, "zed", 0, 10, OnUsers));
        Answer answer(status, 0, {});
        AnswerUsers(&answer.result);
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"users 'zed' " + std::to_string(result) + " total 0"});
    }
    // No answer at all: logged, nothing called.
    ZelLogCapture log;
    ASSERT_TRUE(TesmoUserSearchUsers(&user_, "zed", 0, 10, OnUsers));
    AnswerUsers(nullptr);
    EXPECT_EQ(log.Count("TesmoUserSearchUsersQueryCallback 0x"), 1u);
    EXPECT_EQ(log.Count("No Search Results"), 1u);
    EXPECT_TRUE(gHeard.Take().empty());

    // Two searches in flight: both answers reach the latest request's callback, each with its
    // own text.
    ASSERT_TRUE(TesmoUserSearchUsers(&user_, "first", 0, 10, OnUsersElsewhere));
    // Kept by hand because the next request overwrites lastQuery.
    const ZelSearchQuery *first = service_.lastQuery;
    ASSERT_TRUE(TesmoUserSearchUsers(&user_, "second", 0, 10, OnUsers));
    Answer answer(1, 0, {});
    AnswerUsers(&answer.result);
    // Puts the older query back so AnswerUsers takes it. The answers thus arrive in the reverse
    // order of the requests.
    service_.lastQuery = first;
    AnswerUsers(&answer.result);
    // The callback is held per user and kind, so OnUsers replaced OnUsersElsewhere for both
    // queries. The text belongs to the query, so the older one still reports 'first'.
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"users 'second' 1 total 0", "users 'first' 1 total 0"}));
}

// Field codes are matched to the attribute names the service offers: code 0 fills uid and NAME
// fills displayName. The vectors must have equal, non-zero lengths for anything to be sent.
TEST_F(TesmoUserSearchTest, AnAdvancedUserSearchFillsTheDirectoryAttributesOfTheCodesGiven)
{
    LogIn();
    service_.SetSearchServices(ZEL_SEARCHTYPE_User, {"vjud.example.test"});
    service_.SetSearchServiceFields(ZEL_SEARCHTYPE_User,
                                    {{"uid", 0}, {"mail", 0}, {"displayName", 0}, {"telephoneNumber", 0}, {"exact", 3}, {"other", 0}});
    // Takes ints because code 0, the user id, has no enumerator to write.
    auto fields = [](std::vector<int> codes) {
        ZelVector_TesmoUserSearchField v;
        ZelVector_TesmoUserSearchFieldConstruct(&v, ZelAllocatorGetDefault());
        for (int c : codes) {
            const auto f = TesmoUserSearchField(c);
            ZelVector_TesmoUserSearchFieldPushBack(&v, &f);
        }
        return v;
    };
    // Despite its name, two holds three entries: NAME, 0 and NAME again. The repeated code shows
    // which of its values is used.
    ZelVector_TesmoUserSearchField two = fields({TESMO_USERSEARCHFIELD_NAME, 0, TESMO_USERSEARCHFIELD_NAME}), one = fields({0}),
                                   none = fields({});
    ZelVector_ZelString values = Texts({"Ann Lee", "ann", "ignored"}), pair = Texts({"a", "b"}), empty = Texts({});
    // The first value of each code; "exact" is a switch; attributes of codes not asked get nothing.
    ASSERT_TRUE(TesmoUserAdvancedSearchUsers(&user_, &two, &values, 0, 50, OnUsers));
    // The terms follow the service's field order, so uid comes first although NAME was asked
    // first. NAME takes "Ann Lee" from its first entry, and "ignored" is dropped. mail and
    // telephoneNumber belong to codes that were not asked, and other to no code here, so they are
    // absent.
    EXPECT_EQ(Terms(service_.lastQuery), "uid=ann displayName=Ann Lee exact=1");
    Answer answer(0, 0, {});
    AnswerUsers(&answer.result);
    // An advanced user search has no single search text, so the callback gets an empty one.
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"users '' 0 total 0"});
    // One field, two values; and nothing at all: refused unsent.
    service_.ClearCalls();
    EXPECT_FALSE(TesmoUserAdvancedSearchUsers(&user_, &one, &pair, 0, 50, OnUsers));
    EXPECT_FALSE(TesmoUserAdvancedSearchUsers(&user_, &none, &empty, 0, 50, OnUsers));
    EXPECT_TRUE(service_.Calls().empty());
    for (ZelVector_TesmoUserSearchField *v : {&two, &one, &none}) ZelVector_TesmoUserSearchFieldDestruct(v);
    for (ZelVector_ZelString *v : {&values, &pair, &empty}) ZelVector_ZelStringDestruct(v);
}

// Sends one request per case and compares its find clause. The service address, return fields and
// sort order are checked in the same loop, since they must not depend on the kind of search.
TEST_F(TesmoUserSearchTest, RoomSearchesSendTheirFindClausesWithTheReturnFieldsLatestActiveFirst)
{
    LogIn();
    service_.SetSearchServices(ZEL_SEARCHTYPE_Room, {"rooms.example.test", "other.example.test"});
    // The clause for a plain text search: the text may match the name, the subject or the owner.
    // The conversation and topic searches wrap this same group in an AND with the room type.
    const std::string nso = "<or>" + F("name", "x") + F("subject", "x") + F("owner", "x") + "</or>";
    // Builds the three vectors, sends the search and destroys them before returning. The loop
    // reads the query's find clause after that, so the query must not depend on the caller's
    // vectors.
    auto advanced = [&](std::vector<int> codes, std::vector<int> relations, std::vector<std::string> texts) {
        ZelVector_TesmoRoomSearchField f;
        ZelVector_TesmoRoomSearchFieldConstruct(&f, ZelAllocatorGetDefault());
        for (int c : codes) {
            const auto code = TesmoRoomSearchField(c);
            ZelVector_TesmoRoomSearchFieldPushBack(&f, &code);
        }
        ZelVector_TesmoRoomSearchFieldRelation r;
        ZelVector_TesmoRoomSearchFieldRelationConstruct(&r, ZelAllocatorGetDefault());
        for (int c : relations) {
            TesmoRoomSearchFieldRelation rel;
            // AND is the value 1, for which the enum has no enumerator, so the int's bytes are
            // copied in instead of being cast.
            std::memcpy(&rel, &c, sizeof rel);
            ZelVector_TesmoRoomSearchFieldRelationPushBack(&r, &rel);
        }
        ZelVector_ZelString v = Texts(texts);
        const bool ok = TesmoUserAdvancedSearchRooms(&user_, &f, &r, &v, "adv", 0, 10, OnRooms);
        ZelVector_ZelStringDestruct(&v);
        ZelVector_TesmoRoomSearchFieldRelationDestruct(&r);
        ZelVector_TesmoRoomSearchFieldDestruct(&f);
        return ok;
    };
    using N = TesmoRoomSearchField;
    // The request is stored as a function so it runs inside the loop, after the recorded calls and
    // the last query have been cleared.
    struct Case {
        const char *what;
        std::function<bool()> send;
        std::string find;
    };
    // Values are converted by field: a type must be the full enumerator name, so "Topic" gives
    // DEFAULT while "TESMO_ROOMTYPE_Topic" gives TOPIC, and for public "true" gives 1 while "yes"
    // gives 0. Lone fields are written before the AND groups: name AND subject OR owner puts owner
    // first. A group that stands alone gets no OR around it. The last field's relation joins
    // nothing, so {1,1} on two fields is one group.
    const Case cases[] = {
        {"by text", [&] { return TesmoUserSearchRooms(&user_, "x", 0, 10, OnRooms); }, nso},
        {"conversations", [&] { return TesmoUserSearchConversationRooms(&user_, "x", 0, 10, OnRooms); },
         "<and>" + nso + F("type", "CONVERSATION", true) + "</and>"},
        {"topics", [&] { return TesmoUserSearchTopicRooms(&user_, "x", 0, 10, OnRooms); }, "<and>" + nso + F("type", "TOPIC", true) + "</and>"},
        {"recent: the user's own id", [&] { return TesmoUserGetRecentRooms(&user_, 0, 10, OnRecent); }, F("joined", "alice@example.test")},
        {"favourites", [&] { return TesmoUserGetFavoriteRooms(&user_, 0, 10, OnFavorite); }, F("favorite", "alice@example.test")},
        {"with name", [&] { return TesmoUserSearchRoomsWithName(&user_, "x", 0, 10, OnRooms); }, F("name", "x")},
        {"with subject", [&] { return TesmoUserSearchRoomsWithSubject(&user_, "x", 0, 10, OnRooms); }, F("subject", "x")},
        {"with owner", [&] { return TesmoUserSearchRoomsWithOwner(&user_, "x", 0, 10, OnRooms); }, F("owner", "x")},
        {"(name AND subject) OR owner",
         [&] { return advanced({TESMO_ROOMSEARCHFIELD_Name, TESMO_ROOMSEARCHFIELD_Subject, 0}, {1, 0, 0}, {"n", "s", "o"}); },
         "<or>" + F("owner", "o") + "<and>" + F("name", "n") + F("subject", "s") + "</and></or>"},
        {"one AND group", [&] { return advanced({TESMO_ROOMSEARCHFIELD_Admin, TESMO_ROOMSEARCHFIELD_Member}, {1, 1}, {"a", "m"}); },
         "<and>" + F("admin", "a") + F("member", "m") + "</and>"},
        {"lone fields and groups in order",
         [&] {
             // Relation 0 joins User and Moderator, and relation 3 joins Subject and Public.
             // Relations 1 and 2 are OR, which leaves Name alone, so it is written first and the
             // two groups follow in the order of their fields. Relation 4 has no next field and is
             // ignored. The User code searches the attribute joined.
             return advanced({TESMO_ROOMSEARCHFIELD_User, TESMO_ROOMSEARCHFIELD_Moderator, TESMO_ROOMSEARCHFIELD_Name,
                              TESMO_ROOMSEARCHFIELD_Subject, TESMO_ROOMSEARCHFIELD_Public},
                             {1, 0, 0, 1, 0}, {"u", "m", "n", "s", "true"});
         },
         "<or>" + F("name", "n") + "<and>" + F("joined", "u") + F("moderator", "m") + "</and><and>" + F("subject", "s") +
             F("is_public", "1", true) + "</and></or>"},
        {"a type text that names no room type", [&] { return advanced({TESMO_ROOMSEARCHFIELD_Type}, {0}, {"Topic"}); },
         F("type", "DEFAULT", true)},
        {"a room type by its name", [&] { return advanced({TESMO_ROOMSEARCHFIELD_Type}, {}, {"TESMO_ROOMTYPE_Topic"}); },
         F("type", "TOPIC", true)},
        {"members and public", [&] { return advanced({N(TESMO_ROOMSEARCHFIELD_NonMembers), TESMO_ROOMSEARCHFIELD_Public}, {0, 0}, {"3", "yes"}); },
         "<or>" + F("numMembers", "3", true) + F("is_public", "0", true) + "</or>"},
        {"no field: no find clause", [&] { return advanced({}, {}, {}); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        service_.ClearCalls();
        // Without this, a case that sent nothing could pass on the query of the case before it.
        service_.lastAdvancedQuery = nullptr;
        ASSERT_TRUE(c.send());
        // Room searches use the advanced request, and one call to the public function gives
        // exactly one request.
        EXPECT_EQ(service_.Calls(), std::vector<std::string>{"SendRequestAdvanced(0,10)"});
        const ZelAdvancedSearchQuery *q = service_.lastAdvancedQuery;
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(S(&q->service), "rooms.example.test");
        EXPECT_EQ(FindOf(q), c.find);
        // The list requested is the same for each case. People are limited to 10 per field and
        // messages to 3, which bounds the size of a room's record. Note that the public flag is
        // returned as "public" but searched as "is_public".
        EXPECT_EQ(zeltest::XsdWritten(ZelAllocatorGetDefault(), ZelXmppAdvancedSearchReturnFieldTypeEncodeVector, &q->returnFields, "return", "",
                                      ZELXMPPADVANCEDSEARCH_NAMESPACE),
                  "<return name=\"id\"></return><return name=\"type\"></return><return name=\"name\"></return><return name=\"subject\"></return>"
                  "<return name=\"public\"></return><return name=\"allow_visitor\"></return><return name=\"num_users\"></return>"
                  "<return name=\"last_activity_time\"></return><return name=\"owner\" max=\"10\"></return><return name=\"joined\" max=\"10\">"
                  "</return><return name=\"online\" max=\"10\"></return><return name=\"messages\" max=\"3\"></return>"
                  "<return name=\"unread_messages\" max=\"3\"></return>");
        // Descending by last activity, so when max cuts the results short, the most recently
        // active rooms are the ones that remain.
        EXPECT_EQ(zeltest::XsdWritten(ZelAllocatorGetDefault(), ZelXmppAdvancedSearchOrderbyTypeEncodeVector, &q->orderBy, "orderby", "",
                                      ZELXMPPADVANCEDSEARCH_NAMESPACE),
                  "<orderby direction=\"descending\"><orderbyfield name=\"last_activity_time\"></orderbyfield></orderby>");
        Answer none(1, 0, {});
        // The query is answered so that its context is given back before the next case. The event
        // is then discarded, as its form differs between the kinds of search.
        AnswerRooms(q, &none.result);
        gHeard.Take();
    }
    // Fewer values than fields: refused unsent.
    service_.ClearCalls();
    // Two fields with one value are refused, whereas missing relations are accepted and count as
    // OR, as the case with the empty relation list shows.
    EXPECT_FALSE(advanced({TESMO_ROOMSEARCHFIELD_Name, TESMO_ROOMSEARCHFIELD_Subject}, {0, 0}, {"n"}));
    EXPECT_TRUE(service_.Calls().empty());
}

// Checks the way back for rooms: records without an id are dropped, the latest callback of the
// kind hears the answers, and queries still open when the user goes away are answered without a
// callback.
TEST_F(TesmoUserSearchTest, RoomAnswersBecomeRoomRecordsForTheLatestCallbackOfTheirKind)
{
    LogIn();
    service_.SetSearchServices(ZEL_SEARCHTYPE_Room, {"rooms.example.test"});
    ASSERT_TRUE(TesmoUserSearchRooms(&user_, "one", 0, 10, OnRoomsElsewhere));
    // Saved before the second request replaces lastAdvancedQuery; the two are answered in reverse
    // order below.
    const ZelAdvancedSearchQuery *first = service_.lastAdvancedQuery;
    ASSERT_TRUE(TesmoUserSearchRooms(&user_, "two", 0, 10, OnRooms));
    const ZelAdvancedSearchQuery *second = service_.lastAdvancedQuery;
    // Two of the three records have an id. The total of 7 is already higher than 2, so it is
    // passed on as it is: the service may know of more rooms than it sent.
    Answer found(0, 7, {{{{"id", {"a@conference.example.test"}}, {"name", {"A"}}}}, {{{"name", {"no id"}}}}, {{{"id", {"b@conference.example.test"}}}}});
    AnswerRooms(second, &found.result);
    AnswerRooms(first, &found.result);
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"rooms 'two' 0 total 7 a@conference.example.test b@conference.example.test",
                                                       "rooms 'one' 0 total 7 a@conference.example.test b@conference.example.test"}));

    // Recent and favourite rooms have callbacks of their own without text or total, so the same
    // answer is now heard as "recent 0" and the two ids.
    ASSERT_TRUE(TesmoUserGetRecentRooms(&user_, 0, 10, OnRecent));
    AnswerRooms(service_.lastAdvancedQuery, &found.result);
    ASSERT_TRUE(TesmoUserGetFavoriteRooms(&user_, 0, 10, OnFavorite));
    Answer failed(4, 0, {});
    AnswerRooms(service_.lastAdvancedQuery, &failed.result);
    ZelLogCapture log;
    ASSERT_TRUE(TesmoUserGetFavoriteRooms(&user_, 0, 10, OnFavorite));
    // A null answer is logged but not reported, so the list below holds one favourite event, the
    // one from the failed answer before it.
    AnswerRooms(service_.lastAdvancedQuery, nullptr);
    EXPECT_EQ(log.Count("TesmoUserFavoriteRoomsQueryCallback 0x"), 1u);
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"recent 0 a@conference.example.test b@conference.example.test",
                                                       "favorite " + std::to_string(TESMO_USERSEARCHRESULT_NoResponse)}));
    // An answer for a user that is gone only gives its context back.
    ASSERT_TRUE(TesmoUserSearchRooms(&user_, "late", 0, 10, OnRooms));
    const ZelAdvancedSearchQuery *late = service_.lastAdvancedQuery;
    const ZelSearchQuery *lateUsers = nullptr;
    service_.SetSearchServices(ZEL_SEARCHTYPE_User, {"vjud.example.test"});
    ASSERT_TRUE(TesmoUserSearchUsers(&user_, "late", 0, 10, OnUsers));
    // Kept because this query is answered after the user is gone, when no new request can be made
    // through the user.
    lateUsers = service_.lastQuery;
    TesmoUserTerminate(&user_);
    // Drops the test's handle while a room query and a user query are still open. Both must stay
    // usable until their callbacks have run.
    ZelSharedPtrDestruct(&user_);
    AnswerRooms(late, &found.result);
    // The answer is captured by reference, so the drain on the next line has to finish before this
    // scope ends.
    service_.Post([lateUsers, &found] { lateUsers->callback(lateUsers, &found.result, lateUsers->userData); });
    ASSERT_TRUE(service_.Drain());
    EXPECT_TRUE(gHeard.Take().empty());
    // TearDown terminates and releases user_, so a fresh user has to take the place of the one
    // destroyed above.
    ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
}

// ---- Roster and presence ----

ZelContact Contact(const char *id, const char *name)
{
    ZelContact c;
    ZelString z;
    ZelStringConstructCStr(&z, id, ZelAllocatorGetDefault());
    EXPECT_NE(ZelContactConstruct(&c, &z, ZelAllocatorGetDefault()), nullptr);
    // The id is set by the constructor; the name is a separate step. The contact is returned by
    // value, and the caller releases it with ZelContactDestruct.
    ZelStringAssignCStr(&c.name, name);
    ZelStringDestruct(&z);
    return c;
}

// Keeps the vector's order, so comparing the result also checks how the roster is sorted.
std::vector<std::string> Ids(const ZelVector_TesmoContact *v)
{
    std::vector<std::string> out;
    for (const TesmoContact *c = v->begin; c != v->end; ++c) out.push_back(S(&c->id));
    return out;
}

// Checks that each request is forwarded once with its argument, is logged, and returns the
// service's own answer.
TEST_F(TesmoUserSearchTest, RosterRequestsAndPresenceGoToTheContactManagement)
{
    LogIn();
    ZelString bob;
    ZelStringConstructCStr(&bob, "bob@example.test", ZelAllocatorGetDefault());
    service_.ClearCalls();
    ZelLogCapture log;
    EXPECT_TRUE(TesmoUserUpdatePresence(&user_, TESMO_CONTACTPRESENCESTATE_Away, "at lunch"));
    // The scripted service records the presence as the state's number, a space and the text, so
    // Away with "at lunch" is "3 at lunch".
    EXPECT_EQ(service_.LastPresence(), "3 at lunch");
    EXPECT_TRUE(TesmoUserUpdatePresence(&user_, TESMO_CONTACTPRESENCESTATE_DoNotDisturb, nullptr));
    // A null text is sent as an empty one, which leaves just the space after the number.
    EXPECT_EQ(service_.LastPresence(), "1 ");
    EXPECT_TRUE(TesmoUserAddRosterContact(&user_, &bob));
    EXPECT_TRUE(TesmoUserRemoveRosterContact(&user_, &bob));
    EXPECT_TRUE(TesmoUserAllowSubscriber(&user_, &bob));
    EXPECT_TRUE(TesmoUserBlockSubscriber(&user_, &bob));
    // Presence updates are recorded without their arguments, which is why LastPresence is read
    // separately above.
    EXPECT_EQ(service_.Calls(), (std::vector<std::string>{"UpdatePresence", "UpdatePresence", "AddRosterContact(bob@example.test)",
                                                         "RemoveRosterContact(bob@example.test)", "AllowSubscriber(bob@example.test)",
                                                         "BlockSubscriber(bob@example.test)"}));
    for (const char *line : {"TesmoUserUpdatePresence 0x", "TesmoUserAddRosterContact 0x", "TesmoUserRemoveRosterContact 0x",
                             "TesmoUserAllowSubscriber 0x", "TesmoUserBlockSubscriber 0x"})
        EXPECT_GE(log.Count(line), 1u) << line;
    // Four requests name the contact, and each logs the address once. The presence lines hold
    // none.
    EXPECT_EQ(log.Count(" bob@example.test"), 4u);
    // The service's refusal is the caller's answer.
    service_.forwardAnswer = false;
    EXPECT_FALSE(TesmoUserAddRosterContact(&user_, &bob));
    EXPECT_FALSE(TesmoUserRemoveRosterContact(&user_, &bob));
    EXPECT_FALSE(TesmoUserUpdatePresence(&user_, TESMO_CONTACTPRESENCESTATE_Available, ""));
    service_.forwardAnswer = true;
    ZelStringDestruct(&bob);
}

// Reads the roster in three states: before the service reported anything, after three contacts
// arrived, and after one was removed.
TEST_F(TesmoUserSearchTest, TheRosterHoldsEveryContactButTheUserItself)
{
    LogIn();
    ZelVector_TesmoContact roster;
    ZelVector_TesmoContactConstruct(&roster, ZelAllocatorGetDefault());
    // Before any roster update: nothing, and what the vector held stays.
    TesmoContact kept;
    // An entry put in beforehand shows that reading an absent roster leaves the caller's vector as
    // it was, instead of clearing it.
    ASSERT_NE(TesmoContactConstruct(&kept, "kept@example.test", ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelVector_TesmoContactPushBack(&roster, &kept));
    TesmoContactDestruct(&kept);
    TesmoUserGetCurrentRoster(&user_, &roster);
    EXPECT_EQ(Ids(&roster), std::vector<std::string>{"kept@example.test"});
    ZelVector_TesmoContactClear(&roster);

    // alice is the signed-in user itself and must be left out. The contacts arrive as carol,
    // alice, bob but are read as bob, carol, so the order is that of the ids and not of arrival.
    for (auto [id, name] : {std::pair{"carol@example.test", "Carol"}, {"alice@example.test", "Alice"}, {"bob@example.test", "Bob"}}) {
        ZelContact c = Contact(id, name);
        service_.FireContactUpdated(&c);
        ZelContactDestruct(&c);
    }
    // Contact updates are worked off on the service's thread; reading the roster before they are
    // done could miss some of them.
    ASSERT_TRUE(service_.Drain());
    ZelLogCapture log;
    TesmoUserGetCurrentRoster(&user_, &roster);
    EXPECT_EQ(log.Count("TesmoUserGetCurrentRoster 0x"), 1u);
    EXPECT_EQ(Ids(&roster), (std::vector<std::string>{"bob@example.test", "carol@example.test"}));
    service_.FireContactRemoved("bob@example.test");
    ASSERT_TRUE(service_.Drain());
    // Emptied by the test before the next read, so the comparison shows that read's contacts
    // alone.
    ZelVector_TesmoContactClear(&roster);
    TesmoUserGetCurrentRoster(&user_, &roster);
    EXPECT_EQ(Ids(&roster), std::vector<std::string>{"carol@example.test"});
    ZelVector_TesmoContactDestruct(&roster);
}

// The service may complete a look-up with or without a contact. The callback gets a contact in
// both cases: the service's own, or one made from the asked id with an empty name.
TEST_F(TesmoUserSearchTest, AContactLookUpReportsTheServicesContactOrOneOfTheAskedIdAlone)
{
    LogIn();
    ZelString bob;
    ZelStringConstructCStr(&bob, "bob@example.test", ZelAllocatorGetDefault());
    ZelContact known = Contact("bob@example.test", "Bob Builder");
    // (contact given, service result, what the callback hears)
    struct Case {
        const ZelContact *contact;
        int result;
        std::string heard, logged;
    };
    // The contact and the result are independent: result 4 still delivers Bob Builder. Result 7 is
    // unknown and is reported as 3, MiscLocalError. Where no contact came, the two spaces in the
    // expected text mark the empty name.
    const Case cases[] = {{&known, 0, "contact bob@example.test Bob Builder 0", "TESMO_USERGETCONTACTRESULT_OK"},
                          {nullptr, 2, "contact bob@example.test  2", "TESMO_USERGETCONTACTRESULT_Unauthorized"},
                          {nullptr, 1, "contact bob@example.test  1", "TESMO_USERGETCONTACTRESULT_NoResponse"},
                          {&known, 4, "contact bob@example.test Bob Builder 4", "TESMO_USERGETCONTACTRESULT_MiscRemoteError"},
                          {nullptr, 7, "contact bob@example.test  3", "TESMO_USERGETCONTACTRESULT_MiscLocalError"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        ZelLogCapture log;
        ASSERT_TRUE(TesmoUserGetContact(&user_, &bob, OnContact));
        // Runs the completion directly: the event is read on the next line without a drain.
        ASSERT_TRUE(service_.CompleteGetContact(c.contact, c.result));
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{c.heard});
        EXPECT_EQ(log.Count("TesmoUserGetContactCallback 0x"), 1u);
        EXPECT_EQ(log.Count("bob@example.test " + c.logged), 1u);
    }
    // A refused look-up calls nothing.
    service_.getContactAnswer = false;
    EXPECT_FALSE(TesmoUserGetContact(&user_, &bob, OnContact));
    // A refused look-up must leave nothing waiting in the service that could call back later.
    EXPECT_EQ(service_.PendingGetContacts(), 0u);
    service_.getContactAnswer = true;
    ZelContactDestruct(&known);
    ZelStringDestruct(&bob);
}

} // namespace tesmo_user_search_test
