// link: zel_cncp zel_signaling zel_xml zel_base xml2 expat
// Changing one member of a conference join that another holder still reads: a shared copy and
// a setter (which copies one type record and one group record, the texts of that group and
// nothing else) against building a deep copy of the same join and setting the member on it.
// Writing the answer to a request of twenty commands (a response of twenty replies, compact
// names) against libxml2's text writer producing the same bytes.
// Reading whole messages into packets (a request with one join of eight sources, a response of
// twenty replies, a notification carrying an 8 KiB event) against libxml2's xmlReadMemory
// building its tree and expat's XML_Parse with handlers that look at every name and text, on
// the same bytes.
// Run: taskset -c N build/bench/bench/ZelCncp_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include <expat.h>

#include "Cncp/ZelCncp.h"
#include "Xsd/ZelCncpXsd.h"
#include "ZelBenchHeap.h"

// libxml2's text writer, declared here: its headers need an include path of their own.
extern "C" {
// Compares copying, writing and reading of protocol messages with other ways of doing the same
// work. Sample supplies the join for the two copy benchmarks, and Answer the response for the two
// writers, whose outputs must match byte for byte or the run is marked as failed. Message picks
// one of three hand-built texts by the benchmark's argument, so the three parsers read identical
// input. Fixtures are built before each timed loop, and the message objects take their memory from
// one malloc-backed heap.
struct _xmlBuffer;
struct _xmlTextWriter;
_xmlBuffer *xmlBufferCreate(void);
void xmlBufferFree(_xmlBuffer *buf);
void xmlBufferEmpty(_xmlBuffer *buf);
// The returned text still belongs to the buffer and changes when the buffer is emptied, written or
// freed.
const unsigned char *xmlBufferContent(const _xmlBuffer *buf);
int xmlBufferLength(const _xmlBuffer *buf);
_xmlTextWriter *xmlNewTextWriterMemory(_xmlBuffer *buf, int compression);
void xmlFreeTextWriter(_xmlTextWriter *writer);
int xmlTextWriterStartElement(_xmlTextWriter *writer, const unsigned char *name);
// Closes the innermost open element with a separate end tag, even when it is empty.
int xmlTextWriterFullEndElement(_xmlTextWriter *writer);
int xmlTextWriterWriteAttribute(_xmlTextWriter *writer, const unsigned char *name, const unsigned char *content);
int xmlTextWriterWriteString(_xmlTextWriter *writer, const unsigned char *content);
// The writer holds output back, so the buffer is complete only after a flush or once the writer is
// freed.
int xmlTextWriterFlush(_xmlTextWriter *writer);
struct _xmlDoc;
// Returns null when the text can't be parsed; otherwise the caller owns the tree and frees it with
// xmlFreeDoc.
_xmlDoc *xmlReadMemory(const char *buffer, int size, const char *url, const char *encoding, int options);
void xmlFreeDoc(_xmlDoc *doc);
}

