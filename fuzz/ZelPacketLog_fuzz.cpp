// link: zel_toyprotocol zel_protocolstack zel_signaling zel_transport zel_xml zel_base
// The packet log's redaction against a model of what the tokenizer reads. The input builds a
// packet from pieces (start tags with secret and plain attributes and namespace declarations,
// secrets as text, CDATA, with comments, processing instructions or references inside, end tags,
// the stream's own tags, comments, blanks and raw noise) and may cut it anywhere. Secrets are the
// only upper-case letters of the packet (noise is folded to lower case and holds no '&'), each
// made fresh from a counter so that none repeats another. The model reads the packet with the
// tokenizer over runs of bytes (the redaction reads single bytes) and gathers the content of
// every secret field as it reads it: values of attributes with a secret's name, the text of
// elements with a secret's name and of the SASL exchange, what was read of them where the packet
// stops or stops reading. No run of four or more of those upper-case letters may survive in the
// log's text, read as it is or with its references resolved and its CDATA and comment marks taken
// out. A packet that reads whole, with no secret field, no comment and no processing instruction,
// is logged byte for byte as it came.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ProtocolStack/ZelPacketLog.h"
#include "Xml/ZelXmlParser.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

constexpr char kSasl[] = "urn:ietf:params:xml:ns:xmpp-sasl";

bool Sensitive(std::string_view name)
{
    std::string n;
    for (char c : name) n += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char *w : {"password", "passwd", "pwd", "token", "secret", "key", "pin", "credential", "handshake"})
        if (n.find(w) != std::string::npos) return true;
    return false;
}

std::string_view Local(std::string_view q)
{
    const std::size_t c = q.rfind(':');
    return c == std::string_view::npos ? q : q.substr(c + 1);
}

std::string_view Prefix(std::string_view q)
{
    const std::size_t c = q.rfind(':');
    return c == std::string_view::npos ? std::string_view() : q.substr(0, c);
}

std::string_view View(const ZelString *s) { return std::string_view(ZelStringCStr(s), ZelStringLength(s)); }

// What the tokenizer reads of the packet, and the secret fields' content in it.
struct Model {
    struct Frame {
        std::string name;
        std::vector<std::pair<std::string, std::string>> ns;
        bool marked = false;
    };
    std::vector<Frame> frames;
    std::string run; // text read so far in the innermost element's current stretch of content
    std::vector<std::string> secrets;
    bool sawField = false;

    bool InMarked() const { return !frames.empty() && frames.back().marked; }
    void Flush()
    {
        if (InMarked() && !run.empty()) secrets.push_back(run);
        run.clear();
    }
    bool Resolve(std::string_view prefix, std::string *out) const
    {
        for (auto f = frames.rbegin(); f != frames.rend(); ++f)
            for (const auto &d : f->ns)
                if (d.first == prefix) {
                    *out = d.second;
                    return true;
                }
        return false;
    }
    bool Marked() const
    {
        const std::string_view q = frames.back().name, local = Local(q), prefix = Prefix(q);
        if (Sensitive(local)) return true;
        std::string ns;
        if (!Resolve(prefix, &ns))
            return !prefix.empty() && (local == "auth" || local == "challenge" || local == "response" || local == "success");
        return ns == kSasl && local != "mechanisms" && local != "mechanism" && local != "text";
    }
};

Model *Of(ZelXmlParser *p) { return static_cast<Model *>(ZelXmlParserGetOwner(p)); }

void Install(ZelXmlParser *p)
{
    ZelXmlParserSetStartElementHandler(p, [](ZelXmlParser *x, const ZelString *n) -> ZelBool {
        Model *m = Of(x);
        m->Flush();
        m->frames.push_back(Model::Frame{std::string(View(n)), {}, false});
        return true;
    });
    ZelXmlParserSetAttributeHandler(p, [](ZelXmlParser *x, const ZelString *n, const ZelString *v) -> ZelBool {
        Model *m = Of(x);
        const std::string_view name = View(n);
        if (Sensitive(Local(name))) {
            m->secrets.emplace_back(View(v));
            m->sawField = true;
        }
        if (name == "xmlns") m->frames.back().ns.emplace_back("", std::string(View(v)));
        if (name.rfind("xmlns:", 0) == 0) m->frames.back().ns.emplace_back(std::string(name.substr(6)), std::string(View(v)));
        return true;
    });
    ZelXmlParserSetEndOfStartElementHandler(p, [](ZelXmlParser *x, const ZelString *) -> ZelBool {
        Model *m = Of(x);
        m->frames.back().marked = m->Marked();
        m->sawField = m->sawField || m->frames.back().marked;
        return true;
    });
    ZelXmlParserSetEndElementHandler(p, [](ZelXmlParser *x, const ZelString *) -> ZelBool {
        Model *m = Of(x);
        m->Flush();
        m->frames.pop_back();
        return true;
    });
    ZelXmlParserSetCharacterDataHandler(p, [](ZelXmlParser *x, const ZelString *t) -> ZelBool {
        Of(x)->run.append(View(t));
        return true;
    });
}

