// Call-control documents as a whole: the replies the portal session writes to binding requests
// (byte for byte, the session's own values untouched by later writes), and the message and
// request kinds that a received document reads as.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/KALP20Xsd.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelPortalUserText.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace kalp20_messages_test {
namespace {

const std::string kNs = KALP20_NAMESPACE;
// Built from kNs, so it must stay below it: namespace-scope objects in one file are initialized in
// the order they are defined.
const std::string kRoot = "<Root xmlns=\"" + kNs + "\">";

ZelAllocator *Heap() { return ZelAllocatorGetDefault(); }

class KALP20Messages : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

// A document answering with the response `own` and `selection` (when not null) as its body, made
// the way the portal session makes it: the message wraps another reference to the response, and
// the body is set on the response held inside the message, whose copy-on-write leaves `own` as it
// was.
std::string Reply(const KALP20ResponseMessage *own, const KALP20ResponseSelection *selection)
{
    KALP20MessageSelection kind;
    KALP20Message message;
    // The checks in this function are EXPECT and not ASSERT, because a fatal assertion needs a
    // function that returns void.
    EXPECT_NE(KALP20MessageSelectionConstructResponse(&kind, own, Heap()), nullptr);
    EXPECT_NE(KALP20MessageConstruct(&message, &kind, Heap()), nullptr);
    // Points into the message, so it can be used only until the message is destructed below.
    const KALP20MessageSelection *held = &KALP20MessageGetImpl_(&message)->content;
    EXPECT_EQ(KALP20MessageSelectionGetChoice(held), 2u);
    if (selection != nullptr) {
        // The accessors give const pointers. The cast lets the setter work on the handle inside
        // the message; calling it on `own` would change the session's response.
        auto *response = &const_cast<KALP20MessageSelectionImpl *>(KALP20MessageSelectionGetImpl_(held))->value.Response;
        EXPECT_NE(KALP20ResponseMessageSetResponseSelection(response, selection), nullptr);
    }
    ZelString out;
    ZelStringConstructDefault(&out, Heap());
    // The text is copied out before the string is destructed. "!" stands for a failed write and
    // cannot be mistaken for a document.
    const std::string text = KALP20RootElementEncode(&message, 0, &out) ? zeltest::Str(&out) : "!";
    ZelStringDestruct(&out);
    KALP20MessageDestruct(&message);
    KALP20MessageSelectionDestruct(&kind);
    return text;
}

TEST_F(KALP20Messages, BindingRepliesAreWrittenByteForByteAndLeaveTheSessionsResponseAsItWas)
{
    KALP20ResponseMessage own;
    // The arguments are the request ID 7 and the response code 0, which is written as "OK".
    ASSERT_NE(KALP20ResponseMessageConstruct(&own, 7, 0, Heap()), nullptr);
    const std::string head = kRoot + "<Response><RequestID>7</RequestID><ResponseCode>OK</ResponseCode>";

    KALP20UnbindUserResponse unbind;
    KALP20ResponseSelection unbindSel;
    ASSERT_NE(KALP20UnbindUserResponseConstructDefault(&unbind, Heap()), nullptr);
    ASSERT_NE(KALP20ResponseSelectionConstructUnbindUser(&unbindSel, &unbind, Heap()), nullptr);
    EXPECT_EQ(Reply(&own, &unbindSel), head + "<UnbindUser></UnbindUser></Response></Root>");

    KALP20BindUserResponseS0 bindContent;
    KALP20BindUserResponse bind;
    KALP20ResponseSelection bindSel;
    ASSERT_NE(KALP20BindUserResponseS0ConstructDefault(&bindContent, Heap()), nullptr);
    ASSERT_NE(KALP20BindUserResponseConstructDefault(&bind, Heap()), nullptr);
    ASSERT_NE(KALP20BindUserResponseSetContent(&bind, &bindContent), nullptr);
    ASSERT_NE(KALP20ResponseSelectionConstructBindUser(&bindSel, &bind, Heap()), nullptr);
    EXPECT_EQ(Reply(&own, &bindSel), head + "<BindUser></BindUser></Response></Root>");
    ASSERT_NE(KALP20BindUserResponseS0SetChallengeResponse(&bindContent, "a<&\"b"), nullptr);
    // A setter changes only the handle it is called on, so the new text has to be carried up by
    // hand: the content is set into `bind` again, and the selection is destructed and made anew
    // from `bind`.
    ASSERT_NE(KALP20BindUserResponseSetContent(&bind, &bindContent), nullptr);
    KALP20ResponseSelectionDestruct(&bindSel);
    ASSERT_NE(KALP20ResponseSelectionConstructBindUser(&bindSel, &bind, Heap()), nullptr);
    // The value a<&"b holds three characters that must come out escaped. The writer escapes the
    // quote too, although XML does not require that in element text.
    EXPECT_EQ(Reply(&own, &bindSel),
              head + "<BindUser><ChallengeResponse>a&lt;&amp;&quot;b</ChallengeResponse></BindUser></Response></Root>");

    // The bodies went into copies: the session's own response still has none.
    EXPECT_FALSE(KALP20ResponseMessageS0GetImpl_(&KALP20ResponseMessageGetImpl_(&own)->content)->presence[0] & 4u);
    EXPECT_EQ(Reply(&own, nullptr), head + "</Response></Root>");

    // Every reply is valid for xmllint against the schema's validation copy.
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("/usr/bin/xmllint"), "xmllint (Debian package libxml2-utils)");
    ZelTempDir dir("kalp20");
    const zeltest::ProgramResult copies = zeltest::RunProgram(
        {"/usr/bin/python3", ZEL_PORTAL_GENERATOR, "--validation-copies", ZEL_PORTAL_KALP20_SCHEMA, dir.Path("xsd")}, {},
        std::chrono::seconds(60));
    // Without the schema copies xmllint would fail for a reason that has nothing to do with the
    // replies, so the test stops here.
    ASSERT_EQ(copies.exitCode, 0);
    // --nonet keeps xmllint from fetching anything over the network, and --noout suppresses the
    // echo of the documents. The reply files are appended, so one run checks all three.
    std::vector<std::string> argv = {"/usr/bin/xmllint", "--noout", "--nonet", "--schema", dir.Path("xsd/kalp20.xsd")};
    const std::string replies[] = {Reply(&own, &unbindSel), Reply(&own, &bindSel), Reply(&own, nullptr)};
    for (std::size_t i = 0; i < std::size(replies); ++i) {
        const std::string path = dir.Path("r" + std::to_string(i) + ".xml");
        // The stream is a temporary that closes its file at the end of this statement, so the
        // reply is completely on disk before xmllint opens it. Binary mode keeps the bytes as they
        // were written.
        std::ofstream(path, std::ios::binary) << replies[i];
        argv.push_back(path);
    }
    EXPECT_EQ(zeltest::RunProgram(argv, {}, std::chrono::seconds(60)).exitCode, 0);

