// The room schemas: entering a room (the join x with its history limit and password), the
// occupants' x (items, statuses, invitations, declines, destruction notices), the room's media
// route (start, conf, state, stop) and token authentication (query and items). Their records
// against the schemas' tables, the writers byte for byte, reading back, sharing with
// copy-on-write, and every refused allocation leaving nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppMucMediaXsd.h"
#include "Xsd/ZelXmppMucUserXsd.h"
#include "Xsd/ZelXmppMucXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "Xsd/ZelXmppTokenAuthXsd.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelXsdRecordOutline.h"
#include "xmpp/ZelXmppSchemaTest.h"

using zeltest::RecordOutline;
using zeltest::XsdDoc;

namespace {

constexpr const char *kMucNs = "http://jabber.org/protocol/muc";
constexpr const char *kMucUserNs = "http://jabber.org/protocol/muc#user";
constexpr const char *kMediaNs = ZELXMPPMUCMEDIA_NAMESPACE;
constexpr const char *kTokenNs = ZELXMPPTOKENAUTH_NAMESPACE;
// The sequence flag lets the children of a sequence arrive in another order than the schema's: the
// history test below reads a password ahead of the history although the record lists history
// first. The writers don't follow the input's order, so a document read with these flags may be
// written back rearranged.
constexpr ZelUint32 kMucParseFlags = ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate;

// A handle without a control block gives -1, a value that none of the expected counts (1 or 2) can
// match, so a handle that lost its record fails the comparison instead of crashing the test.
ZelInt32 MucUseCount(const ZelSharedPtr &sp) { return sp.ref != nullptr ? sp.ref->useCount : -1; }

// The fixture adds nothing of its own. The ledger that the tests pass to the constructors and to
// XsdWritten comes from the base class, and it is what the objects made here have to be released
// to.
class XmppMuc : public zeltest::XmppSchemaTest {};

// The join x that the membership sends: with the history feature a history of maxstanzas 0 and,
// when it holds one, the room's password.
bool BuildJoin(ZelXmppMucElement *x, bool historyFeature, const char *password, ZelAllocator *a)
{
    // On false the caller must not destruct x: either it was never constructed, as here, or the
    // failure path at the end has already destructed it. On true the caller owns x and has to
    // destruct it.
    if (ZelXmppMucElementConstructWithValues(x, a) == nullptr) return false;
    // Without the feature the function ends here, before the password is looked at, so a password
    // given along with false is dropped without any sign. The bare join in the first test passes
    // "secret" and expects a plain x.
    if (!historyFeature) return true;
    ZelXmppMucEmpty empty;
    ZelXmppMucEmptyConstruct(&empty);
    ZelXmppMucHistory history;
    // The history takes an empty content value as well as its allocator. That value is a local
    // object that needs its own destruct further down, whether or not the history could be made.
    bool ok = ZelXmppMucHistoryConstructWithValues(&history, empty, a) != nullptr;
    if (ok) {
        // The && stops at the first setter that fails. The local history is destructed in either
        // case, since x holds its own share once the second setter has succeeded. Maxstanzas is
        // set explicitly to 0, which is written as maxstanzas="0" and is not the same as leaving
        // the attribute out.
        ok = ZelXmppMucHistorySetMaxstanzas(&history, 0) != nullptr && ZelXmppMucElementSetHistory(x, &history) != nullptr;
        ZelXmppMucHistoryDestruct(&history);
    }
    ZelXmppMucEmptyDestruct(&empty);
    // An empty password adds no element at all, rather than an empty one. The pointer is read
    // without a null check, so a caller that passes true for the history feature must also pass a
    // real string.
    if (ok && password[0] != '\0') {
        ZelString p;
        ok = ZelStringConstructCStr(&p, password, a) != nullptr;
        if (ok) {
            // The element keeps what it needs of the password, so the local string is destructed
            // right after the call, whatever its result. The join tests write the password long
            // after this string is gone.
            ok = ZelXmppMucElementSetPassword(x, &p) != nullptr;
            ZelStringDestruct(&p);
        }
    }
    // A single exit undoes a partly filled x: if the history went in but the password could not be
    // made, the history is released along with x.
    if (!ok) ZelXmppMucElementDestruct(x);
    return ok;
}

// An item with the affiliation and role given (role set first), an optional actor's nick and
// reason; null strings leave the member out.
bool BuildItem(ZelXmppMucUserItem *item, ZelXmppMucUserItemAttrsAffiliation aff, ZelXmppMucUserItemAttrsRole role,
               const char *actorNick, const char *reason, ZelAllocator *a)
{
    // The contract is that of BuildJoin: after false there is nothing to destruct, after true the
    // caller destructs the item.
    if (ZelXmppMucUserItemConstructWithValues(item, a) == nullptr) return false;
    // Setting the role before the affiliation has no effect on the output. The writer follows the
    // schema, so the expected texts below have affiliation ahead of role.
    bool ok = ZelXmppMucUserItemSetRole(item, role) != nullptr && ZelXmppMucUserItemSetAffiliation(item, aff) != nullptr;
    if (ok && actorNick != nullptr) {
        ZelXmppMucUserActor actor;
        ok = ZelXmppMucUserActorConstructWithValues(&actor, 0, a) != nullptr;
        if (ok) {
            // The actor is destructed whether or not it reached the item. On success the item has
            // its own share, so the nick is still there when the item is written later.
            ok = ZelXmppMucUserActorSetNickCStr(&actor, actorNick) != nullptr && ZelXmppMucUserItemSetActor(item, &actor) != nullptr;
            ZelXmppMucUserActorDestruct(&actor);
        }
    }
    // Only a null reason leaves the element out; an empty string would still be set. The ok test
    // comes first so that nothing is set on an item that has already failed.
    if (ok && reason != nullptr) ok = ZelXmppMucUserItemSetReasonCStr(item, reason) != nullptr;
    if (!ok) ZelXmppMucUserItemDestruct(item);
    return ok;
}

// The x of a presence from the room: one item and the statuses, in the room service's order.
bool BuildOccupantX(ZelXmppMucUserElement *x, const ZelXmppMucUserItem *item, const std::vector<ZelInt> &codes, ZelAllocator *a)
{
    // Slot 0 is for the item and slot i + 1 for codes[i], so the codes {100, 110, 210} need four
    // slots. The slots hold nothing usable until a construct call has succeeded on them, which is
    // why the constructed ones are counted separately.
    std::vector<ZelXmppMucUserElementC0> choices(1 + codes.size());
    // Counts the constructed slots, which always form an unbroken run from slot 0. If the status
    // for codes[1] fails, made is 2 (the item and the first status) and the cleanup touches just
    // those two. Destructing up to choices.size() instead would reach slots that were never
    // constructed.
    std::size_t made = 0;
    bool ok = ZelXmppMucUserElementC0ConstructItem(&choices[0], item, a) != nullptr;
    if (ok) made = 1;
    for (std::size_t i = 0; ok && i < codes.size(); ++i) {
        ZelXmppMucUserStatus status;
        ok = ZelXmppMucUserStatusConstructWithValues(&status, codes[i], a) != nullptr;
        // Leaving here skips the destruct of status below, which is right because status was not
        // constructed.
        if (!ok) break;
        ok = ZelXmppMucUserElementC0ConstructStatus(&choices[i + 1], &status, a) != nullptr;
        // The choice has its own share of the status by now, or failed to take one; in both cases
        // the local handle has to go before the next turn reuses the name.
        ZelXmppMucUserStatusDestruct(&status);
        if (ok) ++made;
    }
    ZelVector_ZelXmppMucUserElementC0 v;
    // The vector is built from the constructed run only. When ok is true at this point, made
    // equals choices.size(), so no code is missing from it.
    if (ok) ok = ZelVector_ZelXmppMucUserElementC0ConstructRange(&v, choices.data(), choices.data() + made, a) != nullptr;
    // Runs on success as well as on failure. The vector holds its own copies of the choices, so
    // dropping the local ones does not take anything away from it.
    for (std::size_t i = 0; i < made; ++i) ZelXmppMucUserElementC0Destruct(&choices[i]);
    // This return has to come before the destruct of v below: when ok is false here, v was never
    // constructed.
    if (!ok) return false;
    ok = ZelXmppMucUserElementConstructWithValues(x, a) != nullptr;
    // If x takes the vector, it stays with the caller. If it refuses, x is destructed here so that
    // false again means there is nothing to clean up. The vector is released below on both paths,
    // and also when x itself could not be constructed.
    if (ok && ZelXmppMucUserElementSetC0(x, &v) == nullptr) {
        ZelXmppMucUserElementDestruct(x);
        ok = false;
    }
    ZelVector_ZelXmppMucUserElementC0Destruct(&v);
    return ok;
}

} // namespace

