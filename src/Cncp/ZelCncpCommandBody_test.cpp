// Subscriptions, notifications and generic commands, and the command body that holds one of the
// nineteen commands or a foreign element: exact XML in both forms and contexts, validated by
// xmllint; the kinds, their texts and compact names; choice setters releasing what they
// replace and copy-on-write through a second handle; refused allocations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xsd/ZelCncpXsd.h"
#include "cncp/ZelCncpTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"

namespace cncp_command_body_test {
namespace {

using zeltest::cncp::kCncpNs;
using zeltest::cncp::Write;
using zeltest::cncp::XmllintAccepts;

// Starts with a space so that it can be appended straight to an element name when an expected
// start tag is built.
const std::string kDecl = std::string(" xmlns=\"") + ZELCNCP_NAMESPACE + "\"";

// Fills a vector with copies of the texts, in the order given. The vector is constructed before
// anything can fail, so the caller destructs it whether the answer is true or false.
bool Texts(ZelVector_ZelString *v, std::initializer_list<const char *> texts, ZelAllocator *a)
{
    ZelVector_ZelStringConstruct(v, a);
    for (const char *t : texts) {
        ZelString s;
        if (ZelStringConstructCStr(&s, t, a) == nullptr) return false;
        const bool ok = ZelVector_ZelStringPushBack(v, &s);
        // Destructed before the push result is looked at, so that a refused push does not leave
        // the local string behind.
        ZelStringDestruct(&s);
        if (!ok) return false;
    }
    return true;
}

std::string Body(const ZelCncpCommandBody *b, const char *scope, bool compact)
{
    // The element name is empty because a body has no element of its own: the command it holds
    // decides the tag.
    return Write(ZelCncpCommandBodyEncode, b, "", scope, compact);
}

// The subscription the plug-in sends: two resources of the participant package for an hour.
bool Subscription(ZelCncpSubscribe *s, ZelAllocator *a)
{
    ZelVector_ZelString resources;
    // The subscribe is constructed only when both texts were stored. The vector is destructed on
    // either outcome, and the subscribe goes on writing r1 and r2 afterwards because it does not
    // depend on the caller's vector.
    const bool ok = Texts(&resources, {"r1", "r2"}, a) &&
                    ZelCncpSubscribeConstruct(s, &resources, "participant", 3600, a) != nullptr;
    ZelVector_ZelStringDestruct(&resources);
    return ok;
}

// Each step writes a document into a string at once, so later changes to the same command do not
// touch documents already collected. The loop at the end compares them all and uses non-fatal
// checks, so one wrong document does not hide the others.
TEST(CncpCommandWriters, SubscriptionsNotificationsAndGenericCommands)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    // The text is compared exactly with expected, and valid is the verdict awaited from xmllint.
    // It is false where the writer succeeds but the schema or a reader would refuse the result;
    // what only labels a failure.
    struct Doc {
        std::string what;
        std::string text;
        std::string expected;
        bool compact;
        bool valid;
    };
    std::vector<Doc> docs;

