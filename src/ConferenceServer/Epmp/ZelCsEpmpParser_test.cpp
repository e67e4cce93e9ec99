// EPMP's generated schema code: the exact responses the endpoint writes (each also read by
// xmllint against the schema's validation copy and by python3's xml.etree), the manager's
// commands read from their golden documents and written back, copy on write and shared values,
// the descriptor records, and failures that leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Os/ZelDataBuffer.h"
#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelCsEpmpParserXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"
#include "common/ZelXmllint.h"
#include "common/ZelXsdCensus.h"
#include "common/ZelXsdNameHashes.h"

namespace csepmp_test {
namespace {

// Taken from the generated header, so the expected documents follow the namespace the build was
// configured with.
const std::string kNs = ZELCSEPMPPARSER_NAMESPACE;
// The namespace the golden documents are written in (the build's default setting).
const std::string kGoldenNs = "http://tesmo.invalid/ZelCsEpmpParser.xsd";

// Brings the XML runtime up once for the whole program, before the first suite's own set-up, and
// down after the last.
class XmlModule : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};
// The initialiser of this constant does the registration before the tests start. GoogleTest owns
// the object and deletes it, so nothing here may.
const auto *const kModule = ::testing::AddGlobalTestEnvironment(new XmlModule);

// A NULL string and one without a buffer both become an empty text. Checks that care whether a
// member is present therefore compare the pointer separately.
std::string Str(const ZelString *s) { return s != nullptr && s->buf != nullptr ? std::string(s->buf, s->size) : std::string(); }

std::string Bytes(const ZelDataBuffer *b)
{
    // The length is passed explicitly, so bytes of value 0 inside the buffer are kept.
    return std::string(reinterpret_cast<const char *>(ZelDataBufferGetDataConst(b)), ZelDataBufferGetLength(b));
}

// The fixed version, sender and element order must match what Respond and Notify pass to the
// message constructor, because the documents are compared as whole texts. There is no white space
// between elements.
std::string Envelope(ZelUint id, const std::string &content)
{
    return "<EpmpMessage xmlns=\"" + kNs + "\"><Version>1.6.2</Version><SenderId>ep1</SenderId><MessageId>" +
           std::to_string(id) + "</MessageId>" + content + "</EpmpMessage>";
}

// The document of a message, or "<failed>".
std::string Write(const ZelCsEpmpParserMessage *m)
{
    // The encoder appends to a constructed string, so an empty one is prepared first.
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    const bool ok = ZelCsEpmpParserEpmpMessageElementEncode(m, 0, &out);
    // The marker is not a document, so comparing it with an expected document fails visibly
    // instead of looking like an empty result.
    std::string text = ok ? Str(&out) : "<failed>";
    ZelStringDestruct(&out);
    return text;
}

// A received document: the message the one-shot parse made (released with its handle).
struct Parsed {
    // NULL after a refused document; tests look at it before they use the readers.
    ZelCsEpmpParserMessage *m = nullptr;
    // The allocator can be replaced, which lets the refusal tests make the parse itself run out of
    // memory.
    explicit Parsed(const std::string &text, ZelAllocator *a = ZelAllocatorGetDefault())
        : m(ZelCsEpmpParserMessageCreateFromXml(text.data(), ZelUint(text.size()), a))
    {
    }
    // Also runs for a refused document, where m is NULL.
    ~Parsed() { ZelCsEpmpParserParsedMessageDestruct(m); }
    // A copy would release the same message twice.
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
    const ZelCsEpmpParserCommand *command() const
    {
        // Expects m to be there. The result is NULL when the content is not a command, and the
        // container is then not asked.
        const ZelCsEpmpParserCommands *c = ZelCsEpmpParserContentGetCommand(ZelCsEpmpParserMessageGetContent(m));
        return c != nullptr ? ZelCsEpmpParserCommandsGetCommand(c) : nullptr;
    }
};

// A message carrying one response, built as the message layer builds it: each outer value
// shares the inner one, whose own handle is released at once.
std::string Respond(ZelUint id, const std::function<bool(ZelCsEpmpParserResponse *)> &choose)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelCsEpmpParserResponse choice;
    // On false the choice was not constructed, so the function leaves without destructing it.
    if (!choose(&choice)) return "<no response>";
    ZelCsEpmpParserResponses responses;
    EXPECT_NE(ZelCsEpmpParserResponsesConstruct(&responses, &choice, a), nullptr);
    // Released before the outer values are built and written. The container must hold its own
    // reference, or the encoder would later read a record that is gone.
    ZelCsEpmpParserResponseDestruct(&choice);
    ZelCsEpmpParserContent content;
    EXPECT_NE(ZelCsEpmpParserContentConstructResponse(&content, &responses, a), nullptr);
    ZelCsEpmpParserResponsesDestruct(&responses);
    ZelCsEpmpParserMessage m;
    // Version and sender are the ones Envelope writes, so the result can be compared with it
    // directly.
    EXPECT_NE(ZelCsEpmpParserMessageConstruct(&m, "1.6.2", "ep1", id, &content, a), nullptr);
    ZelCsEpmpParserContentDestruct(&content);
    // Written while m is alive: after the releases above it holds the last reference to everything
    // inside.
    std::string doc = Write(&m);
    ZelCsEpmpParserMessageDestruct(&m);
    return doc;
}

// A message carrying one notification, built the same way.
std::string Notify(ZelUint id, const std::function<bool(ZelCsEpmpParserNotification *)> &choose)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelCsEpmpParserNotification choice;
    // The same contract as in Respond: false means there is nothing to destruct.
    if (!choose(&choice)) return "<no notification>";
    ZelCsEpmpParserNotifications notifications;
    EXPECT_NE(ZelCsEpmpParserNotificationsConstruct(&notifications, &choice, a), nullptr);
    // Dropped as soon as the container shares it, so each test that goes through here also checks
    // the reference counting.
    ZelCsEpmpParserNotificationDestruct(&choice);
    ZelCsEpmpParserContent content;
    // Apart from the types, this is the step that differs from Respond: it makes the content kind
    // 3 instead of 2.
    EXPECT_NE(ZelCsEpmpParserContentConstructNotification(&content, &notifications, a), nullptr);
    ZelCsEpmpParserNotificationsDestruct(&notifications);
    ZelCsEpmpParserMessage m;
    EXPECT_NE(ZelCsEpmpParserMessageConstruct(&m, "1.6.2", "ep1", id, &content, a), nullptr);
    ZelCsEpmpParserContentDestruct(&content);
    std::string doc = Write(&m);
    ZelCsEpmpParserMessageDestruct(&m);
    return doc;
}

// The string is handed over by value and not released here, so the caller destructs its copy
// exactly once.
ZelString Text(const char *s)
{
    ZelString t;
    ZelStringConstructCStr(&t, s, ZelAllocatorGetDefault());
    return t;
}