// ---- Records -------------------------------------------------------------------------------

TEST_F(XmppMuc, RecordsMatchTheSchemaTables)
{
    // The outlines are compared as text, so a change to a name, a type, an occurrence range or the
    // order of members shows up here. Ranges read min..max with n for unbounded. A line starting
    // with ref names an element without expanding it, so history, item, status, invite, decline
    // and destroy have cases of their own after the containers. Attributes carry required or
    // optional at the end of their line.
    const zeltest::RecordCase cases[] = {
        {"join x", &ZelXmppMucXElementParticle,
             "element x h=120 q=1 1..1 ns=http://jabber.org/protocol/muc type=ZelXmppMucElement\n"
             "  complex ZelXmppMucElement ns=http://jabber.org/protocol/muc\n"
             "    group sequence n=2 1..1 ns=-\n"
             "      ref history ns=http://jabber.org/protocol/muc 0..1\n"
             "      element password h=2621674035 q=1 0..1 ns=http://jabber.org/protocol/muc type=simple ZelXsdSimpleType_ZelString\n"},
        {"occupant x", &ZelXmppMucUserXElementParticle,
             "element x h=120 q=1 1..1 ns=http://jabber.org/protocol/muc#user type=ZelXmppMucUserElement\n"
             "  complex ZelXmppMucUserElement ns=http://jabber.org/protocol/muc#user\n"
             "    group choice n=6 0..n ns=-\n"
             "      ref decline ns=http://jabber.org/protocol/muc#user 1..1\n"
             "      ref destroy ns=http://jabber.org/protocol/muc#user 1..1\n"
             "      ref invite ns=http://jabber.org/protocol/muc#user 1..1\n"
             "      ref item ns=http://jabber.org/protocol/muc#user 1..1\n"
             "      element password h=2621674035 q=1 1..1 ns=http://jabber.org/protocol/muc#user type=simple ZelXsdSimpleType_ZelString\n"
             "      ref status ns=http://jabber.org/protocol/muc#user 1..1\n"},
        {"media start", &ZelXmppMucMediaStartElementParticle,
             "element start h=140659118 q=1 1..1 ns=http://tesmo.invalid/ns/ZelXmppMucMedia.xsd type=ZelXmppMucMediaStart\n"
             "  complex ZelXmppMucMediaStart ns=http://tesmo.invalid/ns/ZelXmppMucMedia.xsd\n"
             "    group sequence n=3 1..1 ns=-\n"
             "      element ip h=3577 q=1 0..n ns=http://tesmo.invalid/ns/ZelXmppMucMedia.xsd type=simple ZelXsdSimpleType_ZelString\n"
             "      element loc h=121374 q=1 0..1 ns=http://tesmo.invalid/ns/ZelXmppMucMedia.xsd type=ZelXmppMucMediaLocation\n"
             "        complex ZelXmppMucMediaLocation ns=http://tesmo.invalid/ns/ZelXmppMucMedia.xsd\n"
             "          attributes n=2 1..1 ns=-\n"
             "            use lat h=120929 simple ZelXsdSimpleType_ZelFloat64 required default=''\n"
             "            use lon h=121385 simple ZelXsdSimpleType_ZelFloat64 required default=''\n"
             "          group sequence n=1 1..1 ns=-\n"
             "            any 0..n ns=\n"
             "      any 0..n ns=\n"},
        {"media conf", &ZelXmppMucMediaConfElementParticle,
             "element conf h=3682374 q=1 1..1 ns=http://tesmo.invalid/ns/ZelXmppMucMedia.xsd type=ZelXmppMucMediaConference\n"
             "  complex ZelXmppMucMediaConference ns=http://tesmo.invalid/ns/ZelXmppMucMedia.xsd\n"
             "    attributes n=2 1..1 ns=-\n"
             "      use reflector h=3294664870 simple ZelXsdSimpleType_ZelString required default=''\n"
             "      use id h=3565 simple ZelXsdSimpleType_ZelString required default=''\n"
             "    group sequence n=2 1..1 ns=-\n"
             "      element prop h=4152865 q=1 0..n ns=http://tesmo.invalid/ns/ZelXmppMucMedia.xsd type=ZelXmppMucMediaProperty\n"
             "        complex ZelXmppMucMediaProperty ns=http://tesmo.invalid/ns/ZelXmppMucMedia.xsd\n"
             "          attributes n=3 1..1 ns=-\n"
             "            use name h=4062401 simple ZelXsdSimpleType_ZelString required default=''\n"
             "            use value h=143546141 simple ZelXsdSimpleType_ZelString required default=''\n"
             "            use type h=4304258 simple ZelXmppMucMediaPropertyType required default=''\n"
             "          group sequence n=1 1..1 ns=-\n"
             "            any 0..n ns=\n"
             "      any 0..n ns=\n"},
        {"media state", &ZelXmppMucMediaStateElementParticle,
             "element state h=140659169 q=1 1..1 ns=http://tesmo.invalid/ns/ZelXmppMucMedia.xsd type=ZelXmppMucMediaState\n"
             "  complex ZelXmppMucMediaState ns=http://tesmo.invalid/ns/ZelXmppMucMedia.xsd\n"
             "    attributes n=1 1..1 ns=-\n"
             "      use media h=133007488 simple ZelXmppMucMediaStateAttrsMedia required default=''\n"
             "    group sequence n=1 1..1 ns=-\n"
             "      any 0..n ns=\n"},
        {"media stop", &ZelXmppMucMediaStopElementParticle,
             "element stop h=4262854 q=1 1..1 ns=http://tesmo.invalid/ns/ZelXmppMucMedia.xsd type=ZelXmppMucMediaStop\n"
             "  complex ZelXmppMucMediaStop ns=http://tesmo.invalid/ns/ZelXmppMucMedia.xsd\n"
             "    group sequence n=1 1..1 ns=-\n"
             "      any 0..n ns=\n"},
        {"token query", &ZelXmppTokenAuthQueryElementParticle,
             "element query h=138327574 q=1 1..1 ns=" ZELXMPPTOKENAUTH_NAMESPACE " type=ZelXmppTokenAuthQuery\n"
             "  complex ZelXmppTokenAuthQuery ns=" ZELXMPPTOKENAUTH_NAMESPACE "\n"
             "    group sequence n=1 1..1 ns=-\n"
             "      any 0..n ns=\n"},
        {"token items", &ZelXmppTokenAuthItemsElementParticle,
             "element items h=128804098 q=1 1..1 ns=" ZELXMPPTOKENAUTH_NAMESPACE " type=ZelXmppTokenAuthItems\n"
             "  complex ZelXmppTokenAuthItems ns=" ZELXMPPTOKENAUTH_NAMESPACE "\n"
             "    group sequence n=3 1..1 ns=-\n"
             "      element access_token h=1078393778 q=1 0..1 ns=" ZELXMPPTOKENAUTH_NAMESPACE " type=simple ZelXsdSimpleType_ZelString\n"
             "      element refresh_token h=3663376655 q=1 0..1 ns=" ZELXMPPTOKENAUTH_NAMESPACE " type=simple ZelXsdSimpleType_ZelString\n"
             "      any 0..n ns=\n"},
        {"join history", &ZelXmppMucJoinHistoryElementParticle,
             "element history h=1123605938 q=1 1..1 ns=http://jabber.org/protocol/muc type=ZelXmppMucHistory\n"
             "  complex ZelXmppMucHistory ns=http://jabber.org/protocol/muc\n"
             "    attributes n=4 1..1 ns=-\n"
             "      use maxchars h=3791511927 simple ZelXsdSimpleType_ZelInt optional default=''\n"
             "      use maxstanzas h=1151059978 simple ZelXsdSimpleType_ZelInt optional default=''\n"
             "      use seconds h=2269154159 simple ZelXsdSimpleType_ZelInt optional default=''\n"
             "      use since h=140277458 simple ZelXsdSimpleType_ZelString optional default=''\n"},
        {"occupant item", &ZelXmppMucUserItemElementParticle,
             "element item h=3903151 q=1 1..1 ns=http://jabber.org/protocol/muc#user type=ZelXmppMucUserItem\n"
             "  complex ZelXmppMucUserItem ns=http://jabber.org/protocol/muc#user\n"
             "    attributes n=4 1..1 ns=-\n"
             "      use affiliation h=3934770470 simple ZelXmppMucUserItemAttrsAffiliation optional default=''\n"
             "      use jid h=118999 simple ZelXsdSimpleType_ZelString optional default=''\n"
             "      use nick h=4070789 simple ZelXsdSimpleType_ZelString optional default=''\n"
             "      use role h=4221362 simple ZelXmppMucUserItemAttrsRole optional default=''\n"
             "    group sequence n=3 1..1 ns=-\n"
             "      ref actor ns=http://jabber.org/protocol/muc#user 0..1\n"
             "      ref reason ns=http://jabber.org/protocol/muc#user 0..1\n"
             "      element continue h=3338383749 q=1 0..1 ns=http://jabber.org/protocol/muc#user type=simple ZelXmppMucUserEmpty\n"},
        {"occupant status", &ZelXmppMucUserStatusElementParticle,
             "element status h=346785924 q=1 1..1 ns=http://jabber.org/protocol/muc#user type=ZelXmppMucUserStatus\n"
             "  complex ZelXmppMucUserStatus ns=http://jabber.org/protocol/muc#user\n"
             "    attributes n=1 1..1 ns=-\n"
             "      use code h=3682043 simple ZelXsdSimpleType_ZelInt required default=''\n"},
        {"occupant invite", &ZelXmppMucUserInviteElementParticle,
             "element invite h=4244026415 q=1 1..1 ns=http://jabber.org/protocol/muc#user type=ZelXmppMucUserInvite\n"
             "  complex ZelXmppMucUserInvite ns=http://jabber.org/protocol/muc#user\n"
             "    attributes n=2 1..1 ns=-\n"
             "      use from h=3793492 simple ZelXsdSimpleType_ZelString optional default=''\n"
             "      use to h=3939 simple ZelXsdSimpleType_ZelString optional default=''\n"
             "    group sequence n=1 1..1 ns=-\n"
             "      ref reason ns=http://jabber.org/protocol/muc#user 0..1\n"},
        {"occupant decline", &ZelXmppMucUserDeclineElementParticle,
             "element decline h=76890868 q=1 1..1 ns=http://jabber.org/protocol/muc#user type=ZelXmppMucUserDecline\n"
             "  complex ZelXmppMucUserDecline ns=http://jabber.org/protocol/muc#user\n"
             "    attributes n=2 1..1 ns=-\n"
             "      use from h=3793492 simple ZelXsdSimpleType_ZelString optional default=''\n"
             "      use to h=3939 simple ZelXsdSimpleType_ZelString optional default=''\n"
             "    group sequence n=1 1..1 ns=-\n"
             "      ref reason ns=http://jabber.org/protocol/muc#user 0..1\n"},
        {"occupant destroy", &ZelXmppMucUserDestroyElementParticle,
             "element destroy h=96162954 q=1 1..1 ns=http://jabber.org/protocol/muc#user type=ZelXmppMucUserDestroy\n"
             "  complex ZelXmppMucUserDestroy ns=http://jabber.org/protocol/muc#user\n"
             "    attributes n=1 1..1 ns=-\n"
             "      use jid h=118999 simple ZelXsdSimpleType_ZelString optional default=''\n"
             "    group sequence n=1 1..1 ns=-\n"
             "      ref reason ns=http://jabber.org/protocol/muc#user 0..1\n"},
    };
    zeltest::ExpectRecordOutlines(cases);
}

