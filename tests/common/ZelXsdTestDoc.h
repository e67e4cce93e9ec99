// Helpers for tests of generated schema code: one parsed document with its release, and what
// an element writer appends (checked for the self-closing form, which the writers never use).
#ifndef ZEL_TESTS_XSD_TEST_DOC_H
#define ZEL_TESTS_XSD_TEST_DOC_H

#include <gtest/gtest.h>

#include <string>

#include "Utils/ZelString.h"
#include "Xml/ZelXsdParser.h"
#include "common/ZelTestText.h"

namespace zeltest {

// One document of a schema: its root value (null when it did not parse) and its release.
struct XsdDoc {
    const ZelXsdSchema *schema;
    void *root = nullptr;
    ZelAllocator *a;
    XsdDoc(const ZelXsdSchema *s, const std::string &text, ZelAllocator *alloc, bool strict = true, ZelUint32 flags = 0)
        : schema(s), a(alloc)
    {
        ZelXsdParser p;
        if (ZelXsdParserConstruct(&p, schema, flags, a) == nullptr) return;
        ZelXsdParserSetNonStrict(&p, !strict);
        root = ZelXsdParserSynchronizedParse(&p, text.data(), text.size());
        ZelXsdParserDestruct(&p);
    }
    ~XsdDoc()
    {
        if (root != nullptr) schema->elements[0]->destroy(root, a);
    }
    XsdDoc(const XsdDoc &) = delete;
    XsdDoc &operator=(const XsdDoc &) = delete;
    template <class T>
    const T *as() const
    {
        return static_cast<const T *>(root);
    }
};

// What an element writer appends to an empty output; `ok` is the writer's result.
template <class T, class F>
std::string XsdWritten(ZelAllocator *a, F encode, const T *x, const char *name, const char *ns, const char *inScope,
                       bool *ok = nullptr)
{
    ZelString out;
    ZelStringConstructDefault(&out, a);
    bool result = encode(x, name, "", ns, inScope, 0, &out);
    if (ok != nullptr) {
        *ok = result;
    } else {
        EXPECT_TRUE(result);
    }
    std::string s = Str(&out);
    ZelStringDestruct(&out);
    EXPECT_EQ(s.find("/>"), std::string::npos) << s;
    return s;
}

} // namespace zeltest

#endif
