// Writing values of the conference control schema in tests, and checking what was written with a
// validating reader that is not ours: xmllint reads each document against the generator's copies
// of the schemas (long and compact names). A document is either one of the test roots (elements
// in no namespace, schemas/Cncp/cncproots.xsd) or an element written where the conference
// control namespace is in scope, which is read with the declaration its parent made placed on
// it, against the same roots declared in that namespace.
#ifndef ZEL_TESTS_CNCP_CNCP_TEST_KIT_H
#define ZEL_TESTS_CNCP_CNCP_TEST_KIT_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xsd/ZelCncpXsd.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelXmllint.h"
#include "common/ZelTestText.h"

namespace zeltest::cncp {

inline constexpr const char *kCncpNs = ZELCNCP_NAMESPACE;

template <class T>
using EncodeFn = ZelBool (*)(const T *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *);

// The element `name` written with `scope` as the context namespace and nothing declared on it;
// "!" when the writer reports a failure.
template <class T>
std::string Write(EncodeFn<T> encode, const T *value, const char *name, const char *scope, bool compact,
                  ZelAllocator *allocator = ZelAllocatorGetDefault())
{
    ZelString out;
    ZelStringConstructDefault(&out, allocator);
    const bool ok = encode(value, name, "", "", scope, compact ? 1u : 0u, &out);
    std::string text = ok ? zeltest::Str(&out) : std::string("!");
    ZelStringDestruct(&out);
    return text;
}

// A top-level document of a value (EncodeRoot); "!" when the writer reports a failure.
template <class T>
std::string Root(ZelBool (*encodeRoot)(const T *, ZelUint32, ZelString *), const void *value, ZelUint32 flag)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    const bool ok = encodeRoot(static_cast<const T *>(value), flag, &out);
    std::string text = ok ? zeltest::Str(&out) : std::string("!");
    ZelStringDestruct(&out);
    return text;
}

// The element as a document of its own, holding the namespace declaration that the parent under
// which it was written made (unless it declares the namespace itself).
inline std::string UnderCncpNamespace(const std::string &element)
{
    const std::string::size_type end = element.find_first_of(" >", 1);
    if (element.empty() || element[0] != '<' || end == std::string::npos) return element;
    const std::string own = " xmlns=\"" + std::string(kCncpNs) + "\"";
    if (element.compare(end, own.size(), own) == 0) return element;
    return element.substr(0, end) + " xmlns=\"" + kCncpNs + "\"" + element.substr(end);
}

// The generator's validation copies of one schema (long and compact names), made once per test
// program and schema in a temporary folder; <stem>.xsd and <stem>-compact.xsd are the schema's own
// copies, beside those of the schemas it imports.
class ValidationCopies {
public:
    static ValidationCopies &Get(const std::string &generator, const std::string &schema)
    {
        static std::vector<std::unique_ptr<ValidationCopies>> made;
        for (const auto &c : made)
            if (c->schema_ == schema) return *c;
        made.push_back(std::unique_ptr<ValidationCopies>(new ValidationCopies(generator, schema)));
        return *made.back();
    }
    bool ok() const { return ok_; }
    std::string Copy(const std::string &stem, bool compact) const
    {
        return dir_.Path("xsd/" + stem + (compact ? "-compact" : "") + ".xsd");
    }
    std::string NextFile() { return dir_.Path("doc" + std::to_string(++documents_) + ".xml"); }

private:
    ValidationCopies(const std::string &generator, const std::string &schema) : dir_("zelcopies"), schema_(schema)
    {
        ok_ = std::system(("python3 " + generator + " --validation-copies " + schema + " " + dir_.Path("xsd")).c_str()) == 0;
    }

    ZelTempDir dir_;
    std::string schema_;
    bool ok_ = false;
    unsigned documents_ = 0;
};

