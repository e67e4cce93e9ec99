#include "Web/ZelJson.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Os/ZelLog.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelUnorderedImpl.h"
#include "Utils/ZelUtf8.h"
#include "Utils/ZelVectorImpl.h"

ZelInt zelJsonLogCategory = -1;

namespace zel {

// Elements and member values are owned trees: copies are deep.
struct ZelJsonTraits {
    using Type = ZelJson;
    static bool Copy(ZelJson *slot, const ZelJson *src) { return ZelJsonConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelJson *x, const ZelJson *src) { return ZelJsonAssign(x, src) != nullptr; }
    static void Destroy(ZelJson *x) { ZelJsonDestruct(x); }
};

} // namespace zel

ZEL_VECTOR_DEFINE(ZelJson, ::zel::ZelJsonTraits, "Web/ZelJson")
ZEL_UNORDERED_DEFINE(ZelString, ZelJson, ::zel::ZelStringTraits, ::zel::ZelJsonTraits, "Web/ZelJson")

namespace {

using Map = ZelUnordered_ZelString__ZelJson;
using Vec = ZelVector_ZelJson;

// Reports go to the log category "ZelJson" at WARNING.
#define Report(rest) ZEL_LOG_WARNING(zelJsonLogCategory, "Web/ZelJson", "Parser Failed at %s", (rest))

inline bool Space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

inline const char *SkipSpace(const char *p)
{
    while (Space(*p)) ++p;
    return p;
}

Map *MapOf(const ZelJson *j) { return static_cast<Map *>(j->payload); }
Vec *VecOf(const ZelJson *j) { return static_cast<Vec *>(j->payload); }
ZelString *StrOf(const ZelJson *j) { return static_cast<ZelString *>(j->payload); }

void Literal(ZelJson *j, ZelJsonType type, ZelAllocator *a)
{
    j->allocator = a;
    j->type = type;
    j->payload = nullptr;
}

bool MakeString(ZelJson *j, ZelJsonType type, const char *s, ZelSizeT n, ZelAllocator *a)
{
    if (n > 0xFFFFFFFEu) return false;
    auto *str = static_cast<ZelString *>(ZelAllocatorAllocate(a, sizeof(ZelString)));
    if (str == nullptr) return false;
    if (ZelStringConstructCStrLen(str, s, static_cast<ZelUint>(n), a) == nullptr) {
        ZelAllocatorDeallocate(a, str, sizeof(ZelString));
        return false;
    }
    j->allocator = a;
    j->type = type;
    j->payload = str;
    return true;
}

// Appends the value by moving it in: no copy of the subtree. Growth moves the elements' bytes
// (a value holds no pointer into itself) instead of copying every subtree.
bool MoveAppend(Vec *v, ZelJson *value)
{
    if (v->end == v->capEnd) {
        ZelSizeT size = ZelVector_ZelJsonSize(v);
        ZelSizeT capacity = size == 0 ? 2 : size * 2;
        if (capacity > static_cast<ZelSizeT>(PTRDIFF_MAX) / sizeof(ZelJson)) return false;
        auto *fresh = static_cast<ZelJson *>(ZelAllocatorAllocate(v->allocator, capacity * sizeof(ZelJson)));
        if (fresh == nullptr) return false;
        if (size != 0) std::memcpy(static_cast<void *>(fresh), v->begin, size * sizeof(ZelJson));
        if (v->begin != nullptr)
            ZelAllocatorDeallocate(v->allocator, v->begin, ZelVector_ZelJsonCapacity(v) * sizeof(ZelJson));
        v->begin = fresh;
        v->end = fresh + size;
        v->capEnd = fresh + capacity;
    }
    std::memcpy(static_cast<void *>(v->end), value, sizeof(ZelJson));
    ++v->end;
    return true;
}

class JsonParser {
public:
    explicit JsonParser(ZelAllocator *a) : a_(a) {}

    const char *Fail(const char *at)
    {
        Report(at);
        return nullptr;
    }

    const char *Value(ZelJson *j, const char *p, int depth)
    {
        p = SkipSpace(p);
        switch (*p) {
        case '\0':
            return nullptr;
        case '"':
            return String(j, p + 1);
        case '[':
            return Array(j, p + 1, depth + 1);
        case '{':
            return Object(j, p + 1, depth + 1);
        case 't':
            return Word(j, p, "true", ZEL_JSONTYPE_True);
        case 'f':
            return Word(j, p, "false", ZEL_JSONTYPE_False);
        case 'n':
            return Word(j, p, "null", ZEL_JSONTYPE_Null);
        default: {
            char *end = nullptr;
            std::strtod(p, &end);
            if (end == p) return Fail(p);
            if (!MakeString(j, ZEL_JSONTYPE_Number, p, static_cast<ZelSizeT>(end - p), a_)) return Fail(p);
            return end;
        }
        }
    }

