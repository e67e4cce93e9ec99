// The call-control schema as the parser sees it and as the portal session builds with it: the
// descriptor records reached from "Root", a value-XML-value-XML fixpoint over every alternative
// and optional member, list growth, and refusing allocators under every create, constructor,
// setter, parse and writer.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/KALP20Xsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPortalUserText.h"
#include "common/ZelXsdCensus.h"
#include "common/ZelXsdNameHashes.h"

namespace kalp20_records_test {
namespace {

const std::string kNs = KALP20_NAMESPACE;

ZelAllocator *Heap() { return ZelAllocatorGetDefault(); }

class KALP20Records : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

std::string Document(const std::string &message) { return "<Root xmlns=\"" + kNs + "\">" + message + "</Root>"; }

// The text the root writer makes of the message; "!" when it fails.
std::string Written(const KALP20Message *m, ZelAllocator *allocator = Heap())
{
    ZelString out;
    if (ZelStringConstructDefault(&out, allocator) == nullptr) return "!";
    const bool ok = KALP20RootElementEncode(m, 0, &out);
    std::string text = ok ? zeltest::Str(&out) : "!";
    ZelStringDestruct(&out);
    return text;
}

// The text a message read from `doc` writes back; "" when it does not parse.
std::string Rewritten(const std::string &doc)
{
    KALP20Message *m = KALP20RootCreateFromXml(doc.data(), doc.size(), Heap());
    if (m == nullptr) return "";
    std::string text = Written(m);
    KALP20RootElementDestroy_(m, Heap());
    return text;
}

const std::string kChannel = "<MediaChannel><MediaType>Audio</MediaType><MediaSource>Local</MediaSource></MediaChannel>";
const std::string kOpen = "<x a=\"1\" xmlns=\"urn:x\">o<y></y></x>";
const std::string kSix = "<Token>t</Token><Prefix>p</Prefix><FromUserName>u</FromUserName><FromExtNumber>1</FromExtNumber>"
                         "<ToExtension>2</ToExtension><EndpointGuid>g</EndpointGuid>";

std::string Request(const std::string &alternative) { return "<Request><RequestID>9</RequestID>" + alternative + kOpen + "</Request>"; }

std::string Response(const std::string &alternative)
{
    return "<Response><RequestID>9</RequestID><ResponseCode>Error</ResponseCode><ReasonCode>r&lt;1</ReasonCode>"
           "<ReasonText>why &amp; so</ReasonText>" +
           alternative + kOpen + "</Response>";
}

// Every alternative of every choice, every optional member present, every open content filled,
// written as the writers write: read and written back, each is the text it was read from.
TEST_F(KALP20Records, EveryAlternativeAndOptionalMemberReadsAndWritesBackUnchanged)
{
    const std::vector<std::string> messages = {
        Request("<BindUser><Username>ann</Username><Challenge>c</Challenge><UserProfile><DisplayName>Ann</DisplayName>"
                "<Language>en</Language><BitrateLimits><BitrateLimit>" +
                kChannel + "<Bitrate>64</Bitrate></BitrateLimit><BitrateLimit>" + kChannel +
                "</BitrateLimit></BitrateLimits><DSCPValues><Signaling>1</Signaling><MediaVideo>2</MediaVideo>"
                "<MediaAudio>3</MediaAudio><MediaData>4</MediaData><OAM>4294967295</OAM></DSCPValues>" +
                kOpen + "</UserProfile>" + kOpen + "</BindUser>"),
        Request("<UnbindUser>" + kOpen + "</UnbindUser>"),
        Request("<MediaControl><Command>Pause</Command>" + kChannel +
                "<MediaChannel><MediaType>Recording</MediaType><MediaSource>Remote</MediaSource>" + kOpen +
                "</MediaChannel>" + kOpen + "</MediaControl>"),
        Request("<Keypress><KeyExtension>Remote</KeyExtension><KeyCode>35</KeyCode>" + kOpen + "</Keypress>"),
        Request("<EventNotify><ResourceIdentifer>res</ResourceIdentifer><FeccEndpointUpdate><FeccEndpointUri>a</FeccEndpointUri>"
                "<FeccEndpointUri>b</FeccEndpointUri></FeccEndpointUpdate>" +
                kOpen + "</EventNotify>"),
        Request("<EventNotify><ConferenceInfoUpdate><Recording>true</Recording><Webcasting>false</Webcasting>"
                "</ConferenceInfoUpdate></EventNotify>"),
        Request("<EventSubscribe><EventType>FeccEndpointUpdate</EventType><ResourceIdentifer>res</ResourceIdentifer>"
                "<Subscribe>false</Subscribe>" +
                kOpen + "</EventSubscribe>"),
        Request("<PublishCapabilities><ControllableCameraCapability><ControllableCamera><CameraIdentifier>c1</CameraIdentifier>" +
                kOpen + "</ControllableCamera><ControllableCamera><CameraIdentifier>c2</CameraIdentifier></ControllableCamera>" +
                kOpen + "</ControllableCameraCapability>" + kOpen + "</PublishCapabilities>"),
        Request("<PublishCapabilities><ConferenceInfoUpdate><Webcasting>true</Webcasting></ConferenceInfoUpdate></PublishCapabilities>"),
        Request("<ServerEventNotify><ServerConferenceInfoUpdate><FullInfo>true</FullInfo><RecordersAdded>false</RecordersAdded>"
                "<RecorderCount>2</RecorderCount><WebcastersAdded>true</WebcastersAdded><WebcastCount>3</WebcastCount>"
                "</ServerConferenceInfoUpdate>" +
                kOpen + "</ServerEventNotify>"),
        Request("<LectureMode><LectureStatusUpdate muteAudio=\"true\"><Lecture>true</Lecture>"
                "<PresenterParticipantId>p7</PresenterParticipantId>" +
                kOpen + "</LectureStatusUpdate>" + kOpen + "</LectureMode>"),
        Request("<LectureMode><UserStatusUpdate><HandDismissedNotification><Description>d</Description>" + kOpen +
                "</HandDismissedNotification>" + kOpen + "</UserStatusUpdate></LectureMode>"),
        Request("<JoinToLegacy>" + kSix + kOpen + "</JoinToLegacy>"),
        Response("<BindUser><ChallengeResponse>cr</ChallengeResponse>" + kOpen + "</BindUser>"),
        Response("<UnbindUser>" + kOpen + "</UnbindUser>"),
        Response("<MediaControl>" + kOpen + "</MediaControl>"),
        Response("<Keypress></Keypress>"),
        Response("<EventNotify></EventNotify>"),
        Response("<EventSubscribe></EventSubscribe>"),
        Response("<EndpointCapabilities>" + kOpen + "</EndpointCapabilities>"),
        Response("<ServerEventNotifyResponse></ServerEventNotifyResponse>"),
        Response("<LectureMode></LectureMode>"),
        Response("<JoinToLegacy>" + kOpen + "</JoinToLegacy>"),
        Response(""),
        "<Indication><SourceUri>s</SourceUri><DestinationUri>d</DestinationUri><IndicationID>4</IndicationID><RemoteControl>"
        "<CameraCommand><CameraContol>ViscaCommand</CameraContol><CameraCommandId>7</CameraCommandId>"
        "<CameraCommandData>8101</CameraCommandData>" +
            kOpen + "</CameraCommand></RemoteControl>" + kOpen + "</Indication>",
        "<Extension>" + kOpen + kOpen + "</Extension>",
        "<Extension></Extension>",
    };
    for (const std::string &message : messages) {
        const std::string doc = Document(message);
        SCOPED_TRACE(doc);
        const std::string once = Rewritten(doc);
        EXPECT_EQ(once, doc);
        EXPECT_EQ(Rewritten(once), once);
    }
    // A root that carries none of its four messages lacks its required content.
    EXPECT_EQ(Rewritten(Document("")), "");
}

TEST_F(KALP20Records, TheParseEntryNeedsTextAndAnAllocatorAndTheRootElement)
{
    const std::string doc = Document("<Extension></Extension>");
    EXPECT_EQ(KALP20RootCreateFromXml(nullptr, 0, Heap()), nullptr);
    EXPECT_EQ(KALP20RootCreateFromXml(doc.data(), doc.size(), nullptr), nullptr);
    // A request alone is no call-control document: the schema has one document element.
    const std::string alone = "<BindUser xmlns=\"" + kNs + "\"></BindUser>";
    EXPECT_EQ(KALP20RootCreateFromXml(alone.data(), alone.size(), Heap()), nullptr);
    // The length bounds the text.
    KALP20Message *m = KALP20RootCreateFromXml(doc.data(), doc.size(), Heap());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(KALP20MessageSelectionGetChoice(&KALP20MessageGetImpl_(m)->content), 4u);
    KALP20RootElementDestroy_(m, Heap());
    EXPECT_EQ(KALP20RootCreateFromXml(doc.data(), doc.size() - 1, Heap()), nullptr);
}

// The records reached from "Root": the schema's 40 complex types and 7 enumerations, its seven
// choices, one document element, each declaration matched by local name and carrying the hash of
// its name as python computes it.
TEST(KALP20Descriptors, TheSchemaHasItsRecordsOnceEachWithTheirNameHashes)
{
    ASSERT_EQ(KALP20Schema.elements[0], &KALP20RootElementParticle);
    EXPECT_EQ(KALP20Schema.elements[1], nullptr);
    zeltest::XsdCensus c(kNs, 0);
    c.Global(&KALP20RootElementParticle);
    EXPECT_EQ(c.complexTypes.size(), 40u);
    EXPECT_EQ(c.enumTypes.size(), 7u);
    EXPECT_EQ(c.globalElements.size(), 1u);
    EXPECT_EQ(c.choices, 7);
    EXPECT_EQ(c.badDeclarations, 0);
    EXPECT_TRUE(c.names.count("CameraContol") && c.names.count("ResourceIdentifer") && !c.names.count("CameraControl"));
    const auto elements = zeltest::XsdElements(KALP20Schema);
    EXPECT_EQ(elements.at("Root").hash, 0x002EDE04u);
    EXPECT_EQ(elements.at("MediaType").hash, 0x4D1FC9C2u);
    EXPECT_EQ(elements.at("OAM").hash, 0x000158BDu);
    zeltest::ExpectPythonNameHashes(elements);
    // The one attribute: unqualified "muteAudio" of the lecture status.
    const ZelXsdParticle *attrs = KALP20LectureStatusUpdateTypeTypeRef.complex->attributes;
    ASSERT_NE(attrs, nullptr);
    const ZelXsdAttributeSet *set = attrs->attributesCell->attributes;
    ASSERT_EQ(set->count, 1u);
    EXPECT_EQ(set->anyAttribute, 0u);
    EXPECT_EQ(std::string(set->uses[0]->declaration->name), "muteAudio");
    EXPECT_EQ(set->uses[0]->declaration->hash, ZelXsdHash("muteAudio"));
}

// A repeated complex member gathers its values in a list that grows to room for 2, then 4, each
// value shared; a refused growth leaves the list as it was.
TEST(KALP20Descriptors, RepeatedMembersGrowTheirListTwoThenFour)
{
    const ZelXsdParticle *p = KALP20MediaControlRequestTypeRef.complex->content->groupCell->compositor->particles[1];
    ASSERT_EQ(std::string(p->element->name), "MediaChannel");
    ASSERT_EQ(p->maxOccurs, ZEL_XSD_UNBOUNDED);
    ZelLedgerAllocator ledger;
    auto *list = static_cast<ZelVector_KALP20MediaChannelType *>(p->create(ledger.get()));
    ASSERT_NE(list, nullptr);
    KALP20MediaChannelType channel;
    ASSERT_NE(KALP20MediaChannelTypeConstructDefault(&channel, ledger.get()), nullptr);
    const ZelSizeT capacity[] = {2, 2, 4, 4};
    for (ZelSizeT n = 0; n < 4; ++n) {
        ASSERT_TRUE(p->assign(list, &channel)) << n;
        EXPECT_EQ(ZelVector_KALP20MediaChannelTypeCapacity(list), capacity[n]) << n;
    }
    ledger.refuseAll();
    EXPECT_FALSE(p->assign(list, &channel));
    EXPECT_EQ(ZelVector_KALP20MediaChannelTypeSize(list), 4u);
    ledger.refuseNone();
    p->destroy(list, ledger.get());
    KALP20MediaChannelTypeDestruct(&channel);
}

// Every create of the schema's records (types, groups, particles, the attribute set and its use)
// under allocators that refuse each request in turn gives a value or null and leaves nothing.
TEST(KALP20Descriptors, EveryCreateGivesBackWhatItTookWhenAnAllocationIsRefused)
{
    zeltest::XsdCensus c(kNs, 0);
    c.Global(&KALP20RootElementParticle);
    std::vector<std::pair<ZelXsdCreateFn, ZelXsdDestroyFn>> creates;
    for (const auto *set : {&c.globalParticles, &c.groupParticles, &c.nestedGroupParticles, &c.localParticles, &c.wildcardParticles})
        for (const void *p : *set) creates.emplace_back(static_cast<const ZelXsdParticle *>(p)->create, static_cast<const ZelXsdParticle *>(p)->destroy);
    for (const void *t : c.complexTypes) creates.emplace_back(static_cast<const ZelXsdComplexType *>(t)->create, static_cast<const ZelXsdComplexType *>(t)->destroy);
    for (const void *t : c.enumTypes) creates.emplace_back(static_cast<const ZelXsdSimpleType *>(t)->create, static_cast<const ZelXsdSimpleType *>(t)->destroy);
    for (const void *g : c.groups) creates.emplace_back(static_cast<const ZelXsdCompositor *>(g)->create, static_cast<const ZelXsdCompositor *>(g)->destroy);
    const ZelXsdAttributeSet *set = KALP20LectureStatusUpdateTypeTypeRef.complex->attributes->attributesCell->attributes;
    creates.emplace_back(set->create, set->destroy);
    creates.emplace_back(set->uses[0]->create, set->uses[0]->destroy);
    for (const auto &fns : creates) {
        ASSERT_NE(fns.first, nullptr);
        ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            void *value = fns.first(ledger.get());
            if (value != nullptr) fns.second(value, ledger.get());
        });
    }
}

