// Showing sources and choosing them dynamically: conferenceShow, generation and block entries,
// dynamic video and audio in a conferenceShowSelected; their exact XML in both forms (policy
// texts with spaces, the audio policy always "loudestSpeaker", generations before blocks),
// validated by xmllint; the enumerations' texts; shared values; refused allocations.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xsd/ZelCncpXsd.h"
#include "cncp/ZelCncpTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"

namespace cncp_show_test {
namespace {

using zeltest::cncp::kCncpNs;
using zeltest::cncp::Write;
using zeltest::cncp::XmllintAccepts;

// The show parameters as their own writer puts them under `name` in the namespace.
std::string Params(const ZelProtocolShowParameters *p, const char *name, bool compact)
{
    // The expected parameter text comes from the parameters' own writer, so the tests that use it
    // check the element name and the place of the parameters inside their parent, not their
    // contents.
    return Write(ZelProtocolShowParametersEncode, p, name, kCncpNs, compact);
}

// One text already written, with what it must equal. The compact flag picks the form that xmllint
// checks against, and valid is the verdict expected from it, so a text can be exactly right and
// still be refused by the schema.
struct Doc {
    std::string what;
    std::string text;
    std::string expected;
    bool compact;
    bool valid;
};

// Collects the written texts first and compares them in one loop at the end. Each text is taken
// when its entry is pushed, so later setters on the same value do not change an earlier entry.
TEST(CncpShowWriters, ShowCommandsGenerationsAndBlocks)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    std::vector<Doc> docs;
    ZelProtocolShowParameters params;
    ASSERT_NE(ZelProtocolShowParametersConstructDefault(&params, a), nullptr);

    ZelCncpConferenceShow show;
    // The ampersand in the source makes the writer escape it: s&1 must come out as s&amp;1 in both
    // forms.
    ASSERT_NE(ZelCncpConferenceShowConstructCStr(&show, "s&1", ZelCncpStreamStateOn, a), nullptr);
    docs.push_back({"show on", Write(ZelCncpConferenceShowEncode, &show, "conferenceShow", kCncpNs, false),
                    "<conferenceShow><sourceId>s&amp;1</sourceId><state>on</state></conferenceShow>", false, true});
    // The caller names the outer element, but the writer picks the inner names from the compact
    // flag: the same value gives sourceId in the long form and sid here.
    docs.push_back({"show on", Write(ZelCncpConferenceShowEncode, &show, "cShow", kCncpNs, true),
                    "<cShow><sid>s&amp;1</sid><state>on</state></cShow>", true, true});
    // From here the show carries parameters and the state auto; the two entries above were written
    // before this and stay without them.
    ASSERT_NE(ZelCncpConferenceShowSetParams(&show, &params), nullptr);
    ASSERT_NE(ZelCncpConferenceShowSetState(&show, ZelCncpStreamStateAuto), nullptr);
    // The parameters follow the state. Their element is params in the long form and p in the
    // compact one, whereas a generation below uses par for its compact form.
    for (bool compact : {false, true})
        docs.push_back(
            {"show auto with parameters",
             Write(ZelCncpConferenceShowEncode, &show, compact ? "cShow" : "conferenceShow", kCncpNs, compact),
             std::string(compact ? "<cShow><sid>" : "<conferenceShow><sourceId>") + "s&amp;1" +
                 (compact ? "</sid>" : "</sourceId>") + "<state>auto</state>" +
                 Params(&params, compact ? "p" : "params", compact) + (compact ? "</cShow>" : "</conferenceShow>"),
             compact, true});
    // A default string stands for a source that was never filled in. The writer must still put out
    // the sid element, with nothing in it, and the schema accepts that.
    ZelString none;
    ZelStringConstructDefault(&none, a);
    ZelCncpConferenceShow hide;
    ASSERT_NE(ZelCncpConferenceShowConstruct(&hide, &none, ZelCncpStreamStateOff, a), nullptr);
    docs.push_back({"hide with an empty source", Write(ZelCncpConferenceShowEncode, &hide, "cShow", kCncpNs, true),
                    "<cShow><sid></sid><state>off</state></cShow>", true, true});

