// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base
// vCard documents over arbitrary input (the first byte picks the reading): decoded as the own
// vCard is (sequences in any order) or with the stream parser's flags 14, strict or not. What
// decodes is written, copied and written again to the same text, and what it writes decodes and
// writes back the same; its photos compacted hold no white space in BINVAL and still write. The
// version text of stream headers meets the input too: printed and read again it is unchanged.
#include <cstdint>
#include <string>

#include "Xmpp/ZelXmppVCardDocument.h"
#include "ZelXmppFuzz.h"

namespace {

using namespace zelfuzz;

const XmppElement kVCard = ZEL_XMPP_ELEMENT(ZelXmppVCardVCardSchema, ZelXmppVCardVCard, ZelXmppVCard);

bool BinvalsCompact(const ZelXmppVCard *card)
{
    const ZelXmppVCardImpl *impl = ZelXmppVCardGetImpl_(card);
    if (!ZelXmppVCardHasVCardField(card)) return true;
    for (const ZelXmppVCardField *f = impl->vCardField.begin; f != impl->vCardField.end; ++f) {
        const ZelXmppVCardFieldImpl *fi = ZelXmppVCardFieldGetImpl_(f);
        if (fi->choice != ZEL_XMPPVCARDFIELD_PHOTO) continue;
        const ZelXmppPHOTOC0 *c0 = &ZelXmppPHOTOGetImpl_(&fi->value.PHOTO)->C0;
        if (ZelXmppPHOTOC0GetChoice(c0) != ZEL_XMPPPHOTOC0_S0) continue;
        const ZelString *b = &ZelXmppPHOTOC0S0GetImpl_(&ZelXmppPHOTOC0GetImpl_(c0)->value.S0)->BINVAL;
        if (std::string(ZelStringCStr(b), ZelStringLength(b)).find_first_of(" \t\r\n") != std::string::npos) return false;
    }
    return true;
}

void Version(const std::string &text)
{
    ZelXmppVersion v = {0, 0};
    ZelXmppVersionConstructFromString(&v, text.c_str());
    char buf[64];
    CHECK(ZelXmppVersionPrint(&v, buf, sizeof buf) > 0);
    ZelXmppVersion back = {1, 1};
    ZelXmppVersionConstructFromString(&back, buf);
    CHECK(back.major == v.major && back.minor == v.minor);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = ZelXmlInitialize();
    CHECK(ready);
    if (size == 0) return 0;
    const std::string document(reinterpret_cast<const char *>(data + 1), size - 1);
    Version(document);
    const std::uint8_t mode = data[0] % 3;
    if (mode != 0) {
        // The stream parser's reading: flags 14, strict or not.
        const ZelUint32 flags = 14u;
        ZelXsdParser p;
        if (ZelXsdParserConstruct(&p, &ZelXmppVCardVCardSchema, flags, ZelFuzzHeap()) == nullptr) return 0;
        ZelXsdParserSetNonStrict(&p, mode == 2);
        void *root = ZelXsdParserSynchronizedParse(&p, document.data(), document.size());
        ZelXsdParserDestruct(&p);
        if (root == nullptr) return 0;
        std::string written, copied;
        const bool wrote = kVCard.write(root, &written);
        CHECK(kVCard.writeCopy(root, &copied) == wrote);
        CHECK(copied == written);
        XmppRelease(kVCard, root);
        std::string twice, thrice;
        if (!wrote || !Rewrite(kVCard, written, flags, &twice)) return 0;
        CHECK(Rewrite(kVCard, twice, flags, &thrice));
        CHECK(thrice == twice);
        return 0;
    }
    ZelString text;
    if (ZelStringConstructCStrLen(&text, document.data(), static_cast<ZelUint>(document.size()), ZelFuzzHeap()) == nullptr)
        return 0;
    ZelXmppVCard *card = ZelXmppVCardCreateFromXml(&text, ZEL_XSDPARSERFLAG_TreatSeqAsAll, ZelFuzzHeap());
    ZelStringDestruct(&text);
    if (card == nullptr) return 0;
    std::string before;
    const bool wrote = kVCard.write(card, &before);
    ZelXmppVCard copy;
    CHECK(ZelXmppVCardConstructCopy(&copy, card) != nullptr);
    CHECK(ZelXmppVCardCompactPhotos(&copy));
    CHECK(BinvalsCompact(&copy));
    std::string after, unchanged;
    CHECK(kVCard.write(&copy, &after) == wrote);
    CHECK(kVCard.write(card, &unchanged) == wrote);
    CHECK(unchanged == before); // the copy was unshared before it changed
    ZelXmppVCardDestruct(&copy);
    ZelXmppVCardDestroy(card);
    if (!wrote) return 0;
    std::string twice, thrice;
    if (!Rewrite(kVCard, before, ZEL_XSDPARSERFLAG_TreatSeqAsAll, &twice)) return 0;
    CHECK(Rewrite(kVCard, twice, ZEL_XSDPARSERFLAG_TreatSeqAsAll, &thrice));
    CHECK(thrice == twice);
    return 0;
}
