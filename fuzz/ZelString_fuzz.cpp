// link: zel_base
// An operation script: the input bytes drive a sequence of edits, searches and formatted writes
// on two byte strings over an allocator that refuses the requests the input picks and has a small
// limit the input picks. After every step the strings are checked against std::string models:
// a success changes the model, a failure leaves the string exactly as it was (text, size,
// capacity, block) -- or, for a formatted or code-point assignment that had already written over
// its block, empty and terminated -- and fails only for a reason (a refusal, the limit, a bad
// position, an unencodable code point). The record's invariants are checked after every step,
// and every block must be given back, once and with its size, by the end.
#include "Utils/ZelString.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ZelFuzz.h"

namespace {

constexpr std::size_t kMaxModel = 1 << 14; // keeps self-appends from doubling without end

// ---------------------------------------------------------------------------------------------
// Allocator with a ledger

struct FuzzAllocator {
    ZelAllocator base;
    std::map<const void *, std::size_t> blocks;
    bool refuse = false;   // refuse every request of the current step
    bool refused = false;  // a request was refused during the current step
    std::size_t requests = 0;
};

void *FuzzAllocate(ZelAllocator *a, ZelSizeT size)
{
    auto *f = reinterpret_cast<FuzzAllocator *>(a);
    // The string never asks beyond its limit: texts count up to maxSize bytes, plus the terminator.
    CHECK(a->maxSize == ZEL_ALLOCATOR_NO_LIMIT || size <= a->maxSize + 1);
    CHECK(size >= 1);
    ++f->requests;
    if (f->refuse) {
        f->refused = true;
        return nullptr;
    }
    void *p = std::malloc(size);
    CHECK(p != nullptr);
    f->blocks[p] = size;
    return p;
}

void FuzzDeallocate(ZelAllocator *a, void *p, ZelSizeT size)
{
    auto *f = reinterpret_cast<FuzzAllocator *>(a);
    auto it = f->blocks.find(p);
    CHECK(it != f->blocks.end());
    CHECK(it->second == size);
    f->blocks.erase(it);
    std::free(p);
}

// ---------------------------------------------------------------------------------------------
// Input

struct Input {
    const uint8_t *p;
    std::size_t n;
    bool empty() const { return n == 0; }
    uint8_t u8()
    {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    // Small counts, now and then one far beyond any text.
    ZelUint count()
    {
        const uint8_t b = u8();
        return b == 0xFF ? 0xFFFFFFFFu : b == 0xFE ? 0x80000000u : b;
    }
    // A position within the text or its end, now and then one beyond it.
    ZelUint pos(ZelUint size)
    {
        const uint8_t b = u8();
        if (b >= 0xF0) return size + 1 + (b & 0x0F);
        return size == 0 ? 0 : b % (size + 1);
    }
    std::string bytes(std::size_t maxLen)
    {
        std::size_t len = u8() % (maxLen + 1);
        std::string s;
        while (len-- > 0 && n > 0) s.push_back(static_cast<char>(u8()));
        return s;
    }
};

// ---------------------------------------------------------------------------------------------
// Checks

bool OwnBlock(const ZelString *x)
{
    return x->buf != nullptr && x->buf != zelStringEmptyStr_;
}

std::string Text(const ZelString *x)
{
    return std::string(ZelStringCStr(x), x->size);
}

struct Snapshot {
    std::string text;
    ZelUint size, capacity;
    const char *buf;
    explicit Snapshot(const ZelString *x) : text(Text(x)), size(x->size), capacity(x->capacity), buf(x->buf) {}
    bool operator==(const Snapshot &) const = default;
};

void CheckInvariants(const ZelString *x, const FuzzAllocator &alloc)
{
    CHECK((x->capacity == 0) == !OwnBlock(x));
    CHECK(x->size <= x->capacity);
    CHECK(ZelStringCStr(x)[x->size] == '\0');
    if (OwnBlock(x)) {
        auto it = alloc.blocks.find(x->buf);
        CHECK(it != alloc.blocks.end());
        CHECK(it->second == static_cast<std::size_t>(x->capacity) + 1);
    }
    if (alloc.base.maxSize != ZEL_ALLOCATOR_NO_LIMIT) CHECK(x->capacity <= alloc.base.maxSize);
    CHECK(zelStringEmptyStr_[0] == '\0');
}

ZelUint Pos(std::size_t p)
{
    return p == std::string::npos ? ZEL_NPOS : static_cast<ZelUint>(p);
}

void CheckReading(const ZelString *x, const std::string &m, const ZelString *y, const std::string &my, Input &in)
{
    const ZelUint start = in.count();
    const char c = static_cast<char>(in.u8());
    const std::string set = in.bytes(4);
    const std::string needle = in.bytes(3);
    CHECK(ZelStringFindChar(x, start, c) == Pos(m.find(c, start)));
    CHECK(ZelStringFindFirstNotOfChar(x, start, c) == Pos(m.find_first_not_of(c, start)));
    CHECK(ZelStringFindFirstOfCStrLen(x, start, set.data(), static_cast<ZelUint>(set.size())) ==
          Pos(m.find_first_of(set, start)));
    CHECK(ZelStringFindLastChar(x, start, c) == Pos(m.rfind(c, start)));
    CHECK(ZelStringFindLastNotOfChar(x, start, c) == Pos(m.find_last_not_of(c, start)));
    CHECK(ZelStringFindCStrLen(x, needle.data(), static_cast<ZelUint>(needle.size())) == Pos(m.find(needle)));
    CHECK(ZelStringFindCStr(x, needle.c_str()) == Pos(m.find(needle.c_str())));

    const int cmp = ZelStringCompare(x, y);
    const int ref = m.compare(my);
    CHECK((cmp > 0) - (cmp < 0) == (ref > 0) - (ref < 0));
    CHECK(ZelStringEqual(x, y) == (m == my));
    CHECK(ZelStringEqualCStrLen(x, needle.data(), static_cast<ZelUint>(needle.size())) == (m == needle));
    const int cmpC = ZelStringCompareCStr(x, needle.c_str());
    const int refC = m.compare(needle.c_str());
    CHECK((cmpC > 0) - (cmpC < 0) == (refC > 0) - (refC < 0));
    ZelUint h = 0;
    for (char b : m) h = h * 33u + static_cast<ZelUint>(static_cast<signed char>(b));
    CHECK(ZelStringHash(x) == h);
}

// UTF-8 of a code point array, or false where UTF-8 cannot carry a code point.
bool Encode(const std::vector<ZelUint> &codes, std::string *out)
{
    out->clear();
    for (ZelUint c : codes) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | c >> 6));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | c >> 12));
            out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | c >> 18));
            out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

