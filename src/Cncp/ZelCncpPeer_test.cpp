// Written commands, notices and answers read by a validating reader that is not ours: xmllint
// checks each document against the generator's copies of the schemas (long and compact names),
// and our own parser reads each back under either name to the same value.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelCncpRootsXsd.h"
#include "cncp/ZelCncpTestKit.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestText.h"

namespace cncp_peer_test {
namespace {

// One written document and the schema of its root alone.
struct RootDoc {
    // The label does more than name a failure: the tests look for the word "compact" in it to
    // choose the schema form and the rewrite flag. The part before the form must therefore not
    // contain that word. "leave compact" is read as flag 1, "leave long" as flag 0.
    std::string what;
    std::string text;
    // Points at a global schema object that no RootDoc owns. Its elements[0] is also the entry
    // whose destroy function frees a value parsed from this document.
    const ZelXsdSchema *schema;
    // The pointer is untyped because the parser returns void *. It has to point at the type this
    // document was written from, since nothing checks it at run time. The second argument is the
    // form, 1 for compact names and 0 for long ones.
    std::function<std::string(const void *, ZelUint32)> rewrite; // writes a parsed value again
};

using zeltest::cncp::Root;
using zeltest::cncp::XmllintAccepts;

// Every command and notice, filled with what each can hold, in both forms.
std::vector<RootDoc> RootDocuments()
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    std::vector<RootDoc> docs;
    // Seven documents are added per pass, so the long forms take places 0 to 6 and the compact
    // ones 7 to 13, in the same order. The test of exact texts picks documents by these places, so
    // one inserted or moved here shifts them.
    for (ZelUint32 flag : {0u, 1u}) {
        const std::string form = flag != 0 ? " compact" : " long";
        ZelCncpConferenceJoin j;
        ZelCncpConferenceJoinConstruct(&j, "room & <1>", a);
        ZelCncpConferenceJoinSetMeshId(&j, "mesh");
        ZelVector_ZelProtocolSource sources;
        ZelVector_ZelProtocolSourceConstruct(&sources, a);
        ZelProtocolSource s;
        ZelProtocolSourceConstruct(&s, 3, "video", a);
        ZelProtocolRemoteControl rc;
        ZelProtocolRemoteControlConstructCStr(&rc, "cam", a);
        ZelProtocolSourceSetRc(&s, &rc);
        ZelProtocolSourceSetDyn(&s, 1); // what the reader of a source takes when it is absent
        // The same source goes in twice, so the written join holds a repeated child and the reader
        // has to collect both and not keep just the last.
        ZelVector_ZelProtocolSourcePushBack(&sources, &s);
        ZelVector_ZelProtocolSourcePushBack(&sources, &s);
        ZelCncpConferenceJoinSetSource(&j, &sources);
        ZelCncpConferenceJoinSetLocalConferenceIdCStr(&j, "local");
        ZelCncpConferenceJoinSetPassword(&j, "secret \"quoted\"");
        ZelCncpConferenceJoinSetSessionCStr(&j, "session");
        ZelCncpConferenceJoinSetDisplayTextCStr(&j, "Dana's room");
        ZelCncpConferenceJoinSetGm(&j, ZelCncpGhostModeNoGen);
        ZelCncpConferenceJoinSetRecording(&j, 1);
        ZelCncpConferenceJoinSetHidden(&j, 0);
        ZelCncpConferenceJoinSetSelectable(&j, 5);
        // The text is written out in full here, and the lambda captures nothing. That is why the
        // join and the parts it was built from can be destructed below while the document stays
        // usable after this function returns.
        docs.push_back({"join" + form, Root(ZelCncpRootsConferenceJoinEncodeRoot, &j, flag),
                        &ZelCncpRootsConferenceJoinSchema,
                        [](const void *v, ZelUint32 f) { return Root(ZelCncpRootsConferenceJoinEncodeRoot, v, f); }});
        ZelProtocolRemoteControlDestruct(&rc);
        ZelProtocolSourceDestruct(&s);
        ZelVector_ZelProtocolSourceDestruct(&sources);
        ZelCncpConferenceJoinDestruct(&j);

        ZelCncpConferenceLeave l;
        ZelCncpConferenceLeaveConstruct(&l, "room", a);
        // The largest 32-bit unsigned value, 2^32 - 1. Printed or read as a signed number it would
        // turn into -1, and both the exact text and the round trip would fail.
        ZelCncpConferenceLeaveSetReason(&l, 4294967295u);
        docs.push_back({"leave" + form, Root(ZelCncpRootsConferenceLeaveEncodeRoot, &l, flag),
                        &ZelCncpRootsConferenceLeaveSchema,
                        [](const void *v, ZelUint32 f) { return Root(ZelCncpRootsConferenceLeaveEncodeRoot, v, f); }});
        ZelCncpConferenceLeaveDestruct(&l);

        ZelCncpConferenceUpdate u;
        ZelCncpConferenceUpdateConstruct(&u, a);
        // The join sets hidden to 0 and selectable to 5, and this update sets them to 1 and 0.
        // Each of the two thus goes through once as zero and once as non-zero.
        ZelCncpConferenceUpdateSetHidden(&u, 1);
        ZelCncpConferenceUpdateSetSelectable(&u, 0);
        docs.push_back({"update" + form, Root(ZelCncpRootsConferenceUpdateEncodeRoot, &u, flag),
                        &ZelCncpRootsConferenceUpdateSchema,
                        [](const void *v, ZelUint32 f) { return Root(ZelCncpRootsConferenceUpdateEncodeRoot, v, f); }});
        ZelCncpConferenceUpdateDestruct(&u);

        ZelCncpConferenceAccept acc;
        // Nothing is set on the accept or on the reject below, so their documents are a bare root.
        // The compact accept, for instance, is written as "<cAcc></cAcc>".
        ZelCncpConferenceAcceptConstruct(&acc, a);
        docs.push_back({"accept" + form, Root(ZelCncpRootsConferenceAcceptEncodeRoot, &acc, flag),
                        &ZelCncpRootsConferenceAcceptSchema,
                        [](const void *v, ZelUint32 f) { return Root(ZelCncpRootsConferenceAcceptEncodeRoot, v, f); }});
        ZelCncpConferenceAcceptDestruct(&acc);
        ZelCncpConferenceReject rej;
        ZelCncpConferenceRejectConstruct(&rej, a);
        docs.push_back({"reject" + form, Root(ZelCncpRootsConferenceRejectEncodeRoot, &rej, flag),
                        &ZelCncpRootsConferenceRejectSchema,
                        [](const void *v, ZelUint32 f) { return Root(ZelCncpRootsConferenceRejectEncodeRoot, v, f); }});
        ZelCncpConferenceRejectDestruct(&rej);

        ZelCncpJoined joined;
        // The member text goes into an attribute, so it carries a quote, an ampersand and angle
        // brackets. The writer turns the first three of these into &quot;, &amp; and &lt; but
        // leaves > as it is.
        ZelCncpJoinedConstructCStr(&joined, "room", "member \"7\" & <co>", a);
        docs.push_back({"joined" + form, Root(ZelCncpRootsJoinedEncodeRoot, &joined, flag), &ZelCncpRootsJoinedSchema,
                        [](const void *v, ZelUint32 f) { return Root(ZelCncpRootsJoinedEncodeRoot, v, f); }});
        ZelCncpJoinedDestruct(&joined);
        ZelCncpLeft left;
        ZelCncpLeftConstructCStr(&left, "room", "member", a);
        docs.push_back({"left" + form, Root(ZelCncpRootsLeftEncodeRoot, &left, flag), &ZelCncpRootsLeftSchema,
                        [](const void *v, ZelUint32 f) { return Root(ZelCncpRootsLeftEncodeRoot, v, f); }});
        ZelCncpLeftDestruct(&left);
    }
    return docs;
}

// Builds a RootDoc from a typed writer and its value. T is deduced from both, so a writer paired
// with a value of another type does not compile. The schema is not tied to T, and the caller has
// to pass the one that belongs to the same root.
template <class T>
RootDoc Doc(const std::string &what, ZelBool (*encodeRoot)(const T *, ZelUint32, ZelString *), const T *value,
            const ZelXsdSchema *schema, ZelUint32 flag)
{
    // The text is made at once, and the lambda keeps a copy of the function pointer and no
    // reference to the value, which the callers destruct straight after this call.
    return {what + (flag != 0 ? " compact" : " long"), Root(encodeRoot, value, flag), schema,
            [encodeRoot](const void *v, ZelUint32 f) { return Root(encodeRoot, v, f); }};
}

// The answers, the acknowledgements and the other commands, each filled with what it can hold.
std::vector<RootDoc> MoreDocuments()
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    std::vector<RootDoc> docs;
    // Makes a string vector from literals. Each temporary string is destructed once it has been
    // pushed, so the vector's own element has to stay valid without it. The caller owns the
    // returned vector and must destruct it.
    const auto texts = [a](std::initializer_list<const char *> items) {
        ZelVector_ZelString v;
        ZelVector_ZelStringConstruct(&v, a);
        for (const char *t : items) {
            ZelString s;
            ZelStringConstructCStr(&s, t, a);
            ZelVector_ZelStringPushBack(&v, &s);
            ZelStringDestruct(&s);
        }
        return v;
    };
    for (ZelUint32 flag : {0u, 1u}) {
        // A response of three replies: a created conference, a granted subscription with an
        // error text and a duration, and a foreign body.
        ZelVector_ZelCncpReply replies;
        ZelVector_ZelCncpReplyConstruct(&replies, a);
        // The three replies get the ids 7, 8 and 9 with the remote ids 70, 71 and 72. The first
        // has the status 200 and the other two 481. As all the numbers differ from reply to reply,
        // an id read into the wrong reply changes the rewritten text.
        for (int i = 0; i < 3; ++i) {
            ZelProtocolDialogId id;
            ZelProtocolDialogIdConstruct(&id, 7 + i, a);
            ZelProtocolDialogIdSetRemote(&id, 70 + i);
            ZelProtocolHeaderInfo header;
            ZelProtocolHeaderInfoConstruct(&header, &id, a);
            ZelCncpReply reply;
            ZelCncpReplyConstruct(&reply, &header, i == 0 ? 200 : 481, a);
            ZelCncpReplyBody body;
            // The body starts out empty and just one setter below fills it: a create
            // acknowledgement for reply 0, a subscribe acknowledgement for reply 1 and raw markup
            // for reply 2. It must be filled before it is set into the reply.
            ZelCncpReplyBodyConstructDefault(&body, a);
            if (i == 0) {
                ZelCncpConferenceCreateAck ack;
                ZelCncpConferenceCreateAckConstruct(&ack, "room & <7>", a);
                ZelCncpReplyBodySetConferenceCreateAck(&body, &ack);
                ZelCncpConferenceCreateAckDestruct(&ack);
            } else if (i == 1) {
                ZelCncpReplySetErrorInfo(&reply, "gone \"away\"");
                // This duration belongs to the reply, while the 3600 below belongs to the
                // acknowledgement inside its body. The values differ so that a mix-up of the two
                // levels shows in the rewritten text.
                ZelCncpReplySetDuration(&reply, 4294967295u);
                ZelCncpSubscribeAck ack;
                ZelCncpSubscribeAckConstructDefault(&ack, a);
                ZelCncpSubscribeAckSetDuration(&ack, 3600);
                ZelCncpReplyBodySetSubscribeAck(&body, &ack);
                ZelCncpSubscribeAckDestruct(&ack);
            } else {
                // The markup declares its own prefix, so it stays well formed wherever it is
                // embedded. The round trip compares whole texts, so the parser has to hand it back
                // with its tags, prefix and declaration unchanged.
                ZelCncpReplyBodySetUnparsedCStr(&body, "<x:note xmlns:x=\"urn:tesmo:test\">1</x:note>");
            }
            ZelCncpReplySetReplyBody(&reply, &body);
            ZelVector_ZelCncpReplyPushBack(&replies, &reply);
            ZelCncpReplyBodyDestruct(&body);
            ZelCncpReplyDestruct(&reply);
            ZelProtocolHeaderInfoDestruct(&header);
            ZelProtocolDialogIdDestruct(&id);
        }
        ZelCncpRepliesContent content;
        ZelCncpRepliesContentConstructWithReply(&content, &replies, a);
        ZelCncpReplies r;
        ZelCncpRepliesConstruct(&r, "focus@example.invalid", &content, 5, a);
        ZelCncpResponse response;
        ZelCncpResponseConstruct(&response, &r, 4294967295u, a);
        // The response is written and destructed before the content it was built from is changed
        // below, so the switch to a version mismatch can't reach this document.
        docs.push_back(Doc("response", ZelCncpRootsResponseEncodeRoot, &response, &ZelCncpRootsResponseSchema, flag));
        ZelCncpResponseDestruct(&response);
        ZelProtocolVersionMismatch mismatch;
        ZelProtocolVersionMismatchConstruct(&mismatch, "CNCP", 5, a);
        // The same content object now takes a version mismatch and is then set into the replies
        // again, so that they are written with the changed content. This time the replies are the
        // root of the document and not a part of a response.
        ZelCncpRepliesContentSetVersionMismatch(&content, &mismatch);
        ZelCncpRepliesSetRepliesContent(&r, &content);
        docs.push_back(Doc("version mismatch", ZelCncpRootsRepliesEncodeRoot, &r, &ZelCncpRootsRepliesSchema, flag));
        ZelProtocolVersionMismatchDestruct(&mismatch);
        ZelCncpRepliesDestruct(&r);
        ZelCncpRepliesContentDestruct(&content);
        ZelVector_ZelCncpReplyDestruct(&replies);

        // A conference created with an id, a profile and a user.
        ZelCncpConferenceCreate create;
        ZelCncpConferenceCreateConstruct(&create, "team", a);
        ZelCncpConferenceCreateSetId(&create, "c-1");
        ZelCncpProfile profile;
        ZelCncpProfileConstructDefault(&profile, a);
        ZelCncpSourceRestrictions restrictions;
        ZelCncpSourceRestrictionsConstruct(&restrictions, a);
        // One restriction is set to false and one to true, and the other four stay unset. A reader
        // that takes an absent restriction for a false one would add attributes when the value is
        // written again. The same set serves as the profile's default and as the participant's
        // own.
        ZelCncpSourceRestrictionsSetNoninteractiveVideo(&restrictions, 0);
        ZelCncpSourceRestrictionsSetInteractiveAudio(&restrictions, 1);
        ZelCncpProfileSetParticipantDefault(&profile, &restrictions);
        ZelCncpParticipant participant;
        ZelCncpParticipantConstruct(&participant, "p1", &restrictions, a);
        ZelVector_ZelCncpParticipant participants;
        ZelVector_ZelCncpParticipantConstruct(&participants, a);
        ZelVector_ZelCncpParticipantPushBack(&participants, &participant);
        ZelCncpProfileSetParticipant(&profile, &participants);
        ZelCncpConferenceCreateSetProfile(&create, &profile);
        ZelVector_ZelCncpUser users;
        ZelVector_ZelCncpUserConstruct(&users, a);
        ZelCncpUser user;
        // The three texts are the user's conf, resource and id, in this order. A quote in the
        // second and an ampersand in the third make the attribute writer escape both.
        ZelCncpUserConstructCStr(&user, "c", "r \"1\"", "u&1", a);
        ZelVector_ZelCncpUserPushBack(&users, &user);
        ZelCncpConferenceCreateSetUser(&create, &users);
        docs.push_back(
            Doc("create", ZelCncpRootsConferenceCreateEncodeRoot, &create, &ZelCncpRootsConferenceCreateSchema, flag));
        ZelCncpUserDestruct(&user);
        ZelVector_ZelCncpUserDestruct(&users);
        ZelVector_ZelCncpParticipantDestruct(&participants);
        ZelCncpParticipantDestruct(&participant);
        ZelCncpSourceRestrictionsDestruct(&restrictions);
        ZelCncpProfileDestruct(&profile);
        ZelCncpConferenceCreateDestruct(&create);

        ZelCncpMeshInfo from, to;
        ZelCncpMeshInfoConstruct(&from, "c1", "n1", a);
        ZelCncpMeshInfoConstruct(&to, "c2", "n2", a);
        ZelCncpUnmesh unmesh;
        // The two ends carry different texts, c1 and n1 against c2 and n2, so an exchange of from
        // and to would change the document. The ampersand in the last text has to be escaped.
        ZelCncpUnmeshConstruct(&unmesh, &from, &to, "m&1", a);
        docs.push_back(Doc("unmesh", ZelCncpRootsUnmeshEncodeRoot, &unmesh, &ZelCncpRootsUnmeshSchema, flag));
        ZelCncpUnmeshDestruct(&unmesh);
        ZelCncpMeshInfoDestruct(&to);
        ZelCncpMeshInfoDestruct(&from);

        // Dynamic selections: generations before blocks, both policies, the audio policy.
        ZelCncpConferenceShowSelected selected;
        ZelCncpConferenceShowSelectedConstruct(&selected, a);
        ZelCncpDynamicVideo video;
        ZelCncpDynamicVideoConstruct(&video, a);
        // The two policies are set side by side with values from different enumerations, so one
        // written or read through the other's table of texts would not come back the same.
        ZelCncpDynamicVideoSetPolicy(&video, ZelCncpSelfViewPolicyShowSelfIfNoOther);
        ZelCncpDynamicVideoSetDynamicViewPolicy(&video, ZelCncpDynamicViewPolicyShowEvenIfStaticallyViewed);
        ZelVector_ZelCncpGeneration generations;
        ZelVector_ZelCncpGenerationConstruct(&generations, a);
        ZelCncpGeneration generation;
        ZelCncpGenerationConstruct(&generation, 95, ZelCncpGenerationStateOff, a);
        ZelVector_ZelCncpGenerationPushBack(&generations, &generation);
        ZelCncpDynamicVideoSetGeneration(&video, &generations);
        ZelVector_ZelCncpParticipantBlock blocks;
        ZelVector_ZelCncpParticipantBlockConstruct(&blocks, a);
        ZelCncpParticipantBlock block;
        ZelCncpParticipantBlockConstructCStr(&block, "p<1>", 1, a);
        ZelVector_ZelCncpParticipantBlockPushBack(&blocks, &block);
        ZelCncpDynamicVideoSetBlock(&video, &blocks);
        ZelCncpConferenceShowSelectedSetVideo(&selected, &video);
        ZelCncpDynamicAudio audio;
        ZelCncpDynamicAudioConstruct(&audio, 3, 0, a);
        ZelCncpConferenceShowSelectedSetAudio(&selected, &audio);
        docs.push_back(Doc("dynamic selection", ZelCncpRootsConferenceShowSelectedEncodeRoot, &selected,
                           &ZelCncpRootsConferenceShowSelectedSchema, flag));
        ZelCncpDynamicAudioDestruct(&audio);
        ZelCncpParticipantBlockDestruct(&block);
        ZelVector_ZelCncpParticipantBlockDestruct(&blocks);
        ZelCncpGenerationDestruct(&generation);
        ZelVector_ZelCncpGenerationDestruct(&generations);
        ZelCncpDynamicVideoDestruct(&video);
        ZelCncpConferenceShowSelectedDestruct(&selected);

        ZelCncpConferenceShow show;
        ZelCncpConferenceShowConstructCStr(&show, "s1", ZelCncpStreamStateAuto, a);
        docs.push_back(
            Doc("show", ZelCncpRootsConferenceShowEncodeRoot, &show, &ZelCncpRootsConferenceShowSchema, flag));
        ZelCncpConferenceShowDestruct(&show);

        // Two resources make the child repeat, and the second holds an ampersand. The vector
        // belongs to this function and is destructed after the command built from it.
        ZelVector_ZelString resources = texts({"r1", "r&2"});
        ZelCncpSubscribe sub;
        ZelCncpSubscribeConstruct(&sub, &resources, "participant", 3600, a);
        ZelCncpSubscribeSetSuppressIfMatchCStr(&sub, "tag \"1\"");
        docs.push_back(Doc("subscribe", ZelCncpRootsSubscribeEncodeRoot, &sub, &ZelCncpRootsSubscribeSchema, flag));
        ZelCncpSubscribeDestruct(&sub);
        ZelVector_ZelStringDestruct(&resources);

        ZelCncpNotify notify;
        // The body is handed over as ready markup with its own prefix bound on the outer element.
        // The nested p:i relies on that binding, so the declaration has to survive both writing
        // and reading.
        ZelCncpNotifyConstruct(&notify, "r1", "participant", "<p:list xmlns:p=\"urn:tesmo:test\"><p:i>1</p:i></p:list>",
                               "dummyEtag", a);
        docs.push_back(Doc("notify", ZelCncpRootsNotifyEncodeRoot, &notify, &ZelCncpRootsNotifySchema, flag));
        ZelCncpNotifyDestruct(&notify);

        ZelCncpGenericCommand generic;
        // Here the body binds the default namespace, where the notify above uses a prefix. An
        // embedded body can arrive either way, and each has to come back as the same text.
        ZelCncpGenericCommandConstruct(&generic, "<d xmlns=\"urn:tesmo:test\">data</d>", "chat", a);
        ZelCncpGenericCommandSetSource(&generic, "me");
        docs.push_back(
            Doc("generic", ZelCncpRootsGenericCommandEncodeRoot, &generic, &ZelCncpRootsGenericCommandSchema, flag));
        ZelCncpGenericCommandDestruct(&generic);
    }
    return docs;
}