    ZelCncpSubscribe sub;
    ASSERT_TRUE(Subscription(&sub, a));
    ZelCncpCommandBody body;
    ASSERT_NE(ZelCncpCommandBodyConstructWithSubscribe(&body, &sub, a), nullptr);
    docs.push_back({"subscribe", Body(&body, kCncpNs, true),
                    "<sub><rsrc>r1</rsrc><rsrc>r2</rsrc><pkg>participant</pkg><dur>3600</dur></sub>", true, true});
    docs.push_back({"subscribe", Body(&body, kCncpNs, false),
                    "<subscribe><resource>r1</resource><resource>r2</resource><package>participant</package>"
                    "<duration>3600</duration></subscribe>",
                    false, true});
    // The body goes while sub stays in use: the body held the subscription through a handle of its
    // own, so the local one remains good for the attribute cases below.
    ZelCncpCommandBodyDestruct(&body);
    ZelVector_ZelString none, foreign;
    // An empty but constructed vector, used further down to clear lists that were filled before.
    ASSERT_TRUE(Texts(&none, {}, a));
    // Given with b before a, so the expected text also shows that foreign elements are written in
    // vector order and not sorted.
    ASSERT_TRUE(
        Texts(&foreign, {"<x:b xmlns:x=\"urn:tesmo:test\"></x:b>", "<x:a xmlns:x=\"urn:tesmo:test\">1</x:a>"}, a));
    ASSERT_NE(ZelCncpSubscribeSetSuppressIfMatchCStr(&sub, "e&1"), nullptr);
    // The next lines write into the implementation directly, past the setters of the handle, so
    // sub must first have an implementation that no other handle shares. The pointer is taken
    // after this call because unsharing may put another object in place.
    ASSERT_TRUE(ZelCncpSubscribeUnshare_(&sub));
    auto *subImpl = static_cast<ZelCncpSubscribeImpl *>(sub.sp.object);
    // This text goes out raw, ampersand and all, whereas the one in suppressIfMatch above is
    // escaped. Both appear in the same start tag of the expected document.
    ASSERT_NE(ZelCncpSubscribeAttrsSetUnparsedCStr(&subImpl->attributes, "x:y='1' & z"), nullptr);
    ASSERT_NE(ZelCncpSubscribeS0SetAny(&subImpl->content, &foreign), nullptr);
    docs.push_back(
        {"subscribe with its attributes and foreign elements",
         Write(ZelCncpSubscribeEncode, &sub, "sub", kCncpNs, true),
         "<sub suppressIfMatch=\"e&amp;1\" unparsed=\"x:y='1' & "
         "z\"><rsrc>r1</rsrc><rsrc>r2</rsrc><pkg>participant</pkg>"
         "<dur>3600</dur><x:b xmlns:x=\"urn:tesmo:test\"></x:b><x:a xmlns:x=\"urn:tesmo:test\">1</x:a></sub>",
         true, false}); // the raw unparsed text is no well-formed attribute list for a reader
    // Setting an empty list clears the resources. The line after it still writes through subImpl,
    // which holds only as long as sub keeps the implementation that the pointer was taken from;
    // sub is its only handle here.
    ASSERT_NE(ZelCncpSubscribeSetResource(&sub, &none), nullptr);
    ASSERT_NE(ZelCncpSubscribeS0SetAny(&subImpl->content, &none), nullptr);
    // Without resources the writer still succeeds; the schema wants one.
    docs.push_back({"subscribe without resources", Write(ZelCncpSubscribeEncode, &sub, "subscribe", kCncpNs, false),
                    "<subscribe suppressIfMatch=\"e&amp;1\" unparsed=\"x:y='1' & z\"><package>participant</package>"
                    "<duration>3600</duration></subscribe>",
                    false, false});

    ZelVector_ZelString one;
    // Shows what is escaped in element content: the opening bracket becomes an entity, the closing
    // one stands as it is.
    ASSERT_TRUE(Texts(&one, {"conf<1>"}, a));
    ZelCncpUnsubscribe unsub;
    ASSERT_NE(ZelCncpUnsubscribeConstruct(&unsub, &one, "mesh", a), nullptr);
    docs.push_back({"unsubscribe", Write(ZelCncpUnsubscribeEncode, &unsub, "cUnsub", kCncpNs, true),
                    "<cUnsub><rsrc>conf&lt;1></rsrc><pkg>mesh</pkg></cUnsub>", true, true});

    ZelCncpNotify notify;
    // The event is handed over as finished XML and written unchanged, while the package and the
    // tag are plain texts whose ampersands are escaped. Passing unescaped text as the event would
    // therefore break the document.
    ASSERT_NE(ZelCncpNotifyConstruct(&notify, "r1", "a&b",
                                     "<p:list xmlns:p=\"urn:tesmo:test\"><p:i n=\"1\"></p:i></p:list>", "dummy&Etag",
                                     a),
              nullptr);
    docs.push_back({"notify", Write(ZelCncpNotifyEncode, &notify, "noti", kCncpNs, true),
                    "<noti><rsrc>r1</rsrc><pkg>a&amp;b</pkg><evt><p:list xmlns:p=\"urn:tesmo:test\"><p:i "
                    "n=\"1\"></p:i></p:list></evt>"
                    "<et>dummy&amp;Etag</et></noti>",
                    true, true});
    docs.push_back(
        {"notify", Write(ZelCncpNotifyEncode, &notify, "notify", kCncpNs, false),
         "<notify><resource>r1</resource><package>a&amp;b</package><event><p:list xmlns:p=\"urn:tesmo:test\"><p:i "
         "n=\"1\"></p:i></p:list></event><eTag>dummy&amp;Etag</eTag></notify>",
         false, true});

