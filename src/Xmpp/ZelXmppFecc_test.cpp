// Far-end camera control: the commands the plug-in sends written byte for byte (numbers in
// "%f" form, commands in order), received commands read in document order with a foreign
// element kept as raw text in its place, undeclared attributes accepted under strict parsing
// and dropped, a choice replacing its raw text, and refused allocations leaving nothing.
#include <gtest/gtest.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xsd/ZelXmppFeccXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelXmppSchemaTest.h"

namespace {

using zeltest::Str;
using zeltest::XsdDoc;
using zeltest::XsdWritten;

class XmppFecc : public zeltest::XmppSchemaTest {};

// As a message stanza in "jabber:client" writes it.
std::string FeccWritten(ZelAllocator *a, const ZelXmppFeccMessage *m)
{
    return XsdWritten(a, ZelXmppFeccMessageEncode, m, "fecc", ZELXMPPFECC_NAMESPACE, "jabber:client");
}

#define FECC_OPEN "<fecc xmlns=\"http://tesmo.invalid/ns/ZelXmppFecc.xsd\">"

// The message the plug-in sends for a camera and its commands, as its membership builds it:
// each command into its choice, the vector into cmds, cmds into the message. Null when an
// allocation fails, with nothing left behind.
ZelXmppFeccMessage *MakeCameraControl(ZelXmppFeccMessage *m, ZelAllocator *a, const char *camera)
{
    ZelVector_ZelXmppFeccCommandChoice choices;
    ZelVector_ZelXmppFeccCommandChoiceConstruct(&choices, a);
    bool ok = ZelVector_ZelXmppFeccCommandChoiceReserve(&choices, 4);
    for (int i = 0; ok && i < 4; ++i) {
        ZelXmppFeccCommandChoice c;
        ZelXmppFeccCommandChoice *made = nullptr;
        switch (i) {
        case 0: {
            ZelXmppFeccGo go;
            if (ZelXmppFeccGoConstructWithValues(&go, "pan", 0.5, a) == nullptr) break;
            made = ZelXmppFeccCommandChoiceConstructGo(&c, &go, a);
            ZelXmppFeccGoDestruct(&go);
            break;
        }
        case 1: {
            ZelXmppFeccStop stop;
            if (ZelXmppFeccStopConstructWithValues(&stop, "tilt", a) == nullptr) break;
            made = ZelXmppFeccCommandChoiceConstructStop(&c, &stop, a);
            ZelXmppFeccStopDestruct(&stop);
            break;
        }
        case 2: {
            ZelXmppFeccNudge nudge;
            if (ZelXmppFeccNudgeConstructWithValues(&nudge, "zoom", -3, a) == nullptr) break;
            made = ZelXmppFeccCommandChoiceConstructNudge(&c, &nudge, a);
            ZelXmppFeccNudgeDestruct(&nudge);
            break;
        }
        default: {
            ZelXmppFeccSet set;
            if (ZelXmppFeccSetConstructWithValues(&set, "a\"b&c<d>e'f", -1, a) == nullptr) break;
            made = ZelXmppFeccCommandChoiceConstructSet(&c, &set, a);
            ZelXmppFeccSetDestruct(&set);
            break;
        }
        }
        ok = made != nullptr && ZelVector_ZelXmppFeccCommandChoicePushBack(&choices, &c);
        if (made != nullptr) ZelXmppFeccCommandChoiceDestruct(&c);
    }
    ZelXmppFeccCommands cmds;
    bool haveCmds = ok && ZelXmppFeccCommandsConstructWithValues(&cmds, camera, a) != nullptr;
    ok = haveCmds && ZelXmppFeccCommandsSetCommandChoice(&cmds, &choices) != nullptr;
    ZelVector_ZelXmppFeccCommandChoiceDestruct(&choices);
    bool haveMessage = ok && ZelXmppFeccMessageConstructWithValues(m, a) != nullptr;
    ok = haveMessage && ZelXmppFeccMessageSetCmds(m, &cmds) != nullptr;
    if (haveCmds) ZelXmppFeccCommandsDestruct(&cmds);
    if (!ok && haveMessage) ZelXmppFeccMessageDestruct(m);
    return ok ? m : nullptr;
}

const char kCameraControl[] =
    FECC_OPEN "<cmds source=\"camera-1\"><go param=\"pan\" vel=\"0.500000\"></go><stop param=\"tilt\"></stop><nudge param=\"zoom\" "
              "nudges=\"-3\"></nudge><set param=\"a&quot;b&amp;c&lt;d>e'f\" val=\"-1.000000\"></set></cmds></fecc>";

TEST_F(XmppFecc, CameraControlIsWrittenInCommandOrder)
{
    ZelXmppFeccMessage m;
    ASSERT_NE(MakeCameraControl(&m, ledger, "camera-1"), nullptr);
    EXPECT_EQ(FeccWritten(ledger, &m), kCameraControl);
    // Inside its own namespace nothing is declared at all.
    const std::string inner = XsdWritten(ledger, ZelXmppFeccMessageEncode, &m, "fecc", "", ZELXMPPFECC_NAMESPACE);
    EXPECT_EQ(inner, "<fecc" + std::string(kCameraControl).substr(std::string(FECC_OPEN).size() - 1));
    ZelXmppFeccMessageDestruct(&m);

    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelXmppFeccMessage x;
        if (MakeCameraControl(&x, l, "camera-1") == nullptr) return;
        ZelString out;
        ZelStringConstructDefault(&out, l);
        ZelXmppFeccMessageEncode(&x, "fecc", "", ZELXMPPFECC_NAMESPACE, "jabber:client", 0, &out);
        if (Str(&out).size() == sizeof kCameraControl - 1) {
            EXPECT_EQ(Str(&out), kCameraControl);
        }
        ZelStringDestruct(&out);
        ZelXmppFeccMessageDestruct(&x);
    });
}

