// link: zel_cncp zel_signaling zel_xml zel_base xml2
// Changing one member of a conference join that another holder still reads: a shared copy and
// a setter (which copies one type record and one group record, the texts of that group and
// nothing else) against building a deep copy of the same join and setting the member on it.
// Writing the answer to a request of twenty commands (a response of twenty replies, compact
// names) against libxml2's text writer producing the same bytes.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Xsd/ZelCncpXsd.h"

// libxml2's text writer, declared here: its headers need an include path of their own.
extern "C" {
struct _xmlBuffer;
struct _xmlTextWriter;
_xmlBuffer *xmlBufferCreate(void);
void xmlBufferFree(_xmlBuffer *buf);
void xmlBufferEmpty(_xmlBuffer *buf);
const unsigned char *xmlBufferContent(const _xmlBuffer *buf);
int xmlBufferLength(const _xmlBuffer *buf);
_xmlTextWriter *xmlNewTextWriterMemory(_xmlBuffer *buf, int compression);
void xmlFreeTextWriter(_xmlTextWriter *writer);
int xmlTextWriterStartElement(_xmlTextWriter *writer, const unsigned char *name);
int xmlTextWriterFullEndElement(_xmlTextWriter *writer);
int xmlTextWriterWriteAttribute(_xmlTextWriter *writer, const unsigned char *name, const unsigned char *content);
int xmlTextWriterWriteString(_xmlTextWriter *writer, const unsigned char *content);
int xmlTextWriterFlush(_xmlTextWriter *writer);
}

namespace {

ZelAllocator *Heap()
{
    static ZelAllocator heap = {
        [](ZelAllocator *, ZelSizeT n) -> void * { return std::malloc(n); },
        [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); },
        ZEL_ALLOCATOR_NO_LIMIT,
        nullptr,
    };
    return &heap;
}

