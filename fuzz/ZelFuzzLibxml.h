// libxml2 as the judge of well-formedness for the XML fuzz targets: its reader declared here
// (its headers need an include path of their own); link the target with xml2.
#ifndef ZEL_FUZZ_LIBXML_H
#define ZEL_FUZZ_LIBXML_H

#include <cstddef>

extern "C" {
struct _xmlDoc;
_xmlDoc *xmlReadMemory(const char *buffer, int size, const char *url, const char *encoding, int options);
void xmlFreeDoc(_xmlDoc *doc);
}

// True when libxml2 reads the text as a well-formed document (no network, no messages).
inline bool ZelFuzzWellFormed(const char *text, std::size_t length)
{
    constexpr int kXmlParseNoError = 1 << 5;
    constexpr int kXmlParseNoWarning = 1 << 6;
    constexpr int kXmlParseNoNet = 1 << 11;
    _xmlDoc *doc = xmlReadMemory(text, int(length), "noname.xml", nullptr,
                                 kXmlParseNoError | kXmlParseNoWarning | kXmlParseNoNet);
    if (doc == nullptr) return false;
    xmlFreeDoc(doc);
    return true;
}

#endif
