// Conference data documents decoded into the generated types: tables and their entries in
// document order, the defaults unknown texts read as, outside input that is no message, copies
// on write, and decoding under refused allocations.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xsd/ZelCsConfDataParserXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"
#include "common/ZelXmllint.h"
#include "common/ZelXsdNameHashes.h"

namespace csconfdata_test {
namespace {

const std::string kNs = ZELCSCONFDATAPARSER_NAMESPACE;

class XmlModule : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};
const auto *const kModule = ::testing::AddGlobalTestEnvironment(new XmlModule);

std::string Str(const ZelString *s) { return s->buf != nullptr ? std::string(s->buf, s->size) : std::string(); }

std::string Doc(const std::string &type, const std::string &inner)
{
    return "<ConfDataMessage xmlns=\"" + kNs + "\"><Version>1.0.1.0</Version><MessageId>4294967295</MessageId>"
           "<MessageType>" + type + "</MessageType>" + inner + "</ConfDataMessage>";
}

std::string Camera(const std::string &info, const std::string &id)
{
    return "<Cameras>" + (info.empty() ? "" : "<InfoType>" + info + "</InfoType>") + "<AltId>alt-" + id +
           "</AltId><CameraId>" + id + "</CameraId><CameraName>Cam &amp; " + id + "</CameraName></Cameras>";
}

struct Decoded {
    ZelCsConfDataParserMessage *m;
    explicit Decoded(const std::string &text, ZelAllocator *a = ZelAllocatorGetDefault())
        : m(ZelCsConfDataParserMessageCreateFromXml(text.data(), text.size(), a))
    {
    }
    ~Decoded() { ZelCsConfDataParserMessageDestroy(m); }
    Decoded(const Decoded &) = delete;
    Decoded &operator=(const Decoded &) = delete;
    const ZelCsConfDataParserMessageS0Impl *content() const
    {
        return ZelCsConfDataParserMessageS0GetImpl_(&ZelCsConfDataParserMessageGetImpl_(m)->content);
    }
};

const ZelCsConfDataParserCameraTypeS0Impl *CameraEntry(const ZelCsConfDataParserCameraType *c)
{
    return ZelCsConfDataParserCameraTypeS0GetImpl_(&ZelCsConfDataParserCameraTypeGetImpl_(c)->content);
}

// The cameras of a decoded message's camera table (empty when it has none).
std::vector<const ZelCsConfDataParserCameraTypeS0Impl *> Cameras(const Decoded &d, bool *full = nullptr)
{
    std::vector<const ZelCsConfDataParserCameraTypeS0Impl *> out;
    if ((d.content()->presence[0] & (1u << 2)) == 0) return out;
    const auto *table = ZelCsConfDataParserCameraTableTypeS0GetImpl_(
        &ZelCsConfDataParserCameraTableTypeGetImpl_(&d.content()->CameraTable)->content);
    if (full != nullptr) *full = table->Full;
    const auto *list = ZelCsConfDataParserCameraListTypeS0GetImpl_(
        &ZelCsConfDataParserCameraListTypeGetImpl_(&table->Updates)->content);
    for (const ZelCsConfDataParserCameraType *c = list->Cameras.begin; c != list->Cameras.end; ++c)
        out.push_back(CameraEntry(c));
    return out;
}

TEST(ConfDataDecode, CamerasComeAsAListInDocumentOrder)
{
    Decoded d(Doc("Notify", "<CameraTable><Full>false</Full><Updates>" + Camera("Add", "c1") + Camera("Remove", "c2") +
                                Camera("Change", "c3") + "</Updates></CameraTable>"));
    ASSERT_NE(d.m, nullptr);
    EXPECT_EQ(Str(&d.content()->Version), "1.0.1.0");
    EXPECT_EQ(d.content()->MessageId, 4294967295u);
    EXPECT_EQ(d.content()->MessageType, 2u);
    bool full = true;
    const auto cameras = Cameras(d, &full);
    EXPECT_FALSE(full);
    ASSERT_EQ(cameras.size(), 3u);
    for (ZelUint i = 0; i < 3; ++i) {
        EXPECT_EQ(cameras[i]->InfoType, i);
        EXPECT_EQ(Str(&cameras[i]->CameraId), "c" + std::to_string(i + 1));
        EXPECT_EQ(Str(&cameras[i]->CameraName), "Cam & c" + std::to_string(i + 1));
    }
}

TEST(ConfDataDecode, EmptyUpdatesGiveAnEmptyList)
{
    Decoded d(Doc("Notify", "<CameraTable><Full>true</Full><Updates></Updates></CameraTable>"));
    ASSERT_NE(d.m, nullptr);
    bool full = false;
    EXPECT_TRUE(Cameras(d, &full).empty());
    EXPECT_TRUE(full);
}

TEST(ConfDataDecode, UnknownTextsReadAsOtherAndTrueIsReadInAnyCase)
{
    Decoded d(Doc("notify", "<CameraTable><Full>false</Full><Updates>" + Camera("", "none") + Camera("Added", "odd") +
                                "</Updates></CameraTable><ParticipantTable><Full>TRUE</Full><Updates><Participants>"
                                "<InfoType>Add</InfoType><AltId>p</AltId><VideoBlocked>TRUE</VideoBlocked>"
                                "<AudioBlocked>false</AudioBlocked><Later>x</Later></Participants></Updates>"
                                "</ParticipantTable>"));
    ASSERT_NE(d.m, nullptr);
    EXPECT_EQ(d.content()->MessageType, 3u); // "notify" is not "Notify"
    const auto cameras = Cameras(d);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0]->InfoType, 3u); // absent: never "Add"
    EXPECT_EQ(cameras[1]->InfoType, 3u);
    const auto *table = ZelCsConfDataParserParticipantTableTypeS0GetImpl_(
        &ZelCsConfDataParserParticipantTableTypeGetImpl_(&d.content()->ParticipantTable)->content);
    EXPECT_TRUE(table->Full);
    const auto *list = ZelCsConfDataParserParticipantListTypeS0GetImpl_(
        &ZelCsConfDataParserParticipantListTypeGetImpl_(&table->Updates)->content);
    ASSERT_EQ(list->Participants.end - list->Participants.begin, 1);
    const auto *p = ZelCsConfDataParserParticipantTypeS0GetImpl_(
        &ZelCsConfDataParserParticipantTypeGetImpl_(list->Participants.begin)->content);
    EXPECT_EQ(p->InfoType, 0u);
    EXPECT_TRUE(p->VideoBlocked);
    EXPECT_FALSE(p->AudioBlocked);
    EXPECT_EQ(p->presence[0], (1u << 6) | (1u << 7) | (1u << 9));
    ASSERT_EQ(ZelStringVectorSize(&p->any), 1u);
}

