// The generated records' string members while a parse runs: they take their texts' blocks from
// the blocks the parse keeps and give them back as the records are dropped (Xml/ZelXsdGen.h,
// zel::xsd::TextBlocks), on the test schema's stream (schemas/XsdTest).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Xml/ZelXsdGen.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXsdTestXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"

// A named namespace: the test programs are built as unity sources.
namespace xsd_text_blocks_test {

const char kNs[] = "urn:tesmo:test";
const char kOpen[] = "<stream xmlns='urn:tesmo:test' to='example.net' version='1.0'>";

using zeltest::Str;

struct Texts {
    std::string to, subject, body;
    bool operator==(const Texts &) const = default;
};

Texts Read(const ZelXsdTestMessageType *m)
{
    const ZelXsdTestMessageTypeImpl *impl = ZelXsdTestMessageTypeGetImpl_(m);
    const ZelXsdTestMessageTypeAttrsImpl *a = ZelXsdTestMessageTypeAttrsGetImpl_(&impl->attributes);
    const ZelXsdTestMessageTypeS0Impl *c = ZelXsdTestMessageTypeS0GetImpl_(&impl->content);
    Texts t;
    if (ZelXsdTestMessageTypeAttrsHasTo(&impl->attributes)) t.to = Str(&a->to);
    if (ZelXsdTestMessageTypeS0HasSubject(&impl->content)) t.subject = Str(&c->subject);
    t.body = Str(&c->body);
    return t;
}

// What the handler saw of each message, and the messages it kept (a reference of its own, held
// past the parse and the parser; every second one).
struct Seen {
    std::vector<Texts> read;
    std::vector<ZelXsdTestMessageType> kept;
    ZelAllocator *other = nullptr;  // when set, the handler also builds and drops a group on it
    std::string nested;             // when set, the handler parses it with a parser of `other`
};

ZelBool OnMessage(ZelXsdParser *, const char *, const char *, const char *, void *value, ZelBool *keep, void *data)
{
    auto *seen = static_cast<Seen *>(data);
    auto *m = static_cast<ZelXsdTestMessageType *>(value);
    seen->read.push_back(Read(m));
    if (seen->read.size() % 2 == 0) {
        ZelXsdTestMessageType copy;
        if (ZelXsdTestMessageTypeConstructCopy(&copy, m) == nullptr) return false;
        seen->kept.push_back(copy);
    }
    if (seen->other != nullptr) {
        // Records of another allocator, dropped while this parse runs: their blocks go back to
        // their own allocator, not to the blocks this parse keeps.
        ZelXsdTestMessageTypeS0 g;
        if (ZelXsdTestMessageTypeS0ConstructDefault(&g, seen->other) == nullptr) return false;
        const bool set = ZelXsdTestMessageTypeS0SetBodyCStr(&g, "a body of the other allocator") &&
                         ZelXsdTestMessageTypeS0SetSubjectCStr(&g, "its subject");
        ZelXsdTestMessageTypeS0Destruct(&g);
        if (!set) return false;
        if (!seen->nested.empty()) {
            void *root = ZelXsdParseBuffer(seen->nested.data(), seen->nested.size(), &ZelXsdTestStreamSchema, seen->other);
            if (root != nullptr) ZelXsdTestStreamSchema.elements[0]->destroy(root, seen->other);
        }
    }
    *keep = false;
    return true;
}

std::string Message(const Texts &t)
{
    std::string s = "<message";
    if (!t.to.empty()) s += " to='" + t.to + "'";
    s += ">";
    if (!t.subject.empty()) s += "<subject>" + t.subject + "</subject>";
    return s + "<body>" + t.body + "</body></message>";
}

// Parses a stream of `messages` on `a` (in pieces of `pieces` messages, each piece a run of the
// parser); false when the parser fails.
bool ParseStream(ZelAllocator *a, const std::vector<Texts> &messages, size_t pieces, Seen *seen)
{
    ZelXsdParser p;
    if (ZelXsdParserConstruct(&p, &ZelXsdTestStreamSchema, 0, a) == nullptr) return false;
    ZelXsdParserSetUserData(&p, seen);
    bool ok = ZelXsdParserRegisterElementHandler(&p, "message", kNs, OnMessage);
    std::vector<std::string> runs{kOpen};
    for (size_t i = 0; i < messages.size(); ++i) {
        if (i % pieces == 0) runs.emplace_back();
        runs.back() += Message(messages[i]);
    }
    for (const std::string &run : runs) {
        if (!ok) break;
        ZelXmlBufferSource src;
        ZelXmlBufferSourceConstruct(&src, run.data(), run.size(), false);
        ok = ZelXsdParserParse(&p, &src.base);
    }
    ZelXsdParserDestruct(&p);
    return ok;
}

std::string Text(size_t n, char c) { return std::string(n, c); }

// Texts that grow, shrink and alternate around the sizes of the blocks a parse keeps (none yet,
// one byte, a block's doubling, beyond the largest block the parser keeps; an attribute value
// stays within what the tokenizer reads), so that a text meets
// kept blocks too small for it, just large enough and larger.
const std::vector<std::pair<const char *, std::vector<Texts>>> kStreams = {
    {"growing", {{"a", "", "b"}, {"to", "s", Text(15, 'x')}, {Text(16, 't'), Text(31, 's'), Text(32, 'b')},
                 {Text(100, 't'), Text(200, 's'), Text(300, 'b')}, {"t", "s", Text(5000, 'b')}, {Text(2000, 't'), Text(4097, 's'), "b"}}},
    {"shrinking", {{Text(300, 't'), Text(200, 's'), Text(100, 'b')}, {Text(40, 't'), Text(20, 's'), Text(10, 'b')},
                   {"tt", "s", "b"}, {"", "", "x"}, {"t", "", ""}}},
    {"alternating", {{Text(2, 't'), Text(90, 's'), Text(3, 'b')}, {Text(90, 't'), Text(2, 's'), Text(91, 'b')},
                     {Text(2, 't'), Text(90, 's'), Text(3, 'b')}, {Text(90, 't'), Text(2, 's'), Text(91, 'b')},
                     {Text(45, 't'), Text(46, 's'), Text(47, 'b')}, {Text(1, 't'), Text(1, 's'), Text(1, 'b')},
                     {Text(95, 't'), Text(95, 's'), Text(95, 'b')}, {Text(96, 't'), Text(96, 's'), Text(96, 'b')}}},
};

std::vector<Texts> Repeated(const std::vector<Texts> &messages, int times)
{
    std::vector<Texts> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), messages.begin(), messages.end());
    return all;
}

