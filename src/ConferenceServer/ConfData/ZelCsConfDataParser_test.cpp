// Conference data documents decoded into the generated types: tables and their entries in
// document order, the defaults unknown texts read as, outside input that is no message, copies
// on write, the vectors of entries, the descriptor records the parser walks, documents written
// by another writer (python's xml.etree) and checked by another reader (xmllint), and decoding
// and building under refused allocations.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsd.h"
#include "Xml/ZelXsdBuiltinTypes.h"
#include "Xsd/ZelCsConfDataParserXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"
#include "common/ZelXmllint.h"
#include "common/ZelXsdNameHashes.h"

namespace csconfdata_test {
namespace {

// Taken from the generated header's macro, so the documents built here, the fixture script and the
// descriptor check share one namespace.
const std::string kNs = ZELCSCONFDATAPARSER_NAMESPACE;

// These tests call the generated parser directly and not through the conference data module, so
// the XML library they rest on is opened here for the whole run.
class XmlModule : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};
const auto *const kModule = ::testing::AddGlobalTestEnvironment(new XmlModule);

// Unlike a reader that reports absence, this gives the empty text for a null pointer too. Tests
// that care about the difference compare the pointer with null or look at the presence bits.
std::string Str(const ZelString *s) { return s != nullptr && s->buf != nullptr ? std::string(s->buf, s->size) : std::string(); }

// Wraps inner in a message that has its three required members. Both arguments are pasted in as
// markup without escaping. The id is 4294967295, the largest 32-bit unsigned value, so a signed or
// narrower conversion would show.
std::string Doc(const std::string &type, const std::string &inner)
{
    return "<ConfDataMessage xmlns=\"" + kNs + "\"><Version>1.0.1.0</Version><MessageId>4294967295</MessageId>"
           "<MessageType>" + type + "</MessageType>" + inner + "</ConfDataMessage>";
}

// Makes one list entry. An empty info leaves the InfoType element out altogether, which is how a
// test gets an entry without a required member. Camera("Add", "c1") has the AltId alt-c1, the
// CameraId c1 and a name that decodes to Cam & "c1".
std::string Camera(const std::string &info, const std::string &id)
{
    return "<Cameras>" + (info.empty() ? "" : "<InfoType>" + info + "</InfoType>") + "<AltId>alt-" + id +
           "</AltId><CameraId>" + id + "</CameraId><CameraName>Cam &amp; \"" + id + "\"</CameraName></Cameras>";
}

// The message's document as the generated writer gives it back: two messages that write the
// same text hold the same values.
std::string Written(const ZelCsConfDataParserMessage *m)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    const bool ok = ZelCsConfDataParserConfDataMessageEncodeRoot(m, 0, &out);
    // Copied out before the ZelString that owns the buffer is destructed.
    std::string text = ok ? Str(&out) : std::string("(write failed)");
    ZelStringDestruct(&out);
    return text;
}

// Owns one decoded message for a scope. When a ledger is passed, it has to be declared before this
// object: locals are destroyed in reverse order, so the message then returns its blocks before the
// ledger checks them.
struct Decoded {
    ZelCsConfDataParserMessage *m;
    explicit Decoded(const std::string &text, ZelAllocator *a = ZelAllocatorGetDefault())
        : m(ZelCsConfDataParserMessageCreateFromXml(text.data(), text.size(), a))
    {
    }
    ~Decoded() { ZelCsConfDataParserMessageDestroy(m); }
    Decoded(const Decoded &) = delete;
    Decoded &operator=(const Decoded &) = delete;
    // Goes behind the handle to the record that holds the fields and presence bits, which the
    // generated getters do not show as a whole. It goes through m without a check, so the test
    // must have asserted that m is not null.
    const ZelCsConfDataParserMessageS0Impl *content() const
    {
        return ZelCsConfDataParserMessageS0GetImpl_(&ZelCsConfDataParserMessageGetImpl_(m)->content);
    }
};

// Gives the fields of an entry directly. The getters answer null for an absent optional member;
// here the field is there regardless, and its presence bit has to be consulted. The pointer is
// valid as long as the entry's record.
const ZelCsConfDataParserCameraTypeS0Impl *CameraEntry(const ZelCsConfDataParserCameraType *c)
{
    return ZelCsConfDataParserCameraTypeS0GetImpl_(&ZelCsConfDataParserCameraTypeGetImpl_(c)->content);
}

const ZelCsConfDataParserParticipantTypeS0Impl *ParticipantEntry(const ZelCsConfDataParserParticipantType *p)
{
    return ZelCsConfDataParserParticipantTypeS0GetImpl_(&ZelCsConfDataParserParticipantTypeGetImpl_(p)->content);
}

// The cameras of a decoded message's camera table (empty when it has none), through the readers.
std::vector<const ZelCsConfDataParserCameraTypeS0Impl *> Cameras(const ZelCsConfDataParserMessage *m, bool *full = nullptr)
{
    // Holds pointers into the message, not copies, so the message must outlive the result.
    std::vector<const ZelCsConfDataParserCameraTypeS0Impl *> out;
    const ZelCsConfDataParserCameraTableType *table = ZelCsConfDataParserMessageGetCameraTable(m);
    // Returns without writing to full, so a caller's starting value survives when there is no
    // table.
    if (table == nullptr) return out;
    if (full != nullptr) *full = *ZelCsConfDataParserCameraTableTypeGetFull(table);
    // No null check on the updates: the decoder refuses a camera table that lacks them, so a table
    // that is there has its list.
    const auto *list = ZelCsConfDataParserCameraListTypeGetCameras(ZelCsConfDataParserCameraTableTypeGetUpdates(table));
    for (const ZelCsConfDataParserCameraType *c = list->begin; c != list->end; ++c) out.push_back(CameraEntry(c));
    return out;
}

// Null means that the message has no participant table, which differs from a table with an empty
// vector. The vector belongs to the message.
const ZelVector_ZelCsConfDataParserParticipantType *Participants(const ZelCsConfDataParserMessage *m)
{
    const ZelCsConfDataParserParticipantTableType *table = ZelCsConfDataParserMessageGetParticipantTable(m);
    return table != nullptr ? ZelCsConfDataParserParticipantListTypeGetParticipants(
                                  ZelCsConfDataParserParticipantTableTypeGetUpdates(table))
                            : nullptr;
}

// The number of handles that share one record. The tests use it to tell sharing from copying, and
// to see that a handle gave up its share.
ZelInt32 Uses(const ZelSharedPtr &sp) { return ZelSharedPtrRefCountGetUseCount(sp.ref); }