    KALP20ResponseSelectionDestruct(&bindSel);
    KALP20BindUserResponseDestruct(&bind);
    KALP20BindUserResponseS0Destruct(&bindContent);
    KALP20ResponseSelectionDestruct(&unbindSel);
    KALP20UnbindUserResponseDestruct(&unbind);
    KALP20ResponseMessageDestruct(&own);
}

struct Kinds {
    // 1 is a request, 2 a response and 3 an indication; 0 means that nothing was read.
    ZelUint32 message = 0;
    ZelUint32 inner = 0;  // the request's kind, or the indication's
    // The number of raw texts kept for elements the schema does not name, counted in the response
    // itself or in an indication's camera command. It stays 0 for a request, where ReadKinds does
    // not count them.
    ZelUint32 wildcards = 0;
    ZelUint32 camera = 0;  // an indication's camera command
};

// Returns false and leaves `k` untouched when the document does not parse. Otherwise it fills only
// the fields that belong to the kind of message found, so the caller must pass a fresh Kinds.
bool ReadKinds(const std::string &doc, Kinds *k)
{
    KALP20Message *m = KALP20RootCreateFromXml(doc.data(), doc.size(), Heap());
    if (m == nullptr) return false;
    const KALP20MessageSelection *sel = &KALP20MessageGetImpl_(m)->content;
    k->message = KALP20MessageSelectionGetChoice(sel);
    const auto *held = KALP20MessageSelectionGetImpl_(sel);
    // The choice tells which member of `value` is set, so it is tested before that member is read.
    // The same holds for the remote control further down.
    if (k->message == 1) {
        const auto *r = KALP20RequestMessageS0GetImpl_(&KALP20RequestMessageGetImpl_(&held->value.Request)->content);
        k->inner = KALP20RequestSelectionGetChoice(&r->RequestSelection);
    } else if (k->message == 2) {
        const auto *r = KALP20ResponseMessageS0GetImpl_(&KALP20ResponseMessageGetImpl_(&held->value.Response)->content);
        k->wildcards = static_cast<ZelUint32>(r->any.end - r->any.begin);
        // The response body is optional, and bit 4 of the presence word says whether there is one.
        // Without it the selection holds no choice to read, and the kind is reported as 0.
        k->inner = r->presence[0] & 4u ? KALP20ResponseSelectionGetChoice(&r->ResponseSelection) : 0;
    } else if (k->message == 3) {
        const auto *r = KALP20IndicationMessageS0GetImpl_(&KALP20IndicationMessageGetImpl_(&held->value.Indication)->content);
        k->inner = KALP20IndicationSelectionGetChoice(&r->IndicationSelection);
        if (k->inner == 1) {
            const auto *rc = KALP20RemoteControlIndicationS0GetImpl_(&KALP20RemoteControlIndicationGetImpl_(
                &KALP20IndicationSelectionGetImpl_(&r->IndicationSelection)->value.RemoteControl)->content);
            const auto *cmd = KALP20CameraCommandTypeS0GetImpl_(&KALP20CameraCommandTypeGetImpl_(&rc->CameraCommand)->content);
            k->camera = cmd->CameraContol;
            k->wildcards = static_cast<ZelUint32>(cmd->any.end - cmd->any.begin);
        }
    }
    // The results are plain numbers, so nothing in `k` refers to the message any more when it is
    // destroyed. The allocator must be the one it was parsed with.
    KALP20RootElementDestroy_(m, Heap());
    return true;
}

