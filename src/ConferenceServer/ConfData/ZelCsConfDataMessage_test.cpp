// The message layer of conference data: entries built into lists, attached to a result message,
// written by the generated writer and read back through our decoder, field by field; the names of
// the participant enumerations; the readers' answers to what is missing, with their log lines;
// and building under refused allocations.
#include <gtest/gtest.h>

#include <string>

#include "ConferenceServer/ConfData/ZelCsConfDataMessage.h"
#include "ConferenceServer/ConfData/ZelCsConfDataMessageInternal.h"
#include "Os/ZelMemory.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace csconfdata_message_test {
namespace {

// Keeps the module open around the whole test run: googletest calls SetUp before the first test
// and TearDown after the last, so the tests below use the module without opening it. A failed
// ASSERT in SetUp is a fatal failure, and googletest then skips the tests instead of running them
// on a module that did not start.
class Module : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ZelCsConfDataInitialize()); }
    void TearDown() override { ZelCsConfDataUninitialize(); }
};
// Registering must happen before the run starts, which initialising a namespace-scope constant
// achieves. Googletest takes ownership of the Module object, so nothing here deletes it.
const auto *const kModule = ::testing::AddGlobalTestEnvironment(new Module);

// The text, "(absent)" for a member that is not there (a present text may have no buffer).
std::string Str(const ZelString *s)
{
    // A null pointer gets a text of its own so that a comparison can tell an absent member from an
    // empty one: below, an empty UserId comes back as "" while an empty EndpointId comes back as
    // null.
    if (s == nullptr) return "(absent)";
    // The length is taken from size, not from a terminator, and a string without a buffer becomes
    // the empty text.
    return s->buf != nullptr ? std::string(s->buf, s->size) : std::string();
}

// A string on the default allocator for the length of a test; &text is the string itself, so
// that the long argument lists below read as the calls' own.
struct Text {
    // Owned by this object and released in the destructor. Copying is deleted because two objects
    // holding the same buffer would both release it.
    ZelString s;
    explicit Text(const char *t) { ZelStringConstructCStr(&s, t, ZelAllocatorGetDefault()); }
    ~Text() { ZelStringDestruct(&s); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    // With this overload &text yields the inner ZelString, not a Text pointer. Code that really
    // needs the address of the Text object has to use std::addressof.
    const ZelString *operator&() const { return &s; }
};

// Writes the message to text with the generated encoder. A failed write returns "(write failed)",
// which equals no document, so a comparison with a reference text fails visibly instead of passing
// on two empty strings.
std::string Written(const ZelCsConfDataParserMessage *m)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    const bool ok = ZelCsConfDataParserConfDataMessageEncodeRoot(m, 0, &out);
    // The text is copied into a std::string before out is destructed on the next line, because out
    // owns the buffer being read.
    std::string text = ok ? std::string(out.buf != nullptr ? out.buf : "", out.size) : "(write failed)";
    ZelStringDestruct(&out);
    return text;
}

// The message decoded from what the writer makes of it: what a receiver gets.
struct Received {
    // Null when the text could not be decoded, so tests assert on it before reading through it.
    // What the getters hand out is read while this object lives, as its destructor destroys the
    // message.
    ZelCsConfDataParserMessage *m;
    // Kept beside the message so that a failing check can print the document that was decoded.
    std::string text;
    explicit Received(const ZelCsConfDataParserMessage *sent) : text(Written(sent))
    {
        // Done in the body on purpose of order: members are initialised as declared, m before
        // text, so decoding in the initialiser list would read text before it is constructed.
        m = ZelCsConfDataDecodeFromXml(text.data(), text.size());
    }
    // Runs after a failed decode too; destroying a null message is allowed.
    ~Received() { ZelCsConfDataParserMessageDestroy(m); }
    Received(const Received &) = delete;
    Received &operator=(const Received &) = delete;
};

