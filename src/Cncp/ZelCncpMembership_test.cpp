// The conference membership commands and the joined and left notices: their exact XML (long and
// compact names, the namespace declared where the context differs, attributes in order, escaping
// and the unparsed text), copy-on-write through the handles, and constructors and setters under
// refused allocations leaving the value as it was and nothing outstanding.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xsd/ZelCncpXsd.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelSharingRefusal.h"
#include "cncp/ZelCncpTestKit.h"
#include "common/ZelTestText.h"

namespace cncp_membership_test {
namespace {

// Builds conference values through their C-style constructors and setters, encodes them and
// compares the result byte for byte with literal XML. The writer tests construct a value, fill it,
// pass it to Write and destruct it, with many texts also going through XmllintAccepts. The sharing
// tests look beneath the text, at record addresses, use counts and the ledger's outstanding
// figure, so each value must be destructed before that figure is compared with zero. The refusal
// tests repeat the same calls while allocations fail and compare the text before and after.
// Handles that share a record are the state most at risk, so a change made through one is checked
// against the other.
const char *const kNs = ZELCNCP_NAMESPACE;
// The leading blank lets this be placed straight after an element name, as in "<conference" +
// kDecl + ">".
const std::string kDecl = std::string(" xmlns=\"") + ZELCNCP_NAMESPACE + "\"";

using zeltest::cncp::Write;
using zeltest::cncp::XmllintAccepts;

// Encodes one join whose conference is "x", after fill has set whatever else the case needs. The
// scope argument is the namespace taken to be in force around the element: with kNs the children
// carry no declaration, with "" each of them does. An ASSERT that fails inside fill leaves only
// fill, so the join is still written and destructed here.
std::string Join(const std::function<void(ZelCncpConferenceJoin *)> &fill, const char *name, const char *scope,
                 bool compact)
{
    ZelCncpConferenceJoin j;
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns a string.
    EXPECT_NE(ZelCncpConferenceJoinConstruct(&j, "x", ZelAllocatorGetDefault()), nullptr);
    fill(&j);
    std::string text = Write(ZelCncpConferenceJoinEncode, &j, name, scope, compact);
    ZelCncpConferenceJoinDestruct(&j);
    return text;
}

// Gives a borrowed pointer to the record behind the handle and takes no reference. A setter on a
// shared handle moves it to another record, so the pointer has to be fetched again after such a
// call.
ZelCncpConferenceJoinImpl *JoinImpl(ZelCncpConferenceJoin *j)
{
    return static_cast<ZelCncpConferenceJoinImpl *>(j->sp.object);
}

// The stored unparsed text of a join, set through its attribute group as the parser's callbacks
// reach it.
void SetJoinUnparsed(ZelCncpConferenceJoin *j, const char *text)
{
    // The next line writes straight into the record, past the join's own setters, so any handle
    // sharing that record would see the change. Unsharing has to come first, and JoinImpl is
    // called only afterwards so that it reads the record the handle holds by then.
    ASSERT_TRUE(ZelCncpConferenceJoinUnshare_(j));
    ASSERT_TRUE(ZelCncpConferenceJoinAttrsSetUnparsedCStr(&JoinImpl(j)->attributes, text));
}

TEST(CncpMembershipWriters, JoinLongAndCompactWithAndWithoutTheNamespaceInScope)
{
    // Sets nothing, so the one child in the output comes from the constructor's conference
    // argument.
    const auto only = [](ZelCncpConferenceJoin *) {};
    EXPECT_EQ(Join(only, "conferenceJoin", kNs, false), "<conferenceJoin><conference>x</conference></conferenceJoin>");
    EXPECT_EQ(Join(only, "cJoin", kNs, true), "<cJoin><c>x</c></cJoin>");
    // The second argument follows the compact flag. The third is true for text written with kNs in
    // scope, which has no declaration of its own, and false for text that declares the namespace
    // itself.
    EXPECT_TRUE(XmllintAccepts(Join(only, "conferenceJoin", kNs, false), false, true));
    EXPECT_TRUE(XmllintAccepts(Join(only, "cJoin", kNs, true), true, true));
    // Under another context every child declares the namespace; grandchildren inherit it.
    const auto full = [](ZelCncpConferenceJoin *j) {
        // The ASSERT macros need a function returning void, which this lambda is. The setters run
        // in the order in which the children appear in the output.
        ASSERT_NE(ZelCncpConferenceJoinSetMeshId(j, "m"), nullptr);
        ZelVector_ZelProtocolSource sources;
        ZelVector_ZelProtocolSourceConstruct(&sources, ZelAllocatorGetDefault());
        ZelProtocolSource s;
        ASSERT_NE(ZelProtocolSourceConstruct(&s, 3, "video", ZelAllocatorGetDefault()), nullptr);
        ZelProtocolRemoteControl rc;
        ASSERT_NE(ZelProtocolRemoteControlConstructCStr(&rc, "cam", ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelProtocolSourceSetRc(&s, &rc), nullptr);
        // The local remote control, source and list are each destructed as soon as they have been
        // handed on. The expected texts still show the rc and source elements, so the join must
        // keep its own hold on them.
        ZelProtocolRemoteControlDestruct(&rc);
        ASSERT_TRUE(ZelVector_ZelProtocolSourcePushBack(&sources, &s));
        ZelProtocolSourceDestruct(&s);
        ASSERT_NE(ZelCncpConferenceJoinSetSource(j, &sources), nullptr);
        ZelVector_ZelProtocolSourceDestruct(&sources);
        ASSERT_NE(ZelCncpConferenceJoinSetLocalConferenceIdCStr(j, "l"), nullptr);
        ASSERT_NE(ZelCncpConferenceJoinSetPassword(j, "p"), nullptr);
        ASSERT_NE(ZelCncpConferenceJoinSetSessionCStr(j, "s"), nullptr);
        ASSERT_NE(ZelCncpConferenceJoinSetDisplayTextCStr(j, "d"), nullptr);
    };
    const std::string p = ZELPROTOCOL_NAMESPACE;
    // With an empty scope the root itself gets no declaration, while each direct child does. The
    // rc element belongs to the protocol namespace, so it declares that one in both the long and
    // the compact form. On the source element the declaration comes before id and type.
    EXPECT_EQ(Join(full, "conferenceJoin", "", false),
              "<conferenceJoin><conference" + kDecl + ">x</conference><meshId" + kDecl + ">m</meshId><source" + kDecl +
                  " id=\"3\" type=\"video\"><rc xmlns=\"" + p + "\" id=\"cam\"></rc></source><localConferenceId" +
                  kDecl + ">l</localConferenceId><password" + kDecl + ">p</password><session" + kDecl +
                  ">s</session><displayText" + kDecl + ">d</displayText></conferenceJoin>");
    // Only some names have a short form: conference, meshId, source and displayText become c, mid,
    // src and dt, while localConferenceId, password and session stay as they are.
    EXPECT_EQ(Join(full, "cJoin", kNs, true),
              "<cJoin><c>x</c><mid>m</mid><src id=\"3\" type=\"video\"><rc xmlns=\"" + p +
                  "\" id=\"cam\"></rc></src><localConferenceId>l</localConferenceId><password>p</password>"
                  "<session>s</session><dt>d</dt></cJoin>");
    EXPECT_TRUE(XmllintAccepts(Join(full, "conferenceJoin", "", false), false, false));
    EXPECT_TRUE(XmllintAccepts(Join(full, "cJoin", kNs, true), true, true));
    // An empty name writes the content only; nothing is ever self-closed.
    EXPECT_EQ(Join(full, "", kNs, true).substr(0, 15), "<c>x</c><mid>m<");
}

TEST(CncpMembershipWriters, JoinAttributesInOrderWithTheirTexts)
{
    // The what text is more than a failure message: the loop below compares it with "out of range"
    // to decide whether the reader should refuse the text, so that label and the comparison must
    // change together.
    struct Case {
        const char *what;
        std::function<void(ZelCncpConferenceJoin *)> fill;
        const char *attributes;
    } cases[] = {
        {"nothing set", [](ZelCncpConferenceJoin *) {}, ""},
        {"gen", [](ZelCncpConferenceJoin *j) { ZelCncpConferenceJoinSetGm(j, ZelCncpGhostModeGen); }, " gm=\"gen\""},
        {"noSel", [](ZelCncpConferenceJoin *j) { ZelCncpConferenceJoinSetGm(j, ZelCncpGhostModeNoSel); },
         " gm=\"noSel\""},
        {"out of range", [](ZelCncpConferenceJoin *j) { ZelCncpConferenceJoinSetGm(j, 5); }, " gm=\"\""},
        {"booleans from any non-zero byte",
         [](ZelCncpConferenceJoin *j) {
             // The calls run in the reverse of the expected order, which shows that the writer
             // fixes the order of attributes and not the caller. Selectable set to 0 is written as
             // "false", so a flag that was set to false differs from one never set. The values
             // 0x80 and 7 would fail a test for exactly 1 or for the lowest bit alone.
             ZelCncpConferenceJoinSetSelectable(j, 0);
             ZelCncpConferenceJoinSetHidden(j, 0x80);
             ZelCncpConferenceJoinSetRecording(j, 7);
             ZelCncpConferenceJoinSetGm(j, ZelCncpGhostModeNoGen);
         },
         " gm=\"noGen\" recording=\"true\" hidden=\"true\" selectable=\"false\""},
        {"unparsed last and raw",
         [](ZelCncpConferenceJoin *j) {
             // Set before hidden, yet written after it. The text is already in escaped form, so
             // its "&amp;" must come out unchanged and not as "&amp;amp;".
             SetJoinUnparsed(j, "a='1' &amp; b>");
             ZelCncpConferenceJoinSetHidden(j, 1);
         },
         " hidden=\"true\" unparsed=\"a='1' &amp; b>\""},
    };
    for (const Case &c : cases) {
        const std::string text = Join(c.fill, "cJoin", kNs, true);
        EXPECT_EQ(text, std::string("<cJoin") + c.attributes + "><c>x</c></cJoin>") << c.what;
        // The empty text of an out-of-range mode is no ghost mode: the reader refuses it.
        EXPECT_EQ(static_cast<bool>(XmllintAccepts(text, true, true)), std::strcmp(c.what, "out of range") != 0) << c.what;
    }
}

TEST(CncpMembershipWriters, AnUnparsedTextThatWouldBreakTheElementFailsTheWrite)
{
    // A double quote would end the attribute value, a "<" is not allowed inside one, and the
    // control characters 0x01 and 0x1f are not legal in XML 1.0. Write yields "!" for each of
    // these, with no part of the element. In "a\x01z" the z also ends the hex escape, which a
    // letter from a to f would have extended.
    for (const char *text : {"a\"b", "a<b", "a\x01z", "\x1f"}) {
        EXPECT_EQ(Join([text](ZelCncpConferenceJoin *j) { SetJoinUnparsed(j, text); }, "cJoin", kNs, true), "!") << text;
    }
    // A tab stays legal; as in every attribute value it goes out as a reference, so that a reader
    // does not turn it into a blank.
    EXPECT_EQ(Join([](ZelCncpConferenceJoin *j) { SetJoinUnparsed(j, "a\tb"); }, "cJoin", kNs, true),
              "<cJoin unparsed=\"a&#9;b\"><c>x</c></cJoin>");
}

TEST(CncpMembershipWriters, ConferenceTextsAreEscaped)
{
    ZelCncpConferenceLeave l;
    // Holds all five characters that have predefined XML entities. Only the ampersand, the "<" and
    // the double quote are replaced; ">" and the apostrophe go out as they are.
    ASSERT_NE(ZelCncpConferenceLeaveConstruct(&l, "a&b<c\"d>e'f", ZelAllocatorGetDefault()), nullptr);
    const std::string text = Write(ZelCncpConferenceLeaveEncode, &l, "cLeave", kNs, true);
    EXPECT_EQ(text, "<cLeave><c>a&amp;b&lt;c&quot;d>e'f</c></cLeave>");
    EXPECT_TRUE(XmllintAccepts(text, true, true));
    ZelCncpConferenceLeaveDestruct(&l);
}

TEST(CncpMembershipWriters, LeaveReasons)
{
    // The set flag keeps "no reason" apart from "reason 0": the first row writes no reason
    // element, the second writes one holding 0. The last row is the largest 32-bit unsigned value,
    // which would come out as -1 if it were formatted as signed.
    struct Case {
        bool set;
        ZelUint reason;
        const char *longForm;
        const char *compactForm;
    } cases[] = {
        {false, 0, "<conferenceLeave><conference>k</conference></conferenceLeave>", "<cLeave><c>k</c></cLeave>"},
        {true, 0, "<conferenceLeave><conference>k</conference><reason>0</reason></conferenceLeave>",
         "<cLeave><c>k</c><rsn>0</rsn></cLeave>"},
        {true, 905, "<conferenceLeave><conference>k</conference><reason>905</reason></conferenceLeave>",
         "<cLeave><c>k</c><rsn>905</rsn></cLeave>"},
        {true, 4294967295u, "<conferenceLeave><conference>k</conference><reason>4294967295</reason></conferenceLeave>",
         "<cLeave><c>k</c><rsn>4294967295</rsn></cLeave>"},
    };
    for (const Case &c : cases) {
        ZelCncpConferenceLeave l;
        ASSERT_NE(ZelCncpConferenceLeaveConstruct(&l, "k", ZelAllocatorGetDefault()), nullptr);
        if (c.set) {
            const ZelUint *stored = ZelCncpConferenceLeaveSetReason(&l, c.reason);
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(*stored, c.reason);
        }
        // One value is encoded twice, first long and then compact, so encoding must leave it
        // unchanged.
        for (bool compact : {false, true}) {
            const char *name = compact ? "cLeave" : "conferenceLeave";
            const std::string text = Write(ZelCncpConferenceLeaveEncode, &l, name, kNs, compact);
            EXPECT_EQ(text, compact ? c.compactForm : c.longForm);
            EXPECT_TRUE(XmllintAccepts(text, compact, true));
        }
        ZelCncpConferenceLeaveDestruct(&l);
    }
}

TEST(CncpMembershipWriters, EmptyCommandsAndNoticesHaveAStartAndAnEndTag)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelCncpConferenceAccept acc;
    ZelCncpConferenceReject rej;
    ZelCncpConferenceUpdate upd;
    ZelCncpJoined joined;
    ZelCncpLeft left;
    ASSERT_NE(ZelCncpConferenceAcceptConstruct(&acc, a), nullptr);
    ASSERT_NE(ZelCncpConferenceRejectConstruct(&rej, a), nullptr);
    ASSERT_NE(ZelCncpConferenceUpdateConstruct(&upd, a), nullptr);
    ASSERT_NE(ZelCncpJoinedConstructDefault(&joined, a), nullptr);
    // Both texts hold a character that must be escaped, to show that a notice's attributes are
    // escaped, unlike the unparsed text of a join.
    ASSERT_NE(ZelCncpLeftConstructCStr(&left, "c&1", "r\"2", a), nullptr);
    // Each as written under the namespace in scope, and read back by the validating reader.
    const auto check = [](const std::string &text, const char *expected, bool compact) {
        EXPECT_EQ(text, expected);
        EXPECT_TRUE(XmllintAccepts(text, compact, true));
    };
    check(Write(ZelCncpConferenceAcceptEncode, &acc, "cAcc", kNs, true), "<cAcc></cAcc>", true);
    // Compared directly because check always tells the reader that the namespace is in scope, and
    // here it is not. The element has no children, so no declaration appears anywhere in the text.
    EXPECT_EQ(Write(ZelCncpConferenceRejectEncode, &rej, "conferenceReject", "", false),
              "<conferenceReject></conferenceReject>");
    check(Write(ZelCncpConferenceUpdateEncode, &upd, "cUpd", kNs, true), "<cUpd></cUpd>", true);
    // The update was already encoded once with nothing set, and the same value now takes
    // attributes. Selectable is set first but written last.
    ASSERT_NE(ZelCncpConferenceUpdateSetSelectable(&upd, 0), nullptr);
    ASSERT_NE(ZelCncpConferenceUpdateSetRecording(&upd, 2), nullptr);
    check(Write(ZelCncpConferenceUpdateEncode, &upd, "cUpd", kNs, true),
          "<cUpd recording=\"true\" selectable=\"false\"></cUpd>", true);
    // The two texts of a notice are required, so a default one writes both attributes with empty
    // values and does not leave them out.
    check(Write(ZelCncpJoinedEncode, &joined, "joined", kNs, true), "<joined conf=\"\" resource=\"\"></joined>", true);
    check(Write(ZelCncpLeftEncode, &left, "left", kNs, false), "<left conf=\"c&amp;1\" resource=\"r&quot;2\"></left>",
          false);
    // Without a name there is no start tag to carry the attributes, and a notice has no children,
    // so nothing is left to write. The result is an empty text and not the "!" of a failed write.
    EXPECT_EQ(Write(ZelCncpLeftEncode, &left, "", kNs, true), "");
    ZelCncpConferenceAcceptDestruct(&acc);
    ZelCncpConferenceRejectDestruct(&rej);
    ZelCncpConferenceUpdateDestruct(&upd);
    ZelCncpJoinedDestruct(&joined);
    ZelCncpLeftDestruct(&left);
}

TEST(CncpMembershipWriters, JoinedFromStringsWithAndWithoutABuffer)
{
    ZelString conf, none;
    ASSERT_NE(ZelStringConstructCStr(&conf, "room", ZelAllocatorGetDefault()), nullptr);
    // This string is never given any text. The notice must treat it like an empty one and still
    // write the resource attribute.
    ZelStringConstructDefault(&none, ZelAllocatorGetDefault());
    ZelCncpJoined j;
    ASSERT_NE(ZelCncpJoinedConstruct(&j, &conf, &none, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Write(ZelCncpJoinedEncode, &j, "joined", kNs, false), "<joined conf=\"room\" resource=\"\"></joined>");
    ZelCncpJoinedDestruct(&j);
    ZelStringDestruct(&conf);
    ZelStringDestruct(&none);
}

TEST(CncpMembershipEnumerations, TextsAreExactAndUnknownOnesLeaveTheValue)
{
    // The value 9 lies outside the codes 0 to 2 of both enumerations. A row that does not match
    // expects 9 again, which shows that a refused text does not touch the output.
    struct Case {
        bool ghost;
        const char *text;
        bool matches;
        ZelUint32 value;
    } cases[] = {
        {true, "noSel", true, 0}, {true, "noGen", true, 1}, {true, "gen", true, 2},   {true, "GEN", false, 9},
        {true, " gen", false, 9}, {true, "", false, 9},     {false, "on", true, 0},   {false, "off", true, 1},
        {false, "auto", true, 2}, {false, "Auto", false, 9},
    };
    for (const Case &c : cases) {
        ZelString text;
        ASSERT_NE(ZelStringConstructCStr(&text, c.text, ZelAllocatorGetDefault()), nullptr);
        // Set afresh for each row, so a code stored by an earlier match cannot pass for an
        // untouched value.
        ZelUint32 value = 9;
        const ZelBool ok = c.ghost ? ZelCncpGhostModeConvXml2C(&value, &text) : ZelCncpStreamStateConvXml2C(&value, &text);
        EXPECT_EQ(ok != 0, c.matches) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        // Validation accepts each row's text, even "GEN" and the empty text that the conversion
        // has just refused. Its result therefore says nothing about whether a text names a known
        // mode or state.
        EXPECT_TRUE(c.ghost ? ZelCncpGhostModeValidateXml(nullptr, &text) : ZelCncpStreamStateValidateXml(nullptr, &text));
        ZelStringDestruct(&text);
    }
    EXPECT_EQ(ZelCncpStreamStateOn, 0);
    EXPECT_EQ(ZelCncpStreamStateAuto, 2);
    // Constructed like every other value of the schema, from an allocator it does not need.
    ZelCncpGhostMode gm = ZelCncpGhostModeGen;
    // The variable starts at Gen, which is 2, so finding NoSel, which is 0, shows that the call
    // wrote it. The stream state below starts at Auto for the same reason.
    EXPECT_EQ(ZelCncpGhostModeConstructDefault(&gm, ZelAllocatorGetDefault()), &gm);
    EXPECT_EQ(gm, ZelCncpGhostModeNoSel);
    ZelCncpStreamState state = ZelCncpStreamStateAuto;
    EXPECT_EQ(ZelCncpStreamStateConstructDefault(&state, ZelAllocatorGetDefault()), &state);
    EXPECT_EQ(state, ZelCncpStreamStateOn);
}

TEST(CncpMembershipSharing, SettersCopyASharedValueAndWriteInPlaceOtherwise)
{
    ZelLedgerAllocator ledger;
    ZelCncpConferenceJoin j, copy;
    ASSERT_NE(ZelCncpConferenceJoinConstruct(&j, "x", ledger), nullptr);
    // The addresses of the record and of its content group are kept to tell a write in place from
    // a copy: while j is the only owner, a setter must leave both unchanged.
    ZelCncpConferenceJoinImpl *impl = JoinImpl(&j);
    const void *group = impl->content.sp.object;
    ASSERT_NE(ZelCncpConferenceJoinSetMeshId(&j, "m1"), nullptr);
    EXPECT_EQ(JoinImpl(&j), impl);
    EXPECT_EQ(impl->content.sp.object, group);

    ASSERT_NE(ZelCncpConferenceJoinConstructCopy(&copy, &j), nullptr);
    // Copying a handle shares the record, so one record now has two owners.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&j.sp), 2);
    const std::size_t before = ledger.outstanding();
    // The record has two owners, so the setter has to give copy a record of its own before
    // writing. The count seen through j falls from 2 to 1, and impl stays valid because j still
    // holds it. The two texts then differ only in the mesh id.
    ASSERT_NE(ZelCncpConferenceJoinSetMeshId(&copy, "m2"), nullptr);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&j.sp), 1);
    EXPECT_NE(JoinImpl(&copy), impl);
    EXPECT_EQ(Write(ZelCncpConferenceJoinEncode, &j, "cJoin", kNs, true), "<cJoin><c>x</c><mid>m1</mid></cJoin>");
    EXPECT_EQ(Write(ZelCncpConferenceJoinEncode, &copy, "cJoin", kNs, true), "<cJoin><c>x</c><mid>m2</mid></cJoin>");
    // The copy took a record, a content group and their counts; its attributes stay shared.
    EXPECT_GT(ledger.outstanding(), before);
    // Only the group being written is duplicated; a setter for an attribute would be needed to
    // separate this one.
    EXPECT_EQ(JoinImpl(&copy)->attributes.sp.object, impl->attributes.sp.object);