// Every message reads as it was written, in the handler and in the references kept past the
// parse and the parser (whose blocks the records then free through the allocator with the size
// they were made with: the ledger checks it), whether the stream comes in one run or a run a
// message.
TEST(XsdTextBlocks, StanzasReadTheirTextsWhateverBlocksTheParseKept)
{
    for (const auto &[what, messages] : kStreams) {
        for (size_t pieces : {size_t{1}, size_t{1000}}) {
            SCOPED_TRACE(std::string(what) + (pieces == 1 ? ", a run a message" : ", one run"));
            const std::vector<Texts> all = Repeated(messages, 3);
            ZelLedgerAllocator ledger;
            Seen seen;
            ASSERT_TRUE(ParseStream(ledger, all, pieces, &seen));
            EXPECT_EQ(seen.read, all);
            ASSERT_EQ(seen.kept.size(), all.size() / 2);
            for (size_t i = 0; i < seen.kept.size(); ++i) {
                EXPECT_EQ(Read(&seen.kept[i]), all[2 * i + 1]) << "kept " << i;
                ZelXsdTestMessageTypeDestruct(&seen.kept[i]);
            }
            EXPECT_EQ(ledger.outstanding(), 0u);
        }
    }
}

// A message that its handler keeps holds its texts' blocks for as long as it lives: a short text
// takes no block that a long text of a dropped message left behind (kept at most about twice its
// length and a few hundred bytes), whatever the order of long and short texts.
TEST(XsdTextBlocks, AKeptShortTextHoldsNoBlockALongTextLeft)
{
    struct Case {
        const char *what;
        std::vector<Texts> messages; // the handler keeps every second one
    };
    const Case cases[] = {
        {"long then short", {{Text(2000, 't'), Text(3500, 's'), Text(4000, 'b')}, {"t", "s", "b"}}},
        {"long then middle", {{Text(1000, 't'), Text(900, 's'), Text(2000, 'b')}, {Text(200, 't'), Text(64, 's'), Text(100, 'b')}}},
        {"growing bodies", {{"t", "s", Text(4000, 'b')}, {"t", "s", Text(1500, 'b')}, {"t", "s", Text(4096, 'b')}, {"t", "s", Text(10, 'b')}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Texts> all = Repeated(c.messages, 4);
        ZelLedgerAllocator ledger;
        Seen seen;
        ASSERT_TRUE(ParseStream(ledger, all, 1000, &seen));
        ASSERT_EQ(seen.kept.size(), all.size() / 2);
        for (size_t i = 0; i < seen.kept.size(); ++i) {
            const ZelXsdTestMessageTypeImpl *impl = ZelXsdTestMessageTypeGetImpl_(&seen.kept[i]);
            const ZelXsdTestMessageTypeAttrsImpl *a = ZelXsdTestMessageTypeAttrsGetImpl_(&impl->attributes);
            const ZelXsdTestMessageTypeS0Impl *g = ZelXsdTestMessageTypeS0GetImpl_(&impl->content);
            EXPECT_EQ(Read(&seen.kept[i]), all[2 * i + 1]) << "kept " << i;
            for (const ZelString *text : {&a->to, &g->subject, &g->body})
                EXPECT_LE(ZelStringCapacity(text), 2 * ZelStringLength(text) + zel::xsd::kSuitedSlack)
                    << "kept " << i << ", a text of " << ZelStringLength(text) << " bytes";
            ZelXsdTestMessageTypeDestruct(&seen.kept[i]);
        }
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

// Records of another allocator that a handler builds and drops during the parse, and a parse of
// another parser that a handler runs, free their blocks through their own allocator at once; the
// outer parse's blocks serve its own records again after the inner parse ended.
TEST(XsdTextBlocks, RecordsOfAnotherAllocatorGoBackToItsOwn)
{
    ZelLedgerAllocator ledger;
    ZelLedgerAllocator other;
    Seen seen;
    seen.other = other;
    seen.nested = std::string(kOpen) + Message({"in", "inner subject", "inner body"}) + "</stream>";
    const std::vector<Texts> all = Repeated(kStreams[2].second, 2);
    ASSERT_TRUE(ParseStream(ledger, all, 1000, &seen));
    EXPECT_EQ(seen.read, all);
    EXPECT_GT(other.allocations(), 0u);
    EXPECT_EQ(other.outstanding(), 0u);
    for (auto &m : seen.kept) ZelXsdTestMessageTypeDestruct(&m);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// A refused allocation anywhere in the parse (a record, a text, a kept reference) fails the parse
// or the stanza and leaves nothing behind, blocks taken from the kept ones included; the
// messages that were read read right.
TEST(XsdTextBlocks, RefusedAllocationsLeaveNothingBehind)
{
    const std::vector<Texts> all = Repeated(kStreams[2].second, 2);
    const size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        Seen seen;
        ParseStream(ledger, all, 1000, &seen);
        for (const Texts &t : seen.read) {
            auto it = std::find(all.begin(), all.end(), t);
            EXPECT_NE(it, all.end()) << t.to << "|" << t.subject << "|" << t.body;
        }
        for (auto &m : seen.kept) ZelXsdTestMessageTypeDestruct(&m);
    });
    EXPECT_GT(rounds, 10u);
}

// Outside a parse nothing is kept: a record's texts are freed as it is destroyed.
TEST(XsdTextBlocks, OutsideAParseEveryTextIsFreedAtOnce)
{
    ZelLedgerAllocator ledger;
    ZelXsdTestMessageTypeS0 g;
    ASSERT_NE(ZelXsdTestMessageTypeS0ConstructDefault(&g, ledger), nullptr);
    ASSERT_TRUE(ZelXsdTestMessageTypeS0SetBodyCStr(&g, "body"));
    ASSERT_TRUE(ZelXsdTestMessageTypeS0SetSubjectCStr(&g, "subject"));
    EXPECT_EQ(zel::xsd::tTextBlocks, nullptr);
    ZelXsdTestMessageTypeS0Destruct(&g);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace xsd_text_blocks_test