std::vector<RootDoc> AllDocuments()
{
    std::vector<RootDoc> docs = RootDocuments();
    // The second builder adds nine documents per form, 18 in all, which with the first 14 makes
    // 32. The returned vector lives until the loop ends, so moving its elements out one by one is
    // valid.
    for (RootDoc &d : MoreDocuments())
        docs.push_back(std::move(d));
    return docs;
}

TEST(CncpPeers, RootWritersUseTheCompactNameUnderTheFlag)
{
    // Takes the first builder's documents alone, because the checks below go by fixed places in
    // that list.
    const std::vector<RootDoc> docs = RootDocuments();
    // The expected texts carry this declaration on each child of the root and none on the root
    // itself, which is written in no namespace.
    const std::string ns = std::string(" xmlns=\"") + ZELCNCP_NAMESPACE + "\"";
    // Seven documents in two forms. A fatal check, since the indexing below would run past the end
    // of a shorter list.
    ASSERT_EQ(docs.size(), 14u);
    EXPECT_EQ(docs[1].text, "<conferenceLeave><conference" + ns + ">room</conference><reason" + ns +
                                ">4294967295</reason></conferenceLeave>");
    // Place 8 is 7 + 1, the compact twin of the leave at place 1. The root and both children
    // change their names, while the values and the namespace declarations stay the same.
    EXPECT_EQ(docs[8].text, "<cLeave><c" + ns + ">room</c><rsn" + ns + ">4294967295</rsn></cLeave>");
    EXPECT_EQ(docs[10].text, "<cAcc></cAcc>");
    // Place 12 is 7 + 5, the compact form of joined, whose root keeps the name "joined" under the
    // flag.
    EXPECT_EQ(docs[12].text, "<joined conf=\"room\" resource=\"member &quot;7&quot; &amp; &lt;co>\"></joined>");
    // Elements without content are written with a start and an end tag and never in the short
    // form. No text used in these documents contains "/>", so a hit can only come from a tag.
    for (const RootDoc &d : docs) EXPECT_EQ(d.text.find("/>"), std::string::npos) << d.what;
}

