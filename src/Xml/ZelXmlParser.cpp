#include "Xml/ZelXmlParser.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Utils/ZelText.h"

namespace {

// Character classes.
enum Class : ZelUint8 {
    kAmp,
    kSlash,
    kSemicolon,
    kExcl,
    kDash,
    kEquals,
    kQuestion,
    kHash,
    kColon,
    kDot,
    kApos,
    kQuot,
    kLt,
    kGt,
    kOpenBracket,
    kCloseBracket,
    kSpace,
    kDigit,
    kLetter,
    kOther,
    kClassCount
};

constexpr auto kClasses = [] {
    struct Table {
        ZelUint8 c[256];
    } t{};
    for (int i = 0; i < 256; ++i) t.c[i] = kOther;
    t.c[static_cast<unsigned char>('&')] = kAmp;
    t.c[static_cast<unsigned char>('/')] = kSlash;
    t.c[static_cast<unsigned char>(';')] = kSemicolon;
    t.c[static_cast<unsigned char>('!')] = kExcl;
    t.c[static_cast<unsigned char>('-')] = kDash;
    t.c[static_cast<unsigned char>('=')] = kEquals;
    t.c[static_cast<unsigned char>('?')] = kQuestion;
    t.c[static_cast<unsigned char>('#')] = kHash;
    t.c[static_cast<unsigned char>(':')] = kColon;
    t.c[static_cast<unsigned char>('.')] = kDot;
    t.c[static_cast<unsigned char>('\'')] = kApos;
    t.c[static_cast<unsigned char>('"')] = kQuot;
    t.c[static_cast<unsigned char>('<')] = kLt;
    t.c[static_cast<unsigned char>('>')] = kGt;
    t.c[static_cast<unsigned char>('[')] = kOpenBracket;
    t.c[static_cast<unsigned char>(']')] = kCloseBracket;
    t.c[static_cast<unsigned char>('\t')] = kSpace;
    t.c[static_cast<unsigned char>('\n')] = kSpace;
    t.c[static_cast<unsigned char>('\r')] = kSpace;
    t.c[static_cast<unsigned char>(' ')] = kSpace;
    for (int i = '0'; i <= '9'; ++i) t.c[i] = kDigit;
    for (int i = 'A'; i <= 'Z'; ++i) t.c[i] = kLetter;
    for (int i = 'a'; i <= 'z'; ++i) t.c[i] = kLetter;
    t.c[static_cast<unsigned char>('_')] = kLetter;
    return t;
}();

// Actions of the state machine.
enum Action : ZelUint8 {
    aSyntaxError,
    aNone,
    aDeliverText,
    aAppendText,
    aAppendReference,
    aResolveEntityText,
    aResolveCharRefText,
    aNameIsByte,
    aAppendPi,
    aAppendPiQuestion,
    aAppendPiQuestionByte,
    aEndPi,
    aAppendName,
    aCheckCdata,
    aAppendTextBracketByte,
    aAppendTextBracket,
    aAppendTextTwoBracketsByte,
    aAppendComment,
    aAppendCommentDashByte,
    aEndComment,
    aAppendCommentDash,
    aAppendCommentTwoDashesByte,
    aEndTag,
    aOpenElement,
    aOpenEmptyElement,
    aOpenElementEndOfStart,
    aEmptyElementEnd,
    aEndOfStartTag,
    aRememberQuote,
    aValueQuote,
    aAppendValue,
    aResolveEntityValue,
    aResolveCharRefValue,
};

struct Step {
    ZelUint8 action;
    ZelUint8 next;
};

constexpr int kStateCount = 29;
constexpr ZelUint8 kError = ZEL_XMLPARSER_STATE_ERROR;

constexpr auto kSteps = [] {
    struct Table {
        Step s[kStateCount][kClassCount];
    } t{};
    for (auto &row : t.s)
        for (auto &cell : row) cell = {aSyntaxError, kError};
    auto all = [&](int state, Step step) {
        for (auto &cell : t.s[state]) cell = step;
    };
    auto set = [&](int state, int cls, Step step) { t.s[state][cls] = step; };
    auto nameChars = [&](int state, Step step) {
        constexpr int kNameClasses[] = {kLetter, kDigit, kDash, kColon, kDot};
        for (int c : kNameClasses) t.s[state][c] = step;
    };
    // 0 text
    all(0, {aAppendText, 0});
    set(0, kAmp, {aDeliverText, 1});
    set(0, kLt, {aDeliverText, 4});
    // 1 after '&', 2 entity name, 3 character reference
    set(1, kHash, {aNone, 3});
    set(1, kLetter, {aAppendReference, 2});
    set(2, kLetter, {aAppendReference, 2});
    set(2, kDigit, {aAppendReference, 2});
    set(2, kSemicolon, {aResolveEntityText, 0});
    set(3, kLetter, {aAppendReference, 3});
    set(3, kDigit, {aAppendReference, 3});
    set(3, kSemicolon, {aResolveCharRefText, 0});
    // 4 after '<'
    set(4, kSpace, {aNone, 4});
    set(4, kExcl, {aNone, 7});
    set(4, kSlash, {aNone, 16});
    set(4, kQuestion, {aNone, 5});
    set(4, kLetter, {aNameIsByte, 19});
    // 5 processing instruction, 6 '?' inside it
    all(5, {aAppendPi, 5});
    set(5, kQuestion, {aNone, 6});
    all(6, {aAppendPiQuestionByte, 5});
    set(6, kQuestion, {aAppendPiQuestion, 6});
    set(6, kGt, {aEndPi, 0});
    // 7 after "<!", 8 section keyword
    set(7, kSpace, {aNone, 7});
    set(7, kDash, {aNone, 12});
    set(7, kOpenBracket, {aNone, 8});
    set(8, kLetter, {aAppendName, 8});
    set(8, kOpenBracket, {aCheckCdata, 9});
    // 9 CDATA, 10 one ']', 11 two ']'
    all(9, {aAppendText, 9});
    set(9, kCloseBracket, {aNone, 10});
    all(10, {aAppendTextBracketByte, 9});
    set(10, kCloseBracket, {aNone, 11});
    all(11, {aAppendTextTwoBracketsByte, 9});
    set(11, kGt, {aDeliverText, 0});
    set(11, kCloseBracket, {aAppendTextBracket, 11});
    // 12 "<!-", 13 comment, 14 one '-', 15 two '-'
    set(12, kDash, {aNone, 13});
    all(13, {aAppendComment, 13});
    set(13, kDash, {aNone, 14});
    all(14, {aAppendCommentDashByte, 13});
    set(14, kDash, {aNone, 15});
    all(15, {aAppendCommentTwoDashesByte, 13});
    set(15, kGt, {aEndComment, 0});
    set(15, kDash, {aAppendCommentDash, 15});
    // 16 after "</", 17 end-tag name, 18 after it
    set(16, kSpace, {aNone, 16});
    set(16, kLetter, {aAppendName, 17});
    nameChars(17, {aAppendName, 17});
    set(17, kSpace, {aNone, 18});
    set(17, kGt, {aEndTag, 0});
    set(18, kSpace, {aNone, 18});
    set(18, kGt, {aEndTag, 0});
    // 19 start-tag name, 20 after '/'
    nameChars(19, {aAppendName, 19});
    set(19, kSpace, {aOpenElement, 21});
    set(19, kSlash, {aOpenEmptyElement, 20});
    set(19, kGt, {aOpenElementEndOfStart, 0});
    set(20, kSpace, {aNone, 20});
    set(20, kGt, {aNone, 0});
    // 21 inside a start tag, 22 attribute name, 23 after it, 24 after '='
    set(21, kSpace, {aNone, 21});
    set(21, kLetter, {aAppendName, 22});
    set(21, kSlash, {aEmptyElementEnd, 20});
    set(21, kGt, {aEndOfStartTag, 0});
    nameChars(22, {aAppendName, 22});
    set(22, kSpace, {aNone, 23});
    set(22, kEquals, {aNone, 24});
    set(23, kSpace, {aNone, 23});
    set(23, kEquals, {aNone, 24});
    set(24, kSpace, {aNone, 24});
    set(24, kApos, {aRememberQuote, 25});
    set(24, kQuot, {aRememberQuote, 25});
    // 25 attribute value, 26 after '&' in it, 27 entity name, 28 character reference
    all(25, {aAppendValue, 25});
    set(25, kAmp, {aNone, 26});
    set(25, kApos, {aValueQuote, 25});
    set(25, kQuot, {aValueQuote, 25});
    set(26, kHash, {aNone, 28});
    set(26, kLetter, {aAppendReference, 27});
    set(27, kLetter, {aAppendReference, 27});
    set(27, kDigit, {aAppendReference, 27});
    set(27, kSemicolon, {aResolveEntityValue, 25});
    set(28, kLetter, {aAppendReference, 28});
    set(28, kDigit, {aAppendReference, 28});
    set(28, kSemicolon, {aResolveCharRefValue, 25});
    return t;
}();

// Bytes that are checked one by one (see Machine::Character): those of UTF-8 sequences of two
// bytes or more, and the control characters that XML 1.0 does not allow.
constexpr bool Checked(int byte) { return byte >= 0x80 || (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r'); }

// Bytes that the scanning loops take in bulk: text (state 0) up to '<' or '&', an attribute value
// (state 25) up to a quote or '&', and name characters (states 17, 19 and 22). Tab and line feed
// stop the text and value runs so that the position is counted per run; a checked byte stops
// them so that the state machine checks it.
enum Run : ZelUint8 { kRunText = 1, kRunValue = 2, kRunName = 4, kCheck = 8 };

constexpr auto kRuns = [] {
    struct Table {
        ZelUint8 r[256];
    } t{};
    for (int i = 0; i < 256; ++i) {
        ZelUint8 c = kClasses.c[i];
        if (Checked(i)) {
            t.r[i] = kCheck;
            continue;
        }
        if (i != '<' && i != '&' && i != '\t' && i != '\n') t.r[i] |= kRunText;
        if (i != '&' && i != '\'' && i != '"' && i != '\t' && i != '\n') t.r[i] |= kRunValue;
        if (c == kLetter || c == kDigit || c == kDash || c == kColon || c == kDot) t.r[i] |= kRunName;
    }
    return t;
}();

// Whether XML 1.0 allows the character: tab, line feed, carriage return and everything from the
// space on except the surrogates, U+FFFE and U+FFFF.
constexpr bool Allowed(ZelUint32 code)
{
    if (code < 0x20) return code == '\t' || code == '\n' || code == '\r';
    return !(code >= 0xD800 && code <= 0xDFFF) && code != 0xFFFE && code != 0xFFFF && code <= 0x10FFFF;
}

// Appends one byte within the reserved capacity without a call; grows otherwise.
inline bool Put(ZelString *s, char c)
{
    if (s->size < s->capacity) {
        s->buf[s->size++] = c;
        s->buf[s->size] = '\0';
        return true;
    }
    return ZelStringAppendChar(s, c) != nullptr;
}

// Appends within a limit: false when the limit is reached or the string cannot grow.
inline bool PutLimited(ZelString *s, char c, ZelUint limit)
{
    return s->size < limit && Put(s, c);
}

// A string with a capacity owns its block (see ZelString).
inline void Empty(ZelString *s)
{
    s->size = 0;
    if (s->capacity != 0) s->buf[0] = '\0';
}

using zel::text::SameBytes;

class Machine {
public:
    explicit Machine(ZelXmlParser *p) : p_(p) {}

    ZelUint8 Fail(const char *message)
    {
        ZelStringAssignCStr(&p_->error, "XML: ");
        ZelStringAppendCStr(&p_->error, message);
        return kError;
    }
    ZelUint8 FailWith(const char *message, const ZelString *a, const char *middle = nullptr, const ZelString *b = nullptr)
    {
        Fail(message);
        ZelStringAppend(&p_->error, a);
        if (middle != nullptr) ZelStringAppendCStr(&p_->error, middle);
        if (b != nullptr) ZelStringAppend(&p_->error, b);
        return kError;
    }
    // A byte that is checked (see Checked), or one that a UTF-8 sequence still waits for: false
    // with the error when it is not UTF-8 or not a character that XML allows. The ranges of the
    // second byte leave out overlong forms, surrogates and what lies beyond U+10FFFF.
    bool Character(ZelUint8 b)
    {
        if (p_->utf8Need != 0) {
            if (b < p_->utf8Low || b > p_->utf8High) {
                Fail("Invalid UTF-8 sequence");
                return false;
            }
            p_->utf8Code = p_->utf8Code << 6 | (b & 0x3Fu);
            p_->utf8Low = 0x80;
            p_->utf8High = 0xBF;
            if (--p_->utf8Need == 0 && !Allowed(p_->utf8Code)) {
                Fail("Invalid character");
                return false;
            }
            return true;
        }
        if (b < 0x80) {
            Fail("Invalid character");
            return false;
        }
        struct Lead {
            ZelUint8 first, last, need, low, high;
        };
        static constexpr Lead kLeads[] = {
            {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF},
            {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF},
            {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
        };
        for (const Lead &l : kLeads) {
            if (b < l.first || b > l.last) continue;
            p_->utf8Need = l.need;
            p_->utf8Low = l.low;
            p_->utf8High = l.high;
            p_->utf8Code = b & (0x7Fu >> (l.need + 1));
            return true;
        }
        Fail("Invalid UTF-8 sequence");
        return false;
    }

    // A callback refused: the error names it unless one is set already.
    ZelUint8 Refused()
    {
        if (p_->error.size == 0) return Fail("Semantic error");
        return kError;
    }

    bool DeliverText()
    {
        // No text, and an owner that does nothing with none at present: no call (and nothing to
        // empty: an empty text keeps its zero byte).
        if (p_->text.size == 0 && p_->quietWord != nullptr && *p_->quietWord == p_->quietValue) return true;
        bool ok = p_->characterData == nullptr || p_->characterData(p_, &p_->text);
        Empty(&p_->text);
        return ok;
    }
    // Appends to the text, delivering a full chunk first.
    ZelUint8 AppendText(char c, ZelUint8 next)
    {
        if (p_->text.size >= ZEL_XMLPARSER_TEXT_CHUNK && !DeliverText()) return Refused();
        if (!Put(&p_->text, c)) return Fail("Unable to add content possibly due to memory exhaustion");
        return next;
    }
    ZelUint8 AppendText2(char a, char b, ZelUint8 next)
    {
        if (AppendText(a, next) == kError) return kError;
        return AppendText(b, next);
    }

    ZelUint8 AppendReference(char c, ZelUint8 next)
    {
        if (!PutLimited(&p_->referenceName, c, ZEL_XMLPARSER_MAX_REFERENCE))
            return Fail("Maximum reference name length exceeded");
        return next;
    }
    ZelUint8 AppendName(char c, ZelUint8 next)
    {
        if (!PutLimited(&p_->name, c, ZEL_XMLPARSER_MAX_NAME)) return Fail("Maximum name length exceeded");
        return next;
    }
    ZelUint8 AppendValue(char c, ZelUint8 next)
    {
        if (!PutLimited(&p_->attributeValue, c, ZEL_XMLPARSER_MAX_ATTRIBUTE_VALUE))
            return Fail("Maximum attribute value length exceeded");
        return next;
    }
    // Comments and processing instructions are skipped; what lies beyond their limit is
    // dropped since nothing of it is ever handed on.
    ZelUint8 AppendComment(char c, ZelUint8 next)
    {
        if (p_->comment.size >= ZEL_XMLPARSER_MAX_COMMENT) return next;
        if (!Put(&p_->comment, c)) return Fail("Maximum comment length exceeded");
        return next;
    }
    ZelUint8 AppendPi(char c, ZelUint8 next)
    {
        if (p_->processingInstruction.size >= ZEL_XMLPARSER_MAX_PI) return next;
        if (!Put(&p_->processingInstruction, c)) return Fail("Maximum processing instruction length exceeded");
        return next;
    }

    ZelUint8 EndPi()
    {
        const ZelString *pi = &p_->processingInstruction;
        bool found = false;
        for (ZelUint i = 0; i < pi->size && !found; ++i) {
            char c = pi->buf[i];
            found = c == ' ' || c == '\t' || c == '\n';
        }
        Empty(&p_->processingInstruction);
        if (!found) return Fail("Invalid Processing Instruction");
        return 0;
    }

    // Appends a resolved character to the text or to the attribute value.
    ZelUint8 AppendResolved(const char *bytes, ZelUint n, bool inValue, ZelUint8 next)
    {
        for (ZelUint i = 0; i < n; ++i) {
            if (inValue) {
                if (!PutLimited(&p_->attributeValue, bytes[i], ZEL_XMLPARSER_MAX_ATTRIBUTE_VALUE))
                    return Fail("Maximum attribute length exceeded");
            } else if (AppendText(bytes[i], next) == kError) {
                return kError;
            }
        }
        return next;
    }

    ZelUint8 ResolveEntity(bool inValue, ZelUint8 next)
    {
        // Compared by length first: every reference in text asks.
        static constexpr struct {
            const char *name;
            ZelUint length;
            char c;
        } kEntities[] = {{"amp", 3, '&'}, {"lt", 2, '<'}, {"gt", 2, '>'}, {"apos", 4, '\''}, {"quot", 4, '"'}};
        const ZelString *r = &p_->referenceName;
        for (const auto &e : kEntities) {
            if (r->size == e.length && std::memcmp(r->buf, e.name, e.length) == 0) {
                Empty(&p_->referenceName);
                return AppendResolved(&e.c, 1, inValue, next);
            }
        }
        FailWith("Unknown entity reference ", &p_->referenceName);
        Empty(&p_->referenceName);
        return kError;
    }

    ZelUint8 ResolveCharRef(bool inValue, ZelUint8 next)
    {
        const char *s = p_->referenceName.buf != nullptr ? p_->referenceName.buf : "";
        ZelUint n = p_->referenceName.size;
        ZelUint i = 0;
        ZelUint base = 10;
        if (n > 0 && s[0] == 'x') {
            base = 16;
            i = 1;
        }
        ZelUint32 code = 0;
        bool ok = true;
        for (; i < n; ++i) {
            const int value = zel::text::HexValue(s[i]);
            if (value < 0 || static_cast<ZelUint>(value) >= base) {
                ok = false;
                break;
            }
            const ZelUint digit = static_cast<ZelUint>(value);
            code = code * base + digit;
            if (code > 0x10FFFF) {
                ok = false;
                break;
            }
        }
        Empty(&p_->referenceName);
        // A reference stands for a character: one that XML does not allow (NUL, most control
        // characters, a surrogate) is refused like the character itself.
        if (!ok || !Allowed(code)) return Fail("Invalid Character Reference");
        char bytes[4];
        ZelUint len = 0;
        if (code < 0x80) {
            bytes[0] = static_cast<char>(code);
            len = 1;
        } else if (code < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (code >> 6));
            bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
            len = 2;
        } else if (code < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (code >> 12));
            bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
            len = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | (code >> 18));
            bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
            len = 4;
        }
        return AppendResolved(bytes, len, inValue, next);
    }

    // The innermost open element's name, viewed in the stack's buffer (valid until the next
    // push: a reset keeps the buffer).
    ZelString TopName() const
    {
        const ZelUint32 start = p_->stackStarts[p_->stackDepth - 1];
        ZelString view;
        view.allocator = p_->stackNames.allocator; // a copy of the name takes it
        view.buf = p_->stackNames.buf + start;
        view.size = p_->stackNames.size - start - 1;
        view.capacity = 0;
        return view;
    }
    bool PushName(const ZelString *name)
    {
        static const char kEnd[1] = {'\0'};
        if (p_->stackDepth >= ZEL_XMLPARSER_MAX_DEPTH) return false;
        ZelString *names = &p_->stackNames;
        const ZelUint start = names->size;
        // Within the reserved room the name and its zero byte are copied without a call: in
        // blocks of sixteen where both buffers hold the last block whole (what a block copies past
        // the name lies in the two buffers and is not part of either's text).
        if (names->capacity - start > name->size) {
            const ZelUint blocks = (name->size + 15) / 16 * 16;
#ifdef __SSE2__
            if (blocks <= name->capacity + 1 && blocks <= names->capacity + 1 - start) {
                for (ZelUint k = 0; k < blocks; k += 16)
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(names->buf + start + k),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(name->buf + k)));
            } else
#endif
                std::memcpy(names->buf + start, name->buf, name->size);
            names->size = start + name->size + 1;
            names->buf[start + name->size] = '\0';
            names->buf[names->size] = '\0';
            p_->stackStarts[p_->stackDepth++] = start;
            return true;
        }
        if (ZelStringAppendCStrLen(&p_->stackNames, ZelStringCStr(name), name->size) == nullptr ||
            ZelStringAppendCStrLen(&p_->stackNames, kEnd, 1) == nullptr) {
            ZelStringEraseN(&p_->stackNames, start, ZEL_NPOS);
            return false;
        }
        p_->stackStarts[p_->stackDepth++] = start;
        return true;
    }
    void PopName()
    {
        if (p_->stackDepth == 0) return; // a callback may have reset
        const ZelUint start = p_->stackStarts[--p_->stackDepth];
        p_->stackNames.size = start;
        p_->stackNames.buf[start] = '\0';
    }

    ZelUint8 EndTag()
    {
        ZelUint8 next = 0;
        if (p_->stackDepth == 0) {
            next = FailWith("No End-Tag expected, but found End-Tag ", &p_->name);
        } else if (const ZelString top = TopName(); top.size != p_->name.size || !SameBytes(top.buf, p_->name.buf, top.size)) {
            next = FailWith("Expecting End-Tag ", &top, ", but found End-Tag ", &p_->name);
        } else {
            bool ok = p_->endElement == nullptr || p_->endElement(p_, &p_->name);
            PopName();
            if (!ok) next = Refused();
        }
        Empty(&p_->name);
        return next;
    }

    // The end tag of the innermost open element, its name already found equal to the element's
    // (top, the stack's view of it): announced with that view, the element closed.
    ZelUint8 EndOpenElement(const ZelString *top)
    {
        const bool ok = p_->endElement == nullptr || p_->endElement(p_, top);
        PopName();
        return ok ? 0 : Refused();
    }

    // Pushes the name and announces the start tag; `then` says what follows at once.
    // One function for each `then`, so that each start tag's form tests only what it calls.
    // Out of line: most start tags are announced from the stack (OpenStacked), and this path
    // inline would grow the tag loop by about 2 KB.
    enum class Then { Attributes, Close, Empty };
    template <Then then> [[gnu::noinline]] ZelUint8 OpenElement(ZelUint8 next)
    {
        if (!PushName(&p_->name)) return Fail("Maximum stack depth exceeded");
        next = OpenStacked<then>(next);
        Empty(&p_->name);
        return next;
    }
    // The same for a start tag whose name is on the element stack already (see StackedName).
    template <Then then> [[gnu::noinline]] ZelUint8 OpenStacked(ZelUint8 next)
    {
        const ZelString top = TopName();
        const ZelString *name = &top;
        const ZelUint32 resets = p_->resets; // after a reset by a callback, the name is gone
        bool ok = p_->startElement == nullptr || p_->startElement(p_, name);
        if (ok && then != Then::Attributes && p_->resets == resets)
            ok = p_->endOfStartElement == nullptr || p_->endOfStartElement(p_, name);
        if (ok && then == Then::Empty && p_->resets == resets)
            ok = p_->endElement == nullptr || p_->endElement(p_, name);
        if (then == Then::Empty) PopName();
        return ok ? next : Refused();
    }
    ZelUint8 CloseStartTag(bool empty, ZelUint8 next)
    {
        if (p_->stackDepth == 0) return Fail("Syntax error");
        const ZelString top = TopName();
        const ZelString *name = &top;
        const ZelUint32 resets = p_->resets;
        bool ok = p_->endOfStartElement == nullptr || p_->endOfStartElement(p_, name);
        if (ok && empty && p_->resets == resets) ok = p_->endElement == nullptr || p_->endElement(p_, name);
        if (empty) PopName();
        return ok ? next : Refused();
    }

    ZelUint8 ValueQuote(char c)
    {
        if (static_cast<ZelUint8>(c) != p_->quote) return AppendValue(c, 25);
        bool ok = p_->attribute == nullptr || p_->attribute(p_, &p_->name, &p_->attributeValue);
        Empty(&p_->name);
        Empty(&p_->attributeValue);
        return ok ? 21 : Refused();
    }

    ZelUint8 Act(Step step, char c)
    {
        switch (step.action) {
        case aSyntaxError:
            return Fail("Syntax error");
        case aNone:
            return step.next;
        case aDeliverText:
            return DeliverText() ? step.next : Refused();
        case aAppendText:
            return AppendText(c, step.next);
        case aAppendReference:
            return AppendReference(c, step.next);
        case aResolveEntityText:
            return ResolveEntity(false, step.next);
        case aResolveCharRefText:
            return ResolveCharRef(false, step.next);
        case aNameIsByte:
            if (ZelStringAssignChar(&p_->name, c) == nullptr) return Fail("Maximum name length exceeded");
            return step.next;
        case aAppendPi:
            return AppendPi(c, step.next);
        case aAppendPiQuestion:
            return AppendPi('?', step.next);
        case aAppendPiQuestionByte:
            if (AppendPi('?', step.next) == kError) return kError;
            return AppendPi(c, step.next);
        case aEndPi:
            return EndPi();
        case aAppendName:
            return AppendName(c, step.next);
        case aCheckCdata: {
            bool cdata = ZelStringEqualCStr(&p_->name, "CDATA");
            Empty(&p_->name);
            return cdata ? step.next : Fail("Syntax Error");
        }
        case aAppendTextBracketByte:
            return AppendText2(']', c, step.next);
        case aAppendTextBracket:
            return AppendText(']', step.next);
        case aAppendTextTwoBracketsByte:
            if (AppendText(']', step.next) == kError) return kError;
            return AppendText2(']', c, step.next);
        case aAppendComment:
            return AppendComment(c, step.next);
        case aAppendCommentDashByte:
            if (AppendComment('-', step.next) == kError) return kError;
            return AppendComment(c, step.next);
        case aEndComment:
            Empty(&p_->comment);
            return step.next;
        case aAppendCommentDash:
            return AppendComment('-', step.next);
        case aAppendCommentTwoDashesByte:
            if (AppendComment('-', step.next) == kError || AppendComment('-', step.next) == kError) return kError;
            return AppendComment(c, step.next);
        case aEndTag:
            return EndTag();
        case aOpenElement:
            return OpenElement<Then::Attributes>(step.next);
        case aOpenEmptyElement:
            return OpenElement<Then::Empty>(step.next);
        case aOpenElementEndOfStart:
            return OpenElement<Then::Close>(step.next);
        case aEmptyElementEnd:
            return CloseStartTag(true, step.next);
        case aEndOfStartTag:
            return CloseStartTag(false, step.next);
        case aRememberQuote:
            p_->quote = static_cast<ZelUint8>(c);
            return step.next;
        case aValueQuote:
            return ValueQuote(c);
        case aAppendValue:
            return AppendValue(c, step.next);
        case aResolveEntityValue:
            return ResolveEntity(true, step.next);
        case aResolveCharRefValue:
            return ResolveCharRef(true, step.next);
        default:
            return Fail("Syntax error");
        }
    }