    ZelCncpGenericCommand generic;
    // The content is raw as well: its entity is not escaped a second time. The protocol is written
    // even when empty, while source and destination are left out until they are set.
    ASSERT_NE(ZelCncpGenericCommandConstruct(&generic, "<d xmlns=\"urn:tesmo:test\">&lt;</d>", "", a), nullptr);
    docs.push_back({"generic with an empty protocol",
                    Write(ZelCncpGenericCommandEncode, &generic, "genc", kCncpNs, true),
                    "<genc protocol=\"\"><cnt><d xmlns=\"urn:tesmo:test\">&lt;</d></cnt></genc>", true, true});
    // An empty source is not the same as none: once set, the attribute is written with an empty
    // value.
    ASSERT_NE(ZelCncpGenericCommandSetSource(&generic, ""), nullptr);
    ASSERT_NE(ZelCncpGenericCommandSetDestination(&generic, "to \"b\""), nullptr);
    docs.push_back({"generic with source and destination",
                    Write(ZelCncpGenericCommandEncode, &generic, "genericCommand", kCncpNs, false),
                    "<genericCommand protocol=\"\" source=\"\" destination=\"to &quot;b&quot;\"><content><d "
                    "xmlns=\"urn:tesmo:test\">&lt;</d></content></genericCommand>",
                    false, true});