const std::string kBindRequest = Document(
    Request("<BindUser><Username>ann</Username><Challenge>c</Challenge><UserProfile><DisplayName>Ann</DisplayName>"
            "<BitrateLimits><BitrateLimit>" +
            kChannel + "<Bitrate>64</Bitrate></BitrateLimit></BitrateLimits></UserProfile></BindUser>"));

// A parse and a write under refusing allocators: a message or null, true or false, and nothing
// left behind either way; a write that succeeds is the whole document.
TEST_F(KALP20Records, RefusedAllocationsInParsingAndWritingLeaveNothingBehind)
{
    const std::string expected = Rewritten(kBindRequest);
    ASSERT_FALSE(expected.empty());
    std::size_t parsed = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        KALP20Message *m = KALP20RootCreateFromXml(kBindRequest.data(), kBindRequest.size(), ledger.get());
        if (m == nullptr) return;
        ++parsed;
        KALP20RootElementDestroy_(m, ledger.get());
    });
    EXPECT_EQ(parsed, 1u);
    KALP20Message *m = KALP20RootCreateFromXml(kBindRequest.data(), kBindRequest.size(), Heap());
    ASSERT_NE(m, nullptr);
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        const std::string text = Written(m, ledger.get());
        EXPECT_TRUE(text == "!" || text == expected);
    });
    KALP20RootElementDestroy_(m, Heap());
}

