// Written descriptions read by readers that are not ours: xmllint validates each against the
// generator's copies of the schema (long and compact names), and Python's xml.etree sees every
// element in the namespace of the schema that declares it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Msdl/ZelMsdl.h"
#include "Xsd/ZelMsdlRootsXsd.h"
#include "Xsd/ZelMsdlXsd.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelXmllint.h"
#include "msdl/ZelMsdlTestKit.h"
#include "signaling/ZelProtocolTestKit.h"

namespace msdl_peer_test {
namespace {

using zeltest::signaling::Parsed;
using zeltest::signaling::Write;

// Prefixes in the form ElementTree gives qualified names, "{namespace}name", so that a prefix test
// on a name tells which schema declared the element.
const std::string kMsdl = "{" ZELMSDL_NAMESPACE "}";
const std::string kZp = "{" ZELPROTOCOL_NAMESPACE "}";

// A written description with the name form it was written in. The form decides which schema copy
// must validate it, since long and compact names are checked by different files.
struct Document {
    std::string text;
    bool shortNames;
};

// Root documents (the roots schema's elements, in no namespace) of a full description and of
// a description holding one of everything that the full one leaves out.
std::vector<Document> Documents()
{
    std::vector<Document> docs;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelMsdlCapabilities caps;
    // An empty result is how a failed build shows: both tests assert four documents before they
    // index into the list.
    if (!zeltest::msdl::Description(&caps, a)) return docs;
    // The order is fixed and relied on: 0 and 1 are the full description in long and short names,
    // 2 and 3 the remaining elements in the same two forms.
    for (bool shortNames : {false, true}) docs.push_back({Write(ZelMsdlCapabilitiesEncode, &caps, "capabilities", "", shortNames), shortNames});
    ZelMsdlCapabilitiesDestruct(&caps);
    const std::string rest =
        "<capabilities><sup>x</sup><con id='1' type='video' profile='AVP'><comp type='RTP'><addr connectionMode='Passive'>"
        "<val>v</val></addr><enc><meth>AES</meth><mode>CM</mode><kl>128</kl></enc><auth><meth>HMAC</meth><tl>80</tl></auth>"
        "</comp><lite>true</lite><srtp><keys><salt>s</salt><k>k</k><kdr>1</kdr><rws>64</rws></keys></srtp>"
        "<fbmsg><nm>nack</nm><atts><nm>a</nm><val>b</val></atts></fbmsg></con>"
        "<src id='3' type='video'><prop><nm>n</nm><val>v</val></prop></src><rxsrc enabled='false'><sid>3</sid>"
        "<p><ws><w>640</w><h>360</h></ws></p></rxsrc><ext><command id='c'/><algorithm id='g'/></ext><ir>true</ir>"
        "</capabilities>";
    // The text is parsed first and then written again, so the peers judge the encoder's output and
    // not this literal. If parsing fails, two documents are returned and the size assertions stop
    // the tests.
    Parsed<ZelMsdlCapabilities> parsed(ZelMsdlRootsCapabilitiesSchema, rest);
    if (parsed) {
        for (bool shortNames : {false, true})
            docs.push_back({Write(ZelMsdlCapabilitiesEncode, parsed.get(), "capabilities", "", shortNames), shortNames});
    }
    return docs;
}

class MsdlPeers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelMsdlInitialize()); }
    void TearDown() override { ZelMsdlUninitialize(); }
};