    const char *Word(ZelJson *j, const char *p, const char *word, ZelJsonType type)
    {
        ZelSizeT n = std::strlen(word);
        if (std::strncmp(p, word, n) != 0) return Fail(p);
        Literal(j, type, a_);
        return p + n;
    }

    const char *String(ZelJson *j, const char *p)
    {
        ZelString s;
        if (ZelStringConstructDefault(&s, a_) == nullptr) return Fail(p);
        const char *run = p;
        auto flush = [&](const char *to) {
            return to == run || ZelStringAppendCStrLen(&s, run, static_cast<ZelUint>(to - run)) != nullptr;
        };
        for (;;) {
            char c = *p;
            if (c == '\0') {
                ZelStringDestruct(&s);
                return Fail(p);
            }
            if (c == '"') {
                if (!flush(p)) break;
                auto *str = static_cast<ZelString *>(ZelAllocatorAllocate(a_, sizeof(ZelString)));
                if (str == nullptr) break;
                *str = s;
                j->allocator = a_;
                j->type = ZEL_JSONTYPE_String;
                j->payload = str;
                return p + 1;
            }
            if (c != '\\') {
                ++p;
                continue;
            }
            if (!flush(p)) break;
            char e = p[1];
            char byte = 0;
            switch (e) {
            case 'b': byte = '\b'; break;
            case 't': byte = '\t'; break;
            case 'n': byte = '\n'; break;
            case 'f': byte = '\f'; break;
            case 'r': byte = '\r'; break;
            case '"': byte = '"'; break;
            case '/': byte = '/'; break;
            case '\\': byte = '\\'; break;
            case 'u': {
                char digits[5] = {0, 0, 0, 0, 0};
                for (int i = 0; i < 4; ++i) {
                    if (p[2 + i] == '\0') {
                        ZelStringDestruct(&s);
                        return Fail(p + 1 + i);
                    }
                    digits[i] = p[2 + i];
                }
                long code = std::strtol(digits, nullptr, 16);
                if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
                    ZelStringDestruct(&s);
                    return Fail(p + 5);
                }
                if (code != 0) {
                    char utf8[4];
                    ZelUint n = ZelUtf8EncodeChar(static_cast<ZelUint>(code), utf8, 4);
                    if (ZelStringAppendCStrLen(&s, utf8, n) == nullptr) {
                        ZelStringDestruct(&s);
                        return Fail(p);
                    }
                }
                p += 6;
                run = p;
                continue;
            }
            default:
                ZelStringDestruct(&s);
                return Fail(p + 1);
            }
            if (ZelStringAppendChar(&s, byte) == nullptr) break;
            p += 2;
            run = p;
        }
        ZelStringDestruct(&s);
        return Fail(p);
    }

    const char *Array(ZelJson *j, const char *p, int depth)
    {
        if (depth > ZEL_JSON_MAX_DEPTH) return Fail(p - 1);
        if (ZelJsonConstructArray(j, a_) == nullptr) return Fail(p - 1);
        if (*p == ']') return p + 1;
        ZelJson pending;
        bool has = false;
        const char *r = nullptr;
        for (;;) {
            char c = *p;
            if (Space(c)) {
                ++p;
                continue;
            }
            if (c == ']') {
                if (has && !MoveAppend(VecOf(j), &pending)) {
                    r = Fail(p);
                    break;
                }
                return p + 1;
            }
            if (c == '\0') {
                r = Fail(p);
                break;
            }
            if (c == ',') {
                if (!has) {
                    r = Fail(p);
                    break;
                }
                if (!MoveAppend(VecOf(j), &pending)) {
                    r = Fail(p);
                    break;
                }
                has = false;
                ++p;
                continue;
            }
            if (has) {
                r = Fail(p);
                break;
            }
            p = Value(&pending, p, depth);
            if (p == nullptr) break;
            has = true;
        }
        if (has) ZelJsonDestruct(&pending);
        ZelJsonDestruct(j);
        return r;
    }