// The validation copy of the schema (wildcards of other namespaces, which xmllint accepts
// after optional elements) and a scratch folder for the documents it reads.
class EpmpDocuments : public ::testing::Test {
protected:
    // Runs once for the suite, because generating the schema copies starts another program.
    static void SetUpTestSuite()
    {
        dir_ = new ZelTempDir("csepmp");
        const auto copies = zeltest::RunProgram({"python3", ZEL_CSEPMP_GENERATOR, "--validation-copies",
                                                 ZEL_CSEPMP_SCHEMA, dir_->Path("xsd")});
        // The program's output goes into the failure message, since without the copies no document
        // could be validated.
        ASSERT_EQ(copies.exitCode, 0) << copies.out;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    // Lies under the "xsd" folder the generator was told to fill.
    static std::string Schema() { return dir_->Path("xsd/ZelCsEpmpParser.xsd"); }
    // xmllint validates the document, and xml.etree finds every element in the namespace.
    static void ExpectValid(const std::string &doc, const std::string &label)
    {
        // One file name serves all documents, each check using it in turn.
        EXPECT_TRUE(zeltest::XmllintValidates(Schema(), dir_->Path("doc.xml"), doc, label));
        ExpectAllInNamespace(doc, label);
    }
    // A second, independent reader. ElementTree spells a tag as "{namespace}name", so a prefix
    // test is enough to find elements that ended up outside the schema's namespace.
    static void ExpectAllInNamespace(const std::string &doc, const std::string &label)
    {
        // Namespace and document travel as arguments, so neither has to be quoted inside the
        // script. The two foreign namespaces are those the golden documents use for wildcard
        // elements and router information.
        const auto r = zeltest::RunProgram(
            {"python3", "-c",
             "import sys, xml.etree.ElementTree as ET\n"
             "ns = '{' + sys.argv[1] + '}'\n"
             "root = ET.fromstring(sys.argv[2])\n"
             "foreign = {'{urn:example:other}', '{urn:example:router}'}\n"
             "for e in root.iter():\n"
             "    if not e.tag.startswith(ns) and not any(e.tag.startswith(f) for f in foreign):\n"
             "        print('outside the namespace:', e.tag)\n"
             "print(sum(1 for e in root.iter() if e.tag.startswith(ns)))\n",
             kNs, doc});
        // A document that ElementTree cannot parse raises an exception and ends the script with
        // another exit code.
        EXPECT_EQ(r.exitCode, 0) << label << ": " << r.out;
        // Stray elements are only printed and the script still exits with 0, so its output has to
        // be searched as well.
        EXPECT_EQ(r.out.find("outside"), std::string::npos) << label << ": " << r.out;
    }
    static std::string Golden(const std::string &name)
    {
        // A file that cannot be opened gives an empty text, which the check further down reports
        // by name.
        std::ifstream f(std::string(ZEL_CSEPMP_GOLDEN) + "/" + name + ".xml");
        std::stringstream s;
        s << f.rdbuf();
        std::string doc = s.str();
        EXPECT_FALSE(doc.empty()) << name;
        // Only the first occurrence is replaced, the declaration on the document element. With the
        // default namespace the replacement changes nothing.
        const std::size_t at = doc.find(kGoldenNs);
        if (at != std::string::npos) doc.replace(at, kGoldenNs.size(), kNs);
        return doc;
    }
    // A pointer, so that the folder is made and deleted at the suite's boundaries and not with the
    // program's static objects.
    static ZelTempDir *dir_;
};
ZelTempDir *EpmpDocuments::dir_ = nullptr;

// Result-code responses: no code writes an empty element, 0 and 1 their texts, any other
// number an empty ResultCode with a true result; ConnectOk is written even when false.
TEST_F(EpmpDocuments, ResultCodeResponsesComeOutExactly)
{
    // Hides the different response types behind one signature, so that a single loop can run all
    // of them.
    struct Kind {
        const char *element;
        std::function<bool(ZelCsEpmpParserResponse *, int)> build;
    };
// Each response type has its own set of C functions, so the names are pasted: T is the response
// type and Alt its alternative in the choice. A negative code skips the setter, which is how
// "never set" is told from code 0. The response is destructed before the choice is returned,
// leaving the choice as its holder.
#define ZEL_RESULT_CODED(T, Alt)                                                                          \
    Kind{#Alt, [](ZelCsEpmpParserResponse *choice, int code) {                                            \
             ZelCsEpmpParser##T r;                                                                          \
             if (ZelCsEpmpParser##T##Construct(&r, ZelAllocatorGetDefault()) == nullptr) return false;       \
             if (code >= 0) EXPECT_NE(ZelCsEpmpParser##T##SetResultCode(&r, ZelCsEpmpParserResultCodeType(code)), nullptr); \
             const bool ok = ZelCsEpmpParserResponseConstruct##Alt(choice, &r, ZelAllocatorGetDefault()) != nullptr; \
             ZelCsEpmpParser##T##Destruct(&r);                                                               \
             return ok;                                                                                     \
         }}
    // Nine of the eleven responses. Connect carries a flag and EndpointStatus a structure, so they
    // are checked on their own.
    const Kind kinds[] = {
        ZEL_RESULT_CODED(StartUpdatesResp, StartUpdates), ZEL_RESULT_CODED(JoinConfResp, JoinConf),
        ZEL_RESULT_CODED(LeaveConfResp, LeaveConf),       ZEL_RESULT_CODED(StartRingResp, StartRing),
        ZEL_RESULT_CODED(StopRingResp, StopRing),         ZEL_RESULT_CODED(StartAlertResp, StartAlert),
        ZEL_RESULT_CODED(StopAlertResp, StopAlert),       ZEL_RESULT_CODED(ResetResp, Reset),
        ZEL_RESULT_CODED(AppMsgResp, AppMsg),
    };
#undef ZEL_RESULT_CODED
    // Code 7 has no text. It is written as an empty element, which the schema does not accept, so
    // that row skips the validation.
    const struct {
        int code; // -1: never set
        std::string content;
        bool valid;
    } codes[] = {
        {-1, "", true},
        {ZELCSEPMPPARSER_ResultCodeType_OK, "<ResultCode>OK</ResultCode>", true},
        {ZELCSEPMPPARSER_ResultCodeType_unknown, "<ResultCode>unknown</ResultCode>", true},
        {7, "<ResultCode></ResultCode>", false},
    };
    // Nine kinds with four codes each give 36 documents.
    for (const Kind &k : kinds) {
        for (const auto &c : codes) {
            SCOPED_TRACE(std::string(k.element) + " " + std::to_string(c.code));
            const std::string e = k.element;
            const std::string doc = Respond(7, [&](ZelCsEpmpParserResponse *r) { return k.build(r, c.code); });
            // For StartRing with the OK code the content is
            // "<Response><StartRing><ResultCode>OK</ResultCode></StartRing></Response>". Without a
            // code the ResultCode element is missing and StartRing stays empty.
            EXPECT_EQ(doc, Envelope(7, "<Response><" + e + ">" + c.content + "</" + e + "></Response>"));
            if (c.valid) ExpectValid(doc, e);
        }
    }
    // Both values matter: a writer that left out false as a default would pass with true alone.
    for (ZelBool ok : {ZelBool(1), ZelBool(0)}) {
        const std::string doc = Respond(9, [&](ZelCsEpmpParserResponse *choice) {
            ZelCsEpmpParserConnectResp r;
            // A refused construct leaves nothing to release, so the lambda may return at once.
            if (ZelCsEpmpParserConnectRespConstruct(&r, ok, ZelAllocatorGetDefault()) == nullptr) return false;
            const bool built = ZelCsEpmpParserResponseConstructConnect(choice, &r, ZelAllocatorGetDefault()) != nullptr;
            ZelCsEpmpParserConnectRespDestruct(&r);
            return built;
        });
        // Comparing the whole document also catches an extra element or a changed order.
        EXPECT_EQ(doc, Envelope(9, std::string("<Response><Connect><ConnectOk>") + (ok ? "true" : "false") +
                                       "</ConnectOk></Connect></Response>"));
        ExpectValid(doc, "connect");
    }
    // A choice holding nothing writes nothing and says kind 0.
    ZelCsEpmpParserResponse none;
    ASSERT_NE(ZelCsEpmpParserResponseConstructDefault(&none, ZelAllocatorGetDefault()), nullptr);
    // Kind 0 is what the message layer treats as "no contents".
    EXPECT_EQ(ZelCsEpmpParserResponseGetChoice(&none), 0u);
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    // Writing an empty choice is a success that appends nothing, not a failure.
    EXPECT_TRUE(ZelCsEpmpParserResponseEncode(&none, "", "", "", kNs.c_str(), 0, &out));
    EXPECT_EQ(Str(&out), "");
    ZelStringDestruct(&out);
    ZelCsEpmpParserResponseDestruct(&none);
}

// The endpoint status inside "status", in schema order whatever order it was set in; texts
// escaped so that any reader gets them back; numbers outside the tables as empty elements.
TEST_F(EpmpDocuments, EndpointStatusIsWrittenInSchemaOrderInsideStatus)
{
    // In the escaping case the double quote, ampersand and less-than sign become entities. A
    // greater-than sign stays as it is except after "]]", where XML forbids it bare in text. The
    // carriage return is written as a character reference, because an XML reader would turn a bare
    // one into a line feed.
    struct Case {
        const char *label;
        ZelBool ringing, alerting;
        std::function<void(ZelCsEpmpParserEndpointStatusType *)> set;
        std::string status;
        bool valid;
    } cases[] = {
        {"bare", 1, 0, [](auto *) {}, "<Ringing>true</Ringing><Alerting>false</Alerting>", true},
        {"all, set backwards", 0, 1,
         [](auto *s) {
             // The setters run from the last member to the first, so the expected text can only
             // come out if the writer follows the schema and not the order of the calls.
             EXPECT_NE(ZelCsEpmpParserEndpointStatusTypeSetLastAlert(s, ZELCSEPMPPARSER_LastAlertReasonType_Canceled), nullptr);
             EXPECT_NE(ZelCsEpmpParserEndpointStatusTypeSetLastRing(s, ZELCSEPMPPARSER_LastRingReasonType_Rejected), nullptr);
             EXPECT_NE(ZelCsEpmpParserEndpointStatusTypeSetRouterId(s, "r-9"), nullptr);
             EXPECT_NE(ZelCsEpmpParserEndpointStatusTypeSetConferenceId(s, "conf-1"), nullptr);
         },
         "<ConferenceId>conf-1</ConferenceId><RouterId>r-9</RouterId><Ringing>false</Ringing><LastRing>Rejected</LastRing>"
         "<Alerting>true</Alerting><LastAlert>Canceled</LastAlert>",
         true},
        {"None is written", 0, 0,
         [](auto *s) { EXPECT_NE(ZelCsEpmpParserEndpointStatusTypeSetLastRing(s, ZELCSEPMPPARSER_LastRingReasonType_None), nullptr); },
         "<Ringing>false</Ringing><LastRing>None</LastRing><Alerting>false</Alerting>", true},
        {"escaped", 0, 0,
         [](auto *s) { EXPECT_NE(ZelCsEpmpParserEndpointStatusTypeSetConferenceId(s, "a\"b&c<d>e'f ]]> g\r"), nullptr); },
         "<ConferenceId>a&quot;b&amp;c&lt;d>e'f ]]&gt; g&#13;</ConferenceId><Ringing>false</Ringing><Alerting>false</Alerting>",
         true},
        {"empty text", 0, 0,
         [](auto *s) {
             // A text that was set but is empty still writes its element. Leaving the member unset
             // is what omits it.
             ZelString empty;
             ZelStringConstructDefault(&empty, ZelAllocatorGetDefault());
             EXPECT_NE(ZelCsEpmpParserEndpointStatusTypeSetConferenceIdWithString_(s, &empty), nullptr);
             ZelString id;
             ZelStringConstructCStr(&id, "router", ZelAllocatorGetDefault());
             EXPECT_NE(ZelCsEpmpParserEndpointStatusTypeSetRouterIdWithString_(s, &id), nullptr);
             // The source string is released before anything is written, so "router" in the
             // document shows that the status holds the text independently.
             ZelStringDestruct(&id);
         },
         "<ConferenceId></ConferenceId><RouterId>router</RouterId><Ringing>false</Ringing><Alerting>false</Alerting>", true},
        {"numbers outside the tables", 1, 1,
         [](auto *s) {
             // The setters take a number without a text and report success. The effect shows only
             // in the document, as an empty element.
             EXPECT_NE(ZelCsEpmpParserEndpointStatusTypeSetLastRing(s, 5), nullptr);
             EXPECT_NE(ZelCsEpmpParserEndpointStatusTypeSetLastAlert(s, 2), nullptr);
         },
         "<Ringing>true</Ringing><LastRing></LastRing><Alerting>true</Alerting><LastAlert></LastAlert>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Builds from the inside out: status, response, choice. Respond adds the outer layers.
        const std::string doc = Respond(3, [&](ZelCsEpmpParserResponse *choice) {
            ZelAllocator *a = ZelAllocatorGetDefault();
            ZelCsEpmpParserEndpointStatusType status;
            if (ZelCsEpmpParserEndpointStatusTypeConstruct(&status, c.ringing, c.alerting, a) == nullptr) return false;
            // Members are set before the status is wrapped. Afterwards the record is shared, and a
            // change through this handle would no longer reach the response.
            c.set(&status);
            ZelCsEpmpParserEndpointStatusResp r;
            const bool made = ZelCsEpmpParserEndpointStatusRespConstruct(&r, &status, a) != nullptr;
            ZelCsEpmpParserEndpointStatusTypeDestruct(&status);
            // The status is released before this return, so a refused response leaves nothing
            // behind.
            if (!made) return false;
            const bool ok = ZelCsEpmpParserResponseConstructEndpointStatus(choice, &r, a) != nullptr;
            ZelCsEpmpParserEndpointStatusRespDestruct(&r);
            return ok;
        });
        // Inside a response the element is called "status" in lower case; the notification writes
        // the same type as "EndpointStatus".
        EXPECT_EQ(doc, Envelope(3, "<Response><EndpointStatus><status>" + c.status + "</status></EndpointStatus></Response>"));
        if (c.valid) ExpectValid(doc, c.label);
    }
    // A character that XML does not allow fails the write instead of breaking the document.
    const std::string failed = Respond(3, [&](ZelCsEpmpParserResponse *choice) {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelCsEpmpParserEndpointStatusType status;
        if (ZelCsEpmpParserEndpointStatusTypeConstruct(&status, 0, 0, a) == nullptr) return false;
        // The setter accepts the control character. The refusal belongs to the writer, as the
        // marker checked below shows.
        EXPECT_NE(ZelCsEpmpParserEndpointStatusTypeSetConferenceId(&status, "bell\x07"), nullptr);
        ZelCsEpmpParserEndpointStatusResp r;
        const bool made = ZelCsEpmpParserEndpointStatusRespConstruct(&r, &status, a) != nullptr;
        ZelCsEpmpParserEndpointStatusTypeDestruct(&status);
        // made guards both the use and the release of r, which is not constructed when it is
        // false.
        const bool ok = made && ZelCsEpmpParserResponseConstructEndpointStatus(choice, &r, a) != nullptr;
        if (made) ZelCsEpmpParserEndpointStatusRespDestruct(&r);
        return ok;
    });
    // "<failed>" and not "<no response>": all values were built, and only the writing was refused.
    EXPECT_EQ(failed, "<failed>");
    // The default response holds a default status.
    ZelCsEpmpParserEndpointStatusResp d;
    // Both flags start as false and are still written, since they are required members.
    ASSERT_NE(ZelCsEpmpParserEndpointStatusRespConstructDefault(&d, ZelAllocatorGetDefault()), nullptr);
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    // Called without the surrounding message, the encoder declares the namespace on the element it
    // writes.
    EXPECT_TRUE(ZelCsEpmpParserEndpointStatusRespEncode(&d, "EndpointStatus", "", kNs.c_str(), "", 0, &out));
    EXPECT_EQ(Str(&out), "<EndpointStatus xmlns=\"" + kNs +
                             "\"><status><Ringing>false</Ringing><Alerting>false</Alerting></status></EndpointStatus>");
    ZelStringDestruct(&out);
    ZelCsEpmpParserEndpointStatusRespDestruct(&d);
}

// Follows application data from a buffer into the base64 text and checks on the way that the
// response refers to the caller's bytes.
TEST_F(EpmpDocuments, AppMsgResponseDataIsBase64AndShared)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    // Lengths 0, 5 and 3 cover the cases of the encoding. No bytes still give an element, five
    // bytes need one padding sign, and three bytes fill one group of four characters without
    // padding.
    struct Case {
        std::string data;
        std::string written;
    } cases[] = {{"", "<ResultData></ResultData>"},
                 {"hello", "<ResultData>aGVsbG8=</ResultData>"},
                 {std::string("\x00\xff\x10", 3), "<ResultData>AP8Q</ResultData>"}};
    for (const Case &c : cases) {
        ZelDataBuffer b;
        // One byte more than the data, so that the empty case also asks for a real buffer.
        ASSERT_NE(ZelDataBufferConstruct(&b, c.data.size() + 1, a), nullptr);
        ZelDataBufferWriteBytes(&b, c.data.data(), ZelUint(c.data.size()));
        const std::string doc = Respond(4, [&](ZelCsEpmpParserResponse *choice) {
            ZelCsEpmpParserAppMsgResp r;
            if (ZelCsEpmpParserAppMsgRespConstruct(&r, a) == nullptr) return false;
            // The code is set too, which shows the order of the two members in the document.
            EXPECT_NE(ZelCsEpmpParserAppMsgRespSetResultCode(&r, ZELCSEPMPPARSER_ResultCodeType_unknown), nullptr);
            // The setter returns the buffer the response now holds, not the one passed in.
            const ZelDataBuffer *held = ZelCsEpmpParserAppMsgRespSetResultData(&r, &b);
            EXPECT_NE(held, nullptr);
            // The bytes are shared, not copied.
            if (held != nullptr) EXPECT_EQ(ZelDataBufferGetDataConst(held), ZelDataBufferGetDataConst(&b));
            const bool ok = ZelCsEpmpParserResponseConstructAppMsg(choice, &r, a) != nullptr;
            ZelCsEpmpParserAppMsgRespDestruct(&r);
            return ok;
        });
        EXPECT_EQ(doc, Envelope(4, "<Response><AppMsg><ResultCode>unknown</ResultCode>" + c.written +
                                       "</AppMsg></Response>"));
        ExpectValid(doc, "appmsg");
        // Released only after the document is finished, once per round of the loop.
        ZelDataBufferDestruct(&b);
    }
}

// Every command read from its golden document, its members through the readers, and written
// back byte for byte.
TEST_F(EpmpDocuments, EveryCommandIsReadFromItsGoldenDocumentAndWrittenBack)
{
    // file names the golden document, kind the expected number of the choice, and check looks at
    // the members that only this command has.
    struct Case {
        const char *file;
        ZelUint32 kind;
        std::function<void(const ZelCsEpmpParserCommand *)> check;
    } cases[] = {
        {"connect", 1,
         [](auto *c) { EXPECT_EQ(Str(ZelCsEpmpParserConnectComGetEndpointId(ZelCsEpmpParserCommandGetConnect(c))), "ep-7"); }},
        {"startupdates", 2, [](auto *c) { EXPECT_EQ(ZelCsEpmpParserStartUpdatesComGetAny(ZelCsEpmpParserCommandGetStartUpdates(c)), nullptr); }},
        {"joinconf", 3,
         [](auto *c) {
             const ZelCsEpmpParserJoinConfCom *j = ZelCsEpmpParserCommandGetJoinConf(c);
             // The document holds the ampersand escaped; the reader must hand out the plain
             // character.
             EXPECT_EQ(Str(ZelCsEpmpParserJoinConfComGetConferenceId(j)), "conf&1");
             EXPECT_EQ(Str(ZelCsEpmpParserJoinConfComGetDisplayName(j)), "Ann \"A\" <B>'s");
             EXPECT_EQ(*ZelCsEpmpParserJoinConfComGetResume(j), 1);
             EXPECT_EQ(Str(ZelCsEpmpParserJoinConfComGetRouterId(j)), "router-2");
             // Str turns NULL into an empty text, so the pointer is asserted first to give a clear
             // failure for an absent member.
             ASSERT_NE(ZelCsEpmpParserJoinConfComGetRouterAddress(j), nullptr);
             EXPECT_EQ(Str(ZelCsEpmpParserJoinConfComGetRouterAddress(j)), "192.0.2.10:5061");
             ASSERT_NE(ZelCsEpmpParserJoinConfComGetRouterInfo(j), nullptr);
             // RouterInfo is kept as XML text, not as a decoded value, so the ampersand inside it
             // is still written as an entity.
             EXPECT_NE(Str(ZelCsEpmpParserJoinConfComGetRouterInfo(j)).find(">a&amp;b</r:Hop>"), std::string::npos);
             ASSERT_NE(ZelCsEpmpParserJoinConfComGetAppInfo(j), nullptr);
             // The length of 4 is given because the expected bytes begin with a 0, which would end
             // a C string at once.
             EXPECT_EQ(Bytes(ZelCsEpmpParserJoinConfComGetAppInfo(j)), std::string("\x00\x01\x02\xff", 4));
             const ZelVector_ZelString *any = ZelCsEpmpParserJoinConfComGetAny(j);
             ASSERT_NE(any, nullptr);
             // begin and end are pointers to strings, so their difference is the number of kept
             // elements.
             ASSERT_EQ(any->end - any->begin, 1);
             EXPECT_EQ(Str(any->begin), "<x:Extra xmlns:x=\"urn:example:other\">kept</x:Extra>");
             // Looks below the public readers, at the sequence record with its presence bits.
             const auto *s0 = ZelCsEpmpParserJoinConfComS0GetImpl_(&ZelCsEpmpParserJoinConfComGetImpl_(j)->content);
             // Four optional parts are present, RouterAddress, RouterInfo, AppInfo and the
             // wildcard element, so the four lowest bits are set: 1 + 2 + 4 + 8 = 15.
             EXPECT_EQ(s0->presence[0], 0x0Fu);
         }},
        {"joinconf-required", 3,
         [](auto *c) {
             const ZelCsEpmpParserJoinConfCom *j = ZelCsEpmpParserCommandGetJoinConf(c);
             EXPECT_EQ(Str(ZelCsEpmpParserJoinConfComGetConferenceId(j)), "c4");
             // "false" and "absent" differ: Resume is required, so there is a value to read even
             // when it is 0.
             EXPECT_EQ(*ZelCsEpmpParserJoinConfComGetResume(j), 0);
             // The optional members must come out as NULL and not as empty values, since the
             // message layer passes these pointers on as they are.
             EXPECT_EQ(ZelCsEpmpParserJoinConfComGetRouterAddress(j), nullptr);
             EXPECT_EQ(ZelCsEpmpParserJoinConfComGetRouterInfo(j), nullptr);
             EXPECT_EQ(ZelCsEpmpParserJoinConfComGetAppInfo(j), nullptr);
             EXPECT_EQ(ZelCsEpmpParserJoinConfComGetAny(j), nullptr);
             const auto *s0 = ZelCsEpmpParserJoinConfComS0GetImpl_(&ZelCsEpmpParserJoinConfComGetImpl_(j)->content);
             // None of the four optional parts is there, so no bit may be set.
             EXPECT_EQ(s0->presence[0], 0u);
         }},
        {"leaveconf", 4, [](auto *c) { EXPECT_NE(ZelCsEpmpParserCommandGetLeaveConf(c), nullptr); }},
        {"startring", 5,
         [](auto *c) {
             const ZelCsEpmpParserStartRingCom *r = ZelCsEpmpParserCommandGetStartRing(c);
             EXPECT_EQ(Str(ZelCsEpmpParserStartRingComGetSource(r)), "alice@example.com");
             // Duration is optional and is read through a pointer, so it is asserted before it is
             // followed.
             ASSERT_NE(ZelCsEpmpParserStartRingComGetDuration(r), nullptr);
             EXPECT_EQ(*ZelCsEpmpParserStartRingComGetDuration(r), 30u);
             ASSERT_NE(ZelCsEpmpParserStartRingComGetRingInfo(r), nullptr);
             EXPECT_EQ(Bytes(ZelCsEpmpParserStartRingComGetRingInfo(r)), "ring");
         }},
        {"stopring", 6, [](auto *c) { EXPECT_NE(ZelCsEpmpParserCommandGetStopRing(c), nullptr); }},
        {"startalert", 7,
         [](auto *c) {
             const ZelCsEpmpParserStartAlertCom *s = ZelCsEpmpParserCommandGetStartAlert(c);
             EXPECT_EQ(Str(ZelCsEpmpParserStartAlertComGetTarget(s)), "bob");
             ASSERT_NE(ZelCsEpmpParserStartAlertComGetAlertInfo(s), nullptr);
             EXPECT_EQ(Bytes(ZelCsEpmpParserStartAlertComGetAlertInfo(s)), "alert");
         }},
        {"stopalert", 8,
         [](auto *c) {
             // Read without a check for NULL because the code is a required member and the golden
             // document holds it.
             EXPECT_EQ(*ZelCsEpmpParserStopAlertComGetReasonCode(ZelCsEpmpParserCommandGetStopAlert(c)),
                       ZelCsEpmpParserStopAlertReasonType(ZELCSEPMPPARSER_StopAlertReasonType_Busy));
         }},
        {"endpointstatus", 9, [](auto *c) { EXPECT_NE(ZelCsEpmpParserCommandGetEndpointStatus(c), nullptr); }},
        {"appmsg", 10,
         [](auto *c) { EXPECT_EQ(Bytes(ZelCsEpmpParserAppMsgComGetAppMsg(ZelCsEpmpParserCommandGetAppMsg(c))), "hello world"); }},
        {"reset", 11,
         [](auto *c) {
             EXPECT_EQ(*ZelCsEpmpParserResetComGetResetType(ZelCsEpmpParserCommandGetReset(c)),
                       ZelCsEpmpParserResetReasonType(ZELCSEPMPPARSER_ResetReasonType_restart));
         }},
        {"unknown", 12,
         [](auto *c) {
             // An element that is no known command becomes alternative 12, the wildcard, and is
             // kept as text.
             const ZelVector_ZelString *any = ZelCsEpmpParserCommandGetAny(c);
             ASSERT_NE(any, nullptr);
             // Two elements were in the document, and both are kept in one list.
             ASSERT_EQ(any->end - any->begin, 2);
             EXPECT_EQ(Str(any->begin), "<o:Mute xmlns:o=\"urn:example:other\"><o:Who>all</o:Who></o:Mute>");
         }},
    };
    using Getter = const void *(*)(const ZelCsEpmpParserCommand *);
// The readers return different pointer types. The lambda turns each into a plain const void *, so
// that they fit into one table.
#define ZEL_READER(Alt) [](const ZelCsEpmpParserCommand *c) -> const void * { return ZelCsEpmpParserCommandGet##Alt(c); }
    // The order must follow the kind numbers, because the loop below picks the reader of kind k at
    // index k - 1.
    const Getter getters[] = {ZEL_READER(Connect),   ZEL_READER(StartUpdates), ZEL_READER(JoinConf),
                              ZEL_READER(LeaveConf), ZEL_READER(StartRing),    ZEL_READER(StopRing),
                              ZEL_READER(StartAlert), ZEL_READER(StopAlert),   ZEL_READER(EndpointStatus),
                              ZEL_READER(AppMsg),    ZEL_READER(Reset),        ZEL_READER(Any)};
#undef ZEL_READER
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string doc = Golden(c.file);
        // Validated first, so that a mistake in the golden file itself is not taken for a fault of
        // the reader.
        ExpectValid(doc, c.file);
        Parsed p(doc);
        ASSERT_NE(p.m, nullptr);
        EXPECT_EQ(Str(ZelCsEpmpParserMessageGetVersion(p.m)), "1.6.2");
        EXPECT_EQ(Str(ZelCsEpmpParserMessageGetSenderId(p.m)), "mgr-1");
        const ZelCsEpmpParserCommand *command = p.command();
        // The check functions use the command without testing it, so a missing one has to stop the
        // test here.
        ASSERT_NE(command, nullptr);
        ASSERT_EQ(ZelCsEpmpParserCommandGetChoice(command), c.kind);
        // Only the reader of the held kind gives a value.
        for (ZelUint32 k = 1; k <= 12; ++k) EXPECT_EQ(getters[k - 1](command) != nullptr, k == c.kind) << k;
        c.check(command);
        // Writing back byte for byte shows that reading lost nothing, the unknown elements and raw
        // contents included.
        EXPECT_EQ(Write(p.m), doc);
        // The same document without the namespace declaration reads the same.
        std::string bare = doc;
        // Removes the whole attribute: the nine characters of the empty declaration plus the
        // length of the namespace. The search finds the first one, which stands on the document
        // element.
        bare.erase(bare.find(" xmlns=\""), std::strlen(" xmlns=\"\"") + kNs.size());
        Parsed q(bare);
        ASSERT_NE(q.m, nullptr);
        ASSERT_NE(q.command(), nullptr);
        EXPECT_EQ(ZelCsEpmpParserCommandGetChoice(q.command()), c.kind);
        // Compared with the full document, not with the shortened one: the writer puts the
        // declaration back.
        EXPECT_EQ(Write(q.m), doc);
    }
}

// Enumeration texts: exact and case-sensitive; an unknown one reads as the value past the
// texts, which is written as nothing and never as a granting value.
TEST(EpmpEnumerations, UnknownTextsReadAsTheValuePastTheTexts)
{
    // The lower-case "system", the capital "Reboot" and the empty text are near misses that must
    // not match a known value.
    struct Case {
        const char *element, *member, *text;
        ZelUint32 number;
    } cases[] = {
        {"StopAlert", "ReasonCode", "System", ZELCSEPMPPARSER_StopAlertReasonType_System},
        {"StopAlert", "ReasonCode", "NotAnswered", ZELCSEPMPPARSER_StopAlertReasonType_NotAnswered},
        {"StopAlert", "ReasonCode", "Busy", ZELCSEPMPPARSER_StopAlertReasonType_Busy},
        {"StopAlert", "ReasonCode", "Rejected", ZELCSEPMPPARSER_StopAlertReasonType_Rejected},
        {"StopAlert", "ReasonCode", "system", ZELCSEPMPPARSER_StopAlertReasonType_Unknown},
        {"StopAlert", "ReasonCode", "", ZELCSEPMPPARSER_StopAlertReasonType_Unknown},
        {"Reset", "ResetType", "reboot", ZELCSEPMPPARSER_ResetReasonType_reboot},
        {"Reset", "ResetType", "shutdown", ZELCSEPMPPARSER_ResetReasonType_shutdown},
        {"Reset", "ResetType", "restart", ZELCSEPMPPARSER_ResetReasonType_restart},
        {"Reset", "ResetType", "clear", ZELCSEPMPPARSER_ResetReasonType_clear},
        {"Reset", "ResetType", "Reboot", ZELCSEPMPPARSER_ResetReasonType_unknown},
    };
    ZelLogCapture log("all");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string e = c.element, member = c.member;
        // The document is built from the two names, so one table can serve two different commands.
        const std::string doc = Envelope(1, "<Command><" + e + "><" + member + ">" + c.text + "</" + member + "></" + e +
                                                "></Command>");
        Parsed p(doc);
        ASSERT_NE(p.m, nullptr);
        const ZelCsEpmpParserCommand *command = p.command();
        // The element name selects the reader. Both enumerations are plain 32-bit numbers, so they
        // fit one variable.
        const ZelUint32 got = e == "Reset" ? *ZelCsEpmpParserResetComGetResetType(ZelCsEpmpParserCommandGetReset(command))
                                           : *ZelCsEpmpParserStopAlertComGetReasonCode(ZelCsEpmpParserCommandGetStopAlert(command));
        EXPECT_EQ(got, c.number);
        // Both enumerations have four texts with the numbers 0 to 3, so 4 and above means unknown.
        const bool known = c.number < 4;
        // An unknown text is not kept: the element comes back empty. Known texts return the
        // document unchanged.
        EXPECT_EQ(Write(p.m), known ? doc
                                    : Envelope(1, "<Command><" + e + "><" + member + "></" + member + "></" + e + "></Command>"));
    }
    // ConvXml2C keeps its contract for direct callers: no match leaves the value.
    ZelCsEpmpParserResetReasonType v = ZELCSEPMPPARSER_ResetReasonType_clear;
    ZelString text;
    ZelStringConstructCStr(&text, "Shutdown", ZelAllocatorGetDefault());
    // "Shutdown" differs from the schema's "shutdown" only in its first letter, and that is enough
    // for no match.
    EXPECT_FALSE(ZelCsEpmpParserResetReasonTypeConvXml2C(&v, &text));
    // A caller that ignores the result keeps its own value, so it should start from one it can
    // live with.
    EXPECT_EQ(v, ZelCsEpmpParserResetReasonType(ZELCSEPMPPARSER_ResetReasonType_clear));
    // The validation accepts the same text the conversion refused, so its true must not be taken
    // for a match.
    EXPECT_TRUE(ZelCsEpmpParserResetReasonTypeValidateXml(nullptr, &text));
    ZelStringAssignCStr(&text, "unknown");
    // The variable is reused for another enumeration, whose texts do include "unknown" as a
    // regular value.
    EXPECT_TRUE(ZelCsEpmpParserResultCodeTypeConvXml2C(&v, &text));
    EXPECT_EQ(v, ZelCsEpmpParserResultCodeType(ZELCSEPMPPARSER_ResultCodeType_unknown));
    ZelStringDestruct(&text);
    // Constructed values start past the texts, never at a granting first value.
    ZelCsEpmpParserResetCom reset;
    ASSERT_NE(ZelCsEpmpParserResetComConstructDefault(&reset, ZelAllocatorGetDefault()), nullptr);
    // A reset command that was never filled in must not read as "reboot".
    EXPECT_EQ(*ZelCsEpmpParserResetComGetResetType(&reset), ZelCsEpmpParserResetReasonType(ZELCSEPMPPARSER_ResetReasonType_unknown));
    ZelCsEpmpParserResetComDestruct(&reset);
    ZelCsEpmpParserStopAlertCom stop;
    ASSERT_NE(ZelCsEpmpParserStopAlertComConstructDefault(&stop, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(*ZelCsEpmpParserStopAlertComGetReasonCode(&stop),
              ZelCsEpmpParserStopAlertReasonType(ZELCSEPMPPARSER_StopAlertReasonType_Unknown));
    ZelCsEpmpParserStopAlertComDestruct(&stop);
    ZelCsEpmpParserStopAlertReasonType cell;
    // 4 is one past the last text, the same number an unknown text gives.
    EXPECT_EQ(*ZelCsEpmpParserStopAlertReasonTypeConstructDefault(&cell), ZelCsEpmpParserStopAlertReasonType(4));
}

// Edge cases of reading: RouterInfo's content kept raw, unknown children after the members kept
// in order, Duration 0 present, malformed documents refused.
TEST(EpmpCommands, EdgeCasesOfReading)
{
    {
        // Covers two things at once: a duration of 0 that is written out, and two unknown elements
        // with the same name after the known members.
        const std::string doc = Envelope(2, "<Command><StartRing><Source>s</Source><Duration>0</Duration>"
                                            "<Later>1</Later><Later>2</Later></StartRing></Command>");
        Parsed p(doc);
        ASSERT_NE(p.m, nullptr);
        const ZelCsEpmpParserStartRingCom *r = ZelCsEpmpParserCommandGetStartRing(p.command());
        // 0 is a value like any other here: the member is present and the pointer is not NULL.
        ASSERT_NE(ZelCsEpmpParserStartRingComGetDuration(r), nullptr);
        EXPECT_EQ(*ZelCsEpmpParserStartRingComGetDuration(r), 0u);
        EXPECT_EQ(ZelCsEpmpParserStartRingComGetRingInfo(r), nullptr);
        const ZelVector_ZelString *any = ZelCsEpmpParserStartRingComGetAny(r);
        ASSERT_NE(any, nullptr);
        // Both elements are kept, although their names are equal.
        ASSERT_EQ(any->end - any->begin, 2);
        // Each kept element is whole on its own: it declares the namespace it was read in.
        EXPECT_EQ(Write(p.m), Envelope(2, "<Command><StartRing><Source>s</Source><Duration>0</Duration><Later xmlns=\"" +
                                              kNs + "\">1</Later><Later xmlns=\"" + kNs +
                                              "\">2</Later></StartRing></Command>"));
    }
    {
        const std::string doc = Envelope(2, "<Command><StartRing><Source>s</Source></StartRing></Command>");
        Parsed p(doc);
        ASSERT_NE(p.m, nullptr);
        // Without the element the pointer is NULL. This is the difference that the message layer's
        // getter turns into a plain 0.
        EXPECT_EQ(ZelCsEpmpParserStartRingComGetDuration(ZelCsEpmpParserCommandGetStartRing(p.command())), nullptr);
    }
    {
        // Kept content is whole for any reader: "]]>" in its text comes back as "]]&gt;".
        const std::string join = "<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>d</DisplayName>"
                                 "<Resume>false</Resume><RouterId>r</RouterId><RouterInfo>";
        // The reader accepts a bare "]]>" in text; only the writer insists on the escaped form.
        Parsed p(Envelope(2, join + "a]]>b</RouterInfo></JoinConf></Command>"));
        ASSERT_NE(p.m, nullptr);
        EXPECT_EQ(Write(p.m), Envelope(2, join + "a]]&gt;b</RouterInfo></JoinConf></Command>"));
        // A name that namespaces do not allow cannot be kept: the message is refused.
        ZelLogCapture log("all");
        // Three names that break the rules in different ways: an attribute with two colons, an
        // element with two colons, and an attribute whose prefix is empty.
        for (const char *inner : {"<x:h xmlns:x=\"urn:example:other\" a:b:c=\"1\"></x:h>", "<a:b:c></a:b:c>", "<h :a=\"1\"></h>"}) {
            SCOPED_TRACE(inner);
            // The bad element stands inside RouterInfo, whose content is kept as raw text.
            Parsed bad(Envelope(2, join + inner + "</RouterInfo></JoinConf></Command>"));
            EXPECT_EQ(bad.m, nullptr);
            // The same element after RouterInfo, where it would be kept as a wildcard. Both places
            // have to refuse it.
            Parsed wild(Envelope(2, join + "</RouterInfo>" + inner + "</JoinConf></Command>"));
            EXPECT_EQ(wild.m, nullptr);
        }
        // Confirms that the documents were refused because of the names and not by some other
        // error.
        EXPECT_GT(log.Count("Name that namespaces do not allow"), 0u);
    }
    // A document that is cut off, one with another root, an empty one and plain text. None of them
    // may give a message.
    for (const char *bad : {"<EpmpMessage><Version>1", "<Other><Version>1</Version></Other>", "", "not xml"}) {
        SCOPED_TRACE(bad);
        ZelLogCapture log("all");
        Parsed p(bad);
        EXPECT_EQ(p.m, nullptr);
    }
}

// Handles share records; a change through one makes it private first.
TEST(EpmpHandles, CopyOnWriteSharingAndChoiceSwitching)
{
    // Declared outside the blocks, so that after the last one it can tell whether every record was
    // given back.
    ZelLedgerAllocator ledger;
    {
        ZelCsEpmpParserStartUpdatesResp a, b;
        ASSERT_NE(ZelCsEpmpParserStartUpdatesRespConstruct(&a, ledger), nullptr);
        ASSERT_NE(ZelCsEpmpParserStartUpdatesRespConstructDefault(&b, ledger), nullptr);
        // Assigning returns the target. Afterwards b refers to the record of a and has let go of
        // its own default record.
        EXPECT_EQ(ZelCsEpmpParserStartUpdatesRespAssign(&b, &a), &b);
        EXPECT_EQ(ZelSharedPtrGetUseCount(&a.sp), 2);
        // The record has two holders at this point, so the setter must first give b a copy of its
        // own.
        ASSERT_NE(ZelCsEpmpParserStartUpdatesRespSetResultCode(&b, ZELCSEPMPPARSER_ResultCodeType_unknown), nullptr);
        // The handle that was not changed must not see the new code.
        EXPECT_EQ(ZelCsEpmpParserStartUpdatesRespGetResultCode(&a), nullptr);
        ASSERT_NE(ZelCsEpmpParserStartUpdatesRespGetResultCode(&b), nullptr);
        // After the split a is the only holder of the old record.
        EXPECT_EQ(ZelSharedPtrGetUseCount(&a.sp), 1);
        ZelCsEpmpParserStartUpdatesRespDestruct(&a);
        ZelCsEpmpParserStartUpdatesRespDestruct(&b);
    }
    {
        // A value given to a choice constructor is shared; a later set through the caller's
        // handle leaves the held one as it was.
        ZelCsEpmpParserAppMsgResp r;
        ASSERT_NE(ZelCsEpmpParserAppMsgRespConstruct(&r, ledger), nullptr);
        ZelCsEpmpParserResponse choice;
        ASSERT_NE(ZelCsEpmpParserResponseConstructAppMsg(&choice, &r, ledger), nullptr);
        const ZelCsEpmpParserAppMsgResp *held = ZelCsEpmpParserResponseGetAppMsg(&choice);
        ASSERT_NE(held, nullptr);
        // The same record and not an equal one: the choice took a reference instead of copying.
        EXPECT_EQ(held->sp.object, r.sp.object);
        EXPECT_EQ(ZelSharedPtrGetUseCount(&r.sp), 2);
        // The caller's handle moves to a private record, while the choice keeps the old one
        // without a code.
        ASSERT_NE(ZelCsEpmpParserAppMsgRespSetResultCode(&r, ZELCSEPMPPARSER_ResultCodeType_OK), nullptr);
        EXPECT_EQ(ZelCsEpmpParserAppMsgRespGetResultCode(held), nullptr);
        // The choice holds AppMsg, so the reader for another alternative must give NULL.
        EXPECT_EQ(ZelCsEpmpParserResponseGetReset(&choice), nullptr);
        // Switching between the wildcard and a handle releases each by its own kind.
        ZelVector_ZelString texts;
        ZelVector_ZelStringConstruct(&texts, ledger);
        ZelString t;
        ZelStringConstructCStr(&t, "<x:Other xmlns:x=\"urn:example:other\"></x:Other>", ledger);
        ASSERT_TRUE(ZelVector_ZelStringPushBack(&texts, &t));
        // The list keeps the text alive by itself, so the local string can go at once.
        ZelStringDestruct(&t);
        // The choice held a handle until now. The switch has to release that handle and not treat
        // its storage as a list.
        ASSERT_NE(ZelCsEpmpParserResponseSetAny(&choice, &texts), nullptr);
        EXPECT_EQ(ZelCsEpmpParserResponseGetChoice(&choice), 12u);
        // r has had a record of its own since its last change, and the switch must leave that one
        // alone.
        EXPECT_EQ(ZelSharedPtrGetUseCount(&r.sp), 1);
        ZelCsEpmpParserResetResp reset;
        ASSERT_NE(ZelCsEpmpParserResetRespConstruct(&reset, ledger), nullptr);
        // Now the other way round: the list of texts has to be released and a handle put in its
        // place.
        ASSERT_NE(ZelCsEpmpParserResponseSetReset(&choice, &reset), nullptr);
        EXPECT_EQ(ZelCsEpmpParserResponseGetChoice(&choice), 11u);
        // The wildcard is no longer the active alternative, so its reader must not show the old
        // texts.
        EXPECT_EQ(ZelCsEpmpParserResponseGetAny(&choice), nullptr);
        // Switching back once more lets the reset handle be released by the choice while the
        // caller still holds its own.
        ASSERT_NE(ZelCsEpmpParserResponseSetAny(&choice, &texts), nullptr);
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        EXPECT_TRUE(ZelCsEpmpParserResponseEncode(&choice, "", "", "", kNs.c_str(), 0, &out));
        // Kept elements are written exactly as they were stored, without a wrapper around them.
        EXPECT_EQ(Str(&out), "<x:Other xmlns:x=\"urn:example:other\"></x:Other>");
        ZelStringDestruct(&out);
        ZelVector_ZelStringDestruct(&texts);
        ZelCsEpmpParserResetRespDestruct(&reset);
        ZelCsEpmpParserResponseDestruct(&choice);
        // The choice was destructed first, which must not affect the handle that r still holds.
        ZelCsEpmpParserAppMsgRespDestruct(&r);
    }
    {
        // Storing a buffer twice keeps a reference on the second buffer's storage only.
        ZelCsEpmpParserStartRingComS0 s;
        // Works on the inner sequence record directly, without the command around it.
        ASSERT_NE(ZelCsEpmpParserStartRingComS0ConstructDefault(&s, ledger), nullptr);
        ZelDataBuffer one, two;
        ASSERT_NE(ZelDataBufferConstruct(&one, 4, ledger), nullptr);
        ASSERT_NE(ZelDataBufferConstruct(&two, 4, ledger), nullptr);
        ZelDataBufferWriteBytes(&one, "1", 1);
        ZelDataBufferWriteBytes(&two, "22", 2);
        ASSERT_NE(ZelCsEpmpParserStartRingComS0SetRingInfo(&s, &one), nullptr);
        // Replaces the first buffer. Its reference has to be dropped here, or the ledger would
        // show it at the end.
        ASSERT_NE(ZelCsEpmpParserStartRingComS0SetRingInfo(&s, &two), nullptr);
        ZelDataBufferDestruct(&one);
        const ZelDataBuffer *held = ZelCsEpmpParserStartRingComS0GetRingInfo(&s);
        ASSERT_NE(held, nullptr);
        // The first buffer is destructed already, and the second must be readable regardless.
        EXPECT_EQ(Bytes(held), "22");
        ZelDataBufferDestruct(&two);
        // Both of the caller's buffers are gone by now, so these bytes live on the member's own
        // reference.
        EXPECT_EQ(Bytes(ZelCsEpmpParserStartRingComS0GetRingInfo(&s)), "22");
        ZelCsEpmpParserStartRingComS0Destruct(&s);
    }
    // Checked after all three blocks: a reference missed in any of the switches above would leave
    // storage outstanding.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// The descriptor records: what a walk from the document element finds, against the schema's
// tables, and the name hashes against python3's.
TEST(EpmpDescriptors, TheRecordsHoldWhatTheTablesGive)
{
    zeltest::XsdCensus census(kNs, 0);
    // The table of document elements ends with a NULL pointer. From each element the census walks
    // down through the types.
    for (const ZelXsdParticle *const *p = ZelCsEpmpParserEpmpMessageSchema.elements; *p != nullptr; ++p)
        census.Global(*p);
    // 11 commands, 11 responses, the status, 6 notifications, 6 acknowledgements, their four
    // containers and the message.
    EXPECT_EQ(census.complexTypes.size(), 40u);
    std::size_t enumerations = 0;
    // Only types whose name starts with the parser's own prefix count: rfind with position 0 is a
    // test for the beginning. Each comparison adds 0 or 1.
    for (const void *t : census.enumTypes)
        enumerations += std::string(static_cast<const ZelXsdSimpleType *>(t)->name).rfind("ZelCsEpmpParser", 0) == 0;
    // The reasons for stopping an alert, for a reset, for the last ring and the last alert, the
    // result and reject codes, the heartbeat status and the message error.
    EXPECT_EQ(enumerations, 8u);
    // The five choices and every sequence but the four containers' end in a wildcard.
    EXPECT_EQ(census.choices, 5);
    EXPECT_EQ(census.sequences, 40);
    // 5 choices plus 40 sequences minus the 4 containers makes 41 wildcards.
    EXPECT_EQ(census.wildcardParticles.size(), 5u + 40u - 4u);
    EXPECT_EQ(census.badDeclarations, 0);
    const auto elements = zeltest::XsdElements(ZelCsEpmpParserEpmpMessageSchema);
    // The hashes are computed a second time in another language, so an error in the generator
    // cannot confirm itself.
    zeltest::ExpectPythonNameHashes(elements);
    // A sample from all levels, from the document element down to single members. The lower-case
    // "status" is the odd one and easy to lose.
    for (const char *name : {"EpmpMessage", "Version", "SenderId", "MessageId", "Command", "Response", "Connect",
                             "EndpointId", "JoinConf", "RouterInfo", "AppMsg", "ResetType", "ConnectOk", "ResultCode",
                             "status", "Ringing", "LastAlert", "ResultData"})
        EXPECT_EQ(elements.count(name), 1u) << name;
    for (const auto &[name, declaration] : elements) EXPECT_EQ(declaration.nsCheck, 0u) << name;
}

// Each attempt runs with the k-th allocation refused: a refused step gives null or false, the
// value keeps what it held, and nothing stays behind.
TEST(EpmpRefusals, ConstructorsSettersUnsharingWritersAndTheParseGiveBackWhatTheyTook)
{
    ZelLogCapture log("all");
    // The body runs again and again, with a later allocation refused each time. It must therefore
    // cope with a failure at any step and release exactly what it managed to construct.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCsEpmpParserEndpointStatusType status;
        // With the first value refused there is nothing to release, so the attempt ends here.
        if (ZelCsEpmpParserEndpointStatusTypeConstruct(&status, 1, 0, ledger) == nullptr) return;
        ZelCsEpmpParserEndpointStatusType copy;
        // The copy shares the record, so the next setter has to make it private before it can
        // store anything.
        ZelCsEpmpParserEndpointStatusTypeConstructCopy(&copy, &status);
        // Either of the two steps inside the setter may be refused. In both cases the copy must
        // still show no conference.
        if (ZelCsEpmpParserEndpointStatusTypeSetConferenceId(&copy, "conference") == nullptr) {
            EXPECT_EQ(ZelCsEpmpParserEndpointStatusTypeGetConferenceId(&copy), nullptr);
        }
        // Holds whether the setter succeeded or not: the original is not touched by changes to its
        // copy.
        EXPECT_EQ(ZelCsEpmpParserEndpointStatusTypeGetConferenceId(&status), nullptr);
        // The result is ignored on purpose: with or without this member, the values built below
        // have to work.
        ZelCsEpmpParserEndpointStatusTypeSetLastRing(&copy, ZELCSEPMPPARSER_LastRingReasonType_Busy);
        ZelCsEpmpParserEndpointStatusResp r;
        // Each level is entered only if its value was constructed and destructs it on the way out,
        // so the releases mirror the constructions whichever step fails.
        if (ZelCsEpmpParserEndpointStatusRespConstruct(&r, &copy, ledger) != nullptr) {
            ZelCsEpmpParserResponse choice;
            if (ZelCsEpmpParserResponseConstructEndpointStatus(&choice, &r, ledger) != nullptr) {
                ZelCsEpmpParserResponses responses;
                if (ZelCsEpmpParserResponsesConstruct(&responses, &choice, ledger) != nullptr) {
                    ZelCsEpmpParserContent content;
                    if (ZelCsEpmpParserContentConstructResponse(&content, &responses, ledger) != nullptr) {
                        ZelCsEpmpParserMessage m;
                        if (ZelCsEpmpParserMessageConstruct(&m, "1.6.2", "ep1", 5, &content, ledger) != nullptr) {
                            ZelString out;
                            ZelStringConstructDefault(&out, ledger);
                            if (ZelCsEpmpParserEpmpMessageEncodeRoot(&m, 0, &out)) {
                                const std::string s = Str(&out);
                                // Only the frame is checked, because the members inside depend on
                                // which of the setters above was refused.
                                EXPECT_NE(s.find("<status>"), std::string::npos);
                                EXPECT_NE(s.find("</EpmpMessage>"), std::string::npos);
                            }
                            // Needed after a failed write as well, since the string may have grown
                            // before the refusal.
                            ZelStringDestruct(&out);
                            ZelCsEpmpParserMessageDestruct(&m);
                        }
                        ZelCsEpmpParserContentDestruct(&content);
                    }
                    ZelCsEpmpParserResponsesDestruct(&responses);
                }
                ZelCsEpmpParserResponseDestruct(&choice);
            }
            ZelCsEpmpParserEndpointStatusRespDestruct(&r);
        }
        ZelCsEpmpParserEndpointStatusTypeDestruct(&copy);
        ZelCsEpmpParserEndpointStatusTypeDestruct(&status);
    });
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // Unsharing alone, at each level: refused, the handles still share their record.
        ZelCsEpmpParserJoinConfResp a;
        // Nothing exists yet when this fails, so leaving early loses nothing.
        if (ZelCsEpmpParserJoinConfRespConstruct(&a, ledger) == nullptr) return;
        ZelCsEpmpParserJoinConfResp b;
        ZelCsEpmpParserJoinConfRespConstructCopy(&b, &a);
        // Two outcomes are allowed: refused, and both handles still share the old record, or done,
        // and they have different ones. A handle without a record would be wrong.
        if (!ZelCsEpmpParserJoinConfRespUnshare_(&b)) EXPECT_EQ(a.sp.object, b.sp.object);
        else EXPECT_NE(a.sp.object, b.sp.object);
        // A refused setter must not leave half a change behind.
        if (ZelCsEpmpParserJoinConfRespSetResultCode(&b, ZELCSEPMPPARSER_ResultCodeType_unknown) == nullptr)
            EXPECT_EQ(ZelCsEpmpParserJoinConfRespGetResultCode(&b), nullptr);
        // Checked on every attempt, since a must never see what was set through b.
        EXPECT_EQ(ZelCsEpmpParserJoinConfRespGetResultCode(&a), nullptr);
        ZelCsEpmpParserJoinConfRespDestruct(&b);
        ZelCsEpmpParserJoinConfRespDestruct(&a);
    });
    // Contains each kind of storage the parse has to give back: plain texts, raw router XML,
    // decoded base64 and a kept foreign element.
    const std::string doc =
        Envelope(3, "<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>d</DisplayName><Resume>true</Resume>"
                    "<RouterId>r</RouterId><RouterInfo><r:Hop xmlns:r=\"urn:example:router\">h</r:Hop></RouterInfo>"
                    "<AppInfo>AAEC</AppInfo><x:E xmlns:x=\"urn:example:other\">e</x:E></JoinConf></Command>");
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // Only the parse uses the ledger here, so the refusals hit its own allocations.
        Parsed p(doc, ledger);
        if (p.m == nullptr) return;
        // A message that was accepted must be complete. Write uses the default allocator, so it is
        // not disturbed by the refusals.
        EXPECT_EQ(Write(p.m), doc);
    });
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // Every command type's default value, alone: a refusal gives null and keeps nothing.
        ZelCsEpmpParserCommands commands;
        // Destructed only when it was constructed: after a refusal the value holds nothing that
        // could be released.
        if (ZelCsEpmpParserCommandsConstructDefault(&commands, ledger) != nullptr) ZelCsEpmpParserCommandsDestruct(&commands);
        ZelCsEpmpParserJoinConfCom join;
        if (ZelCsEpmpParserJoinConfComConstructDefault(&join, ledger) != nullptr) ZelCsEpmpParserJoinConfComDestruct(&join);
        ZelCsEpmpParserAppMsgCom app;
        if (ZelCsEpmpParserAppMsgComConstructDefault(&app, ledger) != nullptr) ZelCsEpmpParserAppMsgComDestruct(&app);
        // This default contains a status with a record of its own, so it can fail halfway, after
        // the first of its parts was made.
        ZelCsEpmpParserEndpointStatusResp status;
        if (ZelCsEpmpParserEndpointStatusRespConstructDefault(&status, ledger) != nullptr)
            ZelCsEpmpParserEndpointStatusRespDestruct(&status);
    });
}