    // Assigning a handle to itself must keep the count at 1. Releasing the old record before
    // taking the new one would bring it to 0 on the way and lose the record.
    ZelCncpConferenceJoinAssign(&j, &j);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&j.sp), 1);
    // The copy gives up its own record and joins the one held by j, which makes 2. Repeating the
    // assignment takes and releases the same record, so the count stays at 2.
    ZelCncpConferenceJoinAssign(&copy, &j);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&j.sp), 2);
    ZelCncpConferenceJoinAssign(&copy, &j);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&j.sp), 2);
    ZelCncpConferenceJoinDestruct(&copy);
    ZelCncpConferenceJoinDestruct(&j);
    ZelCncpConferenceJoin empty{};
    ZelCncpConferenceJoinDestruct(&empty); // a handle that holds nothing
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(CncpMembershipSharing, ContentSettersOnAHandleWithoutARecordGiveNull)
{
    // Value initialisation leaves the pointers in these handles null. A setter must answer with
    // null and must not create a record on demand, which the check of join.sp.ref confirms.
    ZelCncpConferenceJoin join{};
    ZelCncpConferenceLeave leave{};
    EXPECT_EQ(ZelCncpConferenceJoinSetMeshId(&join, "m"), nullptr);
    EXPECT_EQ(ZelCncpConferenceJoinSetPassword(&join, "p"), nullptr);
    EXPECT_EQ(ZelCncpConferenceLeaveSetReason(&leave, 1), nullptr);
    EXPECT_EQ(join.sp.ref, nullptr);
}