TEST_F(MsdlPeers, XmllintValidatesEveryWrittenDescriptionInBothNameForms)
{
    ZEL_REQUIRE_PEER(access("/usr/bin/xmllint", X_OK) == 0, "xmllint (Debian package libxml2-utils)");
    ZelTempDir dir("zelmsdl");
    // The generator writes both schema copies into the temporary directory. The exit status is
    // asserted, because without the copies each validation below would fail for the wrong reason.
    const std::string make = "python3 " ZEL_MSDL_GENERATOR " --validation-copies " ZEL_MSDL_SCHEMA " " + dir.Path("xsd");
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::vector<Document> docs = Documents();
    ASSERT_EQ(docs.size(), 4u);
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const bool compact = docs[i].shortNames;
        EXPECT_TRUE(zeltest::XmllintValidates(dir.Path(compact ? "xsd/msdlroots-compact.xsd" : "xsd/msdlroots.xsd"),
                                              dir.Path("doc" + std::to_string(i) + ".xml"), docs[i].text,
                                              compact ? "compact" : "long"));
    }
}

TEST_F(MsdlPeers, PythonSeesTheDescriptionsElementsInItsNamespaceAndTheBaseTypesChildrenInTheirs)
{
    ZEL_REQUIRE_PEER(zeltest::PythonHasModule("xml.etree.ElementTree"), "Debian's python3 (package python3)");
    ZelTempDir dir("zelmsdl");
    const std::vector<Document> docs = Documents();
    ASSERT_EQ(docs.size(), 4u);
    {
        // The inner scope closes the stream, which flushes the file before the peer opens it. Each
        // document is ended by one newline, and one answer line is read back for each.
        std::ofstream lines(dir.Path("docs.txt"));
        for (const Document &d : docs) lines << d.text << '\n';
    }
    zeltest::PeerProcess peer(ZEL_XML_NS_PEER_SCRIPT, {dir.Path("docs.txt")});
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < docs.size(); ++i) seen.push_back(peer.ReadLine(std::chrono::seconds(20)));
    EXPECT_EQ(peer.ReadLine(std::chrono::seconds(20)), "END");
    // The full description: everything below the root is a description element, except the
    // name and value of each of the 4 x 3 format parameters.
    for (std::size_t i = 0; i < 2; ++i) {
        // rfind with position 0 tests for a prefix. The root name has no braces because the roots
        // schema's elements are in no namespace.
        ASSERT_EQ(seen[i].rfind("DOC capabilities ", 0), 0u) << seen[i];
        std::size_t msdl = 0, zp = 0, names = 0;
        // Splits the rest of the line at spaces. At the last name find returns npos, which min
        // cuts to the line's size; at then becomes size + 1 and the loop ends.
        for (std::size_t at = std::string("DOC capabilities ").size(); at < seen[i].size(); ++names) {
            const std::size_t end = std::min(seen[i].find(' ', at), seen[i].size());
            const std::string name = seen[i].substr(at, end - at);
            msdl += name.rfind(kMsdl, 0) == 0;
            zp += name.rfind(kZp, 0) == 0;
            at = end + 1;
        }
        EXPECT_EQ(zp, 3u * 4u * 2u) << seen[i];
        // The two counts together must cover every name, so an element in no namespace or in a
        // third one fails here.
        EXPECT_EQ(msdl + zp, names) << seen[i];
    }
    const std::string m = kMsdl, z = kZp;
    // Only the compact form is compared in full, because the long form has other local names. The
    // names come in document order, and a parent can differ from its children: src is a
    // description element, while its prop, nm and val belong to the protocol namespace.
    EXPECT_EQ(seen[3], "DOC capabilities " + m + "sup " + m + "con " + m + "comp " + m + "addr " + m + "val " + m + "enc " + m +
                           "meth " + m + "mode " + m + "kl " + m + "auth " + m + "meth " + m + "tl " + m + "lite " + m + "srtp " +
                           m + "keys " + m + "salt " + m + "k " + m + "kdr " + m + "rws " + m + "fbmsg " + m + "nm " + m +
                           "atts " + z + "nm " + z + "val " + m + "src " + z + "prop " + z + "nm " + z + "val " + m + "rxsrc " + m + "sid " +
                           m + "p " + z + "ws " + z + "w " + z + "h " + m + "ext " + m + "command " + m + "algorithm " + m +
                           "ir");
}

} // namespace
} // namespace msdl_peer_test
