// Writing and reading values of the signalling schemas in tests: a value's element as text
// (with the namespace in scope and the short-names flag chosen), and a document of one type
// parsed alone (through the protocol roots schema) with its value released at the end.
#ifndef ZEL_TESTS_SIGNALING_PROTOCOL_TEST_KIT_H
#define ZEL_TESTS_SIGNALING_PROTOCOL_TEST_KIT_H

#include <gtest/gtest.h>

#include <string>

#include "Os/ZelMemory.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelProtocolRootsXsd.h"
#include "Xsd/ZelProtocolXsd.h"
#include "common/ZelTestText.h"

namespace zeltest::signaling {

inline constexpr const char *kProtocolNs = ZELPROTOCOL_NAMESPACE;

template <class T>
using EncodeFn = ZelBool (*)(const T *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *);

// The element `name` of the value, written with the namespace `declare` declared on it and
// `scope` in scope; "!" when the writer reports a failure.
template <class T>
std::string Write(EncodeFn<T> encode, const T *value, const char *name, const char *scope, bool shortNames,
                  const char *declare = "", ZelAllocator *allocator = ZelAllocatorGetDefault())
{
    ZelString out;
    ZelStringConstructDefault(&out, allocator);
    const bool ok = encode(value, name, "", declare, scope, shortNames ? 1u : 0u, &out);
    std::string text = ok ? zeltest::Str(&out) : std::string("!");
    ZelStringDestruct(&out);
    return text;
}

// One document of a type, parsed through the roots schema whose only element is its root; the
// value (null when parsing failed) is released with the root particle's destroy callback.
template <class T>
class Parsed {
public:
    Parsed(const ZelXsdSchema &schema, const std::string &text, ZelAllocator *allocator = ZelAllocatorGetDefault())
        : root_(schema.elements[0]), allocator_(allocator)
    {
        value_ = static_cast<T *>(ZelXsdParseBuffer(text.data(), text.size(), &schema, allocator));
    }
    ~Parsed()
    {
        if (value_ != nullptr) root_->destroy(value_, allocator_);
    }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
    T *get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }

private:
    const ZelXsdParticle *root_;
    ZelAllocator *allocator_;
    T *value_ = nullptr;
};

} // namespace zeltest::signaling

#endif
