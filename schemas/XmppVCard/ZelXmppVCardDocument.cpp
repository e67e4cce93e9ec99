// vCard documents: decoding one, the user's own vCard as it is published, and the version text
// of stream headers.
#include "Xmpp/ZelXmppVCardDocument.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "Os/ZelLog.h"
#include "Utils/ZelNumberParse.h"
#include "Utils/ZelStdCLib.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"

namespace {

constexpr ZelUint32 kNoVersion = 9u;
// The largest own vCard file read: a photo of a few hundred kilobytes fits many times over, and
// a file that names something else (a device, a huge log) is not read whole into memory.
constexpr ZelUint64 kMaxOwnVCardBytes = 8u * 1024u * 1024u;

// The whole file into out (reserved to the file's size on out's allocator). Only a file that
// cannot be opened is logged; a short read or a failed reservation gives false silently.
bool ReadFileToString(const char *path, ZelString *out)
{
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        ZEL_LOG_ERROR(zelXsdParserLogCategory, "Xmpp/ZelXmppVCard", "Could not open file: %s\n", path);
        return false;
    }
    struct stat st;
    bool ok = fstat(fileno(f), &st) == 0 && st.st_size >= 0;
    if (ok && static_cast<ZelUint64>(st.st_size) > kMaxOwnVCardBytes) {
        ZEL_LOG_ERROR(zelXsdParserLogCategory, "Xmpp/ZelXmppVCard", "File %s holds %llu bytes, more than the %llu read\n", path,
                      static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(kMaxOwnVCardBytes));
        ok = false;
    }
    const ZelUint size = ok ? static_cast<ZelUint>(st.st_size) : 0;
    ok = ok && ZelStringReserve(out, size);
    if (ok && size != 0) {
        char *dst = const_cast<char *>(ZelStringCStr(out)) + ZelStringLength(out);
        const size_t got = std::fread(dst, 1, size, f);
        ZelStringAddLength(out, static_cast<ZelUint>(got));
        ok = got == size;
    }
    std::fclose(f);
    return ok;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One pass that keeps every other byte in place: a base64 text broken over many lines costs no
// more than its length.
void RemoveBlanks(ZelString *s)
{
    if (ZelStringLength(s) == 0) return;
    char *begin = const_cast<char *>(ZelStringCStr(s));
    char *end = begin + ZelStringLength(s);
    char *first = std::find_if(begin, end, IsBlank);
    if (first == end) return;
    char *kept = std::remove_if(first, end, IsBlank);
    ZelStringEraseRange(s, kept, end);
}

} // namespace

extern "C" {

ZelXmppVCard *ZelXmppVCardCreateFromXml(const ZelString *text, ZelUint32 flags, ZelAllocator *allocator)
{
    const char *chars = text != nullptr ? ZelStringCStr(text) : "";
    if (allocator == nullptr) return nullptr;
    return static_cast<ZelXmppVCard *>(
        ZelXsdParseBufferWithFlags(chars, std::strlen(chars), &ZelXmppVCardVCardSchema, flags, allocator));
}

void ZelXmppVCardDestroy(ZelXmppVCard *vcard)
{
    if (vcard == nullptr) return;
    ZelAllocator *allocator = ZelXmppVCardGetImpl_(vcard)->allocator;
    ZelXmppVCardDestruct(vcard);
    ZelAllocatorDeallocate(allocator, vcard, sizeof *vcard);
}

ZelBool ZelXmppVCardCompactPhotos(ZelXmppVCard *vcard)
{
    if (!ZelXmppVCardUnshare_(vcard)) return false;
    auto *impl = static_cast<ZelXmppVCardImpl *>(ZelSharedPtrGet(&vcard->sp));
    if (!ZelXmppVCardHasVCardField(vcard)) return true;
    for (ZelXmppVCardField *field = impl->vCardField.begin; field != impl->vCardField.end; ++field) {
        if (!ZelXmppVCardFieldUnshare_(field)) return false;
        auto *f = static_cast<ZelXmppVCardFieldImpl *>(ZelSharedPtrGet(&field->sp));
        if (f->choice != ZEL_XMPPVCARDFIELD_PHOTO) continue;
        // The photo's record holds the choice in place: unsharing the photo itself is the
        // family's step before its choice is changed.
        if (!ZelXmppPHOTOUnshare_(&f->value.PHOTO)) return false;
        auto *photo = static_cast<ZelXmppPHOTOImpl *>(ZelSharedPtrGet(&f->value.PHOTO.sp));
        if (!ZelXmppPHOTOC0Unshare_(&photo->C0)) return false;
        auto *c0 = static_cast<ZelXmppPHOTOC0Impl *>(ZelSharedPtrGet(&photo->C0.sp));
        if (c0->choice != ZEL_XMPPPHOTOC0_S0) continue;
        if (!ZelXmppPHOTOC0S0Unshare_(&c0->value.S0)) return false;
        auto *s0 = static_cast<ZelXmppPHOTOC0S0Impl *>(ZelSharedPtrGet(&c0->value.S0.sp));
        RemoveBlanks(&s0->BINVAL);
    }
    return true;
}

ZelXmppVCard *ZelXmppVCardReadOwn(ZelAllocator *allocator)
{
    const char *path = std::getenv(ZEL_XMPP_MYVCARD_VARIABLE);
    if (path == nullptr) return nullptr;
    ZelString text;
    if (ZelStringConstructDefault(&text, allocator) == nullptr) return nullptr;
    ZelXmppVCard *vcard = nullptr;
    if (ReadFileToString(path, &text)) vcard = ZelXmppVCardCreateFromXml(&text, ZEL_XSDPARSERFLAG_TreatSeqAsAll, allocator);
    ZelStringDestruct(&text);
    if (vcard != nullptr && !ZelXmppVCardCompactPhotos(vcard)) {
        ZelXmppVCardDestroy(vcard);
        vcard = nullptr;
    }
    return vcard;
}

} // extern "C"