// A join as a client sends it: every text, two sources and its flags.
struct Sample {
    ZelCncpConferenceJoin join;
    Sample()
    {
        ZelCncpConferenceJoinConstruct(&join, "conference-4711@focus.example.invalid", Heap());
        ZelCncpConferenceJoinSetMeshId(&join, "mesh-0815");
        ZelVector_ZelProtocolSource sources;
        ZelVector_ZelProtocolSourceConstruct(&sources, Heap());
        for (ZelUint id : {1u, 2u}) {
            ZelProtocolSource s;
            ZelProtocolSourceConstruct(&s, id, id == 1 ? "audio" : "video", Heap());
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
    const auto *impl = static_cast<const ZelCncpConferenceJoinImpl *>(s.join.sp.object);
    const auto *content = static_cast<const ZelCncpConferenceJoinS0Impl *>(impl->content.sp.object);
    const auto *attrs = static_cast<const ZelCncpConferenceJoinAttrsImpl *>(impl->attributes.sp.object);
    for (auto _ : state) {
        ZelCncpConferenceJoin copy;
        ZelCncpConferenceJoinConstruct(&copy, ZelStringCStr(&content->conference), Heap());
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

constexpr int kReplies = 20;

// The answer of a conference server to twenty conference creations: each reply in its dialog,
// with the name of the conference made.
struct Answer {
    ZelCncpResponse response;
    Answer()
    {
        ZelVector_ZelCncpReply replies;
        ZelVector_ZelCncpReplyConstruct(&replies, Heap());
        for (int i = 0; i < kReplies; ++i) {
            ZelProtocolDialogId id;
            ZelProtocolDialogIdConstruct(&id, 1000 + i, Heap());
            ZelProtocolHeaderInfo header;
            ZelProtocolHeaderInfoConstruct(&header, &id, Heap());
            ZelCncpReply reply;
            ZelCncpReplyConstruct(&reply, &header, 200, Heap());
            ZelCncpConferenceCreateAck ack;
            ZelCncpConferenceCreateAckConstruct(&ack, ("conference-" + std::to_string(i)).c_str(), Heap());
            ZelCncpReplyBody body;
            ZelCncpReplyBodyConstructWithConferenceCreateAck(&body, &ack, Heap());
            ZelCncpReplySetReplyBody(&reply, &body);
            ZelVector_ZelCncpReplyPushBack(&replies, &reply);
            ZelCncpReplyBodyDestruct(&body);
            ZelCncpConferenceCreateAckDestruct(&ack);
            ZelCncpReplyDestruct(&reply);
            ZelProtocolHeaderInfoDestruct(&header);
            ZelProtocolDialogIdDestruct(&id);
        }
        ZelCncpRepliesContent content;
        ZelCncpRepliesContentConstructWithReply(&content, &replies, Heap());
        ZelCncpReplies r;
        ZelCncpRepliesConstruct(&r, "focus@conference.example.invalid", &content, 5, Heap());
        ZelCncpResponseConstruct(&response, &r, 4711, Heap());
        ZelCncpRepliesDestruct(&r);
        ZelCncpRepliesContentDestruct(&content);
        ZelVector_ZelCncpReplyDestruct(&replies);
    }
    ~Answer() { ZelCncpResponseDestruct(&response); }
};

std::string Ours(const Answer &a, ZelString *out)
{
    ZelStringAssignCStr(out, ""); // keeps the buffer
    if (!ZelCncpResponseEncodeElement(&a.response, "response", "", "", 1, out)) return "!";
    return std::string(ZelStringCStr(out), ZelStringLength(out));
}

const unsigned char *U(const char *s)
{
    return reinterpret_cast<const unsigned char *>(s);
}

// The same answer through libxml2's writer, from the same texts and numbers.
bool Theirs(_xmlTextWriter *w)
{
    char number[16];
    const auto text = [&](unsigned value) {
        *std::to_chars(number, number + sizeof number - 1, value).ptr = '\0';
        return U(number);
    };
    bool ok =
        xmlTextWriterStartElement(w, U("response")) >= 0 &&
        xmlTextWriterWriteAttribute(w, U("transactionId"), text(4711)) >= 0 &&
        xmlTextWriterStartElement(w, U("replies")) >= 0 &&
        xmlTextWriterWriteAttribute(w, U("xmlns"), U(ZELCNCP_NAMESPACE)) >= 0 &&
        xmlTextWriterWriteAttribute(w, U("version"), text(5)) >= 0 && xmlTextWriterStartElement(w, U("from")) >= 0 &&
        xmlTextWriterWriteString(w, U("focus@conference.example.invalid")) >= 0 && xmlTextWriterFullEndElement(w) >= 0;
    char conference[32] = "conference-";
    for (int i = 0; ok && i < kReplies; ++i) {
        *std::to_chars(conference + 11, conference + sizeof conference - 1, i).ptr = '\0';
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
    return ok && xmlTextWriterFullEndElement(w) >= 0 && xmlTextWriterFullEndElement(w) >= 0 &&
           xmlTextWriterFlush(w) >= 0;
}

std::string TheirText(_xmlBuffer *buf)
{
    return std::string(reinterpret_cast<const char *>(xmlBufferContent(buf)),
                       static_cast<std::size_t>(xmlBufferLength(buf)));
}

void BM_ResponseOfTwentyReplies(benchmark::State &state)
{
    Answer a;
    ZelString out;
    ZelStringConstructDefault(&out, Heap());
    const std::string once = Ours(a, &out);
    // Both sides write the same bytes, or the comparison means nothing.
    _xmlBuffer *buf = xmlBufferCreate();
    _xmlTextWriter *w = xmlNewTextWriterMemory(buf, 0);
    if (!Theirs(w) || TheirText(buf) != once) state.SkipWithError("the two writers differ");
    xmlFreeTextWriter(w);
    xmlBufferFree(buf);
    for (auto _ : state) {
        ZelStringAssignCStr(&out, ""); // keeps the buffer
        if (!ZelCncpResponseEncodeElement(&a.response, "response", "", "", 1, &out))
            state.SkipWithError("write failed");
        benchmark::DoNotOptimize(ZelStringCStr(&out));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * once.size()));
    ZelStringDestruct(&out);
}
BENCHMARK(BM_ResponseOfTwentyReplies);

void BM_ResponseOfTwentyRepliesLibxml2Writer(benchmark::State &state)
{
    Answer a;
    ZelString out;
    ZelStringConstructDefault(&out, Heap());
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
    if (TheirText(buf) != once) state.SkipWithError("the two writers differ");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * once.size()));
    xmlBufferFree(buf);
}
BENCHMARK(BM_ResponseOfTwentyRepliesLibxml2Writer);

} // namespace