// ---- Entering a room -----------------------------------------------------------------------

TEST_F(XmppMuc, JoinIsWrittenWithHistoryAndPasswordOrBare)
{
    ZelXmppMucElement bare;
    // The password is passed on purpose although the feature is off: the expected text shows that
    // it doesn't reach the element.
    ASSERT_TRUE(BuildJoin(&bare, false, "secret", ledger));
    // The last two arguments are the element's namespace and the one around it. Given a namespace
    // other than the surrounding one, the writer declares it with xmlns; the later calls that pass
    // an empty namespace get a bare tag.
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucElementEncode, &bare, "x", kMucNs, "jabber:client"),
              "<x xmlns=\"http://jabber.org/protocol/muc\"></x>");
    ZelXmppMucElement join;
    // The password holds the five characters that matter for escaping. The writer replaces the
    // double quote, the ampersand and the less-than sign, and leaves the greater-than sign and the
    // apostrophe as they are.
    ASSERT_TRUE(BuildJoin(&join, true, "p\"&<>'", ledger));
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucElementEncode, &join, "x", kMucNs, "jabber:client"),
              "<x xmlns=\"http://jabber.org/protocol/muc\"><history maxstanzas=\"0\"></history>"
              "<password>p&quot;&amp;&lt;>'</password></x>");
    // With the feature but no password: the history alone.
    ZelXmppMucElement noPassword;
    ASSERT_TRUE(BuildJoin(&noPassword, true, "", ledger));
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucElementEncode, &noPassword, "x", kMucNs, "jabber:client"),
              "<x xmlns=\"http://jabber.org/protocol/muc\"><history maxstanzas=\"0\"></history></x>");
    ZelXmppMucElementDestruct(&noPassword);

    // Two handles of one element: the setter of one unshares it; setting twice keeps the second.
    ZelXmppMucElement copy;
    // The copy shares the record of join rather than duplicating it, which the count of 2 shows.
    // Both handles still need their own destruct.
    ZelXmppMucElementConstructCopy(&copy, &join);
    EXPECT_EQ(MucUseCount(join.sp), 2);
    // This first setter gives copy a record of its own, with the history carried over, as the text
    // written below shows. The second setter finds the record unshared and just replaces the
    // password, so both counts are 1 afterwards.
    ASSERT_NE(ZelXmppMucElementSetPasswordCStr(&copy, "one"), nullptr);
    ASSERT_NE(ZelXmppMucElementSetPasswordCStr(&copy, "two"), nullptr);
    EXPECT_EQ(MucUseCount(join.sp), 1);
    EXPECT_EQ(MucUseCount(copy.sp), 1);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucElementEncode, &copy, "x", "", kMucNs),
              "<x><history maxstanzas=\"0\"></history><password>two</password></x>");
    // The original must still write its old password. If the setter had changed the shared record,
    // this would read "two" as well.
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucElementEncode, &join, "x", "", kMucNs),
              "<x><history maxstanzas=\"0\"></history><password>p&quot;&amp;&lt;>'</password></x>");
    // An empty name writes the content alone.
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucElementEncode, &bare, "", "", kMucNs), "");
    ZelXmppMucElementDestruct(&copy);
    ZelXmppMucElementDestruct(&join);
    ZelXmppMucElementDestruct(&bare);

    // A handle that was never constructed has nothing to set.
    ZelXmppMucElement none{};
    EXPECT_EQ(ZelXmppMucElementSetPasswordCStr(&none, "x"), nullptr);
}

TEST_F(XmppMuc, HistoryIsReadAndWrittenInSchemaOrder)
{
    // The input is out of order twice: the password precedes the history, and the four attributes
    // are listed from last to first. It also has text inside the history, which has no place in
    // the schema and is absent from the output.
    const std::string in =
        "<x xmlns='http://jabber.org/protocol/muc'><password>a&amp;b</password>"
        "<history since='1970-01-01T00:00:00Z' seconds='5' maxstanzas='-1' maxchars='100'>dropped</history></x>";
    XsdDoc doc(&ZelXmppMucXSchema, in, ledger, true, kMucParseFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelXmppMucElementS0Impl *s0 = ZelXmppMucElementS0GetImpl_(&ZelXmppMucElementGetImpl_(doc.as<ZelXmppMucElement>())->S0);
    // One bit per member in schema order: bit 0 for the history and bit 1 for the password, so
    // both together give 1 + 2 = 3.
    EXPECT_EQ(s0->presence[0], 3u);
    const ZelXmppMucHistoryAttrsImpl *h = ZelXmppMucHistoryAttrsGetImpl_(&ZelXmppMucHistoryGetImpl_(&s0->history)->attrs);
    // All four attributes were given: maxchars, maxstanzas, seconds and since take bits 0 to 3,
    // and 1 + 2 + 4 + 8 = 0xF.
    EXPECT_EQ(h->presence[0], 0xFu);
    // The number is read as signed and a negative value passes even with the validating flag set,
    // so code that uses this limit cannot assume it is zero or more.
    EXPECT_EQ(h->maxstanzas, -1);
    EXPECT_EQ(h->maxchars, 100);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucElementEncode, doc.as<ZelXmppMucElement>(), "x", kMucNs, ""),
              "<x xmlns=\"http://jabber.org/protocol/muc\"><history maxchars=\"100\" maxstanzas=\"-1\" seconds=\"5\" "
              "since=\"1970-01-01T00:00:00Z\"></history><password>a&amp;b</password></x>");
    // Strict reading refuses an attribute the history does not know.
    XsdDoc unknown(&ZelXmppMucXSchema, "<x xmlns='http://jabber.org/protocol/muc'><history lines='3'/></x>", ledger);
    EXPECT_EQ(unknown.root, nullptr);
}

