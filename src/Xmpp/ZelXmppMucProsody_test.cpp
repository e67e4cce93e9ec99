// The room schemas against a real server (prosody on loopback with its multi-user chat and
// unique room names, tests/xmpp): our join x creates a room and the owner's self-presence reads
// as the occupants' x; a password-protected room refuses a wrong password and admits the right
// one, written byte for byte by our writer; one occupant's presence reaches the other; our
// mediated invitation, whose reason holds "a&b<c", reaches the invitee through the room; a kick
// with a reason and the room's destruction read as their items and notices; a unique room name
// reads as its element.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppMucUniqueXsd.h"
#include "Xsd/ZelXmppMucUserXsd.h"
#include "Xsd/ZelXmppMucXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelProsody.h"
#include "xmpp/ZelProsodyTest.h"

namespace {

using zeltest::Prosody;
using zeltest::XmppClient;
using zeltest::XsdDoc;

// Plays rooms through with two clients and checks the schemas in both directions: the server has
// to accept what our encoder writes, and what it sends has to decode into the expected fields. A
// received stanza passes through MucPeerWithClientNamespace into an XsdDoc, MucPeerUserX finds the
// room's x in it, and MucPeerRead sorts the children of that x into a MucPeerSeen. The result
// points into the document, which therefore has to outlive it. Tests that need a room call
// CreateRoom first, which makes Alice its owner and opens it to others. The steps of the long test
// depend on their order, since each one uses the room as the last one left it.
constexpr ZelUint32 kMucPeerFlags = ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate;
// CreateRoom expects status 201, which is sent for a new room only, so this room must not exist
// yet when a test begins.
constexpr const char *kRoom = "room1@conference.localhost";

// An element cut out of the client stream states the namespace it inherited.
std::string MucPeerWithClientNamespace(std::string element)
{
    // Only the start tag is examined, so a namespace declared on a child does not count as the
    // element's own.
    const size_t startEnd = element.find('>');
    // The leading blank and the equals sign keep prefixed declarations from matching. The
    // insertion point is the end of the element's name, whether a blank, a slash or the closing
    // bracket follows it.
    if (element.substr(0, startEnd).find(" xmlns=") == std::string::npos)
        element.insert(element.find_first_of(" >/"), " xmlns='jabber:client'");
    return element;
}

// Encodes x under the room namespace as a child of jabber:client content, so the text declares its
// own namespace and can be pasted into a presence.
std::string MucPeerWritten(ZelBool (*encode)(const ZelXmppMucElement *, const char *, const char *, const char *, const char *, ZelUint32,
                                             ZelString *),
                           const ZelXmppMucElement *x, ZelAllocator *a)
{
    ZelString out;
    ZelStringConstructDefault(&out, a);
    // Not fatal, because the fatal assertions of gtest can't be used in a function that returns a
    // value.
    EXPECT_TRUE(encode(x, "x", "", "http://jabber.org/protocol/muc", "jabber:client", 0, &out));
    std::string s(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return s;
}

// The join x that our membership sends, written: with a password, the history and password.
std::string MucPeerJoinX(const char *password, ZelAllocator *a)
{
    ZelXmppMucElement x;
    // An empty text signals the failure; the exact comparisons in the tests would catch it.
    if (ZelXmppMucElementConstructWithValues(&x, a) == nullptr) return {};
    // History and password go together: a null password gives an x without children, as for a room
    // that asks for none.
    if (password != nullptr) {
        ZelXmppMucHistory h;
        ZelXmppMucHistoryConstructWithValues(&h, 0, a);
        // Zero asks the room for no past messages. It is set explicitly and is written out as
        // maxstanzas 0, not left off.
        ZelXmppMucHistorySetMaxstanzas(&h, 0);
        ZelXmppMucElementSetHistory(&x, &h);
        ZelXmppMucHistoryDestruct(&h);
        // Takes the password as plain text; escaping is left to the encoder.
        ZelXmppMucElementSetPasswordCStr(&x, password);
    }
    std::string s = MucPeerWritten(ZelXmppMucElementEncode, &x, a);
    ZelXmppMucElementDestruct(&x);
    return s;
}

// The occupants' x of a received presence or message (null when it has none).
const ZelXmppMucUserElement *MucPeerUserX(const XsdDoc &doc, bool message)
{
    // A failed parse and a stanza without the x both come back as null, so one assertion in the
    // test covers both.
    if (doc.root == nullptr) return nullptr;
    // The flag has to agree with the schema the document was parsed with, as it decides whether
    // the root is read as a message or as a presence.
    if (message) {
        const ZelXmppMessageS0Impl *s0 = ZelXmppMessageS0GetImpl_(&ZelXmppMessageGetImpl_(doc.as<ZelXmppMessage>())->S0);
        // Messages and presences keep their children in lists of different types with separate
        // choice numbers, hence two loops. In both the first match is returned.
        for (const ZelXmppMessageS0C1 *c = s0->S0C1.begin; c != s0->S0C1.end; ++c)
            if (ZelXmppMessageS0C1GetChoice(c) == ZEL_XMPPMESSAGES0C1_MucUserElement) return &ZelXmppMessageS0C1GetImpl_(c)->value.mucUserElement;
        return nullptr;
    }
    const ZelXmppPresenceImpl *p = ZelXmppPresenceGetImpl_(doc.as<ZelXmppPresence>());
    for (const ZelXmppPresenceC0 *c = p->C0.begin; c != p->C0.end; ++c)
        if (ZelXmppPresenceC0GetChoice(c) == ZEL_XMPPPRESENCEC0_MucUserElement) return &ZelXmppPresenceC0GetImpl_(c)->value.mucUserElement;
    return nullptr;
}

// The choices of an occupants' x, in order: their numbers, the first item's attributes, the
// status codes.
struct MucPeerSeen {
    std::vector<ZelUint32> choices;
    // One entry for each status child, in document order; the presence that confirms a new room
    // carries both 110 and 201.
    std::vector<ZelInt> codes;
    // This and the two pointers below are borrowed from the parsed document and stay null when the
    // x has no such child, so the tests assert them before use.
    const ZelXmppMucUserItemImpl *item = nullptr;
    const ZelXmppMucUserInviteImpl *invite = nullptr;
    const ZelXmppMucUserDestroyImpl *destroy = nullptr;
};

// Walks the children once and files each by its choice. It copies the numbers and codes but only
// points at the item, invite and destroy structures, so the result must not be used after the
// document is gone.
MucPeerSeen MucPeerRead(const ZelXmppMucUserElement *x)
{
    MucPeerSeen seen;
    const ZelXmppMucUserElementImpl *impl = ZelXmppMucUserElementGetImpl_(x);
    // Without bit 0 the list of children is absent; the empty result then fails the pointer
    // assertions in the tests.
    if ((impl->presence[0] & 1u) == 0) return seen;
    for (const ZelXmppMucUserElementC0 *c = impl->C0.begin; c != impl->C0.end; ++c) {
        const ZelXmppMucUserElementC0Impl *ci = ZelXmppMucUserElementC0GetImpl_(c);
        seen.choices.push_back(ci->choice);
        // The null test keeps the first item. An invite or destroy has no such test, so a later
        // one would replace an earlier one.
        if (ci->choice == ZEL_XMPPMUCUSERELEMENTC0_Item && seen.item == nullptr) seen.item = ZelXmppMucUserItemGetImpl_(&ci->value.item);
        if (ci->choice == ZEL_XMPPMUCUSERELEMENTC0_Invite) seen.invite = ZelXmppMucUserInviteGetImpl_(&ci->value.invite);
        if (ci->choice == ZEL_XMPPMUCUSERELEMENTC0_Destroy) seen.destroy = ZelXmppMucUserDestroyGetImpl_(&ci->value.destroy);
        if (ci->choice == ZEL_XMPPMUCUSERELEMENTC0_Status)
            seen.codes.push_back(ZelXmppMucUserStatusAttrsGetImpl_(&ZelXmppMucUserStatusGetImpl_(&ci->value.status)->attrs)->code);
    }
    return seen;
}

bool MucPeerHasCode(const MucPeerSeen &s, ZelInt code)
{
    // Several codes may arrive in one stanza, so this looks for the code anywhere in the list;
    // with no codes the answer is false.
    for (ZelInt c : s.codes)
        if (c == code) return true;
    return false;
}

// Unlike a fixture that starts the server by hand, this one builds its base with the defaults, and
// the test bodies use server from their first line.
class XmppMucProsody : public zeltest::ProsodyTest {
protected:

    // Alice enters and creates the room with the join x given, and unlocks it with the
    // configuration form given (the fields of an instant room when empty).
    void CreateRoom(XmppClient &alice, const std::string &join, const std::string &fields)
    {
        ASSERT_TRUE(alice.Send(std::string("<presence to='") + kRoom + "/Al'>" + join + "</presence>"));
        // Waits for Alice's own presence, marked by status 110, which shows that the join is
        // complete.
        const auto self = alice.Receive("code='110'");
        ASSERT_TRUE(self.has_value()) << alice.failure() << server->log();
        SCOPED_TRACE(*self);
        XsdDoc doc(&ZelXmppClientPresenceSchema, MucPeerWithClientNamespace(*self), ledger, true, kMucPeerFlags);
        const ZelXmppMucUserElement *x = MucPeerUserX(doc, false);
        ASSERT_NE(x, nullptr);
        const MucPeerSeen seen = MucPeerRead(x);
        ASSERT_NE(seen.item, nullptr);
        const ZelXmppMucUserItemAttrsImpl *a = ZelXmppMucUserItemAttrsGetImpl_(&seen.item->attrs);
        // The presence bit is checked before the attributes are compared, so an absent affiliation
        // isn't taken for a value.
        ASSERT_TRUE(a->presence[0] & 1u);
        EXPECT_STREQ(ZelXmppMucUserItemAttrsAffiliationGetString(a->affiliation), "owner");
        EXPECT_STREQ(ZelXmppMucUserItemAttrsRoleGetString(a->role), "moderator");
        EXPECT_TRUE(MucPeerHasCode(seen, 110));
        // Status 201 tells that this join created the room, and with it that Alice is the owner
        // whose form the room will accept.
        EXPECT_TRUE(MucPeerHasCode(seen, 201));
        // Others can't enter a new room until its owner has submitted this form, so callers let
        // Bob join only after CreateRoom.
        ASSERT_TRUE(alice.Send(std::string("<iq type='set' id='cfg1' to='") + kRoom +
                               "'><query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='submit'>" +
                               fields + "</x></query></iq>"));
        const auto configured = alice.Receive("cfg1");
        ASSERT_TRUE(configured.has_value()) << alice.failure() << server->log();
        // An error would be answered under the same id, so receiving cfg1 alone does not show that
        // the form was accepted.
        ASSERT_NE(configured->find("result"), std::string::npos) << *configured;
    }

    ZelLedgerAllocator ledger;
};

} // namespace

TEST_F(XmppMucProsody, RoomIsCreatedJoinedInvitedIntoKickedFromAndDestroyed)
{
    XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    XmppClient bob(*server, "bob", "builder");
    ASSERT_TRUE(bob.ready()) << bob.failure() << server->log();
    const std::string bare = MucPeerJoinX(nullptr, ledger);
    // Pins the join without a password: no history and no password child, and an end tag of its
    // own even though it is empty.
    EXPECT_EQ(bare, "<x xmlns=\"http://jabber.org/protocol/muc\"></x>");
    // No fields means an instant room with the server's default settings, which later explains why
    // the invitation shows Alice's room address.
    CreateRoom(alice, bare, "");

    // Bob enters; Alice sees his presence with his item.
    ASSERT_TRUE(bob.Send(std::string("<presence to='") + kRoom + "/Bo'>" + bare + "</presence>"));
    // Bob's own confirmation comes first, so a refused join is reported here and not as a presence
    // that Alice misses.
    ASSERT_TRUE(bob.Receive("code='110'").has_value()) << bob.failure() << server->log();
    {
        // Matches the end of the from address, nickname and closing quote together, so Alice's own
        // presence under Al isn't picked up.
        const auto seenByAlice = alice.Receive("/Bo'");
        ASSERT_TRUE(seenByAlice.has_value()) << alice.failure() << server->log();
        SCOPED_TRACE(*seenByAlice);
        XsdDoc doc(&ZelXmppClientPresenceSchema, MucPeerWithClientNamespace(*seenByAlice), ledger, true, kMucPeerFlags);
        const ZelXmppMucUserElement *x = MucPeerUserX(doc, false);
        ASSERT_NE(x, nullptr);
        const MucPeerSeen seen = MucPeerRead(x);
        ASSERT_NE(seen.item, nullptr);
        const ZelXmppMucUserItemAttrsImpl *a = ZelXmppMucUserItemAttrsGetImpl_(&seen.item->attrs);
        // Bob is an ordinary newcomer: no lasting affiliation, but the role that lets him speak.
        // Alice's presence had owner and moderator in the same two fields.
        EXPECT_EQ(a->affiliation, ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_None);
        EXPECT_EQ(a->role, ZEL_XMPPMUCUSERITEMATTRSROLE_Participant);
        // 110 marks a presence as the receiver's own, so the copy that Alice gets of Bob's must
        // not have it.
        EXPECT_FALSE(MucPeerHasCode(seen, 110));
    }

    // Alice's mediated invitation of Bob, written by our writer, comes to Bob from the room.
    {
        // Built from the inside out, invite, choice, vector, element, and destructed the other way
        // round once the text has been written.
        ZelXmppMucUserInvite invite;
        ASSERT_NE(ZelXmppMucUserInviteConstructWithValues(&invite, ledger), nullptr);
        // To Bob's full address: he has sent no presence but to the room.
        ASSERT_NE(ZelXmppMucUserInviteSetToCStr(&invite, bob.jid().c_str()), nullptr);
        ASSERT_NE(ZelXmppMucUserInviteSetReasonCStr(&invite, "a&b<c"), nullptr);
        ZelXmppMucUserElementC0 c;
        ASSERT_NE(ZelXmppMucUserElementC0ConstructInvite(&c, &invite, ledger), nullptr);
        ZelVector_ZelXmppMucUserElementC0 v;
        ASSERT_NE(ZelVector_ZelXmppMucUserElementC0ConstructN(&v, 1, &c, ledger), nullptr);
        ZelXmppMucUserElement x;
        ASSERT_NE(ZelXmppMucUserElementConstructWithValues(&x, ledger), nullptr);
        ASSERT_NE(ZelXmppMucUserElementSetC0(&x, &v), nullptr);
        const std::string written = zeltest::XsdWritten(ledger.get(), ZelXmppMucUserElementEncode, &x, "x",
                                                        "http://jabber.org/protocol/muc#user", "jabber:client");
        // Compares the bytes before they are sent, so an error of the writer shows here and isn't
        // confused with a refusal by the room.
        EXPECT_EQ(written, "<x xmlns=\"http://jabber.org/protocol/muc#user\"><invite to=\"" + bob.jid() +
                               "\"><reason>a&amp;b&lt;c</reason></invite></x>");
        ZelXmppMucUserElementDestruct(&x);
        ZelVector_ZelXmppMucUserElementC0Destruct(&v);
        ZelXmppMucUserElementC0Destruct(&c);
        ZelXmppMucUserInviteDestruct(&invite);
        ASSERT_TRUE(alice.Send(std::string("<message to='") + kRoom + "' id='inv1'>" + written + "</message>"));
        const auto received = bob.Receive("invite");
        ASSERT_TRUE(received.has_value()) << bob.failure() << server->log();
        SCOPED_TRACE(*received);
        // The invitation arrives as a message, so it needs the message schema here and true in the
        // lookup that follows.
        XsdDoc doc(&ZelXmppClientMessageSchema, MucPeerWithClientNamespace(*received), ledger, true, kMucPeerFlags);
        const ZelXmppMucUserElement *rx = MucPeerUserX(doc, true);
        ASSERT_NE(rx, nullptr);
        const MucPeerSeen seen = MucPeerRead(rx);
        ASSERT_NE(seen.invite, nullptr);
        const ZelXmppMucUserInviteAttrsImpl *ia = ZelXmppMucUserInviteAttrsGetImpl_(&seen.invite->attrs);
        ASSERT_TRUE(ia->presence[0] & 1u);
        // The room hides real addresses from occupants: the inviter is named by her room address.
        EXPECT_STREQ(ZelStringCStr(&ia->from), (std::string(kRoom) + "/Al").c_str());
        const ZelXmppMucUserInviteS0Impl *is0 = ZelXmppMucUserInviteS0GetImpl_(&seen.invite->S0);
        ASSERT_TRUE(is0->presence[0] & 1u);
        // The reason is plain text again after the writer, the server and our parser have each
        // handled it in turn.
        EXPECT_STREQ(ZelStringCStr(&is0->reason), "a&b<c");
    }

    // Alice kicks Bob with a reason: Bob's last presence carries the removal, status 307.
    ASSERT_TRUE(alice.Send(std::string("<iq type='set' id='kick1' to='") + kRoom +
                           "'><query xmlns='http://jabber.org/protocol/muc#admin'><item nick='Bo' role='none'>"
                           "<reason>bye &amp; &lt;go></reason></item></query></iq>"));
    {
        const auto removed = bob.Receive("code='307'");
        ASSERT_TRUE(removed.has_value()) << bob.failure() << server->log();
        SCOPED_TRACE(*removed);
        XsdDoc doc(&ZelXmppClientPresenceSchema, MucPeerWithClientNamespace(*removed), ledger, true, kMucPeerFlags);
        const ZelXmppMucUserElement *x = MucPeerUserX(doc, false);
        ASSERT_NE(x, nullptr);
        const MucPeerSeen seen = MucPeerRead(x);
        ASSERT_NE(seen.item, nullptr);
        // A role of none means that the occupant is no longer in the room.
        EXPECT_EQ(ZelXmppMucUserItemAttrsGetImpl_(&seen.item->attrs)->role, ZEL_XMPPMUCUSERITEMATTRSROLE_None);
        const ZelXmppMucUserItemS0Impl *s0 = ZelXmppMucUserItemS0GetImpl_(&seen.item->S0);
        // Here bit 1, value 2, guards the reason, while in the invitation it was bit 0: each type
        // numbers its own optional parts.
        ASSERT_TRUE(s0->presence[0] & 2u);
        EXPECT_STREQ(ZelStringCStr(&s0->reason), "bye & <go>");
        EXPECT_TRUE(MucPeerHasCode(seen, 307));
        // Written again by our writer: affiliation before role, actor before reason.
        const std::string back = zeltest::XsdWritten(ledger.get(), ZelXmppMucUserElementEncode, x, "x", "", "http://jabber.org/protocol/muc#user");
        // Only the item is searched for, so the status children around it don't affect the check.
        // The reason shows the text rule of the writer: & and < are escaped, > is left as it is.
        EXPECT_NE(back.find("<item affiliation=\"none\" jid=\"" + bob.jid() + "\" role=\"none\"><actor nick=\"Al\"></actor>"
                            "<reason>bye &amp; &lt;go></reason></item>"),
                  std::string::npos)
            << back;
    }
    // Waits for the answer to the kick before the room is destroyed, so the two commands can't
    // overlap.
    ASSERT_TRUE(alice.Receive("kick1").has_value()) << alice.failure();

    // The owner destroys the room: her last presence carries the destruction notice.
    ASSERT_TRUE(alice.Send(std::string("<iq type='set' id='des1' to='") + kRoom +
                           "'><query xmlns='http://jabber.org/protocol/muc#owner'><destroy jid='room2@conference.localhost'>"
                           "<reason>moved</reason></destroy></query></iq>"));
    {
        const auto gone = alice.Receive("<destroy");
        ASSERT_TRUE(gone.has_value()) << alice.failure() << server->log();
        SCOPED_TRACE(*gone);
        // The notice comes as a presence, since it also takes Alice out of the room.
        XsdDoc doc(&ZelXmppClientPresenceSchema, MucPeerWithClientNamespace(*gone), ledger, true, kMucPeerFlags);
        const ZelXmppMucUserElement *x = MucPeerUserX(doc, false);
        ASSERT_NE(x, nullptr);
        const MucPeerSeen seen = MucPeerRead(x);
        ASSERT_NE(seen.destroy, nullptr);
        // Address and reason are those of the request above, handed on by the room. The test only
        // names room2 and never enters it.
        EXPECT_STREQ(ZelStringCStr(&ZelXmppMucUserDestroyAttrsGetImpl_(&seen.destroy->attrs)->jid), "room2@conference.localhost");
        EXPECT_STREQ(ZelStringCStr(&ZelXmppMucUserDestroyS0GetImpl_(&seen.destroy->S0)->reason), "moved");
    }
}

TEST_F(XmppMucProsody, PasswordProtectedRoomTakesOnlyItsPassword)
{
    XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    XmppClient bob(*server, "bob", "builder");
    ASSERT_TRUE(bob.ready()) << bob.failure() << server->log();
    // Holds the five characters that XML gives a special meaning, after a plain p.
    const char *password = "p\"&<>'";
    // Alice joins without a password, because the room has none until her form sets it. The secret
    // in the form is escaped by hand and has to stand for the same six characters as password.
    CreateRoom(alice, MucPeerJoinX(nullptr, ledger),
               "<field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
               "<field var='muc#roomconfig_passwordprotectedroom'><value>1</value></field>"
               "<field var='muc#roomconfig_roomsecret'><value>p\"&amp;&lt;>'</value></field>");

    const std::string right = MucPeerJoinX(password, ledger);
    // In element text the writer escapes the double quote, & and <, but leaves > and the
    // apostrophe alone. History comes before the password.
    EXPECT_EQ(right, "<x xmlns=\"http://jabber.org/protocol/muc\"><history maxstanzas=\"0\"></history>"
                     "<password>p&quot;&amp;&lt;>'</password></x>");
    // The wrong password is the right one without its final apostrophe, five characters of six, so
    // a room that compared only a prefix would be found out.
    ASSERT_TRUE(bob.Send(std::string("<presence to='") + kRoom + "/Bo' id='j1'>" + MucPeerJoinX("p\"&<>", ledger) + "</presence>"));
    // The refusal is found by the id of the presence, which the error repeats.
    const auto refused = bob.Receive("j1");
    ASSERT_TRUE(refused.has_value()) << bob.failure() << server->log();
    EXPECT_NE(refused->find("type='error'"), std::string::npos) << *refused;
    EXPECT_NE(refused->find("not-authorized"), std::string::npos) << *refused;

    // Same nickname, new id: the refused attempt must not have left Bob in the room or barred him
    // from it.
    ASSERT_TRUE(bob.Send(std::string("<presence to='") + kRoom + "/Bo' id='j2'>" + right + "</presence>"));
    // Status 110 is the proof of entry, as the room sends it with an occupant's own presence.
    const auto admitted = bob.Receive("code='110'");
    ASSERT_TRUE(admitted.has_value()) << bob.failure() << server->log();
    EXPECT_EQ(admitted->find("type='error'"), std::string::npos) << *admitted;
}

TEST_F(XmppMucProsody, UniqueRoomNameReadsAsItsElement)
{
    XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    // Goes to the chat service itself and not to a room, since the name asked for belongs to no
    // room yet.
    ASSERT_TRUE(alice.Send(std::string("<iq type='get' id='u1' to='") + Prosody::kMuc +
                           "'><unique xmlns='http://jabber.org/protocol/muc#unique'/></iq>"));
    const auto answer = alice.Receive("u1");
    ASSERT_TRUE(answer.has_value()) << alice.failure() << server->log();
    // The schema used below has the unique element as its root, so that element is cut out of the
    // iq around it.
    const size_t at = answer->find("<unique");
    ASSERT_NE(at, std::string::npos) << *answer;
    // The 9 is the length of the end tag, which belongs to the cut. With the start at 60 and the
    // end tag at 130, the length is 130 + 9 - 60 = 79.
    const std::string element = answer->substr(at, answer->find("</unique>") + 9 - at);
    XsdDoc doc(&ZelXmppMucUniqueUniqueSchema, element, ledger, true, kMucPeerFlags);
    ASSERT_NE(doc.root, nullptr) << element;
    // The root is a plain string type. The server picks the name, so the test can only require
    // that it isn't empty.
    EXPECT_GT(doc.as<ZelString>()->size, 0u);
}