    const char *Object(ZelJson *j, const char *p, int depth)
    {
        if (depth > ZEL_JSON_MAX_DEPTH) return Fail(p - 1);
        if (ZelJsonConstructObject(j, a_) == nullptr) return Fail(p - 1);
        ZelJson name, value;
        bool hasName = false, hasValue = false;
        for (;;) {
            char c = *p;
            if (Space(c)) {
                ++p;
                continue;
            }
            if (c == '}') {
                if (hasName != hasValue) {
                    Fail(p);
                    break;
                }
                if (hasName && !Store(j, &name, &value)) {
                    Fail(p);
                    break;
                }
                return p + 1;
            }
            if (c == '"') {
                if (hasName || hasValue) {
                    Fail(p);
                    break;
                }
                const char *q = String(&name, p + 1);
                if (q == nullptr) break;
                hasName = true;
                p = q;
                continue;
            }
            if (c == ':') {
                if (!hasName || hasValue) {
                    Fail(p);
                    break;
                }
                const char *q = Value(&value, p + 1, depth);
                if (q == nullptr) break;
                hasValue = true;
                p = q;
                continue;
            }
            if (c == ',') {
                if (!(hasName && hasValue)) {
                    Fail(p);
                    break;
                }
                if (!Store(j, &name, &value)) {
                    Fail(p);
                    break;
                }
                hasName = hasValue = false;
                ++p;
                continue;
            }
            Fail(p);
            break;
        }
        if (hasName) ZelJsonDestruct(&name);
        if (hasValue) ZelJsonDestruct(&value);
        ZelJsonDestruct(j);
        return nullptr;
    }

    // Stores the pending member; name and value are consumed either way. A new name's value is
    // moved into its node (the node is made with a null value, which copies for nothing).
    bool Store(ZelJson *j, ZelJson *name, ZelJson *value)
    {
        Map *m = MapOf(j);
        ZelUint size = ZelUnordered_ZelString__ZelJsonSize(m);
        bool ok = false;
        if (ZelUnordered_ZelString__ZelJsonFind(m, StrOf(name)).node != ZelUnordered_ZelString__ZelJsonEnd(m).node) {
            ok = ZelJsonObjectSetMember_(j, StrOf(name), value);
        } else if (ZelUnordered_ZelString__ZelJsonBucketCount(m) >= size + 1 ||
                   ZelUnordered_ZelString__ZelJsonRehash(m, size + 1)) {
            ZelPair_ZelString__ZelJson pair;
            pair.first = *StrOf(name);
            Literal(&pair.second, ZEL_JSONTYPE_Null, a_);
            ZelUnorderedInsertResult_ZelString__ZelJson r = ZelUnordered_ZelString__ZelJsonInsert(m, &pair);
            if (r.iterator.node != nullptr && r.inserted) {
                ZelUnordered_ZelString__ZelJsonIteratorContentOf(&r.iterator)->second = *value;
                Literal(value, ZEL_JSONTYPE_Null, a_);
                ok = true;
            }
        }
        ZelJsonDestruct(name);
        ZelJsonDestruct(value);
        return ok;
    }

private:
    ZelAllocator *a_;
};

