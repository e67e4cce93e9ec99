// The room's message history (gethistory by message id or time, history with its items) and
// the message cursors (getcursor naming participants, cursorpos with their positions): records
// against the schemas' tables, the requests and answers as the membership and the room service
// build them, the defaults the parser applies, foreign children kept and written back raw,
// undeclared attributes dropped, and 64-bit numbers in full.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/ZelXmppDateTime.h"
#include "Xsd/ZelXmppMessageCursorXsd.h"
#include "Xsd/ZelXmppMucHistoryXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelXsdRecordOutline.h"
#include "xmpp/ZelXmppSchemaTest.h"

using zeltest::RecordOutline;
using zeltest::XsdDoc;

namespace {

// Queries are built through the record functions or parsed from text, and what the encoder then
// writes is compared character by character with literal XML. The four Build functions work from
// the inside out: each layer is handed to the next and then destructed, so after a successful
// build the caller owns just the finished query and must destruct it. HistoryChoice and
// CursorChoice look inside a query to show which alternative it holds. The parse tests run the
// other way: XsdDoc reads the text, fields are checked, and the same encoders write the document
// back. The last namespace given to XsdWritten counts as already in force, which decides whether
// the output carries an xmlns.
constexpr const char *kHistoryNs = ZELXMPPMUCHISTORY_NAMESPACE;
constexpr const char *kCursorNs = ZELXMPPMESSAGECURSOR_NAMESPACE;
// Reading a sequence as an "all" frees its children from the schema's order. The parse tests rely
// on this: they put a foreign element between two items, while the records list foreign elements
// after the items. Both schemas are parsed with these same flags; strictness is a separate
// argument of XsdDoc.
constexpr ZelUint32 kHistoryParseFlags =
    ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;

// Serves the copy-on-write checks: 1 means the handle asked about is the only one left on its
// record. A handle without a reference block gives -1, so an empty handle cannot pass for an
// unshared one.
ZelInt32 HistoryUseCount(const ZelSharedPtr &sp) { return sp.ref != nullptr ? sp.ref->useCount : -1; }

// Adds nothing to its base; the allocator that the tests pass around as ledger comes from there.
class XmppMucHistory : public zeltest::XmppSchemaTest {};

// A history request as the membership builds it: the apex by id or by time (printed as the
// plug-in prints it), before and after set only when not 0, wrapped into a query.
bool BuildHistoryRequest(ZelXmppMucHistoryQuery *q, bool byTime, ZelInt64 value, ZelUint before, ZelUint after, ZelAllocator *a)
{
    // A false result means that q was not built, so callers may destruct q only after true. On the
    // way there, each layer that was constructed is destructed on the failing paths as well, and a
    // layer whose constructor failed is not touched.
    ZelXmppMucHistoryApexChoice apex;
    if (byTime) {
        char stamp[32];
        // Here value is a time in nanoseconds since 1970; in the other branch the same parameter
        // is the message id. It is copied into a ZelTime because the printer takes a pointer to
        // one.
        const ZelTime t = value;
        ZelXmppDateTimePrint(&t, stamp, sizeof stamp);
        if (ZelXmppMucHistoryApexChoiceConstructApextimestampCStr(&apex, stamp, a) == nullptr) return false;
    } else if (ZelXmppMucHistoryApexChoiceConstructApexmessageid(&apex, value, a) == nullptr) {
        return false;
    }
    ZelXmppMucHistoryGetHistoryType request;
    // The request is given its apex at construction, so from here on it does not depend on the
    // local apex, which can go whether or not the construction succeeded.
    bool ok = ZelXmppMucHistoryGetHistoryTypeConstructWithValues(&request, &apex, a) != nullptr;
    ZelXmppMucHistoryApexChoiceDestruct(&apex);
    if (!ok) return false;
    // Leaving a 0 unset keeps the attribute out of the output: before=20 with after=0 gives
    // before="20" alone. Calling the setter with 0 would mark it as present, and it would be
    // written as "0", as happens for parsed requests.
    if (before != 0) ok = ZelXmppMucHistoryGetHistoryTypeSetBefore(&request, before) != nullptr;
    // The test of ok comes first so that a failed SetBefore is not hidden by a later success.
    if (ok && after != 0) ok = ZelXmppMucHistoryGetHistoryTypeSetAfter(&request, after) != nullptr;
    ZelXmppMucHistoryQueryChoice choice;
    // When a setter has failed, the choice is never constructed. That is why the early return two
    // lines further down destructs the request but not the choice.
    if (ok) ok = ZelXmppMucHistoryQueryChoiceConstructGethistory(&choice, &request, a) != nullptr;
    ZelXmppMucHistoryGetHistoryTypeDestruct(&request);
    if (!ok) return false;
    ok = ZelXmppMucHistoryQueryConstructWithValues(q, &choice, a) != nullptr;
    ZelXmppMucHistoryQueryChoiceDestruct(&choice);
    return ok;
}

// One row of input for BuildHistoryAnswer. The time is in nanoseconds since 1970. The strings must
// not be null: nick and ofrom are tested by their first character, and an empty one stands for
// "none".
struct HistoryMessage {
    ZelInt64 id;
    ZelTime time;
    const char *nick;
    const char *ofrom;
    int kind; // 0 chat, 1 media start, 2 media stop, others read as chat
    const char *body;
};

// The room service's answer: one item per message (the room as "from", a slash and the nick
// appended when there is one, "ofrom" when known, "type" always), the vector growing by
// doubling, the items set only when there are some.
bool BuildHistoryAnswer(ZelXmppMucHistoryQuery *q, const char *room, const std::vector<HistoryMessage> &messages, ZelInt64 count,
                        ZelAllocator *a)
{
    // As with the request, q is built only when the result is true. A single ok flag carries a
    // failure past the loop, so that the items vector is destructed at one place, whichever step
    // failed.
    ZelVector_ZelXmppMucHistoryItemType items;
    ZelVector_ZelXmppMucHistoryItemTypeConstruct(&items, a);
    bool ok = true;
    for (const HistoryMessage &m : messages) {
        char stamp[32];
        ZelXmppDateTimePrint(&m.time, stamp, sizeof stamp);
        ZelXmppMucHistoryItemType item;
        // The item starts with the bare room as its "from"; only a message with a nick replaces it
        // below. If this constructor fails there is no item to destruct, hence the break straight
        // out of the loop instead of the common exit at its end.
        if (ZelXmppMucHistoryItemTypeConstruct(&item, m.id, stamp, room, m.body, a) == nullptr) {
            ok = false;
            break;
        }
        // Only 1 and 2 have a type of their own. A kind of 9 therefore ends up as chat, just like
        // 0, and the answer test has a row for it.
        const ZelXmppMucHistoryMessageType type = m.kind == 1 ? ZEL_XMPPMUCHISTORYMESSAGETYPE_Mediastart
                                                  : m.kind == 2 ? ZEL_XMPPMUCHISTORYMESSAGETYPE_Mediastop
                                                                : ZEL_XMPPMUCHISTORYMESSAGETYPE_Chat;
        // Set for chat too, although that is the schema's default: the setter marks the attribute
        // as present, and so type="chat" appears in the output.
        ok = ZelXmppMucHistoryItemTypeSetType(&item, type) != nullptr;
        if (ok && m.nick[0] != '\0') {
            const std::string from = std::string(room) + "/" + m.nick;
            ok = ZelXmppMucHistoryItemTypeSetFromCStr(&item, from.c_str()) != nullptr;
        }
        if (ok && m.ofrom[0] != '\0') ok = ZelXmppMucHistoryItemTypeSetOfromCStr(&item, m.ofrom) != nullptr;
        const ZelSizeT n = ZelVector_ZelXmppMucHistoryItemTypeSize(&items);
        // Grows only when full: for four messages the capacity goes from 0 to 2 at the first and
        // from 2 to 4 at the third. The special case for 0 is needed because doubling 0 would
        // never make room.
        if (ok && n == ZelVector_ZelXmppMucHistoryItemTypeCapacity(&items))
            ok = ZelVector_ZelXmppMucHistoryItemTypeReserve(&items, n == 0 ? 2 : 2 * n);
        if (ok) ok = ZelVector_ZelXmppMucHistoryItemTypePushBack(&items, &item);
        // The vector holds its own element by now, so the local one is destructed in each round,
        // also when a setter or the push failed. The check of ok has to come after this line, or a
        // failing round would leave the item behind.
        ZelXmppMucHistoryItemTypeDestruct(&item);
        if (!ok) break;
    }
    ZelXmppMucHistoryHistoryType reply;
    // From here, reply exists only if ok is still true. The next condition tests ok first for that
    // reason, and its failure branch destructs the reply itself, because the common return below
    // covers the case in which there is no reply.
    if (ok) ok = ZelXmppMucHistoryHistoryTypeConstructWithValues(&reply, count, a) != nullptr;
    // With no messages the list is left unset, and the answer is just the count: <history
    // count="7"></history>. The count is passed in separately and is not derived from the number
    // of items.
    if (ok && !messages.empty() && ZelXmppMucHistoryHistoryTypeSetItem(&reply, &items) == nullptr) {
        ZelXmppMucHistoryHistoryTypeDestruct(&reply);
        ok = false;
    }
    ZelVector_ZelXmppMucHistoryItemTypeDestruct(&items);
    if (!ok) return false;
    ZelXmppMucHistoryQueryChoice choice;
    ok = ZelXmppMucHistoryQueryChoiceConstructHistory(&choice, &reply, a) != nullptr;
    ZelXmppMucHistoryHistoryTypeDestruct(&reply);
    if (!ok) return false;
    ok = ZelXmppMucHistoryQueryConstructWithValues(q, &choice, a) != nullptr;
    ZelXmppMucHistoryQueryChoiceDestruct(&choice);
    return ok;
}

// A cursor request with the names given (none: no list set), or an answer with the pairs given.
bool BuildCursorRequest(ZelXmppMessageCursorQuery *q, const std::vector<const char *> *names, ZelAllocator *a)
{
    // A null names pointer and an empty vector differ: null skips the setter, while an empty
    // vector sets a list with nothing in it. As elsewhere, q is built only when the result is
    // true.
    ZelXmppMessageCursorGetCursorType request;
    if (ZelXmppMessageCursorGetCursorTypeConstructWithValues(&request, a) == nullptr) return false;
    bool ok = true;
    if (names != nullptr) {
        ZelVector_ZelString list;
        ZelVector_ZelStringConstruct(&list, a);
        for (const char *n : *names) {
            ZelString s;
            // A string that could not be constructed must not be destructed, so the break comes
            // before the push. After a failed push the string is still destructed, and the next
            // round stops at the short-circuit on ok without constructing another.
            ok = ok && ZelStringConstructCStr(&s, n, a) != nullptr;
            if (!ok) break;
            // No reserve is made first here, unlike for the item vectors, so the growing is left
            // to the push.
            ok = ZelVector_ZelStringPushBack(&list, &s);
            ZelStringDestruct(&s);
        }
        if (ok) ok = ZelXmppMessageCursorGetCursorTypeSetParticipant(&request, &list) != nullptr;
        ZelVector_ZelStringDestruct(&list);
    }
    ZelXmppMessageCursorQueryChoice choice;
    if (ok) ok = ZelXmppMessageCursorQueryChoiceConstructGetcursor(&choice, &request, a) != nullptr;
    ZelXmppMessageCursorGetCursorTypeDestruct(&request);
    if (!ok) return false;
    ok = ZelXmppMessageCursorQueryConstructWithValues(q, &choice, a) != nullptr;
    ZelXmppMessageCursorQueryChoiceDestruct(&choice);
    return ok;
}

// Builds the cursorpos answer from name and position pairs, keeping their order. Unlike
// BuildHistoryAnswer it hands the list over even when it is empty, since the list is an argument
// of the answer's constructor. The names must stay valid only during the call. True is again the
// sign that q has to be destructed by the caller.
bool BuildCursorAnswer(ZelXmppMessageCursorQuery *q, const std::vector<std::pair<const char *, ZelInt64>> &pairs, ZelAllocator *a)
{
    ZelVector_ZelXmppMessageCursorParticipantPosType items;
    ZelVector_ZelXmppMessageCursorParticipantPosTypeConstruct(&items, a);
    bool ok = true;
    for (const auto &p : pairs) {
        ZelXmppMessageCursorParticipantPosType item;
        if (ZelXmppMessageCursorParticipantPosTypeConstructWithValuesCStr(&item, p.first, p.second, a) == nullptr) {
            ok = false;
            break;
        }
        const ZelSizeT n = ZelVector_ZelXmppMessageCursorParticipantPosTypeSize(&items);
        // Same growth as for the history items: 2 at the first pair, then doubled whenever size
        // meets capacity, so three pairs end with room for four.
        if (n == ZelVector_ZelXmppMessageCursorParticipantPosTypeCapacity(&items))
            ok = ZelVector_ZelXmppMessageCursorParticipantPosTypeReserve(&items, n == 0 ? 2 : 2 * n);
        if (ok) ok = ZelVector_ZelXmppMessageCursorParticipantPosTypePushBack(&items, &item);
        ZelXmppMessageCursorParticipantPosTypeDestruct(&item);
        if (!ok) break;
    }
    ZelXmppMessageCursorCursorPosType answer;
    if (ok) ok = ZelXmppMessageCursorCursorPosTypeConstructWithValues(&answer, &items, a) != nullptr;
    // Destructed before ok is tested, so that the vector goes on the failing paths too; the answer
    // has its own hold on the items.
    ZelVector_ZelXmppMessageCursorParticipantPosTypeDestruct(&items);
    if (!ok) return false;
    ZelXmppMessageCursorQueryChoice choice;
    ok = ZelXmppMessageCursorQueryChoiceConstructCursorpos(&choice, &answer, a) != nullptr;
    ZelXmppMessageCursorCursorPosTypeDestruct(&answer);
    if (!ok) return false;
    ok = ZelXmppMessageCursorQueryConstructWithValues(q, &choice, a) != nullptr;
    ZelXmppMessageCursorQueryChoiceDestruct(&choice);
    return ok;
}

// Looks through the query's handle and its choice's handle at the record behind them. In that
// record choice is 0 for nothing held, 1 for gethistory, 2 for history and 3 for a foreign
// element. The pointer belongs to the query: it takes no reference and must not be used once the
// query is destructed or changed.
const ZelXmppMucHistoryQueryChoiceImpl *HistoryChoice(const ZelXmppMucHistoryQuery *q)
{
    return ZelXmppMucHistoryQueryChoiceGetImpl_(&ZelXmppMucHistoryQueryGetImpl_(q)->queryChoice);
}

// The cursor counterpart, with the same limit on the pointer's life. Here 1 is getcursor, 2 is
// cursorpos and 3 a foreign element.
const ZelXmppMessageCursorQueryChoiceImpl *CursorChoice(const ZelXmppMessageCursorQuery *q)
{
    return ZelXmppMessageCursorQueryChoiceGetImpl_(&ZelXmppMessageCursorQueryGetImpl_(q)->queryChoice);
}

// Makes the namespace the default one, so that an unprefixed body belongs to the schema. The body
// is inserted as it stands and must already be escaped.
std::string HistoryQueryText(const char *body) { return std::string("<query xmlns='") + kHistoryNs + "'>" + body + "</query>"; }

} // namespace