// Group setters return the member they stored: a second set of an optional text assigns to the
// string the first one made; the notice's required texts are assigned in place.
TEST(CncpMembershipSharing, GroupSettersReturnTheStoredMember)
{
    ZelLedgerAllocator ledger;
    ZelCncpConferenceJoinS0 content;
    ASSERT_NE(ZelCncpConferenceJoinS0ConstructDefault(&content, ledger), nullptr);
    ZelString *first = ZelCncpConferenceJoinS0SetMeshIdCStr(&content, "m1");
    ASSERT_NE(first, nullptr);
    // Taken after the first text is stored. The second set must leave the same figure, so
    // replacing "m1" with "m2" may not leave the old text behind.
    const std::size_t blocks = ledger.outstanding();
    ZelString *second = ZelCncpConferenceJoinS0SetMeshIdCStr(&content, "m2");
    EXPECT_EQ(second, first);
    EXPECT_EQ(zeltest::Str(second), "m2");
    EXPECT_EQ(ledger.outstanding(), blocks);
    ZelCncpConferenceJoin j;
    ASSERT_NE(ZelCncpConferenceJoinConstruct(&j, "x", ledger), nullptr);
    ASSERT_NE(ZelCncpConferenceJoinS0SetConferenceCStr(&content, "y"), nullptr);
    // Replaces the whole content group of the join: the conference goes from "x" to "y" and the
    // mesh id "m2" arrives with it.
    ASSERT_NE(ZelCncpConferenceJoinSetS0(&j, &content), nullptr);
    EXPECT_EQ(Write(ZelCncpConferenceJoinEncode, &j, "cJoin", kNs, true), "<cJoin><c>y</c><mid>m2</mid></cJoin>");
    ZelCncpConferenceJoinS0Destruct(&content);
    ZelCncpConferenceJoinDestruct(&j);

    ZelCncpJoinedAttrs attrs;
    ASSERT_NE(ZelCncpJoinedAttrsConstructDefault(&attrs, ledger), nullptr);
    ZelString *conf = ZelCncpJoinedAttrsSetConfCStr(&attrs, "room");
    ASSERT_NE(conf, nullptr);
    // The pointer from the first set stays good, so reading through conf afterwards gives the new
    // text, "hall".
    EXPECT_EQ(ZelCncpJoinedAttrsSetConfCStr(&attrs, "hall"), conf);
    EXPECT_EQ(zeltest::Str(conf), "hall");
    ZelCncpJoinedAttrsDestruct(&attrs);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(CncpMembershipSharing, SourceListsGrowByDoubling)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelProtocolSource v;
    ZelVector_ZelProtocolSourceConstruct(&v, ledger);
    ZelProtocolSource s;
    ASSERT_NE(ZelProtocolSourceConstruct(&s, 1, "audio", ledger), nullptr);
    // Capacity after each of nine pushes. The first push makes room for 2, the third for 4, the
    // fifth for 8 and the ninth for 16; the pushes between fill the room already there.
    const std::size_t expected[] = {2, 2, 4, 4, 8, 8, 8, 8, 16};
    for (std::size_t capacity : expected) {
        ASSERT_TRUE(ZelVector_ZelProtocolSourcePushBack(&v, &s));
        EXPECT_EQ(static_cast<std::size_t>(v.capEnd - v.begin), capacity);
    }
    // Nine elements and s itself share one record, which makes 10. The four times the storage grew
    // have neither added nor lost a reference.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&s.sp), 10);
    ZelVector_ZelProtocolSourceDestruct(&v);
    ZelProtocolSourceDestruct(&s);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(CncpMembershipSharingDeathTest, AReleaseTooManyStops)
{
    // In this style the child process starts the test binary again and runs only this test,
    // instead of carrying on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The constructor leaves the count at 1 and the extra release brings it to 0. The destructor
    // then releases once more, the new value would be -1, and the assertion newVal >= 0 stops the
    // process.
    EXPECT_DEATH(
        {
            ZelCncpConferenceJoin j;
            ZelCncpConferenceJoinConstruct(&j, "x", ZelAllocatorGetDefault());
            ZelSharedPtrRefCountDecUseCount(j.sp.ref); // a release that owned no reference
            ZelCncpConferenceJoinDestruct(&j);
        },
        ZelAssertionRegex("newVal >= 0", "ZelSharedPtrRefCountDecUseCount", "Os/ZelSharedPtrInline"));
}

// Group and choice setters take numbers, booleans and enumerations by value, as the parser's
// callbacks hand them over; texts keep their string form beside the C-string twin.
static_assert(std::is_same_v<decltype(&ZelCncpConferenceJoinAttrsSetGm),
                             ZelCncpGhostMode *(*)(ZelCncpConferenceJoinAttrs *, ZelCncpGhostMode)>);
// Comparing the whole function type turns a changed parameter or return type into a compile error.
// The pointer returned leads to the stored member, so a caller can read it back or test it for
// null.
static_assert(std::is_same_v<decltype(&ZelCncpConferenceJoinAttrsSetHidden), ZelBool *(*)(ZelCncpConferenceJoinAttrs *, ZelBool)>);
static_assert(std::is_same_v<decltype(&ZelCncpContentSetAck), ZelUint *(*)(ZelCncpContent *, ZelUint)>);
static_assert(std::is_same_v<decltype(&ZelCncpConferenceJoinAttrsSetUnparsed),
                             ZelString *(*)(ZelCncpConferenceJoinAttrs *, const ZelString *)>);

TEST(CncpMembershipSharing, ScalarGroupSettersStoreTheGivenValue)
{
    ZelLedgerAllocator ledger;
    ZelCncpConferenceJoinAttrs attrs;
    ASSERT_NE(ZelCncpConferenceJoinAttrsConstructDefault(&attrs, ledger), nullptr);
    ZelCncpGhostMode *gm = ZelCncpConferenceJoinAttrsSetGm(&attrs, ZelCncpGhostModeGen);
    ASSERT_NE(gm, nullptr);
    EXPECT_EQ(*gm, ZelCncpGhostModeGen);
    ZelCncpConferenceJoinAttrsDestruct(&attrs);
    ZelCncpContent content;
    ASSERT_NE(ZelCncpContentConstructDefault(&content, ledger), nullptr);
    ZelUint *ack = ZelCncpContentSetAck(&content, 7u);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(*ack, 7u);
    // Storing an ack also selects it as the current alternative of the choice, which is reported
    // as 3.
    EXPECT_EQ(ZelCncpContentGetChoice(&content), 3u);
    ZelCncpContentDestruct(&content);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// A setter on a handle that shares its record, each allocation refused in turn: a refused one
// leaves the handle sharing what it shared.
TEST(CncpMembershipRefusal, ARefusedSetterKeepsTheSharing)
{
    // The mesh id is held in the content group and the mode in the attribute group, so refusals
    // are tried on the way to both. Both forms of text argument, ZelString style and C string, are
    // not told apart here: what counts is that a null result means refused.
    const std::function<bool(ZelCncpConferenceJoin *)> setters[] = {
        [](ZelCncpConferenceJoin *x) { return ZelCncpConferenceJoinSetMeshId(x, "mesh") != nullptr; },
        [](ZelCncpConferenceJoin *x) { return ZelCncpConferenceJoinSetSessionCStr(x, "session") != nullptr; },
        [](ZelCncpConferenceJoin *x) { return ZelCncpConferenceJoinSetGm(x, ZelCncpGhostModeGen) != nullptr; },
    };
    for (const auto &set : setters) {
        // The lower bound of 1 keeps a run that reports no refusals at all from passing.
        EXPECT_GE(zeltest::RefusedSettersKeepTheSharing<ZelCncpConferenceJoin>(
                      [](ZelCncpConferenceJoin *x, ZelAllocator *a) { return ZelCncpConferenceJoinConstruct(x, "x", a) != nullptr; },
                      set, ZelCncpConferenceJoinDestruct),
                  1u);
    }
}

// Every constructor and setter, each allocation refused in turn: a null result, the value as it
// was (written the same) and nothing outstanding.
TEST(CncpMembershipRefusal, ConstructorsAndSettersLeaveNothingBehind)
{
    // The body runs once per round and starts from nothing each time. It has to release whatever
    // it managed to build on each path. Only a refused first join ends a round early; after any
    // other refusal the later values are still tried.
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelCncpConferenceJoin j;
        if (ZelCncpConferenceJoinConstruct(&j, "x", ledger) == nullptr) {
            // A failed constructor leaves the handle empty, so there is nothing to destruct before
            // returning.
            EXPECT_EQ(j.sp.ref, nullptr);
            return;
        }
        ZelCncpConferenceJoin copy;
        // The copy shares the record of j, so the first setter that succeeds must separate the
        // two. From then on the later setters work on a record that copy owns alone.
        ZelCncpConferenceJoinConstructCopy(&copy, &j);
        const std::string before = Write(ZelCncpConferenceJoinEncode, &j, "cJoin", kNs, true);
        const std::function<bool(ZelCncpConferenceJoin *)> setters[] = {
            [](ZelCncpConferenceJoin *x) { return ZelCncpConferenceJoinSetMeshId(x, "mesh") != nullptr; },
            [](ZelCncpConferenceJoin *x) { return ZelCncpConferenceJoinSetSessionCStr(x, "session") != nullptr; },
            [](ZelCncpConferenceJoin *x) { return ZelCncpConferenceJoinSetGm(x, ZelCncpGhostModeGen) != nullptr; },
            [](ZelCncpConferenceJoin *x) { return ZelCncpConferenceJoinSetHidden(x, 1) != nullptr; },
        };
        for (const auto &set : setters) {
            // Taken again before each setter because earlier successes add up. Once the mesh id is
            // stored, for example, a refused session must leave "<c>x</c><mid>mesh</mid>" and not
            // the text copy started with.
            const std::string mine = Write(ZelCncpConferenceJoinEncode, &copy, "cJoin", kNs, true);
            if (!set(&copy)) {
                EXPECT_EQ(Write(ZelCncpConferenceJoinEncode, &copy, "cJoin", kNs, true), mine);
            }
            // Checked whether or not the setter succeeded, since neither outcome may show through
            // j.
            EXPECT_EQ(Write(ZelCncpConferenceJoinEncode, &j, "cJoin", kNs, true), before);
        }
        ZelCncpConferenceJoinDestruct(&copy);
        ZelCncpConferenceJoinDestruct(&j);

        ZelCncpJoined n;
        if (ZelCncpJoinedConstructCStr(&n, "conf", "res", ledger) != nullptr) ZelCncpJoinedDestruct(&n);
        ZelString text;
        if (ZelStringConstructCStr(&text, "member", ledger) != nullptr) {
            ZelCncpLeft left;
            // One string serves as both arguments, so the notice must be able to take two texts
            // from the same source.
            if (ZelCncpLeftConstruct(&left, &text, &text, ledger) != nullptr) {
                ZelCncpLeftDestruct(&left);
            } else {
                EXPECT_EQ(left.sp.ref, nullptr);
            }
            ZelStringDestruct(&text);
        }
        ZelCncpJoinedAttrs attrs;
        if (ZelCncpJoinedAttrsConstructDefault(&attrs, ledger) != nullptr) {
            ZelCncpJoinedAttrs shared;
            ZelCncpJoinedAttrsConstructCopy(&shared, &attrs);
            // A refused text must not leave the group claiming to have one, so presence may not be
            // recorded ahead of a failed store. The original group must report none in either
            // case, because only shared was written to.
            if (ZelCncpJoinedAttrsSetUnparsedCStr(&shared, "a='b'") == nullptr) {
                EXPECT_FALSE(ZelCncpJoinedAttrsHasUnparsed(&shared));
            }
            EXPECT_FALSE(ZelCncpJoinedAttrsHasUnparsed(&attrs));
            ZelCncpJoinedAttrsDestruct(&shared);
            ZelCncpJoinedAttrsDestruct(&attrs);
        }
        ZelCncpConferenceAccept acc;
        if (ZelCncpConferenceAcceptConstruct(&acc, ledger) != nullptr) ZelCncpConferenceAcceptDestruct(&acc);
        ZelCncpConferenceReject rej;
        if (ZelCncpConferenceRejectConstructDefault(&rej, ledger) != nullptr) ZelCncpConferenceRejectDestruct(&rej);
        ZelCncpConferenceUpdate u;
        if (ZelCncpConferenceUpdateConstruct(&u, ledger) != nullptr) {
            ZelCncpConferenceUpdate other;
            ZelCncpConferenceUpdateConstructCopy(&other, &u);
            // The expected text is the empty element, since a refused setter may not leave
            // recording behind, not even as "false". The value u was never written to and must
            // stay empty after a success as well.
            if (ZelCncpConferenceUpdateSetRecording(&other, 1) == nullptr) {
                EXPECT_EQ(Write(ZelCncpConferenceUpdateEncode, &other, "cUpd", kNs, true), "<cUpd></cUpd>");
            }
            ZelCncpConferenceUpdateDestruct(&other);
            EXPECT_EQ(Write(ZelCncpConferenceUpdateEncode, &u, "cUpd", kNs, true), "<cUpd></cUpd>");
            ZelCncpConferenceUpdateDestruct(&u);
        }
        ZelCncpConferenceLeave l;
        if (ZelCncpConferenceLeaveConstruct(&l, "c", ledger) != nullptr) {
            ZelCncpConferenceLeave other;
            ZelCncpConferenceLeaveConstructCopy(&other, &l);
            // A refusal must leave no reason element at all, which is different from a reason of
            // 0.
            if (ZelCncpConferenceLeaveSetReason(&other, 3) == nullptr) {
                EXPECT_EQ(Write(ZelCncpConferenceLeaveEncode, &other, "cLeave", kNs, true), "<cLeave><c>c</c></cLeave>");
            }
            ZelCncpConferenceLeaveDestruct(&other);
            ZelCncpConferenceLeaveDestruct(&l);
        }
    });
    // Guards against a body that stops early: if the rounds ended after the first few allocations,
    // the later values would never have been tried under refusal.
    EXPECT_GT(rounds, 10u);
}

} // namespace
} // namespace cncp_membership_test
