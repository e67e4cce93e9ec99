// Conference messages: the exact documents the system writes, what it reads back from documents
// written by another writer (python3 xml.etree, checked by xmllint against the schema's copy),
// the descriptor records, and failures that leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ConferenceServer/ConfMsg/ZelCsConfMsgInternal.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"
#include "common/ZelXmllint.h"
#include "common/ZelXsdNameHashes.h"

namespace csconfmsg_test {
namespace {

// Checks the conference message functions against exact documents, malformed input and allocators
// that refuse. The writing tests build a message with TextMessage or the parser's own
// constructors, turn it into a string with Encode and compare that with text wrapped by Doc. The
// reading tests hand such text to Decoded, which owns the result and opens its nested records. The
// fixture tests share one temporary directory, filled by two python runs before the first of them
// starts. A global environment initializes the module ahead of the tests, because the log category
// and the XML runtime come up there.
const std::string kNs = ZELCSCONFMSGPARSER_NAMESPACE;

// Brackets the whole test run with one initialize and one uninitialize. A test that ran outside
// this pair would have no registered log category, so the category comparison in the refusal test
// depends on it.
class ConfMsgModule : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ZelCsConfMsgInitialize()); }
    void TearDown() override { ZelCsConfMsgUninitialize(); }
};
// Registered while the program's static objects are built, hence before the tests start.
// GoogleTest takes ownership of the environment and deletes it, so nothing here may free it.
const auto *const kModule = ::testing::AddGlobalTestEnvironment(new ConfMsgModule);

// Goes by buf and size, so the text needs no terminator. A string without storage has a null buf
// and gives an empty result, which keeps std::string from being built on a null pointer.
std::string Str(const ZelString *s) { return s->buf != nullptr ? std::string(s->buf, s->size) : std::string(); }

// The document of a message, or "<failed>".
std::string Encode(const ZelCsConfMsgParserMessage *m)
{
    ZelString out;
    // A failed encode leaves no constructed string, so out is not destructed on this path. The
    // marker cannot be mistaken for a document, so a comparison in the caller fails and shows it.
    if (ZelCsConfMsgEncodeToXml(&out, m) == nullptr) return "<failed>";
    std::string text = Str(&out);
    ZelStringDestruct(&out);
    return text;
}

// Wraps the inner elements in the root element with the schema's namespace as the default one. The
// inner text goes in as it stands, so a caller must escape it already, or leave it broken on
// purpose.
std::string Doc(const std::string &inner)
{
    return "<ConfMsgMessage xmlns=\"" + kNs + "\">" + inner + "</ConfMsgMessage>";
}

// Owns one decoded message for the length of a test. Decoding may give null, so a test must check
// m before it calls choice() or content(), both of which dereference it. Copying is deleted
// because two holders would destroy the same message.
struct Decoded {
    ZelCsConfMsgParserMessage *m = nullptr;
    explicit Decoded(const std::string &text) : m(ZelCsConfMsgDecodeFromXml(text.data(), text.size())) {}
    ~Decoded() { ZelCsConfMsgParserMessageDestroy(m); }
    Decoded(const Decoded &) = delete;
    Decoded &operator=(const Decoded &) = delete;
    // Walks from the message's implementation to its content record and from there to the chosen
    // alternative. The pointer is borrowed from m and ends with this object. Which member of value
    // may be read depends on the kind, so tests compare ZelCsConfMsgGetKind first.
    const ZelCsConfMsgParserMsgImpl *choice() const
    {
        auto *impl = ZelCsConfMsgParserMessageGetImpl_(m);
        return ZelCsConfMsgParserMsgGetImpl_(&ZelCsConfMsgParserMessageS0GetImpl_(&impl->content)->Msg);
    }
    const ZelCsConfMsgParserMessageS0Impl *content() const
    {
        return ZelCsConfMsgParserMessageS0GetImpl_(&ZelCsConfMsgParserMessageGetImpl_(m)->content);
    }
};

// Builds a text message in place through the public constructor and remembers whether that worked.
// When ok is false, m was not constructed, and the destructor must leave it alone.
struct TextMessage {
    ZelCsConfMsgParserMessage m;
    bool ok;
    TextMessage(ZelUint id, const std::string &text, ZelBool broadcast)
    {
        ZelString s;
        // The explicit length carries empty text and control characters through unchanged. Text
        // longer than a ZelUint can count would be cut by the cast, which the short texts here do
        // not reach.
        ZelStringConstructCStrLen(&s, text.data(), ZelUint(text.size()), ZelAllocatorGetDefault());
        ok = ZelCsConfMsgConstructText(&m, id, &s, broadcast) != nullptr;
        // The source string goes away before the message is first used, so a message that merely
        // pointed at the caller's string would show up in the tests that follow.
        ZelStringDestruct(&s);
    }
    ~TextMessage()
    {
        if (ok) ZelCsConfMsgParserMessageDestruct(&m);
    }
};