TEST_F(XmppFecc, EmptyMessageAndEmptyCommands)
{
    ZelXmppFeccMessage m;
    ASSERT_NE(ZelXmppFeccMessageConstructWithValues(&m, ledger), nullptr);
    EXPECT_EQ(FeccWritten(ledger, &m), FECC_OPEN "</fecc>");
    ZelXmppFeccCommands cmds;
    ASSERT_NE(ZelXmppFeccCommandsConstructWithValues(&cmds, "", ledger), nullptr);
    ASSERT_NE(ZelXmppFeccMessageSetCmds(&m, &cmds), nullptr);
    ZelXmppFeccCommandsDestruct(&cmds);
    EXPECT_EQ(FeccWritten(ledger, &m), FECC_OPEN "<cmds source=\"\"></cmds></fecc>");
    ZelXmppFeccMessageDestruct(&m);
}

// Received commands: go, a foreign element, stop read as choices 1, 5, 2 in document order and
// written back so; undeclared attributes accepted under strict parsing and not written back;
// foreign children of a go kept after its attributes.
TEST_F(XmppFecc, ReceivedCommandsKeepTheirOrderAndForeignContent)
{
    const std::string in = "<fecc xmlns='http://tesmo.invalid/ns/ZelXmppFecc.xsd' id='7'><cmds source='cam' extra='1'>"
                           "<go param='pan' vel='0.25' speed='fast'><hint xmlns='urn:x'>a</hint></go><zoomto xmlns='urn:x' v='2'/>"
                           "<stop param='pan'/></cmds><trailer xmlns='urn:y'>t</trailer></fecc>";
    XsdDoc doc(&ZelXmppFeccFeccSchema, in, ledger, true);
    ASSERT_NE(doc.root, nullptr);
    const ZelXmppFeccMessageS0Impl *s0 = ZelXmppFeccMessageS0GetImpl_(&ZelXmppFeccMessageGetImpl_(doc.as<ZelXmppFeccMessage>())->S0);
    ASSERT_EQ(s0->presence[0], 3u); // cmds and foreign content
    const ZelXmppFeccCommandsImpl *cmds = ZelXmppFeccCommandsGetImpl_(&s0->cmds);
    ASSERT_EQ(ZelVector_ZelXmppFeccCommandChoiceSize(&cmds->commandChoice), 3u);
    const ZelUint32 expected[] = {ZEL_XMPPFECCCOMMANDCHOICE_Go, ZEL_XMPPFECCCOMMANDCHOICE_Any, ZEL_XMPPFECCCOMMANDCHOICE_Stop};
    for (ZelSizeT i = 0; i < 3; ++i)
        EXPECT_EQ(ZelXmppFeccCommandChoiceGetChoice(ZelVector_ZelXmppFeccCommandChoiceAt(&cmds->commandChoice, i)), expected[i]) << i;
    const ZelXmppFeccCommandChoiceImpl *first = ZelXmppFeccCommandChoiceGetImpl_(ZelVector_ZelXmppFeccCommandChoiceAt(&cmds->commandChoice, 0));
    EXPECT_EQ(ZelXmppFeccGoAttrsGetImpl_(&ZelXmppFeccGoGetImpl_(&first->value.go)->attrs)->vel, 0.25);

    const std::string written = FeccWritten(ledger, doc.as<ZelXmppFeccMessage>());
    EXPECT_EQ(written.find("speed"), std::string::npos) << written;
    EXPECT_EQ(written.find("extra"), std::string::npos) << written;
    EXPECT_EQ(written.find(" id="), std::string::npos) << written;
    XsdDoc again(&ZelXmppFeccFeccSchema, written, ledger, true);
    ASSERT_NE(again.root, nullptr);
    EXPECT_EQ(FeccWritten(ledger, again.as<ZelXmppFeccMessage>()), written);
    EXPECT_EQ(written.rfind(FECC_OPEN "<cmds source=\"cam\"><go param=\"pan\" vel=\"0.250000\"><hint", 0), 0u) << written;
    const std::size_t go = written.find("</go>"), raw = written.find("zoomto"), stop = written.find("<stop param=\"pan\"></stop>");
    EXPECT_LT(go, raw);
    EXPECT_LT(raw, stop);
    EXPECT_NE(written.find("</cmds><trailer"), std::string::npos) << written;

    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        XsdDoc d(&ZelXmppFeccFeccSchema, in, l, true);
        if (d.root == nullptr) return;
        ZelString out;
        ZelStringConstructDefault(&out, l);
        ZelXmppFeccMessageEncode(d.as<ZelXmppFeccMessage>(), "fecc", "", ZELXMPPFECC_NAMESPACE, "jabber:client", 0, &out);
        if (Str(&out).size() == written.size()) {
            EXPECT_EQ(Str(&out), written);
        }
        ZelStringDestruct(&out);
    });
}