// Ties the vector's construct and destruct calls to a scope, so a test that leaves early through a
// failed ASSERT still releases its entries. The vector itself is constructed on the default
// allocator, not on the one set through ZelCsConfDataSetAllocator_.
struct Participants {
    ZelVector_ZelCsConfDataParserParticipantType v;
    Participants() { ZelVector_ZelCsConfDataParserParticipantTypeConstruct(&v, ZelAllocatorGetDefault()); }
    ~Participants() { ZelVector_ZelCsConfDataParserParticipantTypeDestruct(&v); }
    Participants(const Participants &) = delete;
    Participants &operator=(const Participants &) = delete;
};

// Separates two kinds of negative answer. A null message and a question about the Full flag of an
// absent table are answered false without a log line, while asking a real message for a table it
// lacks is logged as an error.
TEST(ConfDataMessage, AMessageWithoutTablesAnswersWhatItLacks)
{
    // A null message reports type 3, a value distinct from the 2 this file gives its own messages.
    EXPECT_EQ(ZelCsConfDataMessageGetType(nullptr), 3u);
    EXPECT_EQ(ZelCsConfDataMessageConstruct(nullptr, 1, 2), nullptr);
    // A length of zero gives null even though the pointer is good, and a null pointer gives null
    // even though the length is 4.
    EXPECT_EQ(ZelCsConfDataDecodeFromXml("<x/>", 0), nullptr);
    EXPECT_EQ(ZelCsConfDataDecodeFromXml(nullptr, 4), nullptr);
    ZelCsConfDataParserMessage m;
    ASSERT_NE(ZelCsConfDataMessageConstruct(&m, 41, 2), nullptr);
    EXPECT_EQ(ZelCsConfDataMessageGetType(&m), 2u);
    // The caller passes only an id and a type; the version text comes from the module.
    EXPECT_EQ(Str(ZelCsConfDataParserMessageGetVersion(&m)), "1.0.1.0");
    ZelBool full = true;
    // Opened after the calls above, so their logging is not counted. The records collected from
    // here on must stay empty until the four table getters run.
    ZelLogCapture log("all");
    EXPECT_FALSE(ZelCsConfDataMessageGetRouterTableFull(&m, &full));
    EXPECT_FALSE(ZelCsConfDataMessageGetRouterTableFull(nullptr, &full));
    // The out value still holds the true it started with: a failed query does not write to it.
    EXPECT_TRUE(full);
    EXPECT_TRUE(log.records.empty());
    const ZelVector_ZelCsConfDataParserRouterType *routers = nullptr;
    EXPECT_FALSE(ZelCsConfDataMessageGetRouterTable(nullptr, &routers));
    EXPECT_TRUE(log.records.empty());
    const ZelVector_ZelCsConfDataParserCameraType *cameras = nullptr;
    const ZelVector_ZelCsConfDataParserRecorderType *recorders = nullptr;
    const ZelVector_ZelCsConfDataParserParticipantType *participants = nullptr;
    // The order of these four calls fixes the order of the expected log texts, which are compared
    // by index.
    EXPECT_FALSE(ZelCsConfDataMessageGetRouterTable(&m, &routers));
    EXPECT_FALSE(ZelCsConfDataMessageGetCameraTable(&m, &cameras));
    EXPECT_FALSE(ZelCsConfDataMessageGetRecorderTable(&m, &recorders));
    EXPECT_FALSE(ZelCsConfDataMessageGetParticipantTable(&m, &participants));
    const char *expected[] = {"ConfDataMessageGetRouterTable failed - no router table in message.",
                              "ConfDataMessageGetCameraTable failed - no camera table in message.",
                              "ConfDataMessageGetRecorderTable failed - no recorder table in message.",
                              "ConfDataMessageGetParticipantTable failed - no participant table in message."};
    ASSERT_EQ(log.records.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log.records[i].message, expected[i]);
        EXPECT_EQ(log.records[i].level, ZEL_LOGLEVEL_ERROR);
        EXPECT_EQ(log.records[i].category, ZelCsConfDataGetLogCategory());
        EXPECT_EQ(log.records[i].file, "ConferenceServer/ConfData/ZelCsConfDataMessage");
    }
    // The record names the public function in full, while its message text uses the shorter form
    // without the prefix.
    EXPECT_EQ(log.records[0].function, "ZelCsConfDataMessageGetRouterTable");
    ZelCsConfDataParserMessageDestruct(&m);
}