bool AppendEscaped(ZelString *out, const ZelString *s)
{
    static const char kHex[] = "0123456789abcdef";
    const char *p = ZelStringCStr(s);
    ZelUint n = ZelStringLength(s);
    ZelUint run = 0;
    if (ZelStringAppendChar(out, '"') == nullptr) return false;
    for (ZelUint i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        char esc = 0;
        switch (c) {
        case '\b': esc = 'b'; break;
        case '\t': esc = 't'; break;
        case '\n': esc = 'n'; break;
        case '\f': esc = 'f'; break;
        case '\r': esc = 'r'; break;
        case '"': esc = '"'; break;
        case '/': esc = '/'; break;
        case '\\': esc = '\\'; break;
        default:
            if (c >= 0x20) continue;
        }
        if (i > run && ZelStringAppendCStrLen(out, p + run, i - run) == nullptr) return false;
        run = i + 1;
        if (esc != 0) {
            char two[2] = {'\\', esc};
            if (ZelStringAppendCStrLen(out, two, 2) == nullptr) return false;
        } else {
            char six[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            if (ZelStringAppendCStrLen(out, six, 6) == nullptr) return false;
        }
    }
    if (n > run && ZelStringAppendCStrLen(out, p + run, n - run) == nullptr) return false;
    return ZelStringAppendChar(out, '"') != nullptr;
}

bool SerializeValue(const ZelJson *j, ZelString *out)
{
    switch (j->type) {
    case ZEL_JSONTYPE_Object: {
        if (ZelStringAppendChar(out, '{') == nullptr) return false;
        const Map *m = MapOf(j);
        bool first = true;
        ZelUnorderedIterator_ZelString__ZelJson end = ZelUnordered_ZelString__ZelJsonEnd(m);
        for (ZelUnorderedIterator_ZelString__ZelJson it = ZelUnordered_ZelString__ZelJsonBegin(m); it.node != end.node;
             it = ZelUnordered_ZelString__ZelJsonIteratorNext(&it)) {
            const ZelPair_ZelString__ZelJson *pair = ZelUnordered_ZelString__ZelJsonIteratorContentOf(&it);
            if (!first && ZelStringAppendChar(out, ',') == nullptr) return false;
            first = false;
            if (!AppendEscaped(out, &pair->first) || ZelStringAppendChar(out, ':') == nullptr ||
                !SerializeValue(&pair->second, out))
                return false;
        }
        return ZelStringAppendChar(out, '}') != nullptr;
    }
    case ZEL_JSONTYPE_Array: {
        if (ZelStringAppendChar(out, '[') == nullptr) return false;
        const Vec *v = VecOf(j);
        for (const ZelJson *e = v->begin; e != v->end; ++e) {
            if (e != v->begin && ZelStringAppendChar(out, ',') == nullptr) return false;
            if (!SerializeValue(e, out)) return false;
        }
        return ZelStringAppendChar(out, ']') != nullptr;
    }
    case ZEL_JSONTYPE_String:
        return AppendEscaped(out, StrOf(j));
    case ZEL_JSONTYPE_Number:
        return ZelStringAppend(out, StrOf(j)) != nullptr;
    case ZEL_JSONTYPE_True:
        return ZelStringAppendCStr(out, "true") != nullptr;
    case ZEL_JSONTYPE_False:
        return ZelStringAppendCStr(out, "false") != nullptr;
    default:
        return ZelStringAppendCStr(out, "null") != nullptr;
    }
}

bool AddNamed(ZelJson *j, const char *name, ZelJson *value)
{
    ZelString key;
    bool ok = false;
    if (ZelStringConstructCStr(&key, name, j->allocator) != nullptr) {
        ok = ZelJsonObjectSetMember_(j, &key, value);
        ZelStringDestruct(&key);
    }
    ZelJsonDestruct(value);
    return ok;
}

} // namespace