private:
    ZelXmlParser *p_;
};

inline ZelUint Narrow(ZelSizeT n) { return static_cast<ZelUint>(n); }

// How many bytes from s on (at most room) belong to a text or value run: those of runClass in
// kRuns. Such a run ends at a checked byte, a tab or line feed, or one of the three stop bytes
// (the run's own ends: '<' and '&' in text; '&' and the quotes in a value), so sixteen bytes at a
// time are tested for exactly these. The run is copied to `to` as it is scanned, which holds
// room bytes: a block of sixteen is stored whole, and what it stores past the run is not part of
// it.
inline ZelSizeT RunCopy(const ZelUint8 *s, ZelSizeT room, char *to, ZelUint8 runClass, char stopA, char stopB,
                        char stopC)
{
    ZelSizeT k = 0;
#ifdef __SSE2__
    // Signed bytes below the space are the control characters and every byte from 0x80 on; the
    // carriage return alone among them is part of a run.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i a = _mm_set1_epi8(stopA);
    const __m128i b = _mm_set1_epi8(stopB);
    const __m128i c = _mm_set1_epi8(stopC);
    while (room - k >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + k));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + k), v);
        __m128i stop = _mm_andnot_si128(_mm_cmpeq_epi8(v, cr), _mm_cmplt_epi8(v, space));
        stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_or_si128(_mm_cmpeq_epi8(v, b), _mm_cmpeq_epi8(v, c))));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (mask != 0) return k + static_cast<ZelSizeT>(__builtin_ctz(mask));
        k += 16;
    }