// ---- Records -------------------------------------------------------------------------------

TEST_F(XmppMucHistory, RecordsMatchTheSchemaTables)
{
    // Each outline is one string with a line per record, indented by depth, so a change in names,
    // order, occurrence, requiredness or default shows up as a text difference. In a group, n
    // counts the wildcard as well: gethistory, history and any make 3. The defaults listed here,
    // '0' for before and after and 'chat' for type, are the ones that the parse tests later find
    // filled in.
    const zeltest::RecordCase cases[] = {
        {"history query", &ZelXmppMucHistoryQueryElementParticle,
         "element query h=138327574 q=1 1..1 ns=http://tesmo.invalid/ns/ZelXmppMucHistory.xsd type=ZelXmppMucHistoryQuery\n"
         "  complex ZelXmppMucHistoryQuery ns=http://tesmo.invalid/ns/ZelXmppMucHistory.xsd\n"
         "    attributes n=0 any 1..1 ns=-\n"
         "    group choice n=3 1..1 ns=-\n"
         "      element gethistory h=3861269842 q=1 1..1 ns=http://tesmo.invalid/ns/ZelXmppMucHistory.xsd type=ZelXmppMucHistoryGetHistoryType\n"
         "        complex ZelXmppMucHistoryGetHistoryType ns=http://tesmo.invalid/ns/ZelXmppMucHistory.xsd\n"
         "          attributes n=2 any 1..1 ns=-\n"
         "            use before h=3958836851 simple ZelXsdSimpleType_ZelUint optional default='0'\n"
         "            use after h=118829682 simple ZelXsdSimpleType_ZelUint optional default='0'\n"
         "          group choice n=3 1..1 ns=-\n"
         "            element apexmessageid h=1991779104 q=1 1..1 ns=http://tesmo.invalid/ns/ZelXmppMucHistory.xsd type=simple ZelXsdSimpleType_ZelInt64\n"
         "            element apextimestamp h=1777185250 q=1 1..1 ns=http://tesmo.invalid/ns/ZelXmppMucHistory.xsd type=simple ZelXsdSimpleType_ZelString\n"
         "            any 1..1 ns=\n"
         "      element history h=1123605938 q=1 1..1 ns=http://tesmo.invalid/ns/ZelXmppMucHistory.xsd type=ZelXmppMucHistoryHistoryType\n"
         "        complex ZelXmppMucHistoryHistoryType ns=http://tesmo.invalid/ns/ZelXmppMucHistory.xsd\n"
         "          attributes n=1 any 1..1 ns=-\n"
         "            use count h=121526345 simple ZelXsdSimpleType_ZelInt64 required default=''\n"
         "          group sequence n=2 1..1 ns=-\n"
         "            element item h=3903151 q=1 0..n ns=http://tesmo.invalid/ns/ZelXmppMucHistory.xsd type=ZelXmppMucHistoryItemType\n"
         "              complex ZelXmppMucHistoryItemType ns=http://tesmo.invalid/ns/ZelXmppMucHistory.xsd\n"
         "                attributes n=6 any 1..1 ns=-\n"
         "                  use messageid h=1991582898 simple ZelXsdSimpleType_ZelInt64 required default=''\n"
         "                  use timestamp h=1776989044 simple ZelXsdSimpleType_ZelString required default=''\n"
         "                  use from h=3793492 simple ZelXsdSimpleType_ZelString required default=''\n"
         "                  use ofrom h=135430723 simple ZelXsdSimpleType_ZelString optional default=''\n"
         "                  use type h=4304258 simple ZelXmppMucHistoryMessageType optional default='chat'\n"
         "                  use body h=3646126 simple ZelXsdSimpleType_ZelString required default=''\n"
         "            any 0..n ns=\n"
         "      any 1..1 ns=\n"},
        {"cursor query", &ZelXmppMessageCursorQueryElementParticle,
         "element query h=138327574 q=1 1..1 ns=http://tesmo.invalid/ns/ZelXmppMessageCursor.xsd type=ZelXmppMessageCursorQuery\n"
         "  complex ZelXmppMessageCursorQuery ns=http://tesmo.invalid/ns/ZelXmppMessageCursor.xsd\n"
         "    attributes n=0 any 1..1 ns=-\n"
         "    group choice n=3 1..1 ns=-\n"
         "      element getcursor h=3840040958 q=1 1..1 ns=http://tesmo.invalid/ns/ZelXmppMessageCursor.xsd type=ZelXmppMessageCursorGetCursorType\n"
         "        complex ZelXmppMessageCursorGetCursorType ns=http://tesmo.invalid/ns/ZelXmppMessageCursor.xsd\n"
         "          attributes n=0 any 1..1 ns=-\n"
         "          group sequence n=2 1..1 ns=-\n"
         "            element participant h=1326175839 q=1 0..n ns=http://tesmo.invalid/ns/ZelXmppMessageCursor.xsd type=simple ZelXsdSimpleType_ZelString\n"
         "            any 0..n ns=\n"
         "      element cursorpos h=1644124880 q=1 1..1 ns=http://tesmo.invalid/ns/ZelXmppMessageCursor.xsd type=ZelXmppMessageCursorCursorPosType\n"
         "        complex ZelXmppMessageCursorCursorPosType ns=http://tesmo.invalid/ns/ZelXmppMessageCursor.xsd\n"
         "          attributes n=0 any 1..1 ns=-\n"
         "          group sequence n=2 1..1 ns=-\n"
         "            element participantpos h=1824135473 q=1 0..n ns=http://tesmo.invalid/ns/ZelXmppMessageCursor.xsd type=ZelXmppMessageCursorParticipantPosType\n"
         "              complex ZelXmppMessageCursorParticipantPosType ns=http://tesmo.invalid/ns/ZelXmppMessageCursor.xsd\n"
         "                attributes n=2 any 1..1 ns=-\n"
         "                  use participant h=1326175839 simple ZelXsdSimpleType_ZelString required default=''\n"
         "                  use pos h=125746 simple ZelXsdSimpleType_ZelInt64 required default=''\n"
         "            any 0..n ns=\n"
         "      any 1..1 ns=\n"},
    };
    zeltest::ExpectRecordOutlines(cases);
}

