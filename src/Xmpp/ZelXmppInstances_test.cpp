// Every instance of the proof kit (tests/fixtures/xmpp/instances, written by instances.py from
// the schemas: every optional member, two items per list, each alternative) is read and written
// back to the text in tests/fixtures/xmpp/written, which check_schemas.py compares with the
// instance by canonical XML and validates. ZEL_XMPP_RECORD=1 writes those texts anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppSaslXsd.h"
#include "Xsd/ZelXmppSessionXsd.h"
#include "Xsd/ZelXmppStanzaErrorXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "Xsd/ZelXmppStreamErrorsXsd.h"
#include "Xsd/ZelXmppTlsXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"

namespace {

// One global element: the document schema of it alone and its root writer.
struct InstanceRoot {
    const char *name; // <unit>.<element>
    const ZelXsdSchema *schema;
    ZelBool (*write)(const void *value, ZelString *out);
};

template <class T, ZelBool (*Root)(const T *, ZelUint32, ZelString *)>
ZelBool WriteRoot(const void *value, ZelString *out)
{
    return Root(static_cast<const T *>(value), 0, out);
}

const InstanceRoot kInstanceRoots[] = {
    {"ZelXmppStanzas.error", &ZelXmppErrorSchema, WriteRoot<ZelXmppStanzaError, ZelXmppErrorEncodeRoot>},
    {"ZelXmppStanzaError.text", &ZelXmppStanzaErrorTextSchema, WriteRoot<ZelXmppStanzaErrorText, ZelXmppStanzaErrorTextEncodeRoot>},
    {"ZelXmppStreamErrors.text", &ZelXmppStreamErrorsTextSchema,
     WriteRoot<ZelXmppStreamErrorsText, ZelXmppStreamErrorsTextEncodeRoot>},
    {"ZelXmppTls.starttls", &ZelXmppTlsStarttlsSchema, WriteRoot<ZelXmppTlsStarttls, ZelXmppTlsStarttlsEncodeRoot>},
    {"ZelXmppSession.session", &ZelXmppSessionSessionSchema, WriteRoot<ZelXmppSessionElement, ZelXmppSessionSessionEncodeRoot>},
    {"ZelXmppSasl.mechanisms", &ZelXmppSaslMechanismsSchema, WriteRoot<ZelXmppSaslMechanisms, ZelXmppSaslMechanismsEncodeRoot>},
    {"ZelXmppSasl.auth", &ZelXmppSaslAuthSchema, WriteRoot<ZelXmppSaslAuth, ZelXmppSaslAuthEncodeRoot>},
    {"ZelXmppSasl.failure", &ZelXmppSaslFailureSchema, WriteRoot<ZelXmppSaslFailure, ZelXmppSaslFailureEncodeRoot>},
    {"ZelXmppSasl.text", &ZelXmppSaslTextSchema, WriteRoot<ZelXmppSaslText, ZelXmppSaslTextEncodeRoot>},
};

std::string InstanceText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class XmppInstances : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
    ZelLedgerAllocator ledger;
};

TEST_F(XmppInstances, EveryInstanceIsReadAndWrittenBack)
{
    const std::string dir = std::string(ZEL_XMPP_FIXTURES) + "/instances";
    const std::string written = std::string(ZEL_XMPP_FIXTURES) + "/written";
    const bool record = std::getenv("ZEL_XMPP_RECORD") != nullptr;
    std::vector<std::string> files;
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d))
        if (std::string(e->d_name).size() > 4 && std::string(e->d_name).rfind(".xml") == std::string(e->d_name).size() - 4)
            files.push_back(e->d_name);
    closedir(d);
    ASSERT_GT(files.size(), 30u);
    std::size_t done = 0;
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        const InstanceRoot *root = nullptr;
        for (const InstanceRoot &r : kInstanceRoots)
            if (file.rfind(std::string(r.name) + ".", 0) == 0) root = &r;
        ASSERT_NE(root, nullptr) << "an instance of an element without a writer in the table";
        const std::string text = InstanceText(dir + "/" + file);
        void *value = ZelXsdParseBuffer(text.data(), text.size(), root->schema, ledger);
        ASSERT_NE(value, nullptr);
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        EXPECT_TRUE(root->write(value, &out));
        const std::string got = zeltest::Str(&out);
        ZelStringDestruct(&out);
        root->schema->elements[0]->destroy(value, ledger);
        EXPECT_EQ(got.find("/>"), std::string::npos);
        if (record) {
            std::ofstream(written + "/" + file, std::ios::binary) << got;
        } else {
            EXPECT_EQ(got, InstanceText(written + "/" + file));
        }
        ++done;
    }
    EXPECT_EQ(done, files.size());
}

} // namespace