#else
    (void)stopA;
    (void)stopB;
    (void)stopC;
#endif
    for (; k < room && (kRuns.r[s[k]] & runClass); ++k) to[k] = static_cast<char>(s[k]);
    return k;
}

#ifdef __SSE2__
// The name characters among sixteen bytes (as kRunName has them): letters and '_', digits, '-',
// '.' and ':'.
inline __m128i NameBytes(__m128i v)
{
    // A range of bytes [low, low + count) moved to start at -128 is what lies below -128 + count
    // as signed bytes. Setting the 0x20 bit maps the capitals onto the small letters and nothing
    // else into them; '-', '.', '/', the digits and ':' are one range, less the '/'.
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(lower, _mm_set1_epi8(static_cast<char>(0x80 - 'a'))),
                                          _mm_set1_epi8(static_cast<char>(-128 + 26)));
    const __m128i range = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '-'))),
                                         _mm_set1_epi8(static_cast<char>(-128 + (':' - '-' + 1))));
    const __m128i other = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')), range);
    return _mm_or_si128(_mm_or_si128(letter, other), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
}
#endif

// Bytes of one class from i on, appended in bulk to out within its limit and reserved room; the
// position advances over them, counting lines and columns. A line feed or tab ends no run; nor
// does, in an attribute value (quote != 0), the quote that did not open it. Returns where the
// state machine goes on.
// Inline at each of its callers: out of line it takes a call per run and tests the run's class
// inside, where each caller has it fixed.
inline __attribute__((always_inline)) ZelSizeT ClassRun(ZelXmlParser *p, ZelString *out, ZelUint max,
                                                        ZelUint8 runClass, ZelUint8 quote,
                  const ZelUint8 *b, ZelSizeT i, ZelSizeT n)
{
    const ZelUint limit = out->capacity < max ? out->capacity : max;
    bool copied = false; // whether a copy (maybe a block store) covered the zero byte
    while (i < n && out->size < limit) {
        copied = true;
        const ZelSizeT room = n - i < limit - out->size ? n - i : limit - out->size;
        const ZelUint8 *s = b + i;
        char *to = out->buf + out->size;
        const ZelSizeT k = runClass == kRunText ? RunCopy(s, room, to, kRunText, '<', '&', '&')
                                                : RunCopy(s, room, to, kRunValue, '&', '\'', '"');
        out->size += Narrow(k);
        p->column += Narrow(k);
        i += k;
        if (k == room) continue;
        const ZelUint8 c = s[k];
        if (c == '\n') {
            ++p->line;
            p->column = 1;
        } else if (c == '\t') {
            p->column += static_cast<ZelUint>(p->tabWidth);
        } else if (quote != 0 && (c == '\'' || c == '"') && c != quote) {
            ++p->column;
        } else {
            break;
        }
        out->buf[out->size++] = static_cast<char>(c);
        ++i;
    }
    if (copied) out->buf[out->size] = '\0';
    return i;
}