// The endpoint's notifications: exact documents, valid to xmllint, read back and written again.
TEST_F(EpmpDocuments, NotificationsComeOutExactlyAndReadBack)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
// For the three notifications without members, Exit, Heartbeat and ConnCheck. They differ only in
// their names, which are pasted from T and Alt.
#define ZEL_EMPTY_NOTIFICATION(T, Alt)                                                                           \
    [](ZelCsEpmpParserNotification *c) {                                                                         \
        ZelCsEpmpParser##T n;                                                                                    \
        if (ZelCsEpmpParser##T##Construct(&n, ZelAllocatorGetDefault()) == nullptr) return false;                \
        const bool ok = ZelCsEpmpParserNotificationConstruct##Alt(c, &n, ZelAllocatorGetDefault()) != nullptr;  \
        ZelCsEpmpParser##T##Destruct(&n);                                                                        \
        return ok;                                                                                               \
    }
    // golden is the end of the file name, so "join-version" stands for
    // "notification-join-version". kind is the number expected after reading back.
    struct Case {
        const char *label, *golden;
        ZelUint32 kind;
        std::function<bool(ZelCsEpmpParserNotification *)> build;
        std::string written;
    } cases[] = {
        {"join, every member", "join", 1,
         [&](ZelCsEpmpParserNotification *c) {
             ZelString version = Text("1.6.2");
             ZelCsEpmpParserJoinNot n;
             const bool made = ZelCsEpmpParserJoinNotConstructWithString_(&n, &version, a) != nullptr;
             // Released before the result is looked at, since it is needed no longer in either
             // case.
             ZelStringDestruct(&version);
             if (!made) return false;
             // Set out of order: written in schema order.
             EXPECT_NE(ZelCsEpmpParserJoinNotSetHeartbeatTimeout(&n, 30), nullptr);
             // Pairs each setter with its text, so that one loop can call five different
             // functions. The order is the reverse of the schema's.
             for (auto [setter, text] : std::initializer_list<std::pair<ZelString *(*)(ZelCsEpmpParserJoinNot *, const ZelString *), const char *>>{
                      {&ZelCsEpmpParserJoinNotSetExternalAddressWithString_, "203.0.113.5:17992"},
                      {&ZelCsEpmpParserJoinNotSetLocationTagWithString_, "x]]>y"},
                      {&ZelCsEpmpParserJoinNotSetEndpointNameWithString_, "a\"b&c<d>e'f"},
                      {&ZelCsEpmpParserJoinNotSetSessionIdWithString_, "session-1"},
                      {&ZelCsEpmpParserJoinNotSetLocalAddressWithString_, "192.0.2.7:5000"}}) {
                 ZelString t = Text(text);
                 EXPECT_NE(setter(&n, &t), nullptr);
                 // Each text is released right after it was set, so the notification has to keep
                 // it by itself until it is written.
                 ZelStringDestruct(&t);
             }
             const bool ok = ZelCsEpmpParserNotificationConstructJoin(c, &n, a) != nullptr;
             ZelCsEpmpParserJoinNotDestruct(&n);
             return ok;
         },
         "<Join><Version>1.6.2</Version><LocalAddress>192.0.2.7:5000</LocalAddress><SessionId>session-1</SessionId>"
         "<EndpointName>a&quot;b&amp;c&lt;d>e'f</EndpointName><LocationTag>x]]&gt;y</LocationTag>"
         "<ExternalAddress>203.0.113.5:17992</ExternalAddress><HeartbeatTimeout>30</HeartbeatTimeout></Join>"},
        {"join, version alone", "join-version", 1,
         [&](ZelCsEpmpParserNotification *c) {
             ZelCsEpmpParserJoinNot n;
             // The smallest possible Join. The optional members are left out of the document
             // instead of being written empty.
             if (ZelCsEpmpParserJoinNotConstruct(&n, "1.05", a) == nullptr) return false;
             const bool ok = ZelCsEpmpParserNotificationConstructJoin(c, &n, a) != nullptr;
             ZelCsEpmpParserJoinNotDestruct(&n);
             return ok;
         },
         "<Join><Version>1.05</Version></Join>"},
        {"exit", "exit", 2, ZEL_EMPTY_NOTIFICATION(ExitNot, Exit), "<Exit></Exit>"},
        {"heartbeat", "heartbeat", 3, ZEL_EMPTY_NOTIFICATION(HeartbeatNot, Heartbeat), "<Heartbeat></Heartbeat>"},
        {"endpoint changed", "endpointchanged", 4,
         [&](ZelCsEpmpParserNotification *c) {
             ZelCsEpmpParserEndpointStatusType status;
             if (ZelCsEpmpParserEndpointStatusTypeConstruct(&status, 1, 0, a) == nullptr) return false;
             // The conference is set before the status goes into the notification, for the record
             // is shared from then on.
             EXPECT_NE(ZelCsEpmpParserEndpointStatusTypeSetConferenceId(&status, "conf-2"), nullptr);
             ZelCsEpmpParserEndpointChangedNot n;
             const bool made = ZelCsEpmpParserEndpointChangedNotConstruct(&n, &status, a) != nullptr;
             // Released on both paths, before made decides whether to go on.
             ZelCsEpmpParserEndpointStatusTypeDestruct(&status);
             const bool ok = made && ZelCsEpmpParserNotificationConstructEndpointChanged(c, &n, a) != nullptr;
             // n exists only if its constructor succeeded, even when the choice around it was
             // refused.
             if (made) ZelCsEpmpParserEndpointChangedNotDestruct(&n);
             return ok;
         },
         "<EndpointChanged><EndpointStatus><ConferenceId>conf-2</ConferenceId><Ringing>true</Ringing>"
         "<Alerting>false</Alerting></EndpointStatus></EndpointChanged>"},
        {"application event", "appevent", 5,
         [&](ZelCsEpmpParserNotification *c) {
             ZelDataBuffer b;
             if (ZelDataBufferConstruct(&b, 16, a) == nullptr) return false;
             // Five letters and two bytes that are no printable text, 7 in all. The buffer has
             // room for 16, and only the written bytes may appear in the base64.
             ZelDataBufferWriteBytes(&b, "event\x01\xfe", 7);
             ZelCsEpmpParserAppEventNot n;
             const bool made = ZelCsEpmpParserAppEventNotConstruct(&n, &b, a) != nullptr;
             // The notification keeps the bytes alive, although the buffer is released before
             // anything is encoded.
             ZelDataBufferDestruct(&b);
             const bool ok = made && ZelCsEpmpParserNotificationConstructAppEvent(c, &n, a) != nullptr;
             if (made) ZelCsEpmpParserAppEventNotDestruct(&n);
             return ok;
         },
         "<AppEvent><AppEventMsg>ZXZlbnQB/g==</AppEventMsg></AppEvent>"},
        {"connection check", "conncheck", 6, ZEL_EMPTY_NOTIFICATION(ConnCheckNot, ConnCheck), "<ConnCheck></ConnCheck>"},
    };
#undef ZEL_EMPTY_NOTIFICATION
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string doc = Notify(11, c.build);
        EXPECT_EQ(doc, Envelope(11, "<Notification>" + c.written + "</Notification>"));
        // Compared with the file as well as with the expected text above, so the two cannot drift
        // apart unnoticed.
        EXPECT_EQ(doc, Golden(std::string("notification-") + c.golden));
        ExpectValid(doc, c.label);
        Parsed p(doc);
        ASSERT_NE(p.m, nullptr);
        const ZelCsEpmpParserContent *content = ZelCsEpmpParserMessageGetContent(p.m);
        // 3 is the number the message layer calls Notification.
        ASSERT_EQ(ZelCsEpmpParserContentGetChoice(content), 3u);
        const ZelCsEpmpParserNotification *n =
            ZelCsEpmpParserNotificationsGetNotification(ZelCsEpmpParserContentGetNotification(content));
        EXPECT_EQ(ZelCsEpmpParserNotificationGetChoice(n), c.kind);
        // A full circle: built, written, read and written again without a difference.
        EXPECT_EQ(Write(p.m), doc);
    }
}