// ---- History -------------------------------------------------------------------------------

TEST_F(XmppMucHistory, RequestsAreWrittenAsTheMembershipBuildsThem)
{
    // 2026-12-17T17:43:34Z in nanoseconds since 1970.
    const ZelInt64 now = INT64_C(1797529414) * 1000000000 + 123456789;
    struct Case {
        const char *name;
        bool byTime;
        ZelInt64 value;
        ZelUint before;
        ZelUint after;
        const char *written;
    };
    // The numbers sit at the edges on purpose: 4294967295 is the largest 32-bit unsigned value and
    // would turn into -1 if it were printed as signed, and INT64_MIN has no positive counterpart,
    // which trips a printer that negates first.
    const Case cases[] = {
        {"the latest 20", true, now, 20, 0,
         "<query xmlns=\"http://tesmo.invalid/ns/ZelXmppMucHistory.xsd\"><gethistory before=\"20\"><apextimestamp>"
         "2026-12-17T17:43:34Z</apextimestamp></gethistory></query>"},
        {"none either side", false, 42, 0, 0,
         "<query xmlns=\"http://tesmo.invalid/ns/ZelXmppMucHistory.xsd\"><gethistory><apexmessageid>42</apexmessageid>"
         "</gethistory></query>"},
        {"after only, id -1", false, -1, 0, 4294967295u,
         "<query xmlns=\"http://tesmo.invalid/ns/ZelXmppMucHistory.xsd\"><gethistory after=\"4294967295\"><apexmessageid>-1"
         "</apexmessageid></gethistory></query>"},
        {"both, the lowest id", false, INT64_MIN, 3, 5,
         "<query xmlns=\"http://tesmo.invalid/ns/ZelXmppMucHistory.xsd\"><gethistory before=\"3\" after=\"5\"><apexmessageid>"
         "-9223372036854775808</apexmessageid></gethistory></query>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelXmppMucHistoryQuery q;
        ASSERT_TRUE(BuildHistoryRequest(&q, c.byTime, c.value, c.before, c.after, ledger));
        EXPECT_EQ(HistoryChoice(&q)->choice, 1u);
        // The surrounding namespace given here is jabber:client, which differs from the query's
        // own, so the query must declare its xmlns.
        EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucHistoryQueryEncode, &q, "query", kHistoryNs, "jabber:client"), c.written);
        ZelXmppMucHistoryQueryDestruct(&q);
    }
    // A query that was only constructed holds no alternative and writes none.
    ZelXmppMucHistoryQuery empty;
    ASSERT_NE(ZelXmppMucHistoryQueryConstruct(&empty, ledger), nullptr);
    EXPECT_EQ(HistoryChoice(&empty)->choice, 0u);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucHistoryQueryEncode, &empty, "query", kHistoryNs, "jabber:client"),
              "<query xmlns=\"http://tesmo.invalid/ns/ZelXmppMucHistory.xsd\"></query>");
    ZelXmppMucHistoryQueryDestruct(&empty);
}