// Text bytes up to '<' or '&' or the end of the current chunk.
ZelSizeT TextRun(ZelXmlParser *p, const ZelUint8 *b, ZelSizeT i, ZelSizeT n)
{
    return ClassRun(p, &p->text, ZEL_XMLPARSER_TEXT_CHUNK, kRunText, 0, b, i, n);
}

// Attribute value bytes up to '&' or the quote that opened the value (the other quote is part of
// it), within the value's limit.
ZelSizeT ValueRun(ZelXmlParser *p, const ZelUint8 *b, ZelSizeT i, ZelSizeT n)
{
    return ClassRun(p, &p->attributeValue, ZEL_XMLPARSER_MAX_ATTRIBUTE_VALUE, kRunValue, p->quote, b, i, n);
}

// Name characters, within the name's limit and reserved room.
ZelSizeT NameRun(ZelString *name, ZelUint max, ZelXmlParser *p, const ZelUint8 *b, ZelSizeT i, ZelSizeT n)
{
    const ZelUint limit = name->capacity < max ? name->capacity : max;
    if (name->size >= limit) return i;
    const ZelSizeT room = n - i < limit - name->size ? n - i : limit - name->size;
    const ZelUint8 *s = b + i;
    // Copied as scanned: names are short, a call to copy them would cost more.
    char *to = name->buf + name->size;
    ZelSizeT k = 0;
    bool open = true; // whether the byte at k may still be a name character
#ifdef __SSE2__
    // Sixteen bytes at a time while as many can be read from the input and stored in the name's
    // block (its room and the zero byte after it): all sixteen are stored, and the run is the
    // bytes before the first that is not a name character, within the name's room. What lies
    // beyond the zero byte is not part of the name.
    const ZelSizeT store = name->capacity - name->size; // the block's bytes past the name, less one
    while (k < room && n - i - k >= 16 && store - k >= 15) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + k));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + k), v);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(NameBytes(v)));
        if (mask != 0xFFFFu) {
            k += static_cast<ZelSizeT>(__builtin_ctz(~mask));
            open = false;
            break;
        }
        k += 16;
    }
    if (k > room) k = room;
