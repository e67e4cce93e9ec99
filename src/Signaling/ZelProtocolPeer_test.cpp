// Written documents of the signalling schemas checked by readers that are not ours: libxml2's
// xmllint says each is well-formed and namespace-correct, and Python's xml.etree (Debian's own
// interpreter) reports the namespace of every element, which must be the one its schema gives.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Xsd/ZelPropsXsd.h"
#include "Xsd/ZelProtocolRootsXsd.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "signaling/ZelProtocolTestKit.h"

namespace protocol_peer_test {
namespace {

using zeltest::signaling::Parsed;
using zeltest::signaling::Write;

// ElementTree names an element by its namespace in braces followed by the local name, so one of
// these prefixes in front of "local" gives the text that the Python peer is expected to print for
// it.
const std::string kP = std::string("{") + ZELPROTOCOL_NAMESPACE + "}";
const std::string kQ = std::string("{") + ZELPROPS_NAMESPACE + "}";
const char kElsewhere[] = "urn:tesmo:test:elsewhere";

// A document of one type read and written again with the short names, in scope of another
// namespace.
template <class T, zeltest::signaling::EncodeFn<T> encode, const ZelXsdSchema *schema>
std::string Rewrite(const std::string &in, bool flag)
{
    Parsed<T> value(*schema, in);
    // The root's name is cut out of the document itself: in "<rc id='r'>" the first blank, '>' or
    // '/' is at index 3, so substr(1, 2) gives "rc". The input must therefore begin with '<', and
    // a prefix would become part of the name.
    std::string name = in.substr(1, in.find_first_of(" >/") - 1);
    // A document that fails to parse yields this text, which is not XML, so it shows up as a
    // failure instead of a null value being written.
    return value ? Write(encode, value.get(), name.c_str(), kElsewhere, flag) : std::string("(does not read)");
}

struct Document {
    std::string text;
    // Separated by single blanks, because the text is compared whole with one line of the Python
    // peer.
    std::string names; // the expanded names of its elements in document order
};

// Documents written with the short names and without, in scope of another namespace and of the
// schema's own, and the names their elements must have.
std::vector<Document> Documents()
{
    std::vector<Document> docs;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelProtocolDialogId id;
    ZelProtocolDialogIdConstruct(&id, 7, a);
    // Telling the encoder that the schema's namespace is already in scope makes it leave out
    // xmlns. The fragment is then read standing alone, so its names are expected without a
    // namespace.
    docs.push_back({Write(ZelProtocolDialogIdEncode, &id, "dialogId", ZELPROTOCOL_NAMESPACE, false), "dialogId local"});
    ZelProtocolDialogIdSetRemote(&id, 9);
    // With a foreign scope local and remote each declare the namespace themselves, while the root,
    // for which no declaration is asked, stays unqualified.
    docs.push_back({Write(ZelProtocolDialogIdEncode, &id, "dialogId", kElsewhere, false),
                    "dialogId " + kP + "local " + kP + "remote"});
    ZelProtocolDialogIdDestruct(&id);

    Parsed<ZelProtocolHeaderInfo> header(ZelProtocolRootsHeaderSchema,
                                         "<header isFocus='TRUE'><dialogId><local>1</local></dialogId>"
                                         "<authinfo algorithm='\"&amp;&lt;&gt;'>a\"&amp;&lt;&gt;'b</authinfo></header>");
    // The last argument declares the namespace on the root, so header gains it too and the
    // children inherit it. The flag turns authinfo into auth; dialogId and local have one name.
    for (bool flag : {false, true})
        docs.push_back({Write(ZelProtocolHeaderInfoEncode, header.get(), "header", kElsewhere, flag, ZELPROTOCOL_NAMESPACE),
                        kP + "header " + kP + "dialogId " + kP + "local " + kP + (flag ? "auth" : "authinfo")});

    // The unknown child x:more has to come out behind the declared members and still in its own
    // urn:x.
    Parsed<ZelProtocolShowParameters> params(ZelProtocolRootsParamsSchema,
                                             "<params><ws><w>640</w><h>360</h></ws><fps>30</fps><mws><w>1</w><h>2</h></mws>"
                                             "<cid>3</cid><x:more xmlns:x='urn:x'>m</x:more></params>");
    docs.push_back({Write(ZelProtocolShowParametersEncode, params.get(), "params", kElsewhere, true),
                    "params " + kP + "ws " + kP + "w " + kP + "h " + kP + "fps " + kP + "mws " + kP + "w " + kP + "h " + kP +
                        "cid {urn:x}more"});

    Parsed<ZelProtocolSource> source(ZelProtocolRootsSourceSchema,
                                     "<source id='5' type='v&amp;a' name='&lt;cam&gt;'><prop><nm>a</nm><val>&quot;1&quot;</val></prop>"
                                     "<ssrcMap connId='2'><ssrc>7</ssrc></ssrcMap><rc id='r'><parameter id='z' mode='m' min='1'/></rc>"
                                     "</source>");
    for (bool flag : {false, true})
        docs.push_back({Write(ZelProtocolSourceEncode, source.get(), "source", kElsewhere, flag),
                        "source " + kP + (flag ? "prop " : "properties ") + kP + (flag ? "nm " : "name ") + kP +
                            (flag ? "val " : "value ") + kP + "ssrcMap " + kP + "ssrc " + kP + "rc " + kP + "parameter"});

    // The other types, read from documents and written in scope of another namespace.
    struct Other {
        // A plain function pointer is enough, because Rewrite takes its schema and encoder as
        // template arguments and so has nothing to capture.
        std::string (*write)(const std::string &in, bool flag);
        const char *in;
        std::string names;
    };
    // The inputs use long names but are written with the flag set, so name and value come back as
    // nm and val. Unknown children such as extra and deep lie in no namespace: the declared
    // siblings before them carry their own xmlns, and the root has none to pass down.
    const Other others[] = {
        {Rewrite<ZelProtocolAuthenticationInfo, ZelProtocolAuthenticationInfoEncode, &ZelProtocolRootsAuthinfoSchema>,
         "<authinfo algorithm='a&amp;b&lt;c&quot;'>&lt;&amp;&quot;&gt;</authinfo>", "authinfo"},
        {Rewrite<ZelProtocolResolution, ZelProtocolResolutionEncode, &ZelProtocolRootsResolutionSchema>,
         "<resolution><w>1</w><h>2</h><q:x xmlns:q='urn:q'/></resolution>", "resolution " + kP + "w " + kP + "h {urn:q}x"},
        {Rewrite<ZelProtocolSsrcMap, ZelProtocolSsrcMapEncode, &ZelProtocolRootsSsrcMapSchema>,
         "<ssrcMap connId='1'><ssrc>2</ssrc><ssrc>3</ssrc></ssrcMap>", "ssrcMap " + kP + "ssrc " + kP + "ssrc"},
        {Rewrite<ZelProtocolProperty, ZelProtocolPropertyEncode, &ZelProtocolRootsPropertySchema>,
         "<property><name>&lt;a&gt;</name><value>&amp;</value><extra><deep>d</deep></extra></property>",
         "property " + kP + "nm " + kP + "val extra deep"},
        {Rewrite<ZelProtocolRemoteControl, ZelProtocolRemoteControlEncode, &ZelProtocolRootsRcSchema>,
         "<rc id='r'><parameter id='a' mode='m' min='-1' max='1'/><parameter id='b' mode='n'/></rc>",
         "rc " + kP + "parameter " + kP + "parameter"},
        {Rewrite<ZelProtocolIdentity, ZelProtocolIdentityEncode, &ZelProtocolRootsIdentitySchema>,
         "<identity><name>c</name><version>1</version></identity>", "identity " + kP + "n " + kP + "v"},
    };
    for (const Other &o : others) docs.push_back({o.write(o.in, true), o.names});

    ZelProtocolVersionMismatch mismatch;
    ZelProtocolVersionMismatchConstruct(&mismatch, "CNCP", 2, a);
    // This type writes attributes and no child elements. Unprefixed attributes belong to no
    // namespace, so the bare root name is all that is expected.
    docs.push_back({Write(ZelProtocolVersionMismatchEncode, &mismatch, "versionMismatch", kElsewhere, true), "versionMismatch"});
    ZelProtocolVersionMismatchDestruct(&mismatch);

    // The input puts all its elements in the props namespace, even the n and v inside id. The
    // output must tell them apart: id stays with props, while its two children are expected in the
    // protocol schema's namespace.
    Parsed<ZelComponentProperties> props(ZelPropsPropsSchema, std::string("<props xmlns='") + ZELPROPS_NAMESPACE +
                                                                  "'><name>n</name><loc><lat>2925</lat><lon>-434</lon></loc>"
                                                                  "<pool>eu</pool><id><n>client</n><v>1</v></id></props>");
    for (bool flag : {false, true}) {
        ZelString out;
        ZelStringConstructDefault(&out, a);
        ZelPropsPropsEncodeRoot(props.get(), flag ? 1u : 0u, &out);
        docs.push_back({zeltest::Str(&out), kQ + "props " + kQ + "name " + kQ + "loc " + kQ + "lat " + kQ + "lon " + kQ +
                                                "pool " + kQ + "id " + kP + (flag ? "n " : "name ") + kP +
                                                (flag ? "v" : "version")});
        ZelStringDestruct(&out);
    }
    return docs;
}

TEST(ProtocolPeers, XmllintReadsEveryWrittenDocument)
{
    ZEL_REQUIRE_PEER(access("/usr/bin/xmllint", X_OK) == 0, "xmllint (Debian package libxml2-utils)");
    ZelTempDir dir("zelprotocol");
    const std::vector<Document> docs = Documents();
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const std::string file = dir.Path("doc" + std::to_string(i) + ".xml");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before xmllint opens it.
        std::ofstream(file) << docs[i].text;
        // With --noout nothing is printed and the exit status is the answer; --nonet keeps the
        // parser from fetching anything over the network.
        const int status = std::system(("/usr/bin/xmllint --noout --nonet " + file + " 2>/dev/null").c_str());
        // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first, and an
        // abnormal end counts as a failure.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << docs[i].text;
    }
}

TEST(ProtocolPeers, PythonSeesEachElementInTheNamespaceOfItsSchema)
{
    ZEL_REQUIRE_PEER(zeltest::PythonHasModule("xml.etree.ElementTree"), "Debian's python3 (package python3)");
    ZelTempDir dir("zelprotocol");
    const std::vector<Document> docs = Documents();
    {
        // The inner block closes and flushes the stream before the peer is started on the file.
        // One document goes on each line, which relies on none of them containing a newline.
        std::ofstream lines(dir.Path("docs.txt"));
        for (const Document &d : docs) lines << d.text << '\n';
    }
    zeltest::PeerProcess peer(ZEL_XML_NS_PEER_SCRIPT, {dir.Path("docs.txt")});
    // Answers are matched by position, so the first line read must be "DOC dialogId local", the
    // names of the first document.
    for (const Document &d : docs) {
        std::string line = peer.ReadLine(std::chrono::seconds(20));
        EXPECT_EQ(line, "DOC " + d.names) << d.text;
    }
    // END straight after the last answer shows that the peer found no more documents than were
    // written.
    EXPECT_EQ(peer.ReadLine(std::chrono::seconds(20)), "END");
}

} // namespace
} // namespace protocol_peer_test