// ---- Occupants -----------------------------------------------------------------------------

TEST_F(XmppMuc, OccupantPresencesAreWrittenInOrder)
{
    // A null actor or reason leaves that element out. The written text serves twice: as the
    // expected output of the built x and as the input that is read back, so it has to be in the
    // writer's own form, with explicit end tags and double quotes.
    struct Case {
        const char *name;
        ZelXmppMucUserItemAttrsAffiliation aff;
        ZelXmppMucUserItemAttrsRole role;
        const char *actor;
        const char *reason;
        std::vector<ZelInt> codes;
        const char *written;
    };
    // The status 0 case makes sure that a code of zero is written like any other and is not
    // mistaken for a missing one. The removal case has an actor and a reason, to fix their order
    // inside the item and the escaping of the reason.
    const Case cases[] = {
        {"newcomer's own presence", ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Owner, ZEL_XMPPMUCUSERITEMATTRSROLE_Moderator, nullptr,
         nullptr, {100, 110, 210},
         "<x xmlns=\"http://jabber.org/protocol/muc#user\"><item affiliation=\"owner\" role=\"moderator\"></item>"
         "<status code=\"100\"></status><status code=\"110\"></status><status code=\"210\"></status></x>"},
        {"plain occupant", ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_None, ZEL_XMPPMUCUSERITEMATTRSROLE_Participant, nullptr, nullptr,
         {},
         "<x xmlns=\"http://jabber.org/protocol/muc#user\"><item affiliation=\"none\" role=\"participant\"></item></x>"},
        {"removal", ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_None, ZEL_XMPPMUCUSERITEMATTRSROLE_None, "mod", "a<b>c", {307},
         "<x xmlns=\"http://jabber.org/protocol/muc#user\"><item affiliation=\"none\" role=\"none\"><actor nick=\"mod\"></actor>"
         "<reason>a&lt;b>c</reason></item><status code=\"307\"></status></x>"},
        {"status 0", ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Member, ZEL_XMPPMUCUSERITEMATTRSROLE_Visitor, nullptr, nullptr, {0},
         "<x xmlns=\"http://jabber.org/protocol/muc#user\"><item affiliation=\"member\" role=\"visitor\"></item>"
         "<status code=\"0\"></status></x>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelXmppMucUserItem item;
        ASSERT_TRUE(BuildItem(&item, c.aff, c.role, c.actor, c.reason, ledger));
        ZelXmppMucUserElement x;
        ASSERT_TRUE(BuildOccupantX(&x, &item, c.codes, ledger));
        // The item is dropped before x is written. The choice inside x has its own share, so the
        // output must not depend on the caller's handle.
        ZelXmppMucUserItemDestruct(&item);
        EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucUserElementEncode, &x, "x", kMucUserNs, "jabber:client"), c.written);
        // Read back, it writes the same bytes.
        XsdDoc doc(&ZelXmppMucUserXSchema, c.written, ledger, true, kMucParseFlags);
        ASSERT_NE(doc.root, nullptr);
        EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucUserElementEncode, doc.as<ZelXmppMucUserElement>(), "x", kMucUserNs,
                                      "jabber:client"),
                  c.written);
        ZelXmppMucUserElementDestruct(&x);
    }
    // Out of the tables, an attribute is written empty; a status without a name writes nothing.
    ZelXmppMucUserItem odd;
    // The affiliations end at 4 and the roles at 3, so 5 and 4 are each one past the end. For such
    // values the text lookup gives "ERROR!", as a later test shows, but the writer puts out an
    // empty attribute instead of that marker.
    ASSERT_TRUE(BuildItem(&odd, 5, 4, nullptr, nullptr, ledger));
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucUserItemEncode, &odd, "item", "", kMucUserNs),
              "<item affiliation=\"\" role=\"\"></item>");
    ZelXmppMucUserItemDestruct(&odd);
    ZelXmppMucUserStatus status;
    // Made without values and written under an empty name, the status has neither a tag to carry
    // its attribute nor any content, so the output is empty.
    ASSERT_NE(ZelXmppMucUserStatusConstruct(&status, ledger), nullptr);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucUserStatusEncode, &status, "", "", kMucUserNs), "");
    ZelXmppMucUserStatusDestruct(&status);
    // An x without a vector writes its tags alone.
    ZelXmppMucUserElement empty;
    // The vector member was never set. The writer has to cope with that state, which differs from
    // a vector that was set but is empty, though both give the same text.
    ASSERT_NE(ZelXmppMucUserElementConstruct(&empty, ledger), nullptr);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucUserElementEncode, &empty, "x", "", kMucUserNs), "<x></x>");
    ZelXmppMucUserElementDestruct(&empty);
}

TEST_F(XmppMuc, ParsedOccupantXKeepsChoicesInDocumentOrder)
{
    const std::string in =
        "<x xmlns='http://jabber.org/protocol/muc#user'>"
        "<item affiliation='owner' jid='a@h/r' role='moderator'><continue/></item>"
        "<item affiliation='Owner' role='participant'/>"
        "<status code='100'/><status code='110'/><status/></x>";
    XsdDoc doc(&ZelXmppMucUserXSchema, in, ledger, true, kMucParseFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelXmppMucUserElementImpl *impl = ZelXmppMucUserElementGetImpl_(doc.as<ZelXmppMucUserElement>());
    // The repeated choice group is the only member, so its bit alone gives 1, however many choices
    // were read.
    EXPECT_EQ(impl->presence[0], 1u);
    const ZelVector_ZelXmppMucUserElementC0 &v = impl->C0;
    ASSERT_EQ(v.end - v.begin, 5);
    // The type keeps the vector the parser grew by appending: 2, 4, then 8 for the fifth choice.
    EXPECT_EQ(v.capEnd - v.begin, 8);
    // A choice's number is its position in the choice group, counted from 1, in the order that the
    // record lists: decline, destroy, invite, item, password, status. That makes item 4 and status
    // 6, and the list mirrors the two items and three statuses of the input.
    const ZelUint32 numbers[] = {4, 4, 6, 6, 6};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ZelXmppMucUserElementC0GetChoice(&v.begin[i]), numbers[i]) << i;
    // From a choice the path to an attribute crosses several shared records: the choice, then the
    // item, then its attributes. GetImpl_ steps from a handle to its record. The value member to
    // read is decided by the choice number, so the numbers are checked first.
    const ZelXmppMucUserItemImpl *first = ZelXmppMucUserItemGetImpl_(&ZelXmppMucUserElementC0GetImpl_(&v.begin[0])->value.item);
    const ZelXmppMucUserItemAttrsImpl *a0 = ZelXmppMucUserItemAttrsGetImpl_(&first->attrs);
    // Bits 0 to 3 stand for affiliation, jid, nick and role in schema order. The item has no nick,
    // so the sum is 1 + 2 + 8 = 0xB.
    EXPECT_EQ(a0->presence[0], 0xBu);
    EXPECT_EQ(a0->affiliation, ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Owner);
    EXPECT_STREQ(ZelStringCStr(&a0->jid), "a@h/r");
    // The continue element carries no content, so its presence is the whole information.
    EXPECT_TRUE(ZelXmppMucUserItemS0HasContinueElement(&first->S0));
    // "Owner" is not "owner": the attribute is present with the default value.
    const ZelXmppMucUserItemAttrsImpl *a1 =
        ZelXmppMucUserItemAttrsGetImpl_(&ZelXmppMucUserItemGetImpl_(&ZelXmppMucUserElementC0GetImpl_(&v.begin[1])->value.item)->attrs);
    EXPECT_TRUE(ZelXmppMucUserItemAttrsHasAffiliation(&ZelXmppMucUserItemGetImpl_(&ZelXmppMucUserElementC0GetImpl_(&v.begin[1])->value.item)->attrs));
    EXPECT_NE(a1->affiliation, ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Owner);
    // A status without a code keeps 0.
    EXPECT_EQ(ZelXmppMucUserStatusAttrsGetImpl_(&ZelXmppMucUserStatusGetImpl_(&ZelXmppMucUserElementC0GetImpl_(&v.begin[4])->value.status)->attrs)->code, 0);

    // A password choice, an invitation and a decline and a destruction notice.
    const std::string other =
        "<x xmlns=\"http://jabber.org/protocol/muc#user\"><password>p&amp;&lt;&quot;</password>"
        "<invite from=\"a@h\" to=\"b@h\"><reason>a&amp;b&lt;c</reason></invite><decline to=\"c@h\"></decline>"
        "<destroy jid=\"r2@c\"><reason>gone</reason></destroy></x>";
    XsdDoc d2(&ZelXmppMucUserXSchema, other, ledger, true, kMucParseFlags);
    ASSERT_NE(d2.root, nullptr);
    const ZelVector_ZelXmppMucUserElementC0 &v2 = ZelXmppMucUserElementGetImpl_(d2.as<ZelXmppMucUserElement>())->C0;
    ASSERT_EQ(v2.end - v2.begin, 4);
    EXPECT_EQ(ZelXmppMucUserElementC0GetChoice(&v2.begin[0]), ZEL_XMPPMUCUSERELEMENTC0_Password);
    // The stored password is the plain text: the entities are resolved on reading and put back on
    // writing.
    EXPECT_STREQ(ZelStringCStr(&ZelXmppMucUserElementC0GetImpl_(&v2.begin[0])->value.password), "p&<\"");
    EXPECT_EQ(ZelXmppMucUserElementC0GetChoice(&v2.begin[1]), ZEL_XMPPMUCUSERELEMENTC0_Invite);
    EXPECT_EQ(ZelXmppMucUserElementC0GetChoice(&v2.begin[2]), ZEL_XMPPMUCUSERELEMENTC0_Decline);
    EXPECT_EQ(ZelXmppMucUserElementC0GetChoice(&v2.begin[3]), ZEL_XMPPMUCUSERELEMENTC0_Destroy);
    // The empty last argument means that no namespace surrounds the element, and the declaration
    // is written just as it is inside jabber:client.
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucUserElementEncode, d2.as<ZelXmppMucUserElement>(), "x", kMucUserNs, ""),
              other);
}