#endif
    if (open)
        for (; k < room && (kRuns.r[s[k]] & kRunName); ++k) to[k] = static_cast<char>(s[k]);
    name->size += Narrow(k);
    name->buf[name->size] = '\0'; // also where no byte was taken: a block store may have covered it
    p->column += Narrow(k);
    return i + k;
}

// A start tag's name from its first byte (a letter) at s, scanned straight onto the element stack
// as the innermost open element's: taken (its length returned, the element pushed) when the name
// lies whole in the n bytes at hand within its limit, ended by ' ', '>' or '/', and the stack has
// the depth and the reserved room for it; 0 leaves the stack as it was and the name to the name's
// state, which reads the same bytes into the tokenizer's name and pushes that (and refuses what
// this leaves, with its error).
ZelSizeT StackedName(ZelXmlParser *p, const ZelUint8 *s, ZelSizeT n)
{
    ZelString *names = &p->stackNames;
    const ZelUint start = names->size;
    // The room for the longest name and the last block of sixteen stored past it: bytes stored
    // past the zero byte are not part of the stack's text.
    constexpr ZelUint kRoom = (ZEL_XMLPARSER_MAX_NAME / 16 + 1) * 16;
    if (p->stackDepth >= ZEL_XMLPARSER_MAX_DEPTH || names->capacity - start < kRoom)
        return 0;
    char *to = names->buf + start;
    ZelSizeT k = 0;
#ifdef __SSE2__
    for (;;) {
        if (n - k < 16) break;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + k));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + k), v);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(NameBytes(v)));
        if (mask != 0xFFFFu) {
            k += static_cast<ZelSizeT>(__builtin_ctz(~mask));
            goto ended;
        }
        k += 16;
        if (k > ZEL_XMLPARSER_MAX_NAME) goto refused;
    }
