// What the XMPP schema targets share: one element of a generated schema read from the input,
// walked by its writer, copied and written again. Its copy writes the same text, the text
// written reads again, and written again it comes back the same the next time. Every enumeration
// conversion meets the input too: it stores one of its values or leaves the value as it was.
#ifndef ZEL_FUZZ_XMPP_FUZZ_H
#define ZEL_FUZZ_XMPP_FUZZ_H

#include <cstdint>
#include <cstring>
#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace zelfuzz {

// One global element: its schema, and its root writer and copy over the untyped value.
struct XmppElement {
    const ZelXsdSchema *schema;
    bool (*write)(const void *value, std::string *out);
    bool (*writeCopy)(const void *value, std::string *out);
};

template <class T>
bool XmppWrite(ZelBool (*encodeRoot)(const T *, ZelUint32, ZelString *), const void *value, std::string *out)
{
    ZelString text;
    ZelStringConstructDefault(&text, ZelFuzzHeap());
    const bool ok = encodeRoot(static_cast<const T *>(value), 0, &text);
    if (ok) out->assign(ZelStringCStr(&text), ZelStringLength(&text));
    ZelStringDestruct(&text);
    return ok;
}

// A handle type: the copy shares the value and must write what the value writes.
template <class T>
bool XmppWriteCopy(T *(*copy)(T *, const T *), void (*destruct)(T *),
                   ZelBool (*encodeRoot)(const T *, ZelUint32, ZelString *), const void *value, std::string *out)
{
    T other;
    CHECK(copy(&other, static_cast<const T *>(value)) != nullptr);
    const bool ok = XmppWrite(encodeRoot, &other, out);
    destruct(&other);
    return ok;
}

inline void *XmppRead(const XmppElement &e, const std::string &text, ZelUint32 flags)
{
    ZelXsdParser p;
    if (ZelXsdParserConstruct(&p, e.schema, flags, ZelFuzzHeap()) == nullptr) return nullptr;
    void *root = ZelXsdParserSynchronizedParse(&p, text.data(), text.size());
    ZelXsdParserDestruct(&p);
    return root;
}

inline void XmppRelease(const XmppElement &e, void *root)
{
    if (root != nullptr) e.schema->elements[0]->destroy(root, ZelFuzzHeap());
}

// The text read and written again; false when it does not read.
inline bool Rewrite(const XmppElement &e, const std::string &text, ZelUint32 flags, std::string *out)
{
    void *value = XmppRead(e, text, flags);
    if (value == nullptr) return false;
    CHECK(e.write(value, out));
    XmppRelease(e, value);
    return true;
}

// The first byte picks the element and the parser's flags, the rest is the document.
inline void XmppRoundTrip(const XmppElement *elements, std::size_t count, const std::uint8_t *data, std::size_t size)
{
    static const bool ready = ZelXmlInitialize();
    CHECK(ready);
    if (size == 0) return;
    const XmppElement &e = elements[(data[0] >> 3) % count];
    const ZelUint32 flags = data[0] & (ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate |
                                       ZEL_XSDPARSERFLAG_ValidationIsError);
    const std::string document(reinterpret_cast<const char *>(data + 1), size - 1);
    void *root = XmppRead(e, document, flags);
    if (root == nullptr) return;
    std::string written, copied;
    const bool wrote = e.write(root, &written);
    if (e.writeCopy != nullptr) {
        CHECK(e.writeCopy(root, &copied) == wrote);
        CHECK(copied == written);
    }
    XmppRelease(e, root);
    if (!wrote) return;
    // What was read is written as a document that reads again. Kept foreign content is written
    // as it came, so its meaning may rest on the namespaces in scope in the first document;
    // written once more, the text is what it was.
    std::string twice;
    CHECK(Rewrite(e, written, flags, &twice));
    std::string thrice;
    CHECK(Rewrite(e, twice, flags, &thrice));
    CHECK(thrice == twice);
}

// Every conversion of an enumeration or empty type over the text: a text it reads leaves one of
// its values, a text it does not read fails and leaves the value as it was.
inline void XmppConvert(ZelBool (*const *conversions)(void *, const ZelString *), const ZelUint32 *counts, std::size_t n,
                        const std::uint8_t *data, std::size_t size)
{
    ZelString text;
    if (ZelStringConstructCStrLen(&text, reinterpret_cast<const char *>(data), static_cast<ZelUint>(size), ZelFuzzHeap()) ==
        nullptr)
        return;
    for (std::size_t i = 0; i < n; ++i) {
        ZelUint32 value = 0xA5A5A5A5u;
        if (conversions[i](&value, &text)) {
            CHECK(value == 0xA5A5A5A5u || value < counts[i]);
        } else {
            CHECK(value == 0xA5A5A5A5u);
        }
    }
    ZelStringDestruct(&text);
}

} // namespace zelfuzz

// One row of an element table: the element's schema, its root writer, and its root writer after
// a copy (T's ConstructCopy and Destruct).
#define ZEL_XMPP_ELEMENT(schema, Root, T)                                                                               \
    zelfuzz::XmppElement                                                                                                \
    {                                                                                                                   \
        &schema, [](const void *v, std::string *out) { return zelfuzz::XmppWrite<T>(Root##EncodeRoot, v, out); },       \
            [](const void *v, std::string *out) {                                                                       \
                return zelfuzz::XmppWriteCopy<T>(T##ConstructCopy, T##Destruct, Root##EncodeRoot, v, out);             \
            }                                                                                                           \
    }

#endif