// Pins the output byte for byte, then decodes the same bytes and compares the values. In text, a
// quote becomes &quot;, while an apostrophe and a lone > stay as they are. The > is escaped just
// where it would end "]]>": "x]]>y]]z>" becomes "x]]&gt;y]]z>", because "]]z>" is not that
// sequence. The id 4294967295 is the largest 32-bit value and must come out unsigned.
TEST(ConfMsgWrite, TextMessagesComeOutExactlyAndReadBack)
{
    struct Case {
        ZelUint id;
        std::string text;
        ZelBool broadcast;
        std::string written; // the TextMsg's content
    } cases[] = {
        {7, "hi", 1, "<Text>hi</Text><Broadcast>true</Broadcast>"},
        {8, "private", 0, "<Text>private</Text>"},
        {9, "a\"b&c<d>e'f", 1, "<Text>a&quot;b&amp;c&lt;d>e'f</Text><Broadcast>true</Broadcast>"},
        {10, "x]]>y]]z>", 0, "<Text>x]]&gt;y]]z></Text>"},
        {4294967295u, "", 0, "<Text></Text>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TextMessage msg(c.id, c.text, c.broadcast);
        ASSERT_TRUE(msg.ok);
        const std::string doc = Encode(&msg.m);
        EXPECT_EQ(doc, Doc("<Version>1.0.2</Version><MessageId>" + std::to_string(c.id) + "</MessageId><TextMsg>" +
                           c.written + "</TextMsg>"));
        Decoded back(doc);
        ASSERT_NE(back.m, nullptr);
        EXPECT_EQ(ZelCsConfMsgGetKind(back.m), 3u);
        const ZelString *text = nullptr;
        // Starts at 7, which equals neither expected value, so a GetText that forgot to store the
        // flag would fail the comparison below even when the expected flag is false.
        ZelBool broadcast = 7;
        ASSERT_TRUE(ZelCsConfMsgGetText(back.m, &text, &broadcast));
        EXPECT_EQ(Str(text), c.text);
        EXPECT_EQ(broadcast, c.broadcast);
        EXPECT_EQ(Str(&back.content()->Version), "1.0.2");
        EXPECT_EQ(back.content()->MessageId, c.id);
    }
}

// XML 1.0 has no way to write the character 0x07, not even as a character reference. The message
// itself can be constructed with it, so the error first appears when the document is written.
TEST(ConfMsgWrite, AForbiddenCharacterFailsTheWriteWithItsError)
{
    TextMessage msg(1, std::string("bell\x07"), 1);
    ASSERT_TRUE(msg.ok);
    ZelLogCapture log("all");
    ZelString out;
    out.buf = reinterpret_cast<char *>(0x1); // untouched storage: the result alone tells
    // The result is null, so out was not constructed and must not be destructed. Its buf still may
    // hold the made-up pointer, and releasing that would crash.
    EXPECT_EQ(ZelCsConfMsgEncodeToXml(&out, &msg.m), nullptr);
    EXPECT_EQ(log.Count("ConfMsgMessageEncodeToXml failed - ConfMsgParserMessageEncodeRoot failed."), 1u);
}

TEST(ConfMsgWrite, DefaultMessageWritesEmptyVersionZeroIdAndNoAlternative)
{
    ZelCsConfMsgParserMessage m;
    ASSERT_NE(ZelCsConfMsgParserMessageConstructDefault(&m, ZelAllocatorGetDefault()), nullptr);
    const std::string doc = Encode(&m);
    // An empty element may be written in either form, since both mean the same in XML. The absence
    // of an alternative shows in the text ending right after MessageId.
    EXPECT_TRUE(doc == Doc("<Version></Version><MessageId>0</MessageId>") ||
                doc == Doc("<Version/><MessageId>0</MessageId>"))
        << doc;
    EXPECT_EQ(ZelCsConfMsgGetKind(&m), 0u);
    ZelCsConfMsgParserMessageDestruct(&m);
}

// Here m is raw storage that was never constructed. The null check on the other argument has to
// come before the message is looked at, or the call would read uninitialized memory.
TEST(ConfMsgWrite, NullArgumentsGiveNullWithoutALogRecord)
{
    ZelLogCapture log("all");
    ZelString out;
    ZelCsConfMsgParserMessage m;
    EXPECT_EQ(ZelCsConfMsgEncodeToXml(nullptr, &m), nullptr);
    EXPECT_EQ(ZelCsConfMsgEncodeToXml(&out, nullptr), nullptr);
    EXPECT_EQ(ZelCsConfMsgConstructText(nullptr, 1, nullptr, 1), nullptr);
    EXPECT_EQ(ZelCsConfMsgConstructText(&m, 1, nullptr, 1), nullptr);
    EXPECT_EQ(ZelCsConfMsgGetKind(nullptr), 0u);
    EXPECT_TRUE(log.records.empty());
}

// Copies of a parser value share one implementation until one of them is changed. Setting
// Broadcast on b has to give b its own content record first, or a would change with it.
TEST(ConfMsgWrite, SettingASharedValueLeavesTheOtherHolderAsItWas)
{
    ZelCsConfMsgParserTextMsgType a, b;
    ASSERT_NE(ZelCsConfMsgParserTextMsgTypeConstruct(&a, "one", ZelAllocatorGetDefault()), nullptr);
    ZelCsConfMsgParserTextMsgTypeConstructCopy(&b, &a);
    // The value set is false, yet the presence bit is expected afterwards: presence records that
    // the member was set, not that it is true. This is how an explicit false differs from an
    // absent element.
    ASSERT_NE(ZelCsConfMsgParserTextMsgTypeSetBroadcast(&b, 0), nullptr);
    EXPECT_EQ(ZelCsConfMsgParserTextMsgTypeGetImpl_(&a)->content.sp.object != nullptr, true);
    const auto *sa = ZelCsConfMsgParserTextMsgTypeS0GetImpl_(&ZelCsConfMsgParserTextMsgTypeGetImpl_(&a)->content);
    const auto *sb = ZelCsConfMsgParserTextMsgTypeS0GetImpl_(&ZelCsConfMsgParserTextMsgTypeGetImpl_(&b)->content);
    EXPECT_NE(sa, sb);
    EXPECT_EQ(sa->presence[0] & 1u, 0u);
    EXPECT_EQ(sb->presence[0] & 1u, 1u);
    // The text was set before the two values parted, so it must have been carried over into b's
    // new record.
    EXPECT_EQ(Str(&sb->Text), "one");
    ZelCsConfMsgParserTextMsgTypeDestruct(&a);
    ZelCsConfMsgParserTextMsgTypeDestruct(&b);
}

// Covers null text, zero length and a missing allocator, then a wrong root element, a cut-off
// start tag, plain text and an end tag that does not match. Each must give null and not a
// half-filled message.
TEST(ConfMsgRead, OutsideInputThatIsNoMessageGivesNull)
{
    const std::string text = Doc("<Version>1</Version><MessageId>1</MessageId>");
    EXPECT_EQ(ZelCsConfMsgDecodeFromXml(nullptr, 5), nullptr);
    EXPECT_EQ(ZelCsConfMsgDecodeFromXml(text.data(), 0), nullptr);
    EXPECT_EQ(ZelCsConfMsgParserMessageCreateFromXml(text.data(), text.size(), nullptr), nullptr);
    for (const std::string &bad : {std::string("<Other xmlns=\"") + kNs + "\"/>", std::string("<ConfMsgMessage"),
                                  std::string("not xml at all"), Doc("<Version>1</Version></Wrong>")}) {
        SCOPED_TRACE(bad);
        ZelCsConfMsgParserMessage *m = ZelCsConfMsgDecodeFromXml(bad.data(), bad.size());
        EXPECT_EQ(m, nullptr);
        // With the expected result this passes null, so it also checks that Destroy accepts null.
        // If a bad document did decode, the message would still be released here.
        ZelCsConfMsgParserMessageDestroy(m);
    }
}

// An element that matches no named alternative still counts as content and gives kind 6, whereas a
// message that ends after MessageId gives 0. Callers can therefore tell unknown content from none.
TEST(ConfMsgRead, KindsOfTheAlternatives)
{
    struct Case {
        std::string inner;
        ZelUint kind;
    } cases[] = {
        {"<Version>1.0.2</Version><MessageId>1</MessageId>", 0},
        {"<Version>1.0.2</Version><MessageId>1</MessageId><Unknown a=\"1\">x<b/></Unknown>", 6},
        {"<Version>1.0.2</Version><MessageId>1</MessageId><Camera><CameraId>c</CameraId><Command>Stop</Command></Camera>", 1},
        {"<Version>1.0.2</Version><MessageId>1</MessageId><TextMsg><Text>t</Text></TextMsg>", 3},
        {"<Version>1.0.2</Version><MessageId>1</MessageId><MediaOff><Stream>Video</Stream><Off>true</Off></MediaOff>", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inner);
        Decoded d(Doc(c.inner));
        ASSERT_NE(d.m, nullptr);
        EXPECT_EQ(ZelCsConfMsgGetKind(d.m), c.kind);
    }
}

// An absent Broadcast must overwrite the caller's flag, which starts at 1, with false. The unknown
// elements lie inside TextMsg, so they must not change the kind of the message. Their order,
// attributes and the escaped &amp; must survive reading and writing unchanged.
TEST(ConfMsgRead, TextMsgWithoutBroadcastReadsFalseAndUnknownChildrenAreWrittenBackInPlace)
{
    // Unknown elements are kept stand-alone (their namespaces declared on them, in the form the
    // reader captures them); a text already in that form comes back byte for byte.
    const std::string extra = "<x:Note k=\"v\" xmlns:x=\"urn:other\">a &amp; <i xmlns=\"" + kNs +
                              "\">b</i></x:Note><Late xmlns=\"" + kNs + "\"></Late>";
    Decoded d(Doc("<Version>9</Version><MessageId>3</MessageId><TextMsg><Text>hello</Text>" + extra +
                  "</TextMsg>"));
    ASSERT_NE(d.m, nullptr);
    const ZelString *text = nullptr;
    ZelBool broadcast = 1;
    ASSERT_TRUE(ZelCsConfMsgGetText(d.m, &text, &broadcast));
    EXPECT_EQ(Str(text), "hello");
    EXPECT_EQ(broadcast, 0);
    // Version and id of a received message are not looked at.
    EXPECT_EQ(Encode(d.m), Doc("<Version>9</Version><MessageId>3</MessageId><TextMsg><Text>hello</Text>" + extra +
                               "</TextMsg>"));
}

// The pointer 0x10 and the flag true are markers. If GetText stored anything before it had checked
// the kind, one of them would differ. The empty log shows that asking a message of another kind is
// an ordinary question, not an error.
TEST(ConfMsgRead, GetTextOfAnotherKindIsFalseAndTouchesNothing)
{
    Decoded d(Doc("<Version>1.0.2</Version><MessageId>1</MessageId><Camera><CameraId>c</CameraId>"
                  "<Command>Stop</Command></Camera>"));
    ASSERT_NE(d.m, nullptr);
    ZelLogCapture log("all");
    const ZelString *text = reinterpret_cast<const ZelString *>(0x10);
    ZelBool broadcast = true;
    EXPECT_FALSE(ZelCsConfMsgGetText(d.m, &text, &broadcast));
    EXPECT_EQ(text, reinterpret_cast<const ZelString *>(0x10));
    EXPECT_TRUE(broadcast);
    EXPECT_FALSE(ZelCsConfMsgGetText(nullptr, &text, &broadcast));
    EXPECT_FALSE(ZelCsConfMsgGetText(d.m, nullptr, &broadcast));
    EXPECT_TRUE(log.records.empty());
}

// Matching is exact in case and length: "start" and "Stop " with its trailing blank are refused. A
// refused text leaves code at the 5 it had before, while "Custom" sets 7, so the converter itself
// applies no default.
TEST(ConfMsgEnumerations, TextsAreComparedExactlyAndAnUnknownOneReadsAsTheDefault)
{
    struct Case {
        const char *text;
        bool matches;
        ZelCsConfMsgParserCameraCommandType code; // after the conversion, from 5
    } cases[] = {{"Start", true, 0}, {"start", false, 5}, {"Custom", true, 7}, {"", false, 5}, {"Stop ", false, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ZelString text;
        ZelStringConstructCStr(&text, c.text, ZelAllocatorGetDefault());
        ZelCsConfMsgParserCameraCommandType code = 5;
        EXPECT_EQ(ZelCsConfMsgParserCameraCommandTypeConvXml2C(&code, &text), c.matches);
        EXPECT_EQ(code, c.code);
        ZelStringDestruct(&text);
    }
    // Received, a text that names no value leaves the member at its defined default, reported.
    ZelLogCapture log("all");
    Decoded d(Doc("<Version>1.0.2</Version><MessageId>1</MessageId><Camera><CameraId>c</CameraId>"
                  "<Command>Spin</Command><Pan>left</Pan></Camera>"));
    ASSERT_NE(d.m, nullptr);
    const auto *c = ZelCsConfMsgParserCameraMsgTypeS0GetImpl_(
        &ZelCsConfMsgParserCameraMsgTypeGetImpl_(&d.choice()->value.Camera)->content);
    EXPECT_EQ(c->Command, 0u);
    EXPECT_EQ(c->Pan, 0u);
    // One record naming the unknown text is expected. The message still decodes, so the log is the
    // place where the replaced value can be noticed.
    EXPECT_EQ(log.Count("Spin"), 1u);
    // A code outside the table writes an empty element.
    ZelCsConfMsgParserCameraMsgType camera;
    ASSERT_NE(ZelCsConfMsgParserCameraMsgTypeConstructDefault(&camera, ZelAllocatorGetDefault()), nullptr);
    // The setter takes 99 although no text belongs to it. The mismatch shows at writing time, as
    // an empty Command element instead of a failed document.
    ZelCsConfMsgParserCameraMsgTypeSetCommand(&camera, 99);
    ZelCsConfMsgParserMsg choice;
    ASSERT_NE(ZelCsConfMsgParserMsgConstructWithCamera(&choice, &camera, ZelAllocatorGetDefault()), nullptr);
    ZelCsConfMsgParserMessage m;
    ASSERT_NE(ZelCsConfMsgParserMessageConstruct(&m, "1.0.2", 2, &choice, ZelAllocatorGetDefault()), nullptr);
    const std::string doc = Encode(&m);
    EXPECT_TRUE(doc.find("<Camera><CameraId></CameraId><Command></Command></Camera>") != std::string::npos ||
                doc.find("<Camera><CameraId/><Command/></Camera>") != std::string::npos)
        << doc;
    // The message, the choice and the camera hold separate references to shared data, so each is
    // destructed once by this function even though one was built from the other.
    ZelCsConfMsgParserMessageDestruct(&m);
    ZelCsConfMsgParserMsgDestruct(&choice);
    ZelCsConfMsgParserCameraMsgTypeDestruct(&camera);
}

// The content record's constructor takes the type's arguments: a message whose content is built
// by it writes what the type's own constructor writes, and the alternative is shared, not copied.
// Under every refused allocation it gives back what it took.
TEST(ConfMsgWrite, ContentConstructTakesTheTypesArguments)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelCsConfMsgParserTextMsgType text;
    ASSERT_NE(ZelCsConfMsgParserTextMsgTypeConstruct(&text, "hi & bye", heap), nullptr);
    ZelCsConfMsgParserMsg choice;
    ASSERT_NE(ZelCsConfMsgParserMsgConstructWithTextMsg(&choice, &text, heap), nullptr);
    ZelCsConfMsgParserMessageS0 content;
    ASSERT_NE(ZelCsConfMsgParserMessageS0Construct(&content, "1.0.2", 7, &choice, heap), nullptr);
    // Comparing the object addresses proves that the content record holds the same implementation
    // as choice. Equal documents alone would not tell sharing from a deep copy.
    EXPECT_EQ(ZelCsConfMsgParserMessageS0GetImpl_(&content)->Msg.sp.object, choice.sp.object);
    ZelCsConfMsgParserMessage built, direct;
    ASSERT_NE(ZelCsConfMsgParserMessageConstructDefault(&built, heap), nullptr);
    // SetContent replaces the default content of built, so version, id and alternative arrive
    // together. The same three arguments go into direct, which makes the two documents comparable.
    ASSERT_NE(ZelCsConfMsgParserMessageSetContent(&built, &content), nullptr);
    ASSERT_NE(ZelCsConfMsgParserMessageConstruct(&direct, "1.0.2", 7, &choice, heap), nullptr);
    EXPECT_EQ(Encode(&built), Encode(&direct));
    EXPECT_NE(Encode(&built).find("<MessageId>7</MessageId>"), std::string::npos) << Encode(&built);
    ZelCsConfMsgParserMessageDestruct(&direct);
    ZelCsConfMsgParserMessageDestruct(&built);
    ZelCsConfMsgParserMessageS0Destruct(&content);
    ZelCsConfMsgParserMsgDestruct(&choice);
    ZelCsConfMsgParserTextMsgTypeDestruct(&text);
    // When the choice cannot be built there is nothing to give back, hence the early return. Once
    // it exists it must be destructed whether or not the record was built from it, because the
    // record's failure does not consume it.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCsConfMsgParserMsg c;
        if (ZelCsConfMsgParserMsgConstructDefault(&c, ledger) == nullptr) return;
        ZelCsConfMsgParserMessageS0 s;
        if (ZelCsConfMsgParserMessageS0Construct(&s, "version", 1, &c, ledger) != nullptr) ZelCsConfMsgParserMessageS0Destruct(&s);
        ZelCsConfMsgParserMsgDestruct(&c);
    });
}