template <class... Args>
std::string Format(const char *format, Args... args)
{
    const int n = std::snprintf(nullptr, 0, format, args...);
    CHECK(n >= 0);
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), format, args...);
    s.resize(static_cast<std::size_t>(n));
    return s;
}

// Calls `apply(format, args...)` with a format and arguments picked by the input; every format
// is a safe one whose arguments never point into the strings.
template <class Apply>
void WithFormat(Input &in, Apply apply)
{
    const uint8_t kind = in.u8() % 8;
    const std::string s = in.bytes(12);
    const std::string text(s.c_str()); // %s stops at a zero byte anyway
    const int i = static_cast<int>(in.u8()) * 1000 - 100000;
    switch (kind) {
    case 0: apply("%s", text.c_str()); break;
    case 1: apply("%d", i); break;
    case 2: apply("%.*s", static_cast<int>(in.u8() % 8), text.c_str()); break;
    case 3: apply("<%u:%x>", static_cast<unsigned>(i), static_cast<unsigned>(i)); break;
    case 4: apply("%c%c", 'a' + in.u8() % 26, 0); break; // a formatted zero byte
    case 5: apply("%.0s", text.c_str()); break;           // always empty
    case 6: apply("%%%-14s|%5d", text.c_str(), i); break;
    default: apply("%s%s%s%s", text.c_str(), text.c_str(), text.c_str(), text.c_str()); break;
    }
}

// ---------------------------------------------------------------------------------------------
// One step

enum class OnFailure { Unchanged, EmptiedIfBlock };