TEST(ConfDataDecode, AnEscapedDocumentDecodesLikeThePlainOne)
{
    const std::string plain = Doc("Notify", "<CameraTable><Full>false</Full><Updates>" + Camera("Add", "c1") +
                                                "</Updates></CameraTable>");
    std::string escaped;
    bool inTag = false, inRef = false;
    for (char c : plain) {
        if (c == '<') inTag = true;
        if (c == '&') inRef = true;
        if (!inTag && !inRef && std::isalnum(static_cast<unsigned char>(c)))
            escaped += "&#" + std::to_string(int(c)) + ";";
        else
            escaped += c;
        if (c == '>') inTag = false;
        if (c == ';') inRef = false;
    }
    Decoded a(plain), b(escaped);
    ASSERT_NE(a.m, nullptr);
    ASSERT_NE(b.m, nullptr);
    EXPECT_EQ(b.content()->MessageType, a.content()->MessageType);
    const auto ca = Cameras(a), cb = Cameras(b);
    ASSERT_EQ(cb.size(), 1u);
    EXPECT_EQ(Str(&cb[0]->CameraId), Str(&ca[0]->CameraId));
    EXPECT_EQ(Str(&cb[0]->CameraName), Str(&ca[0]->CameraName));
    EXPECT_EQ(cb[0]->InfoType, ca[0]->InfoType);
}

