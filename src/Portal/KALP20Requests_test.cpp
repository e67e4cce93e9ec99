// Call-control binding requests read and written: the members the portal session reads straight
// from the records (their order and presence bits pinned), the enumeration texts matched exactly,
// the writers' namespace rule, the DSCP defaults and open content kept raw.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/KALP20Xsd.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPortalUserText.h"

namespace kalp20_requests_test {
namespace {

const std::string kNs = KALP20_NAMESPACE;
const std::string kDecl = " xmlns=\"" + kNs + "\"";

ZelAllocator *Heap() { return ZelAllocatorGetDefault(); }

// The portal session reads these records without accessors.
static_assert(offsetof(KALP20BindUserRequestS0Impl, Username) < offsetof(KALP20BindUserRequestS0Impl, Challenge));
static_assert(offsetof(KALP20BindUserRequestS0Impl, Challenge) < offsetof(KALP20BindUserRequestS0Impl, UserProfile));
static_assert(offsetof(KALP20BindUserRequestS0Impl, UserProfile) < offsetof(KALP20BindUserRequestS0Impl, any));
static_assert(offsetof(KALP20BindUserRequestS0Impl, any) < offsetof(KALP20BindUserRequestS0Impl, allocator));
static_assert(offsetof(KALP20BindUserRequestS0Impl, allocator) < offsetof(KALP20BindUserRequestS0Impl, presence));
static_assert(offsetof(KALP20MediaChannelTypeS0Impl, MediaType) < offsetof(KALP20MediaChannelTypeS0Impl, MediaSource));
static_assert(offsetof(KALP20MediaChannelTypeS0Impl, MediaSource) < offsetof(KALP20MediaChannelTypeS0Impl, any));
static_assert(offsetof(KALP20MediaControlRequestS0Impl, Command) < offsetof(KALP20MediaControlRequestS0Impl, MediaChannel));
static_assert(offsetof(KALP20MediaControlRequestS0Impl, MediaChannel) < offsetof(KALP20MediaControlRequestS0Impl, any));
static_assert(offsetof(KALP20RequestMessageS0Impl, RequestID) < offsetof(KALP20RequestMessageS0Impl, RequestSelection));
static_assert(offsetof(KALP20RequestMessageS0Impl, RequestSelection) < offsetof(KALP20RequestMessageS0Impl, any));
static_assert(offsetof(KALP20RequestSelectionImpl, choice) == 0);

class KALP20Requests : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

// A request read as the portal session reads it: the alternative of a "Request" inside a "Root"
// document, held while the message lives; null when the document does not parse.
template <class T>
class Request {
public:
    explicit Request(const std::string &alternative)
    {
        const std::string doc = "<Root" + kDecl + "><Request><RequestID>1</RequestID>" + alternative + "</Request></Root>";
        message_ = KALP20RootCreateFromXml(doc.data(), doc.size(), Heap());
        if (message_ == nullptr) return;
        const auto *kind = KALP20MessageSelectionGetImpl_(&KALP20MessageGetImpl_(message_)->content);
        if (kind->choice != 1) return;
        const auto *r = KALP20RequestMessageS0GetImpl_(&KALP20RequestMessageGetImpl_(&kind->value.Request)->content);
        const auto *held = KALP20RequestSelectionGetImpl_(&r->RequestSelection);
        // Every alternative's handle starts where the others do.
        if (held->choice != 0) value_ = reinterpret_cast<const T *>(&held->value);
    }
    ~Request()
    {
        if (message_ != nullptr) KALP20RootElementDestroy_(message_, Heap());
    }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;
    const T *get() const { return value_; }

private:
    KALP20Message *message_ = nullptr;
    const T *value_ = nullptr;
};

const KALP20BindUserRequestS0Impl *Members(const KALP20BindUserRequest *r)
{
    return KALP20BindUserRequestS0GetImpl_(&KALP20BindUserRequestGetImpl_(r)->content);
}

TEST_F(KALP20Requests, BindUserChallengeIsReadAtItsPresenceBitAndWrittenBackUnchanged)
{
    struct Case {
        const char *members;
        bool challenge;
        const char *text;
    } const cases[] = {
        {"<Username>ann</Username><Challenge>c&amp;1&lt;</Challenge>", true, "c&1<"},
        {"<Username>ann</Username>", false, ""},
        {"<Challenge></Challenge><UserProfile><DisplayName>A</DisplayName></UserProfile><x xmlns=\"urn:x\">1</x>",
         true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.members);
        const std::string doc = "<BindUser" + kDecl + ">" + c.members + "</BindUser>";
        Request<KALP20BindUserRequest> held(doc);
        const KALP20BindUserRequest *r = held.get();
        ASSERT_NE(r, nullptr);
        const KALP20BindUserRequestS0Impl *m = Members(r);
        EXPECT_EQ((m->presence[0] >> 1 & 1) != 0, c.challenge);
        if (c.challenge) EXPECT_EQ(zeltest::Str(&m->Challenge), c.text);
        ZelString out;
        ZelStringConstructDefault(&out, Heap());
        ASSERT_TRUE(KALP20BindUserRequestEncode(r, "BindUser", "", kNs.c_str(), "", 0, &out));
        EXPECT_EQ(zeltest::Str(&out), doc);
        ZelStringDestruct(&out);
    }
}

TEST_F(KALP20Requests, MediaTypeTextsMatchOnlyExactly)
{
    struct Case {
        const char *text;
        ZelUint32 number;
    } const cases[] = {{"Audio", 1}, {"audio", 9}, {" Audio", 9}, {"AUDIO", 9}, {"Recording", 4}, {"None", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        KALP20MediaType value = 9;
        ZelString text;
        ZelStringConstructCStr(&text, c.text, Heap());
        KALP20MediaTypeConvXml2C(&value, &text);
        EXPECT_EQ(value, c.number);
        ZelStringDestruct(&text);
    }
    // A number past the table is written as an element with empty content, and reported written.
    KALP20MediaType seven = 7;
    ZelString out;
    ZelStringConstructDefault(&out, Heap());
    ASSERT_TRUE(KALP20MediaTypeEncode(&seven, "MediaType", "", kNs.c_str(), kNs.c_str(), 0, &out));
    EXPECT_EQ(zeltest::Str(&out), "<MediaType></MediaType>");
    ZelStringDestruct(&out);
}

TEST_F(KALP20Requests, DefaultDscpValuesAreFiveZerosInOrderAndOnlyTheFirstElementDeclaresTheNamespace)
{
    KALP20DSCPValueSet d;
    ASSERT_NE(KALP20DSCPValueSetConstructDefault(&d, Heap()), nullptr);
    const std::string five = "<Signaling>0</Signaling><MediaVideo>0</MediaVideo><MediaAudio>0</MediaAudio>"
                             "<MediaData>0</MediaData><OAM>0</OAM>";
    EXPECT_EQ(zeltest::PortalWrite(KALP20DSCPValueSetEncode, &d, "DSCPValues", kNs.c_str(), ""),
              "<DSCPValues" + kDecl + ">" + five + "</DSCPValues>");
    EXPECT_EQ(zeltest::PortalWrite(KALP20DSCPValueSetEncode, &d, "DSCPValues", kNs.c_str(), kNs.c_str()),
              "<DSCPValues>" + five + "</DSCPValues>");
    KALP20DSCPValueSetDestruct(&d);
}

TEST_F(KALP20Requests, UnbindUserWithoutContentIsAnEmptyPairOfTagsAndKeepsOpenContentRaw)
{
    KALP20UnbindUserRequest u;
    ASSERT_NE(KALP20UnbindUserRequestConstructDefault(&u, Heap()), nullptr);
    EXPECT_EQ(zeltest::PortalWrite(KALP20UnbindUserRequestEncode, &u, "UnbindUser", kNs.c_str(), kNs.c_str()),
              "<UnbindUser></UnbindUser>");
    KALP20UnbindUserRequestDestruct(&u);

    const std::string doc = "<UnbindUser" + kDecl + "><a k=\"v\" xmlns=\"urn:x\">t<b></b></a></UnbindUser>";
    Request<KALP20UnbindUserRequest> held(doc);
    const KALP20UnbindUserRequest *r = held.get();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(zeltest::PortalWrite(KALP20UnbindUserRequestEncode, r, "UnbindUser", kNs.c_str(), ""), doc);
}

template <class T>
std::string Written(ZelBool (*encode)(const T *, const char *, const char *, const char *, const char *, ZelUint32,
                                      ZelString *),
                    const T *value, const char *name)
{
    return zeltest::PortalWrite(encode, value, name, kNs.c_str(), "");
}

TEST_F(KALP20Requests, MediaControlCommandAndChannelsReadAsTheirNumbers)
{
    const std::string two = "<MediaControl" + kDecl +
                            "><Command>Mute</Command>"
                            "<MediaChannel><MediaType>Audio</MediaType><MediaSource>Local</MediaSource></MediaChannel>"
                            "<MediaChannel><MediaType>Video</MediaType><MediaSource>Remote</MediaSource></MediaChannel>"
                            "</MediaControl>";
    Request<KALP20MediaControlRequest> held(two);
    const KALP20MediaControlRequest *r = held.get();
    ASSERT_NE(r, nullptr);
    const auto *m = KALP20MediaControlRequestS0GetImpl_(&KALP20MediaControlRequestGetImpl_(r)->content);
    EXPECT_EQ(m->Command, 1u);
    ASSERT_EQ(m->MediaChannel.end - m->MediaChannel.begin, 2);
    const ZelUint32 types[] = {1, 2}, sources[] = {1, 2};
    for (int i = 0; i < 2; ++i) {
        const auto *c = KALP20MediaChannelTypeS0GetImpl_(&KALP20MediaChannelTypeGetImpl_(&m->MediaChannel.begin[i])->content);
        EXPECT_EQ(c->MediaType, types[i]);
        EXPECT_EQ(c->MediaSource, sources[i]);
    }
    EXPECT_EQ(Written(KALP20MediaControlRequestEncode, r, "MediaControl"), two);

    // Without channels the request lacks its one required list: it is refused.
    const std::string none = "<MediaControl" + kDecl + "><Command>Unpause</Command></MediaControl>";
    Request<KALP20MediaControlRequest> noneHeld(none);
    EXPECT_EQ(noneHeld.get(), nullptr);
}

TEST_F(KALP20Requests, EventNotificationKeepsItsAlternativeAndTheMisspelledResourceName)
{
    struct Case {
        const char *content;
        ZelUint32 choice;
    } const cases[] = {
        {"<ResourceIdentifer>r</ResourceIdentifer><FeccEndpointUpdate><FeccEndpointUri>a</FeccEndpointUri>"
         "<FeccEndpointUri>b</FeccEndpointUri></FeccEndpointUpdate>",
         1},
        {"<ConferenceInfoUpdate><Recording>true</Recording></ConferenceInfoUpdate>", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        const std::string doc = "<EventNotify" + kDecl + ">" + c.content + "</EventNotify>";
        Request<KALP20EventNotifyRequest> held(doc);
        const KALP20EventNotifyRequest *r = held.get();
        ASSERT_NE(r, nullptr);
        const auto *m = KALP20EventNotifyRequestS0GetImpl_(&KALP20EventNotifyRequestGetImpl_(r)->content);
        EXPECT_EQ(KALP20EventNotifyRequestSelectionGetChoice(&m->EventNotifyRequestSelection), c.choice);
        EXPECT_EQ(Written(KALP20EventNotifyRequestEncode, r, "EventNotify"), doc);
    }
    // The fully spelled name is no member of the notification, and only the wildcard after the
    // required alternative could take it: the notification is refused.
    const std::string spelled = "<EventNotify" + kDecl + "><ResourceIdentifier>r</ResourceIdentifier>"
                                "<ConferenceInfoUpdate></ConferenceInfoUpdate></EventNotify>";
    Request<KALP20EventNotifyRequest> spelledHeld(spelled);
    EXPECT_EQ(spelledHeld.get(), nullptr);
    // After the alternative, the wildcard keeps it.
    const std::string after = "<EventNotify" + kDecl + "><ConferenceInfoUpdate></ConferenceInfoUpdate>"
                              "<ResourceIdentifier>r</ResourceIdentifier></EventNotify>";
    Request<KALP20EventNotifyRequest> afterHeld(after);
    ASSERT_NE(afterHeld.get(), nullptr);
    EXPECT_EQ(Written(KALP20EventNotifyRequestEncode, afterHeld.get(), "EventNotify"),
              "<EventNotify" + kDecl + "><ConferenceInfoUpdate></ConferenceInfoUpdate><ResourceIdentifier" + kDecl +
                  ">r</ResourceIdentifier></EventNotify>");
}

TEST_F(KALP20Requests, KeypressAndSubscriptionWriteOnlyTheirPresentMembers)
{
    KALP20KeypressRequest k;
    ASSERT_NE(KALP20KeypressRequestConstructDefault(&k, Heap()), nullptr);
    EXPECT_EQ(Written(KALP20KeypressRequestEncode, &k, "Keypress"),
              "<Keypress" + kDecl + "><KeyCode>0</KeyCode></Keypress>");
    KALP20KeypressRequestDestruct(&k);

    const std::string doc = "<EventSubscribe" + kDecl +
                            "><EventType>ConferenceInfoUpdate</EventType><Subscribe>TRUE</Subscribe></EventSubscribe>";
    Request<KALP20EventSubscribeRequest> held(doc);
    const KALP20EventSubscribeRequest *s = held.get();
    ASSERT_NE(s, nullptr);
    const auto *m = KALP20EventSubscribeRequestS0GetImpl_(&KALP20EventSubscribeRequestGetImpl_(s)->content);
    EXPECT_EQ(m->EventType, 2u);
    EXPECT_TRUE(m->Subscribe);
    EXPECT_EQ(Written(KALP20EventSubscribeRequestEncode, s, "EventSubscribe"),
              "<EventSubscribe" + kDecl +
                  "><EventType>ConferenceInfoUpdate</EventType><Subscribe>true</Subscribe></EventSubscribe>");
}

TEST_F(KALP20Requests, LectureStatusReadsMuteAudioAndRefusesAnUnknownAttribute)
{
    struct Case {
        const char *attribute;
        bool present;
        bool mute;
    } const cases[] = {
        {"", false, false},
        {" muteAudio=\"true\"", true, true},
        {" muteAudio=\"TRUE\"", true, true},
        {" muteAudio=\"false\"", true, false},
        {" muteAudio=\"1\"", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attribute);
        const std::string doc = "<LectureMode" + kDecl + "><LectureStatusUpdate" + c.attribute +
                                "><Lecture>true</Lecture></LectureStatusUpdate></LectureMode>";
        Request<KALP20LectureModeRequest> held(doc);
        const KALP20LectureModeRequest *r = held.get();
        ASSERT_NE(r, nullptr);
        const auto *m = KALP20LectureModeRequestS0GetImpl_(&KALP20LectureModeRequestGetImpl_(r)->content);
        const auto &sel = m->LectureModeRequestSelection;
        ASSERT_EQ(KALP20LectureModeRequestSelectionGetChoice(&sel), 1u);
        const auto *update = &KALP20LectureModeRequestSelectionGetImpl_(&sel)->value.LectureStatusUpdate;
        const auto *attrs = KALP20LectureStatusUpdateTypeAttrsGetImpl_(&KALP20LectureStatusUpdateTypeGetImpl_(update)->attributes);
        EXPECT_EQ((attrs->presence[0] & 1u) != 0, c.present);
        if (c.present) EXPECT_EQ(attrs->muteAudio != 0, c.mute);
    }
    ZelLogCapture log;
    EXPECT_EQ(Request<KALP20LectureModeRequest>("<LectureMode><LectureStatusUpdate mute=\"true\"></LectureStatusUpdate></LectureMode>")
                  .get(),
              nullptr);
    EXPECT_EQ(log.Count("Attribute [mute=true] not found."), 1u);
}

TEST_F(KALP20Requests, LegacyJoinKeepsItsSixTextsInTheirOwnSequence)
{
    const std::string six = "<Token>t</Token><Prefix>p</Prefix><FromUserName>u</FromUserName>"
                            "<FromExtNumber>1</FromExtNumber><ToExtension>2</ToExtension><EndpointGuid>g</EndpointGuid>";
    const std::string doc = "<JoinToLegacy" + kDecl + ">" + six + "</JoinToLegacy>";
    Request<KALP20JoinToLegacyRequest> held(doc);
    const KALP20JoinToLegacyRequest *r = held.get();
    ASSERT_NE(r, nullptr);
    const auto *m = KALP20JoinToLegacyRequestS0GetImpl_(&KALP20JoinToLegacyRequestGetImpl_(r)->content);
    const auto *texts = KALP20JoinToLegacyRequestS0S0GetImpl_(&m->S0);
    EXPECT_EQ(zeltest::Str(&texts->Token), "t");
    EXPECT_EQ(zeltest::Str(&texts->EndpointGuid), "g");
    EXPECT_EQ(Written(KALP20JoinToLegacyRequestEncode, r, "JoinToLegacy"), doc);
}

}  // namespace
}  // namespace kalp20_requests_test