// Shows how a parsed request differs from a built one: an attribute missing from the text is
// filled with its default and then counts as present. So <gethistory> without attributes comes
// back with before="0" and after="0", where a request built with two zeros has neither.
TEST_F(XmppMucHistory, ParsedRequestsTakeTheirDefaults)
{
    struct Case {
        const char *body;
        ZelUint32 apexChoice;
        ZelUint before;
        ZelUint after;
        const char *written;
    };
    // The second field is the expected apex: 1 for a message id, 2 for a timestamp, 3 for a
    // foreign element. The foreign one keeps its escaped text, but its own attribute is written
    // ahead of the xmlns, so the expected text is not the input letter by letter.
    const Case cases[] = {
        {"<gethistory><apexmessageid>9223372036854775807</apexmessageid></gethistory>", 1, 0, 0,
         "<gethistory before=\"0\" after=\"0\"><apexmessageid>9223372036854775807</apexmessageid></gethistory>"},
        {"<gethistory after='2'><apextimestamp>2026-01-01T00:00:00Z</apextimestamp></gethistory>", 2, 0, 2,
         "<gethistory before=\"0\" after=\"2\"><apextimestamp>2026-01-01T00:00:00Z</apextimestamp></gethistory>"},
        // An apex this schema does not know is kept as its text.
        {"<gethistory before='1'><apexuuid xmlns='urn:example:x' v='1'>u&amp;v</apexuuid></gethistory>", 3, 1, 0,
         "<gethistory before=\"1\" after=\"0\"><apexuuid v=\"1\" xmlns=\"urn:example:x\">u&amp;v</apexuuid></gethistory>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        XsdDoc doc(&ZelXmppMucHistoryQuerySchema, HistoryQueryText(c.body), ledger, true, kHistoryParseFlags);
        ASSERT_NE(doc.root, nullptr);
        const ZelXmppMucHistoryQueryChoiceImpl *choice = HistoryChoice(doc.as<ZelXmppMucHistoryQuery>());
        // Has to be an assertion that ends the test: the next line reads the gethistory member of
        // the value, which is meaningful only while choice is 1.
        ASSERT_EQ(choice->choice, 1u);
        const ZelXmppMucHistoryGetHistoryTypeImpl *request = ZelXmppMucHistoryGetHistoryTypeGetImpl_(&choice->value.gethistory);
        const ZelXmppMucHistoryGetHistoryTypeAttrsImpl *attrs = ZelXmppMucHistoryGetHistoryTypeAttrsGetImpl_(&request->attrs);
        // Bit 0 stands for before and bit 1 for after. Both are set, giving 3, even in the first
        // case, whose text names neither attribute.
        EXPECT_EQ(attrs->presence[0], 3u);
        EXPECT_EQ(attrs->before, c.before);
        EXPECT_EQ(attrs->after, c.after);
        EXPECT_EQ(ZelXmppMucHistoryApexChoiceGetChoice(&request->apexChoice), c.apexChoice);
        // Empty name and namespace leave out the query element, so only the body is compared. With
        // the history namespace taken as in force, gethistory gets no xmlns either.
        EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucHistoryQueryEncode, doc.as<ZelXmppMucHistoryQuery>(), "", "", kHistoryNs),
                  c.written);
    }
}