namespace {

// An IQ around a vCard, written as the connection sends it.
bool WriteIq(const ZelXmppVCard *vcard, ZelXmppIqAttrsType type, const char *to, ZelUint32 transaction,
             ZelAllocator *allocator, ZelString *out)
{
    char id[32];
    ZelSNPrintf(id, sizeof id, "%u", transaction);
    ZelXmppIqContent content;
    if (ZelXmppIqContentConstructVCard(&content, vcard, allocator) == nullptr) return false;
    ZelXmppIq iq;
    bool ok = ZelXmppIqConstructWithValues(&iq, id, type, allocator) != nullptr;
    if (ok) {
        ok = ZelXmppIqSetContent(&iq, &content) != nullptr;
        if (ok && to != nullptr && *to != '\0') ok = ZelXmppIqSetToCStr(&iq, to) != nullptr;
        ok = ok && ZelXmppClientIqEncodeRoot(&iq, 0, out);
        ZelXmppIqDestruct(&iq);
    }
    ZelXmppIqContentDestruct(&content);
    return ok;
}

} // namespace

extern "C" {

ZelBool ZelXmppVCardWriteOwnSet(const ZelXmppVCard *vcard, ZelUint32 transaction, ZelString *out)
{
    return WriteIq(vcard, ZEL_XMPPIQATTRSTYPE_Set, nullptr, transaction, ZelXmppVCardGetImpl_(vcard)->allocator, out);
}

ZelBool ZelXmppVCardWriteRequest(const char *to, ZelUint32 transaction, ZelAllocator *allocator, ZelString *out)
{
    ZelXmppVCard empty;
    if (ZelXmppVCardConstructWithValues(&empty, allocator) == nullptr) return false;
    const bool ok = WriteIq(&empty, ZEL_XMPPIQATTRSTYPE_Get, to, transaction, allocator, out);
    ZelXmppVCardDestruct(&empty);
    return ok;
}

ZelXmppVersion *ZelXmppVersionConstructFromString(ZelXmppVersion *version, const char *text)
{
    const char *end = text;
    const ZelUint32 major = zel::StrToUint32(text, &end);
    if (end == text) {
        version->major = kNoVersion;
        return version;
    }
    version->major = major;
    version->minor = *end == '.' ? zel::StrToUint32(end + 1, nullptr) : 0u;
    return version;
}

ZelInt ZelXmppVersionPrint(const ZelXmppVersion *version, char *buf, ZelSizeT size)
{
    return ZelSNPrintf(buf, size, "%u.%u", version->major, version->minor);
}

} // extern "C"
