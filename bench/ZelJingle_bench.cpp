// link: zel_jingle zel_signaling zel_xml zel_base zel_testsupport
// The Jingle session element as the session sends it. Writing a three-content session-initiate
// through the generated writers, against a builder that prints the same text with snprintf
// (both give identical bytes, checked before timing). Changing one member of a session that
// another holder still reads: a shared copy and a setter (which copies one type record and one
// group record) against building the whole session anew and setting the member on it.
// Run: taskset -c N build/bench/bench/ZelJingle_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Xsd/ZelJingleXsd.h"
#include "common/ZelJingleBuild.h"
#include "ZelBenchHeap.h"

namespace {

// The escaping of attribute values and text that the writers do.
void Escaped(std::string &out, const char *s)
{
    for (; *s != '\0'; ++s) {
        switch (*s) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        default: out += *s;
        }
    }
}

void Printf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Printf(std::string &out, const char *format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n) : sizeof buffer - 1);
}

// The same session-initiate printed directly: what a hand-written builder would do.
void PrintSessionInitiate(std::string &out, int contents)
{
    out += "<jingle xmlns=\"urn:xmpp:jingle:1\" action=\"session-initiate\" initiator=\"";
    Escaped(out, "romeo@montague.lit/orchard");
    out += "\" sid=\"";
    Escaped(out, "a73sjjvkla37jfea");
    out += "\">";
    const char *names[] = {"audio", "video"};
    for (int i = 0; i < contents; ++i) {
        const char *name = names[i % 2];
        Printf(out, "<content creator=\"initiator\" name=\"%s\"><description xmlns=\"urn:xmpp:jingle:apps:rtp:1\" media=\"%s\">", name,
               name);
        for (int p = 0; p < 3; ++p) {
            Printf(out,
                   "<payload-type clockrate=\"%u\" id=\"%u\" name=\"%s\"><parameter name=\"useinbandfec\" value=\"1\"></parameter>"
                   "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"nack\"></rtcp-fb></payload-type>",
                   p % 2 ? 90000u : 48000u, 96u + p, p % 2 ? "VP8" : "opus");
        }
        out += "<encryption><crypto crypto-suite=\"AES_CM_128_HMAC_SHA1_80\" key-params=\"";
        Escaped(out, "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32");
        out += "\" tag=\"1\"></crypto></encryption>";
        Printf(out, "<rtp-hdrext xmlns=\"urn:xmpp:jingle:apps:rtp:rtp-hdrext:0\" id=\"%u\" uri=\"%s\" senders=\"both\"></rtp-hdrext>", 1u,
               "urn:ietf:params:rtp-hdrext:ssrc-audio-level");
        out += "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"nack\"></rtcp-fb></description>";
        Printf(out, "<transport xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\" pwd=\"%s\" ufrag=\"%s\"></transport></content>",
               "asd88fgpdd777uzjYhagZg", "8hhy");
    }
    out += "<conference-info xmlns=\"urn:xmpp:jingle:apps:coin:1\" isfocus=\"true\"></conference-info>";
    out += "<id><name xmlns=\"http://tesmo.invalid/ns/ZelProtocol.xsd\">tesmo</name>"
           "<version xmlns=\"http://tesmo.invalid/ns/ZelProtocol.xsd\">1.0</version></id></jingle>";
}

struct Sample {
    ZelJingle j;
    bool ok;
    Sample() : ok(zeltest::JingleSessionInitiateBuild(&j, 3, zelbench::MallocHeap())) {}
    ~Sample()
    {
        if (ok) ZelJingleDestruct(&j);
    }
};

void BM_WriteSessionInitiate(benchmark::State &state)
{
    Sample s;
    if (!s.ok) state.SkipWithError("building failed");
    ZelString out;
    ZelStringConstructDefault(&out, zelbench::MallocHeap());
    std::string reference;
    PrintSessionInitiate(reference, 3);
    if (ZelJingleJingleEncodeRoot(&s.j, 0, &out) == 0 || reference != std::string(ZelStringCStr(&out), ZelStringLength(&out)))
        state.SkipWithError("the two writers differ");
    for (auto _ : state) {
        ZelStringResize(&out, 0, "");
        if (!ZelJingleJingleEncodeRoot(&s.j, 0, &out)) state.SkipWithError("writing failed");
        benchmark::DoNotOptimize(ZelStringCStr(&out));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ZelStringLength(&out)));
    ZelStringDestruct(&out);
}
BENCHMARK(BM_WriteSessionInitiate);

void BM_SnprintfSessionInitiate(benchmark::State &state)
{
    std::string out;
    for (auto _ : state) {
        out.clear();
        PrintSessionInitiate(out, 3);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_SnprintfSessionInitiate);

void BM_SharedCopyAndSetter(benchmark::State &state)
{
    Sample s;
    if (!s.ok) state.SkipWithError("building failed");
    ZelString name;
    ZelStringConstructCStr(&name, "room 17", zelbench::MallocHeap());
    for (auto _ : state) {
        ZelJingle copy;
        ZelJingleConstructCopy(&copy, &s.j);
        if (ZelJingleSetName(&copy, &name) == nullptr) state.SkipWithError("setter failed");
        benchmark::DoNotOptimize(copy.sp.object);
        ZelJingleDestruct(&copy);
    }
    ZelStringDestruct(&name);
}
BENCHMARK(BM_SharedCopyAndSetter);

void BM_DeepCopyAndSetter(benchmark::State &state)
{
    ZelString name;
    ZelStringConstructCStr(&name, "room 17", zelbench::MallocHeap());
    for (auto _ : state) {
        ZelJingle copy;
        if (!zeltest::JingleSessionInitiateBuild(&copy, 3, zelbench::MallocHeap())) state.SkipWithError("building failed");
        if (ZelJingleSetName(&copy, &name) == nullptr) state.SkipWithError("setter failed");
        benchmark::DoNotOptimize(copy.sp.object);
        ZelJingleDestruct(&copy);
    }
    ZelStringDestruct(&name);
}
BENCHMARK(BM_DeepCopyAndSetter);

} // namespace