TEST(CncpPeers, XmllintValidatesEveryDocumentAgainstTheSchemaOfItsForm)
{
    for (const RootDoc &d : AllDocuments()) {
        const bool compact = d.what.find("compact") != std::string::npos;
        EXPECT_TRUE(XmllintAccepts(d.text, compact, false)) << d.what;
        // The other form's schema does not take it where a name differs: the check has teeth.
        if (d.text.find("conference") != std::string::npos || d.text.find("<c") == 0) {
            EXPECT_FALSE(XmllintAccepts(d.text, !compact, false)) << d.what;
        }
    }
}

TEST(CncpPeers, TheParserReadsEitherNameBackToTheSameValue)
{
    for (const RootDoc &d : AllDocuments()) {
        void *value = ZelXsdParseBuffer(d.text.data(), d.text.size(), d.schema, ZelAllocatorGetDefault());
        ASSERT_NE(value, nullptr) << d.what << ": " << d.text;
        // The value is written again in the form it was read from, so the two texts can be
        // compared whole. A field that was lost, changed or moved on the way shows up as a
        // difference.
        const ZelUint32 flag = d.what.find("compact") != std::string::npos ? 1u : 0u;
        EXPECT_EQ(d.rewrite(value, flag), d.text) << d.what;
        // The parser allocated the value, so it is freed through the destroy function of the
        // root's own schema entry, with the same allocator that was given to the parser.
        d.schema->elements[0]->destroy(value, ZelAllocatorGetDefault());
    }
    // Children are matched by their local name: in no namespace, or in another, they still read.
    for (const char *ns : {"", " xmlns=\"urn:tesmo:test:elsewhere\""}) {
        // The names are mixed on purpose: a compact root and a compact "c" stand next to the long
        // "reason". One document may use both kinds, and writing it with flag 1 gives "rsn" and
        // adds the namespace declaration to both children.
        const std::string text = std::string("<cLeave><c") + ns + ">k</c><reason" + ns + ">7</reason></cLeave>";
        void *value = ZelXsdParseBuffer(text.data(), text.size(), &ZelCncpRootsConferenceLeaveSchema, ZelAllocatorGetDefault());
        ASSERT_NE(value, nullptr) << text;
        const std::string decl = std::string(" xmlns=\"") + ZELCNCP_NAMESPACE + "\"";
        EXPECT_EQ(Root(ZelCncpRootsConferenceLeaveEncodeRoot, value, 1),
                  "<cLeave><c" + decl + ">k</c><rsn" + decl + ">7</rsn></cLeave>");
        ZelCncpRootsConferenceLeaveSchema.elements[0]->destroy(value, ZelAllocatorGetDefault());
    }
}

