#include "ProtocolStack/ZelPacketLog.h"

#include <cctype>

namespace zel::stack {
namespace {

// Values of sensitive names are left out of logged packets: attributes name="..." and elements
// <name>...</name> whose name holds one of these words (any case). "pwd" is the ICE password of a
// Jingle transport, "handshake" the component's proof of its secret.
bool SensitiveName(const std::string &name)
{
    std::string n;
    for (char c : name) n += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char *w : {"password", "passwd", "pwd", "token", "secret", "key", "pin", "credential", "handshake"}) {
        if (n.find(w) != std::string::npos) return true;
    }
    return false;
}

} // namespace

std::string Redacted(const char *text, std::size_t length)
{
    const std::string in(text, length);
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    auto nameBefore = [&](std::size_t end) {
        std::size_t b = end;
        while (b > 0 && (std::isalnum(static_cast<unsigned char>(in[b - 1])) || in[b - 1] == '_' || in[b - 1] == '-' ||
                         in[b - 1] == ':'))
            --b;
        const std::string qualified = in.substr(b, end - b);
        const std::size_t colon = qualified.rfind(':');
        return colon == std::string::npos ? qualified : qualified.substr(colon + 1);
    };
    while (i < in.size()) {
        const char c = in[i];
        if ((c == '"' || c == '\'') && i >= 1 && in[i - 1] == '=' && SensitiveName(nameBefore(i - 1))) {
            const std::size_t close = in.find(c, i + 1);
            if (close == std::string::npos) break;
            out += c;
            out += "[redacted]";
            out += c;
            i = close + 1;
            continue;
        }
        if (c == '>' && i > 0) {
            // The end of a start tag: <name ...> followed by text.
            const std::size_t open = in.rfind('<', i);
            if (open != std::string::npos && open + 1 < in.size() && in[open + 1] != '/' && in[i - 1] != '/') {
                std::size_t nameEnd = open + 1;
                while (nameEnd < i && !std::isspace(static_cast<unsigned char>(in[nameEnd])) && in[nameEnd] != '>') ++nameEnd;
                // The SASL exchange (RFC 6120): every text in its namespace is a credential or
                // a proof.
                const std::string tag = in.substr(open, i - open);
                const bool sasl = tag.find("urn:ietf:params:xml:ns:xmpp-sasl") != std::string::npos &&
                                  tag.compare(0, 11, "<mechanisms") != 0;
                if (sasl || SensitiveName(nameBefore(nameEnd))) {
                    const std::size_t next = in.find('<', i + 1);
                    out += '>';
                    if (next == std::string::npos) break;
                    if (next > i + 1) out += "[redacted]";
                    i = next;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}


} // namespace zel::stack