    ZelCncpGeneration off, last, odd;
    // The two ids are the ends of the unsigned 32-bit range. The upper one must be written as
    // 4294967295, which a signed conversion would turn into -1.
    ASSERT_NE(ZelCncpGenerationConstruct(&off, 0, ZelCncpGenerationStateOff, a), nullptr);
    ASSERT_NE(ZelCncpGenerationConstruct(&last, 4294967295u, ZelCncpGenerationStateOn, a), nullptr);
    // State 5 lies outside the enumeration, yet the constructor takes it; the number shows its
    // effect only when the generation is written.
    ASSERT_NE(ZelCncpGenerationConstruct(&odd, 95, 5, a), nullptr);
    ASSERT_NE(ZelCncpGenerationSetParams(&last, &params), nullptr);
    docs.push_back({"generation off", Write(ZelCncpGenerationEncode, &off, "gen", kCncpNs, true),
                    "<gen id=\"0\" state=\"off\"></gen>", true, true});
    // The id and the state are attributes while the parameters are a child element, so the
    // expected text closes the start tag before the parameters begin.
    for (bool compact : {false, true})
        docs.push_back({"generation with parameters",
                        Write(ZelCncpGenerationEncode, &last, compact ? "gen" : "generation", kCncpNs, compact),
                        std::string(compact ? "<gen" : "<generation") + " id=\"4294967295\" state=\"on\">" +
                            Params(&params, compact ? "par" : "params", compact) +
                            (compact ? "</gen>" : "</generation>"),
                        compact, true});
    // A state that is no text of its enumeration is an empty value, which the schema refuses.
    docs.push_back({"generation of an unknown state",
                    Write(ZelCncpGenerationEncode, &odd, "generation", kCncpNs, false),
                    "<generation id=\"95\" state=\"\"></generation>", false, false});

    ZelCncpParticipantBlock block;
    // The id holds the five characters special to XML: &, < and the double quote must be escaped
    // in the attribute, while > and the apostrophe stay as they are. The flag 0x80 checks that a
    // nonzero value other than 1 is still written as true.
    ASSERT_NE(ZelCncpParticipantBlockConstructCStr(&block, "a&b<c\"d>e'f", 0x80, a), nullptr);
    for (bool compact : {false, true})
        docs.push_back({"block", Write(ZelCncpParticipantBlockEncode, &block, "block", kCncpNs, compact),
                        "<block id=\"a&amp;b&lt;c&quot;d>e'f\" on=\"true\"></block>", compact, true});