TEST_F(KALP20Messages, ReceivedDocumentsReadAsTheirMessageAndRequestKinds)
{
    const std::string six = "<Token>t</Token><Prefix>p</Prefix><FromUserName>u</FromUserName>"
                            "<FromExtNumber>1</FromExtNumber><ToExtension>2</ToExtension><EndpointGuid>g</EndpointGuid>";
    // Ends inside the open CameraCommand, so that the two cases using it differ only in how they
    // spell the element that follows.
    const std::string indication = "<Indication><SourceUri>s</SourceUri><DestinationUri>d</DestinationUri>"
                                   "<IndicationID>3</IndicationID><RemoteControl><CameraCommand>";
    struct Case {
        std::string body;
        bool parses;
        // In the order message, inner, wildcards, camera; a value left out is 0. So {3, 1, 0, 5}
        // is an indication with a remote control, no raw text, and ZoomIn, which reads as 5.
        Kinds kinds;
    } const cases[] = {
        {"<Request><RequestID>1</RequestID><JoinToLegacy>" + six + "</JoinToLegacy></Request>", true, {1, 10, 0}},
        {"<Request><RequestID>2</RequestID><BindUser><Challenge>c</Challenge></BindUser></Request>", true, {1, 1, 0}},
        {indication + "<CameraContol>ZoomIn</CameraContol></CameraCommand></RemoteControl></Indication>", true, {3, 1, 0, 5}},
        // A publication inside a response is no response body: it stays one raw text.
        {"<Response><RequestID>4</RequestID><ResponseCode>OK</ResponseCode><PublishCapabilities><ConferenceInfoUpdate>"
         "</ConferenceInfoUpdate></PublishCapabilities></Response>",
         true,
         {2, 0, 1}},
        // The camera command's element is spelled as the wire spells it: the full spelling is no
        // command, and the command's required action is missing: the document is refused.
        {indication + "<CameraControl>ZoomIn</CameraControl></CameraCommand></RemoteControl></Indication>", false,
         {3, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        Kinds k;
        ASSERT_EQ(ReadKinds(kRoot + c.body + "</Root>", &k), c.parses);
        // A refused document has no kinds to compare, so the ones given in its case are not looked
        // at.
        if (!c.parses) continue;
        EXPECT_EQ(k.message, c.kinds.message);
        EXPECT_EQ(k.inner, c.kinds.inner);
        EXPECT_EQ(k.wildcards, c.kinds.wildcards);
        EXPECT_EQ(k.camera, c.kinds.camera);
    }
}

}  // namespace
}  // namespace kalp20_messages_test