TEST_F(XmppMuc, EnumerationTextsAreExactAndBounded)
{
    // The getters take any unsigned number, so the table tests the first and last valid values and
    // the first one past the end. The largest 32-bit value would be -1 if the bound were checked
    // as a signed number, and would then slip through.
    struct Case {
        const char *(*get)(ZelUint32);
        ZelUint32 value;
        const char *text;
    };
    const Case cases[] = {
        {ZelXmppMucUserItemAttrsAffiliationGetString, 0, "admin"},
        {ZelXmppMucUserItemAttrsAffiliationGetString, 4, "owner"},
        {ZelXmppMucUserItemAttrsAffiliationGetString, 5, "ERROR!"},
        {ZelXmppMucUserItemAttrsRoleGetString, 3, "visitor"},
        {ZelXmppMucUserItemAttrsRoleGetString, 4, "ERROR!"},
        {ZelXmppMucUserItemAttrsRoleGetString, 0xFFFFFFFFu, "ERROR!"},
    };
    for (const Case &c : cases) EXPECT_STREQ(c.get(c.value), c.text) << c.value;
    // Matching is exact: another case of the letters converts to nothing listed.
    struct Conv {
        ZelBool (*conv)(void *, const ZelString *);
        const char *text;
        ZelUint32 expected;
    };
    const Conv convs[] = {
        {ZelXmppMucUserItemAttrsAffiliationConvXml2C, "outcast", ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Outcast},
        {ZelXmppMucUserItemAttrsRoleConvXml2C, "visitor", ZEL_XMPPMUCUSERITEMATTRSROLE_Visitor},
        {ZelXmppMucMediaStateAttrsMediaConvXml2C, "conference_failed", ZEL_XMPPMUCMEDIASTATEATTRSMEDIA_ConferenceFailed},
        {ZelXmppMucMediaPropertyTypeConvXml2C, "double", ZEL_XMPPMUCMEDIAPROPERTYTYPE_Double},
    };
    for (const Conv &c : convs) {
        ZelString t;
        ZelStringConstructCStr(&t, c.text, ledger);
        // 0xEE is no value of these enumerations, so a conversion that stores nothing cannot pass
        // for a success.
        ZelUint32 v = 0xEEu;
        c.conv(&v, &t);
        EXPECT_EQ(v, c.expected) << c.text;
        std::string upper(c.text);
        // Turns just the first letter into a capital, for example 'o' to 'O' in "outcast". The
        // arithmetic holds for a lower-case ASCII letter only, so an entry added to the table has
        // to start with one.
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        ZelStringAssignCStr(&t, upper.c_str());
        // Without this reset v would still hold the value from the successful conversion, and the
        // check below would fail even though the conversion had stored nothing.
        v = 0xEEu;
        c.conv(&v, &t);
        EXPECT_NE(v, c.expected) << upper;
        ZelStringDestruct(&t);
    }
}

// An item whose texts name no value never reads as a grant: the affiliation reads "none", the
// role "visitor", and so they are written back; each is reported.
TEST_F(XmppMuc, ItemTextsThatNameNoValueReadAsTheLeastGrant)
{
    // The capture has to exist before the document is read, because the warnings come up during
    // parsing.
    ZelLogCapture log("warning");
    XsdDoc doc(&ZelXmppMucUserXSchema,
               "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='Owner' role='Moderator2'/></x>", ledger, true,
               kMucParseFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelVector_ZelXmppMucUserElementC0 &v = ZelXmppMucUserElementGetImpl_(doc.as<ZelXmppMucUserElement>())->C0;
    ASSERT_EQ(v.end - v.begin, 1);
    const ZelXmppMucUserItemAttrsImpl *attrs =
        ZelXmppMucUserItemAttrsGetImpl_(&ZelXmppMucUserItemGetImpl_(&ZelXmppMucUserElementC0GetImpl_(&v.begin[0])->value.item)->attrs);
    // Bits 0 and 3, affiliation and role, give 1 + 8 = 9. Both attributes count as present
    // although their texts were unknown, so a presence check alone does not show that a fallback
    // value was used.
    EXPECT_EQ(attrs->presence[0], 9u);
    EXPECT_EQ(attrs->affiliation, ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_None);
    EXPECT_EQ(attrs->role, ZEL_XMPPMUCUSERITEMATTRSROLE_Visitor);
    // One warning for the affiliation and one for the role: each unknown text is reported on its
    // own.
    EXPECT_EQ(log.Count("Unknown value"), 2u);
    // The fallback values are written as ordinary ones, so the texts that came in are lost once
    // the element is passed on.
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucUserElementEncode, doc.as<ZelXmppMucUserElement>(), "x", kMucUserNs, ""),
              "<x xmlns=\"http://jabber.org/protocol/muc#user\"><item affiliation=\"none\" role=\"visitor\"></item></x>");
}