// The expected text follows the schema's attribute order, not the order of the setter calls: type
// is set before ofrom in the builder, yet ofrom is written first.
TEST_F(XmppMucHistory, AnswersAreWrittenItemsFirstInSchemaOrder)
{
    // Each row carries an edge. The first has the largest id and a body showing that quote,
    // ampersand and less-than are escaped in attributes while greater-than and apostrophe stay;
    // the second has a negative id, time 0, no nick and an empty body, which is still written as
    // body="". The third needs escaping in its nick, and the fourth has a kind outside the known
    // ones.
    const std::vector<HistoryMessage> messages = {
        {INT64_MAX, INT64_C(1700000000) * 1000000000, "ann", "ann@h/r", 0, "a\"b&c<d>e'f"},
        {-1, 0, "", "", 2, ""},
        {7, INT64_C(1700000001) * 1000000000, "b&b", "", 1, "start"},
        {8, INT64_C(1700000002) * 1000000000, "c", "", 9, "odd kind"},
    };
    ZelXmppMucHistoryQuery q;
    ASSERT_TRUE(BuildHistoryAnswer(&q, "room@conf.h", messages, 1234567890123, ledger));
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucHistoryQueryEncode, &q, "query", kHistoryNs, "jabber:client"),
              "<query xmlns=\"http://tesmo.invalid/ns/ZelXmppMucHistory.xsd\"><history count=\"1234567890123\">"
              "<item messageid=\"9223372036854775807\" timestamp=\"2023-11-14T22:13:20Z\" from=\"room@conf.h/ann\" "
              "ofrom=\"ann@h/r\" type=\"chat\" body=\"a&quot;b&amp;c&lt;d>e'f\"></item>"
              "<item messageid=\"-1\" timestamp=\"1970-01-01T00:00:00Z\" from=\"room@conf.h\" type=\"mediastop\" body=\"\"></item>"
              "<item messageid=\"7\" timestamp=\"2023-11-14T22:13:21Z\" from=\"room@conf.h/b&amp;b\" type=\"mediastart\" "
              "body=\"start\"></item>"
              "<item messageid=\"8\" timestamp=\"2023-11-14T22:13:22Z\" from=\"room@conf.h/c\" type=\"chat\" body=\"odd kind\"></item>"
              "</history></query>");
    ZelXmppMucHistoryQueryDestruct(&q);

    ZelXmppMucHistoryQuery none;
    ASSERT_TRUE(BuildHistoryAnswer(&none, "room@conf.h", {}, 7, ledger));
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucHistoryQueryEncode, &none, "", "", kHistoryNs),
              "<history count=\"7\"></history>");
    ZelXmppMucHistoryQueryDestruct(&none);

    // A type past the table is written empty, and the write succeeds.
    ZelXmppMucHistoryItemType odd;
    ASSERT_NE(ZelXmppMucHistoryItemTypeConstruct(&odd, 1, "t", "f", "b", ledger), nullptr);
    ASSERT_NE(ZelXmppMucHistoryItemTypeSetType(&odd, 3), nullptr);
    ZelXmppMucHistoryItemType copy;
    // The copy shares the record of odd, including the type set just before, which is why type=""
    // appears in both written items.
    ZelXmppMucHistoryItemTypeConstructCopy(&copy, &odd);
    // The copy's setter unshares it: the first item keeps no "ofrom".
    ASSERT_NE(ZelXmppMucHistoryItemTypeSetOfromCStr(&copy, "o"), nullptr);
    // Read before the vector is made from odd, so that only odd and copy can bear on the count.
    // The setter has moved copy to a record of its own, leaving 1.
    EXPECT_EQ(HistoryUseCount(odd.sp), 1);
    ZelVector_ZelXmppMucHistoryItemType pair;
    ASSERT_NE(ZelVector_ZelXmppMucHistoryItemTypeConstructN(&pair, 1, &odd, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelXmppMucHistoryItemTypePushBack(&pair, &copy));
    ZelXmppMucHistoryHistoryType reply;
    ASSERT_NE(ZelXmppMucHistoryHistoryTypeConstructWithValues(&reply, 2, ledger), nullptr);
    ASSERT_NE(ZelXmppMucHistoryHistoryTypeSetItem(&reply, &pair), nullptr);
    bool ok = false;
    // The extra argument receives the encoder's own verdict, because the text alone would not tell
    // a write that reported failure from one that succeeded.
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucHistoryHistoryTypeEncode, &reply, "history", "", kHistoryNs, &ok),
              "<history count=\"2\"><item messageid=\"1\" timestamp=\"t\" from=\"f\" type=\"\" body=\"b\"></item>"
              "<item messageid=\"1\" timestamp=\"t\" from=\"f\" ofrom=\"o\" type=\"\" body=\"b\"></item></history>");
    EXPECT_TRUE(ok);
    ZelXmppMucHistoryHistoryTypeDestruct(&reply);
    ZelVector_ZelXmppMucHistoryItemTypeDestruct(&pair);
    ZelXmppMucHistoryItemTypeDestruct(&copy);
    ZelXmppMucHistoryItemTypeDestruct(&odd);
}

