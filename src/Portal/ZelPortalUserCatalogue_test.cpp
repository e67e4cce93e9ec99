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
// namespace as the default; those copies are valid too, and our parse of either gives a value
// that is written as the original document, byte for byte.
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

} // namespace
} // namespace portal_user_catalogue_test