#endif
    for (; k < n && k <= ZEL_XMLPARSER_MAX_NAME && (kRuns.r[s[k]] & kRunName); ++k) to[k] = static_cast<char>(s[k]);
#ifdef __SSE2__
ended:
#endif
    if (k < n && k <= ZEL_XMLPARSER_MAX_NAME && (s[k] == ' ' || s[k] == '>' || s[k] == '/')) {
        to[k] = '\0';
        names->size = start + Narrow(k) + 1;
        names->buf[names->size] = '\0';
        p->stackStarts[p->stackDepth++] = start;
        return k;
    }
#ifdef __SSE2__
refused:
#endif
    to[0] = '\0';
    return 0;
}

// The name and ';' of a predefined entity reference in text, after its '&', when the run holds
// them whole: the character it stands for starts the next text (as the state machine appends
// it), and the bytes taken are returned; 0 leaves the reference to the state machine.
ZelSizeT TextEntity(ZelXmlParser *p, const ZelUint8 *s, ZelSizeT n)
{
    static constexpr struct {
        char name[6];
        ZelSizeT length;
        char c;
    } kEntities[] = {{"amp;", 4, '&'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"apos;", 5, '\''}, {"quot;", 5, '"'}};
    for (const auto &e : kEntities) {
        if (n < e.length || std::memcmp(s, e.name, e.length) != 0) continue;
        if (p->text.size != 0 || !Put(&p->text, e.c)) return 0;
        p->column += Narrow(e.length);
        return e.length;
    }
    return 0;
}

// The states of a tag that TagRun reads: after '<', after "</", an end tag's name, a start tag's
// name, after "/" of an empty tag, before an attribute's name, the name, after '=', the value.
constexpr bool InTag(ZelUint8 state)
{
    return state == 4 || state == 16 || state == 17 || state == 19 || state == 20 || state == 21 || state == 22 ||
           state == 24 || state == 25;
}

// A tag's common bytes from i on, taken in one loop instead of one pass of the byte loop each:
// its names and attribute values as runs, and the plain ASCII bytes between them (each one
// column wide), calling the handlers that the state machine would call for them. Returns where
// the byte loop goes on, with *state the state there: 0 after the tag ended, kError when a
// handler refused; a byte that is none of these is left to the state machine.
ZelSizeT TagRun(ZelXmlParser *p, Machine &m, const ZelUint8 *b, ZelSizeT i, ZelSizeT n, ZelUint8 *state)
{
    using Then = Machine::Then;
    ZelString *name = &p->name;
    ZelUint8 s = *state;
    while (i < n) {
        ZelUint8 next = s;
        const ZelUint32 resets = p->resets;
        bool handled = false; // whether a handler may have run
        // A start tag's name whole in the bytes at hand goes onto the element stack as it is
        // scanned, and the tag is announced from there (its name not copied twice).
        if (s == 4 && kClasses.c[b[i]] == kLetter && name->size == 0) {
            if (const ZelSizeT k = StackedName(p, b + i, n - i); k != 0) {
                i += k;
                p->column += Narrow(k) + 1; // the name and the byte after it
                handled = true;
                const ZelUint8 c = b[i];
                next = c == ' ' ? m.OpenStacked<Then::Attributes>(21)
                       : c == '>' ? m.OpenStacked<Then::Close>(0)
                                  : m.OpenStacked<Then::Empty>(20);
                if (next == 21 && p->resets == resets) {
                    ++i;
                    goto attributes;
                }
                goto taken;
            }
        }
        // A name's first byte, a letter, starts its run at once: the name's state takes it with
        // the bytes after it, as the state before would have taken it alone (within the same
        // room: a start tag's name starts anew).
        if ((s == 4 || s == 16 || s == 21) && kClasses.c[b[i]] == kLetter &&
            (s == 4 ? name->capacity != 0 : name->size < name->capacity && name->size < ZEL_XMLPARSER_MAX_NAME)) {
            if (s == 4) name->size = 0;
            s = s == 4 ? 19 : s == 16 ? 17 : 22;
            next = s;
        }
        // Each state takes its run first (names and values), then the byte after it.
        switch (s) {
        case 4: { // after '<': the first byte of a start tag's name, or the end tag's '/'
            const ZelUint8 c = b[i];
            if (kClasses.c[c] == kLetter && name->capacity != 0) {
                name->buf[0] = static_cast<char>(c);
                name->buf[1] = '\0';
                name->size = 1;
                next = 19;
            } else if (c == '/') {
                next = 16;
                // The end tag of the innermost open element, whole in the run and ended at once by
                // its '>', is the common case: its name is compared in place with the open
                // element's, not copied first (what the name's state would take and compare is
                // these bytes). Anything else goes through the end tag's states.
                if (p->stackDepth != 0) {
                    const ZelString top = m.TopName();
                    const ZelSizeT length = top.size;
                    if (n - i > length + 1 && b[i + 1 + length] == '>' &&
                        SameBytes(reinterpret_cast<const char *>(b + i + 1), top.buf, top.size)) {
                        i += length + 1; // the '>'
                        p->column += Narrow(length) + 2;
                        handled = true;
                        next = m.EndOpenElement(&top);
                    }
                }
            } else {
                *state = s;
                return i;
            }
            break;
        }
        case 16:   // after "</"
        case 21: { // inside a start tag, before an attribute's name
            const ZelUint8 c = b[i];
            if (kClasses.c[c] == kLetter && name->size < name->capacity && name->size < ZEL_XMLPARSER_MAX_NAME) {
                name->buf[name->size++] = static_cast<char>(c);
                name->buf[name->size] = '\0';
                next = s == 16 ? 17 : 22;
            } else if (s == 21 && c == ' ') {
                next = 21;
            } else if (s == 21 && (c == '>' || c == '/')) {
                ++p->column;
                handled = true;
                next = c == '>' ? m.CloseStartTag(false, 0) : m.CloseStartTag(true, 20);
            } else {
                *state = s;
                return i;
            }
            break;
        }
        case 17:   // an end tag's name
        case 19:   // a start tag's name
        case 22: { // an attribute's name
        name:
            i = NameRun(name, ZEL_XMLPARSER_MAX_NAME, p, b, i, n);
            if (i == n) break;
            const ZelUint8 c = b[i];
            if (s == 22 && c == '=') {
                next = 24;
                // The quote right after the '=' is taken with it, and the value's run at once
                // (the '=' and the quote a column each, as the byte loop counts them).
                if (i + 1 < n && (b[i + 1] == '\'' || b[i + 1] == '"')) {
                    p->quote = b[++i];
                    p->column += 2;
                    ++i;
                    s = next = 25;
                    if (i == n) break;
                    goto value;
                }
            } else if (s == 17 && c == '>') {
                ++p->column;
                handled = true;
                next = m.EndTag();
            } else if (s == 19 && (c == ' ' || c == '>' || c == '/')) {
                ++p->column;
                handled = true;
                next = c == ' ' ? m.OpenElement<Then::Attributes>(21)
                       : c == '>' ? m.OpenElement<Then::Close>(0)
                                  : m.OpenElement<Then::Empty>(20);
                if (next == 21 && p->resets == resets) {
                    ++i;
                    goto attributes;
                }
            } else {
                *state = s;
                return i;
            }
            break;
        }
        case 20: // after the '/' of an empty tag
            if (b[i] != '>') {
                *state = s;
                return i;
            }
            next = 0;
            break;
        case 24: { // after '='
            const ZelUint8 c = b[i];
            const ZelUint8 cls = kClasses.c[c];
            if (cls != kApos && cls != kQuot) {
                *state = s;
                return i;
            }
            p->quote = c;
            next = 25;
            break;
        }
        case 25: { // an attribute's value, then the quote that opened it
        value:
            i = ValueRun(p, b, i, n);
            if (i == n) break;
            if (b[i] != p->quote) {
                *state = s;
                return i;
            }
            ++p->column;
            handled = true;
            next = m.ValueQuote(static_cast<char>(b[i]));
            if (next != 21 || p->resets != resets) break;
            ++i;
        attributes:
            // Between a start tag's attributes (after its name, after a value's closing quote),
            // no handler having reset: the spaces are skipped here and the next attribute's name
            // or the tag's end taken at once, so that a tag's attributes stay in this one pass;
            // anything else starts over in the state before a name.
            while (i < n && b[i] == ' ') {
                ++i;
                ++p->column;
            }
            s = next = 21;
            if (i == n) break;
            if (kClasses.c[b[i]] == kLetter && name->size < name->capacity && name->size < ZEL_XMLPARSER_MAX_NAME) {
                s = next = 22;
                handled = false;
                goto name;
            }
            if (b[i] == '>' || b[i] == '/') { // the start tag's end, as the state before a name takes it
                ++p->column;
                next = b[i] == '>' ? m.CloseStartTag(false, 0) : m.CloseStartTag(true, 20);
                break;
            }
            continue;
        }
        default:
            *state = s;
            return i;
        }
    taken:
        if (i == n) break; // a run reached the end of the bytes
        if (!handled) ++p->column;
        ++i;
        s = next;
        // As in the byte loop: a reset by a callback starts a new document with the next byte.
        if (handled && p->resets != resets && s != kError) s = 0;
        if (s == kError) break;
        if (s == 0) {
            // The text after the tag and the '<' of the next one are taken here as the byte loop
            // takes them (the text's run, then its delivery), so that tags with little or no
            // text between them stay in this loop; so are the predefined entities in the text,
            // each whole in the run (the text before it delivered, its character starting the
            // next). Anything else goes back to the byte loop, in the state it would be in.
            if (i == n || (handled && p->resets != resets)) break;
            bool more = true; // whether the tag loop goes on after the text
            for (;;) {
                if (b[i] != '<') {
                    i = TextRun(p, b, i, n);
                    if (i == n || (b[i] != '<' && b[i] != '&')) {
                        more = false;
                        break;
                    }
                }
                const bool tag = b[i] == '<';
                ++p->column; // as the handler sees it
                const ZelUint32 before = p->resets;
                s = m.DeliverText() ? (tag ? 4 : 1) : m.Refused();
                ++i;
                if (p->resets != before && s != kError) s = 0;
                if (s != 1) break;
                const ZelSizeT taken = TextEntity(p, b + i, n - i);
                if (taken == 0) break; // the reference goes to the byte loop's states
                i += taken;
                s = 0;
                if (i == n) break;
            }
            if (!more || s != 4) break;
        }
    }
    *state = s;
    return i;
}

