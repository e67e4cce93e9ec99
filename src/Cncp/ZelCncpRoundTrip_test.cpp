// Packets of every content kind written, read back and written again: the same bytes in the
// long and the compact form, the compact form read back and written long equals the long
// writing, and every writing is a document that xmllint takes under the schema. Seeded random
// packets written from the schema by Python's standard library read and written by us are the
// same documents after canonicalisation. Values cover
// texts with quotes, ampersands, angle brackets, apostrophes and UTF-8, empty and full
// optional members, each item kind, lists of one and three commands, and foreign elements.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Cncp/ZelCncp.h"
#include "Os/ZelMemory.h"
#include "Xsd/ZelCncpXsd.h"
#include "cncp/ZelCncpTestKit.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTestText.h"

namespace cncp_round_trip_test {
namespace {

using zeltest::cncp::XmllintAccepts;

// Short name for the default allocator, which the builders below use throughout; refused
// allocations are not a subject of these tests.
ZelAllocator *A() { return ZelAllocatorGetDefault(); }

using BodyFn = std::function<bool(ZelCncpCommandBody *)>;

// A command of dialog 5 (remote 6) holding what `body` sets.
bool Command(ZelCncpCommand *c, const BodyFn &body)
{
    // The id, the header information and the body are temporaries, released in reverse order once
    // the command holds what it needs. The command is constructed just when the body function
    // reports success.
    ZelProtocolDialogId id;
    ZelProtocolDialogIdConstruct(&id, 5, A());
    ZelProtocolDialogIdSetRemote(&id, 6);
    ZelProtocolHeaderInfo h;
    ZelProtocolHeaderInfoConstruct(&h, &id, A());
    ZelCncpCommandBody b;
    ZelCncpCommandBodyConstructDefault(&b, A());
    const bool ok = body(&b) && ZelCncpCommandConstruct(c, &h, &b, A()) != nullptr;
    ZelCncpCommandBodyDestruct(&b);
    ZelProtocolHeaderInfoDestruct(&h);
    ZelProtocolDialogIdDestruct(&id);
    return ok;
}

// The name holds the characters with a meaning in XML, followed by UTF-8 sequences of two, three
// and four bytes, so both the escaping and the handling of multi-byte text have to survive the
// round trip.
const BodyFn kCreate = [](ZelCncpCommandBody *b) {
    ZelCncpConferenceCreate c;
    ZelCncpConferenceCreateConstruct(&c, "name \"&<>' \xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", A());
    const bool ok = ZelCncpCommandBodySetConferenceCreate(b, &c) != nullptr;
    ZelCncpConferenceCreateDestruct(&c);
    return ok;
};
// The third argument is itself an element, with its own namespace, an attribute and an escaped
// ampersand. A round trip that escaped or unescaped it once too often would change the bytes.
const BodyFn kNotify = [](ZelCncpCommandBody *b) {
    ZelCncpNotify n;
    ZelCncpNotifyConstruct(&n, "r", "p", "<e k=\"v\" xmlns=\"urn:tesmo:e\">1 &amp; 2</e>", "t", A());
    const bool ok = ZelCncpCommandBodySetNotify(b, &n) != nullptr;
    ZelCncpNotifyDestruct(&n);
    return ok;
};
// The empty element is spelled with a separate end tag, as the writers spell theirs, because the
// round trip is compared byte by byte.
const BodyFn kGeneric = [](ZelCncpCommandBody *b) {
    ZelCncpGenericCommand g;
    ZelCncpGenericCommandConstruct(&g, "<g:x xmlns:g=\"urn:tesmo:g\"></g:x>", "proto", A());
    const bool ok = ZelCncpCommandBodySetGenericCommand(b, &g) != nullptr;
    ZelCncpGenericCommandDestruct(&g);
    return ok;
};
const BodyFn kForeign = [](ZelCncpCommandBody *b) {
    return ZelCncpCommandBodySetUnparsedCStr(b, "<u:x a=\"1\" xmlns:u=\"urn:tesmo:u\"></u:x>") != nullptr;
};

// A list of the bodies, with every attribute of the list set (a list read back always holds
// its processing mode).
bool List(ZelCncpCommands *l, std::initializer_list<BodyFn> bodies, ZelCncpCommandsAttrsAtomic atomic)
{
    ZelVector_ZelCncpCommand v;
    ZelVector_ZelCncpCommandConstruct(&v, A());
    bool ok = true;
    for (const BodyFn &body : bodies) {
        ZelCncpCommand c;
        // Once a step has failed, the short-circuit keeps later commands from being built or
        // pushed, and the final result stays false.
        ok = ok && Command(&c, body) && ZelVector_ZelCncpCommandPushBack(&v, &c);
        ZelCncpCommandDestruct(&c);
    }
    // The sender goes into element text and the last setter's value into an attribute, so quotes
    // and ampersands are tried in both places.
    ok = ok && ZelCncpCommandsConstruct(l, "sender \"&<>'", &v, 5, A()) != nullptr &&
         ZelCncpCommandsSetAtomic(l, atomic) != nullptr && ZelCncpCommandsSetFromCStr(l, "attr '&'") != nullptr;
    ZelVector_ZelCncpCommandDestruct(&v);
    return ok;
}

bool AddItem(ZelVector_ZelCncpContent *items, const std::function<bool(ZelCncpContent *)> &set)
{
    ZelCncpContent c;
    ZelCncpContentConstructDefault(&c, A());
    // The push happens just when the item was filled. The vector keeps its own handle, so the
    // local item is destructed in either case.
    const bool ok = set(&c) && ZelVector_ZelCncpContentPushBack(items, &c);
    ZelCncpContentDestruct(&c);
    return ok;
}

bool AddRequest(ZelVector_ZelCncpContent *items, std::initializer_list<BodyFn> bodies, bool foreign)
{
    ZelCncpCommands l;
    if (!List(&l, bodies, ZelCncpCommandsAttrsAtomic3)) return false;
    ZelCncpRequest r;
    // The largest 32-bit unsigned number, to catch a signed conversion in writing or in reading
    // back.
    bool ok = ZelCncpRequestConstruct(&r, &l, 4294967295u, A()) != nullptr;
    if (ok && foreign) {
        ZelCncpRequestS0 s0;
        // Starts from a copy of the request's present content, which already holds the commands.
        // Setting a fresh one with the foreign elements alone would drop them.
        ZelCncpRequestS0ConstructCopy(&s0, &ZelCncpRequestGetImpl_(&r)->content);
        ZelVector_ZelString any;
        ZelVector_ZelStringConstruct(&any, A());
        ZelString t;
        ZelStringConstructCStr(&t, "<f:a xmlns:f=\"urn:tesmo:f\">x</f:a>", A());
        // The same text is pushed twice, so the reader has to keep repeated foreign children and
        // their number.
        ok = ZelVector_ZelStringPushBack(&any, &t) && ZelVector_ZelStringPushBack(&any, &t) &&
             ZelCncpRequestS0SetAny(&s0, &any) != nullptr && ZelCncpRequestSetS0(&r, &s0) != nullptr;
        ZelStringDestruct(&t);
        ZelVector_ZelStringDestruct(&any);
        ZelCncpRequestS0Destruct(&s0);
    }
    ok = ok && AddItem(items, [&](ZelCncpContent *c) { return ZelCncpContentSetRequest(c, &r) != nullptr; });
    ZelCncpRequestDestruct(&r);
    ZelCncpCommandsDestruct(&l);
    return ok;
}

bool AddResponse(ZelVector_ZelCncpContent *items)
{
    ZelProtocolDialogId id;
    ZelProtocolDialogIdConstruct(&id, 2, A());
    ZelProtocolHeaderInfo h;
    ZelProtocolHeaderInfoConstruct(&h, &id, A());
    ZelCncpReply reply;
    // The error text set next is the library's own string for the same result code, 561.
    ZelCncpReplyConstruct(&reply, &h, 561, A());
    ZelCncpReplySetErrorInfo(&reply, ZelCncpResultGetString(561));
    ZelVector_ZelCncpReply replies;
    // Three elements made from one reply, so the list that is read back must hold three replies
    // with equal contents.
    ZelVector_ZelCncpReplyConstructN(&replies, 3, &reply, A());
    ZelCncpRepliesContent content;
    ZelCncpRepliesContentConstructWithReply(&content, &replies, A());
    ZelCncpReplies r;
    ZelCncpRepliesConstruct(&r, "f", &content, ZelCncpGetRepliesVersion(), A());
    ZelCncpResponse response;
    // The item takes its own reference to the response, so the whole chain of temporaries below
    // can be released in reverse order of construction.
    bool ok = ZelCncpResponseConstruct(&response, &r, 8, A()) != nullptr &&
              AddItem(items, [&](ZelCncpContent *c) { return ZelCncpContentSetResponse(c, &response) != nullptr; });
    ZelCncpResponseDestruct(&response);
    ZelCncpRepliesDestruct(&r);
    ZelCncpRepliesContentDestruct(&content);
    ZelVector_ZelCncpReplyDestruct(&replies);
    ZelCncpReplyDestruct(&reply);
    ZelProtocolHeaderInfoDestruct(&h);
    ZelProtocolDialogIdDestruct(&id);
    return ok;
}

bool Ack(ZelCncpContent *c, ZelUint n) { return ZelCncpContentSetAck(c, n) != nullptr; }

// Where two texts part, with some text on each side; "" when they are equal.
std::string Parting(const std::string &a, const std::string &b)
{
    if (a == b) return "";
    // Counts the leading bytes the texts share. For "ab" and "abc" it stops at 2, the end of the
    // shorter one, and the result is "at 2: ...ab | ...abc".
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // Begins 40 bytes before the difference, or at the start when there are fewer: a difference at
    // 100 shows bytes 60 to 159. The start is never past the end of either text, which substr
    // would answer with an exception.
    const std::size_t from = i > 40 ? i - 40 : 0;
    return "at " + std::to_string(i) + ": ..." + a.substr(from, 100) + " | ..." + b.substr(from, 100);
}

struct Case {
    const char *what;
    std::function<bool(ZelCncpPacket *)> build;
};

// Flag 1 asks for the compact form, 0 for the long one. A failed writing gives "!", which does not
// read as a packet, so Rewrite turns it into "?" and the comparison of the two fails.
std::string Write(const ZelCncpPacket *p, ZelUint32 flag)
{
    ZelString out;
    ZelStringConstructDefault(&out, A());
    const bool ok = ZelCncpPacketEncodeRoot(p, flag, &out);
    std::string text = ok ? zeltest::Str(&out) : std::string("!");
    ZelStringDestruct(&out);
    return text;
}

// The text read as a packet and written again with the flag; "?" when it does not read.
std::string Rewrite(const std::string &text, ZelUint32 flag)
{
    // The reader allocates the packet itself, so it is given back with Destroy, not with the
    // Destruct used for packets that live on the stack.
    ZelCncpPacket *p = ZelCncpPacketCreateFromXml(text.c_str(), 0, A());
    if (p == nullptr) return "?";
    std::string again = Write(p, flag);
    ZelCncpPacketDestroy(p);
    return again;
}

TEST(CncpRoundTrip, EveryItemKindInBothForms)
{
    ASSERT_TRUE(ZelCncpInitialize());
    const Case cases[] = {
        {"no items, empty texts", [](ZelCncpPacket *p) { return ZelCncpPacketConstruct(p, "", "", 0, A()) != nullptr; }},
        {"texts and every attribute",
         [](ZelCncpPacket *p) {
             return ZelCncpPacketConstruct(p, "\"&<>' \xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", "b", 4294967295u, A()) !=
                        nullptr &&
                    ZelCncpPacketSetViaCStr(p, "") != nullptr;
         }},
        {"one command of each kind of body",
         [](ZelCncpPacket *p) {
             ZelVector_ZelCncpContent items;
             ZelVector_ZelCncpContentConstruct(&items, A());
             bool ok = ZelCncpPacketConstruct(p, "a", "b", 2, A()) != nullptr;
             // Each body goes into a request of its own, so this packet holds four requests with
             // one command each.
             for (const BodyFn &body : {kCreate, kNotify, kGeneric, kForeign})
                 ok = ok && AddRequest(&items, {body}, false);
             ok = ok && ZelCncpPacketSetContent(p, &items) != nullptr;
             ZelVector_ZelCncpContentDestruct(&items);
             return ok;
         }},
        {"three commands with foreign children, acks, a response and a foreign item",
         [](ZelCncpPacket *p) {
             ZelVector_ZelCncpContent items;
             ZelVector_ZelCncpContentConstruct(&items, A());
             // The items are put in mixed order, with acknowledgements of 0 and of the largest
             // number apart from each other, so a reader that grouped items by kind would change
             // the text.
             bool ok = ZelCncpPacketConstruct(p, "a", "b", 2, A()) != nullptr &&
                       AddItem(&items, [](ZelCncpContent *c) { return Ack(c, 0); }) &&
                       AddRequest(&items, {kCreate, kNotify, kForeign}, true) && AddResponse(&items) &&
                       AddItem(&items, [](ZelCncpContent *c) { return Ack(c, 4294967295u); }) &&
                       AddItem(&items, [](ZelCncpContent *c) {
                           return ZelCncpContentSetUnparsedCStr(c, "<x:n xmlns:x=\"urn:tesmo:x\">\xC3\xA9</x:n>") != nullptr;
                       }) &&
                       ZelCncpPacketSetContent(p, &items) != nullptr;
             ZelVector_ZelCncpContentDestruct(&items);
             return ok;
         }},
    };
    for (const Case &c : cases) {
        ZelCncpPacket p;
        ASSERT_TRUE(c.build(&p)) << c.what;
        // The reference for both forms: whichever form is read back, writing it long has to give
        // this text.
        const std::string longText = Write(&p, 0);
        for (ZelUint32 flag : {0u, 1u}) {
            const std::string text = Write(&p, flag);
            // Reading and writing in the same form must reproduce the bytes. The next check reads
            // the same text but writes it long, so for the compact form it also shows that the
            // short names lose nothing.
            EXPECT_EQ(Parting(Rewrite(text, flag), text), "") << c.what << " " << flag;
            EXPECT_EQ(Parting(Rewrite(text, 0), longText), "") << c.what << " " << flag;
            EXPECT_TRUE(XmllintAccepts(text, flag != 0, true)) << c.what << " " << flag;
        }
        ZelCncpPacketDestruct(&p);
    }
    ZelCncpUninitialize();
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // The newline that ends the last line adds no empty entry: "a\nb\n" gives two lines, so the
    // sizes can be compared with the number of documents.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The project's folder, from the generator's path that the build gives.
std::string ProjectPath(const std::string &relative)
{
    // Cuts as many characters as "tools/gen_xsd.py" has, without comparing them, so the path given
    // by the build must end in exactly that. From "/p/tools/gen_xsd.py" it keeps "/p/", with the
    // slash, and appends the relative path.
    const std::string generator = ZEL_CNCP_GENERATOR;
    return generator.substr(0, generator.size() - std::string("tools/gen_xsd.py").size()) + relative;
}

TEST(CncpRoundTrip, RandomPacketsOfAnIndependentWriter)
{
    ASSERT_TRUE(ZelCncpInitialize());
    const std::string script = ProjectPath("tests/cncp/random_packets.py");
    // Fixed seeds, passed to the script with a count of 25: 75 documents in all, and a failure can
    // be repeated with the seed that its message names.
    for (int seed : {1, 2, 3}) {
        const zeltest::ProgramResult made =
            zeltest::RunProgram({"/usr/bin/python3", script, ProjectPath("schemas/Cncp/cncp.xsd"), std::to_string(seed), "25"});
        ASSERT_EQ(made.exitCode, 0) << seed;
        const std::vector<std::string> documents = Lines(made.out);
        ASSERT_EQ(documents.size(), 25u);
        std::string written;
        for (const std::string &d : documents) {
            const std::string again = Rewrite(d, 0);
            ASSERT_NE(again, "?") << d;
            // One document per line is what ties the two sides together. A newline inside a
            // rewritten document would split it and shift the pairs behind it.
            ASSERT_EQ(again.find('\n'), std::string::npos);
            written += again + "\n";
        }
        // The two writers may differ in spelling, such as the order of attributes, without
        // differing in meaning. Both sides therefore go through the same canonical form before
        // they are compared.
        const zeltest::ProgramResult theirs = zeltest::RunProgram({"/usr/bin/python3", script, "--canonical"}, made.out);
        const zeltest::ProgramResult ours = zeltest::RunProgram({"/usr/bin/python3", script, "--canonical"}, written);
        ASSERT_EQ(theirs.exitCode, 0);
        ASSERT_EQ(ours.exitCode, 0);
        const std::vector<std::string> a = Lines(theirs.out), b = Lines(ours.out);
        // Both sizes are asserted before the loop, which uses one index for both lists.
        ASSERT_EQ(a.size(), documents.size());
        ASSERT_EQ(b.size(), documents.size());
        // EXPECT lets the loop go on, so one run reports each document that differs, with its seed
        // and position.
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(Parting(b[i], a[i]), "") << seed << " #" << i;
    }
    ZelCncpUninitialize();
}

} // namespace
} // namespace cncp_round_trip_test