// Three items with a foreign note after the first check both order and defaults. The items stay in
// their order, and the note is written after the last of them, since the list and the foreign
// elements are kept in separate members.
TEST_F(XmppMucHistory, ParsedAnswersKeepItemsForeignChildrenAndDefaults)
{
    const std::string in = HistoryQueryText(
        "<history count='-9223372036854775808' page='2'>"
        "<item messageid='5' timestamp='2026-01-01T00:00:00Z' from='r@c/a' body='x' extra='dropped'/>"
        "<note xmlns='urn:example:n'>kept &amp; raw</note>"
        "<item messageid='6' timestamp='2026-01-01T00:00:01Z' from='r@c/b' ofrom='b@h' type='mediastop' body='y'/>"
        "<item messageid='-7' timestamp='t' from='f' type='dance' body='z'/></history>");
    // Must exist before the document is parsed, because the warning is issued during the parse.
    ZelLogCapture log("warning");
    XsdDoc doc(&ZelXmppMucHistoryQuerySchema, in, ledger, true, kHistoryParseFlags);
    ASSERT_NE(doc.root, nullptr);
    // Only the unknown type is reported; the undeclared attributes go without a word.
    EXPECT_EQ(log.Count("Unknown value \"dance\""), 1u);
    EXPECT_EQ(log.records.size(), 1u);
    const ZelXmppMucHistoryQueryChoiceImpl *choice = HistoryChoice(doc.as<ZelXmppMucHistoryQuery>());
    ASSERT_EQ(choice->choice, 2u);
    const ZelXmppMucHistoryHistoryTypeImpl *reply = ZelXmppMucHistoryHistoryTypeGetImpl_(&choice->value.history);
    EXPECT_EQ(ZelXmppMucHistoryHistoryTypeAttrsGetImpl_(&reply->attrs)->count, INT64_MIN);
    // Only optional attributes own a presence bit. The count is required, so the word stays 0
    // although a value was read.
    EXPECT_EQ(ZelXmppMucHistoryHistoryTypeAttrsGetImpl_(&reply->attrs)->presence[0], 0u);
    const ZelXmppMucHistoryHistoryTypeS0Impl *s0 = ZelXmppMucHistoryHistoryTypeS0GetImpl_(&reply->S0);
    // Two bits for the two members of the sequence: the items and the foreign elements. Both
    // occurred, hence 3.
    EXPECT_EQ(s0->presence[0], 3u);
    // Ends the test on a mismatch, which keeps the loop below from reading past the vector.
    ASSERT_EQ(ZelVector_ZelXmppMucHistoryItemTypeSize(&s0->item), 3u);
    EXPECT_EQ(ZelVector_ZelXmppMucHistoryItemTypeCapacity(&s0->item), 4u); // 2, then doubled on the third
    struct Expected {
        ZelInt64 id;
        ZelUint32 presence;
        ZelUint32 type;
    };
    // In an item's presence word bit 0 is ofrom and bit 1 is type. Item 5 names neither but gets
    // the default type, giving 2; item 6 has both, giving 3. Item -7 has an unknown type, which
    // falls back to chat and counts as present, so it also has 2.
    const Expected expected[] = {{5, 2, ZEL_XMPPMUCHISTORYMESSAGETYPE_Chat},
                                 {6, 3, ZEL_XMPPMUCHISTORYMESSAGETYPE_Mediastop},
                                 {-7, 2, ZEL_XMPPMUCHISTORYMESSAGETYPE_Chat}};
    for (std::size_t i = 0; i < 3; ++i) {
        const ZelXmppMucHistoryItemTypeAttrsImpl *attrs =
            ZelXmppMucHistoryItemTypeAttrsGetImpl_(&ZelXmppMucHistoryItemTypeGetImpl_(&s0->item.begin[i])->attrs);
        EXPECT_EQ(attrs->messageid, expected[i].id) << i;
        EXPECT_EQ(attrs->presence[0], expected[i].presence) << i;
        EXPECT_EQ(attrs->type, expected[i].type) << i;
    }
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucHistoryQueryEncode, doc.as<ZelXmppMucHistoryQuery>(), "query", kHistoryNs, ""),
              "<query xmlns=\"http://tesmo.invalid/ns/ZelXmppMucHistory.xsd\"><history count=\"-9223372036854775808\">"
              "<item messageid=\"5\" timestamp=\"2026-01-01T00:00:00Z\" from=\"r@c/a\" type=\"chat\" body=\"x\"></item>"
              "<item messageid=\"6\" timestamp=\"2026-01-01T00:00:01Z\" from=\"r@c/b\" ofrom=\"b@h\" type=\"mediastop\" body=\"y\">"
              "</item><item messageid=\"-7\" timestamp=\"t\" from=\"f\" type=\"chat\" body=\"z\"></item>"
              "<note xmlns=\"urn:example:n\">kept &amp; raw</note></history></query>");
}