// xmllint's verdict on a document against the copy <stem> of the schema's validation copies (the
// compact one for a document written with compact names). Without xmllint the calling test fails
// under CI and is skipped elsewhere (the verdict is then success).
inline ::testing::AssertionResult XmllintAcceptsCopy(const std::string &generator, const std::string &schema,
                                                     const std::string &stem, const std::string &document, bool compact)
{
    if (access("/usr/bin/xmllint", X_OK) != 0) return XmllintValidates("", "", document, "");
    ValidationCopies &copies = ValidationCopies::Get(generator, schema);
    if (!copies.ok()) return ::testing::AssertionFailure() << "the schema copies could not be made";
    return XmllintValidates(copies.Copy(stem, compact), copies.NextFile(), document, compact ? "compact" : "long");
}

#ifdef ZEL_CNCP_GENERATOR
// The schema copies that xmllint reads, made once per test program in a temporary folder: the
// roots in no namespace (cncproots.xsd, cncproots-compact.xsd), and the same roots declared in
// the conference control namespace (cncpns.xsd, cncpns-compact.xsd), which include the
// conference control schema instead of importing it.
class CncpSchemaCopies {
public:
    static CncpSchemaCopies &Get()
    {
        static CncpSchemaCopies copies;
        return copies;
    }
    bool ok() const { return ok_; }
    std::string Schema(bool compact, bool underNamespace) const
    {
        return dir_.Path(std::string("xsd/") + (underNamespace ? "cncpns" : "cncproots") + (compact ? "-compact" : "") +
                         ".xsd");
    }
    std::string NextFile() { return dir_.Path("doc" + std::to_string(++documents_) + ".xml"); }

private:
    CncpSchemaCopies() : dir_("zelcncp")
    {
        const std::string make =
            "python3 " ZEL_CNCP_GENERATOR " --validation-copies " ZEL_CNCP_SCHEMA " " + dir_.Path("xsd");
        ok_ = std::system(make.c_str()) == 0;
        for (bool compact : {false, true}) {
            const std::string suffix = compact ? "-compact" : "";
            std::string text = ZelTempDir::Contents(Schema(compact, false));
            const std::string import =
                "<xs:import namespace=\"" + std::string(kCncpNs) + "\" schemaLocation=\"cncp" + suffix + ".xsd\"/>";
            const std::string::size_type at = text.find(import);
            const std::string::size_type open = text.find("<xs:schema ");
            if (at == std::string::npos || open == std::string::npos) {
                ok_ = false;
                continue;
            }
            text.replace(at, import.size(), "<xs:include schemaLocation=\"cncp" + suffix + ".xsd\"/>");
            // The schema's own global elements are declared once, by the included schema.
            for (const char *global : {"packet", "commands", "replies"}) {
                const std::string root = "<xs:element name=\"" + std::string(global) + "\" type=\"zc:";
                const std::string::size_type line = text.find(root);
                if (line != std::string::npos) text.erase(line, text.find("/>", line) + 2 - line);
            }
            text.insert(open + 11, "targetNamespace=\"" + std::string(kCncpNs) + "\" ");
            std::ofstream(Schema(compact, true)) << text;
        }
    }

    ZelTempDir dir_;
    bool ok_ = false;
    unsigned documents_ = 0;
};

// xmllint's verdict on a written document against the schema of its form. Without xmllint the
// calling test fails under CI and is skipped elsewhere (the verdict is then success, so that the
// test's own checks still run).
inline ::testing::AssertionResult XmllintAccepts(const std::string &document, bool compact, bool underNamespace)
{
    if (access("/usr/bin/xmllint", X_OK) != 0) return XmllintValidates("", "", document, "");
    CncpSchemaCopies &copies = CncpSchemaCopies::Get();
    if (!copies.ok()) return ::testing::AssertionFailure() << "the schema copies could not be made";
    return XmllintValidates(copies.Schema(compact, underNamespace), copies.NextFile(),
                            underNamespace ? UnderCncpNamespace(document) : document, compact ? "compact" : "long");
}

#endif

} // namespace zeltest::cncp

#endif