// Called directly, an enumeration's conversion of a text that names no value leaves the target
// as it was and fails, in every schema of the family; a listed text is stored and succeeds.
TEST_F(XmppMuc, DirectConversionsOfUnknownTextsChangeNothingAndFail)
{
    // The conversions come from several schemas (room occupants, media state and stanzas) and are
    // held to the same behaviour. An enumeration added to the family can be covered with one more
    // line.
    const struct {
        ZelBool (*conv)(void *, const ZelString *);
        const char *listed;
        ZelUint32 value;
    } convs[] = {
        {ZelXmppMucUserItemAttrsAffiliationConvXml2C, "owner", ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Owner},
        {ZelXmppMucUserItemAttrsRoleConvXml2C, "moderator", ZEL_XMPPMUCUSERITEMATTRSROLE_Moderator},
        {ZelXmppMucMediaStateAttrsMediaConvXml2C, "enabled", ZEL_XMPPMUCMEDIASTATEATTRSMEDIA_Enabled},
        {ZelXmppIqAttrsTypeConvXml2C, "result", ZEL_XMPPIQATTRSTYPE_Result},
        {ZelXmppPresenceAttrsTypeConvXml2C, "subscribed", ZEL_XMPPPRESENCEATTRSTYPE_Subscribed},
        {ZelXmppStanzaErrorAttrsTypeConvXml2C, "auth", ZEL_XMPPSTANZAERRORATTRSTYPE_Auth},
    };
    ZelLogCapture log("warning");
    for (const auto &c : convs) {
        SCOPED_TRACE(c.listed);
        // The texts are near misses as well as plain strangers: "enabled " differs from the media
        // state's text by one trailing space and "RESULT" from the iq type's by case alone. All
        // four are tried on all conversions, so none of them may trim, fold case or stop at a
        // prefix.
        for (const char *text : {"Owner2", "", "enabled ", "RESULT"}) {
            ZelString t;
            ASSERT_NE(ZelStringConstructCStr(&t, text, ledger), nullptr);
            // The marker must survive the failed call. The parser's fallback to a default is thus
            // a separate step from the conversion, and a direct caller has to look at the result
            // before using the target.
            ZelUint32 v = 0xEEu;
            EXPECT_FALSE(c.conv(&v, &t)) << text;
            EXPECT_EQ(v, 0xEEu) << text;
            ZelStringDestruct(&t);
        }
        ZelString t;
        ASSERT_NE(ZelStringConstructCStr(&t, c.listed, ledger), nullptr);
        ZelUint32 v = 0xEEu;
        EXPECT_TRUE(c.conv(&v, &t));
        EXPECT_EQ(v, c.value);
        ZelStringDestruct(&t);
    }
    // The warning belongs to the parser's reading, not to a direct call.
    EXPECT_EQ(log.Count("Unknown value"), 0u);
}

TEST_F(XmppMuc, SharedOccupantXIsCopiedOnWrite)
{
    ZelXmppMucUserItem item;
    ASSERT_TRUE(BuildItem(&item, ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Member, ZEL_XMPPMUCUSERITEMATTRSROLE_Participant, nullptr,
                          nullptr, ledger));
    ZelXmppMucUserElement x;
    ASSERT_TRUE(BuildOccupantX(&x, &item, {}, ledger));
    ZelXmppMucUserElement other;
    ZelXmppMucUserElementConstructCopy(&other, &x);
    // The item's handle, the vector and the choices are not counted here; the 2 is for the record
    // of x alone, held by x and other.
    EXPECT_EQ(MucUseCount(x.sp), 2);
    // The second presence gets the jid: its own item, its own vector.
    ASSERT_NE(ZelXmppMucUserItemSetJidCStr(&item, "o@h/r"), nullptr);
    ZelXmppMucUserElement replaced;
    ASSERT_TRUE(BuildOccupantX(&replaced, &item, {110}, ledger));
    // The assignment releases the share that other had in the record of x, which brings that count
    // back to 1, and takes a share in the new one. Destructing replaced afterwards therefore
    // leaves other intact.
    ASSERT_NE(ZelXmppMucUserElementAssign(&other, &replaced), nullptr);
    ZelXmppMucUserElementDestruct(&replaced);
    EXPECT_EQ(MucUseCount(x.sp), 1);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucUserElementEncode, &x, "x", "", kMucUserNs),
              "<x><item affiliation=\"member\" role=\"participant\"></item></x>");
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucUserElementEncode, &other, "x", "", kMucUserNs),
              "<x><item affiliation=\"member\" jid=\"o@h/r\" role=\"participant\"></item><status code=\"110\"></status></x>");
    // Setting a vector on a shared x unshares the x; its choices stay shared with the vector.
    ZelXmppMucUserElement third;
    ZelXmppMucUserElementConstructCopy(&third, &x);
    ZelVector_ZelXmppMucUserElementC0 v;
    ZelVector_ZelXmppMucUserElementC0Construct(&v, ledger);
    // An empty vector is enough for this check. The count of x falls back to 1 because third gets
    // a record of its own, and third then writes no choices at all.
    ASSERT_NE(ZelXmppMucUserElementSetC0(&third, &v), nullptr);
    ZelVector_ZelXmppMucUserElementC0Destruct(&v);
    EXPECT_EQ(MucUseCount(x.sp), 1);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucUserElementEncode, &third, "x", "", kMucUserNs), "<x></x>");
    ZelXmppMucUserElementDestruct(&third);
    ZelXmppMucUserElementDestruct(&other);
    ZelXmppMucUserElementDestruct(&x);
    ZelXmppMucUserItemDestruct(&item);
}

TEST(XmppMucDeathTest, ReversedRangeIsRefused)
{
    // In this style the child process runs the test binary again from the start instead of going
    // on from a plain fork, which is slower but dependable when other threads exist. The DeathTest
    // suffix of the suite makes the framework run it ahead of the ordinary suites.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ZelLedgerAllocator a;
    // The choices are left unconstructed, as is the vector. The assertion on the order of the two
    // pointers is expected to fire before any element is read, and in the parent process nothing
    // is built, so there is nothing to destruct.
    ZelXmppMucUserElementC0 choices[2];
    ZelVector_ZelXmppMucUserElementC0 v;
    // The range is given backwards, with first one past last. The expected message contains
    // parentheses, which a regular expression would take as a group, hence the escaping.
    EXPECT_DEATH(ZelVector_ZelXmppMucUserElementC0ConstructRange(&v, choices + 1, choices, a),
                 ZelRegexEscape("Assertion failed: (first <= last), function ZelVector_ZelXmppMucUserElementC0ConstructRange"));
}

// ---- Media route ---------------------------------------------------------------------------