// Runs each case through a strict and a lenient parser and expects the same from both: the same
// alternative, the same text and no warning. Undeclared attributes vanish from elements the schema
// knows, but stay on foreign ones, such as n='1' on fetch.
TEST_F(XmppMucHistory, ForeignAlternativesAndAttributesStrictOrNot)
{
    struct Case {
        const char *body;
        ZelUint32 choice;
        const char *written;
    };
    // Foreign content is written back from its parsed form: <all/> returns as a start and an end
    // tag. The unknown gethistories carries its xmlns even though that namespace is in force
    // around it, whereas gethistory, written from its record, does not.
    const Case cases[] = {
        {"<fetch xmlns='urn:example:f' n='1'><all/></fetch>", 3,
         "<fetch n=\"1\" xmlns=\"urn:example:f\"><all></all></fetch>"},
        // The schema's own namespace too, when the name is none of the alternatives.
        {"<gethistories/>", 3, "<gethistories xmlns=\"http://tesmo.invalid/ns/ZelXmppMucHistory.xsd\"></gethistories>"},
        {"<gethistory when='now'><apexmessageid>1</apexmessageid></gethistory>", 1,
         "<gethistory before=\"0\" after=\"0\"><apexmessageid>1</apexmessageid></gethistory>"},
    };
    for (bool strict : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.body) + (strict ? " strict" : " lenient"));
            ZelLogCapture log("warning");
            // The query element itself gets two undeclared attributes, one with a prefix and one
            // without. Neither may appear in the output, which begins with a plain <query>.
            const std::string in = std::string("<query xmlns='") + kHistoryNs + "' xmlns:o='urn:o' o:a='1' b='2'>" + c.body + "</query>";
            XsdDoc doc(&ZelXmppMucHistoryQuerySchema, in, ledger, strict, kHistoryParseFlags);
            ASSERT_NE(doc.root, nullptr);
            EXPECT_EQ(log.records.size(), 0u);
            EXPECT_EQ(HistoryChoice(doc.as<ZelXmppMucHistoryQuery>())->choice, c.choice);
            EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucHistoryQueryEncode, doc.as<ZelXmppMucHistoryQuery>(), "query", "",
                                          kHistoryNs),
                      std::string("<query>") + c.written + "</query>");
        }
    }
}

// ---- Message cursors -----------------------------------------------------------------------

