// link: zel_csepmp zel_transport zel_xml zel_base
// The EPMP message layer over the manager's bytes. An input that starts with "V" is a version
// text for the version splitter; any other input, up to its first zero byte, is a received
// document taken apart and read through every getter. Nothing may crash, leak or read out of
// bounds; the splitter fails exactly on an empty text or one that starts with a dot; a document
// that constructs is a command, response, notification, acknowledgement or error, and at most the
// one getter of its own kind succeeds.
#include <cstdint>
#include <cstring>
#include <string>

#include "ConferenceServer/Epmp/ZelCsEpmp.h"
#include "Os/ZelMemory.h"
#include "ZelFuzz.h"

namespace {

void Version(const char *text, std::size_t size)
{
    ZelString v;
    CHECK(ZelStringConstructCStrLen(&v, text, ZelUint(size), ZelAllocatorGetDefault()) != nullptr);
    ZelUint n[4] = {9, 9, 9, 9};
    const bool ok = ZelCsEpmpParseVersion(&v, &n[0], &n[1], &n[2], &n[3]);
    CHECK(ok == (size != 0 && text[0] != '.'));
    if (!ok)
        for (ZelUint x : n) CHECK(x == 0);
    CHECK(ZelCsEpmpParseVersion(&v, nullptr, nullptr, nullptr, nullptr) == ok);
    ZelUint major = 0, minor = 0;
    ZelCsEpmpParseVersion(&v, &major, &minor, nullptr, nullptr);
    CHECK(bool(ZelCsEpmpIsVersionCompatible(&v)) == (ok && major == 1 && minor == 6));
    ZelStringDestruct(&v);
}

// Every getter once: how many succeeded, and whether the one of the message's own kind did.
int Getters(const ZelCsEpmpMessage *m, bool *own)
{
    const ZelString *s[6];
    const ZelDataBuffer *d;
    ZelBool resume;
    ZelUint duration;
    ZelUint32 code;
    const bool results[] = {
        ZelCsEpmpMessageGetCommandConnect(m, &s[0]),
        ZelCsEpmpMessageGetCommandStartUpdates(m),
        ZelCsEpmpMessageGetCommandJoinConf(m, &s[0], &s[1], &resume, &s[2], &s[3], &s[4], &d),
        ZelCsEpmpMessageGetCommandLeaveConf(m),
        ZelCsEpmpMessageGetCommandStartRing(m, &s[0], &duration, &d),
        ZelCsEpmpMessageGetCommandStopRing(m),
        ZelCsEpmpMessageGetCommandStartAlert(m, &s[0], &d),
        ZelCsEpmpMessageGetCommandStopAlert(m, &code),
        ZelCsEpmpMessageGetCommandEndpointStatus(m),
        ZelCsEpmpMessageGetCommandAppMsg(m, &d),
        ZelCsEpmpMessageGetCommandReset(m, &code),
        ZelCsEpmpMessageGetAcknowledgementJoin(m, &code, &s[0], &s[1], &s[2]),
        ZelCsEpmpMessageGetAcknowledgementExit(m),
        ZelCsEpmpMessageGetAcknowledgementHeartbeat(m, &code),
        ZelCsEpmpMessageGetAcknowledgementEndpointChanged(m, &code),
        ZelCsEpmpMessageGetAcknowledgementAppEvent(m, &code),
        ZelCsEpmpMessageGetAcknowledgementConnCheck(m),
    };
    int succeeded = 0;
    *own = false;
    for (int i = 0; i < 17; ++i) {
        if (!results[i]) continue;
        ++succeeded;
        const bool command = i < 11;
        const int kind = command ? i + 1 : i - 10;
        *own = m->messageType == (command ? 1 : 4) && m->subType == kind;
        CHECK(*own);
    }
    return succeeded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Set up with the first input rather than at load: the fuzz program holds every target.
    static const bool kInitialized = ZelCsEpmpInitialize();
    CHECK(kInitialized);
    const char *text = reinterpret_cast<const char *>(data);
    if (size > 0 && text[0] == 'V') {
        Version(text + 1, size - 1);
        return 0;
    }
    const std::string document(text, strnlen(text, size));
    ZelCsEpmpMessage m;
    if (ZelCsEpmpMessageConstruct(&m, document.data(), ZelUint(document.size())) == nullptr) {
        CHECK(m.parsed == nullptr);
        ZelCsEpmpMessageDestruct(&m);
        return 0;
    }
    CHECK(m.messageType >= 1 && m.messageType <= 5);
    const ZelString *version, *sender;
    ZelUint id;
    ZelInt type;
    CHECK(ZelCsEpmpMessageGetInfo(&m, &version, &sender, &id, &type));
    CHECK(type == m.messageType && version != nullptr && sender != nullptr);
    ZelCsEpmpIsVersionCompatible(version);
    bool own = false;
    CHECK(Getters(&m, &own) <= 1);
    ZelCsEpmpMessageDestruct(&m);
    ZelCsEpmpMessageDestruct(&m);
    return 0;
}