TEST_F(XmppMuc, MediaElementsAreWrittenByteForByte)
{
    // The namespace declaration as it appears in the expected texts, with its leading space, so
    // that it can follow the element's name directly.
    const std::string decl = std::string(" xmlns=\"") + kMediaNs + "\"";
    struct Loc {
        double lat, lon;
        const char *attrs;
    };
    // Coordinates are written with exactly six decimals and without an exponent: 48.8566 becomes
    // 48.856600 and -1e6 becomes -1000000.000000. Anything finer is lost, as the 0.0000001 that
    // comes out as 0.000000 shows, so a location does not always read back as the number it was
    // made from.
    const Loc locs[] = {{0.0, 0.0, "lat=\"0.000000\" lon=\"0.000000\""},
                        {48.8566, -0.5, "lat=\"48.856600\" lon=\"-0.500000\""},
                        {0.0000001, -1e6, "lat=\"0.000000\" lon=\"-1000000.000000\""}};
    for (const Loc &l : locs) {
        ZelXmppMucMediaLocation loc;
        ASSERT_NE(ZelXmppMucMediaLocationConstructWithValues(&loc, l.lat, l.lon, ledger), nullptr);
        EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucMediaLocationEncode, &loc, "loc", "", kMediaNs),
                  std::string("<loc ") + l.attrs + "></loc>");
        ZelXmppMucMediaLocationDestruct(&loc);
    }
    // A start: nothing set, an empty ip list, then two addresses and a location.
    ZelXmppMucMediaStart start;
    ASSERT_NE(ZelXmppMucMediaStartConstructWithValues(&start, ledger), nullptr);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucMediaStartEncode, &start, "start", kMediaNs, "jabber:client"),
              "<start" + decl + "></start>");
    ZelVector_ZelString ips;
    ZelVector_ZelStringConstruct(&ips, ledger);
    // Setting an empty list marks the ip member as present, yet the output is the same as before
    // it was set. Presence here means that the member was set, not that an element will be
    // written.
    ASSERT_NE(ZelXmppMucMediaStartSetIp(&start, &ips), nullptr);
    EXPECT_TRUE(ZelXmppMucMediaStartS0HasIp(&ZelXmppMucMediaStartGetImpl_(&start)->S0));
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucMediaStartEncode, &start, "start", kMediaNs, "jabber:client"),
              "<start" + decl + "></start>");
    ZelString ip;
    ZelStringConstructCStr(&ip, "192.0.2.1", ledger);
    ASSERT_TRUE(ZelVector_ZelStringPushBack(&ips, &ip));
    // The same string object is reused for the second address. The first entry must keep its own
    // text, which the output with both addresses confirms.
    ZelStringAssignCStr(&ip, "2001:db8::1");
    ASSERT_TRUE(ZelVector_ZelStringPushBack(&ips, &ip));
    ZelStringDestruct(&ip);
    // Setting the list again replaces the empty one from above, and the two addresses are written
    // in the order in which they were pushed.
    ASSERT_NE(ZelXmppMucMediaStartSetIp(&start, &ips), nullptr);
    ZelVector_ZelStringDestruct(&ips);
    ZelXmppMucMediaLocation loc;
    ASSERT_NE(ZelXmppMucMediaLocationConstructWithValues(&loc, 1.5, 2.25, ledger), nullptr);
    ASSERT_NE(ZelXmppMucMediaStartSetLoc(&start, &loc), nullptr);
    // The start shares the location's record instead of copying it: one count for the local handle
    // and one for the start. The local handle can therefore be dropped before the start is
    // written.
    EXPECT_EQ(MucUseCount(loc.sp), 2);
    ZelXmppMucMediaLocationDestruct(&loc);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucMediaStartEncode, &start, "start", kMediaNs, "jabber:client"),
              "<start" + decl + "><ip>192.0.2.1</ip><ip>2001:db8::1</ip><loc lat=\"1.500000\" lon=\"2.250000\"></loc></start>");
    ZelXmppMucMediaStartDestruct(&start);

    // States: the default, the failure and a value past the table (written empty, success).
    const std::pair<ZelUint32, const char *> states[] = {{0, "enabled"}, {1, "conference_failed"}, {2, ""}};
    for (const auto &s : states) {
        ZelXmppMucMediaState st;
        ASSERT_NE(ZelXmppMucMediaStateConstructWithValues(&st, s.first, ledger), nullptr);
        // Starts as false, so the later check can pass only if the writer's success was really
        // stored.
        bool ok = false;
        EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucMediaStateEncode, &st, "state", "", kMediaNs, &ok),
                  std::string("<state media=\"") + s.second + "\"></state>");
        EXPECT_TRUE(ok);
        ZelXmppMucMediaStateDestruct(&st);
    }
    ZelXmppMucMediaStop stop;
    ASSERT_NE(ZelXmppMucMediaStopConstructWithValues(&stop, ledger), nullptr);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucMediaStopEncode, &stop, "stop", kMediaNs, "jabber:client"),
              "<stop" + decl + "></stop>");
    ZelXmppMucMediaStopDestruct(&stop);

    // A conference: escaped reflector, its properties in order, a default property.
    ZelString reflector, id;
    ZelStringConstructCStr(&reflector, "r\"&<>'.example", ledger);
    ZelStringConstructCStr(&id, "42", ledger);
    ZelXmppMucMediaConference conf;
    ASSERT_NE(ZelXmppMucMediaConferenceConstructWithValues(&conf, &reflector, &id, ledger), nullptr);
    // Both attributes are written in the order of the record, reflector before id, and an
    // attribute value is escaped by the same rules as the text of an element.
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucMediaConferenceEncode, &conf, "conf", "", kMediaNs),
              "<conf reflector=\"r&quot;&amp;&lt;>'.example\" id=\"42\"></conf>");
    ZelVector_ZelXmppMucMediaProperty props;
    ZelVector_ZelXmppMucMediaPropertyConstruct(&props, ledger);
    ZelXmppMucMediaProperty p;
    // The value of a property is text whatever its type says, so "1.5000000000" keeps all of its
    // digits, unlike the coordinates, which are formatted from numbers.
    ASSERT_NE(ZelXmppMucMediaPropertyConstructWithValuesCStr(&p, "video.max", "1.5000000000", ZEL_XMPPMUCMEDIAPROPERTYTYPE_Double, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelXmppMucMediaPropertyPushBack(&props, &p));
    ZelXmppMucMediaPropertyDestruct(&p);
    // The same variable is constructed again after its destruct; the vector already holds its own
    // entry. A property made without values still writes its three attributes, with empty name and
    // value and the type "string".
    ASSERT_NE(ZelXmppMucMediaPropertyConstruct(&p, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelXmppMucMediaPropertyPushBack(&props, &p));
    ZelXmppMucMediaPropertyDestruct(&p);
    ASSERT_NE(ZelXmppMucMediaConferenceSetProp(&conf, &props), nullptr);
    ZelVector_ZelXmppMucMediaPropertyDestruct(&props);
    // The conference is written here with its namespace, while the earlier check left it out, so
    // this text carries the declaration ahead of the attributes.
    const std::string confText = "<conf" + decl +
                                 " reflector=\"r&quot;&amp;&lt;>'.example\" id=\"42\"><prop name=\"video.max\" value=\"1.5000000000\" "
                                 "type=\"double\"></prop><prop name=\"\" value=\"\" type=\"string\"></prop></conf>";
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucMediaConferenceEncode, &conf, "conf", kMediaNs, "jabber:client"), confText);
    ZelXmppMucMediaConferenceDestruct(&conf);
    ZelStringDestruct(&id);
    ZelStringDestruct(&reflector);

    // Read back, with foreign children kept as written after the known ones.
    const std::string started = "<start" + decl +
                                "><ip>192.0.2.1</ip><loc lat=\"1.000000\" lon=\"2.000000\"></loc><v a=\"1\" xmlns=\"urn:x\">t</v></start>";
    XsdDoc s(&ZelXmppMucMediaStartSchema, started, ledger, true, kMucParseFlags);
    ASSERT_NE(s.root, nullptr);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucMediaStartEncode, s.as<ZelXmppMucMediaStart>(), "start", kMediaNs, ""),
              started);
    const std::string confIn = "<conf" + decl +
                               " reflector=\"r\" id=\"i\"><prop name=\"a\" value=\"1\" type=\"int\"></prop><prop name=\"b\" value=\"true\" "
                               "type=\"bool\"></prop><prop name=\"c\" value=\"x\" type=\"string\"></prop></conf>";
    XsdDoc c(&ZelXmppMucMediaConfSchema, confIn, ledger, true, kMucParseFlags);
    ASSERT_NE(c.root, nullptr);
    const ZelXmppMucMediaConferenceS0Impl *cs0 =
        ZelXmppMucMediaConferenceS0GetImpl_(&ZelXmppMucMediaConferenceGetImpl_(c.as<ZelXmppMucMediaConference>())->S0);
    // The three repeated prop elements end up in one vector in document order, so the entry at
    // index 1 is the one typed "bool".
    EXPECT_EQ(cs0->prop.end - cs0->prop.begin, 3);
    EXPECT_EQ(ZelXmppMucMediaPropertyAttrsGetImpl_(&ZelXmppMucMediaPropertyGetImpl_(&cs0->prop.begin[1])->attrs)->type,
              ZEL_XMPPMUCMEDIAPROPERTYTYPE_Bool);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucMediaConferenceEncode, c.as<ZelXmppMucMediaConference>(), "conf", kMediaNs, ""),
              confIn);
    XsdDoc st(&ZelXmppMucMediaStateSchema, "<state" + decl + " media=\"conference_failed\"></state>", ledger, true, kMucParseFlags);
    ASSERT_NE(st.root, nullptr);
    EXPECT_EQ(ZelXmppMucMediaStateAttrsGetImpl_(&ZelXmppMucMediaStateGetImpl_(st.as<ZelXmppMucMediaState>())->attrs)->media,
              ZEL_XMPPMUCMEDIASTATEATTRSMEDIA_ConferenceFailed);
    // A state that names no value never reads as "enabled": it reads as the value past the
    // texts, reported, and is written as nothing; a missing one too.
    ZelLogCapture log("warning");
    // The first turn has the attribute with the wrong case, the second has no attribute at all.
    // Both must give the same value and the same empty text on writing.
    for (const char *attribute : {" media=\"Enabled\"", ""}) {
        SCOPED_TRACE(attribute);
        XsdDoc odd(&ZelXmppMucMediaStateSchema, "<state" + decl + attribute + "></state>", ledger, true, kMucParseFlags);
        ASSERT_NE(odd.root, nullptr);
        EXPECT_EQ(ZelXmppMucMediaStateAttrsGetImpl_(&ZelXmppMucMediaStateGetImpl_(odd.as<ZelXmppMucMediaState>())->attrs)->media,
                  ZEL_XMPPMUCMEDIASTATEATTRSMEDIA_Unknown);
        EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppMucMediaStateEncode, odd.as<ZelXmppMucMediaState>(), "state", kMediaNs, ""),
                  "<state" + decl + " media=\"\"></state>");
    }
    // The message is matched together with the text that was read, so the one hit belongs to the
    // document with "Enabled". The closing "" in it is the text of the fallback value, in line
    // with the empty attribute that is written.
    EXPECT_EQ(log.Count("Unknown value \"Enabled\" of enumeration ZelXmppMucMediaStateAttrsMedia taken as \"\""), 1u);
}