namespace {

// A join as a client sends it: every text, two sources and its flags.
struct Sample {
    ZelCncpConferenceJoin join;
    // Sets both groups of the join's record, the content and the attributes, so the deep copy has
    // texts, sources and flags to carry over.
    Sample()
    {
        ZelCncpConferenceJoinConstruct(&join, "conference-4711@focus.example.invalid", zelbench::MallocHeap());
        ZelCncpConferenceJoinSetMeshId(&join, "mesh-0815");
        ZelVector_ZelProtocolSource sources;
        ZelVector_ZelProtocolSourceConstruct(&sources, zelbench::MallocHeap());
        for (ZelUint id : {1u, 2u}) {
            ZelProtocolSource s;
            ZelProtocolSourceConstruct(&s, id, id == 1 ? "audio" : "video", zelbench::MallocHeap());
            ZelVector_ZelProtocolSourcePushBack(&sources, &s);
            ZelProtocolSourceDestruct(&s);
        }
        ZelCncpConferenceJoinSetSource(&join, &sources);
        ZelVector_ZelProtocolSourceDestruct(&sources);
        ZelCncpConferenceJoinSetLocalConferenceIdCStr(&join, "local-conference-17");
        ZelCncpConferenceJoinSetPassword(&join, "a password of some length");
        ZelCncpConferenceJoinSetSessionCStr(&join, "session-9f86d081884c7d65");
        ZelCncpConferenceJoinSetDisplayTextCStr(&join, "Meeting room on the third floor");
        ZelCncpConferenceJoinSetGm(&join, ZelCncpGhostModeNoGen);
        ZelCncpConferenceJoinSetRecording(&join, 1);
        ZelCncpConferenceJoinSetSelectable(&join, 0);
    }
    ~Sample() { ZelCncpConferenceJoinDestruct(&join); }
};

void BM_SharedCopyAndSetter(benchmark::State &state)
{
    // Lives through the whole loop as the second holder. The setter changes only the copy, so
    // every iteration starts from the same join with "mesh-0815".
    Sample s;
    for (auto _ : state) {
        ZelCncpConferenceJoin copy;
        ZelCncpConferenceJoinConstructCopy(&copy, &s.join);
        if (ZelCncpConferenceJoinSetMeshId(&copy, "mesh-4242") == nullptr) state.SkipWithError("setter failed");
        benchmark::DoNotOptimize(copy.sp.object);
        ZelCncpConferenceJoinDestruct(&copy);
    }
}
BENCHMARK(BM_SharedCopyAndSetter);

void BM_DeepCopyAndSetter(benchmark::State &state)
{
    Sample s;
    // These three pointers look straight into the sample's records: the join's own record, its
    // content group and its attribute group. They are borrowed, and stay valid because the sample
    // outlives the loop and only the copy is changed.
    const auto *impl = static_cast<const ZelCncpConferenceJoinImpl *>(s.join.sp.object);
    const auto *content = static_cast<const ZelCncpConferenceJoinS0Impl *>(impl->content.sp.object);
    const auto *attrs = static_cast<const ZelCncpConferenceJoinAttrsImpl *>(impl->attributes.sp.object);
    for (auto _ : state) {
        ZelCncpConferenceJoin copy;
        ZelCncpConferenceJoinConstruct(&copy, ZelStringCStr(&content->conference), zelbench::MallocHeap());
        // Copies the old mesh id even though it is replaced below. The work to compare is a
        // complete copy followed by one change, which ends in the same join as the shared variant.
        ZelCncpConferenceJoinSetMeshId(&copy, ZelStringCStr(&content->meshId));
        ZelCncpConferenceJoinSetSource(&copy, &content->source);
        ZelCncpConferenceJoinSetLocalConferenceId(&copy, &content->localConferenceId);
        ZelCncpConferenceJoinSetPassword(&copy, ZelStringCStr(&content->password));
        ZelCncpConferenceJoinSetSession(&copy, &content->session);
        ZelCncpConferenceJoinSetDisplayText(&copy, &content->displayText);
        ZelCncpConferenceJoinSetGm(&copy, attrs->gm);
        ZelCncpConferenceJoinSetRecording(&copy, attrs->recording);
        ZelCncpConferenceJoinSetSelectable(&copy, attrs->selectable);
        if (ZelCncpConferenceJoinSetMeshId(&copy, "mesh-4242") == nullptr) state.SkipWithError("setter failed");
        benchmark::DoNotOptimize(copy.sp.object);
        ZelCncpConferenceJoinDestruct(&copy);
    }
}
BENCHMARK(BM_DeepCopyAndSetter);

// Used by both Answer and Theirs, which have to agree for their bytes to match. TwentyReplies,
// which makes the text to parse, has a count of its own.
constexpr int kReplies = 20;

// The answer of a conference server to twenty conference creations: each reply in its dialog,
// with the name of the conference made.
struct Answer {
    ZelCncpResponse response;
    // Builds the response from the inside out: dialog id and header make a reply, the
    // acknowledgement goes into its body, and the collected replies are wrapped twice more. Reply
    // 3, for example, gets local id 1003, result 200 and the name "conference-3". Theirs repeats
    // these values as literals, so a change here has to be made there too.
    Answer()
    {
        ZelVector_ZelCncpReply replies;
        ZelVector_ZelCncpReplyConstruct(&replies, zelbench::MallocHeap());
        for (int i = 0; i < kReplies; ++i) {
            ZelProtocolDialogId id;
            ZelProtocolDialogIdConstruct(&id, 1000 + i, zelbench::MallocHeap());
            ZelProtocolHeaderInfo header;
            ZelProtocolHeaderInfoConstruct(&header, &id, zelbench::MallocHeap());
            ZelCncpReply reply;
            ZelCncpReplyConstruct(&reply, &header, 200, zelbench::MallocHeap());
            ZelCncpConferenceCreateAck ack;
            ZelCncpConferenceCreateAckConstruct(&ack, ("conference-" + std::to_string(i)).c_str(), zelbench::MallocHeap());
            ZelCncpReplyBody body;
            ZelCncpReplyBodyConstructWithConferenceCreateAck(&body, &ack, zelbench::MallocHeap());
            ZelCncpReplySetReplyBody(&reply, &body);
            ZelVector_ZelCncpReplyPushBack(&replies, &reply);
            // The parts are released in the reverse order of their construction; the reply has
            // been added to the vector by then.
            ZelCncpReplyBodyDestruct(&body);
            ZelCncpConferenceCreateAckDestruct(&ack);
            ZelCncpReplyDestruct(&reply);
            ZelProtocolHeaderInfoDestruct(&header);
            ZelProtocolDialogIdDestruct(&id);
        }
        ZelCncpRepliesContent content;
        ZelCncpRepliesContentConstructWithReply(&content, &replies, zelbench::MallocHeap());
        ZelCncpReplies r;
        ZelCncpRepliesConstruct(&r, "focus@conference.example.invalid", &content, 5, zelbench::MallocHeap());
        ZelCncpResponseConstruct(&response, &r, 4711, zelbench::MallocHeap());
        ZelCncpRepliesDestruct(&r);
        ZelCncpRepliesContentDestruct(&content);
        ZelVector_ZelCncpReplyDestruct(&replies);
    }
    ~Answer() { ZelCncpResponseDestruct(&response); }
};

// Returns the written text as a string of its own, so `out` can be reused afterwards. A failed
// write gives "!", which can't equal an XML document and so makes the comparison with the other
// writer fail.
std::string Ours(const Answer &a, ZelString *out)
{
    ZelStringAssignCStr(out, ""); // keeps the buffer
    if (!ZelCncpResponseEncodeElement(&a.response, "response", "", "", 1, out)) return "!";
    return std::string(ZelStringCStr(out), ZelStringLength(out));
}

// libxml2 takes its strings as unsigned char; the bytes themselves are unchanged.
const unsigned char *U(const char *s)
{
    return reinterpret_cast<const unsigned char *>(s);
}

// The same answer through libxml2's writer, from the same texts and numbers.
bool Theirs(_xmlTextWriter *w)
{
    char number[16];
    // Each call overwrites the same buffer, so a result must be used before the next call. That
    // holds here because the writer takes in the text before it returns. to_chars writes no
    // terminator, hence the byte kept free for it; a 32-bit value needs at most 10 of the 15 left.
    const auto text = [&](unsigned value) {
        *std::to_chars(number, number + sizeof number - 1, value).ptr = '\0';
        return U(number);
    };
    // The writer calls return a negative number on error, and the chain stops at the first one.
    // Attributes have to follow the start of their element directly, before any text or child. The
    // response and replies elements stay open here, to hold the replies written by the loop.
    bool ok =
        xmlTextWriterStartElement(w, U("response")) >= 0 &&
        xmlTextWriterWriteAttribute(w, U("transactionId"), text(4711)) >= 0 &&
        xmlTextWriterStartElement(w, U("replies")) >= 0 &&
        xmlTextWriterWriteAttribute(w, U("xmlns"), U(ZELCNCP_NAMESPACE)) >= 0 &&
        xmlTextWriterWriteAttribute(w, U("version"), text(5)) >= 0 && xmlTextWriterStartElement(w, U("from")) >= 0 &&
        xmlTextWriterWriteString(w, U("focus@conference.example.invalid")) >= 0 && xmlTextWriterFullEndElement(w) >= 0;
    // The prefix is 11 characters long, so each number is written from index 11 over the one
    // before: "conference-9", then "conference-10".
    char conference[32] = "conference-";
    for (int i = 0; ok && i < kReplies; ++i) {
        *std::to_chars(conference + 11, conference + sizeof conference - 1, i).ptr = '\0';
        // Five elements are opened and five closed in each round, which leaves the position back
        // inside the replies element for the next one.
        ok = xmlTextWriterStartElement(w, U("reply")) >= 0 &&
             xmlTextWriterWriteAttribute(w, U("result"), text(200)) >= 0 &&
             xmlTextWriterStartElement(w, U("dialogId")) >= 0 &&
             xmlTextWriterWriteAttribute(w, U("xmlns"), U(ZELPROTOCOL_NAMESPACE)) >= 0 &&
             xmlTextWriterStartElement(w, U("local")) >= 0 && xmlTextWriterWriteString(w, text(1000 + i)) >= 0 &&
             xmlTextWriterFullEndElement(w) >= 0 && xmlTextWriterFullEndElement(w) >= 0 &&
             xmlTextWriterStartElement(w, U("confCreateAck")) >= 0 && xmlTextWriterStartElement(w, U("c")) >= 0 &&
             xmlTextWriterWriteString(w, U(conference)) >= 0 && xmlTextWriterFullEndElement(w) >= 0 &&
             xmlTextWriterFullEndElement(w) >= 0 && xmlTextWriterFullEndElement(w) >= 0;
    }
    // Closes the replies and response elements left open above. The flush matters because the
    // first benchmark reads the buffer while the writer still exists.
    return ok && xmlTextWriterFullEndElement(w) >= 0 && xmlTextWriterFullEndElement(w) >= 0 &&
           xmlTextWriterFlush(w) >= 0;
}

// Takes the length from the buffer and copies the text, so the result survives when the buffer is
// emptied or freed.
std::string TheirText(_xmlBuffer *buf)
{
    return std::string(reinterpret_cast<const char *>(xmlBufferContent(buf)),
                       static_cast<std::size_t>(xmlBufferLength(buf)));
}

void BM_ResponseOfTwentyReplies(benchmark::State &state)
{
    Answer a;
    ZelString out;
    ZelStringConstructDefault(&out, zelbench::MallocHeap());
    // Serves twice: as the reference for the comparison below and as the byte count for the
    // throughput.
    const std::string once = Ours(a, &out);
    // Both sides write the same bytes, or the comparison means nothing.
    _xmlBuffer *buf = xmlBufferCreate();
    _xmlTextWriter *w = xmlNewTextWriterMemory(buf, 0);
    if (!Theirs(w) || TheirText(buf) != once) state.SkipWithError("the two writers differ");
    // The writer goes first, as it still refers to the buffer.
    xmlFreeTextWriter(w);
    xmlBufferFree(buf);
    for (auto _ : state) {
        ZelStringAssignCStr(&out, ""); // keeps the buffer
        if (!ZelCncpResponseEncodeElement(&a.response, "response", "", "", 1, &out))
            state.SkipWithError("write failed");
        benchmark::DoNotOptimize(ZelStringCStr(&out));
    }
    // Every iteration writes the same document, so the total is its length times the iterations.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * once.size()));
    ZelStringDestruct(&out);
}
BENCHMARK(BM_ResponseOfTwentyReplies);

void BM_ResponseOfTwentyRepliesLibxml2Writer(benchmark::State &state)
{
    Answer a;
    ZelString out;
    ZelStringConstructDefault(&out, zelbench::MallocHeap());
    // Only the text is needed here, as the reference and for its length, so the string it was
    // written into is released before the timing starts.
    const std::string once = Ours(a, &out);
    ZelStringDestruct(&out);
    _xmlBuffer *buf = xmlBufferCreate();
    for (auto _ : state) {
        // A writer per document, as a program writing one message does; the buffer is kept.
        xmlBufferEmpty(buf);
        _xmlTextWriter *w = xmlNewTextWriterMemory(buf, 0);
        if (!Theirs(w)) state.SkipWithError("write failed");
        xmlFreeTextWriter(w);
        benchmark::DoNotOptimize(xmlBufferContent(buf));
    }
    // Compares what the last iteration wrote. It is still there because the buffer is emptied at
    // the start of an iteration and not at its end.
    if (TheirText(buf) != once) state.SkipWithError("the two writers differ");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * once.size()));
    xmlBufferFree(buf);
}
BENCHMARK(BM_ResponseOfTwentyRepliesLibxml2Writer);