extern "C" {

ZelJson *ZelJsonConstruct(ZelJson *json, const char *text, ZelAllocator *allocator)
{
    JsonParser parser(allocator);
    const char *p = SkipSpace(text);
    if (*p == '[') {
        return parser.Array(json, p + 1, 1) != nullptr ? json : nullptr;
    }
    if (*p == '{') {
        return parser.Object(json, p + 1, 1) != nullptr ? json : nullptr;
    }
    Report(p);
    return nullptr;
}

ZelJson *ZelJsonConstructEmptyObject(ZelJson *json, ZelAllocator *allocator)
{
    return ZelJsonConstruct(json, "{}", allocator);
}

ZelJson *ZelJsonConstructObject(ZelJson *json, ZelAllocator *allocator)
{
    auto *m = static_cast<Map *>(ZelAllocatorAllocate(allocator, sizeof(Map)));
    if (m == nullptr) return nullptr;
    if (ZelUnordered_ZelString__ZelJsonConstruct(m, ZelStringHash, 2, allocator, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, m, sizeof(Map));
        return nullptr;
    }
    json->allocator = allocator;
    json->type = ZEL_JSONTYPE_Object;
    json->payload = m;
    return json;
}

ZelJson *ZelJsonConstructArray(ZelJson *json, ZelAllocator *allocator)
{
    auto *v = static_cast<Vec *>(ZelAllocatorAllocate(allocator, sizeof(Vec)));
    if (v == nullptr) return nullptr;
    ZelVector_ZelJsonConstruct(v, allocator);
    json->allocator = allocator;
    json->type = ZEL_JSONTYPE_Array;
    json->payload = v;
    return json;
}

ZelJson *ZelJsonConstructCopy(ZelJson *json, const ZelJson *other)
{
    ZelAllocator *a = other->allocator;
    switch (other->type) {
    case ZEL_JSONTYPE_Object: {
        auto *m = static_cast<Map *>(ZelAllocatorAllocate(a, sizeof(Map)));
        if (m == nullptr) return nullptr;
        if (ZelUnordered_ZelString__ZelJsonConstructCopy(m, MapOf(other), nullptr, nullptr) == nullptr) {
            ZelAllocatorDeallocate(a, m, sizeof(Map));
            return nullptr;
        }
        json->payload = m;
        break;
    }
    case ZEL_JSONTYPE_Array: {
        auto *v = static_cast<Vec *>(ZelAllocatorAllocate(a, sizeof(Vec)));
        if (v == nullptr) return nullptr;
        if (ZelVector_ZelJsonConstructCopy(v, VecOf(other)) == nullptr) {
            ZelAllocatorDeallocate(a, v, sizeof(Vec));
            return nullptr;
        }
        json->payload = v;
        break;
    }
    case ZEL_JSONTYPE_String:
    case ZEL_JSONTYPE_Number: {
        ZelJson tmp;
        if (!MakeString(&tmp, static_cast<ZelJsonType>(other->type), ZelStringCStr(StrOf(other)),
                        ZelStringLength(StrOf(other)), a))
            return nullptr;
        json->payload = tmp.payload;
        break;
    }
    default:
        json->payload = nullptr;
        break;
    }
    json->allocator = a;
    json->type = other->type;
    return json;
}

ZelJson *ZelJsonAssign(ZelJson *json, const ZelJson *other)
{
    if (json == other) return json;
    ZelJson copy;
    if (ZelJsonConstructCopy(&copy, other) == nullptr) return nullptr;
    ZelJsonDestruct(json);
    *json = copy;
    return json;
}

void ZelJsonDestruct(ZelJson *json)
{
    ZelAllocator *a = json->allocator;
    switch (json->type) {
    case ZEL_JSONTYPE_Object:
        ZelUnordered_ZelString__ZelJsonDestruct(MapOf(json));
        ZelAllocatorDeallocate(a, json->payload, sizeof(Map));
        break;
    case ZEL_JSONTYPE_Array:
        ZelVector_ZelJsonDestruct(VecOf(json));
        ZelAllocatorDeallocate(a, json->payload, sizeof(Vec));
        break;
    case ZEL_JSONTYPE_String:
    case ZEL_JSONTYPE_Number:
        ZelStringDestruct(StrOf(json));
        ZelAllocatorDeallocate(a, json->payload, sizeof(ZelString));
        break;
    default:
        break;
    }
    json->payload = nullptr;
    json->type = ZEL_JSONTYPE_Null;
}

ZelJsonType ZelJsonGetType(const ZelJson *json) { return static_cast<ZelJsonType>(json->type); }
ZelAllocator *ZelJsonGetAllocator(const ZelJson *json) { return json->allocator; }

const ZelString *ZelJsonGetString(const ZelJson *json)
{
    return json->type == ZEL_JSONTYPE_String ? StrOf(json) : nullptr;
}

double ZelJsonGetNumber(const ZelJson *json)
{
    return json->type == ZEL_JSONTYPE_Number ? std::strtod(ZelStringCStr(StrOf(json)), nullptr) : 0.0;
}

ZelSizeT ZelJsonArrayGetSize(const ZelJson *json)
{
    return json->type == ZEL_JSONTYPE_Array ? ZelVector_ZelJsonSize(VecOf(json)) : 0;
}

ZelJson *ZelJsonArrayAt(const ZelJson *json, ZelSizeT index)
{
    return json->type == ZEL_JSONTYPE_Array ? ZelVector_ZelJsonAt(VecOf(json), index) : nullptr;
}

ZelJson *ZelJsonObjectGetMember(const ZelJson *json, const char *name)
{
    if (json->type != ZEL_JSONTYPE_Object) return nullptr;
    ZelString key;
    if (ZelStringConstructCStr(&key, name, json->allocator) == nullptr) return nullptr;
    const Map *m = MapOf(json);
    ZelUnorderedIterator_ZelString__ZelJson it = ZelUnordered_ZelString__ZelJsonFind(m, &key);
    ZelStringDestruct(&key);
    if (it.node == ZelUnordered_ZelString__ZelJsonEnd(m).node) return nullptr;
    return &ZelUnordered_ZelString__ZelJsonIteratorContentOf(&it)->second;
}

ZelBool ZelJsonObjectForEach(const ZelJson *json, ZelJsonObjectForEachFn fn, void *data)
{
    if (json->type != ZEL_JSONTYPE_Object) return true;
    const Map *m = MapOf(json);
    ZelUnorderedIterator_ZelString__ZelJson end = ZelUnordered_ZelString__ZelJsonEnd(m);
    for (ZelUnorderedIterator_ZelString__ZelJson it = ZelUnordered_ZelString__ZelJsonBegin(m); it.node != end.node;
         it = ZelUnordered_ZelString__ZelJsonIteratorNext(&it)) {
        const ZelPair_ZelString__ZelJson *pair = ZelUnordered_ZelString__ZelJsonIteratorContentOf(&it);
        if (!fn(&pair->first, &pair->second, data)) return false;
    }
    return true;
}

ZelBool ZelJsonObjectSetMember_(ZelJson *json, const ZelString *name, const ZelJson *value)
{
    if (json->type != ZEL_JSONTYPE_Object) return false;
    Map *m = MapOf(json);
    // Insertions and replacements alike first make room for one more member, so that the order
    // of the members follows one rule whichever way a name came; when the buckets cannot grow
    // the member is not stored (rather than stored out of its order).
    ZelUint size = ZelUnordered_ZelString__ZelJsonSize(m);
    if (ZelUnordered_ZelString__ZelJsonBucketCount(m) < size + 1 && !ZelUnordered_ZelString__ZelJsonRehash(m, size + 1))
        return false;
    ZelUnorderedIterator_ZelString__ZelJson found = ZelUnordered_ZelString__ZelJsonFind(m, name);
    if (found.node != ZelUnordered_ZelString__ZelJsonEnd(m).node) {
        // Replacing keeps the member in its place; the copy is made before the old value goes.
        ZelJson copy;
        if (ZelJsonConstructCopy(&copy, value) == nullptr) return false;
        ZelJson *slot = &ZelUnordered_ZelString__ZelJsonIteratorContentOf(&found)->second;
        ZelJsonDestruct(slot);
        *slot = copy;
        return true;
    }
    ZelPair_ZelString__ZelJson pair;
    pair.first = *name;
    pair.second = *value;
    ZelUnorderedInsertResult_ZelString__ZelJson r = ZelUnordered_ZelString__ZelJsonInsert(m, &pair);
    return r.iterator.node != nullptr && r.inserted;
}

ZelBool ZelJsonObjectAddMember(ZelJson *json, const char *name, const ZelJson *value)
{
    if (json->type != ZEL_JSONTYPE_Object) return false;
    ZelString key;
    if (ZelStringConstructCStr(&key, name, json->allocator) == nullptr) return false;
    bool ok = ZelJsonObjectSetMember_(json, &key, value);
    ZelStringDestruct(&key);
    return ok;
}

ZelBool ZelJsonObjectAddString(ZelJson *json, const char *name, const char *text)
{
    if (json->type != ZEL_JSONTYPE_Object) return false;
    ZelJson v;
    if (!MakeString(&v, ZEL_JSONTYPE_String, text, std::strlen(text), json->allocator)) return false;
    return AddNamed(json, name, &v);
}

ZelBool ZelJsonObjectAddInt64(ZelJson *json, const char *name, ZelInt64 value)
{
    if (json->type != ZEL_JSONTYPE_Object) return false;
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    ZelJson v;
    if (!MakeString(&v, ZEL_JSONTYPE_Number, buf, static_cast<ZelSizeT>(n), json->allocator)) return false;
    return AddNamed(json, name, &v);
}

ZelBool ZelJsonObjectAddUint64(ZelJson *json, const char *name, ZelUint64 value)
{
    if (json->type != ZEL_JSONTYPE_Object) return false;
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(value));
    ZelJson v;
    if (!MakeString(&v, ZEL_JSONTYPE_Number, buf, static_cast<ZelSizeT>(n), json->allocator)) return false;
    return AddNamed(json, name, &v);
}

ZelBool ZelJsonObjectAddBool(ZelJson *json, const char *name, ZelUint32 flag)
{
    if (json->type != ZEL_JSONTYPE_Object) return false;
    ZelJson v;
    Literal(&v, flag == 1 ? ZEL_JSONTYPE_True : ZEL_JSONTYPE_False, json->allocator);
    return AddNamed(json, name, &v);
}

ZelBool ZelJsonArrayAppend(ZelJson *json, const ZelJson *value)
{
    if (json->type != ZEL_JSONTYPE_Array) return false;
    return ZelVector_ZelJsonPushBack(VecOf(json), value);
}

ZelBool ZelJsonSerialize(const ZelJson *json, ZelString *out)
{
    return SerializeValue(json, out);
}

} // extern "C"