    for (const Doc &d : docs) {
        EXPECT_EQ(d.text, d.expected) << d.what;
        // A reverse search limited to position 0 is a prefix test. The prefix <gen covers both
        // <gen and <generation, so the two forms of a generation take this branch along with the
        // blocks.
        if (d.text.rfind("<block", 0) == 0 || d.text.rfind("<gen", 0) == 0) {
            // Entries stand in a dynamic video only.
            const std::string video = d.compact ? "vid" : "video";
            // The wrapper follows the form of the entry: a compact block becomes
            // <cShowSel><vid><block ...></block></vid></cShowSel>. It serves validation alone; the
            // exact comparison above is made on the bare entry.
            const std::string doc = std::string(d.compact ? "<cShowSel>" : "<conferenceShowSelected>") + "<" + video +
                                    ">" + d.text + "</" + video + ">" +
                                    (d.compact ? "</cShowSel>" : "</conferenceShowSelected>");
            EXPECT_EQ(static_cast<bool>(XmllintAccepts(doc, d.compact, true)), d.valid) << d.what;
        } else {
            EXPECT_EQ(static_cast<bool>(XmllintAccepts(d.text, d.compact, true)), d.valid) << d.what;
        }
    }
    // Each handle gives up its own reference. The show and the last generation were given the
    // parameters too, so the caller's handle to them is released after both.
    ZelCncpParticipantBlockDestruct(&block);
    ZelCncpGenerationDestruct(&odd);
    ZelCncpGenerationDestruct(&last);
    ZelCncpGenerationDestruct(&off);
    ZelCncpConferenceShowDestruct(&hide);
    ZelStringDestruct(&none);
    ZelCncpConferenceShowDestruct(&show);
    ZelProtocolShowParametersDestruct(&params);
}

// Each case fills an empty selection and states its text in both forms. The setters are called in
// an order that often differs from the written one, so the texts pin the writer's order and not
// the caller's.
TEST(CncpShowWriters, DynamicSelections)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    struct Case {
        const char *what;
        // Returns void because the ASSERT macros need a void function. A failed ASSERT leaves only
        // the filling function; the loop below still writes the selection and compares it.
        std::function<void(ZelCncpConferenceShowSelected *)> fill;
        const char *longForm;
        const char *compactForm;
        bool valid;
    } cases[] = {
        {"nothing", [](ZelCncpConferenceShowSelected *) {}, "<conferenceShowSelected></conferenceShowSelected>",
         "<cShowSel></cShowSel>", true},
        {"audio streams",
         [a](ZelCncpConferenceShowSelected *s) {
             ZelCncpDynamicAudio audio;
             ASSERT_NE(
                 ZelCncpDynamicAudioConstruct(&audio, 3, ZelCncpDynamicAudioStreamSelectionPolicyLoudestSpeaker, a),
                 nullptr);
             ASSERT_NE(ZelCncpConferenceShowSelectedSetAudio(s, &audio), nullptr);
             // The caller's handle goes before the selection is written, so the expected audio
             // element also shows that the selection keeps a reference of its own.
             ZelCncpDynamicAudioDestruct(&audio);
         },
         "<conferenceShowSelected><audio><count>3</count><policy>loudestSpeaker</policy></audio></"
         "conferenceShowSelected>",
         "<cShowSel><aud><ct>3</ct><pl>loudestSpeaker</pl></aud></cShowSel>", true},
        {"the audio policy's text whatever its number",
         [a](ZelCncpConferenceShowSelected *s) {
             ZelCncpDynamicAudio audio;
             ASSERT_NE(ZelCncpDynamicAudioConstructDefault(&audio, a), nullptr);
             // The number 4 is outside the enumeration and the setter takes it. Unlike the self
             // view policy and the generation state, which become empty for an unknown number,
             // this policy is written as the same text, so the document stays valid.
             ASSERT_NE(ZelCncpDynamicAudioSetPolicy(&audio, 4), nullptr);
             ASSERT_NE(ZelCncpConferenceShowSelectedSetAudio(s, &audio), nullptr);
             ZelCncpDynamicAudioDestruct(&audio);
         },
         "<conferenceShowSelected><audio><count>0</count><policy>loudestSpeaker</policy></audio></"
         "conferenceShowSelected>",
         "<cShowSel><aud><ct>0</ct><pl>loudestSpeaker</pl></aud></cShowSel>", true},
        {"policies with spaces",
         [a](ZelCncpConferenceShowSelected *s) {
             ZelCncpDynamicVideo video;
             ASSERT_NE(ZelCncpDynamicVideoConstruct(&video, a), nullptr);
             // The dynamic view policy is set first, yet policy comes first in the text: attribute
             // order belongs to the writer.
             ASSERT_NE(
                 ZelCncpDynamicVideoSetDynamicViewPolicy(&video, ZelCncpDynamicViewPolicyShowEvenIfStaticallyViewed),
                 nullptr);
             ASSERT_NE(ZelCncpDynamicVideoSetPolicy(&video, ZelCncpSelfViewPolicyShowSelfIfNoOther), nullptr);
             ASSERT_NE(ZelCncpConferenceShowSelectedSetVideo(s, &video), nullptr);
             ZelCncpDynamicVideoDestruct(&video);
         },
         "<conferenceShowSelected><video policy=\"Show Self If No Other\" dynamicViewPolicy=\"Show Even If Statically "
         "Viewed\">"
         "</video></conferenceShowSelected>",
         "<cShowSel><vid policy=\"Show Self If No Other\" dynamicViewPolicy=\"Show Even If Statically "
         "Viewed\"></vid></cShowSel>",
         true},
        {"an unknown self view is an empty value",
         [a](ZelCncpConferenceShowSelected *s) {
             ZelCncpDynamicVideo video;
             ASSERT_NE(ZelCncpDynamicVideoConstruct(&video, a), nullptr);
             // The attribute is written because the policy was set, but 7 has no text, so its
             // value is empty and both forms fail validation. The dynamic view policy was not set
             // and does not appear at all.
             ASSERT_NE(ZelCncpDynamicVideoSetPolicy(&video, 7), nullptr);
             ASSERT_NE(ZelCncpConferenceShowSelectedSetVideo(s, &video), nullptr);
             ZelCncpDynamicVideoDestruct(&video);
         },
         "<conferenceShowSelected><video policy=\"\"></video></conferenceShowSelected>",
         "<cShowSel><vid policy=\"\"></vid></cShowSel>", false},
        {"generations before blocks, video before application before audio",
         [a](ZelCncpConferenceShowSelected *s) {
             ZelVector_ZelCncpGeneration gens;
             ZelVector_ZelCncpGenerationConstruct(&gens, a);
             // The ids are out of numeric order on purpose: the text must list 2, 0, 1 as they
             // were pushed, so a writer that sorted them would fail. Only id 1 is off, which ties
             // each state to its own entry.
             for (ZelUint id : {2u, 0u, 1u}) {
                 ZelCncpGeneration g;
                 ASSERT_NE(ZelCncpGenerationConstruct(
                               &g, id, id == 1 ? ZelCncpGenerationStateOff : ZelCncpGenerationStateOn, a),
                           nullptr);
                 ASSERT_TRUE(ZelVector_ZelCncpGenerationPushBack(&gens, &g));
                 ZelCncpGenerationDestruct(&g);
             }
             ZelVector_ZelCncpParticipantBlock blocks;
             ZelVector_ZelCncpParticipantBlockConstruct(&blocks, a);
             for (const char *id : {"p1", "p2"}) {
                 ZelCncpParticipantBlock b;
                 // The second character decides the flag: p1 is written with on="true" and p2 with
                 // on="false".
                 ASSERT_NE(ZelCncpParticipantBlockConstructCStr(&b, id, id[1] == '1', a), nullptr);
                 ASSERT_TRUE(ZelVector_ZelCncpParticipantBlockPushBack(&blocks, &b));
                 ZelCncpParticipantBlockDestruct(&b);
             }
             ZelCncpDynamicVideo video, app;
             ASSERT_NE(ZelCncpDynamicVideoConstruct(&video, a), nullptr);
             // Blocks are set before generations here, while the text must have the generations
             // first.
             ASSERT_NE(ZelCncpDynamicVideoSetBlock(&video, &blocks), nullptr);
             ASSERT_NE(ZelCncpDynamicVideoSetGeneration(&video, &gens), nullptr);
             ASSERT_NE(ZelCncpDynamicVideoConstruct(&app, a), nullptr);
             // Emptying the caller's vector must not reach the video set just before: its three
             // generations are still expected in the text. The emptied vector then serves as the
             // empty list for the application.
             ZelVector_ZelCncpGenerationClear(&gens);
             ASSERT_NE(ZelCncpDynamicVideoSetGeneration(&app, &gens), nullptr); // present, and writes nothing
             ASSERT_NE(ZelCncpDynamicVideoSetPolicy(&app, ZelCncpSelfViewPolicyHideSelf), nullptr);
             ZelCncpDynamicAudio audio;
             ASSERT_NE(ZelCncpDynamicAudioConstruct(&audio, 1, 0, a), nullptr);
             // Audio, application and video are set in exactly the reverse of the order in which
             // they must be written.
             ASSERT_NE(ZelCncpConferenceShowSelectedSetAudio(s, &audio), nullptr);
             ASSERT_NE(ZelCncpConferenceShowSelectedSetApplication(s, &app), nullptr);
             ASSERT_NE(ZelCncpConferenceShowSelectedSetVideo(s, &video), nullptr);
             ZelCncpDynamicAudioDestruct(&audio);
             ZelCncpDynamicVideoDestruct(&app);
             ZelCncpDynamicVideoDestruct(&video);
             ZelVector_ZelCncpParticipantBlockDestruct(&blocks);
             ZelVector_ZelCncpGenerationDestruct(&gens);
         },
         "<conferenceShowSelected><video><generation id=\"2\" state=\"on\"></generation><generation id=\"0\" "
         "state=\"on\">"
         "</generation><generation id=\"1\" state=\"off\"></generation><block id=\"p1\" on=\"true\"></block><block "
         "id=\"p2\" "
         "on=\"false\"></block></video><application policy=\"Hide Self\"></application><audio><count>1</count><policy>"
         "loudestSpeaker</policy></audio></conferenceShowSelected>",
         "<cShowSel><vid><gen id=\"2\" state=\"on\"></gen><gen id=\"0\" state=\"on\"></gen><gen id=\"1\" "
         "state=\"off\"></gen>"
         "<block id=\"p1\" on=\"true\"></block><block id=\"p2\" on=\"false\"></block></vid><app policy=\"Hide "
         "Self\"></app>"
         "<aud><ct>1</ct><pl>loudestSpeaker</pl></aud></cShowSel>",
         true},
    };
    // Each case gets a fresh selection, so nothing set by one can show up in the next.
    for (const Case &c : cases) {
        ZelCncpConferenceShowSelected s;
        ASSERT_NE(ZelCncpConferenceShowSelectedConstruct(&s, a), nullptr);
        c.fill(&s);
        // Both forms are written from the same value, the long one first, so writing must not
        // change the selection.
        for (bool compact : {false, true}) {
            const std::string text = Write(ZelCncpConferenceShowSelectedEncode, &s,
                                           compact ? "cShowSel" : "conferenceShowSelected", kCncpNs, compact);
            EXPECT_EQ(text, compact ? c.compactForm : c.longForm) << c.what;
            EXPECT_EQ(static_cast<bool>(XmllintAccepts(text, compact, true)), c.valid) << c.what;
        }
        ZelCncpConferenceShowSelectedDestruct(&s);
    }
}