// Messages as a peer sends them, under the schema's namespace with compact names.
std::string Dialog(unsigned local)
{
    // The remote id is the local one plus one, so Dialog(4) carries 4 and 5.
    return std::string("<dialogId xmlns=\"") + ZELPROTOCOL_NAMESPACE + "\"><local>" + std::to_string(local) +
           "</local><remote>" + std::to_string(local + 1) + "</remote></dialogId>";
}

// Puts the items into the envelope as they are, so they must already be well-formed XML with their
// special characters escaped.
std::string PacketAround(const std::string &items)
{
    return std::string("<packet xmlns=\"") + ZELCNCP_NAMESPACE +
           "\" srcUri=\"sip:alice@example.invalid\" dstUri=\"sip:focus@example.invalid\" version=\"2\">" + items +
           "</packet>";
}

std::string JoinRequest()
{
    std::string sources;
    // Odd ids become audio and even ones video, which gives four sources of each kind.
    for (unsigned i = 1; i <= 8; ++i)
        sources += std::string("<src xmlns=\"") + ZELPROTOCOL_NAMESPACE + "\" id=\"" + std::to_string(i) + "\" type=\"" +
                   (i % 2 != 0 ? "audio" : "video") + "\"/>";
    return PacketAround("<request transactionId=\"17\"><commands version=\"5\"><from>sip:alice@example.invalid</from>"
                        "<command>" + Dialog(4) + "<cJoin gm=\"noGen\" recording=\"true\"><c>conference-4711</c>"
                        "<mid>mesh-0815</mid>" + sources + "<dt>Meeting room on the third floor</dt></cJoin></command>"
                        "</commands></request>");
}