void Run(const uint8_t *data, std::size_t size)
{
    Input in{data, size};
    FuzzAllocator alloc;
    const uint8_t limit = in.u8();
    // Half the inputs run without a limit, the others with maxSize 0 to 95.
    const ZelSizeT maxSize = limit >= 0xA0 ? ZEL_ALLOCATOR_NO_LIMIT : limit % 96;
    ZelAllocatorConstruct(&alloc.base, FuzzAllocate, FuzzDeallocate, maxSize, nullptr);
    ZelAllocator *a = &alloc.base;

    ZelString s[2];
    std::string model[2];
    ZelStringConstructDefault(&s[0], a);
    ZelStringConstructDefault(&s[1], a);

    for (int steps = 0; !in.empty() && steps < 400; ++steps) {
        const uint8_t op = in.u8();
        const int t = (op >> 6) & 1;
        ZelString *x = &s[t];
        ZelString *y = &s[1 - t];
        std::string &m = model[t];
        const std::string &my = model[1 - t];
        alloc.refuse = (op & 0x80) != 0;
        alloc.refused = false;

        const Snapshot before(x);
        const std::size_t requestsBefore = alloc.requests;
        bool ok = true;            // the operation's result
        bool mayFail = false;      // a reason for failure other than the allocator
        std::string expected = m;  // the model after success
        OnFailure onFailure = OnFailure::Unchanged;
        // Source: the other string or the string itself.
        const bool self = (in.u8() & 1) != 0;
        const ZelString *src = self ? x : y;
        const std::string srcModel = self ? m : my;

        if (m.size() > kMaxModel || my.size() > kMaxModel) {
            // Keep the texts small: cut the long one down (never allocates).
            const char fill = '-';
            ZelString *big = m.size() > kMaxModel ? x : y;
            std::string &bm = m.size() > kMaxModel ? m : model[1 - t];
            CHECK(ZelStringResize(big, 16, &fill));
            bm.resize(16);
            CHECK(Text(big) == bm);
            continue;
        }

        switch ((op & 0x3F) % 27) {
        case 0:
            ok = ZelStringAssign(x, src) != nullptr;
            expected = srcModel;
            break;
        case 1: {
            const std::string b = in.bytes(24);
            ok = ZelStringAssignCStrLen(x, b.data(), static_cast<ZelUint>(b.size())) != nullptr;
            expected = b;
            break;
        }
        case 2: {
            const ZelUint p = in.pos(src->size), c = in.count();
            ok = ZelStringAssignSubstring(x, src, p, c) != nullptr;
            mayFail = p > srcModel.size();
            if (!mayFail) expected = srcModel.substr(p, c);
            break;
        }
        case 3: {
            const char c = static_cast<char>(in.u8());
            ok = ZelStringAssignChar(x, c) != nullptr;
            expected = std::string(1, c);
            break;
        }
        case 4:
            ok = ZelStringAppend(x, src) != nullptr;
            expected = m + srcModel;
            break;
        case 5: {
            // Bytes from the input, or a range of the string's own text.
            if (self && !m.empty()) {
                const ZelUint p = in.pos(x->size) % (x->size + 1);
                const ZelUint l = in.count() % (x->size - p + 1);
                ok = ZelStringAppendCStrLen(x, ZelStringCStr(x) + p, l) != nullptr;
                expected = m + m.substr(p, l);
            } else {
                const std::string b = in.bytes(24);
                ok = ZelStringAppendCStrLen(x, b.data(), static_cast<ZelUint>(b.size())) != nullptr;
                expected = m + b;
            }
            break;
        }
        case 6: {
            const ZelUint p = in.pos(src->size), c = in.count();
            ok = ZelStringAppendSubstring(x, src, p, c) != nullptr;
            mayFail = p > srcModel.size();
            if (!mayFail) expected = m + srcModel.substr(p, c);
            break;
        }
        case 7: {
            const char c = static_cast<char>(in.u8());
            ok = ZelStringAppendChar(x, c) != nullptr;
            expected = m + c;
            break;
        }
        case 8: {
            const ZelUint n = in.u8();
            const char c = static_cast<char>(in.u8());
            ok = ZelStringAppendN(x, n, c) != nullptr;
            expected = m + std::string(n, c);
            break;
        }
        case 9: {
            // Iterator insertion of one byte, the byte possibly one of the string's own.
            const ZelUint p = in.pos(x->size) % (x->size + 1);
            const char outside = static_cast<char>(in.u8());
            const ZelUint from = m.empty() ? 0 : in.u8() % x->size;
            const char *c = self && !m.empty() ? ZelStringCStr(x) + from : &outside;
            const char byte = *c;
            char *it = ZelStringInsert(x, ZelStringCStr(x) + p, c);
            ok = it != nullptr;
            expected = m;
            expected.insert(p, 1, byte);
            if (ok) {
                CHECK(it == ZelStringCStr(x) + p);
                CHECK(*it == byte);
            }
            break;
        }
        case 10: {
            const ZelUint p = in.pos(x->size);
            const std::string b = in.bytes(12);
            ok = ZelStringInsertCStr(x, p, b.c_str()) != nullptr;
            mayFail = p > m.size();
            if (!mayFail) expected = m.substr(0, p) + b.c_str() + m.substr(p);
            break;
        }
        case 11: {
            const ZelUint p = in.pos(x->size);
            const char c = static_cast<char>(in.u8());
            ok = ZelStringInsertChar(x, p, c) != nullptr;
            mayFail = p > m.size();
            if (!mayFail) expected = m.substr(0, p) + c + m.substr(p);
            break;
        }
        case 12: {
            const ZelUint p = in.pos(x->size), c = in.count();
            ok = ZelStringReplace(x, p, c, src) != nullptr;
            mayFail = p > m.size();
            if (!mayFail) expected = std::string(m).replace(p, c, srcModel);
            break;
        }
        case 13: {
            const ZelUint p = in.pos(x->size), c = in.count();
            const ZelUint sp = in.pos(src->size), sc = in.count();
            ok = ZelStringReplaceSubstring(x, p, c, src, sp, sc) != nullptr;
            mayFail = p > m.size() || sp > srcModel.size();
            if (!mayFail) expected = std::string(m).replace(p, c, srcModel.substr(sp, sc));
            break;
        }
        case 14: {
            const ZelUint p = in.pos(x->size), c = in.count();
            const char ch = static_cast<char>(in.u8());
            ok = ZelStringReplaceChar(x, p, c, ch) != nullptr;
            mayFail = p > m.size();
            if (!mayFail) expected = std::string(m).replace(p, c, 1, ch);
            break;
        }
        case 15: {
            if (m.empty()) break;
            const ZelUint p = in.u8() % x->size;
            char *it = ZelStringErase(x, ZelStringCStr(x) + p);
            CHECK(it == ZelStringCStr(x) + p);
            expected = std::string(m).erase(p, 1);
            break;
        }
        case 16: {
            const ZelUint p = in.pos(x->size), c = in.count();
            ok = ZelStringEraseN(x, p, c) != nullptr;
            mayFail = p > m.size();
            if (!mayFail) expected = std::string(m).erase(p, c);
            break;
        }
        case 17: {
            const ZelUint first = in.pos(x->size) % (x->size + 1);
            const ZelUint last = first + in.count() % (x->size - first + 1);
            char *it = ZelStringEraseRange(x, ZelStringCStr(x) + first, ZelStringCStr(x) + last);
            CHECK(it == ZelStringCStr(x) + first);
            expected = std::string(m).erase(first, last - first);
            break;
        }
        case 18: {
            // Huge requests only under a limit, where they are refused before any allocation.
            const bool huge = in.u8() == 0xFF && maxSize != ZEL_ALLOCATOR_NO_LIMIT;
            const ZelUint n = huge ? in.count() : in.u8();
            ok = ZelStringReserve(x, n);
            if (ok) CHECK(x->capacity >= n && (n > 0 || !m.empty() || x->buf == nullptr));
            mayFail = n > maxSize;
            break;
        }
        case 19: {
            const ZelUint n = in.u8();
            const char fill = static_cast<char>(in.u8());
            ok = ZelStringResize(x, n, &fill);
            expected = std::string(m);
            expected.resize(n, fill);
            break;
        }
        case 20:
            WithFormat(in, [&](const char *format, auto... args) {
                ok = ZelStringAppendFormatted(x, format, args...) != nullptr;
                expected = m + Format(format, args...);
            });
            break;
        case 21:
            WithFormat(in, [&](const char *format, auto... args) {
                ok = ZelStringAssignFormatted(x, format, args...) != nullptr;
                expected = Format(format, args...);
            });
            onFailure = OnFailure::EmptiedIfBlock;
            break;
        case 22: {
            const ZelUint p = in.pos(x->size);
            WithFormat(in, [&](const char *format, auto... args) {
                ok = ZelStringInsertFormatted(x, p, format, args...) != nullptr;
                mayFail = p > m.size();
                if (!mayFail) expected = m.substr(0, p) + Format(format, args...) + m.substr(p);
            });
            break;
        }
        case 23: {
            std::vector<ZelUint> codes;
            for (std::size_t k = in.u8() % 16; k > 0; --k) {
                const ZelUint c = (static_cast<ZelUint>(in.u8()) << 13 | static_cast<ZelUint>(in.u8()) << 5) % 0x110400;
                if (c == 0) break;
                codes.push_back(c);
            }
            std::vector<ZelUint> terminated = codes;
            terminated.push_back(0);
            ok = ZelStringAssignUcs4(x, terminated.data()) != nullptr;
            mayFail = !Encode(codes, &expected);
            onFailure = OnFailure::EmptiedIfBlock;
            break;
        }
        case 24:
            CHECK(ZelStringSwap(x, y));
            std::swap(model[0], model[1]);
            expected = m; // after the swap, m is the other model: checked below through both
            break;
        case 25: {
            // Construct afresh: the record is destructed and built by one of the constructions.
            ZelStringDestruct(x);
            CHECK(x->allocator == nullptr && x->buf == nullptr && x->size == 0 && x->capacity == 0);
            ZelString *r = nullptr;
            switch (in.u8() % 4) {
            case 0: {
                const std::string b = in.bytes(24);
                r = ZelStringConstructCStrLen(x, b.data(), static_cast<ZelUint>(b.size()), a);
                expected = b;
                break;
            }
            case 1:
                r = ZelStringConstructCopy(x, y);
                expected = my;
                break;
            case 2: {
                const ZelUint p = in.pos(y->size), c = in.count();
                r = ZelStringConstructSubstring(x, y, p, c, a);
                mayFail = p > my.size();
                if (!mayFail) expected = my.substr(p, c);
                break;
            }
            default:
                WithFormat(in, [&](const char *format, auto... args) {
                    r = ZelStringConstructFormatted(x, a, format, args...);
                    expected = Format(format, args...);
                });
                break;
            }
            ok = r != nullptr;
            if (ok) {
                CHECK(r == x && x->allocator == a);
                CHECK(x->capacity == expected.size());
                if (expected.empty()) CHECK(x->buf == nullptr);
            } else {
                CHECK(x->allocator == nullptr && x->buf == nullptr);
                CHECK(mayFail || alloc.refused || expected.size() > maxSize);
                ZelStringConstructDefault(x, a);
            }
            m = ok ? expected : std::string();
            CheckInvariants(x, alloc);
            continue;
        }
        default:
            CheckReading(x, m, y, my, in);
            CHECK(alloc.requests == requestsBefore);
            break;
        }

        if ((op & 0x3F) % 27 == 24) {
            CHECK(Text(&s[0]) == model[0] && Text(&s[1]) == model[1]);
            CheckInvariants(&s[0], alloc);
            CheckInvariants(&s[1], alloc);
            continue;
        }

        if (ok) {
            CHECK(!mayFail);
            CHECK(expected.size() <= maxSize);
            m = expected;
        } else {
            // A failure needs a reason: a bad position or code point, a refusal, or a text the
            // limit does not allow.
            CHECK(mayFail || alloc.refused || expected.size() > maxSize);
            const Snapshot after(x);
            if (onFailure == OnFailure::EmptiedIfBlock && before.capacity != 0) {
                CHECK(after.text.empty() && after.buf == before.buf && after.capacity == before.capacity);
                m.clear();
            } else {
                CHECK(after == before);
            }
        }
        CHECK(Text(x) == m);
        CHECK(Text(y) == my);
        CheckInvariants(x, alloc);
        CheckInvariants(y, alloc);
        // At most one request per step, and none when the operation could not allocate.
        CHECK(alloc.requests - requestsBefore <= 1);
    }

    ZelStringDestruct(&s[0]);
    ZelStringDestruct(&s[1]);
    CHECK(alloc.blocks.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    Run(data, size);
    return 0;
}