// Matching is exact: a difference in letter case, a leading or trailing space, a missing inner
// space or an empty text is no match.
TEST(CncpShowEnumerations, TextsAreWholeAndExact)
{
    using Conv = ZelBool (*)(void *, const ZelString *);
    struct Case {
        Conv conv;
        const char *text;
        ZelUint32 value; // 9: left as it was
    } cases[] = {
        {ZelCncpSelfViewPolicyConvXml2C, "Hide Self", 0},
        {ZelCncpSelfViewPolicyConvXml2C, "Show Self", 1},
        {ZelCncpSelfViewPolicyConvXml2C, "Show Self If No Other", 2},
        {ZelCncpSelfViewPolicyConvXml2C, "hide self", 9},
        {ZelCncpSelfViewPolicyConvXml2C, "Hide Self ", 9},
        {ZelCncpSelfViewPolicyConvXml2C, "HideSelf", 9},
        {ZelCncpSelfViewPolicyConvXml2C, "", 9},
        {ZelCncpDynamicViewPolicyConvXml2C, "Show If Not Statically Viewed", 0},
        {ZelCncpDynamicViewPolicyConvXml2C, "Show Even If Statically Viewed", 1},
        {ZelCncpDynamicAudioStreamSelectionPolicyConvXml2C, "loudestSpeaker", 0},
        {ZelCncpDynamicAudioStreamSelectionPolicyConvXml2C, "LoudestSpeaker", 9},
        {ZelCncpGenerationStateConvXml2C, "off", 1},
        {ZelCncpGenerationStateConvXml2C, "On", 9},
        {ZelCncpGenerationStateConvXml2C, " on", 9},
    };
    for (const Case &c : cases) {
        ZelString text;
        ASSERT_NE(ZelStringConstructCStr(&text, c.text, ZelAllocatorGetDefault()), nullptr);
        // No enumeration in the table has the value 9, so it marks a target that was not written.
        // For "Hide Self" the converter must return true and store 0; for "hide self" it must
        // return false and leave the 9.
        ZelUint32 value = 9;
        EXPECT_EQ(c.conv(&value, &text) != 0, c.value != 9) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        ZelStringDestruct(&text);
    }
    // The validators answer true even for null arguments, so the refusals checked above come from
    // the converters.
    EXPECT_TRUE(ZelCncpSelfViewPolicyValidateXml(nullptr, nullptr));
    EXPECT_TRUE(ZelCncpGenerationStateValidateXml(nullptr, nullptr));
    // These tie the named constants to the plain numbers used in the table above; renumbering an
    // enumeration has to fail here.
    EXPECT_EQ(ZelCncpSelfViewPolicyShowSelfIfNoOther, 2);
    EXPECT_EQ(ZelCncpDynamicViewPolicyShowEvenIfStaticallyViewed, 1);
    EXPECT_EQ(ZelCncpGenerationStateOff, 1);
}