std::string TwentyReplies()
{
    std::string replies;
    // The local ids run from 1000 to 1019 and the remote ones from 1001 to 1020. Answer sets no
    // remote id, so this text is not the one the writers produce.
    for (unsigned i = 0; i < 20; ++i)
        replies += "<reply result=\"200\">" + Dialog(1000 + i) + "<confCreateAck><c>conference-" + std::to_string(i) +
                   "</c></confCreateAck></reply>";
    return PacketAround("<response transactionId=\"4711\"><replies version=\"5\"><from>focus@example.invalid</from>" +
                        replies + "</replies></response>");
}

// Fills the event up to about 8 KiB. Members are added while it is shorter than 8192 - 64 = 8128
// bytes; one adds at most 46, and the end tag 8, so the event can't pass 8127 + 46 + 8 = 8181.
// Each id is the length reached so far, starting with "m31", and is unique because the text only
// grows. The &amp; gives the parsers an entity to resolve in every member.
std::string NotifyEvent()
{
    std::string event = "<state xmlns=\"urn:tesmo:event\">";
    while (event.size() < 8192 - 64) event += "<member id=\"m" + std::to_string(event.size()) + "\">joined &amp; shown</member>";
    event += "</state>";
    return PacketAround("<request transactionId=\"9\"><commands version=\"5\"><from>focus@example.invalid</from><command>" +
                        Dialog(7) + "<noti><rsrc>conference-4711</rsrc><pkg>conference</pkg><evt>" + event +
                        "</evt><et>etag-1</et></noti></command></commands></request>");
}