// Value to name and name to value are not inverses. A value without a name gives "Unknown", but a
// text that matches no name reads as None, so an unnamed value that is written and read back ends
// as None.
TEST(ConfDataMessage, ParticipantEnumerationsHaveTheirNames)
{
    const char *types[] = {"None", "Guest", "Recorder", "Legacy", "Control", "Unknown"};
    const char *roles[] = {"None", "Owner", "Admin", "Moderator", "Operator", "Unknown"};
    // Index 5 lies one past the last named value of both enumerations, so the final round checks
    // the "Unknown" answer as well as the five names.
    for (ZelUint i = 0; i < 6; ++i) {
        EXPECT_STREQ(ZelCsConfDataParticipantTypeGetName(i), types[i]);
        EXPECT_STREQ(ZelCsConfDataParticipantRoleGetName(i), roles[i]);
    }
    EXPECT_STREQ(ZelCsConfDataParticipantTypeGetName(0xFFFFFFFFu), "Unknown");
    EXPECT_STREQ(ZelCsConfDataParticipantJobGetName(0), "None");
    EXPECT_STREQ(ZelCsConfDataParticipantJobGetName(1), "Lecturer");
    // The job is handed over as -1, so the lookup has to cope with a value below its range as well
    // as above it.
    EXPECT_STREQ(ZelCsConfDataParticipantJobGetName(-1), "Unknown");
    const struct {
        const char *text;
        ZelCsConfDataParticipantType type;
    } cases[] = {{"Guest", ZEL_CSCONFDATAPARTICIPANTTYPE_Guest}, {"guest", ZEL_CSCONFDATAPARTICIPANTTYPE_None},
                 {"Control", ZEL_CSCONFDATAPARTICIPANTTYPE_Control}, {"Controls", ZEL_CSCONFDATAPARTICIPANTTYPE_None},
                 {"", ZEL_CSCONFDATAPARTICIPANTTYPE_None}, {"Legacy", ZEL_CSCONFDATAPARTICIPANTTYPE_Legacy}};
    // Matching is exact: "guest" differs in case and "Controls" merely begins with a name, and
    // both read as None.
    for (const auto &c : cases) {
        Text t(c.text);
        EXPECT_EQ(ZelCsConfDataParticipantTypeFromString(&t), c.type) << c.text;
    }
    EXPECT_EQ(ZelCsConfDataParticipantTypeFromString(nullptr), ZEL_CSCONFDATAPARTICIPANTTYPE_None);
}