// ---- Token authentication ------------------------------------------------------------------

TEST_F(XmppMuc, TokenQueryAndItems)
{
    ZelXmppTokenAuthQuery q;
    ASSERT_NE(ZelXmppTokenAuthQueryConstructWithValues(&q, ledger), nullptr);
    EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppTokenAuthQueryEncode, &q, "query", kTokenNs, "jabber:client"),
              std::string("<query xmlns=\"") + kTokenNs + "\"></query>");
    ZelXmppTokenAuthQueryDestruct(&q);

    // The expected bits are those of the record: 1 for the access token, 2 for the refresh token
    // and 4 for foreign children. The last case has all three, 1 + 2 + 4 = 7.
    struct Case {
        const char *children;
        ZelUint32 bits;
        const char *access;
        const char *refresh;
        const char *written;
    };
    // The children are given without their parent, which the loop adds to the input and to the
    // expected text alike. In the last case the input order is reversed on purpose: the tokens
    // come back in schema order, with the foreign child behind them.
    const Case cases[] = {
        {"", 0, "", "", ""},
        {"<access_token>a&amp;&lt;&quot;></access_token>", 1, "a&<\">", "", "<access_token>a&amp;&lt;&quot;></access_token>"},
        {"<refresh_token>r</refresh_token>", 2, "", "r", "<refresh_token>r</refresh_token>"},
        // Foreign children are kept, and written after the tokens.
        {"<other xmlns=\"urn:x\">o</other><refresh_token>r</refresh_token><access_token>a</access_token>", 7, "a", "r",
         "<access_token>a</access_token><refresh_token>r</refresh_token><other xmlns=\"urn:x\">o</other>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.children);
        const std::string open = std::string("<items xmlns=\"") + kTokenNs + "\">";
        XsdDoc doc(&ZelXmppTokenAuthItemsSchema, open + c.children + "</items>", ledger, true, kMucParseFlags);
        ASSERT_NE(doc.root, nullptr);
        const ZelXmppTokenAuthItemsS0Impl *s0 =
            ZelXmppTokenAuthItemsS0GetImpl_(&ZelXmppTokenAuthItemsGetImpl_(doc.as<ZelXmppTokenAuthItems>())->S0);
        EXPECT_EQ(s0->presence[0], c.bits);
        // A token that was not given reads as an empty string rather than as null, so only the
        // presence bits tell a missing token from an empty one.
        EXPECT_STREQ(ZelStringCStr(&s0->accessToken), c.access);
        EXPECT_STREQ(ZelStringCStr(&s0->refreshToken), c.refresh);
        EXPECT_EQ(zeltest::XsdWritten(ledger.get(), ZelXmppTokenAuthItemsEncode, doc.as<ZelXmppTokenAuthItems>(), "items", kTokenNs,
                                      "jabber:client"),
                  open + c.written + "</items>");
    }
}

// ---- Refused allocations -------------------------------------------------------------------

TEST_F(XmppMuc, RefusedAllocationsLeaveNothingBehind)
{
    // The document nests several levels deep and uses four kinds of choice, so that a refusal can
    // strike while outer records are only partly filled and have to be released along with the
    // inner ones.
    const std::string occupant =
        "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' role='none'><actor nick='m'/><reason>r</reason>"
        "</item><status code='307'/><password>p</password><invite to='a@h'><reason>x</reason></invite></x>";
    const std::string join = "<x xmlns='http://jabber.org/protocol/muc'><history maxstanzas='0' since='s'/><password>p</password></x>";
    const std::string ns = std::string(" xmlns='") + kMediaNs + "'";
    const std::string start = "<start" + ns + "><ip>a</ip><ip>b</ip><loc lat='1' lon='2'><e/></loc><w/></start>";
    const std::string conf = "<conf" + ns + " reflector='r' id='i'><prop name='n' value='v' type='uint'/><z/></conf>";
    const std::string items = std::string("<items xmlns='") + kTokenNs + "'><access_token>a</access_token><q/></items>";
    // The body runs repeatedly, so it has to make its objects from the allocator it is given and
    // release them before it returns. Failure is an expected result inside it, and nothing in it
    // asserts that a document could be read.
    std::size_t runs = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        {
            // The inner block ends the life of this document before the next ones are read, so its
            // records and theirs are not held at the same time.
            XsdDoc d(&ZelXmppMucUserXSchema, occupant, a, true, kMucParseFlags);
            ZelString out;
            ZelStringConstructDefault(&out, a);
            // A refusal during reading leaves no root, and then there is nothing to write. The
            // result of the writer is ignored because a refusal may strike there too; the output
            // string is released in either case.
            if (d.root != nullptr) (void)ZelXmppMucUserElementEncode(d.as<ZelXmppMucUserElement>(), "x", "", kMucUserNs, "", 0, &out);
            ZelStringDestruct(&out);
        }
        // These four documents are only read, not written. A later one is attempted even if an
        // earlier one failed, and their destructors release whatever each of them had reached.
        XsdDoc j(&ZelXmppMucXSchema, join, a, true, kMucParseFlags);
        XsdDoc s(&ZelXmppMucMediaStartSchema, start, a, true, kMucParseFlags);
        XsdDoc c(&ZelXmppMucMediaConfSchema, conf, a, true, kMucParseFlags);
        XsdDoc t(&ZelXmppTokenAuthItemsSchema, items, a, true, kMucParseFlags);
    });
    // More than one run shows that the body was repeated for refusals. With a single run the test
    // would have passed without exercising a failure path.
    EXPECT_GT(runs, 1u);
    // The second round covers building by hand, where the constructors and setters are called
    // directly, while the first covered reading and writing.
    ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        ZelXmppMucElement x;
        // The destruct belongs to success only: after a failure BuildJoin has already released x,
        // and a second destruct would release it twice.
        if (BuildJoin(&x, true, "pw", a)) ZelXmppMucElementDestruct(&x);
        ZelXmppMucUserItem item;
        // The affiliation and role are plain numbers here because no text is compared; they only
        // have to be accepted. The actor and reason are given so that their allocations can be
        // refused as well.
        if (BuildItem(&item, 2, 1, "mod", "why", a)) {
            ZelXmppMucUserElement ux;
            if (BuildOccupantX(&ux, &item, {307, 110}, a)) {
                ZelXmppMucUserElement shared;
                // The copy shares the record of ux, which sets up the setter below: with two
                // handles on one record it has to make a new record first, and that allocation is
                // one that can be refused.
                ZelXmppMucUserElementConstructCopy(&shared, &ux);
                ZelVector_ZelXmppMucUserElementC0 v;
                ZelVector_ZelXmppMucUserElementC0Construct(&v, a);
                // A failed unshare leaves both handles on the one record.
                if (ZelXmppMucUserElementSetC0(&shared, &v) == nullptr) {
                    // Checked only on failure. After a success the count would be 1, because
                    // shared has moved to its own record by then.
                    EXPECT_EQ(MucUseCount(ux.sp), 2);
                }
                ZelVector_ZelXmppMucUserElementC0Destruct(&v);
                ZelXmppMucUserElementDestruct(&shared);
                ZelXmppMucUserElementDestruct(&ux);
            }
            ZelXmppMucUserItemDestruct(&item);
        }
        ZelXmppMucMediaConference conf;
        // From here on each successful construct is paired with a destruct at the end of its own
        // block. A refusal at any depth thus skips just the inner blocks, and what was made before
        // it is released in reverse order.
        if (ZelXmppMucMediaConferenceConstructWithValuesCStr(&conf, "r", "i", a) != nullptr) {
            ZelXmppMucMediaProperty p;
            if (ZelXmppMucMediaPropertyConstructWithValuesCStr(&p, "n", "v", 1, a) != nullptr) {
                ZelVector_ZelXmppMucMediaProperty props;
                // Fills the vector with two copies of one property, so a refusal can also come
                // after the first step of building it. The vector is destructed only if this call
                // succeeded.
                if (ZelVector_ZelXmppMucMediaPropertyConstructN(&props, 2, &p, a) != nullptr) {
                    (void)ZelXmppMucMediaConferenceSetProp(&conf, &props);
                    ZelVector_ZelXmppMucMediaPropertyDestruct(&props);
                }
                ZelXmppMucMediaPropertyDestruct(&p);
            }
            ZelXmppMucMediaConferenceDestruct(&conf);
        }
    });
}