// 0 is the join, 1 the replies, and any other number the notification; the benchmarks pass 0, 1
// and 2.
std::string Message(int which)
{
    return which == 0 ? JoinRequest() : which == 1 ? TwentyReplies() : NotifyEvent();
}

void BM_ParsePacket(benchmark::State &state)
{
    const std::string text = Message(static_cast<int>(state.range(0)));
    // One parse outside the timing shows that the message can be read, so the loop needs no check
    // of its own.
    ZelCncpPacket *check = ZelCncpPacketCreateFromXml(text.c_str(), 0, zelbench::MallocHeap());
    if (check == nullptr) state.SkipWithError("the message does not read");
    ZelCncpPacketDestroy(check);
    for (auto _ : state) {
        ZelCncpPacket *p = ZelCncpPacketCreateFromXml(text.c_str(), 0, zelbench::MallocHeap());
        benchmark::DoNotOptimize(p);
        // Destroying the packet is timed too, as freeing the tree or the parser is in the other
        // two benchmarks.
        ZelCncpPacketDestroy(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParsePacket)->Arg(0)->Arg(1)->Arg(2);

void BM_ParsePacketLibxml2Tree(benchmark::State &state)
{
    const std::string text = Message(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // "packet.xml" only names the document, for instance in error messages; the bytes come
        // from memory and no file is opened.
        _xmlDoc *doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "packet.xml", nullptr, 0);
        if (doc == nullptr) state.SkipWithError("libxml2 refused the message");
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParsePacketLibxml2Tree)->Arg(0)->Arg(1)->Arg(2);

// Adds up the lengths the handlers see, so that they have to touch each name and text expat
// reports without building anything from them.
struct ExpatSeen {
    std::size_t bytes = 0;
};

void BM_ParsePacketExpat(benchmark::State &state)
{
    const std::string text = Message(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The namespace-aware parser reports a name in a namespace as its URI, a space and the
        // local name, so the URI's length is counted as well. A parser handles one document, hence
        // a new one in every iteration.
        XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
        ExpatSeen seen;
        XML_SetUserData(parser, &seen);
        XML_SetElementHandler(
            parser,
            [](void *d, const XML_Char *name, const XML_Char **attributes) {
                auto *s = static_cast<ExpatSeen *>(d);
                s->bytes += std::strlen(name);
                // Names and values alternate in this list, which ends with a null pointer, so
                // stepping by one counts both.
                for (; *attributes != nullptr; ++attributes) s->bytes += std::strlen(*attributes);
            },
            [](void *d, const XML_Char *name) { static_cast<ExpatSeen *>(d)->bytes += std::strlen(name); });
        // The text has no terminator, so its length must come from the argument. Expat may deliver
        // one text in several pieces, which leaves the sum the same.
        XML_SetCharacterDataHandler(parser, [](void *d, const XML_Char *, int length) {
            static_cast<ExpatSeen *>(d)->bytes += static_cast<std::size_t>(length);
        });
        // The final 1 says that this is the whole document, so expat also reports one that ends
        // too early.
        if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK)
            state.SkipWithError("expat refused the message");
        benchmark::DoNotOptimize(seen.bytes);
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParsePacketExpat)->Arg(0)->Arg(1)->Arg(2);

} // namespace
