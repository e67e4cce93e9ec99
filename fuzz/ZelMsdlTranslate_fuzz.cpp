// link: zel_fuzztransport zel_msdlroots zel_msdl zel_signaling zel_mediatransport zel_transport zel_xml zel_base
// Received session descriptions translated into the signalling model: the media router sends
// them, so every byte is outside input. The first byte chooses the writer's short-names flag
// (bit 0); the rest, up to its first zero byte, is a capabilities document. A description that
// reads is translated (candidates through registered "UDP" and "TCP" transports), written back
// from the model, and that text must read and translate again. The translation runs on a
// thread with a small stack, so that a recursion the input can deepen without bound (links
// between media that loop) ends the run instead of passing unseen. Nothing may crash, leak or
// read out of bounds.
#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "Msdl/ZelMsdl.h"
#include "Msdl/ZelMsdlTranslation.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelMsdlRootsXsd.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"
#include "common/ZelFakeTransport.h"

namespace {

ZelTransportManager *Manager()
{
    static ZelFakeTransport udp("UDP", "UDP", true), tcp("TCP", "TCP");
    static ZelTransportManager manager;
    static const bool made = ZelTransportManagerConstruct(&manager, ZelFuzzHeap()) != nullptr &&
                             ZelTransportManagerRegisterTransport(&manager, udp.transport()) &&
                             ZelTransportManagerRegisterTransport(&manager, tcp.transport());
    CHECK(made);
    return &manager;
}

// Reads the document, translates it into the model and writes the model back as text; false
// when the document does not read.
bool Translate(const std::string &document, ZelUint32 shortNames, std::string *written)
{
    const ZelXsdSchema &schema = ZelMsdlRootsCapabilitiesSchema;
    void *value = ZelXsdParseBuffer(document.data(), document.size(), &schema, ZelFuzzHeap());
    if (value == nullptr) return false;
    ZelCapabilities model;
    CHECK(ZelCapabilitiesConstructFromMsdl(&model, static_cast<const ZelMsdlCapabilities *>(value), Manager(),
                                           ZelFuzzHeap()) != nullptr);
    schema.elements[0]->destroy(value, ZelFuzzHeap());
    ZelMsdlCapabilities msdl;
    CHECK(ZelMsdlCapabilitiesConstructFromGeneric(&msdl, &model, ZelFuzzHeap()) != nullptr);
    ZelCapabilitiesDestruct(&model);
    ZelString out;
    ZelStringConstructDefault(&out, ZelFuzzHeap());
    CHECK(ZelMsdlCapabilitiesEncode(&msdl, "capabilities", "", "", "", shortNames, &out));
    ZelMsdlCapabilitiesDestruct(&msdl);
    *written = std::string(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    return true;
}

struct Job {
    std::string document;
    ZelUint32 shortNames;
};

void *Run(void *arg)
{
    const Job *job = static_cast<const Job *>(arg);
    std::string first, second;
    if (Translate(job->document, job->shortNames, &first)) CHECK(Translate(first, job->shortNames, &second));
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelMsdlInitialize();
    CHECK(up);
    if (size == 0) return 0;
    Job job{std::string(reinterpret_cast<const char *>(data + 1), strnlen(reinterpret_cast<const char *>(data + 1), size - 1)),
            data[0] & 1u};
    // 1 MiB: room for the parser and the sanitizers' frames, far too little for a recursion
    // that grows with the input.
    pthread_attr_t attr;
    CHECK(pthread_attr_init(&attr) == 0);
    CHECK(pthread_attr_setstacksize(&attr, 1u << 20) == 0);
    pthread_t thread;
    CHECK(pthread_create(&thread, &attr, Run, &job) == 0);
    CHECK(pthread_join(thread, nullptr) == 0);
    pthread_attr_destroy(&attr);
    return 0;
}