// The three entries use Add, Remove and Change, whose codes are 0, 1 and 2. An entry's code
// therefore equals its position, and a list in the wrong order fails at once.
TEST(ConfDataDecode, CamerasComeAsAListInDocumentOrder)
{
    Decoded d(Doc("Notify", "<CameraTable><Full>false</Full><Updates>" + Camera("Add", "c1") + Camera("Remove", "c2") +
                                Camera("Change", "c3") + "</Updates></CameraTable>"));
    ASSERT_NE(d.m, nullptr);
    EXPECT_EQ(Str(ZelCsConfDataParserMessageGetVersion(d.m)), "1.0.1.0");
    EXPECT_EQ(*ZelCsConfDataParserMessageGetMessageId(d.m), 4294967295u);
    EXPECT_EQ(*ZelCsConfDataParserMessageGetMessageType(d.m), 2u);
    // Starts as true so that the false from the document has to be read to pass.
    bool full = true;
    const auto cameras = Cameras(d.m, &full);
    EXPECT_FALSE(full);
    ASSERT_EQ(cameras.size(), 3u);
    for (ZelUint i = 0; i < 3; ++i) {
        EXPECT_EQ(cameras[i]->InfoType, i);
        EXPECT_EQ(Str(&cameras[i]->CameraId), "c" + std::to_string(i + 1));
        // The document holds the ampersand as an entity; the decoded name holds the plain
        // character.
        EXPECT_EQ(Str(&cameras[i]->CameraName), "Cam & \"c" + std::to_string(i + 1) + "\"");
    }
    // No other table, no wildcard list.
    EXPECT_EQ(d.content()->presence[0], 1u << 2);
}

// A table's updates hold at least one entry, and every entry its required members: a document
// without them is refused. A message may leave out every table.
TEST(ConfDataDecode, MissingRequiredMembersAreRefusedAndAMessageWithoutTablesHasNone)
{
    // In turn: updates without an entry, a table without updates, a table without Full, a camera
    // without InfoType, a participant without AltId, a message without MessageId, and a root whose
    // prefix q is bound by no declaration.
    const std::string refused[] = {
        Doc("Notify", "<CameraTable><Full>true</Full><Updates></Updates></CameraTable>"),
        Doc("Notify", "<CameraTable><Full>true</Full></CameraTable>"),
        Doc("Notify", "<CameraTable><Updates>" + Camera("Add", "c1") + "</Updates></CameraTable>"),
        Doc("Notify", "<CameraTable><Full>false</Full><Updates>" + Camera("", "c1") + "</Updates></CameraTable>"),
        Doc("Notify", "<ParticipantTable><Full>true</Full><Updates><Participants><InfoType>Add</InfoType>"
                      "<VideoBlocked>true</VideoBlocked></Participants></Updates></ParticipantTable>"),
        "<ConfDataMessage xmlns=\"" + kNs + "\"><Version>1</Version><MessageType>Notify</MessageType></ConfDataMessage>",
        "<q:ConfDataMessage xmlns=\"" + kNs + "\"></q:ConfDataMessage>",
    };
    for (const std::string &text : refused) {
        Decoded d(text);
        EXPECT_EQ(d.m, nullptr) << text;
    }
    Decoded bare(Doc("Sub", ""));
    ASSERT_NE(bare.m, nullptr);
    // A word of zero covers tables, SubInfo and collected foreign elements in one comparison; the
    // two getters below confirm it for two of them.
    EXPECT_EQ(bare.content()->presence[0], 0u);
    EXPECT_EQ(*ZelCsConfDataParserMessageGetMessageType(bare.m), 0u);
    EXPECT_EQ(ZelCsConfDataParserMessageGetCameraTable(bare.m), nullptr);
    EXPECT_EQ(ZelCsConfDataParserMessageGetSubInfo(bare.m), nullptr);
}

// An unexpected text does not fail the document. Enumerations fall back to a neutral code instead
// of a meaningful one, so a consumer does not take an unknown action for an Add, and elements the
// format does not list are kept as text.
TEST(ConfDataDecode, UnknownTextsReadAsOtherAndTrueIsReadInAnyCase)
{
    Decoded d(Doc("notify", "<CameraTable><Full>false</Full><Updates>" + Camera("Gone", "none") + Camera("Added", "odd") +
                                "</Updates></CameraTable><ParticipantTable><Full>TRUE</Full><Updates><Participants>"
                                "<InfoType>Add</InfoType><AltId></AltId><VideoBlocked>TRUE</VideoBlocked>"
                                "<AudioBlocked>false</AudioBlocked><Later>x</Later></Participants></Updates>"
                                "</ParticipantTable><RouterTable><Full>false</Full><Updates><Routers><InfoType>Add"
                                "</InfoType><RouterId>r</RouterId><VideoOffOnJoin><Indication>active</Indication>"
                                "<Age>5</Age></VideoOffOnJoin></Routers></Updates></RouterTable>"));
    ASSERT_NE(d.m, nullptr);
    EXPECT_EQ(d.content()->MessageType, 3u); // "notify" is not "Notify"
    const auto cameras = Cameras(d.m);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0]->InfoType, 3u); // unknown: never "Add"
    // "Added" begins with a known name but is not equal to it, so it gets the same code 3 as
    // "Gone".
    EXPECT_EQ(cameras[1]->InfoType, 3u);
    EXPECT_TRUE(*ZelCsConfDataParserParticipantTableTypeGetFull(ZelCsConfDataParserMessageGetParticipantTable(d.m)));
    const auto *participants = Participants(d.m);
    ASSERT_EQ(ZelVector_ZelCsConfDataParserParticipantTypeSize(participants), 1u);
    const auto *p = ParticipantEntry(participants->begin);
    EXPECT_EQ(p->InfoType, 0u);
    // The AltId element is there but empty. That satisfies the rule that it is required, unlike
    // the entry without the element that the previous test sees refused.
    EXPECT_EQ(Str(&p->AltId), "");
    EXPECT_TRUE(p->VideoBlocked);
    EXPECT_FALSE(p->AudioBlocked);
    // Bits 6, 7 and 9 cover the two booleans and the list of foreign elements. InfoType and AltId
    // are required members and have no bit. AudioBlocked is false and still counts as present.
    EXPECT_EQ(p->presence[0], (1u << 6) | (1u << 7) | (1u << 9));
    ASSERT_EQ(ZelStringVectorSize(&p->any), 1u);
    // The foreign element is kept as a text that contains its name, not as a parsed value.
    EXPECT_NE(Str(p->any.begin).find("Later"), std::string::npos);
    const auto *routers = ZelCsConfDataParserRouterListTypeGetRouters(
        ZelCsConfDataParserRouterTableTypeGetUpdates(ZelCsConfDataParserMessageGetRouterTable(d.m)));
    ASSERT_EQ(ZelVector_ZelCsConfDataParserRouterTypeSize(routers), 1u);
    const auto *off = ZelCsConfDataParserRouterTypeGetVideoOffOnJoin(routers->begin);
    ASSERT_NE(off, nullptr);
    // Enumeration texts are matched with their case, so the lower-case form falls back to 2, while
    // the age beside it is read normally.
    EXPECT_EQ(*ZelCsConfDataParserOnJoinRequestTypeGetIndication(off), 2u); // "active" reads as "DC"
    EXPECT_EQ(*ZelCsConfDataParserOnJoinRequestTypeGetAge(off), 5);
    // Only VideoOffOnJoin was in the document; the setting with the similar name must stay absent.
    EXPECT_EQ(ZelCsConfDataParserRouterTypeGetVideoBlockOnJoin(routers->begin), nullptr);
}