    for (const Doc &d : docs) {
        EXPECT_EQ(d.text, d.expected) << d.what;
        // The verdict is checked in both directions, so a document marked invalid that xmllint
        // began to accept would fail here too.
        EXPECT_EQ(static_cast<bool>(XmllintAccepts(d.text, d.compact, true)), d.valid) << d.what;
    }
    ZelCncpGenericCommandDestruct(&generic);
    ZelCncpNotifyDestruct(&notify);
    ZelCncpUnsubscribeDestruct(&unsub);
    ZelVector_ZelStringDestruct(&one);
    ZelVector_ZelStringDestruct(&foreign);
    ZelVector_ZelStringDestruct(&none);
    ZelCncpSubscribeDestruct(&sub);
}

// Copy-on-write seen from the outside: the copy shares the command until it is given a source,
// then gets one of its own. The original must still be written without the attribute.
TEST(CncpCommandWriters, GenericCommandsPartWhenOneIsGivenASource)
{
    ZelLedgerAllocator ledger;
    ZelCncpGenericCommand g, other;
    ASSERT_NE(ZelCncpGenericCommandConstruct(&g, "", "p", ledger), nullptr);
    ASSERT_NE(ZelCncpGenericCommandConstructCopy(&other, &g), nullptr);
    const ZelString *source = ZelCncpGenericCommandSetSource(&other, "me");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(zeltest::Str(source), "me");
    EXPECT_EQ(Write(ZelCncpGenericCommandEncode, &g, "genc", kCncpNs, true), "<genc protocol=\"p\"><cnt></cnt></genc>");
    EXPECT_EQ(Write(ZelCncpGenericCommandEncode, &other, "genc", kCncpNs, true),
              "<genc protocol=\"p\" source=\"me\"><cnt></cnt></genc>");
    ZelCncpGenericCommandDestruct(&other);
    ZelCncpGenericCommandDestruct(&g);
    // Zero outstanding blocks after both handles are gone shows that the parting neither leaked
    // the shared command nor lost the new one.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// One body of every kind, each holding a default command: its element under the long name, the
// compact one, and declaring the namespace only where the context is another.
struct Kind {
    // The number is a literal and not the enumerator, so a kind that is renumbered shows up as a
    // failure when the body's choice is compared with it.
    ZelUint32 kind;
    const char *compact;
    // Constructs a body around a default command. Only when it answers true is there a body to
    // destruct.
    std::function<bool(ZelCncpCommandBody *, ZelAllocator *)> make;
};

// Turns the three typed functions of one command (construct, destruct, wrap in a body) into one
// callable with the same signature for all kinds, so that the tests can loop over them.
template <class T>
std::function<bool(ZelCncpCommandBody *, ZelAllocator *)>
With(T *(*construct)(T *, ZelAllocator *), void (*destruct)(T *),
     ZelCncpCommandBody *(*with)(ZelCncpCommandBody *, const T *, ZelAllocator *))
{
    // Captures by value: the function pointers are parameters of With and would be gone by the
    // time the callable runs.
    return [=](ZelCncpCommandBody *b, ZelAllocator *a) {
        T value;
        if (construct(&value, a) == nullptr) return false;
        // The body takes its own hold on the command, so the local one is destructed whether or
        // not the wrapping succeeded. On success the body is then the only holder.
        const bool ok = with(b, &value, a) != nullptr;
        destruct(&value);
        return ok;
    };
}

// One row for each command kind, tying the number to the compact tag and the functions. The tags
// are spelled out because they follow no single rule: mesh becomes me, conferenceShow becomes
// cShow, and addUsers keeps its long name.
std::vector<Kind> Kinds()
{
    return {
        {1, "cCreate",
         With(ZelCncpConferenceCreateConstructDefault, ZelCncpConferenceCreateDestruct,
              ZelCncpCommandBodyConstructWithConferenceCreate)},
        {2, "cModify",
         With(ZelCncpConferenceModifyConstructDefault, ZelCncpConferenceModifyDestruct,
              ZelCncpCommandBodyConstructWithConferenceModify)},
        {3, "cDestroy",
         With(ZelCncpConferenceDestroyConstructDefault, ZelCncpConferenceDestroyDestruct,
              ZelCncpCommandBodyConstructWithConferenceDestroy)},
        {4, "me", With(ZelCncpMeshConstructDefault, ZelCncpMeshDestruct, ZelCncpCommandBodyConstructWithMesh)},
        {5, "ume", With(ZelCncpUnmeshConstructDefault, ZelCncpUnmeshDestruct, ZelCncpCommandBodyConstructWithUnmesh)},
        {6, "addUsers",
         With(ZelCncpAddUsersConstructDefault, ZelCncpAddUsersDestruct, ZelCncpCommandBodyConstructWithAddUsers)},
        {7, "joined",
         With(ZelCncpJoinedConstructDefault, ZelCncpJoinedDestruct, ZelCncpCommandBodyConstructWithJoined)},
        {8, "left", With(ZelCncpLeftConstructDefault, ZelCncpLeftDestruct, ZelCncpCommandBodyConstructWithLeft)},
        {9, "cJoin",
         With(ZelCncpConferenceJoinConstructDefault, ZelCncpConferenceJoinDestruct,
              ZelCncpCommandBodyConstructWithConferenceJoin)},
        {10, "cAcc",
         With(ZelCncpConferenceAcceptConstructDefault, ZelCncpConferenceAcceptDestruct,
              ZelCncpCommandBodyConstructWithConferenceAccept)},
        {11, "cRej",
         With(ZelCncpConferenceRejectConstructDefault, ZelCncpConferenceRejectDestruct,
              ZelCncpCommandBodyConstructWithConferenceReject)},
        {12, "cLeave",
         With(ZelCncpConferenceLeaveConstructDefault, ZelCncpConferenceLeaveDestruct,
              ZelCncpCommandBodyConstructWithConferenceLeave)},
        {13, "cUpd",
         With(ZelCncpConferenceUpdateConstructDefault, ZelCncpConferenceUpdateDestruct,
              ZelCncpCommandBodyConstructWithConferenceUpdate)},
        {14, "cShow",
         With(ZelCncpConferenceShowConstructDefault, ZelCncpConferenceShowDestruct,
              ZelCncpCommandBodyConstructWithConferenceShow)},
        {15, "cShowSel",
         With(ZelCncpConferenceShowSelectedConstructDefault, ZelCncpConferenceShowSelectedDestruct,
              ZelCncpCommandBodyConstructWithConferenceShowSelected)},
        {16, "sub",
         With(ZelCncpSubscribeConstructDefault, ZelCncpSubscribeDestruct, ZelCncpCommandBodyConstructWithSubscribe)},
        {17, "cUnsub",
         With(ZelCncpUnsubscribeConstructDefault, ZelCncpUnsubscribeDestruct,
              ZelCncpCommandBodyConstructWithUnsubscribe)},
        {18, "noti", With(ZelCncpNotifyConstructDefault, ZelCncpNotifyDestruct, ZelCncpCommandBodyConstructWithNotify)},
        {19, "genc",
         With(ZelCncpGenericCommandConstructDefault, ZelCncpGenericCommandDestruct,
              ZelCncpCommandBodyConstructWithGenericCommand)},
    };
}

TEST(CncpCommandBody, KindsTheirTextsAndTheirNames)
{
    const std::vector<Kind> kinds = Kinds();
    ASSERT_EQ(kinds.size(), 19u);
    // Values outside the kinds still give a printable text: 0 below the first, 21 just past the
    // unparsed kind, and the largest 32-bit value.
    EXPECT_STREQ(ZelCncpCommandBodyGetChoiceName(0), "Unknown enum");
    EXPECT_STREQ(ZelCncpCommandBodyGetChoiceName(ZelCncpCommandBodyKindUnparsed), "unparsed");
    EXPECT_STREQ(ZelCncpCommandBodyGetChoiceName(21), "Unknown enum");
    EXPECT_STREQ(ZelCncpCommandBodyGetChoiceName(0xFFFFFFFFu), "Unknown enum");
    // Pins the enumerators' numbers at a few places, so that inserting or moving a kind in the
    // schema is noticed.
    EXPECT_EQ(ZelCncpCommandBodyKindConferenceCreate, 1);
    EXPECT_EQ(ZelCncpCommandBodyKindConferenceJoin, 9);
    EXPECT_EQ(ZelCncpCommandBodyKindConferenceShowSelected, 15);
    EXPECT_EQ(ZelCncpCommandBodyKindSubscribe, 16);
    EXPECT_EQ(ZelCncpCommandBodyKindGenericCommand, 19);
    // In order of kind and read at kind minus one: kind 9 takes index 8, conferenceJoin. A name
    // out of place would fail for its kind.
    const char *const longNames[] = {"conferenceCreate",
                                     "conferenceModify",
                                     "conferenceDestroy",
                                     "mesh",
                                     "unmesh",
                                     "addUsers",
                                     "joined",
                                     "left",
                                     "conferenceJoin",
                                     "conferenceAccept",
                                     "conferenceReject",
                                     "conferenceLeave",
                                     "conferenceUpdate",
                                     "conferenceShow",
                                     "conferenceShowSelected",
                                     "subscribe",
                                     "unsubscribe",
                                     "notify",
                                     "genericCommand"};
    for (const Kind &k : kinds) {
        const std::string name = ZelCncpCommandBodyGetChoiceName(k.kind);
        EXPECT_EQ(name, longNames[k.kind - 1]);
        ZelCncpCommandBody b;
        ASSERT_TRUE(k.make(&b, ZelAllocatorGetDefault())) << name;
        EXPECT_EQ(ZelCncpCommandBodyGetChoice(&b), k.kind);
        // Three writings of the same body: compact and long where the namespace is already in
        // scope, and long where it is not.
        const std::string compact = Body(&b, kCncpNs, true);
        const std::string full = Body(&b, kCncpNs, false);
        const std::string bare = Body(&b, "", false);
        // Looks for the bracket and compact name at position 0 of a prefix two characters longer
        // than the name: for me, the first four characters. What follows the name is left open,
        // since attributes may come there.
        EXPECT_EQ(compact.substr(0, std::strlen(k.compact) + 2).find(std::string("<") + k.compact), 0u) << compact;
        // An end tag is three characters longer than its name, so for me the last five are
        // compared. This also requires that a command without content is written with a start and
        // an end tag, not as one self-closed tag.
        EXPECT_EQ(compact.substr(compact.size() - std::strlen(k.compact) - 3), std::string("</") + k.compact + ">")
            << compact;
        // Searching backwards from position 0 can match only at the start, which makes this a test
        // for a prefix.
        EXPECT_EQ(full.rfind("<" + name, 0), 0u) << full;
        EXPECT_EQ(full.substr(full.size() - name.size() - 3), "</" + name + ">") << full;
        EXPECT_EQ(full.find(" xmlns="), std::string::npos) << full;
        // Under another context the command's element declares the namespace, once.
        EXPECT_EQ(bare.rfind("<" + name + kDecl, 0), 0u) << bare;
        // The search begins right behind the first declaration: one bracket, the name, then the
        // length of the declaration. A repeat on the same element or on a child would be found
        // from there.
        EXPECT_EQ(bare.find(" xmlns=\"" ZELCNCP_NAMESPACE, 1 + name.size() + kDecl.size()), std::string::npos) << bare;
        ZelCncpCommandBodyDestruct(&b);
    }
    // Kind 20 writes its text, no tag and no declaration; kind 0 writes nothing.
    ZelCncpCommandBody text, empty;
    ASSERT_NE(ZelCncpCommandBodyConstructDefault(&text, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelCncpCommandBodyConstructDefault(&empty, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelCncpCommandBodySetUnparsedCStr(&text, "<q:x xmlns:q=\"urn:tesmo:test\">a&amp;b</q:x>"), nullptr);
    for (bool compact : {false, true})
        for (const char *scope : {"", kCncpNs}) {
            // Same text for all four pairs of form and context, with its entity left as it was
            // given: neither setting has any effect on an unparsed body.
            EXPECT_EQ(Body(&text, scope, compact), "<q:x xmlns:q=\"urn:tesmo:test\">a&amp;b</q:x>");
            EXPECT_EQ(Body(&empty, scope, compact), "");
        }
    ZelCncpCommandBodyDestruct(&empty);
    ZelCncpCommandBodyDestruct(&text);
}

// What the bodies write, with a command that holds what its schema asks for, is what the
// validating reader takes, in both forms.
TEST(CncpCommandBody, WrittenBodiesAreValidDocuments)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    // Each fill builds a command with real content, sets it into the body and destructs its own
    // handle, so the body alone keeps the command. Default commands would not serve here: a
    // subscribe without resources, for one, is written but refused by the schema.
    std::vector<std::function<bool(ZelCncpCommandBody *)>> fills = {
        [a](ZelCncpCommandBody *b) {
            ZelCncpSubscribe s;
            if (!Subscription(&s, a)) return false;
            const bool ok = ZelCncpCommandBodySetSubscribe(b, &s) != nullptr;
            ZelCncpSubscribeDestruct(&s);
            return ok;
        },
        [a](ZelCncpCommandBody *b) {
            ZelCncpMeshInfo end;
            ZelCncpMesh m;
            if (ZelCncpMeshInfoConstruct(&end, "c", "n", a) == nullptr) return false;
            // One mesh info serves as both ends, as only the form of the document matters here.
            // The setter runs only if the mesh was constructed.
            const bool ok =
                ZelCncpMeshConstruct(&m, &end, &end, "m", a) != nullptr && ZelCncpCommandBodySetMesh(b, &m) != nullptr;
            ZelCncpMeshDestruct(&m);
            ZelCncpMeshInfoDestruct(&end);
            return ok;
        },
        [a](ZelCncpCommandBody *b) {
            ZelCncpConferenceJoin j;
            const bool ok = ZelCncpConferenceJoinConstruct(&j, "room", a) != nullptr &&
                            ZelCncpCommandBodySetConferenceJoin(b, &j) != nullptr;
            ZelCncpConferenceJoinDestruct(&j);
            return ok;
        },
        [a](ZelCncpCommandBody *b) {
            ZelCncpAddUsers u;
            const bool ok =
                ZelCncpAddUsersConstruct(&u, a) != nullptr && ZelCncpCommandBodySetAddUsers(b, &u) != nullptr;
            ZelCncpAddUsersDestruct(&u);
            return ok;
        },
    };
    for (const auto &fill : fills) {
        ZelCncpCommandBody b;
        ASSERT_NE(ZelCncpCommandBodyConstructDefault(&b, a), nullptr);
        ASSERT_TRUE(fill(&b));
        // Each form is checked against its own schema, which is why the compact flag goes both to
        // the writer and to xmllint.
        for (bool compact : {false, true}) {
            EXPECT_TRUE(XmllintAccepts(Body(&b, kCncpNs, compact), compact, true));
            // Under no namespace the command declares it itself.
            EXPECT_TRUE(XmllintAccepts(Body(&b, "", compact), compact, true));
        }
        ZelCncpCommandBodyDestruct(&b);
    }
}

// The local mesh handle is kept throughout as a probe: its use count tells how many holders there
// are, 1 for this handle alone and 2 when a body holds the mesh as well. The ledger's count of
// outstanding blocks shows the same for the texts.
TEST(CncpCommandBody, SettersReleaseWhatTheyReplaceAndSecondHandlesKeepTheirs)
{
    ZelLedgerAllocator ledger;
    ZelCncpMesh mesh;
    ASSERT_NE(ZelCncpMeshConstructDefault(&mesh, ledger), nullptr);
    ZelCncpCommandBody b;
    ASSERT_NE(ZelCncpCommandBodyConstructWithMesh(&b, &mesh, ledger), nullptr);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&mesh.sp), 2);
    // Text over the mesh: the mesh is released.
    const ZelString *held = ZelCncpCommandBodySetUnparsedCStr(&b, "<t xmlns=\"urn:tesmo:test\"></t>");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(zeltest::Str(held), "<t xmlns=\"urn:tesmo:test\"></t>");
    EXPECT_EQ(ZelCncpCommandBodyGetChoice(&b), static_cast<ZelUint32>(ZelCncpCommandBodyKindUnparsed));
    EXPECT_EQ(ZelSharedPtrGetUseCount(&mesh.sp), 1);
    // Measured while the text is stored, as the base for the comparison after the mesh has
    // replaced it.
    const std::size_t withText = ledger.outstanding();
    // The mesh over the text: the text's buffer goes.
    const ZelCncpMesh *stored = ZelCncpCommandBodySetMesh(&b, &mesh);
    ASSERT_NE(stored, nullptr);
    // The same object behind both handles: the setter shares the mesh and does not copy it.
    EXPECT_EQ(stored->sp.object, mesh.sp.object);
    EXPECT_EQ(ZelCncpCommandBodyGetChoice(&b), static_cast<ZelUint32>(ZelCncpCommandBodyKindMesh));
    // Exactly one block fewer: the text's buffer was freed, and storing the mesh took no new
    // memory that stayed.
    EXPECT_EQ(ledger.outstanding(), withText - 1);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&mesh.sp), 2);
    // A second handle of the body keeps its mesh while the first takes a text.
    ZelCncpCommandBody second;
    ASSERT_NE(ZelCncpCommandBodyConstructDefault(&second, ledger), nullptr);
    // Both handles now stand for one body, so the text set next on b has to part them first.
    ASSERT_NE(ZelCncpCommandBodyAssign(&second, &b), nullptr);
    ASSERT_NE(ZelCncpCommandBodySetUnparsedCStr(&b, "<u xmlns=\"urn:tesmo:test\"></u>"), nullptr);
    EXPECT_EQ(ZelCncpCommandBodyGetChoice(&second), static_cast<ZelUint32>(ZelCncpCommandBodyKindMesh));
    // Still 2: the local handle and the body that second kept. Had the setter written into the
    // shared body, the mesh would have been released and the count would be 1.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&mesh.sp), 2);
    EXPECT_EQ(Body(&second, kCncpNs, true).rfind("<me>", 0), 0u);
    ZelCncpCommandBodyDestruct(&second);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&mesh.sp), 1);
    ZelCncpCommandBodyDestruct(&b);
    ZelCncpMeshDestruct(&mesh);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Runs the same sequence round after round against an allocator that refuses. Each result is