// The manager's acknowledgements, from their golden documents: kinds, members and presence bits.
TEST_F(EpmpDocuments, AcknowledgementsReadWithTheirPresenceBits)
{
    // The same layout as for the commands: a golden file, the expected kind and a check of its own
    // members.
    struct Case {
        const char *file;
        ZelUint32 kind;
        std::function<void(const ZelCsEpmpParserAcknowledgement *)> check;
    } cases[] = {
        {"ack-join", 1,
         [](auto *k) {
             const ZelCsEpmpParserJoinAck *j = ZelCsEpmpParserAcknowledgementGetJoin(k);
             EXPECT_EQ(Str(ZelCsEpmpParserJoinAckGetVersion(j)), "1.6.2");
             EXPECT_EQ(Str(ZelCsEpmpParserJoinAckGetSessionId(j)), "s-1");
             EXPECT_EQ(Str(ZelCsEpmpParserJoinAckGetParticipantId(j)), "p-9");
             // The reject code is optional, so it has to be present before its number can be
             // compared.
             ASSERT_NE(ZelCsEpmpParserJoinAckGetRejectCode(j), nullptr);
             EXPECT_EQ(*ZelCsEpmpParserJoinAckGetRejectCode(j),
                       ZelCsEpmpParserRejectCodeType(ZELCSEPMPPARSER_RejectCodeType_WaitAuthorization));
             // Participant and reject code are both there, which sets the two lowest bits: 1 + 2 =
             // 3. Version and session are required and have no bit.
             EXPECT_EQ(ZelCsEpmpParserJoinAckS0GetImpl_(&ZelCsEpmpParserJoinAckGetImpl_(j)->content)->presence[0], 0x03u);
         }},
        {"ack-join-required", 1,
         [](auto *k) {
             const ZelCsEpmpParserJoinAck *j = ZelCsEpmpParserAcknowledgementGetJoin(k);
             EXPECT_EQ(Str(ZelCsEpmpParserJoinAckGetSessionId(j)), "s-2");
             // The two optional members give NULL, and their bits are 0. The message layer turns
             // the missing reject code into 0 later.
             EXPECT_EQ(ZelCsEpmpParserJoinAckGetParticipantId(j), nullptr);
             EXPECT_EQ(ZelCsEpmpParserJoinAckGetRejectCode(j), nullptr);
             EXPECT_EQ(ZelCsEpmpParserJoinAckS0GetImpl_(&ZelCsEpmpParserJoinAckGetImpl_(j)->content)->presence[0], 0u);
         }},
        {"ack-exit", 2, [](auto *k) { EXPECT_EQ(ZelCsEpmpParserExitAckGetAny(ZelCsEpmpParserAcknowledgementGetExit(k)), nullptr); }},
        {"ack-heartbeat", 3,
         [](auto *k) {
             const auto *s = ZelCsEpmpParserHeartbeatAckGetHeartbeatStatus(ZelCsEpmpParserAcknowledgementGetHeartbeat(k));
             // The status is optional; the next golden file has the same acknowledgement without
             // it.
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(*s, ZelCsEpmpParserHeartbeatStatusType(ZELCSEPMPPARSER_HeartbeatStatusType_Rejoin));
         }},
        {"ack-heartbeat-empty", 3,
         [](auto *k) { EXPECT_EQ(ZelCsEpmpParserHeartbeatAckGetHeartbeatStatus(ZelCsEpmpParserAcknowledgementGetHeartbeat(k)), nullptr); }},
        {"ack-endpointchanged", 4,
         [](auto *k) {
             // The code is read through a pointer, so that a missing one can be told from the
             // first value.
             const auto *r = ZelCsEpmpParserEndpointChangedAckGetResultCode(ZelCsEpmpParserAcknowledgementGetEndpointChanged(k));
             ASSERT_NE(r, nullptr);
             EXPECT_EQ(*r, ZelCsEpmpParserResultCodeType(ZELCSEPMPPARSER_ResultCodeType_OK));
         }},
        {"ack-appevent", 5,
         [](auto *k) {
             const ZelCsEpmpParserAppEventAck *e = ZelCsEpmpParserAcknowledgementGetAppEvent(k);
             ASSERT_NE(ZelCsEpmpParserAppEventAckGetResultCode(e), nullptr);
             EXPECT_EQ(*ZelCsEpmpParserAppEventAckGetResultCode(e), ZelCsEpmpParserResultCodeType(ZELCSEPMPPARSER_ResultCodeType_unknown));
             ASSERT_NE(ZelCsEpmpParserAppEventAckGetAny(e), nullptr);
             // The code and one foreign element are present, so here the wildcard takes the second
             // bit.
             EXPECT_EQ(ZelCsEpmpParserAppEventAckS0GetImpl_(&ZelCsEpmpParserAppEventAckGetImpl_(e)->content)->presence[0], 0x03u);
         }},
        {"ack-conncheck", 6, [](auto *k) { EXPECT_NE(ZelCsEpmpParserAcknowledgementGetConnCheck(k), nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string doc = Golden(c.file);
        ExpectValid(doc, c.file);
        Parsed p(doc);
        ASSERT_NE(p.m, nullptr);
        const ZelCsEpmpParserContent *content = ZelCsEpmpParserMessageGetContent(p.m);
        // 4 is the number the message layer calls Acknowledgement.
        ASSERT_EQ(ZelCsEpmpParserContentGetChoice(content), 4u);
        const ZelCsEpmpParserAcknowledgement *k =
            ZelCsEpmpParserAcknowledgementsGetAcknowledgement(ZelCsEpmpParserContentGetAcknowledgement(content));
        // Asserted and not just expected, because the check below uses the reader of exactly this
        // kind.
        ASSERT_EQ(ZelCsEpmpParserAcknowledgementGetChoice(k), c.kind);
        c.check(k);
        // Also holds for the files without optional members: nothing is added when they are
        // written back.
        EXPECT_EQ(Write(p.m), doc);
    }
}

// The envelope: an error message, a message without content, content the schema does not name.
TEST_F(EpmpDocuments, TheEnvelopeCarriesErrorsNothingAndUnknownContent)
{
    {
        const std::string doc = Golden("error-syserror");
        ExpectValid(doc, "error");
        Parsed p(doc);
        ASSERT_NE(p.m, nullptr);
        const ZelCsEpmpParserContent *content = ZelCsEpmpParserMessageGetContent(p.m);
        // An error stands directly in the content as kind 5, without a container or an inner
        // choice.
        EXPECT_EQ(ZelCsEpmpParserContentGetChoice(content), 5u);
        ASSERT_NE(ZelCsEpmpParserContentGetMessageError(content), nullptr);
        EXPECT_EQ(*ZelCsEpmpParserContentGetMessageError(content),
                  ZelCsEpmpParserMessageErrorType(ZELCSEPMPPARSER_MessageErrorType_SysError));
        // The number is fixed in addition to the constant, since the message layer hands it on as
        // subType.
        EXPECT_EQ(*ZelCsEpmpParserContentGetMessageError(content), 8u);
        EXPECT_EQ(Write(p.m), doc);
    }
    {
        const std::string doc = Golden("message-empty");
        ExpectValid(doc, "empty");
        Parsed p(doc);
        ASSERT_NE(p.m, nullptr);
        // The parser accepts a message without content and reports kind 0. Refusing such a message
        // is left to the message layer.
        EXPECT_EQ(ZelCsEpmpParserContentGetChoice(ZelCsEpmpParserMessageGetContent(p.m)), 0u);
        EXPECT_EQ(Write(p.m), doc);
    }
    {
        // Elements in place of the content, and after it, are carried in order.
        const std::string other = "<x:Other xmlns:x=\"urn:example:other\">1</x:Other>";
        const std::string later = "<x:Later xmlns:x=\"urn:example:other\">2</x:Later>";
        // Two foreign elements follow the message id: the first takes the place of the content,
        // and the second comes after it.
        const std::string doc = Envelope(5, other + later);
        Parsed p(doc);
        ASSERT_NE(p.m, nullptr);
        // 6 is the content's wildcard, one past the error message.
        EXPECT_EQ(ZelCsEpmpParserContentGetChoice(ZelCsEpmpParserMessageGetContent(p.m)), 6u);
        EXPECT_EQ(Write(p.m), doc);
        const std::string after = Envelope(6, "<MessageError>BadVersion</MessageError>" + later);
        Parsed q(after);
        ASSERT_NE(q.m, nullptr);
        // With a known content in front, the foreign element belongs to the message itself and not
        // to the content.
        ASSERT_NE(ZelCsEpmpParserMessageGetAny(q.m), nullptr);
        EXPECT_EQ(Write(q.m), after);
    }
    // 0 is the first error and has a text. 9 has none and is written as an empty element, like the
    // other enumerations.
    for (ZelCsEpmpParserMessageErrorType e : {ZelCsEpmpParserMessageErrorType(0), ZelCsEpmpParserMessageErrorType(9)}) {
        ZelCsEpmpParserContent content;
        ASSERT_NE(ZelCsEpmpParserContentConstructMessageError(&content, e, ZelAllocatorGetDefault()), nullptr);
        ZelCsEpmpParserMessage m;
        ASSERT_NE(ZelCsEpmpParserMessageConstruct(&m, "1.6.2", "ep1", 7, &content, ZelAllocatorGetDefault()), nullptr);
        // The error number travels in the content, and the message keeps it after this release.
        ZelCsEpmpParserContentDestruct(&content);
        EXPECT_EQ(Write(&m), Envelope(7, e == 0 ? "<MessageError>BadVersion</MessageError>" : "<MessageError></MessageError>"));
        ZelCsEpmpParserMessageDestruct(&m);
    }
}

// The parse entry takes outside input: what is not one whole EPMP document gives NULL and keeps
// nothing.
TEST(EpmpParseEntry, WhatIsNotOneWholeMessageIsRefused)
{
    // 200 elements inside each other, each with its own declaration. The opening and closing tags
    // grow in step, so the document is well formed and only its depth is wrong.
    const std::string deep = [] {
        std::string open, close;
        for (int i = 0; i < 200; ++i) open += "<x:N xmlns:x=\"urn:example:other\">", close += "</x:N>";
        return Envelope(1, open + close);
    }();
    // One text of 1,048,576 characters in an otherwise ordinary command, so that only the size can
    // be the reason for a refusal.
    const std::string big = Envelope(1, "<Command><Connect><EndpointId>" + std::string(1u << 20, 'e') +
                                            "</EndpointId></Connect></Command>");
    const std::string good = Envelope(1, "<Command><Connect><EndpointId>e</EndpointId></Connect></Command>");
    // Each row breaks one thing. "cut short" lacks the last three characters, so the document ends
    // inside its closing tag.
    const struct {
        const char *label;
        std::string text;
    } cases[] = {
        {"wrong root", "<EpmpMessages><Version>1</Version></EpmpMessages>"},
        {"malformed", "<EpmpMessage><Version>1</Version>"},
        {"cut short", good.substr(0, good.size() - 3)},
        {"not xml", "hello"},
        {"empty", ""},
        {"too deep", deep},
        {"oversized", big},
    };
    ZelLogCapture log("all");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A new ledger for each document, so that storage left behind is reported under the label
        // that caused it.
        ZelLedgerAllocator ledger;
        EXPECT_EQ(ZelCsEpmpParserMessageCreateFromXml(c.text.data(), ZelUint(c.text.size()), ledger), nullptr);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
    // A NULL text with a length and a missing allocator are refused like a bad document.
    EXPECT_EQ(ZelCsEpmpParserMessageCreateFromXml(nullptr, 3, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelCsEpmpParserMessageCreateFromXml(good.data(), ZelUint(good.size()), nullptr), nullptr);
    // The counterpart: the same text the cut version was made from is accepted when it is whole.
    Parsed p(good);
    EXPECT_NE(p.m, nullptr);
}

// RejectCode and HeartbeatStatus: exact texts; an unknown one reads as the value past the texts,
// never as "OK".
TEST(EpmpEnumerations, UnknownRejectCodesAndHeartbeatStatusesNeverReadAsOk)
{
    // "ok" in lower case and "Fine" are not in the schema. Both must give the number past the last
    // text and never 0, which would mean accepted.
    const struct {
        const char *text;
        ZelUint32 number;
    } rejects[] = {{"OK", 0}, {"BadVersion", 1}, {"BadSessionId", 2}, {"ContactLost", 3}, {"WaitAuthorization", 4},
                   {"SystemError", 5}, {"ok", ZELCSEPMPPARSER_RejectCodeType_Unknown}, {"Fine", 6}};
    ZelLogCapture log("all");
    for (const auto &r : rejects) {
        SCOPED_TRACE(r.text);
        Parsed p(Envelope(1, std::string("<Acknowledgement><Join><Version>1</Version><SessionId>s</SessionId><RejectCode>") +
                                 r.text + "</RejectCode></Join></Acknowledgement>"));
        ASSERT_NE(p.m, nullptr);
        const ZelCsEpmpParserJoinAck *j = ZelCsEpmpParserAcknowledgementGetJoin(ZelCsEpmpParserAcknowledgementsGetAcknowledgement(
            ZelCsEpmpParserContentGetAcknowledgement(ZelCsEpmpParserMessageGetContent(p.m))));
        // An unknown text still counts as present. Were it dropped, the message layer would report
        // 0, and the refusal would look like an OK.
        ASSERT_NE(ZelCsEpmpParserJoinAckGetRejectCode(j), nullptr);
        EXPECT_EQ(*ZelCsEpmpParserJoinAckGetRejectCode(j), r.number);
    }
    // One text differs in case and the other by a space at the end: the comparison neither folds
    // nor trims.
    for (const char *text : {"ok", "OK "}) {
        Parsed p(Envelope(1, std::string("<Acknowledgement><Heartbeat><HeartbeatStatus>") + text +
                                 "</HeartbeatStatus></Heartbeat></Acknowledgement>"));
        ASSERT_NE(p.m, nullptr);
        const auto *s = ZelCsEpmpParserHeartbeatAckGetHeartbeatStatus(ZelCsEpmpParserAcknowledgementGetHeartbeat(
            ZelCsEpmpParserAcknowledgementsGetAcknowledgement(ZelCsEpmpParserContentGetAcknowledgement(ZelCsEpmpParserMessageGetContent(p.m)))));
        // Present and unknown, not missing, for the same reason as with the reject code.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(*s, ZelCsEpmpParserHeartbeatStatusType(ZELCSEPMPPARSER_HeartbeatStatusType_Unknown));
    }
}

// The parse entry and the envelope writer under refusals: NULL or false, the caller's text as it
// was, nothing outstanding.
TEST(EpmpRefusals, TheParseEntryAndTheEnvelopeWriterGiveBackWhatTheyTook)
{
    // Holds an escaped character, a number and a foreign element, so both directions have several
    // kinds of work that can fail.
    const std::string doc = Envelope(
        8, "<Notification><Join><Version>1.6.2</Version><SessionId>s&amp;1</SessionId><HeartbeatTimeout>20</HeartbeatTimeout>"
           "<x:E xmlns:x=\"urn:example:other\">e</x:E></Join></Notification>");
    ZelLogCapture log("all");
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCsEpmpParserMessage *m = ZelCsEpmpParserMessageCreateFromXml(doc.data(), ZelUint(doc.size()), ledger);
        // A refused parse ends the attempt, and it must have given back whatever it took before.
        if (m == nullptr) return;
        ZelString out;
        // The string starts with a text of its own, to see what the writer does to something
        // already there.
        if (ZelStringConstructCStr(&out, "kept:", ledger) != nullptr) {
            // On success the document follows the old text. On failure the old text stands alone,
            // even if the writer had already appended a part.
            if (ZelCsEpmpParserEpmpMessageElementEncode(m, 0, &out)) EXPECT_EQ(Str(&out), "kept:" + doc);
            else EXPECT_EQ(Str(&out), "kept:");
            ZelStringDestruct(&out);
        }
        // Reached for every message that was parsed, whether or not the output string could be
        // made.
        ZelCsEpmpParserParsedMessageDestruct(m);
    });
    // A character that XML does not allow: false, and no half document after what the text held.
    ZelCsEpmpParserJoinNot join;
    // The constructor takes the forbidden character without complaint; it is found only when the
    // document is written.
    ASSERT_NE(ZelCsEpmpParserJoinNotConstruct(&join, "1.6.2\x01", ZelAllocatorGetDefault()), nullptr);
    ZelCsEpmpParserNotification choice;
    ASSERT_NE(ZelCsEpmpParserNotificationConstructJoin(&choice, &join, ZelAllocatorGetDefault()), nullptr);
    // From here on each value is released as soon as the next one holds it, in the same way Notify
    // does.
    ZelCsEpmpParserJoinNotDestruct(&join);
    ZelCsEpmpParserNotifications notifications;
    ASSERT_NE(ZelCsEpmpParserNotificationsConstruct(&notifications, &choice, ZelAllocatorGetDefault()), nullptr);
    ZelCsEpmpParserNotificationDestruct(&choice);
    ZelCsEpmpParserContent content;
    ASSERT_NE(ZelCsEpmpParserContentConstructNotification(&content, &notifications, ZelAllocatorGetDefault()), nullptr);
    ZelCsEpmpParserNotificationsDestruct(&notifications);
    ZelCsEpmpParserMessage m;
    ASSERT_NE(ZelCsEpmpParserMessageConstruct(&m, "1.6.2", "ep1", 1, &content, ZelAllocatorGetDefault()), nullptr);
    ZelCsEpmpParserContentDestruct(&content);
    ZelString out = Text("kept:");
    // The bad character sits deep inside the Join, so the opening tags were already due when the
    // writer met it.
    EXPECT_FALSE(ZelCsEpmpParserEpmpMessageElementEncode(&m, 0, &out));
    // Shows that the beginning of the document was taken back and the caller's text is as before.
    EXPECT_EQ(Str(&out), "kept:");
    ZelStringDestruct(&out);
    ZelCsEpmpParserMessageDestruct(&m);
}

} // namespace
} // namespace csepmp_test
