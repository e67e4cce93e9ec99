// The examples of the Jingle extensions (tests/fixtures/xmpp/jingle, typed in): each is read
// and written back to the text in jingle/written, which check_schemas.py compares with the
// example (its schema defaults filled in) by canonical XML and validates with xmllint.
// ZEL_XMPP_RECORD=1 writes those texts anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelJingleDtlsXsd.h"
#include "Xsd/ZelJingleIceUdpXsd.h"
#include "Xsd/ZelJingleRtpXsd.h"
#include "Xsd/ZelJingleSourceDescXsd.h"
#include "Xsd/ZelJingleSourceViewXsd.h"
#include "Xsd/ZelJingleXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelXsdTestDoc.h"

namespace {

// A global element whose examples are read: its document schema and root writer.
struct ExampleRoot {
    // Also the start of the example's file name: a dot and the rest of the name follow it.
    const char *name; // <unit>.<element>
    const ZelXsdSchema *schema;
    // Takes an untyped value so that writers of different types fit into one table.
    ZelBool (*write)(const void *value, ZelString *out);
};

// Turns a typed root writer into a plain function with the table's signature. The cast holds only
// if T is the type that the schema in the same row reads, so the two must be changed together.
template <class T, ZelBool (*Root)(const T *, ZelUint32, ZelString *)>
ZelBool WriteExampleRoot(const void *value, ZelString *out)
{
    return Root(static_cast<const T *>(value), 0, out);
}

// An example file whose name starts with none of these entries fails the test, so a new element
// needs its row here first.
const ExampleRoot kExampleRoots[] = {
    {"ZelJingle.jingle", &ZelJingleJingleSchema, WriteExampleRoot<ZelJingle, ZelJingleJingleEncodeRoot>},
    {"ZelJingleRtp.description", &ZelJingleRtpDescriptionSchema,
     WriteExampleRoot<ZelJingleRtpDescription, ZelJingleRtpDescriptionEncodeRoot>},
    {"ZelJingleDtls.fingerprint", &ZelJingleDtlsFingerprintSchema,
     WriteExampleRoot<ZelJingleDtlsFingerprint, ZelJingleDtlsFingerprintEncodeRoot>},
    {"ZelJingleIceUdp.transport", &ZelJingleTransportSchema, WriteExampleRoot<ZelJingleTransport, ZelJingleTransportEncodeRoot>},
    {"ZelJingleSourceDesc.source", &ZelJingleSourceSchema, WriteExampleRoot<ZelJingleSource, ZelJingleSourceEncodeRoot>},
    {"ZelJingleSourceView.view", &ZelJingleViewSchema, WriteExampleRoot<ZelJingleView, ZelJingleViewEncodeRoot>},
};

std::string ExamplePath(const std::string &file) { return std::string(ZEL_JINGLE_FIXTURES) + "/" + file; }

// A file that cannot be opened gives an empty string, so a missing expected text shows up as a
// mismatch against nothing. Binary mode keeps line ends as they are.
std::string ExampleText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class JingleExamples : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
    ZelLedgerAllocator ledger;
};

// Every example is read strictly, without a warning, and written back.
TEST_F(JingleExamples, EveryExampleIsReadAndWrittenBack)
{
    // Only the presence of the variable counts; even "0" turns recording on.
    const bool record = std::getenv("ZEL_XMPP_RECORD") != nullptr;
    std::vector<std::string> files;
    DIR *d = opendir(ZEL_JINGLE_FIXTURES);
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        // The length check keeps size() - 4 from wrapping on short names. The "written" directory
        // is passed over because its name lacks the ending.
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xml") == 0) files.push_back(n);
    }
    // Closed before the next assertion, which may leave the test at once.
    closedir(d);
    // Keeps an empty directory from passing as success.
    ASSERT_GE(files.size(), 5u);
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        // The dot added to the name makes the prefix end at a whole element name.
        const ExampleRoot *root = nullptr;
        for (const ExampleRoot &r : kExampleRoots)
            if (file.rfind(std::string(r.name) + ".", 0) == 0) root = &r;
        ASSERT_NE(root, nullptr) << "an example of an element without a writer in the table";
        // Must be in place before the document is read, since the warnings of that read are what
        // it collects.
        ZelLogCapture log("warning");
        zeltest::XsdDoc doc(root->schema, ExampleText(ExamplePath(file)), ledger);
        ASSERT_NE(doc.root, nullptr);
        for (const auto &r : log.records) ADD_FAILURE() << r.message;
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        EXPECT_TRUE(root->write(doc.root, &out));
        const std::string got = zeltest::Str(&out);
        ZelStringDestruct(&out);
        EXPECT_EQ(got.find("/>"), std::string::npos);
        if (record) {
            // Recording replaces the comparison, so a recording run does not check the text
            // against the stored one.
            std::ofstream(ExamplePath("written/" + file), std::ios::binary) << got;
        } else {
            EXPECT_EQ(got, ExampleText(ExamplePath("written/" + file)));
        }
    }
}

} // namespace