// A go stored on a choice that holds raw text replaces the text and shares the go.
TEST_F(XmppFecc, SetGoReplacesRawText)
{
    ZelXmppFeccCommandChoice c;
    ASSERT_NE(ZelXmppFeccCommandChoiceConstructAnyCStr(&c, "<x xmlns='urn:x'></x>", ledger), nullptr);
    EXPECT_EQ(ZelXmppFeccCommandChoiceGetChoice(&c), ZEL_XMPPFECCCOMMANDCHOICE_Any);
    EXPECT_EQ(XsdWritten(ledger, ZelXmppFeccCommandChoiceEncode, &c, "", "", ZELXMPPFECC_NAMESPACE), "<x xmlns='urn:x'></x>");
    ZelXmppFeccGo go;
    ASSERT_NE(ZelXmppFeccGoConstructWithValues(&go, "tilt", 1, ledger), nullptr);
    ASSERT_NE(ZelXmppFeccCommandChoiceSetGo(&c, &go), nullptr);
    EXPECT_EQ(ZelXmppFeccCommandChoiceGetChoice(&c), ZEL_XMPPFECCCOMMANDCHOICE_Go);
    EXPECT_EQ(ZelXmppFeccCommandChoiceGetImpl_(&c)->value.go.sp.object, go.sp.object);
    EXPECT_EQ(XsdWritten(ledger, ZelXmppFeccCommandChoiceEncode, &c, "", "", ZELXMPPFECC_NAMESPACE),
              "<go param=\"tilt\" vel=\"1.000000\"></go>");
    ZelXmppFeccGoDestruct(&go);
    ZelXmppFeccCommandChoiceDestruct(&c);
}

// A count that is no number refuses the message; a missing velocity or camera reads as zero or
// empty (the reader does not enforce required attributes) and is written so.
TEST_F(XmppFecc, BadNumbersAreRefusedMissingOnesReadEmpty)
{
    constexpr ZelUint32 kStrict = ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;
    XsdDoc bad(&ZelXmppFeccFeccSchema,
               "<fecc xmlns='http://tesmo.invalid/ns/ZelXmppFecc.xsd'><cmds source='c'><nudge param='pan' nudges='many'/></cmds></fecc>",
               ledger, true, kStrict);
    EXPECT_EQ(bad.root, nullptr);
    XsdDoc loose(&ZelXmppFeccFeccSchema, "<fecc xmlns='http://tesmo.invalid/ns/ZelXmppFecc.xsd'><cmds><go param='pan'/></cmds></fecc>",
                 ledger, true, kStrict);
    ASSERT_NE(loose.root, nullptr);
    EXPECT_EQ(FeccWritten(ledger, loose.as<ZelXmppFeccMessage>()),
              FECC_OPEN "<cmds source=\"\"><go param=\"pan\" vel=\"0.000000\"></go></cmds></fecc>");
}

} // namespace
