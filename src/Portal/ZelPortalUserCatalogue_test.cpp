// Every user-service message of the catalogue, read and written: a document of each with its
// required members only and one with every member, parsed through the generated records and
// written again to the same bytes; the messages' particular shapes (small-letter elements, the
// 200 entity IDs, the fault alternatives, empty responses) through the same records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "Xsd/ZelPortalUserRootXsd.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelPortalUserFixtures.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace portal_user_catalogue_test {
namespace {

class PortalUserCatalogue : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(PortalUserCatalogue, EveryMessageWithItsRequiredMembersOrWithAllReadsBackToTheSameBytes)
{
    const std::vector<zeltest::PortalFixture> fixtures = zeltest::PortalUserFixtures();
    ASSERT_EQ(fixtures.size(), 2u * 182u); // 181 messages of complex type and the fault detail
    for (const zeltest::PortalFixture &f : fixtures) {
        EXPECT_EQ(zeltest::PortalReadAndWrite(f.text), f.text) << f.name;
    }
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Lines(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

// xmllint over all the given files at once: its report, empty when every file validates.
std::string XmllintRefusals(const std::vector<std::string> &files)
{
    std::string command = "/usr/bin/xmllint --noout --nonet --schema " ZEL_PORTAL_ROOT_SCHEMA;
    for (const std::string &f : files) command += " " + f;
    const zeltest::ProgramResult r = zeltest::RunProgram({"/bin/sh", "-c", command + " 2>&1"}, {}, std::chrono::seconds(120));
    std::string refusals;
    std::size_t at = 0;
    while (at < r.out.size()) {
        const std::size_t end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find(" validates") == std::string::npos) refusals += line + "\n";
        at = end == std::string::npos ? r.out.size() : end + 1;
    }
    return r.exitCode == 0 && refusals.empty() ? "" : refusals + "(exit " + std::to_string(r.exitCode) + ")";
}

// Every document is valid for xmllint; xmlschema (XSD 1.1) reads from each exactly the values it
// was written with, and writes each again with the user-service elements prefixed and with the
// namespace as the default; those copies are the same document in canonical form (lxml's C14N,
// the peer reports none that differs) and valid too, and our parse of either gives a value that
// is written as the original document, byte for byte.
TEST_F(PortalUserCatalogue, PeersReadEveryDocumentAsWrittenAndWriteItInTwoStylesThatWeReadTheSame)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("/usr/bin/xmllint"), "xmllint (Debian package libxml2-utils)");
    ZEL_REQUIRE_PEER(zeltest::PythonHasModule("xmlschema"), "Debian package python3-xmlschema");
    ZelTempDir dir("zelportalcat");
    const std::vector<zeltest::PortalFixture> fixtures = zeltest::PortalUserFixtures();
    std::vector<std::string> files;
    for (const zeltest::PortalFixture &f : fixtures) {
        files.push_back(dir.Path(f.name + ".xml"));
        std::ofstream(files.back(), std::ios::binary) << f.text;
    }
    EXPECT_EQ(XmllintRefusals(files), "");

    const zeltest::ProgramResult peer = zeltest::RunProgram(
        {"/usr/bin/python3", ZEL_PORTAL_FIXTURES "/peer.py", ZEL_PORTAL_ROOT_SCHEMA, dir.Path(".")}, {},
        std::chrono::seconds(120));
    ASSERT_EQ(peer.exitCode, 0);
    ASSERT_EQ(peer.out, "done " + std::to_string(fixtures.size()) + "\n");

    std::vector<std::string> styled;
    for (const zeltest::PortalFixture &f : fixtures) {
        EXPECT_EQ(ReadFile(dir.Path(f.name + ".peer")), Lines(f.values)) << f.name;
        for (const char *style : {".prefixed.xml", ".default.xml"}) {
            styled.push_back(dir.Path(f.name + style));
            const std::string text = ReadFile(styled.back());
            EXPECT_EQ(zeltest::PortalReadAndWrite(text), f.text) << f.name << style << ": " << text;
        }
    }
    EXPECT_EQ(XmllintRefusals(styled), "");
}

// What our writers may write that the schema refuses: a list of one or more left empty, a nested
// choice holding nothing, "entityID" outside 1 to 200, open content that is not an element. We
// read each back to the same text; xmllint refuses each. These differences are by design.
std::vector<std::pair<std::string, std::string>> InvalidByDesign()
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    const std::string ns = ZELPORTALUSERPROTOCOL_NAMESPACE;
    const auto body = [&](const std::string &element, const std::string &content) {
        return "<body><" + element + " xmlns=\"" + ns + "\">" + content + "</" + element + "></body>";
    };
    std::vector<std::pair<std::string, std::string>> docs = {
        {"no RoomAccessOption", body("RoomAccessOptionsResponse", "")},
        {"no PortalFeature", body("GetPortalFeaturesResponse", "")},
        {"no EndpointFeature", body("SetEndpointDetailsRequest", "<EID>e</EID>")},
        {"empty nested choice", body("DirectCallRequest", "")},
        {"empty nested choice in a sequence", body("InviteToConferenceRequest", "<conferenceID>c</conferenceID>")},
        {"no entityID", body("GetEntityByEntityIDRequest", "")},
    };
    ZelVector_ZelString ids;
    ZelVector_ZelStringConstruct(&ids, heap);
    ZelString id;
    ZelStringConstructCStr(&id, "e", heap);
    for (int i = 0; i < 201; ++i) ZelVector_ZelStringPushBack(&ids, &id);
    ZelPortalUserProtocolGetEntityByEntityIDRequest request;
    ZelPortalUserProtocolGetEntityByEntityIDRequestConstruct(&request, &ids, heap);
    docs.push_back({"201 entityID", "<body>" + zeltest::PortalMessage(ZelPortalUserProtocolGetEntityByEntityIDRequestEncode, &request,
                                                                  "GetEntityByEntityIDRequest") + "</body>"});
    ZelPortalUserProtocolGetEntityByEntityIDRequestDestruct(&request);
    ZelVector_ZelStringDestruct(&ids);
    ZelPortalUserProtocolPortalFeature feature;
    ZelPortalUserProtocolPortalFeatureConstruct(&feature, "f", 1, heap);
    ZelVector_ZelString raw;
    ZelVector_ZelStringConstruct(&raw, heap);
    ZelStringAssignCStr(&id, "loose text");
    ZelVector_ZelStringPushBack(&raw, &id);
    ZelPortalUserProtocolPortalFeatureSetAny(&feature, &raw);
    docs.push_back({"raw open content", "<body>" + zeltest::PortalMessage(ZelPortalUserProtocolPortalFeatureEncode, &feature, "PortalFeature") +
                                            "</body>"});
    ZelPortalUserProtocolPortalFeatureDestruct(&feature);
    ZelVector_ZelStringDestruct(&raw);
    ZelStringDestruct(&id);
    return docs;
}