// The log's text with its references resolved and the marks of CDATA and comments taken out.
std::string Resolved(const std::string &s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 9, "<![CDATA[") == 0) {
            i += 9;
        } else if (s.compare(i, 3, "]]>") == 0 || s.compare(i, 3, "-->") == 0) {
            i += 3;
        } else if (s.compare(i, 4, "<!--") == 0) {
            i += 4;
        } else if (s[i] == '&' && i + 2 < s.size() && s[i + 1] == '#') {
            const bool hex = s[i + 2] == 'x';
            std::size_t j = i + (hex ? 3 : 2);
            unsigned long code = 0;
            while (j < s.size() && j < i + 12 && (hex ? std::isxdigit(static_cast<unsigned char>(s[j])) : std::isdigit(static_cast<unsigned char>(s[j])))) {
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(s[j])) ? s[j] - '0' : (s[j] | 0x20) - 'a' + 10);
                ++j;
            }
            if (j < s.size() && s[j] == ';' && code < 128) {
                out += static_cast<char>(code);
                i = j + 1;
            } else {
                out += s[i++];
            }
        } else {
            out += s[i++];
        }
    }
    return out;
}

// Runs of four or more upper-case letters.
std::vector<std::string> Runs(const std::string &s)
{
    std::vector<std::string> runs;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] < 'A' || s[i] > 'Z') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < s.size() && s[j] >= 'A' && s[j] <= 'Z') ++j;
        if (j - i >= 4) runs.push_back(s.substr(i, j - i));
        i = j;
    }
    return runs;
}

class Builder {
public:
    explicit Builder(ZelFuzzReader *in) : in_(in) {}