// therefore tested before the object is used, and what failed to be constructed is not destructed.
TEST(CncpCommandRefusal, ConstructorsAndSettersLeaveNothingBehind)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        for (const Kind &k : Kinds()) {
            ZelCncpCommandBody b;
            // On a false answer the callable has already destructed its own command, so nothing is
            // left to do here.
            if (k.make(&b, ledger)) ZelCncpCommandBodyDestruct(&b);
        }
        ZelCncpSubscribe s;
        // Without the subscription the remaining steps have nothing to work on. Rounds whose
        // refusal comes later get past this point and reach them.
        if (!Subscription(&s, ledger)) return;
        ZelCncpCommandBody b;
        if (ZelCncpCommandBodyConstructWithSubscribe(&b, &s, ledger) != nullptr) {
            ZelCncpCommandBody shared;
            ZelCncpCommandBodyConstructCopy(&shared, &b);
            // Taken before the setter runs, as the reference for both handles afterwards.
            const std::string was = Body(&b, kCncpNs, true);
            // Failed, a setter leaves the subscription held, in both handles.
            if (ZelCncpCommandBodySetUnparsedCStr(&shared, "<v xmlns=\"urn:tesmo:test\"></v>") == nullptr) {
                EXPECT_EQ(ZelCncpCommandBodyGetChoice(&shared),
                          static_cast<ZelUint32>(ZelCncpCommandBodyKindSubscribe));
                EXPECT_EQ(Body(&shared, kCncpNs, true), was);
            }
            // Checked whether the setter succeeded or not: on success the copy has parted from b,
            // on failure nothing has changed.
            EXPECT_EQ(Body(&b, kCncpNs, true), was);
            ZelCncpCommandBodyDestruct(&shared);
            ZelCncpCommandBodyDestruct(&b);
        } else {
            // A refused body must have given back any hold it took on the subscription, which
            // leaves the local handle alone.
            EXPECT_EQ(ZelSharedPtrGetUseCount(&s.sp), 1);
        }
        ZelCncpSubscribe copy;
        ZelCncpSubscribeConstructCopy(&copy, &s);
        // A refused setter must not leave a half-set attribute: the copy is written as if the call
        // had not been made.
        if (ZelCncpSubscribeSetSuppressIfMatchCStr(&copy, "tag") == nullptr) {
            EXPECT_EQ(Write(ZelCncpSubscribeEncode, &copy, "sub", kCncpNs, true).find("suppressIfMatch"),
                      std::string::npos);
        }
        ZelCncpSubscribeDestruct(&copy);
        ZelCncpSubscribeDestruct(&s);
        ZelCncpNotify n;
        if (ZelCncpNotifyConstruct(&n, "r", "p", "<e xmlns=\"urn:tesmo:test\"></e>", "t", ledger) != nullptr)
            ZelCncpNotifyDestruct(&n);
        ZelCncpGenericCommand g;
        if (ZelCncpGenericCommandConstruct(&g, "c", "p", ledger) != nullptr) {
            // As with the subscribe, the command must stay whole and writable after the refusal,
            // without a destination attribute.
            if (ZelCncpGenericCommandSetDestination(&g, "d") == nullptr) {
                EXPECT_EQ(Write(ZelCncpGenericCommandEncode, &g, "genc", kCncpNs, true),
                          "<genc protocol=\"p\"><cnt>c</cnt></genc>");
            }
            ZelCncpGenericCommandDestruct(&g);
        } else {
            // After a refused constructor the handle must be empty and not point at a block that
            // was already given back.
            EXPECT_EQ(g.sp.ref, nullptr);
        }
    });
    // A floor and not an exact count, so allocations may be added freely. It fails if the rounds
    // end early, when the checks above would have covered hardly anything.
    EXPECT_GT(rounds, 40u);
}

} // namespace
} // namespace cncp_command_body_test
