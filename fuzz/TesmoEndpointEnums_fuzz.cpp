// link: zel_tesmoclient_jni zel_base
// The endpoint package's enumeration lookups by text, over arbitrary bytes: the first byte picks
// one of the tables, the rest (up to a NUL) is the text. Checked against a plain reading:
// - the chain form gives the value whose name equals the text ignoring ASCII case, among every
//   value but the default, and the default for any other text;
// - the record form finds exactly the values whose name equals the text, and otherwise leaves
//   the target untouched;
// - changing the text's letter case changes neither answer.
#include <cstdint>
#include <string>

#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "ZelFuzz.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(const std::string &a, const char *b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return i == a.size() && b[i] == '\0';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    size_t count = 0;
    const TesmoJniEnumTable *const *tables = TesmoJniEndpointEnumTables(&count);
    const TesmoJniEnumTable &table = *tables[data[0] % count];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

    int match = -1;
    for (size_t i = 0; i < table.count; ++i)
        if (SameIgnoringCase(text, table.names[i])) {
            CHECK(match < 0); // no two names of a table differ only in case
            match = static_cast<int>(i);
        }
    const int chain = TesmoJniEnumChainValue(table, text.c_str());
    CHECK(chain >= 0 && static_cast<size_t>(chain) < table.count);
    CHECK(chain == (match >= 0 ? match : table.chainDefault));
    int field = -7;
    const bool found = TesmoJniEnumFieldValue(table, text.c_str(), &field);
    CHECK(found == (match >= 0));
    CHECK(field == (found ? match : -7));

    std::string flipped = text;
    for (char &c : flipped)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    CHECK(TesmoJniEnumChainValue(table, flipped.c_str()) == chain);
    CHECK(TesmoJniEnumChainValue(table, nullptr) == table.chainDefault);
    return 0;
}