// Copies share one object until a setter is called on one of them, which then gets an object of
// its own. The tests watch this through written texts, object addresses and use counts.
TEST(CncpShowSharing, SettersOnSharedValues)
{
    ZelLedgerAllocator ledger;
    ZelProtocolShowParameters first, second;
    ASSERT_NE(ZelProtocolShowParametersConstructDefault(&first, ledger), nullptr);
    ASSERT_NE(ZelProtocolShowParametersConstructDefault(&second, ledger), nullptr);
    // Parameters set on a shared show leave the copy without them.
    ZelCncpConferenceShow show, copy;
    ASSERT_NE(ZelCncpConferenceShowConstructCStr(&show, "s", ZelCncpStreamStateOn, ledger), nullptr);
    // The copy and the show now hold the same object, so the next setter has to separate the show
    // before it stores the parameters.
    ASSERT_NE(ZelCncpConferenceShowConstructCopy(&copy, &show), nullptr);
    ASSERT_NE(ZelCncpConferenceShowSetParams(&show, &first), nullptr);
    EXPECT_EQ(Write(ZelCncpConferenceShowEncode, &copy, "cShow", kCncpNs, true),
              "<cShow><sid>s</sid><state>on</state></cShow>");
    // Set twice on a generation, the parameters share the second value.
    ZelCncpGeneration g;
    ASSERT_NE(ZelCncpGenerationConstruct(&g, 1, ZelCncpGenerationStateOn, ledger), nullptr);
    ASSERT_NE(ZelCncpGenerationSetParams(&g, &first), nullptr);
    const ZelProtocolShowParameters *held = ZelCncpGenerationSetParams(&g, &second);
    ASSERT_NE(held, nullptr);
    // The same object address means that the generation shares the second parameters; a deep copy
    // would have equal contents at another address.
    EXPECT_EQ(held->sp.object, second.sp.object);
    // The generation held the first parameters as well until the second setter call. Had that call
    // not released them, the count would be 3.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&first.sp), 2); // the caller and the show
    EXPECT_EQ(ZelSharedPtrGetUseCount(&second.sp), 2);
    // A video set on a shared command is shared, not copied; the caller's later setter copies.
    ZelCncpConferenceShowSelected s, other;
    ASSERT_NE(ZelCncpConferenceShowSelectedConstruct(&s, ledger), nullptr);
    // Made while the selection is still empty. Since both share one object, setting the video on
    // the first must leave this one writing an empty element.
    ASSERT_NE(ZelCncpConferenceShowSelectedConstructCopy(&other, &s), nullptr);
    ZelCncpDynamicVideo video;
    ASSERT_NE(ZelCncpDynamicVideoConstruct(&video, ledger), nullptr);
    ASSERT_NE(ZelCncpConferenceShowSelectedSetVideo(&s, &video), nullptr);
    // One reference is the caller's and one the selection's.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&video.sp), 2);
    // With two holders the policy goes into a new object for the caller alone, so the selection
    // below still writes a video without a policy.
    ASSERT_NE(ZelCncpDynamicVideoSetPolicy(&video, ZelCncpSelfViewPolicyShowSelf), nullptr);
    EXPECT_EQ(Write(ZelCncpConferenceShowSelectedEncode, &s, "cShowSel", kCncpNs, true),
              "<cShowSel><vid></vid></cShowSel>");
    EXPECT_EQ(Write(ZelCncpConferenceShowSelectedEncode, &other, "cShowSel", kCncpNs, true), "<cShowSel></cShowSel>");
    ZelCncpDynamicVideoDestruct(&video);
    ZelCncpConferenceShowSelectedDestruct(&other);
    ZelCncpConferenceShowSelectedDestruct(&s);
    ZelCncpGenerationDestruct(&g);
    ZelCncpConferenceShowDestruct(&copy);
    ZelCncpConferenceShowDestruct(&show);
    ZelProtocolShowParametersDestruct(&second);
    ZelProtocolShowParametersDestruct(&first);
    // Holds only once every handle above is destructed; a reference left over by a setter that
    // replaced or separated a value would keep its storage counted here.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Any allocation in the body may be refused, so results are branched on instead of asserted. A
// refused constructor leaves nothing to destruct, and a refused setter must leave its target as it
// was.
TEST(CncpShowRefusal, ConstructorsAndSettersLeaveNothingBehind)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelCncpConferenceShow show;
        if (ZelCncpConferenceShowConstructCStr(&show, "s", ZelCncpStreamStateOff, ledger) != nullptr) {
            ZelCncpConferenceShow copy;
            ZelCncpConferenceShowConstructCopy(&copy, &show);
            // The copy still shares its object with the show, so the setter needs an object of its
            // own as well as the new text. Whichever is refused, the copy must go on writing the
            // old source s.
            if (ZelCncpConferenceShowSetSourceIdCStr(&copy, "t") == nullptr) {
                EXPECT_EQ(Write(ZelCncpConferenceShowEncode, &copy, "cShow", kCncpNs, true),
                          "<cShow><sid>s</sid><state>off</state></cShow>");
            }
            // Checked whether the setter succeeded or not: in neither case may a change to the
            // copy reach the show.
            EXPECT_EQ(Write(ZelCncpConferenceShowEncode, &show, "cShow", kCncpNs, true),
                      "<cShow><sid>s</sid><state>off</state></cShow>");
            ZelCncpConferenceShowDestruct(&copy);
            ZelCncpConferenceShowDestruct(&show);
        } else {
            // A refused constructor leaves the handle without a reference, so there is nothing to
            // release on this path.
            EXPECT_EQ(show.sp.ref, nullptr);
        }
        ZelCncpParticipantBlock block;
        if (ZelCncpParticipantBlockConstructCStr(&block, "p", 1, ledger) != nullptr)
            ZelCncpParticipantBlockDestruct(&block);
        ZelCncpGeneration g;
        // Returning here leaks nothing, since the show, its copy and the block are already
        // released and the vector is not yet constructed.
        if (ZelCncpGenerationConstruct(&g, 3, ZelCncpGenerationStateOn, ledger) == nullptr) return;
        ZelVector_ZelCncpGeneration gens;
        ZelVector_ZelCncpGenerationConstruct(&gens, ledger);
        if (ZelVector_ZelCncpGenerationPushBack(&gens, &g)) {
            ZelCncpDynamicVideo video;
            if (ZelCncpDynamicVideoConstruct(&video, ledger) != nullptr) {
                ZelCncpDynamicVideo shared;
                // Sharing the value with the first video forces the setters below to separate it
                // first, which adds a further step that can be refused.
                ZelCncpDynamicVideoConstructCopy(&shared, &video);
                if (ZelCncpDynamicVideoSetGeneration(&shared, &gens) == nullptr) {
                    EXPECT_EQ(Write(ZelCncpDynamicVideoEncode, &shared, "vid", kCncpNs, true), "<vid></vid>");
                    // The two references are the caller's and the one in the vector. A third would
                    // belong to a list that the refused setter had begun and not released.
                    EXPECT_EQ(ZelSharedPtrGetUseCount(&g.sp), 2);
                }
                // The generations may or may not have been set by now, so the text is searched for
                // the policy instead of being compared whole.
                if (ZelCncpDynamicVideoSetPolicy(&shared, ZelCncpSelfViewPolicyHideSelf) == nullptr) {
                    EXPECT_EQ(Write(ZelCncpDynamicVideoEncode, &shared, "vid", kCncpNs, true).find("policy"),
                              std::string::npos);
                }
                // Whatever happened to the shared handle, the first video must have neither
                // generations nor a policy.
                EXPECT_EQ(Write(ZelCncpDynamicVideoEncode, &video, "vid", kCncpNs, true), "<vid></vid>");
                ZelCncpConferenceShowSelected s;
                if (ZelCncpConferenceShowSelectedConstruct(&s, ledger) != nullptr) {
                    // A refused setter must leave the selection without a video element, not with
                    // an empty one.
                    if (ZelCncpConferenceShowSelectedSetVideo(&s, &shared) == nullptr) {
                        EXPECT_EQ(Write(ZelCncpConferenceShowSelectedEncode, &s, "cShowSel", kCncpNs, true),
                                  "<cShowSel></cShowSel>");
                    }
                    ZelCncpConferenceShowSelectedDestruct(&s);
                }
                ZelCncpDynamicVideoDestruct(&shared);
                ZelCncpDynamicVideoDestruct(&video);
            }
        }
        // Stands outside the branch because the vector was constructed even when the push was
        // refused.
        ZelVector_ZelCncpGenerationDestruct(&gens);
        ZelCncpGenerationDestruct(&g);
        ZelCncpDynamicAudio audio;
        if (ZelCncpDynamicAudioConstruct(&audio, 2, 0, ledger) != nullptr) ZelCncpDynamicAudioDestruct(&audio);
    });
    // Guards against a vacuous pass: the checks above sit in branches, so too few rounds would
    // leave many of them unreached.
    EXPECT_GT(rounds, 20u);
}

} // namespace
} // namespace cncp_show_test