int BufferGetSpan(ZelXmlByteSource *source, const ZelUint8 **bytes, ZelSizeT *length)
{
    auto *b = reinterpret_cast<ZelXmlBufferSource *>(source);
    if (b->position < b->length) {
        *bytes = b->bytes + b->position;
        *length = b->length - b->position;
        return ZEL_XMLBYTESOURCE_BYTE;
    }
    return b->final ? ZEL_XMLBYTESOURCE_END : ZEL_XMLBYTESOURCE_WOULD_BLOCK;
}

void BufferConsume(ZelXmlByteSource *source, ZelSizeT count)
{
    reinterpret_cast<ZelXmlBufferSource *>(source)->position += count;
}

int BufferGetByte(ZelXmlByteSource *source, ZelUint8 *byte)
{
    auto *b = reinterpret_cast<ZelXmlBufferSource *>(source);
    if (b->position < b->length) {
        *byte = b->bytes[b->position++];
        return ZEL_XMLBYTESOURCE_BYTE;
    }
    return b->final ? ZEL_XMLBYTESOURCE_END : ZEL_XMLBYTESOURCE_WOULD_BLOCK;
}

} // namespace

extern "C" {

ZelXmlByteSource *ZelXmlByteSourceConstruct(ZelXmlByteSource *source, ZelXmlByteSourceGetByteFn getByte, void *data)
{
    source->getByte = getByte;
    source->data = data;
    source->getSpan = nullptr;
    source->consume = nullptr;
    return source;
}

ZelXmlBufferSource *ZelXmlBufferSourceConstruct(ZelXmlBufferSource *source, const void *bytes, ZelSizeT length,
                                                ZelBool final)
{
    ZelXmlByteSourceConstruct(&source->base, BufferGetByte, source);
    source->base.getSpan = BufferGetSpan;
    source->base.consume = BufferConsume;
    ZelXmlBufferSourceFeed(source, bytes, length, final);
    return source;
}

void ZelXmlBufferSourceFeed(ZelXmlBufferSource *source, const void *bytes, ZelSizeT length, ZelBool final)
{
    source->bytes = static_cast<const ZelUint8 *>(bytes);
    source->length = length;
    source->position = 0;
    source->final = final;
}

ZelXmlParser *ZelXmlParserConstruct(ZelXmlParser *p, ZelInt tabWidth, void *owner, ZelAllocator *allocator)
{
    std::memset(p, 0, sizeof *p);
    p->tabWidth = tabWidth;
    p->line = 1;
    p->column = 1;
    p->state = 0;
    p->owner = owner;
    struct Buffer {
        ZelString *s;
        ZelUint reserve;
    } const buffers[] = {
        {&p->error, 80},
        {&p->referenceName, 16},
        {&p->name, 64},
        {&p->text, ZEL_XMLPARSER_TEXT_CHUNK},
        {&p->attributeValue, 64},
        {&p->comment, 0},
        {&p->processingInstruction, 0},
    };
    ZelUint made = 0;
    bool ok = true;
    for (const Buffer &b : buffers) {
        if (ZelStringConstructDefault(b.s, allocator) == nullptr) {
            ok = false;
            break;
        }
        ++made;
        if (b.reserve != 0 && !ZelStringReserve(b.s, b.reserve)) {
            ok = false;
            break;
        }
    }
    bool stackMade = false;
    if (ok) {
        stackMade = ZelStringConstructDefault(&p->stackNames, allocator) != nullptr;
        ok = stackMade && ZelStringReserve(&p->stackNames, 32 * 16);
    }
    if (!ok) {
        if (stackMade) ZelStringDestruct(&p->stackNames);
        for (ZelUint i = 0; i < made; ++i) ZelStringDestruct(buffers[i].s);
        return nullptr;
    }
    return p;
}

void ZelXmlParserDestruct(ZelXmlParser *p)
{
    ZelStringDestruct(&p->error);
    ZelStringDestruct(&p->referenceName);
    ZelStringDestruct(&p->name);
    ZelStringDestruct(&p->text);
    ZelStringDestruct(&p->attributeValue);
    ZelStringDestruct(&p->comment);
    ZelStringDestruct(&p->processingInstruction);
    ZelStringDestruct(&p->stackNames);
}

void ZelXmlParserReset(ZelXmlParser *p)
{
    ++p->resets;
    p->line = 1;
    p->column = 1;
    p->state = 0;
    Empty(&p->error);
    Empty(&p->referenceName);
    Empty(&p->name);
    Empty(&p->text);
    Empty(&p->attributeValue);
    Empty(&p->comment);
    Empty(&p->processingInstruction);
    Empty(&p->stackNames);
    p->stackDepth = 0;
    p->utf8Need = 0;
}

ZelBool ZelXmlParserRun(ZelXmlParser *p, ZelXmlByteSource *source)
{
    if (p->state == kError) ZelXmlParserReset(p);
    Machine m(p);
    ZelUint8 state = p->state;
    const bool runs = source->getSpan != nullptr;
    for (;;) {
        const ZelUint8 *bytes = nullptr;
        ZelSizeT length = 0;
        ZelUint8 one = 0;
        int got;
        if (runs) {
            got = source->getSpan(source, &bytes, &length);
        } else {
            got = ZelXmlByteSourceGetByte(source, &one);
            bytes = &one;
            length = 1;
        }
        if (got == ZEL_XMLBYTESOURCE_END) {
            bool inMarkup = state != 0;
            const bool partial = p->utf8Need != 0;
            p->state = kError;
            if (p->stackDepth != 0) {
                m.Fail("Missing end-tag(s)");
                return false;
            }
            if (partial) {
                m.Fail("Invalid UTF-8 sequence");
                return false;
            }
            // Input that stops inside a tag, a reference, a comment or a section is not a
            // document, even with no element open.
            if (inMarkup) {
                m.Fail("Unexpected end of input");
                return false;
            }
            return true;
        }
        if (got != ZEL_XMLBYTESOURCE_BYTE) {
            p->state = state;
            return true;
        }
        ZelSizeT i = 0;
        bool failed = false;
        while (i < length) {
            if (runs && p->utf8Need == 0) {
                // The common states take whole runs; the state machine sees the byte that ends
                // a run, and every byte of a UTF-8 sequence that is being read.
                if (state == 0) {
                    // Between two tags there is mostly no text: no run is set up for none.
                    if (bytes[i] != '<') i = TextRun(p, bytes, i, length);
                } else if (InTag(state)) {
                    const ZelSizeT from = i;
                    i = TagRun(p, m, bytes, i, length, &state);
                    if (state == kError) {
                        failed = true;
                        break;
                    }
                    if (i != from) continue; // a whole tag or part of one: the next byte starts over
                }
                if (i == length) break;
                const ZelUint8 c = bytes[i];
                constexpr ZelUint8 kNotTaken = kError - 1;
                ZelUint8 next = kNotTaken;
                const ZelUint32 resets = p->resets;
                // The byte that ends a text run and calls the text handler.
                if (state == 0 && (c == '<' || c == '&')) {
                    ++p->column; // as the handler sees it
                    next = m.DeliverText() ? (c == '<' ? 4 : 1) : m.Refused();
                }
                if (next != kNotTaken) {
                    ++i;
                    state = next;
                    // As below: a reset by a callback starts a new document with the next byte.
                    if (p->resets != resets && state != kError) state = 0;
                    if (state == kError) {
                        failed = true;
                        break;
                    }
                    // A predefined entity after the text, whole in the run, is resolved here.
                    if (state == 1) {
                        const ZelSizeT taken = TextEntity(p, bytes + i, length - i);
                        if (taken != 0) {
                            i += taken;
                            state = 0;
                        }
                    }
                    continue;
                }
            }
            const ZelUint8 byte = bytes[i++];
            if (byte == '\t') {
                p->column += static_cast<ZelUint>(p->tabWidth);
            } else if (byte == '\n') {
                ++p->line;
                p->column = 1;
            } else {
                ++p->column;
            }
            if (((kRuns.r[byte] & kCheck) != 0 || p->utf8Need != 0) && !m.Character(byte)) {
                failed = true;
                break;
            }
            Step step = kSteps.s[state][kClasses.c[byte]];
            // Plain text is the common case: appended here without the dispatch.
            if (step.action == aAppendText && p->text.size < p->text.capacity &&
                p->text.size < ZEL_XMLPARSER_TEXT_CHUNK) {
                p->text.buf[p->text.size++] = static_cast<char>(byte);
                p->text.buf[p->text.size] = '\0';
                continue;
            }
            ZelUint32 resets = p->resets;
            state = m.Act(step, static_cast<char>(byte));
            // A callback that reset the tokenizer (a stream restarting) starts a new document with
            // the next byte.
            if (p->resets != resets && state != kError) state = 0;
            if (state == kError) {
                failed = true;
                break;
            }
        }
        if (runs) source->consume(source, i);
        if (failed) {
            p->state = kError;
            return false;
        }
    }
}

const ZelString *ZelXmlParserGetError(const ZelXmlParser *p) { return &p->error; }

void ZelXmlParserSetQuietEmptyText(ZelXmlParser *p, const ZelUint32 *word, ZelUint32 value)
{
    p->quietWord = word;
    p->quietValue = value;
}

ZelXmlParserStartElementHandler ZelXmlParserSetStartElementHandler(ZelXmlParser *p, ZelXmlParserStartElementHandler h)
{
    auto old = p->startElement;
    p->startElement = h;
    return old;
}

ZelXmlParserEndOfStartElementHandler ZelXmlParserSetEndOfStartElementHandler(ZelXmlParser *p,
                                                                             ZelXmlParserEndOfStartElementHandler h)
{
    auto old = p->endOfStartElement;
    p->endOfStartElement = h;
    return old;
}

ZelXmlParserEndElementHandler ZelXmlParserSetEndElementHandler(ZelXmlParser *p, ZelXmlParserEndElementHandler h)
{
    auto old = p->endElement;
    p->endElement = h;
    return old;
}

ZelXmlParserAttributeHandler ZelXmlParserSetAttributeHandler(ZelXmlParser *p, ZelXmlParserAttributeHandler h)
{
    auto old = p->attribute;
    p->attribute = h;
    return old;
}

ZelXmlParserCharacterDataHandler ZelXmlParserSetCharacterDataHandler(ZelXmlParser *p, ZelXmlParserCharacterDataHandler h)
{
    auto old = p->characterData;
    p->characterData = h;
    return old;
}

} // extern "C"