// The session's answer built under refusing allocators: every constructor gives null with the
// handle holding nothing, and a setter that cannot make its record private gives null and leaves
// both handles as they were.
TEST_F(KALP20Records, RefusedAllocationsInConstructorsSettersAndCopiesLeaveTheOldValue)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        KALP20ResponseMessage response;
        if (KALP20ResponseMessageConstruct(&response, 7, 0, ledger.get()) == nullptr) {
            EXPECT_EQ(response.sp.ref, nullptr);
            return;
        }
        KALP20MessageSelection kind;
        if (KALP20MessageSelectionConstructResponse(&kind, &response, ledger.get()) == nullptr) {
            KALP20ResponseMessageDestruct(&response);
            return;
        }
        KALP20Message message;
        if (KALP20MessageConstruct(&message, &kind, ledger.get()) == nullptr) {
            EXPECT_EQ(message.sp.ref, nullptr);
        } else {
            const std::string before = Written(&message);
            // The response is shared with the selection: setting a member must copy it first.
            KALP20ResponseMessage copy;
            KALP20ResponseMessageConstructCopy(&copy, &response);
            if (KALP20ResponseMessageSetReasonText(&copy, "busy") == nullptr) {
                EXPECT_EQ(Written(&message), before);
                EXPECT_FALSE(KALP20ResponseMessageS0GetImpl_(&KALP20ResponseMessageGetImpl_(&copy)->content)->presence[0] & 2u);
            }
            EXPECT_EQ(Written(&message), before);
            KALP20ResponseMessageDestruct(&copy);
            if (KALP20ResponseMessageUnshare_(&response)) EXPECT_EQ(Written(&message), before);
            KALP20MessageDestruct(&message);
        }
        KALP20MessageSelectionDestruct(&kind);
        KALP20ResponseMessageDestruct(&response);
    });
}

} // namespace
} // namespace kalp20_records_test