// A ghost mode that names no text (a newer peer's, or one in other letter case) reads as the
// first text, "noSel", and is reported; a known one is read silently.
TEST(CncpPeers, AnUnknownGhostModeReadsAsTheFirstTextWithAWarning)
{
    ASSERT_TRUE(ZelXmlInitialize());
    // The same child goes into the input and into the expected output, so the ghost mode is the
    // one thing that can differ between them.
    const std::string child = std::string("<c xmlns=\"") + ZELCNCP_NAMESPACE + "\">x</c>";
    const struct {
        const char *gm;
        const char *written;
        // How many "Unknown value" lines the case must log, compared exactly, so that a warning
        // given twice fails as well. The entry " gen" shows that a leading space is not trimmed
        // before the text is looked up.
        std::size_t warnings;
    } cases[] = {{"gen", "gen", 0}, {"noGen", "noGen", 0}, {"GEN", "noSel", 1}, {" gen", "noSel", 1}, {"", "noSel", 1}};
    for (const auto &c : cases) {
        // A new capture per case, opened before the parser runs, so the count starts at zero and
        // takes in what the parser logs.
        ZelLogCapture log("warning");
        const std::string text = std::string("<cJoin gm=\"") + c.gm + "\">" + child + "</cJoin>";
        void *value = ZelXsdParseBuffer(text.data(), text.size(), &ZelCncpRootsConferenceJoinSchema, ZelAllocatorGetDefault());
        // An unknown mode is not a parse error: the join is still built, and the mode it ended up
        // with shows when it is written below.
        ASSERT_NE(value, nullptr) << c.gm;
        EXPECT_EQ(Root(ZelCncpRootsConferenceJoinEncodeRoot, value, 1),
                  std::string("<cJoin gm=\"") + c.written + "\">" + child + "</cJoin>");
        // Counted after the value has been written again, so a writer that logged the same warning
        // would raise the number and fail the case.
        EXPECT_EQ(log.Count("Unknown value"), c.warnings) << c.gm;
        ZelCncpRootsConferenceJoinSchema.elements[0]->destroy(value, ZelAllocatorGetDefault());
    }
    ZelXmlUninitialize();
}

} // namespace
} // namespace cncp_peer_test
