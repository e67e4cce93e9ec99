// The session description types: how each is written (names long and short, attribute orders,
// the namespace declared once below a foreign parent, the names that never shorten), what
// reading fills in (defaults of optional attributes, both name forms, dropped attributes, kept
// unknown children), a full description that reads back to the same bytes, and every
// constructor, setter, writer and parse under refused allocations.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Msdl/ZelMsdl.h"
#include "Xsd/ZelMsdlRootsXsd.h"
#include "Xsd/ZelMsdlXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "msdl/ZelMsdlTestKit.h"
#include "signaling/ZelProtocolTestKit.h"

namespace msdl_types_test {
namespace {

using zeltest::signaling::Parsed;
using zeltest::signaling::Write;

// The same text twice: the std::string joins into expected texts, and the plain pointer below is
// handed to Write as the namespace already in force. With that scope an encoder has nothing to
// declare, which is why texts written under kScope carry no xmlns for the description's own names.
const std::string kMsdl = ZELMSDL_NAMESPACE;
const char *const kScope = ZELMSDL_NAMESPACE;
// The children of the signalling base types (properties, show parameters) are in their own
// namespace and declare it.
#define ZP " xmlns=\"" ZELPROTOCOL_NAMESPACE "\""
// Used as the parent's namespace. It differs from the description's, so children written below it
// have to declare theirs.
const char *const kForeign = "http://example.invalid/ns/Carrier.xsd";

// Each test runs between its own initialize and uninitialize. Values a test constructs directly,
// without a holder, have to be destructed in its body, which ends before TearDown.
class MsdlTypes : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a library that did
    // not initialize.
    void SetUp() override { ASSERT_TRUE(ZelMsdlInitialize()); }
    void TearDown() override { ZelMsdlUninitialize(); }
    // Set when the fixture is constructed, which is before SetUp, so the default allocator has to
    // be available before ZelMsdlInitialize has run.
    ZelAllocator *a = ZelAllocatorGetDefault();
};

TEST_F(MsdlTypes, ValuesWriteTheirMembersInDeclaredOrderUnderLongAndShortNames)
{
    zeltest::msdl::HeldMedia media;
    ASSERT_TRUE(media.Made(ZelMsdlMediaConstruct(media.get(), 96, "H264", a)));
    // The element name comes from the caller, not from the type. A value without children is still
    // written as an opening and a closing tag, not as a self-closing one.
    EXPECT_EQ(Write(ZelMsdlMediaEncode, media.get(), "receiveMedia", kScope, false),
              "<receiveMedia id=\"96\" name=\"H264\"></receiveMedia>");

    // Every attribute, set out of order, comes out in the declared order; texts are escaped
    // (quote, ampersand, less-than) and the rest is left as it is.
    zeltest::msdl::HeldAddress address;
    // This one text holds all the characters of interest: a&<">' comes out as a&amp;&lt;&quot;>'
    // in element content. The double quote is escaped there just as it is inside an attribute,
    // while > and ' stay.
    ASSERT_TRUE(address.Made(ZelMsdlAddressConstruct(address.get(), "a&<\">'", a)));
    ASSERT_NE(ZelMsdlAddressSetDefaultAddr(address.get(), false), nullptr);
    // The written text is "Simultaneous Open" with a space, so it cannot be derived from the
    // enumerator's name.
    ASSERT_NE(ZelMsdlAddressSetConnectionMode(address.get(), ZEL_MSDLCONNECTIONMODE_SimultaneousOpen), nullptr);
    ASSERT_NE(ZelMsdlAddressSetRelatedCStr(address.get(), "10.0.0.1:9"), nullptr);
    ASSERT_NE(ZelMsdlAddressSetTypeCStr(address.get(), "srflx"), nullptr);
    // Zero here and false for defaultAddr above are values that were set, not absent ones. Both
    // must appear in the output, so presence has to be kept apart from the value.
    ASSERT_NE(ZelMsdlAddressSetPriority(address.get(), 0), nullptr);
    ASSERT_NE(ZelMsdlAddressSetTransportCStr(address.get(), "UDP"), nullptr);
    ASSERT_NE(ZelMsdlAddressSetFoundationCStr(address.get(), "f\"1"), nullptr);
    const std::string attrs = " foundation=\"f&quot;1\" transport=\"UDP\" priority=\"0\" type=\"srflx\" "
                              "related=\"10.0.0.1:9\" connectionMode=\"Simultaneous Open\" defaultAddr=\"false\">";
    EXPECT_EQ(Write(ZelMsdlAddressEncode, address.get(), "address", kScope, false),
              "<address" + attrs + "<value>a&amp;&lt;&quot;>'</value></address>");
    // The short flag changes the child from value to val but leaves the attribute names alone, so
    // both expectations share attrs. The outer name differs because the caller passed another one.
    EXPECT_EQ(Write(ZelMsdlAddressEncode, address.get(), "addr", kScope, true),
              "<addr" + attrs + "<val>a&amp;&lt;&quot;>'</val></addr>");

    zeltest::msdl::HeldConnection connection;
    ASSERT_TRUE(connection.Made(ZelMsdlConnectionConstructCStr(connection.get(), 3, "video", ZEL_MSDLPROFILE_AVPF, a)));
    // The three constructor arguments are the whole output at first. optional is left out until it
    // is set, unlike in a connection that was read, where the default is filled in.
    EXPECT_EQ(Write(ZelMsdlConnectionEncode, connection.get(), "con", kScope, true),
              "<con id=\"3\" type=\"video\" profile=\"AVPF\"></con>");
    ASSERT_NE(ZelMsdlConnectionSetOptional(connection.get(), true), nullptr);
    ASSERT_NE(ZelMsdlConnectionSetUsernameCStr(connection.get(), "u"), nullptr);
    ASSERT_NE(ZelMsdlConnectionSetPasswordCStr(connection.get(), "p"), nullptr);
    ASSERT_NE(ZelMsdlConnectionSetRtcpMux(connection.get(), false), nullptr);
    // optional joins the attributes, while user name, password and rtcpMux become children. An
    // rtcpMux of false is written because it was set.
    EXPECT_EQ(Write(ZelMsdlConnectionEncode, connection.get(), "con", kScope, true),
              "<con id=\"3\" type=\"video\" profile=\"AVPF\" optional=\"true\"><un>u</un><pw>p</pw>"
              "<rtcpMux>false</rtcpMux></con>");

    // Authentication with a tag length and no key length; encryption's "mode" keeps its name.
    ZelMsdlAuthentication auth;
    ASSERT_NE(ZelMsdlAuthenticationConstruct(&auth, "HMAC-SHA1", a), nullptr);
    // Set before the mode but written after it: the output follows the declared order, not the
    // order of the calls.
    ASSERT_NE(ZelMsdlAuthenticationSetTagLength(&auth, 80), nullptr);
    ASSERT_NE(ZelMsdlAuthenticationSetModeCStr(&auth, "m"), nullptr);
    EXPECT_EQ(Write(ZelMsdlAuthenticationEncode, &auth, "auth", kScope, true),
              "<auth><meth>HMAC-SHA1</meth><mode>m</mode><tl>80</tl></auth>");
    ZelMsdlAuthenticationDestruct(&auth);

    // A header extension made in memory has no direction until one is set.
    ZelMsdlRtpExtensionHeader header;
    ASSERT_NE(ZelMsdlRtpExtensionHeaderConstructCStr(&header, "urn:x", 5, a), nullptr);
    EXPECT_EQ(Write(ZelMsdlRtpExtensionHeaderEncode, &header, "eh", kScope, true), "<eh><uri>urn:x</uri><id>5</id></eh>");
    // Reading differs from constructing here: a parsed header without the attribute gets sendrecv,
    // as the table of the reading test shows.
    ASSERT_NE(ZelMsdlRtpExtensionHeaderSetDirection(&header, ZEL_MSDLDIRECTION_inactive), nullptr);
    EXPECT_EQ(Write(ZelMsdlRtpExtensionHeaderEncode, &header, "eh", kScope, true),
              "<eh direction=\"inactive\"><uri>urn:x</uri><id>5</id></eh>");
    ZelMsdlRtpExtensionHeaderDestruct(&header);
}

// "keys", "body", "command" and "algorithm" have no short form; the flag still reaches their
// children.
TEST_F(MsdlTypes, FourNamesNeverShortenWhileTheirChildrenDo)
{
    ZelMsdlMasterKey key;
    ZelMsdlMkiData mki;
    ZelMsdlSrtp srtp;
    ZelVector_ZelMsdlMasterKey keys;
    ASSERT_NE(ZelMsdlMasterKeyConstructCStr(&key, "c2FsdA==", "a2V5", a), nullptr);
    // The MKI record gets no element of its own. Its value "7" and length 1 are written as two
    // neighbouring children of the key, mki followed by length or len.
    ASSERT_NE(ZelMsdlMkiDataConstruct(&mki, "7", 1, a), nullptr);
    // Set first of the three optional members and written last, after lifeTime and the MKI pair.
    ASSERT_NE(ZelMsdlMasterKeySetReplayWindowSize(&key, 64), nullptr);
    ASSERT_NE(ZelMsdlMasterKeySetMkiData(&key, &mki), nullptr);
    ASSERT_NE(ZelMsdlMasterKeySetLifeTime(&key, 1024), nullptr);
    ASSERT_NE(ZelVector_ZelMsdlMasterKeyConstruct(&keys, a), nullptr);
    ASSERT_TRUE(ZelVector_ZelMsdlMasterKeyPushBack(&keys, &key));
    // The same key is added twice on purpose of the expectation below: equal entries are not
    // merged, so srtp has two identical keys elements.
    ASSERT_TRUE(ZelVector_ZelMsdlMasterKeyPushBack(&keys, &key));
    ASSERT_NE(ZelMsdlSrtpConstruct(&srtp, a), nullptr);
    ASSERT_NE(ZelMsdlSrtpSetKeys(&srtp, &keys), nullptr);
    const std::string shortKey = "<keys><salt>c2FsdA==</salt><k>a2V5</k><lt>1024</lt><mki>7</mki><len>1</len><rws>64</rws></keys>";
    EXPECT_EQ(Write(ZelMsdlSrtpEncode, &srtp, "srtp", kScope, true), "<srtp>" + shortKey + shortKey + "</srtp>");
    EXPECT_EQ(Write(ZelMsdlMasterKeyEncode, &key, "keys", kScope, false),
              "<keys><salt>c2FsdA==</salt><key>a2V5</key><lifeTime>1024</lifeTime><mki>7</mki><length>1</length>"
              "<replayWindowSize>64</replayWindowSize></keys>");
    // Setting the keys on srtp did not hand over the caller's handles. The vector, the MKI record
    // and the key each still need their own destruct.
    ZelMsdlSrtpDestruct(&srtp);
    ZelVector_ZelMsdlMasterKeyDestruct(&keys);
    ZelMsdlMkiDataDestruct(&mki);
    ZelMsdlMasterKeyDestruct(&key);

    // The input also exercises rewriting: single-quoted attributes come back double-quoted, z and
    // w lose the self-closing form, and x&amp;y is unescaped on reading and escaped again on
    // writing. The foreign item's namespace declaration moves behind its attribute a.
    Parsed<ZelMsdlCapabilities> caps(ZelMsdlRootsCapabilitiesSchema,
                                     "<capabilities><ext><body id='x&amp;y'><command>info</command></body>"
                                     "<command id='c'><z/></command><f:foreign xmlns:f='urn:f' a='1'/><unknown/><algorithm id='&lt;q\"'><w/></algorithm>"
                                     "</ext></capabilities>");
    // Children of a command or an algorithm keep the namespace they were read in (none):
    // written below the description's namespace they undeclare it. An extension item of another
    // namespace is kept as its text; one of no namespace is no extension item and is skipped.
    const std::string ext = "<ext><body id=\"x&amp;y\"><command>info</command></body><command id=\"c\"><z xmlns=\"\"></z>"
                            "</command><f:foreign a=\"1\" xmlns:f=\"urn:f\"></f:foreign><algorithm id=\"&lt;q&quot;\"><w xmlns=\"\">"
                            "</w></algorithm></ext>";
    ASSERT_TRUE(caps);
    // Only the wrapper's name differs between the two passes. The names inside it have no short
    // form, so one expected body serves for both.
    for (bool shortNames : {false, true}) {
        const std::string outer = shortNames ? "ext" : "extensions";
        std::string expected = ext;
        // Position 1 skips the opening angle bracket and 3 is the length of "ext", so <ext>
        // becomes for example <extensions xmlns="...">.
        expected.replace(1, 3, outer + " xmlns=\"" + kMsdl + "\"");
        // The text ends in "</ext>", so size minus 4 is the e of the closing name. Counting from
        // the end keeps this right although the line above has made the string longer.
        expected.replace(expected.size() - 4, 3, outer);
        EXPECT_EQ(Write(ZelMsdlCapabilitiesEncode, caps.get(), "caps", kForeign, shortNames),
                  "<caps>" + expected + "</caps>");
    }
}

// Below a parent of another namespace, each direct child declares the description's namespace
// before its attributes and nothing deeper declares it again.
TEST_F(MsdlTypes, ChildrenOfAForeignParentDeclareTheNamespaceOnce)
{
    ZelMsdlCapabilities empty;
    ASSERT_NE(ZelMsdlCapabilitiesConstruct(&empty, a), nullptr);
    // The encoder puts no declaration on the outer element itself, even below a foreign parent.
    // With no children, the namespace does not appear at all.
    EXPECT_EQ(Write(ZelMsdlCapabilitiesEncode, &empty, "caps", kForeign, true), "<caps></caps>");
    ZelMsdlCapabilitiesDestruct(&empty);

    Parsed<ZelMsdlCapabilities> caps(ZelMsdlRootsCapabilitiesSchema,
                                     "<capabilities><con id='1' type='video' profile='AVP' optional='true'><comp type='RTP'>"
                                     "<addr priority='9'><val>v</val></addr></comp></con><bw>0</bw><ir>false</ir></capabilities>");
    ASSERT_TRUE(caps);
    const std::string ns = " xmlns=\"" + kMsdl + "\"";
    // con, bw and ir are the direct children, so the declaration appears three times. comp, addr
    // and val inherit it from con. The 0 and the false were present in the input and must survive
    // as values.
    EXPECT_EQ(Write(ZelMsdlCapabilitiesEncode, caps.get(), "caps", kForeign, true),
              "<caps><con" + ns + " id=\"1\" type=\"video\" profile=\"AVP\" optional=\"true\"><comp type=\"RTP\">"
              "<addr priority=\"9\"><val>v</val></addr></comp></con><bw" + ns + ">0</bw><ir" + ns + ">false</ir></caps>");
    // The same value below a parent already in the description's namespace: no declaration
    // anywhere, and long names although the input used short ones.
    EXPECT_EQ(Write(ZelMsdlCapabilitiesEncode, caps.get(), "capabilities", kScope, false),
              "<capabilities><connections id=\"1\" type=\"video\" profile=\"AVP\" optional=\"true\"><component type=\"RTP\">"
              "<address priority=\"9\"><value>v</value></address></component></connections><bandwidth>0</bandwidth>"
              "<iceRestartSupported>false</iceRestartSupported></capabilities>");
}

// Reading: both name forms fill the same members; optional attributes with a default read as
// present; attributes the type does not declare ("unparsed" too) are dropped, unknown children
// are kept raw after the declared ones; an enumeration text that names nothing reads as the
// first value.
TEST_F(MsdlTypes, ReadingFillsDefaultsDropsUndeclaredAttributesAndKeepsUnknownChildren)
{
    // Every expected text uses short names, whichever form was read, because the loop encodes with
    // the flag set. An id of 010 is read as octal and written as 8. Enumeration texts are
    // case-sensitive: avpf matches nothing and gives AVP, as a missing profile does, and SendRecv
    // falls back to sendrecv, the first direction. Repeated bnds keep their order. An absent type
    // on rcv stays absent, having no default. The unknown child of the connection is written
    // without a declaration, the one inside rcv with an empty xmlns.
    const struct {
        const char *document;
        const char *written;
    } cases[] = {
        {"<connection id='2' type='audio' profile='AVPF' extra='1' unparsed='u'><un>a</un><pw>b</pw><lite>true</lite>"
         "<eh><uri>urn:t</uri><id>1</id></eh><rtcpMux>true</rtcpMux><odd x='1'><in/></odd></connection>",
         "<connection id=\"2\" type=\"audio\" profile=\"AVPF\" optional=\"false\"><un>a</un><pw>b</pw><lite>true</lite>"
         "<eh direction=\"sendrecv\"><uri>urn:t</uri><id>1</id></eh><rtcpMux>true</rtcpMux><odd x=\"1\"><in></in></odd></connection>"},
        {"<connection id='2' type='audio' profile='AVPF' optional='true'><username>a</username><password>b</password>"
         "<extHeaders direction='sendonly'><uri>urn:t</uri><id>1</id></extHeaders></connection>",
         "<connection id=\"2\" type=\"audio\" profile=\"AVPF\" optional=\"true\"><un>a</un><pw>b</pw>"
         "<eh direction=\"sendonly\"><uri>urn:t</uri><id>1</id></eh></connection>"},
        {"<connection id='010' type='x' profile='avpf'/>", "<connection id=\"8\" type=\"x\" profile=\"AVP\" optional=\"false\"></connection>"},
        {"<connection id='1' type='x'/>", "<connection id=\"1\" type=\"x\" profile=\"AVP\" optional=\"false\"></connection>"},
        {"<connection id='1' type='x' profile='AVP'><eh direction='SendRecv'><uri>u</uri><id>1</id></eh><eh direction='recvonly'>"
         "<uri>v</uri><id>2</id></eh></connection>",
         "<connection id=\"1\" type=\"x\" profile=\"AVP\" optional=\"false\"><eh direction=\"sendrecv\"><uri>u</uri><id>1</id>"
         "</eh><eh direction=\"recvonly\"><uri>v</uri><id>2</id></eh></connection>"},
        {"<connection id='1' type='x' profile='AVP'><rcv id='97' name='rtx' type='video'><cr>90000</cr>"
         "<prop><nm>apt</nm><val>96</val></prop><fbmsg><nm>nack</nm><atts><nm>a</nm><val>b</val></atts></fbmsg>"
         "<bnds>1</bnds><bnds>2</bnds><chns>2</chns><apt>96</apt><more/></rcv></connection>",
         "<connection id=\"1\" type=\"x\" profile=\"AVP\" optional=\"false\"><rcv id=\"97\" name=\"rtx\" type=\"video\">"
         "<cr>90000</cr><prop><nm" ZP ">apt</nm><val" ZP ">96</val></prop><fbmsg><nm>nack</nm><atts><nm" ZP ">a</nm>"
         "<val" ZP ">b</val></atts></fbmsg><bnds>1</bnds><bnds>2</bnds><chns>2</chns><apt>96</apt><more xmlns=\"\"></more>"
         "</rcv></connection>"},
        {"<connection id='1' type='x' profile='AVP'><receiveMedia id='97' name='rtx'><clockRate>90000</clockRate>"
         "<feedbackMessages><name>nack</name></feedbackMessages></receiveMedia><srtp><keys><salt>s</salt><key>k</key>"
         "<mki>1</mki><length>2</length><keyDerivationRate>0</keyDerivationRate></keys></srtp></connection>",
         "<connection id=\"1\" type=\"x\" profile=\"AVP\" optional=\"false\"><rcv id=\"97\" name=\"rtx\"><cr>90000</cr>"
         "<fbmsg><nm>nack</nm></fbmsg></rcv><srtp><keys><salt>s</salt><k>k</k><mki>1</mki><len>2</len><kdr>0</kdr></keys>"
         "</srtp></connection>"},
    };
    for (const auto &c : cases) {
        // Adds the input document to any failure message, since all cases share the same
        // assertions.
        SCOPED_TRACE(c.document);
        Parsed<ZelMsdlConnection> connection(ZelMsdlRootsConnectionSchema, c.document);
        // A document that does not parse ends the whole test, whereas a wrong output below is
        // recorded and the loop goes on to the next case.
        ASSERT_TRUE(connection);
        EXPECT_EQ(Write(ZelMsdlConnectionEncode, connection.get(), "connection", kScope, true), c.written);
    }

    Parsed<ZelMsdlReceiveSource> source(ZelMsdlRootsReceiveSourceSchema,
                                        "<receiveSource><sid>4</sid><p><fps>30</fps></p></receiveSource>");
    ASSERT_TRUE(source);
    // Read from short names and written with long ones. enabled was missing from the input and
    // appears as true because reading fills in its default.
    EXPECT_EQ(Write(ZelMsdlReceiveSourceEncode, source.get(), "rxsrc", kScope, false),
              "<rxsrc enabled=\"true\"><sourceId>4</sourceId><params><framesPerSec" ZP ">30</framesPerSec></params></rxsrc>");
    zeltest::msdl::Held<ZelMsdlReceiveSource, ZelMsdlReceiveSourceDestruct> hidden;
    ASSERT_TRUE(hidden.Made(ZelMsdlReceiveSourceConstruct(hidden.get(), 12, a)));
    // A source made in memory shows no enabled attribute, in contrast to the parsed one above.
    // Setting it to false makes it appear.
    EXPECT_EQ(Write(ZelMsdlReceiveSourceEncode, hidden.get(), "rxsrc", kScope, true), "<rxsrc><sid>12</sid></rxsrc>");
    ASSERT_NE(ZelMsdlReceiveSourceSetEnabled(hidden.get(), false), nullptr);
    EXPECT_EQ(Write(ZelMsdlReceiveSourceEncode, hidden.get(), "rxsrc", kScope, true),
              "<rxsrc enabled=\"false\"><sid>12</sid></rxsrc>");
}

// Master keys and salts pass through as received, and no log record shows them, the parser's
// debug records included; a malformed key text is carried unchecked too.
TEST_F(MsdlTypes, KeysPassThroughUncheckedAndNeverReachTheLog)
{
    // Has to exist before the parse starts and outlive the write, so that the records of both are
    // captured.
    ZelLogCapture log("all");
    const std::string document = "<srtp><keys><salt>U2FsdFNlY3JldA==</salt><k>S2V5U2VjcmV0</k><rws>0</rws></keys>"
                                 "<keys><salt>!!not base64</salt><key>S2V5U2Vj</key></keys><x>y</x></srtp>";
    Parsed<ZelMsdlSrtp> srtp(ZelMsdlRootsSrtpSchema, document);
    ASSERT_TRUE(srtp);
    EXPECT_EQ(Write(ZelMsdlSrtpEncode, srtp.get(), "srtp", kScope, true),
              "<srtp><keys><salt>U2FsdFNlY3JldA==</salt><k>S2V5U2VjcmV0</k><rws>0</rws></keys>"
              "<keys><salt>!!not base64</salt><k>S2V5U2Vj</k></keys><x>y</x></srtp>");
    // Without this check the zero counts below would also hold for a log that captured nothing.
    EXPECT_GT(log.records.size(), 0u);
    // The first text leaves out the trailing equals signs, so it matches with or without them. The
    // second is the complete second key and also the beginning of the first one, S2V5U2VjcmV0, so
    // one search covers both.
    for (const char *secret : {"U2FsdFNlY3JldA", "S2V5U2Vj", "not base64"}) EXPECT_EQ(log.Count(secret), 0u) << secret;
}

TEST_F(MsdlTypes, ASetterOnASharedValueLeavesTheOtherHandleAsItWas)
{
    zeltest::msdl::HeldMedia media;
    ASSERT_TRUE(media.Made(ZelMsdlMediaConstruct(media.get(), 100, "VP8", a)));
    ZelMsdlMedia copy;
    ASSERT_NE(ZelMsdlMediaConstructCopy(&copy, media.get()), nullptr);
    // Both handles refer to the same record until this call. The setter has to give copy a record
    // of its own before changing it, or media would show the clock rate too.
    ASSERT_NE(ZelMsdlMediaSetClockRate(&copy, 90000), nullptr);
    EXPECT_EQ(Write(ZelMsdlMediaEncode, media.get(), "rcv", kScope, true), "<rcv id=\"100\" name=\"VP8\"></rcv>");
    EXPECT_EQ(Write(ZelMsdlMediaEncode, &copy, "rcv", kScope, true), "<rcv id=\"100\" name=\"VP8\"><cr>90000</cr></rcv>");
    // The records are fetched after the setter, because the setter replaces the one behind copy.
    const auto *one = static_cast<const ZelMsdlMediaImpl *>(ZelSharedPtrGet(&media.get()->sp));
    const auto *two = static_cast<const ZelMsdlMediaImpl *>(ZelSharedPtrGet(&copy.sp));
    EXPECT_NE(one, two);
    // The copy goes only as deep as the change. The clock rate is a child element, so the nested
    // attributes record was not touched and is still shared by the two.
    EXPECT_EQ(ZelSharedPtrGet(&one->attributes.sp), ZelSharedPtrGet(&two->attributes.sp));
    ZelMsdlMediaDestruct(&copy);
}

// 3 connections of 10 media with 4 candidates on each component: written, read and written
// again to the same bytes in both name forms.
TEST_F(MsdlTypes, AFullDescriptionReadsBackToTheSameBytes)
{
    ZelMsdlCapabilities caps;
    ASSERT_TRUE(zeltest::msdl::Description(&caps, a));
    for (bool shortNames : {false, true}) {
        const std::string text = Write(ZelMsdlCapabilitiesEncode, &caps, "capabilities", "", shortNames);
        // The text "!" is taken as the mark of a failed write. Stopping here keeps it from being
        // parsed as a document.
        ASSERT_NE(text, "!");
        // The long pass must contain <connections and the short pass must not. Otherwise a flag
        // that had no effect would still pass the byte comparison below.
        EXPECT_EQ(text.find("<connections") == std::string::npos, shortNames);
        Parsed<ZelMsdlCapabilities> parsed(ZelMsdlRootsCapabilitiesSchema, text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(Write(ZelMsdlCapabilitiesEncode, parsed.get(), "capabilities", "", shortNames), text);
    }
    ZelMsdlCapabilitiesDestruct(&caps);
}

// Runs with an allocator that may refuse at any step, so a step that fails just ends or narrows
// the run. Only a result that claims success is checked.
void BuildWriteAndParse(ZelAllocator *a)
{
    ZelMsdlCapabilities caps;
    // Returns without a destruct, which relies on Description leaving nothing to release in caps
    // when it reports failure.
    if (!zeltest::msdl::Description(&caps, a, 2, 3, 2)) return;
    ZelString out;
    ZelStringConstructDefault(&out, a);
    // out was constructed on the refusing allocator, so the writer's own growth of the text can
    // fail as well.
    if (ZelMsdlCapabilitiesEncode(&caps, "capabilities", "", "", "", 1, &out)) {
        const std::string text = zeltest::Str(&out);
        Parsed<ZelMsdlCapabilities> parsed(ZelMsdlRootsCapabilitiesSchema, text, a);
        // A refused parse is an acceptable outcome, a partial one is not: if it reports success,
        // writing the value again must give the whole text back. Nothing may be dropped silently.
        if (parsed) {
            // The comparison uses the default allocator, so a refusal cannot hit the check itself
            // and be mistaken for a parse that lost data.
            EXPECT_EQ(Write(ZelMsdlCapabilitiesEncode, parsed.get(), "capabilities", "", true, "", ZelAllocatorGetDefault()),
                      text);
        }
    }
    // Reached whether or not the encoder succeeded, as out may hold text in either case.
    ZelStringDestruct(&out);
    ZelMsdlCapabilitiesDestruct(&caps);
}

// Every setter on a second handle has to copy the shared records first.
void SettersOnASharedValue(ZelAllocator *a)
{
    ZelMsdlCapabilities caps;
    if (!zeltest::msdl::Description(&caps, a, 1, 2, 1)) return;
    // Taken with the default allocator, like the comparison at the end, so that both texts are
    // complete whatever a refuses in between.
    const std::string before = Write(ZelMsdlCapabilitiesEncode, &caps, "caps", kScope, true, "", ZelAllocatorGetDefault());
    const auto *impl = static_cast<const ZelMsdlCapabilitiesImpl *>(ZelSharedPtrGet(&caps.sp));
    const auto *content = static_cast<const ZelMsdlCapabilitiesS0Impl *>(ZelSharedPtrGet(&impl->content.sp));
    // A borrowed pointer into the record behind caps, valid only while caps keeps that record. The
    // description was built with one connection, so index 0 exists.
    const ZelMsdlConnection *shared = &content->connections.begin[0];
    ZelMsdlConnection connection;
    ZelMsdlConnectionConstructCopy(&connection, shared);
    // Results of the setters are deliberately left unchecked. Any of them may fail under a
    // refusal; what matters is that caps reads the same afterwards.
    ZelMsdlConnectionSetRtcpMux(&connection, true);
    ZelMsdlConnectionSetOptional(&connection, true);
    ZelMsdlConnectionSetUsernameCStr(&connection, "other");
    ZelVector_ZelMsdlMedia none;
    // Checked, unlike the setters, because a vector that was not constructed must be neither
    // passed on nor destructed. Setting an empty one replaces the media of this handle alone.
    if (ZelVector_ZelMsdlMediaConstruct(&none, a) != nullptr) {
        ZelMsdlConnectionSetReceiveMedia(&connection, &none);
        ZelVector_ZelMsdlMediaDestruct(&none);
    }
    ZelMsdlConnectionDestruct(&connection);
    // The same again one level up: a second handle on the whole description is changed while caps
    // still refers to the shared record.
    ZelMsdlCapabilities second;
    ZelMsdlCapabilitiesConstructCopy(&second, &caps);
    ZelMsdlCapabilitiesSetBandwidth(&second, 1);
    ZelMsdlCapabilitiesSetIceRestartSupported(&second, true);
    ZelMsdlCapabilitiesDestruct(&second);
    // Both second handles are gone by now, so this also shows that destructing them left the
    // records caps still uses intact.
    EXPECT_EQ(Write(ZelMsdlCapabilitiesEncode, &caps, "caps", kScope, true, "", ZelAllocatorGetDefault()), before);
    ZelMsdlCapabilitiesDestruct(&caps);
}

TEST_F(MsdlTypes, EveryConstructorSetterWriterAndParseGivesBackWhatItTookWhenAnAllocationFails)
{
    // A plain function pointer is enough, since the scenarios take all they need from the
    // allocator passed in.
    const struct {
        const char *name;
        void (*run)(ZelAllocator *);
    } scenarios[] = {{"build, write and parse", BuildWriteAndParse}, {"setters on a shared value", SettersOnASharedValue}};
    for (const auto &s : scenarios) {
        SCOPED_TRACE(s.name);
        // The lower bound guards against an empty pass: a scenario that hardly allocated would
        // have had next to nothing refused and would prove nothing.
        EXPECT_GT(ZelForEachRefusal([&s](ZelLedgerAllocator &ledger) { s.run(ledger); }), 3u);
    }
}

} // namespace
} // namespace msdl_types_test