TEST_F(PortalUserCatalogue, OutputsInvalidByDesignAreRefusedByXmllintAndReadBackByUs)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("/usr/bin/xmllint"), "xmllint (Debian package libxml2-utils)");
    ZelTempDir dir("zelportalbad");
    for (const auto &[what, text] : InvalidByDesign()) {
        // What the schema forbids we refuse to read as well: each lacks a required member.
        if (what != "201 entityID" && what != "raw open content") EXPECT_EQ(zeltest::PortalReadAndWrite(text), "!") << what;
        const std::string file = dir.Path("bad.xml");
        std::ofstream(file, std::ios::binary) << text;
        EXPECT_NE(XmllintRefusals({file}), "") << what << ": " << text;
    }
}

// Numbers and booleans: ours reads an int with the base its prefix gives and a boolean as true
// only for "true" in any letter case; xmlschema reads them as XSD does. Where the two differ the
// row says how; the peer's "INVALID" is its refusal of the text.
TEST_F(PortalUserCatalogue, PeersReadNumbersAndBooleansAsTheTableSays)
{
    ZEL_REQUIRE_PEER(zeltest::PythonHasModule("xmlschema"), "Debian package python3-xmlschema");
    const std::string ns = ZELPORTALUSERPROTOCOL_NAMESPACE;
    struct Row {
        const char *name;
        std::string element, content, ours, peer;
    } const rows[] = {
        {"decimal", "GetActiveSessionsResponse", "<count>42</count>", "<count>42</count>", "count=42"},
        {"hexadecimal", "GetActiveSessionsResponse", "<count>0x10</count>", "<count>16</count>", "INVALID"},
        {"leading zero", "GetActiveSessionsResponse", "<count>010</count>", "<count>8</count>", "count=10"},
        {"plus sign", "GetActiveSessionsResponse", "<count>+5</count>", "<count>5</count>", "count=5"},
        {"blanks around", "GetActiveSessionsResponse", "<count> 7 </count>", "<count>7</count>", "count=7"},
        {"beyond 32 bits", "GetActiveSessionsResponse", "<count>4294967297</count>", "<count>1</count>", "INVALID"},
        {"true", "muteAudioServerAllRequest", "<conferenceID>c</conferenceID><muteState>true</muteState>",
         "<conferenceID>c</conferenceID><muteState>true</muteState>", "muteState=true"},
        {"capital TRUE", "muteAudioServerAllRequest", "<conferenceID>c</conferenceID><muteState>TRUE</muteState>",
         "<conferenceID>c</conferenceID><muteState>true</muteState>", "INVALID"},
        {"one", "muteAudioServerAllRequest", "<conferenceID>c</conferenceID><muteState>1</muteState>",
         "<conferenceID>c</conferenceID><muteState>false</muteState>", "muteState=true"},
        {"zero", "muteAudioServerAllRequest", "<conferenceID>c</conferenceID><muteState>0</muteState>",
         "<conferenceID>c</conferenceID><muteState>false</muteState>", "muteState=false"},
    };
    ZelTempDir dir("zelportalnum");
    const auto doc = [&](const Row &r, const std::string &content) {
        return "<body><" + r.element + " xmlns=\"" + ns + "\">" + content + "</" + r.element + "></body>";
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) std::ofstream(dir.Path("row" + std::to_string(i) + ".xml")) << doc(rows[i], rows[i].content);
    const zeltest::ProgramResult peer = zeltest::RunProgram(
        {"/usr/bin/python3", ZEL_PORTAL_FIXTURES "/peer.py", ZEL_PORTAL_ROOT_SCHEMA, dir.path()}, {}, std::chrono::seconds(120));
    ASSERT_EQ(peer.exitCode, 0);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &r = rows[i];
        EXPECT_EQ(zeltest::PortalReadAndWrite(doc(r, r.content)), doc(r, r.ours)) << r.name;
        const std::string read = ReadFile(dir.Path("row" + std::to_string(i) + ".peer"));
        if (r.peer == "INVALID") {
            EXPECT_EQ(read.rfind("INVALID", 0), 0u) << r.name << ": " << read;
        } else {
            EXPECT_NE(read.find("/" + r.peer + "\n"), std::string::npos) << r.name << ": " << read;
        }
    }
}

} // namespace
} // namespace portal_user_catalogue_test