// Sends three entries through build, attach, write and decode: one nearly full, one with empty
// texts and values outside the enumerations, and one with just its AltId. Comparing them at the
// end shows which optional members are written, which are dropped and which change on the way.
TEST(ConfDataMessage, ParticipantEntriesTravelFieldByField)
{
    // The value 9 has no name. It is accepted when the entry is built, written as "Unknown", and
    // read back as None.
    const ZelCsConfDataParticipantType guest = ZEL_CSCONFDATAPARTICIPANTTYPE_Guest, odd = ZelCsConfDataParticipantType(9);
    const ZelCsConfDataParticipantRole operatorRole = ZEL_CSCONFDATAPARTICIPANTROLE_Operator,
                                       moderator = ZEL_CSCONFDATAPARTICIPANTROLE_Moderator;
    const ZelCsConfDataParticipantJob lecturer = ZEL_CSCONFDATAPARTICIPANTJOB_Lecturer, seven = ZelCsConfDataParticipantJob(7);
    // Passing the address of a flag makes it present and a null pointer leaves it out, so false
    // and absent stay apart: in the first entry audio is false and share is absent.
    const ZelBool yes = true, no = false;
    Text a("alt-a"), b("alt-b"), c("alt-c"), ep("ep-1"), user("user-1"), none(""), uri("member@conference");
    Participants list;
    ASSERT_TRUE(ZelCsConfDataMessageParticipantListAddInfo(&list.v, 0, &a, &ep, &user, &guest, &operatorRole, &lecturer,
                                                           &yes, &no, nullptr, &uri));
    // An empty EndpointId and ParticipantUri are left out, an empty UserId is written.
    ASSERT_TRUE(ZelCsConfDataMessageParticipantListAddInfo(&list.v, 2, &b, &none, &none, &odd, &moderator, &seven,
                                                           nullptr, nullptr, &yes, &none));
    ASSERT_TRUE(ZelCsConfDataMessageParticipantListAddInfo(&list.v, 1, &c, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr));
    // The AltId is required, and so is the list. Both refusals must leave the list as it was,
    // which the count of 3 below confirms.
    EXPECT_FALSE(ZelCsConfDataMessageParticipantListAddInfo(&list.v, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                            nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(ZelCsConfDataMessageParticipantListAddInfo(nullptr, 1, &c, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                            nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(ZelCsConfDataMessageParticipantListGetSize(&list.v), 3u);
    EXPECT_EQ(ZelCsConfDataMessageParticipantListGetSize(nullptr), 0u);
    ZelCsConfDataParserMessage m;
    ASSERT_NE(ZelCsConfDataMessageConstruct(&m, 7, 2), nullptr);
    ASSERT_TRUE(ZelCsConfDataMessageAddParticipantTable(&m, false, &list.v));
    {
        ZelLogCapture log("all");
        // A message takes one participant table. The second attempt is refused without a log line,
        // and because it asks for Full true while the decoded message later reports false, the
        // first table is shown to be untouched.
        EXPECT_FALSE(ZelCsConfDataMessageAddParticipantTable(&m, true, &list.v));
        EXPECT_TRUE(log.records.empty());
    }
    // The message shares the entries: the caller's list may go.
    ZelVector_ZelCsConfDataParserParticipantTypeClear(&list.v);
    // Received encodes and decodes inside its constructor, so the sent message can be destructed
    // straight afterwards.
    Received r(&m);
    ZelCsConfDataParserMessageDestruct(&m);
    ASSERT_NE(r.m, nullptr) << r.text;
    EXPECT_NE(r.text.find("<UserId></UserId>"), std::string::npos) << r.text;
    // Starts at the opposite of the expected value, so the check proves that the getter wrote to
    // it.
    ZelBool full = true;
    ASSERT_TRUE(ZelCsConfDataMessageGetParticipantTableFull(r.m, &full));
    EXPECT_FALSE(full);
    // The out pointer is optional here: with null the call simply tells whether the table is
    // there.
    EXPECT_TRUE(ZelCsConfDataMessageGetParticipantTableFull(r.m, nullptr));
    const ZelVector_ZelCsConfDataParserParticipantType *got = nullptr;
    ASSERT_TRUE(ZelCsConfDataMessageGetParticipantTable(r.m, &got));
    ASSERT_EQ(ZelCsConfDataMessageParticipantListGetSize(got), 3u);
    // The starting values make an unwritten out visible: 99 is no kind used here, and the pointers
    // begin as null. The pointers filled in are not released by the test, and r, declared earlier,
    // outlives them.
    struct Seen {
        ZelCsConfDataParserItemType kind = 99;
        const ZelString *alt = nullptr, *endpoint = nullptr, *userId = nullptr, *uri = nullptr;
        const ZelCsConfDataParticipantType *type = nullptr;
        const ZelCsConfDataParticipantRole *role = nullptr;
        const ZelCsConfDataParticipantJob *job = nullptr;
        const ZelBool *video = nullptr, *audio = nullptr, *share = nullptr;
    } s[3];
    for (ZelSizeT i = 0; i < 3; ++i)
        ASSERT_TRUE(ZelCsConfDataMessageParticipantListGetInfo(got, i, &s[i].kind, &s[i].alt, &s[i].endpoint, &s[i].userId,
                                                               &s[i].type, &s[i].role, &s[i].job, &s[i].video,
                                                               &s[i].audio, &s[i].share, &s[i].uri));
    EXPECT_EQ(s[0].kind, 0u);
    EXPECT_EQ(Str(s[0].alt), "alt-a");
    EXPECT_EQ(Str(s[0].endpoint), "ep-1");
    EXPECT_EQ(Str(s[0].userId), "user-1");
    ASSERT_NE(s[0].type, nullptr);
    EXPECT_EQ(*s[0].type, ZEL_CSCONFDATAPARTICIPANTTYPE_Guest);
    ASSERT_NE(s[0].role, nullptr);
    EXPECT_EQ(*s[0].role, ZEL_CSCONFDATAPARTICIPANTROLE_Operator); // its writer's value reads back
    EXPECT_EQ(*s[0].job, ZEL_CSCONFDATAPARTICIPANTJOB_Lecturer);
    EXPECT_TRUE(*s[0].video);
    EXPECT_FALSE(*s[0].audio);
    EXPECT_EQ(s[0].share, nullptr);
    EXPECT_EQ(Str(s[0].uri), "member@conference");
    EXPECT_EQ(s[1].kind, 2u);
    EXPECT_EQ(s[1].endpoint, nullptr);
    EXPECT_EQ(Str(s[1].userId), "");
    EXPECT_EQ(*s[1].type, ZEL_CSCONFDATAPARTICIPANTTYPE_None); // written "Unknown"
    EXPECT_EQ(*s[1].role, ZEL_CSCONFDATAPARTICIPANTROLE_Moderator);
    EXPECT_EQ(*s[1].job, ZEL_CSCONFDATAPARTICIPANTJOB_None); // 7 is written "Unknown"
    EXPECT_EQ(s[1].video, nullptr);
    EXPECT_TRUE(*s[1].share);
    EXPECT_EQ(s[1].uri, nullptr);
    EXPECT_EQ(s[2].kind, 1u);
    EXPECT_EQ(s[2].type, nullptr);
    EXPECT_EQ(s[2].role, nullptr);
    EXPECT_EQ(s[2].job, nullptr);
    // Optional outs may be skipped; required ones may not; the index must lie inside.
    ZelCsConfDataParserItemType kind;
    const ZelString *alt = nullptr;
    EXPECT_TRUE(ZelCsConfDataMessageParticipantListGetInfo(got, 1, &kind, &alt, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(Str(alt), "alt-b");
    EXPECT_FALSE(ZelCsConfDataMessageParticipantListGetInfo(got, 1, nullptr, &alt, nullptr, nullptr, nullptr, nullptr,
                                                            nullptr, nullptr, nullptr, nullptr, nullptr));
    // The list has 3 entries, so index 3 is the first one outside and must be refused.
    EXPECT_FALSE(ZelCsConfDataMessageParticipantListGetInfo(got, 3, &kind, &alt, nullptr, nullptr, nullptr, nullptr,
                                                            nullptr, nullptr, nullptr, nullptr, nullptr));
}

// Covers the three other tables in one message and checks how an on-join setting is written: the
// indication decides whether it exists, and the age is a companion that counts as 0 when it is not
// given.
TEST(ConfDataMessage, RouterCameraAndRecorderEntriesTravelFieldByField)
{
    const ZelCsConfDataParserOnJoinType active = 0, cleared = 1;
    // The negative age travels with an indication and must come back as -12. The largest value is
    // passed without an indication, so it must not appear in the document at all.
    const ZelInt64 age = -12, big = INT64_MAX;
    // The camera name holds characters that XML reserves, so it survives only if the writer
    // escapes them and the decoder undoes that.
    Text r1("router-1"), alt("alt"), cam("cam-1"), name("Front & <Back>"), status("on"), rec("rec-1"), empty("");
    ZelVector_ZelCsConfDataParserRouterType routers;
    ZelVector_ZelCsConfDataParserCameraType cameras;
    ZelVector_ZelCsConfDataParserRecorderType recorders;
    ZelVector_ZelCsConfDataParserRouterTypeConstruct(&routers, ZelAllocatorGetDefault());
    ZelVector_ZelCsConfDataParserCameraTypeConstruct(&cameras, ZelAllocatorGetDefault());
    ZelVector_ZelCsConfDataParserRecorderTypeConstruct(&recorders, ZelAllocatorGetDefault());
    // The first and last settings; the last without an age, which writes 0.
    ASSERT_TRUE(ZelCsConfDataMessageRouterListAddInfo(&routers, 0, &r1, &active, &age, nullptr, nullptr, nullptr, &big,
                                                      nullptr, nullptr, &cleared, nullptr));
    ASSERT_TRUE(ZelCsConfDataMessageCameraListAddInfo(&cameras, 2, &alt, &cam, &name, nullptr, nullptr, nullptr, &status,
                                                      &empty));
    ASSERT_TRUE(ZelCsConfDataMessageRecorderListAddInfo(&recorders, 1, &alt, &rec, nullptr, nullptr, nullptr, nullptr,
                                                        &status, nullptr));
    ZelCsConfDataParserMessage m;
    ASSERT_NE(ZelCsConfDataMessageConstruct(&m, 8, 2), nullptr);
    ASSERT_TRUE(ZelCsConfDataMessageAddRouterTable(&m, true, &routers));
    ASSERT_TRUE(ZelCsConfDataMessageAddCameraTable(&m, false, &cameras));
    ASSERT_TRUE(ZelCsConfDataMessageAddRecorderTable(&m, true, &recorders));
    // A null list and a null message are both refused; the single router attached above is still
    // what the decoded message shows.
    EXPECT_FALSE(ZelCsConfDataMessageAddRouterTable(&m, true, nullptr));
    EXPECT_FALSE(ZelCsConfDataMessageAddRouterTable(nullptr, true, &routers));
    // The lists go before the message is written, so the encoder works from entries that the
    // message itself holds on to.
    ZelVector_ZelCsConfDataParserRouterTypeDestruct(&routers);
    ZelVector_ZelCsConfDataParserCameraTypeDestruct(&cameras);
    ZelVector_ZelCsConfDataParserRecorderTypeDestruct(&recorders);
    Received r(&m);
    ZelCsConfDataParserMessageDestruct(&m);
    ASSERT_NE(r.m, nullptr) << r.text;
    const ZelVector_ZelCsConfDataParserRouterType *gotRouters = nullptr;
    ASSERT_TRUE(ZelCsConfDataMessageGetRouterTable(r.m, &gotRouters));
    ZelCsConfDataParserItemType kind = 9;
    const ZelString *id = nullptr;
    const ZelCsConfDataParserOnJoinType *ind[5];
    const ZelInt64 *ages[5];
    // The five indication and age pairs come out in the order in which they were given, so ind[0]
    // and ages[0] belong to the first setting and index 4 to the last.
    ASSERT_TRUE(ZelCsConfDataMessageRouterListGetInfo(gotRouters, 0, &kind, &id, &ind[0], &ages[0], &ind[1], &ages[1],
                                                      &ind[2], &ages[2], &ind[3], &ages[3], &ind[4], &ages[4]));
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(Str(id), "router-1");
    ASSERT_NE(ind[0], nullptr);
    EXPECT_EQ(*ind[0], 0u);
    EXPECT_EQ(*ages[0], -12);
    // Settings 1 and 3 were passed as two nulls, setting 2 as an age alone; the three must look
    // the same to the reader.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(ind[i], nullptr) << i; // an age without an indication writes nothing
        EXPECT_EQ(ages[i], nullptr) << i;
    }
    ASSERT_NE(ind[4], nullptr);
    EXPECT_EQ(*ind[4], 1u);
    // The last setting was added with a null age. The reader still gets a pointer, and it points
    // to 0.
    EXPECT_EQ(*ages[4], 0);
    ZelBool full = false;
    EXPECT_TRUE(ZelCsConfDataMessageGetRouterTableFull(r.m, &full));
    EXPECT_TRUE(full);
    const ZelVector_ZelCsConfDataParserCameraType *gotCameras = nullptr;
    ASSERT_TRUE(ZelCsConfDataMessageGetCameraTable(r.m, &gotCameras));
    const ZelString *a = nullptr, *c = nullptr, *n = nullptr, *t = nullptr, *ctl = nullptr, *src = nullptr, *st = nullptr,
                    *u = nullptr;
    ASSERT_TRUE(ZelCsConfDataMessageCameraListGetInfo(gotCameras, 0, &kind, &a, &c, &n, &t, &ctl, &src, &st, &u));
    EXPECT_EQ(kind, 2u);
    EXPECT_EQ(Str(c), "cam-1");
    EXPECT_EQ(Str(n), "Front & <Back>");
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(Str(st), "on");
    EXPECT_EQ(u, nullptr); // empty: left out
    const ZelVector_ZelCsConfDataParserRecorderType *gotRecorders = nullptr;
    ASSERT_TRUE(ZelCsConfDataMessageGetRecorderTable(r.m, &gotRecorders));
    ASSERT_TRUE(ZelCsConfDataMessageRecorderListGetInfo(gotRecorders, 0, &kind, &a, &c, &n, &t, &ctl, &src, &st, &u));
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(Str(c), "rec-1");
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(Str(st), "on");
    // The identifier is a required out like the kind and the AltId, so a null in its place fails
    // the call although the entry exists.
    EXPECT_FALSE(ZelCsConfDataMessageRecorderListGetInfo(gotRecorders, 0, &kind, &a, nullptr, &n, &t, &ctl, &src, &st, &u));
}

// Removing is by position, and the entries behind the removed one move up by one.
TEST(ConfDataMessage, RemovingAnEntryKeepsTheOthersInOrder)
{
    Participants list;
    for (const char *alt : {"p1", "p2", "p3"}) {
        // The text is destructed at the end of each round, yet the AltIds are read back later, so
        // an entry must not depend on the caller's string.
        Text t(alt);
        ASSERT_TRUE(ZelCsConfDataMessageParticipantListAddInfo(&list.v, 0, &t, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                               nullptr, nullptr, nullptr, nullptr));
    }
    // With 3 entries index 3 is just outside. Neither refused call may change the count.
    EXPECT_FALSE(ZelCsConfDataMessageParticipantListRemoveAt(&list.v, 3));
    EXPECT_FALSE(ZelCsConfDataMessageParticipantListRemoveAt(nullptr, 0));
    EXPECT_EQ(ZelCsConfDataMessageParticipantListGetSize(&list.v), 3u);
    ASSERT_TRUE(ZelCsConfDataMessageParticipantListRemoveAt(&list.v, 0));
    ASSERT_EQ(ZelCsConfDataMessageParticipantListGetSize(&list.v), 2u);
    for (ZelSizeT i = 0; i < 2; ++i) {
        ZelCsConfDataParserItemType kind;
        const ZelString *alt = nullptr;
        ASSERT_TRUE(ZelCsConfDataMessageParticipantListGetInfo(&list.v, i, &kind, &alt, nullptr, nullptr, nullptr, nullptr,
                                                               nullptr, nullptr, nullptr, nullptr, nullptr));
        // After p1 is gone, index 0 must give "p2" and index 1 "p3", hence the offset of 2.
        EXPECT_EQ(Str(alt), "p" + std::to_string(i + 2));
    }
}

// A result message with a router and a participant entry, built through the module on the
// ledger; false at the first refusal, with the message and lists as they were before the step.
bool BuildResult(std::string *written, std::string *log)
{
    const ZelCsConfDataParserOnJoinType dc = 2;
    const ZelInt64 age = 5;
    const ZelBool yes = true;
    const ZelCsConfDataParticipantRole admin = ZEL_CSCONFDATAPARTICIPANTROLE_Admin;
    Text r("router"), p("alt"), user("user");
    ZelVector_ZelCsConfDataParserRouterType routers;
    Participants participants;
    ZelVector_ZelCsConfDataParserRouterTypeConstruct(&routers, ZelAllocatorGetDefault());
    // Zeroed so that the destruct at the end is valid even when the very first construction is
    // refused and nothing was built.
    ZelCsConfDataParserMessage m = {};
    bool ok = false;
    ZelLogCapture capture("all");
    // The loop body runs once; break serves as a jump to the shared cleanup, whichever step was
    // refused.
    do {
        if (ZelCsConfDataMessageConstruct(&m, 3, 2) == nullptr) break;
        if (!ZelCsConfDataMessageRouterListAddInfo(&routers, 0, &r, nullptr, nullptr, &dc, &age, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr)) {
            // A refused add must not leave a half-built entry behind: the list was empty before
            // the step and has to be empty after it.
            EXPECT_EQ(ZelCsConfDataMessageRouterListGetSize(&routers), 0u);
            break;
        }
        if (!ZelCsConfDataMessageParticipantListAddInfo(&participants.v, 1, &p, nullptr, &user, nullptr, &admin, nullptr,
                                                        &yes, nullptr, nullptr, nullptr)) {
            EXPECT_EQ(ZelCsConfDataMessageParticipantListGetSize(&participants.v), 0u);
            break;
        }
        if (!ZelCsConfDataMessageAddRouterTable(&m, true, &routers)) {
            // The same rule for the message: when attaching fails, no table may be visible in it.
            EXPECT_EQ(ZelCsConfDataParserMessageGetRouterTable(&m), nullptr);
            break;
        }
        if (!ZelCsConfDataMessageAddParticipantTable(&m, false, &participants.v)) {
            EXPECT_EQ(ZelCsConfDataParserMessageGetParticipantTable(&m), nullptr);
            break;
        }
        ok = true;
    } while (false);
    if (ok) *written = Written(&m);
    // The capture takes in the log of other modules as well; the category filter keeps just this
    // module's lines, one per row, for the search in the test.
    for (const auto &rec : capture.records)
        if (rec.category == ZelCsConfDataGetLogCategory()) *log += rec.message + "\n";
    ZelCsConfDataParserMessageDestruct(&m);
    ZelVector_ZelCsConfDataParserRouterTypeDestruct(&routers);
    return ok;
}

TEST(ConfDataMessage, BuildingUnderRefusalsFailsWholeAndLeavesNothing)
{
    std::string reference, log;
    {
        // Lives in a scope of its own, so that its check of returned blocks happens after
        // BuildResult has released everything.
        ZelLedgerAllocator ledger;
        ZelCsConfDataSetAllocator_(ledger);
        ASSERT_TRUE(BuildResult(&reference, &log));
        // The module must be put back on the default allocator before the ledger goes out of
        // scope, or it would keep a pointer to a destroyed object.
        ZelCsConfDataSetAllocator_(nullptr);
    }
    EXPECT_EQ(log, "");
    std::string logged;
    // Repeats the build with allocations refused. A round in which the build still succeeds must
    // give exactly the reference text, so a refusal can never pass as a shorter but apparently
    // good message.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCsConfDataSetAllocator_(ledger);
        std::string written, lines;
        if (BuildResult(&written, &lines)) EXPECT_EQ(written, reference);
        // A round stops at its first refused step and so logs at most that failure. The lines of
        // the rounds are joined because the expected texts come from different steps.
        logged += lines;
        ZelCsConfDataSetAllocator_(nullptr);
    });
    // Guards against an empty pass: if the module did not build on the ledger, there would be few
    // refusals to survive.
    EXPECT_GT(rounds, 10u);
    // Each step of attaching a table that can fail says which one did.
    for (const char *text : {"ConfDataMessageAddRouterTable failed - ConfDataParserRouterListTypeConstructDefaultInternal_ failed.",
                             "ConfDataMessageAddRouterTable failed - ConfDataParserRouterTableTypeConstruct failed.",
                             "ConfDataMessageAddParticipantTable failed - ConfDataParserParticipantListTypeSetParticipants failed."})
        EXPECT_NE(logged.find(text), std::string::npos) << text << "\n" << logged;
}

} // namespace
} // namespace csconfdata_message_test