TEST(ConfDataDecode, AnEscapedDocumentDecodesLikeThePlainOne)
{
    // A prefix of its own on every element, and a text with every character the escaping names.
    const std::string plain = "<cd:ConfDataMessage xmlns:cd=\"urn:other\"><cd:Version>1.0</cd:Version>"
                              "<cd:MessageId>7</cd:MessageId><cd:MessageType>Notify</cd:MessageType><cd:CameraTable>"
                              "<cd:Full>false</cd:Full><cd:Updates>" +
                              Camera("Add", "c1") + Camera("Change", "c2") + "</cd:Updates></cd:CameraTable><Tail a=\"1\"/>"
                              "</cd:ConfDataMessage>";
    // Works character by character over the plain text, so an ampersand produced by the escaping
    // is not escaped again. An entity already in the text gains one level: &amp; becomes
    // &amp;amp;, which takes two rounds of decoding to reach the plain character.
    std::string escaped;
    for (char c : plain) {
        if (c == '&') escaped += "&amp;";
        else if (c == '<') escaped += "&lt;";
        else if (c == '"') escaped += "&quot;";
        else escaped += c;
    }
    // Proves that the escaped text has no raw start of a tag left, so the decoder must undo the
    // escaping to find a document.
    ASSERT_EQ(escaped.find('<'), std::string::npos);
    Decoded a(plain), b(escaped);
    // The prefix is bound to urn:other and the cameras inside carry no prefix at all. Decoding
    // still succeeds because elements are matched by name without a check of their namespace,
    // which the descriptor walk below confirms through nsCheck.
    ASSERT_NE(a.m, nullptr);
    ASSERT_NE(b.m, nullptr);
    ASSERT_EQ(Cameras(a.m).size(), 2u);
    EXPECT_EQ(Str(&Cameras(a.m)[1]->CameraName), "Cam & \"c2\"");
    // Comparing the written texts compares the two messages member by member without listing the
    // fields.
    EXPECT_EQ(Written(b.m), Written(a.m));
    // The Tail element is not part of the format and ends up as the one entry of the message's
    // list of foreign elements.
    EXPECT_EQ(ZelStringVectorSize(&a.content()->any), 1u);
}

// A failed decode has to do three things: return null, give back what it allocated, and leave at
// least one warning or error in the log. The cases run each document through a ledger and a log
// capture to check them together.
TEST(ConfDataDecode, OutsideInputThatIsNoMessageGivesNullWithALogLine)
{
    const std::string ok = Doc("Notify", "");
    // A null text and a null allocator are each answered with null, and destroying null does
    // nothing.
    EXPECT_EQ(ZelCsConfDataParserMessageCreateFromXml(nullptr, 3, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelCsConfDataParserMessageCreateFromXml(ok.data(), ok.size(), nullptr), nullptr);
    ZelCsConfDataParserMessageDestroy(nullptr);
    std::string deep = "<ConfDataMessage xmlns=\"" + kNs + "\"><OtherInfo>";
    // Opens 100000 elements and closes none. The decoder has to end with null and a log line here
    // too, not by running out of stack.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"another root", "<ConfMsgMessage xmlns=\"" + kNs + "\"><Version>1</Version></ConfMsgMessage>"},
        {"a cut start tag", "<ConfData"},
        {"a cut document", ok.substr(0, ok.size() - 3)},
        {"mismatched end tags", "<ConfDataMessage><Version>1</MessageId></ConfDataMessage>"},
        {"excessive nesting", deep},
    };
    for (const auto &c : cases) {
        // The order of the three declarations matters: the message goes first, then the ledger
        // checks its blocks, and the capture closes last.
        ZelLogCapture log("all");
        ZelLedgerAllocator ledger;
        Decoded d(c.text, ledger);
        EXPECT_EQ(d.m, nullptr) << c.what;
        std::size_t reports = 0;
        // Adds 1 for a record of either level, because the comparison as a whole is a bool; lines
        // of lower levels do not count as a report.
        for (const auto &r : log.records) reports += r.level == ZEL_LOGLEVEL_ERROR || r.level == ZEL_LOGLEVEL_WARNING;
        EXPECT_GT(reports, 0u) << c.what;
    }
    // A list takes its own entries only: another kind of entry is not taken as one, and the list
    // then lacks its required entries.
    ZelLogCapture log("all");
    Decoded wrong(Doc("Notify", "<ParticipantTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType>"
                                "</Cameras></Updates></ParticipantTable>"));
    EXPECT_EQ(wrong.m, nullptr);
    EXPECT_GT(log.records.size(), 0u);
}

// Chooses a document that makes the decoder allocate in many places: nested records, a list that
// grows to three entries, texts and foreign elements at two levels. A refusal at one of these
// places must give null or the full message, nothing in between.
TEST(ConfDataDecode, DecodingUnderRefusalsGivesNullOrTheWholeMessageAndLeavesNothing)
{
    const std::string doc = Doc(
        "Notify", "<SubInfo><Activate>true</Activate><More/></SubInfo><CameraTable><Full>false</Full><Updates>" +
                      Camera("Add", "c1") + Camera("Add", "c2") + Camera("Remove", "c3") +
                      "</Updates></CameraTable><RouterTable><Full>true</Full><Updates><Routers><InfoType>Add"
                      "</InfoType><RouterId>r</RouterId><AudioOffOnJoin><Indication>Cleared</Indication><Age>"
                      "-9223372036854775808</Age></AudioOffOnJoin></Routers></Updates></RouterTable><Tail/>");
    std::string reference;
    {
        ZelLedgerAllocator ledger;
        Decoded d(doc, ledger);
        ASSERT_NE(d.m, nullptr);
        const auto *routers = ZelCsConfDataParserRouterListTypeGetRouters(
            ZelCsConfDataParserRouterTableTypeGetUpdates(ZelCsConfDataParserMessageGetRouterTable(d.m)));
        ASSERT_EQ(ZelVector_ZelCsConfDataParserRouterTypeSize(routers), 1u);
        const auto *off = ZelCsConfDataParserRouterTypeGetAudioOffOnJoin(routers->begin);
        ASSERT_NE(off, nullptr);
        EXPECT_EQ(*ZelCsConfDataParserOnJoinRequestTypeGetIndication(off), 1u);
        // The age in the document is the smallest 64-bit value. Its magnitude does not fit a
        // positive 64-bit integer, so a reader that parses the digits first and negates afterwards
        // would go wrong.
        EXPECT_EQ(*ZelCsConfDataParserOnJoinRequestTypeGetAge(off), INT64_MIN);
        // Shows that the message really lives on the ledger; with blocks from elsewhere the check
        // for returned blocks would prove nothing.
        EXPECT_GT(ledger.outstanding(), 0u);
        // Taken inside the scope, since the message is destroyed at its end. The text itself is an
        // independent std::string.
        reference = Written(d.m);
    }
    // The ledger's destructor finds every block given back after the message is destroyed.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        Decoded d(doc, ledger);
        // Catches a partial result: a message that lost a camera or a text to a refusal would
        // write a different document.
        if (d.m != nullptr) EXPECT_EQ(Written(d.m), reference);
    });
    EXPECT_GT(rounds, 20u);
}