TEST_F(XmppMucHistory, CursorQueriesAreWrittenAsBuilt)
{
    // Holds no alternative yet, and the encoder writes just the element with its namespace.
    ZelXmppMessageCursorQuery empty;
    ASSERT_NE(ZelXmppMessageCursorQueryConstruct(&empty, ledger), nullptr);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMessageCursorQueryEncode, &empty, "query", kCursorNs, "jabber:client"),
              "<query xmlns=\"http://tesmo.invalid/ns/ZelXmppMessageCursor.xsd\"></query>");
    ZelXmppMessageCursorQueryDestruct(&empty);

    // The second name shows that element text is escaped as attributes are: the double quote
    // becomes &quot; although text would not need it, while > and ' are left alone.
    const std::vector<const char *> names = {"a", "b\"&<>'"};
    struct Case {
        const char *name;
        const std::vector<const char *> *names;
        const char *written;
    };
    const Case requests[] = {
        {"no list", nullptr, "<getcursor></getcursor>"},
        {"two names", &names, "<getcursor><participant>a</participant><participant>b&quot;&amp;&lt;>'</participant></getcursor>"},
    };
    for (const Case &c : requests) {
        SCOPED_TRACE(c.name);
        ZelXmppMessageCursorQuery q;
        ASSERT_TRUE(BuildCursorRequest(&q, c.names, ledger));
        EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMessageCursorQueryEncode, &q, "query", kCursorNs, "jabber:client"),
                  std::string("<query xmlns=\"http://tesmo.invalid/ns/ZelXmppMessageCursor.xsd\">") + c.written + "</query>");
        ZelXmppMessageCursorQueryDestruct(&q);
    }

    struct Answer {
        const char *name;
        std::vector<std::pair<const char *, ZelInt64>> pairs;
        const char *written;
    };
    // The position list goes through both signs and both ends of the 64-bit range, with an
    // ampersand in one name to show that the participant attribute is escaped.
    const Answer answers[] = {
        // Below the schema's minimum of one position: written all the same.
        {"no positions", {}, "<cursorpos></cursorpos>"},
        {"extremes",
         {{"a", -1}, {"b&c", INT64_MAX}, {"d", INT64_MIN}},
         "<cursorpos><participantpos participant=\"a\" pos=\"-1\"></participantpos><participantpos participant=\"b&amp;c\" "
         "pos=\"9223372036854775807\"></participantpos><participantpos participant=\"d\" pos=\"-9223372036854775808\">"
         "</participantpos></cursorpos>"},
    };
    for (const Answer &c : answers) {
        SCOPED_TRACE(c.name);
        ZelXmppMessageCursorQuery q;
        ASSERT_TRUE(BuildCursorAnswer(&q, c.pairs, ledger));
        EXPECT_EQ(CursorChoice(&q)->choice, 2u);
        EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMessageCursorQueryEncode, &q, "", "", kCursorNs), c.written);
        ZelXmppMessageCursorQueryDestruct(&q);
    }

    // Two references to one request: the setter of one unshares it.
    ZelXmppMessageCursorGetCursorType request;
    // The request is constructed without a list, so after the unsharing the two must differ: an
    // empty getcursor for request, and one participant for other.
    ASSERT_NE(ZelXmppMessageCursorGetCursorTypeConstruct(&request, ledger), nullptr);
    ZelXmppMessageCursorGetCursorType other;
    ZelXmppMessageCursorGetCursorTypeConstructCopy(&other, &request);
    ZelVector_ZelString list;
    ZelString n;
    ZelStringConstructCStr(&n, "z", ledger);
    ASSERT_NE(ZelVector_ZelStringConstructN(&list, 1, &n, ledger), nullptr);
    ASSERT_NE(ZelXmppMessageCursorGetCursorTypeSetParticipant(&other, &list), nullptr);
    // Back to 1 once the setter has given other its own record. Comparing both outputs as well
    // proves that the new list did not reach the record that request still holds.
    EXPECT_EQ(HistoryUseCount(request.sp), 1);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMessageCursorGetCursorTypeEncode, &request, "getcursor", "", kCursorNs),
              "<getcursor></getcursor>");
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMessageCursorGetCursorTypeEncode, &other, "getcursor", "", kCursorNs),
              "<getcursor><participant>z</participant></getcursor>");
    ZelStringDestruct(&n);
    ZelVector_ZelStringDestruct(&list);
    ZelXmppMessageCursorGetCursorTypeDestruct(&other);
    ZelXmppMessageCursorGetCursorTypeDestruct(&request);
    // A zeroed handle that was never constructed, given a null list: the setter answers null
    // instead of a record. Nothing was built, so nothing is destructed.
    ZelXmppMessageCursorGetCursorType none{};
    EXPECT_EQ(ZelXmppMessageCursorGetCursorTypeSetParticipant(&none, nullptr), nullptr);
}

// Covers the cursor alternatives in both parser modes with equal results. The participants keep
// their order, while the foreign element that stood between them moves behind the last one.
// Undeclared attributes on the query, the cursorpos and a position are dropped without a warning.
TEST_F(XmppMucHistory, ParsedCursorQueriesKeepOrderAndForeignChildren)
{
    struct Case {
        const char *body;
        ZelUint32 choice;
        const char *written;
    };
    const Case cases[] = {
        {"<cursorpos z='1'><participantpos participant='a' pos='3' since='x'/><participantpos participant='b' pos='-9223372036854775808'/>"
         "<participantpos participant='c' pos='9223372036854775807'/></cursorpos>",
         2,
         "<cursorpos><participantpos participant=\"a\" pos=\"3\"></participantpos><participantpos participant=\"b\" "
         "pos=\"-9223372036854775808\"></participantpos><participantpos participant=\"c\" pos=\"9223372036854775807\">"
         "</participantpos></cursorpos>"},
        {"<getcursor><participant>a</participant><more xmlns='urn:m'>1</more><participant>b</participant></getcursor>", 1,
         "<getcursor><participant>a</participant><participant>b</participant><more xmlns=\"urn:m\">1</more></getcursor>"},
        {"<other xmlns='urn:o'><x a='&lt;'/></other>", 3, "<other xmlns=\"urn:o\"><x a=\"&lt;\"></x></other>"},
        // A position read without its attributes keeps the empty name and 0.
        {"<cursorpos><participantpos/></cursorpos>", 2, "<cursorpos><participantpos participant=\"\" pos=\"0\"></participantpos></cursorpos>"},
    };
    // Every case is parsed afresh for each mode, with its own log capture, so a warning is charged
    // to the case named in the trace.
    for (bool strict : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.body) + (strict ? " strict" : " lenient"));
            ZelLogCapture log("warning");
            const std::string in = std::string("<query xmlns='") + kCursorNs + "' at='1'>" + c.body + "</query>";
            XsdDoc doc(&ZelXmppMessageCursorQuerySchema, in, ledger, strict, kHistoryParseFlags);
            ASSERT_NE(doc.root, nullptr);
            EXPECT_EQ(log.records.size(), 0u);
            EXPECT_EQ(CursorChoice(doc.as<ZelXmppMessageCursorQuery>())->choice, c.choice);
            EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMessageCursorQueryEncode, doc.as<ZelXmppMessageCursorQuery>(), "", "",
                                          kCursorNs),
                      c.written);
        }
    }
}
