#include "ProtocolStack/ZelPacketLog.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlParser.h"

namespace zel::stack {
namespace {

constexpr char kRedacted[] = "[redacted]";
constexpr char kSaslNamespace[] = "urn:ietf:params:xml:ns:xmpp-sasl";

// Values of sensitive names are left out of logged packets: attributes and elements whose local
// name holds one of these words (any case). "pwd" is the ICE password of a Jingle transport,
// "handshake" the component's proof of its secret.
bool SensitiveName(std::string_view name)
{
    std::string n;
    for (char c : name) n += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char *w : {"password", "passwd", "pwd", "token", "secret", "key", "pin", "credential", "handshake"}) {
        if (n.find(w) != std::string::npos) return true;
    }
    return false;
}

std::string_view LocalName(std::string_view qualified)
{
    const std::size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::string_view PrefixOf(std::string_view qualified)
{
    const std::size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
}

bool Blank(std::string_view s)
{
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string_view View(const ZelString *s) { return std::string_view(ZelStringCStr(s), ZelStringLength(s)); }

// The packet is read by the library's own tokenizer, one byte at a time so that each callback
// knows where in the text it stands. What is left out is decided on what the tokenizer reads, so
// that no markup (CDATA, comments, references, blanks around '=', either quote, prefixes) carries a
// secret past it: the value of an attribute with a sensitive name; the content of an element with
// a sensitive name, or of one of the SASL exchange (RFC 6120: every text there is a credential or a
// proof), as each run between its child elements; comments and processing instructions that speak
// of a secret. Text that does not read as XML (a stream's closing tag aside) is left out from where
// the tokenizer stopped: what it holds cannot be told.
class Redactor {
public:
    Redactor(const char *text, std::size_t length) : text_(text, length) {}

    std::string Run()
    {
        ZelXmlParser parser;
        if (ZelXmlParserConstruct(&parser, 1, this, ZelAllocatorGetDefault()) == nullptr)
            return text_.empty() ? std::string() : std::string(kRedacted);
        ZelXmlParserSetStartElementHandler(&parser, Start);
        ZelXmlParserSetAttributeHandler(&parser, Attribute);
        ZelXmlParserSetEndOfStartElementHandler(&parser, EndOfStart);
        ZelXmlParserSetEndElementHandler(&parser, End);
        ZelXmlByteSource source;
        ZelXmlByteSourceConstruct(&source, NextByte, this);
        for (;;) {
            if (ZelXmlParserRun(&parser, &source)) {
                Tail(parser);
                break;
            }
            // A closing tag with no element open (the end of a stream): shown, and the text
            // after it read afresh.
            const std::string_view error = View(ZelXmlParserGetError(&parser));
            if (frames_.empty() && error.rfind("XML: No End-Tag expected", 0) == 0) {
                CloseGap(text_.rfind('<', at_ - 1));
                gapStart_ = clean_ = at_;
                continue; // the next run starts a new document
            }
            spans_.emplace_back(clean_, text_.size());
            break;
        }
        ZelXmlParserDestruct(&parser);
        return Assemble();
    }

private:
    struct Frame {
        std::string name; // as written, prefix included
        std::vector<std::pair<std::string, std::string>> namespaces; // prefix ("" the default), name
        bool marked = false; // its content is left out
    };

    static Redactor *Of(ZelXmlParser *p) { return static_cast<Redactor *>(ZelXmlParserGetOwner(p)); }

    static int NextByte(ZelXmlByteSource *source, ZelUint8 *byte)
    {
        Redactor *r = static_cast<Redactor *>(source->data);
        if (r->at_ == r->text_.size()) return ZEL_XMLBYTESOURCE_WOULD_BLOCK;
        *byte = static_cast<ZelUint8>(r->text_[r->at_++]);
        return ZEL_XMLBYTESOURCE_BYTE;
    }

    // After the start tag's name (a blank, '/' or '>').
    static ZelBool Start(ZelXmlParser *p, const ZelString *name)
    {
        Redactor *r = Of(p);
        const std::size_t b = r->at_ - 1;
        r->CloseGap(r->text_.rfind('<', b));
        r->frames_.push_back(Frame{std::string(View(name)), {}, false});
        r->clean_ = b;
        return true;
    }

    // At the value's closing quote: the value lies after the opening one, which it cannot hold.
    static ZelBool Attribute(ZelXmlParser *p, const ZelString *name, const ZelString *value)
    {
        Redactor *r = Of(p);
        const std::size_t b = r->at_ - 1;
        const std::size_t open = r->text_.rfind(r->text_[b], b - 1);
        const std::string_view n = View(name);
        if (SensitiveName(LocalName(n))) r->spans_.emplace_back(open + 1, b);
        if (!r->frames_.empty()) {
            if (n == "xmlns")
                r->frames_.back().namespaces.emplace_back(std::string(), std::string(View(value)));
            else if (n.rfind("xmlns:", 0) == 0)
                r->frames_.back().namespaces.emplace_back(std::string(n.substr(6)), std::string(View(value)));
        }
        r->clean_ = b + 1;
        return true;
    }

    // At the start tag's '>' (or its '/' for an empty element): its namespaces are known.
    static ZelBool EndOfStart(ZelXmlParser *p, const ZelString *)
    {
        Redactor *r = Of(p);
        const std::size_t b = r->at_ - 1;
        if (!r->frames_.empty()) r->frames_.back().marked = r->Secret();
        r->gapStart_ = r->clean_ = b + 1;
        return true;
    }

    // At the end tag's '>', or at the '/' of an empty element.
    static ZelBool End(ZelXmlParser *p, const ZelString *)
    {
        Redactor *r = Of(p);
        const std::size_t b = r->at_ - 1;
        if (r->text_[b] == '>') {
            r->CloseGap(r->text_.rfind('<', b));
            if (!r->frames_.empty()) r->frames_.pop_back();
            r->gapStart_ = r->clean_ = b + 1;
            return true;
        }
        if (!r->frames_.empty()) r->frames_.pop_back();
        // The parent's content goes on after the '>' that the tokenizer is still to read.
        std::size_t after = b + 1;
        while (after < r->text_.size() && Blank(r->text_.substr(after, 1))) ++after;
        r->gapStart_ = r->clean_ = after < r->text_.size() && r->text_[after] == '>' ? after + 1 : b + 1;
        return true;
    }

    // The namespace the prefix stands for where the innermost element stands; false when this
    // text does not declare it (the stream's header did, or nothing).
    bool Resolve(std::string_view prefix, std::string *name) const
    {
        for (auto f = frames_.rbegin(); f != frames_.rend(); ++f)
            for (const auto &d : f->namespaces)
                if (d.first == prefix) {
                    *name = d.second;
                    return true;
                }
        return false;
    }

    // Whether the content of the element just started is left out.
    bool Secret() const
    {
        const std::string_view name = frames_.back().name, local = LocalName(name), prefix = PrefixOf(name);
        if (SensitiveName(local)) return true;
        std::string ns;
        if (!Resolve(prefix, &ns)) {
            // A prefix that only the stream's header declared may stand for SASL: its payloads are
            // left out all the same.
            return !prefix.empty() && (local == "auth" || local == "challenge" || local == "response" || local == "success");
        }
        // The offered mechanisms and a failure's explanation hold no secret.
        return ns == kSaslNamespace && local != "mechanisms" && local != "mechanism" && local != "text";
    }

    // The innermost element's content from gapStart_ to `end` (a tag's '<' or the text's end):
    // left out as a whole when the element's content is secret and holds more than blanks;
    // otherwise only the comments and processing instructions in it that speak of a secret.
    void CloseGap(std::size_t end)
    {
        if (end == std::string_view::npos || end <= gapStart_) return;
        const bool marked = !frames_.empty() && frames_.back().marked;
        if (marked) {
            if (!Blank(text_.substr(gapStart_, end - gapStart_))) spans_.emplace_back(gapStart_, end);
        } else {
            Markup(gapStart_, end);
        }
        gapStart_ = clean_ = end;
    }

    // Comments and processing instructions in text the tokenizer read as content (or that ends
    // inside one): the text of one that names a secret is left out.
    void Markup(std::size_t from, std::size_t to)
    {
        const std::string_view t = text_.substr(0, to);
        for (std::size_t i = from; i < to;) {
            const std::size_t lt = t.find('<', i);
            if (lt == std::string_view::npos) break;
            const std::string_view rest = t.substr(lt);
            if (rest.rfind("<![CDATA[", 0) == 0) {
                const std::size_t close = t.find("]]>", lt + 9);
                i = close == std::string_view::npos ? to : close + 3;
                continue;
            }
            const bool comment = rest.rfind("<!--", 0) == 0, pi = rest.rfind("<?", 0) == 0;
            if (!comment && !pi) {
                i = lt + 1;
                continue;
            }
            const std::size_t body = lt + (comment ? 4 : 2);
            std::size_t close = t.find(comment ? "-->" : "?>", body);
            if (close == std::string_view::npos) close = to;
            if (SensitiveName(t.substr(body, close - body))) spans_.emplace_back(body, close);
            i = close + (comment ? 3 : 2);
        }
    }

    // The text ended (the source has no byte more) with the tokenizer wherever it stood.
    void Tail(const ZelXmlParser &parser)
    {
        const ZelUint8 state = parser.state;
        if (state >= 25 && state <= 28) {
            // Inside an attribute value: the value so far lies after its opening quote.
            const std::size_t open = text_.rfind(static_cast<char>(parser.quote));
            if (open != std::string_view::npos && SensitiveName(LocalName(View(&parser.name))))
                spans_.emplace_back(open + 1, text_.size());
        } else if (state == 19) {
            CloseGap(text_.rfind('<')); // in the name of a start tag
        } else if (state < 19) {
            CloseGap(text_.size()); // in content, a reference, a comment, a section or an end tag
        }
    }

    std::string Assemble()
    {
        std::sort(spans_.begin(), spans_.end());
        std::string out;
        out.reserve(text_.size());
        std::size_t at = 0;
        for (std::size_t i = 0; i < spans_.size(); ++i) {
            std::size_t from = spans_[i].first, to = spans_[i].second;
            if (from < at) from = at; // overlaps what went before
            while (i + 1 < spans_.size() && spans_[i + 1].first < to) to = std::max(to, spans_[++i].second);
            if (to < from) continue;
            out.append(text_, at, from - at);
            out += kRedacted;
            at = to;
        }
        out.append(text_, at, std::string_view::npos);
        return out;
    }

    std::string_view text_;
    std::size_t at_ = 0; // bytes handed to the tokenizer
    std::vector<Frame> frames_; // the open elements, innermost last
    std::size_t gapStart_ = 0; // where the innermost element's current run of content begins
    std::size_t clean_ = 0; // what lies before is accounted for
    std::vector<std::pair<std::size_t, std::size_t>> spans_; // [from, to) shown as kRedacted
};

} // namespace

std::string Redacted(const char *text, std::size_t length)
{
    if (length == 0) return std::string();
    return Redactor(text, length).Run();
}

void LogPacket(ZelUint level, ZelInt category, const char *file, ZelUint line, const char *function, const std::string &text)
{
    // One record holds ZEL_LOG_MESSAGE_SIZE - 1 bytes of text.
    constexpr std::size_t kPiece = ZEL_LOG_MESSAGE_SIZE - 1;
    std::size_t at = 0;
    do {
        std::size_t n = std::min(kPiece, text.size() - at);
        if (at + n < text.size()) {
            // Back to the start of a UTF-8 sequence: continuation bytes are 10xxxxxx.
            std::size_t cut = n;
            while (cut > 0 && (static_cast<unsigned char>(text[at + cut]) & 0xC0u) == 0x80u) --cut;
            if (cut > 0) n = cut;
        }
        ZelLogPrintf(level, category, file, line, function, "%.*s", static_cast<int>(n), text.data() + at);
        at += n;
    } while (at < text.size());
}

} // namespace zel::stack