// A copy of a handle shares the record until one side is changed. The setter then gives the
// changed handle a record of its own, so the other handle does not see the new member.
TEST(ConfDataValues, ASetterOnACopyLeavesTheOriginalWithoutTheMember)
{
    // The string named empty has neither buffer nor length and stands for an empty text further
    // down.
    ZelString alt, user, empty = {};
    ZelStringConstructCStr(&alt, "alt-1", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&user, "user", ZelAllocatorGetDefault());
    ZelCsConfDataParserParticipantType a, b;
    ASSERT_NE(ZelCsConfDataParserParticipantTypeConstruct(&a, 0, &alt, ZelAllocatorGetDefault()), nullptr);
    ZelCsConfDataParserParticipantTypeConstructCopy(&b, &a);
    // Two handles on one record: the copy made no second record.
    EXPECT_EQ(Uses(a.sp), 2);
    ASSERT_NE(ZelCsConfDataParserParticipantTypeSetUserId(&b, &user), nullptr);
    EXPECT_EQ(ZelCsConfDataParserParticipantTypeGetUserId(&a), nullptr);
    EXPECT_EQ(Str(ZelCsConfDataParserParticipantTypeGetUserId(&b)), "user");
    EXPECT_EQ(Str(ZelCsConfDataParserParticipantTypeGetAltId(&b)), "alt-1");
    // After the setter b has its own record, and a is the sole holder of the first one. Later
    // setters on b therefore cannot reach a.
    EXPECT_EQ(Uses(a.sp), 1);
    // A boolean set to false is present with false; a text without buffer is the empty text.
    ASSERT_NE(ZelCsConfDataParserParticipantTypeSetVideoBlocked(&b, false), nullptr);
    ASSERT_NE(ZelCsConfDataParserParticipantTypeGetVideoBlocked(&b), nullptr);
    EXPECT_FALSE(*ZelCsConfDataParserParticipantTypeGetVideoBlocked(&b));
    ASSERT_NE(ZelCsConfDataParserParticipantTypeSetJobCStr(&b, "Presenter"), nullptr);
    // Three optional members were set on b, UserId, Job and VideoBlocked, and three bits are on.
    // VideoBlocked was set to false, so the bit records that a value was given, not what it is.
    EXPECT_EQ(ParticipantEntry(&b)->presence[0], (1u << 2) | (1u << 5) | (1u << 6));
    ZelCsConfDataParserCameraType c;
    // Argument order is kind, AltId, CameraId: the empty string becomes the AltId and "alt-1" the
    // CameraId.
    ASSERT_NE(ZelCsConfDataParserCameraTypeConstruct(&c, 2, &empty, &alt, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Str(ZelCsConfDataParserCameraTypeGetAltId(&c)), "");
    EXPECT_EQ(Str(ZelCsConfDataParserCameraTypeGetCameraId(&c)), "alt-1");
    ASSERT_NE(ZelCsConfDataParserCameraTypeSetCameraNameCStr(&c, "front"), nullptr);
    // Setting the name a second time replaces the first text, so "user" is read back and the
    // presence word still has its single bit.
    ASSERT_NE(ZelCsConfDataParserCameraTypeSetCameraName(&c, &user), nullptr);
    EXPECT_EQ(Str(ZelCsConfDataParserCameraTypeGetCameraName(&c)), "user");
    // AltId and CameraId are set as well but are required members without a bit, so bit 0 belongs
    // to the name.
    EXPECT_EQ(CameraEntry(&c)->presence[0], 1u << 0);
    // A handle without a record takes no member.
    ZelCsConfDataParserCameraType none = {};
    EXPECT_EQ(ZelCsConfDataParserCameraTypeSetCameraName(&none, &user), nullptr);
    EXPECT_EQ(ZelCsConfDataParserCameraTypeGetCameraName(&none), nullptr);
    ZelCsConfDataParserCameraTypeDestruct(&c);
    ZelCsConfDataParserParticipantTypeDestruct(&a);
    ZelCsConfDataParserParticipantTypeDestruct(&b);
    ZelStringDestruct(&alt);
    ZelStringDestruct(&user);
}

// Building from the inside out hands over shares, not copies: the table shares the list and the
// message shares the table. The use counts follow that, and the builder's own handle can be
// released as soon as it has been handed on.
TEST(ConfDataValues, AResultMessageSharesItsTablesAndTheirLists)
{
    ZelCsConfDataParserMessage m;
    ASSERT_NE(ZelCsConfDataParserMessageConstruct(&m, "1.0.1.0", 0, 2, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Str(ZelCsConfDataParserMessageGetVersion(&m)), "1.0.1.0");
    EXPECT_EQ(*ZelCsConfDataParserMessageGetMessageType(&m), 2u);
    EXPECT_EQ(ZelCsConfDataParserMessageGetParticipantTable(&m), nullptr);
    ZelCsConfDataParserParticipantListType list;
    ASSERT_NE(ZelCsConfDataParserParticipantListTypeConstructDefaultInternal_(&list, ZelAllocatorGetDefault()), nullptr);
    ZelCsConfDataParserParticipantTableType table;
    ASSERT_NE(ZelCsConfDataParserParticipantTableTypeConstruct(&table, true, &list, ZelAllocatorGetDefault()), nullptr);
    // One use by the local handle, one by the table.
    EXPECT_EQ(Uses(list.sp), 2);
    ZelCsConfDataParserParticipantListTypeDestruct(&list);
    const auto *shared = ZelCsConfDataParserParticipantTableTypeGetUpdates(&table);
    ASSERT_NE(shared, nullptr);
    // With the local handle gone, the table alone keeps the list alive.
    EXPECT_EQ(Uses(shared->sp), 1);
    // A list built by hand may be empty. The decoder is stricter and refuses updates without an
    // entry, so such a message would not survive being written and read back.
    EXPECT_EQ(ZelVector_ZelCsConfDataParserParticipantTypeSize(ZelCsConfDataParserParticipantListTypeGetParticipants(shared)), 0u);
    ASSERT_NE(ZelCsConfDataParserMessageSetParticipantTable(&m, &table), nullptr);
    // Bit 4 marks the participant table in the message, as bit 2 marks the camera table.
    EXPECT_EQ(ZelCsConfDataParserMessageS0GetImpl_(&ZelCsConfDataParserMessageGetImpl_(&m)->content)->presence[0], 1u << 4);
    EXPECT_EQ(Uses(table.sp), 2);
    ZelCsConfDataParserParticipantTableTypeDestruct(&table);
    // Read after the local table handle was released, so the value comes from the record that the
    // message holds.
    EXPECT_TRUE(*ZelCsConfDataParserParticipantTableTypeGetFull(ZelCsConfDataParserMessageGetParticipantTable(&m)));
    ZelCsConfDataParserMessageDestruct(&m);
}

// Vectors hold handles, so pushing, copying, erasing and assigning move use counts rather than
// records. The seven cameras in mine serve as a fixed reference: the count of each tells how many
// vectors still hold it.
TEST(ConfDataValues, EntryVectorsShareTheirEntries)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    std::vector<ZelCsConfDataParserCameraType> mine(7);
    for (std::size_t i = 0; i < mine.size(); ++i)
        ASSERT_NE(ZelCsConfDataParserCameraTypeConstructCStr(&mine[i], 0, ("alt" + std::to_string(i)).c_str(), "id", a), nullptr);
    ZelVector_ZelCsConfDataParserCameraType five, two;
    ZelVector_ZelCsConfDataParserCameraTypeConstruct(&five, a);
    ZelVector_ZelCsConfDataParserCameraTypeConstruct(&two, a);
    for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(ZelVector_ZelCsConfDataParserCameraTypePushBack(&five, &mine[i]));
    for (std::size_t i = 5; i < 7; ++i) ASSERT_TRUE(ZelVector_ZelCsConfDataParserCameraTypePushBack(&two, &mine[i]));
    // The capacity becomes exactly the 8 asked for. The entries may move to another block, so
    // begin is read again afterwards and not kept from before.
    ASSERT_TRUE(ZelVector_ZelCsConfDataParserCameraTypeReserve(&five, 8));
    EXPECT_EQ(ZelVector_ZelCsConfDataParserCameraTypeCapacity(&five), 8u);
    EXPECT_EQ(Str(ZelCsConfDataParserCameraTypeGetAltId(&five.begin[4])), "alt4");
    // Erasing the first of three keeps the second and third in order.
    ZelVector_ZelCsConfDataParserCameraType three;
    ZelVector_ZelCsConfDataParserCameraTypeConstructCopy(&three, &five);
    // The copy holds alt0 to alt4. Erasing index 3 removes alt3 and moves alt4 down to index 3, so
    // the same call again removes alt4 and leaves three entries.
    ZelVector_ZelCsConfDataParserCameraTypeErase(&three, three.begin + 3);
    ZelVector_ZelCsConfDataParserCameraTypeErase(&three, three.begin + 3);
    // Erase returns the place of the entry that followed the erased one, which after erasing the
    // first is begin itself.
    EXPECT_EQ(ZelVector_ZelCsConfDataParserCameraTypeErase(&three, three.begin), three.begin);
    ASSERT_EQ(ZelVector_ZelCsConfDataParserCameraTypeSize(&three), 2u);
    EXPECT_EQ(Str(ZelCsConfDataParserCameraTypeGetAltId(&three.begin[0])), "alt1");
    EXPECT_EQ(Str(ZelCsConfDataParserCameraTypeGetAltId(&three.begin[1])), "alt2");
    // Held by mine and by five. The share of the copied vector went when its first entry was
    // erased, or the count would be 3.
    EXPECT_EQ(Uses(mine[0].sp), 2);
    ZelVector_ZelCsConfDataParserCameraTypeDestruct(&three);
    // Assigning two entries onto five leaves the two and releases the three beyond them.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(Uses(mine[i].sp), 2);
    // Assigning replaces the contents: the first two places take over the new entries and the old
    // five are let go.
    ASSERT_NE(ZelVector_ZelCsConfDataParserCameraTypeAssign(&five, &two), nullptr);
    ASSERT_EQ(ZelVector_ZelCsConfDataParserCameraTypeSize(&five), 2u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(Uses(mine[i].sp), 1) << i;
    // Held by mine, two and five, since assigning added a share and took none from the source.
    EXPECT_EQ(Uses(mine[5].sp), 3);
    // The same object address shows that the assigned entry is the very record, not an equal copy.
    EXPECT_EQ(five.begin[1].sp.object, mine[6].sp.object);
    ZelVector_ZelCsConfDataParserCameraTypeClear(&two);
    // Clearing two drops its share; mine and five remain.
    EXPECT_EQ(Uses(mine[6].sp), 2);
    ZelVector_ZelCsConfDataParserCameraTypeDestruct(&five);
    ZelVector_ZelCsConfDataParserCameraTypeDestruct(&two);
    for (auto &c : mine) {
        // With the vectors gone just the handle in mine is left. A higher count would mean that a
        // vector kept a share, and a lower one that a share was released twice.
        EXPECT_EQ(Uses(c.sp), 1);
        ZelCsConfDataParserCameraTypeDestruct(&c);
    }
}

// Covers the conversion functions behind the enumerations on their own. An unknown text makes the
// conversion answer false and leaves the target as it was; validation accepts the text regardless,
// so it does not stop a document with an unknown value.
TEST(ConfDataValues, EnumerationSlotsKeepTheTargetOnAnUnknownText)
{
    // The last two fields give the expected answer and, for a match, the expected code. "change"
    // fails through its case, "Notify " through the blank at its end and the last text through
    // being empty.
    const struct {
        ZelBool (*conv)(void *, const ZelString *);
        ZelBool (*validate)(const void *, const ZelString *);
        const char *text;
        bool matches;
        ZelUint code;
    } cases[] = {
        {ZelCsConfDataParserItemTypeConvXml2C, ZelCsConfDataParserItemTypeValidateXml, "Change", true, 2},
        {ZelCsConfDataParserItemTypeConvXml2C, ZelCsConfDataParserItemTypeValidateXml, "change", false, 0},
        {ZelCsConfDataParserItemTypeConvXml2C, ZelCsConfDataParserItemTypeValidateXml, "Other", true, 3},
        {ZelCsConfDataParserMessageTypesConvXml2C, ZelCsConfDataParserMessageTypesValidateXml, "Notify", true, 2},
        {ZelCsConfDataParserMessageTypesConvXml2C, ZelCsConfDataParserMessageTypesValidateXml, "Notify ", false, 0},
        {ZelCsConfDataParserOnJoinTypeConvXml2C, ZelCsConfDataParserOnJoinTypeValidateXml, "Cleared", true, 1},
        {ZelCsConfDataParserOnJoinTypeConvXml2C, ZelCsConfDataParserOnJoinTypeValidateXml, "", false, 0},
    };
    for (const auto &c : cases) {
        ZelString text;
        ZelStringConstructCStr(&text, c.text, ZelAllocatorGetDefault());
        // The value 77 is no code of these enumerations, so finding it afterwards proves that the
        // conversion did not write.
        ZelUint code = 77;
        EXPECT_EQ(c.conv(&code, &text) != 0, c.matches) << c.text;
        EXPECT_EQ(code, c.matches ? c.code : 77u) << c.text;
        EXPECT_TRUE(c.validate(nullptr, &text)) << c.text;
        ZelStringDestruct(&text);
    }
    // A fresh entry starts at "Other", a fresh on-join request at "DC".
    ZelCsConfDataParserRouterType r;
    ZelCsConfDataParserOnJoinRequestType o;
    ASSERT_NE(ZelCsConfDataParserRouterTypeConstructDefaultInternal_(&r, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelCsConfDataParserOnJoinRequestTypeConstructDefaultInternal_(&o, ZelAllocatorGetDefault()), nullptr);
    // Because a failed conversion keeps the target, these starting values are what a decoded
    // unknown text ends as: "Gone" leaves an entry at 3, and "active" leaves a request at 2.
    EXPECT_EQ(*ZelCsConfDataParserRouterTypeGetInfoType(&r), 3u);
    EXPECT_EQ(*ZelCsConfDataParserOnJoinRequestTypeGetIndication(&o), 2u);
    EXPECT_EQ(*ZelCsConfDataParserOnJoinRequestTypeGetAge(&o), 0);
    ZelCsConfDataParserRouterTypeDestruct(&r);
    ZelCsConfDataParserOnJoinRequestTypeDestruct(&o);
}

// Builds a result message of every table through the constructors and setters; false (with
// nothing left held) at the first refusal.
bool BuildResult(ZelAllocator *a, std::string *written)
{
    bool ok = false;
    // The handles start zeroed because the cleanup at the end destructs the whole set, including
    // those that were not reached when a step was refused.
    ZelCsConfDataParserMessage m = {};
    ZelCsConfDataParserParticipantType p = {};
    ZelCsConfDataParserRouterType r = {};
    ZelCsConfDataParserOnJoinRequestType o = {};
    ZelCsConfDataParserCameraType c = {};
    ZelCsConfDataParserRecorderTypeS0 rs = {};
    ZelCsConfDataParserParticipantListType pl = {};
    ZelCsConfDataParserRouterListType rl = {};
    ZelCsConfDataParserCameraListType cl = {};
    ZelCsConfDataParserParticipantTableType pt = {};
    ZelCsConfDataParserRouterTableType rt = {};
    ZelCsConfDataParserCameraTableType ct = {};
    ZelVector_ZelCsConfDataParserParticipantType pv;
    ZelVector_ZelCsConfDataParserRouterType rv;
    ZelVector_ZelCsConfDataParserCameraType cv;
    // The vectors are constructed before the first step that can break out, so their destructs
    // below are valid on each path.
    ZelVector_ZelCsConfDataParserParticipantTypeConstruct(&pv, a);
    ZelVector_ZelCsConfDataParserRouterTypeConstruct(&rv, a);
    ZelVector_ZelCsConfDataParserCameraTypeConstruct(&cv, a);
    do {
        // The steps run from the inside out: entry, vector, list, table, message. A setter shares
        // what its argument holds at that moment, so an entry has to be complete before it is
        // pushed and a list filled before its table is built.
        if (ZelCsConfDataParserMessageConstruct(&m, "1.0.1.0", 9, 2, a) == nullptr) break;
        if (ZelCsConfDataParserParticipantTypeConstructCStr(&p, 0, "alt-p", a) == nullptr) break;
        if (ZelCsConfDataParserParticipantTypeSetUserIdCStr(&p, "user") == nullptr) break;
        if (ZelCsConfDataParserParticipantTypeSetAudioBlocked(&p, true) == nullptr) break;
        // PushBack answers with a boolean while the constructors and setters answer with a
        // pointer, hence the two forms of check.
        if (!ZelVector_ZelCsConfDataParserParticipantTypePushBack(&pv, &p)) break;
        if (ZelCsConfDataParserParticipantListTypeConstructDefaultInternal_(&pl, a) == nullptr) break;
        if (ZelCsConfDataParserParticipantListTypeSetParticipants(&pl, &pv) == nullptr) break;
        if (ZelCsConfDataParserParticipantTableTypeConstruct(&pt, false, &pl, a) == nullptr) break;
        if (ZelCsConfDataParserMessageSetParticipantTable(&m, &pt) == nullptr) break;
        // The request has to be finished before the router takes it two steps further on. The
        // negative age checks the sign on the way through the writer.
        if (ZelCsConfDataParserOnJoinRequestTypeConstruct(&o, 0, -3, a) == nullptr) break;
        if (ZelCsConfDataParserRouterTypeConstructCStr(&r, 2, "router", a) == nullptr) break;
        if (ZelCsConfDataParserRouterTypeSetShareBlockOnJoin(&r, &o) == nullptr) break;
        if (!ZelVector_ZelCsConfDataParserRouterTypePushBack(&rv, &r)) break;
        if (ZelCsConfDataParserRouterListTypeConstructDefaultInternal_(&rl, a) == nullptr) break;
        if (ZelCsConfDataParserRouterListTypeSetRouters(&rl, &rv) == nullptr) break;
        if (ZelCsConfDataParserRouterTableTypeConstruct(&rt, true, &rl, a) == nullptr) break;
        if (ZelCsConfDataParserMessageSetRouterTable(&m, &rt) == nullptr) break;
        if (ZelCsConfDataParserCameraTypeConstructCStr(&c, 1, "alt-c", "cam", a) == nullptr) break;
        if (ZelCsConfDataParserCameraTypeSetCameraStatusCStr(&c, "off") == nullptr) break;
        if (!ZelVector_ZelCsConfDataParserCameraTypePushBack(&cv, &c)) break;
        if (ZelCsConfDataParserCameraListTypeConstructDefaultInternal_(&cl, a) == nullptr) break;
        if (ZelCsConfDataParserCameraListTypeSetCameras(&cl, &cv) == nullptr) break;
        if (ZelCsConfDataParserCameraTableTypeConstruct(&ct, false, &cl, a) == nullptr) break;
        if (ZelCsConfDataParserMessageSetCameraTable(&m, &ct) == nullptr) break;
        // This record is not attached to the message and so does not appear in the written text;
        // building it puts its constructor under the refusals as well.
        if (ZelCsConfDataParserRecorderTypeS0ConstructCStr(&rs, 0, "alt-r", "rec", a) == nullptr) break;
        ok = true;
    } while (false);
    // Must come before the destructs, and only a complete message is written, so *written stays
    // untouched after a refusal.
    if (ok) *written = Written(&m);
    // Releasing is the same on success and on failure. The order among the handles is free because
    // records are shared by count: the last holder lets a record go.
    ZelCsConfDataParserRecorderTypeS0Destruct(&rs);
    ZelCsConfDataParserCameraTableTypeDestruct(&ct);
    ZelCsConfDataParserRouterTableTypeDestruct(&rt);
    ZelCsConfDataParserParticipantTableTypeDestruct(&pt);
    ZelCsConfDataParserCameraListTypeDestruct(&cl);
    ZelCsConfDataParserRouterListTypeDestruct(&rl);
    ZelCsConfDataParserParticipantListTypeDestruct(&pl);
    ZelVector_ZelCsConfDataParserCameraTypeDestruct(&cv);
    ZelVector_ZelCsConfDataParserRouterTypeDestruct(&rv);
    ZelVector_ZelCsConfDataParserParticipantTypeDestruct(&pv);
    ZelCsConfDataParserCameraTypeDestruct(&c);
    ZelCsConfDataParserOnJoinRequestTypeDestruct(&o);
    ZelCsConfDataParserRouterTypeDestruct(&r);
    ZelCsConfDataParserParticipantTypeDestruct(&p);
    ZelCsConfDataParserMessageDestruct(&m);
    return ok;
}

TEST(ConfDataValues, ConstructorsUnderRefusalsGiveNullAndLeaveNothing)
{
    std::string reference;
    {
        // The scope ends after the build, so the ledger's check of returned blocks covers a
        // successful build too.
        ZelLedgerAllocator ledger;
        ASSERT_TRUE(BuildResult(ledger, &reference));
    }
    // What was built reads back as the same message.
    Decoded back(reference);
    ASSERT_NE(back.m, nullptr);
    EXPECT_EQ(Written(back.m), reference);
    EXPECT_EQ(Str(&ParticipantEntry(Participants(back.m)->begin)->UserId), "user");
    // Counts builds that were refused, which says more than the number of rounds: a round that
    // succeeds in spite of a refusal is not included.
    std::size_t failed = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        std::string written;
        // The comparison macro is a statement complete in itself, so the else below belongs to
        // this if and counts the refused builds.
        if (BuildResult(ledger, &written)) EXPECT_EQ(written, reference);
        else ++failed;
    });
    EXPECT_GT(failed, 20u);
}

// The descriptor records reached from the document element, counted by kind.
struct Walk {
    // The four sets remember records by address. They give the number of distinct records, and for
    // types, compositors and enumerations they also stop a second visit, so shared records are
    // counted once.
    std::set<const ZelXsdComplexType *> types;
    std::set<const ZelXsdSimpleType *> enums;
    std::set<const ZelXsdCompositor *> compositors;
    std::set<const ZelXsdElement *> declarations;
    // Plain counters, raised on each visit, in contrast to the sets above.
    unsigned particles = 0, wildcards = 0, contentParticles = 0, callbacks = 0;
    unsigned strings = 0, booleans = 0, enumerations = 0, unsigneds = 0, int64s = 0, complexes = 0, lists = 0;
    // Faults are collected as text instead of asserted on the spot, so one run lists them together
    // and the comparison with the empty text prints them.
    std::string faults;

    // Takes a record's callbacks of differing function types. The first fold adds one for each
    // that is not null, the second reports the record if at least one is null.
    template <class... F>
    void Count(F... f)
    {
        callbacks += ((f != nullptr ? 1u : 0u) + ...);
        if (((f == nullptr) || ...)) faults += "a record without one of its callbacks\n";
    }

    // Sorts an element by the kind of value it makes. The list flag comes from the particle,
    // because repetition is a property of the element's use and not of its type; it is looked at
    // for complex types only.
    void TypeRef(const ZelXsdTypeRef *t, bool list)
    {
        if (t->kind == ZEL_XSDTYPEKIND_Complex) {
            if (list) ++lists;
            else ++complexes;
            Type(t->complex);
            return;
        }
        const ZelXsdSimpleType *s = t->simple;
        // The built-in simple types are single global records, so comparing addresses identifies
        // them. What matches none of the four is taken as one of the schema's own enumerations and
        // checked as such.
        if (s == &ZelXsdSimpleType_ZelString) ++strings;
        else if (s == &ZelXsdSimpleType_ZelBool) ++booleans;
        else if (s == &ZelXsdSimpleType_ZelUint) ++unsigneds;
        else if (s == &ZelXsdSimpleType_ZelInt64) ++int64s;
        else {
            ++enumerations;
            if (std::strcmp(s->ns, ZELCSCONFDATAPARSER_NAMESPACE) != 0) faults += std::string("namespace of ") + s->name + "\n";
            if (s->baseType == nullptr || std::strcmp(s->baseType->name, s->name) != 0)
                faults += std::string("value-type record of ") + s->name + "\n";
            // The references are counted above each time, the two callbacks only when the
            // enumeration is met for the first time.
            if (enums.insert(s).second) Count(s->create, s->destroy);
        }
    }

    void Particle(const ZelXsdParticle *p)
    {
        ++particles;
        Count(p->create, p->destroy, p->assign);
        switch (p->kind) {
        case ZEL_XSDPARTICLEKIND_Element:
            // A declaration may belong to one particle only, so meeting one again is reported as a
            // fault.
            if (!declarations.insert(p->element).second) faults += std::string("shared declaration ") + p->element->name + "\n";
            if (p->element->nsCheck != 0) faults += std::string("namespace check on ") + p->element->name + "\n";
            // The stored hash is compared with one computed from the name, so a generated table
            // that disagrees with the hash function is found.
            if (p->element->hash != ZelXsdHash(p->element->name)) faults += std::string("hash of ") + p->element->name + "\n";
            TypeRef(p->element->type, p->maxOccurs == ZEL_XSD_UNBOUNDED);
            break;
        // A wildcard has to allow zero to unbounded foreign elements, which is what lets unlisted
        // elements pass without making a document invalid.
        case ZEL_XSDPARTICLEKIND_Any:
            ++wildcards;
            if (p->minOccurs != 0 || p->maxOccurs != ZEL_XSD_UNBOUNDED) faults += "bounds of a wildcard\n";
            break;
        // A group particle leads through its cell to the compositor with a type's content, so this
        // is the step from a type down to its members.
        case ZEL_XSDPARTICLEKIND_Group:
            ++contentParticles;
            Compositor(p->groupCell->compositor);
            break;
        default:
            faults += "particle of kind " + std::to_string(p->kind) + "\n";
        }
    }

    void Compositor(const ZelXsdCompositor *c)
    {
        // Returns early for a compositor already seen, so its callbacks and particles are not
        // counted twice.
        if (!compositors.insert(c).second) return;
        if (c->kind != ZEL_XSDCOMPOSITORKIND_Sequence) faults += "a compositor that is no sequence\n";
        Count(c->create, c->destroy, c->setChild);
        for (ZelUint32 i = 0; i < c->count; ++i) Particle(c->particles[i]);
    }

    void Type(const ZelXsdComplexType *t)
    {
        // The type is recorded before its content is walked. A type reached again, even from
        // within its own content, returns here, so the walk ends.
        if (!types.insert(t).second) return;
        Count(t->create, t->destroy, t->setChild);
        if (t->base != nullptr) faults += std::string(t->name) + " derives\n";
        Particle(t->content);
    }
};

TEST(ConfDataDescriptors, TheRecordsDescribeTheWholeSchema)
{
    Walk w;
    const ZelXsdParticle *const *roots = ZelCsConfDataParserConfDataMessageSchema.elements;
    ASSERT_EQ(roots[0], &ZelCsConfDataParserConfDataMessageElementParticle);
    // The list of root elements ends with a null pointer, so this shows that the schema has
    // exactly one document element.
    EXPECT_EQ(roots[1], nullptr);
    w.Particle(roots[0]);
    // Checked before the totals, because a fault text explains a wrong count better than the
    // number does.
    EXPECT_EQ(w.faults, "");
    EXPECT_EQ(w.types.size(), 16u);
    EXPECT_EQ(w.enums.size(), 3u);
    EXPECT_EQ(w.declarations.size(), 61u);
    // The totals fit together: 61 element declarations, 12 wildcards and 16 content particles make
    // 89.
    EXPECT_EQ(w.particles, 89u);
    EXPECT_EQ(w.contentParticles, 16u);
    EXPECT_EQ(w.wildcards, 12u);
    EXPECT_EQ(w.compositors.size(), 16u);
    // Three callbacks for each of 89 particles, 16 compositors and 16 types, and two for each of 3
    // enumerations: 267 + 48 + 48 + 6 = 369. Adding an element to the schema changes this and
    // several of the other totals.
    EXPECT_EQ(w.callbacks, 369u);
    // The element particles by the kind of value they make (the root's message among the complex).
    EXPECT_EQ(w.strings, 25u);
    EXPECT_EQ(w.booleans, 8u);
    EXPECT_EQ(w.enumerations, 6u);
    EXPECT_EQ(w.unsigneds, 1u);
    EXPECT_EQ(w.int64s, 1u);
    EXPECT_EQ(w.complexes, 15u + 1u);
    // The seven kinds add up to the 61 declarations: 25 + 8 + 6 + 1 + 1 + 16 + 4. The 16 single
    // and 4 repeated complex elements reach just 16 distinct types, as some elements share a type.
    EXPECT_EQ(w.lists, 4u);
    // Fixed values pin the hash function itself. The walk compares stored hashes with this same
    // function, so a change made to both would pass there and be caught here.
    EXPECT_EQ(ZelXsdHash("Full"), 0x00286293u);
    EXPECT_EQ(ZelXsdHash("Cameras"), 0x0FB00E9Cu);
    EXPECT_EQ(ZelCsConfDataParserConfDataMessageElementParticle.element->hash, 0x658D0A45u);
    const auto elements = zeltest::XsdElements(ZelCsConfDataParserSchema);
    zeltest::ExpectPythonNameHashes(elements);
    EXPECT_TRUE(elements.count("Full") && elements.count("Cameras") && elements.count("AudioOffOnJoin"));
}

// A file that cannot be opened gives the empty string and no error, so callers check the text or
// the decoded result. Binary mode keeps the bytes as they are on platforms that translate line
// ends.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Checks the format against tools that share no code with the parser: documents from a script must
// be valid by the schema and decode, and what the generated writer makes of them must be valid
// again.
TEST(ConfDataDecode, DocumentsOfAnotherWriterValidateAndDecode)
{
    ZelTempDir dir("csconfdata");
    // Runs the generator to put schema files for the validator into the temporary directory. Its
    // output is printed on failure, since the later steps depend on these files.
    const auto copies = zeltest::RunProgram({"python3", ZEL_CSCONFDATA_GENERATOR, "--validation-copies",
                                             ZEL_CSCONFDATA_SCHEMA, dir.Path("xsd")});
    ASSERT_EQ(copies.exitCode, 0) << copies.out;
    // The namespace is passed in, so the script's documents carry the same one as the parser's
    // macro.
    const auto made = zeltest::RunProgram({"python3", ZEL_CSCONFDATA_FIXTURES, kNs, dir.Path("docs")});
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const struct {
        const char *name;
        ZelUint id;
        std::size_t cameras, participants;
    } cases[] = {
        {"minimal", 0, 0, 0},
        {"cameras", 17, 3, 0},
        {"recorders", 18, 0, 0},
        {"routers", 4294967295u, 0, 0},
        {"everything", 19, 1, 1},
        {"participants-1000", 20, 0, 1000},
        {"complete-add", 21, 3, 3},
        {"complete-change", 21, 3, 3},
        {"complete-remove", 21, 3, 3},
    };
    for (const auto &c : cases) {
        const std::string text = ReadFile(dir.Path(std::string("docs/") + c.name + ".xml"));
        // An empty text would mean that the script did not make this document; stopping here names
        // the case instead of failing in the decoder.
        ASSERT_FALSE(text.empty()) << c.name;
        EXPECT_TRUE(zeltest::XmllintValidates(dir.Path("xsd/ZelCsConfDataParser.xsd"), dir.Path("check.xml"), text, c.name));
        // Declared before the decoded message, so the message is destroyed first in each round and
        // the ledger can see its blocks come back.
        ZelLedgerAllocator ledger;
        Decoded d(text, ledger);
        ASSERT_NE(d.m, nullptr) << c.name;
        EXPECT_EQ(*ZelCsConfDataParserMessageGetMessageId(d.m), c.id) << c.name;
        EXPECT_EQ(Cameras(d.m).size(), c.cameras) << c.name;
        const auto *participants = Participants(d.m);
        // A message without the table yields a null vector, which counts as zero participants in
        // the table of cases.
        EXPECT_EQ(participants != nullptr ? ZelVector_ZelCsConfDataParserParticipantTypeSize(participants) : 0u,
                  c.participants)
            << c.name;
        // What our writer makes of it is a valid document, too.
        EXPECT_TRUE(zeltest::XmllintValidates(dir.Path("xsd/ZelCsConfDataParser.xsd"), dir.Path("again.xml"), Written(d.m),
                                              std::string("rewritten ") + c.name));
    }
    Decoded big(ReadFile(dir.Path("docs/participants-1000.xml")));
    ASSERT_NE(big.m, nullptr);
    const auto *participants = Participants(big.m);
    ASSERT_EQ(ZelVector_ZelCsConfDataParserParticipantTypeSize(participants), 1000u);
    // Samples the entries 0, 333, 666 and 999, so the first and the last are both included and a
    // list cut short or shifted is noticed.
    for (std::size_t i = 0; i < 1000; i += 333) {
        const auto *p = ParticipantEntry(&participants->begin[i]);
        EXPECT_EQ(Str(&p->AltId), "alt-" + std::to_string(i));
        // Of the four samples just entry 0 is a multiple of 7; the others leave remainders of 4, 1
        // and 5 and must read false.
        EXPECT_EQ(p->AudioBlocked, i % 7 == 0) << i;
        // The nine lowest bits are on and bit 9 is off. The word is the same for each sample
        // although AudioBlocked differs, as a bit tells that a value was given and not which.
        EXPECT_EQ(p->presence[0], 0x1FFu) << i;
    }
    Decoded cams(ReadFile(dir.Path("docs/cameras.xml")));
    ASSERT_NE(cams.m, nullptr);
    const auto cameras = Cameras(cams.m);
    ASSERT_EQ(cameras.size(), 3u);
    // The quotes, ampersand and angle brackets come from the script's own escaping, so this checks
    // the decoder against a writer other than the generated one.
    EXPECT_EQ(Str(&cameras[0]->CameraName), "Camera \"1\" & <front>");
    // The element the format does not list is kept in its entry, which is otherwise whole.
    ASSERT_EQ(ZelStringVectorSize(&cameras[1]->any), 1u);
    EXPECT_NE(Str(cameras[1]->any.begin).find("Level"), std::string::npos);
    EXPECT_EQ(Str(&cameras[1]->ParticipantUri), "member-2@conference");
    Decoded routers(ReadFile(dir.Path("docs/routers.xml")));
    ASSERT_NE(routers.m, nullptr);
    const auto *list = ZelCsConfDataParserRouterListTypeGetRouters(
        ZelCsConfDataParserRouterTableTypeGetUpdates(ZelCsConfDataParserMessageGetRouterTable(routers.m)));
    ASSERT_EQ(ZelVector_ZelCsConfDataParserRouterTypeSize(list), 2u);
    // The upper end of the 64-bit range; the test under refusals reads the lower end.
    EXPECT_EQ(*ZelCsConfDataParserOnJoinRequestTypeGetAge(ZelCsConfDataParserRouterTypeGetVideoBlockOnJoin(list->begin)),
              INT64_MAX);
    // The first router lacks two settings, one of which the second router has. A setting must stay
    // with its own entry and not spill over to a neighbour.
    EXPECT_EQ(ZelCsConfDataParserRouterTypeGetAudioBlockOnJoin(list->begin), nullptr);
    EXPECT_EQ(ZelCsConfDataParserRouterTypeGetShareBlockOnJoin(list->begin), nullptr);
    EXPECT_NE(ZelCsConfDataParserRouterTypeGetShareBlockOnJoin(list->begin + 1), nullptr);
}

} // namespace
} // namespace csconfdata_test