TEST(ConfDataDecode, OutsideInputThatIsNoMessageGivesNull)
{
    const std::string ok = Doc("Notify", "");
    EXPECT_EQ(ZelCsConfDataParserMessageCreateFromXml(nullptr, 3, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelCsConfDataParserMessageCreateFromXml(ok.data(), ok.size(), nullptr), nullptr);
    std::string deep = "<ConfDataMessage xmlns=\"" + kNs + "\"><OtherInfo>";
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    for (const std::string &bad : {std::string("<ConfMsgMessage xmlns=\"") + kNs + "\"/>", std::string("<ConfData"),
                                   ok.substr(0, ok.size() - 3), deep}) {
        ZelLedgerAllocator ledger;
        Decoded d(bad, ledger);
        EXPECT_EQ(d.m, nullptr) << bad.substr(0, 80);
    }
}

TEST(ConfDataValues, ASetterOnACopyLeavesTheOriginalWithoutTheMember)
{
    ZelCsConfDataParserParticipantType a, b;
    ASSERT_NE(ZelCsConfDataParserParticipantTypeConstructDefault(&a, ZelAllocatorGetDefault()), nullptr);
    ZelCsConfDataParserParticipantTypeConstructCopy(&b, &a);
    ASSERT_NE(ZelCsConfDataParserParticipantTypeSetUserIdCStr(&b, "user"), nullptr);
    const auto *sa = ZelCsConfDataParserParticipantTypeS0GetImpl_(&ZelCsConfDataParserParticipantTypeGetImpl_(&a)->content);
    const auto *sb = ZelCsConfDataParserParticipantTypeS0GetImpl_(&ZelCsConfDataParserParticipantTypeGetImpl_(&b)->content);
    EXPECT_EQ(sa->presence[0] & (1u << 2), 0u);
    EXPECT_NE(sb->presence[0] & (1u << 2), 0u);
    EXPECT_EQ(Str(&sb->UserId), "user");
    EXPECT_TRUE(Str(&sa->UserId).empty());
    ZelCsConfDataParserParticipantTypeDestruct(&a);
    ZelCsConfDataParserParticipantTypeDestruct(&b);
}

TEST(ConfDataDecode, DecodingLeavesNothingAllocatedAfterDestroyAndRefusalsGiveNull)
{
    const std::string doc = Doc(
        "Notify", "<SubInfo><Activate>true</Activate></SubInfo><CameraTable><Full>false</Full><Updates>" +
                      Camera("Add", "c1") + Camera("Add", "c2") +
                      "</Updates></CameraTable><RouterTable><Full>true</Full><Updates><Routers><InfoType>Add"
                      "</InfoType><RouterId>r</RouterId><AudioOffOnJoin><Indication>Cleared</Indication><Age>"
                      "-9223372036854775808</Age></AudioOffOnJoin></Routers></Updates></RouterTable><Tail/>");
    {
        ZelLedgerAllocator ledger;
        Decoded d(doc, ledger);
        ASSERT_NE(d.m, nullptr);
        const auto *routers = ZelCsConfDataParserRouterTableTypeS0GetImpl_(
            &ZelCsConfDataParserRouterTableTypeGetImpl_(&d.content()->RouterTable)->content);
        const auto *list = ZelCsConfDataParserRouterListTypeS0GetImpl_(
            &ZelCsConfDataParserRouterListTypeGetImpl_(&routers->Updates)->content);
        ASSERT_EQ(list->Routers.end - list->Routers.begin, 1);
        const auto *r = ZelCsConfDataParserRouterTypeS0GetImpl_(&ZelCsConfDataParserRouterTypeGetImpl_(list->Routers.begin)->content);
        const auto *off = ZelCsConfDataParserOnJoinRequestTypeS0GetImpl_(
            &ZelCsConfDataParserOnJoinRequestTypeGetImpl_(&r->AudioOffOnJoin)->content);
        EXPECT_EQ(off->Indication, 1u);
        EXPECT_EQ(off->Age, INT64_MIN);
        EXPECT_EQ(r->presence[0] & 0x1Fu, 1u << 4);
        EXPECT_GT(ledger.outstanding(), 0u);
    }
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        Decoded d(doc, ledger);
        if (d.m != nullptr) EXPECT_EQ(Cameras(d).size() <= 2u, true);
    });
}

TEST(ConfDataDescriptors, NameHashesArePythonsTimes33)
{
    const auto elements = zeltest::XsdElements(ZelCsConfDataParserSchema);
    zeltest::ExpectPythonNameHashes(elements);
    EXPECT_TRUE(elements.count("ParticipantUri") && elements.count("AudioOffOnJoin") && elements.count("Indication"));
}

TEST(ConfDataDecode, WrittenDocumentsValidateAgainstTheSchema)
{
    ZelTempDir dir("csconfdata");
    const auto copies = zeltest::RunProgram({"python3", ZEL_CSCONFDATA_GENERATOR, "--validation-copies",
                                             ZEL_CSCONFDATA_SCHEMA, dir.Path("xsd")});
    ASSERT_EQ(copies.exitCode, 0);
    const std::string doc = Doc("Notify", "<CameraTable><Full>false</Full><Updates>" + Camera("Add", "c1") +
                                              Camera("Change", "c2") + "</Updates></CameraTable>");
    EXPECT_TRUE(zeltest::XmllintValidates(dir.Path("xsd/ZelCsConfDataParser.xsd"), dir.Path("doc.xml"), doc, "cameras"));
}

} // namespace
} // namespace csconfdata_test