// The fixtures of another writer, each checked by xmllint against the schema's copy first.
class ConfMsgFixtures : public ::testing::Test {
protected:
    // The schema copy must exist before a fixture is validated and the documents before one is
    // read, so both programs run here. The directory is created first and kept in dir_, so that
    // TearDownTestSuite has it to delete even when one of the runs fails.
    static void SetUpTestSuite()
    {
        dir_ = new ZelTempDir("csconfmsg");
        const auto copies = zeltest::RunProgram({"python3", ZEL_CSCONFMSG_GENERATOR, "--validation-copies",
                                                 ZEL_CSCONFMSG_SCHEMA, dir_->Path("xsd")});
        ASSERT_EQ(copies.exitCode, 0);
        const auto written = zeltest::RunProgram(
            {"python3", std::string(ZEL_CSCONFMSG_FIXTURES) + "/write_fixtures.py", kNs, dir_->Path("docs")});
        ASSERT_EQ(written.exitCode, 0);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Read(const std::string &name)
    {
        std::ifstream f(dir_->Path("docs/" + name));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static std::string Schema() { return dir_->Path("xsd/ZelCsConfMsgParser.xsd"); }
    // The fixture of a kind and variant, validated and decoded; null (a failure) when it does
    // not decode into the expected kind.
    static std::unique_ptr<Decoded> Fixture(const std::string &kind, const char *variant, ZelUint expected,
                                            std::string *doc)
    {
        *doc = Read(kind + "-" + variant + ".xml");
        EXPECT_TRUE(zeltest::XmllintValidates(Schema(), dir_->Path(kind + ".xml"), *doc, variant));
        auto d = std::make_unique<Decoded>(*doc);
        if (d->m == nullptr || ZelCsConfMsgGetKind(d->m) != expected) {
            ADD_FAILURE() << kind << " " << variant << " does not decode as kind " << expected;
            return nullptr;
        }
        return d;
    }
    static ZelTempDir *dir_;
};
ZelTempDir *ConfMsgFixtures::dir_ = nullptr;

// These names are parts of the fixture file names, as in camera-plain.xml. "foreign" is the one
// whose documents carry an extra element, which the tests below read from the presence bits.
const char *const kVariants[] = {"plain", "escaped", "prefixed", "foreign"};

// The same values are expected from each variant, so escaping and prefixes must not affect them.
// Only the presence bit for kept elements may differ, and only for "foreign". The bit lies behind
// those of the optional members: bit 6 for Camera, 0 for Visca, 1 for BlockMedia and MediaOff.
TEST_F(ConfMsgFixtures, EveryKindDecodesIntoItsTypedValues)
{
    for (const char *variant : kVariants) {
        SCOPED_TRACE(variant);
        const bool foreign = std::strcmp(variant, "foreign") == 0;
        {
            std::string doc;
            const auto d = Fixture("camera", variant, 1, &doc);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->content()->MessageId, 42u);
            const auto *c = ZelCsConfMsgParserCameraMsgTypeS0GetImpl_(
                &ZelCsConfMsgParserCameraMsgTypeGetImpl_(&d->choice()->value.Camera)->content);
            EXPECT_EQ(Str(&c->CameraId), "cam<1>&\"2\"");
            EXPECT_EQ(c->Command, 0u);
            EXPECT_EQ(c->Pan, 0u);
            EXPECT_EQ(c->Tilt, 1u);
            EXPECT_EQ(c->Zoom, 1u);
            EXPECT_EQ(c->Focus, 0u);
            EXPECT_EQ(c->Timeout, 1500u);
            EXPECT_EQ(c->Val, 4294967295u);
            // 0x3F covers bits 0 to 5, one for each of the six optional members. Checking them
            // separately matters because Pan and Focus are expected to be 0, which an absent
            // member could read as well.
            EXPECT_EQ(c->presence[0] & 0x3Fu, 0x3Fu);
            EXPECT_EQ((c->presence[0] >> 6) & 1u, foreign ? 1u : 0u);
            if (foreign) {
                // Kept stand-alone: the prefix the other writer bound on the root is declared on it.
                const std::size_t at = doc.find("<ns");
                // Takes the characters between < and the colon, since the other writer picks the
                // prefix. With "<ns1:Extra" at position 100, the colon is at 104, so the 104 - 100
                // - 1 = 3 characters from 101 give "ns1".
                const std::string prefix = doc.substr(at + 1, doc.find(':', at) - at - 1);
                ASSERT_EQ(ZelStringVectorSize(&c->any), 1u);
                EXPECT_EQ(Str(c->any.begin),
                          "<" + prefix + ":Extra xmlns:" + prefix + "=\"urn:example:other\">kept</" + prefix + ":Extra>");
            }
        }
        {
            std::string doc;
            const auto d = Fixture("visca", variant, 2, &doc);
            ASSERT_NE(d, nullptr);
            const auto *v = ZelCsConfMsgParserViscaMsgTypeS0GetImpl_(
                &ZelCsConfMsgParserViscaMsgTypeGetImpl_(&d->choice()->value.Visca)->content);
            EXPECT_EQ(Str(&v->CameraId), "v1");
            EXPECT_EQ(v->MsgType, 1u);
            // The payload is compared as raw bytes over its stated length, so values such as 0x81
            // and 0xFF must arrive without sign or text conversion.
            const std::vector<ZelUint8> bytes(ZelDataBufferGetDataConst(&v->Msg),
                                              ZelDataBufferGetDataConst(&v->Msg) + ZelDataBufferGetLength(&v->Msg));
            EXPECT_EQ(bytes, (std::vector<ZelUint8>{0x81, 0x01, 0x04, 0x07, 0x02, 0xFF}));
            EXPECT_EQ(v->presence[0] & 1u, foreign ? 1u : 0u);
        }
        {
            std::string doc;
            const auto d = Fixture("blockmedia", variant, 4, &doc);
            ASSERT_NE(d, nullptr);
            const auto *b = ZelCsConfMsgParserBlockMediaTypeS0GetImpl_(
                &ZelCsConfMsgParserBlockMediaTypeGetImpl_(&d->choice()->value.BlockMedia)->content);
            EXPECT_EQ(b->Stream, 2u);
            EXPECT_EQ(b->Block, 1);
            EXPECT_EQ(b->Broadcast, 0);
            EXPECT_EQ(b->presence[0], foreign ? 3u : 1u);
        }
        {
            std::string doc;
            const auto d = Fixture("mediaoff", variant, 5, &doc);
            ASSERT_NE(d, nullptr);
            const auto *o = ZelCsConfMsgParserMediaOffTypeS0GetImpl_(
                &ZelCsConfMsgParserMediaOffTypeGetImpl_(&d->choice()->value.MediaOff)->content);
            EXPECT_EQ(o->Stream, 1u);
            EXPECT_EQ(o->Off, 1);
            EXPECT_EQ(o->presence[0], foreign ? 2u : 0u);
            const ZelString *text = nullptr;
            ZelBool broadcast = 0;
            EXPECT_FALSE(ZelCsConfMsgGetText(d->m, &text, &broadcast));
        }
    }
}

// Lets a separate validator judge the writer's output, which the comparison with fixed strings
// cannot do. The first text holds the characters that need escaping, including "]]>", and the
// second message covers the form without Broadcast.
TEST_F(ConfMsgFixtures, WrittenMessagesValidate)
{
    TextMessage msg(7, "a\"b&c<d>e'f ]]> end", 1);
    ASSERT_TRUE(msg.ok);
    EXPECT_TRUE(zeltest::XmllintValidates(Schema(), dir_->Path("text.xml"), Encode(&msg.m), "text"));
    TextMessage priv(8, "p", 0);
    EXPECT_TRUE(zeltest::XmllintValidates(Schema(), dir_->Path("priv.xml"), Encode(&priv.m), "private"));
}

TEST(ConfMsgDescriptors, NameHashesArePythonsTimes33)
{
    const auto elements = zeltest::XsdElements(ZelCsConfMsgParserSchema);
    zeltest::ExpectPythonNameHashes(elements);
    // Matched by their local name alone, in every declaration.
    for (const auto &[name, declaration] : elements) EXPECT_EQ(declaration.nsCheck, 0u) << name;
    ASSERT_EQ(elements.count("Msg"), 1u);
    // Works out as h = h * 33 + character, starting from 0: M is 77, then 77 * 33 + 115 = 2656
    // with s, and 2656 * 33 + 103 = 87751 with g.
    EXPECT_EQ(elements.at("Msg").hash, 87751u);
    EXPECT_GE(elements.size(), 20u);
}

// Each attempt runs with the k-th allocation refused; nothing may stay behind.
TEST(ConfMsgRefusals, EveryConstructorSetterAndFunctionGivesBackWhatItTook)
{
    const std::string doc = Doc("<Version>1.0.2</Version><MessageId>5</MessageId><TextMsg><Text>x</Text>"
                                "<Other>y</Other></TextMsg><After/>");
    ZelLogCapture log("all");
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelString text;
        if (ZelStringConstructCStr(&text, "refused?", ledger) == nullptr) return;
        ZelCsConfMsgParserMessage m;
        if (ZelCsConfMsgConstructTextOn_(&m, 7, &text, 1, ledger) != nullptr) {
            ZelString out;
            if (ZelCsConfMsgEncodeToXmlOn_(&out, &m, ledger) != nullptr) {
                EXPECT_EQ(Str(&out), Doc("<Version>1.0.2</Version><MessageId>7</MessageId><TextMsg><Text>refused?"
                                         "</Text><Broadcast>true</Broadcast></TextMsg>"));
                ZelStringDestruct(&out);
            }
            ZelCsConfMsgParserMessageDestruct(&m);
        }
        ZelStringDestruct(&text);
    });
    // These counts add up over the attempts. Being above zero shows that some refusal did reach
    // the step named in the message, and that the loop did not merely succeed or fail earlier.
    EXPECT_GT(log.Count("ConfMsgConstructText failed - ParserTextMsgTypeConstructWithString_ failed."), 0u);
    EXPECT_GT(log.Count("ConfMsgConstructText failed - ParserMsgConstructTextMsg failed."), 0u);
    // The two counts are added because a refusal during encoding may hit either the output string
    // or the root element, and one of them is enough.
    EXPECT_GT(log.Count("ConfMsgMessageEncodeToXml failed - StringConstructDefault failed.") +
                  log.Count("ConfMsgMessageEncodeToXml failed - ConfMsgParserMessageEncodeRoot failed."),
              0u);
    for (const ZelCapturedRecord &r : log.records) {
        // rfind with position 0 matches at the start alone, so this is a prefix test. The capture
        // takes in other modules too, and their records have their own levels and categories.
        if (r.message.rfind("ConfMsg", 0) != 0) continue;
        EXPECT_EQ(r.level, ZelUint(ZEL_LOGLEVEL_ERROR));
        EXPECT_EQ(r.category, ZelCsConfMsgGetLogCategory());
    }
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCsConfMsgParserMessage *m = ZelCsConfMsgDecodeFromXmlOn_(doc.data(), doc.size(), ledger);
        if (m == nullptr) return;
        ZelUint kind = ZelCsConfMsgGetKind(m);
        // Decoding under refusal may return null, a full text message, or one whose alternative
        // was not kept. GetText is therefore checked just when it succeeds, and it may then give
        // "x" or an empty text.
        EXPECT_TRUE(kind == 3u || kind == 0u);
        const ZelString *t = nullptr;
        ZelBool b = 0;
        if (ZelCsConfMsgGetText(m, &t, &b)) EXPECT_TRUE(Str(t) == "x" || Str(t).empty());
        ZelCsConfMsgParserMessageDestroy(m);
    });
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // Every type's default value, alone: a refusal gives null and keeps nothing.
        ZelCsConfMsgParserCameraMsgType camera;
        if (ZelCsConfMsgParserCameraMsgTypeConstructDefault(&camera, ledger) != nullptr)
            ZelCsConfMsgParserCameraMsgTypeDestruct(&camera);
        ZelCsConfMsgParserViscaMsgType visca;
        if (ZelCsConfMsgParserViscaMsgTypeConstructDefault(&visca, ledger) != nullptr)
            ZelCsConfMsgParserViscaMsgTypeDestruct(&visca);
        ZelCsConfMsgParserBlockMediaType block;
        if (ZelCsConfMsgParserBlockMediaTypeConstructDefault(&block, ledger) != nullptr)
            ZelCsConfMsgParserBlockMediaTypeDestruct(&block);
        ZelCsConfMsgParserMediaOffType off;
        if (ZelCsConfMsgParserMediaOffTypeConstructDefault(&off, ledger) != nullptr)
            ZelCsConfMsgParserMediaOffTypeDestruct(&off);
        ZelCsConfMsgParserMessage message;
        if (ZelCsConfMsgParserMessageConstructDefault(&message, ledger) != nullptr)
            ZelCsConfMsgParserMessageDestruct(&message);
    });
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCsConfMsgParserTextMsgType a;
        if (ZelCsConfMsgParserTextMsgTypeConstruct(&a, "a", ledger) == nullptr) return;
        ZelCsConfMsgParserTextMsgType b;
        ZelCsConfMsgParserTextMsgTypeConstructCopy(&b, &a);
        // b still shares its data with a here, so this setter needs memory for a separate copy.
        // The results of the setters are ignored on purpose: after a refused one, b must remain
        // usable and destructible.
        ZelCsConfMsgParserTextMsgTypeSetBroadcast(&b, 1);
        ZelCsConfMsgParserTextMsgTypeSetTextValueCStr(&b, "longer text than before");
        ZelCsConfMsgParserMsg choice;
        if (ZelCsConfMsgParserMsgConstructTextMsg(&choice, &b, ledger) != nullptr) {
            ZelCsConfMsgParserMessage m;
            if (ZelCsConfMsgParserMessageConstruct(&m, "v", 1, &choice, ledger) != nullptr) {
                ZelCsConfMsgParserMessageSetMessageId(&m, 2);
                ZelCsConfMsgParserMessageDestruct(&m);
            }
            ZelCsConfMsgParserMsgDestruct(&choice);
        }
        ZelCsConfMsgParserTextMsgTypeDestruct(&b);
        ZelCsConfMsgParserTextMsgTypeDestruct(&a);
    });
}

} // namespace
} // namespace csconfmsg_test