    std::string Build()
    {
        while (in_->size != 0 && text_.size() < 4096) {
            switch (in_->Take(1) % 10) {
            case 0: Noise(); break;
            case 1:
            case 2: Open(); break;
            case 3:
            case 4: Content(); break;
            case 5: Close(); break;
            case 6: text_ += Pick({"hello &amp; bye", "a &lt; b", "x", "&#x3c;y&#62;", "<![CDATA[<z>]]>"}); break;
            case 7: text_ += Pick({"<!-- a note -->", "<!-- password=\"", "<?pi data?>", "<!-- key -->", "<?xml version='1.0'?>"}); break;
            case 8:
                text_ += Pick({"<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                               "xmlns:s='urn:ietf:params:xml:ns:xmpp-sasl' version='1.0'>",
                               "</stream:stream>", "<stream:features>", "</stream:features>"});
                break;
            default: text_ += Pick({" ", "\n", "\t", "\r\n  "}); break;
            }
        }
        if (in_->Take(1) % 4 == 0) text_.resize(in_->Take(2) % (text_.size() + 1));
        return text_;
    }

private:
    const char *Pick(std::initializer_list<const char *> list)
    {
        const std::size_t i = in_->Take(1) % list.size();
        return *(list.begin() + i);
    }
    // Raw bytes, folded so that they never spell a secret.
    void Noise()
    {
        for (std::uint32_t n = in_->Take(1) % 8; n != 0 && in_->size != 0; --n) {
            char c = static_cast<char>(in_->Take(1));
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c == '&') c = '+';
            text_ += c;
        }
    }
    std::string Secret()
    {
        std::uint32_t x = ++count_ * 2654435761u;
        std::string s;
        for (int i = 0; i < 8; ++i) {
            x = x * 1103515245u + 12345u;
            s += static_cast<char>('A' + (x >> 16) % 26);
        }
        return s;
    }
    // A secret as it may be written: some letters as references.
    std::string Encoded(const std::string &s)
    {
        const std::uint32_t mask = in_->Take(1);
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const int form = (mask >> i) & 1 ? static_cast<int>(in_->Take(1) % 2) + 1 : 0;
            if (form == 0) out += s[i];
            else if (form == 1) out += "&#" + std::to_string(static_cast<int>(s[i])) + ";";
            else out += "&#x" + std::string(1, "0123456789abcdef"[s[i] >> 4]) + "0123456789abcdef"[s[i] & 15] + ";";
        }
        return out;
    }
    const char *Blank() { return Pick({"", "", " ", "\t", "\n "}); }
    void Open()
    {
        const std::string name = Pick({"token", "access_token", "password", "t:password", "handshake", "auth", "response",
                                       "s:response", "s:auth", "challenge", "success", "mechanisms", "mechanism", "text",
                                       "failure", "iq", "query", "body", "transport", "crypto", "message", "x:pin", "packet"});
        text_ += "<" + name;
        for (std::uint32_t n = in_->Take(1) % 4; n != 0; --n) {
            const char quote = in_->Take(1) % 2 ? '\'' : '"';
            const std::string attr = Pick({"pwd", "key-params", "accesstoken", "t:pwd", "ufrag", "id", "type", "xmlns",
                                           "xmlns:s", "xmlns:t", "x:secret"});
            std::string value;
            if (attr.rfind("xmlns", 0) == 0)
                value = Pick({kSasl, "urn:ietf:params:xml:ns:xmpp&#x2d;sasl", "jabber:client", "urn:x", ""});
            else if (Sensitive(Local(attr)) || in_->Take(1) % 4 == 0)
                value = Encoded(Secret());
            else
                value = Pick({"1", "result", "uf", "a b"});
            text_ += " " + attr + Blank() + "=" + Blank() + quote + value + quote;
        }
        if (in_->Take(1) % 4 == 0) {
            text_ += std::string(Blank()) + "/>";
        } else {
            text_ += ">";
            open_.push_back(name);
        }
    }
    void Content()
    {
        const std::string secret = Secret();
        const std::size_t cut = 1 + in_->Take(1) % (secret.size() - 1);
        switch (in_->Take(1) % 6) {
        case 0: text_ += Encoded(secret); break;
        case 1: text_ += "<![CDATA[" + secret + "]]>"; break;
        case 2: text_ += secret.substr(0, cut) + "<!-- c -->" + secret.substr(cut); break;
        case 3: text_ += "<!-- c -->" + Encoded(secret); break;
        case 4: text_ += secret.substr(0, cut) + "<?p i?>" + secret.substr(cut); break;
        default: text_ += "<![CDATA[" + secret.substr(0, cut) + "]]>" + Encoded(secret.substr(cut)); break;
        }
    }
    void Close()
    {
        if (open_.empty()) return;
        text_ += "</" + open_.back() + Blank() + ">";
        open_.pop_back();
    }

    ZelFuzzReader *in_;
    std::string text_;
    std::vector<std::string> open_;
    std::uint32_t count_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZelFuzzReader in{data, size};
    const std::string packet = Builder(&in).Build();

    Model model;
    ZelXmlParser parser;
    CHECK(ZelXmlParserConstruct(&parser, 1, &model, ZelFuzzHeap()) != nullptr);
    Install(&parser);
    ZelXmlBufferSource source;
    ZelXmlBufferSourceConstruct(&source, packet.data(), packet.size(), false);
    bool whole = false;
    for (;;) {
        if (ZelXmlParserRun(&parser, &source.base)) {
            whole = parser.state == 0;
            break;
        }
        // A closing tag with no element open: read on after it, as the log does.
        if (!model.frames.empty() || View(ZelXmlParserGetError(&parser)).rfind("XML: No End-Tag expected", 0) != 0) break;
        model.run.clear();
    }
    // What was read of a field where the reading stopped.
    const ZelUint8 state = parser.state == ZEL_XMLPARSER_STATE_ERROR ? 0 : parser.state;
    if (state >= 25 && state <= 28 && Sensitive(Local(View(&parser.name)))) {
        model.secrets.emplace_back(View(&parser.attributeValue));
        model.sawField = true;
    }
    model.run.append(View(&parser.text));
    model.Flush();
    ZelXmlParserDestruct(&parser);

    const std::string shown = zel::stack::Redacted(packet.data(), packet.size());
    const std::string resolved = Resolved(shown);
    for (const std::string &secret : model.secrets) {
        for (const std::string &run : Runs(secret)) {
            if (shown.find(run) != std::string::npos || resolved.find(run) != std::string::npos) {
                std::fprintf(stderr, "secret %s survives\npacket: %s\nshown:  %s\n", run.c_str(), packet.c_str(), shown.c_str());
                std::abort();
            }
        }
    }
    if (whole && !model.sawField && packet.find("<!--") == std::string::npos && packet.find("<?") == std::string::npos)
        CHECK(shown == packet);
    return 0;
}
