// link: zel_web zel_fuzztransport zel_base zel_transport
// The websocket handshake reader over arbitrary server responses. The first input byte picks the
// piece size in which the response arrives; the rest is the response. A header line of the head
// that reads "Sec-WebSocket-Accept" with the value "@@" gets the accept value that answers the
// connection's key instead, so that accepted handshakes are reached too; every other "@@" stays
// as it is. Each run makes a new connection with a new random key, and only that one value may
// differ between runs: anywhere else (a body, a frame, another header) the key's bytes would make
// the runs see different streams. The response is fed whole, in pieces and byte by byte: every
// way must end alike, the connect callback runs at most once, and nothing but a head with the
// right accept value opens the connection.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Utils/ZelText.h"
#include "ZelWebsocketFuzz.h"

namespace {

using zel::text::EqualNoCase;

// Where the accept value goes: the offset of "@@" in each header line of the head (the bytes
// before the first blank line, as the reader cuts it) that is the header name, one ':' or ' ',
// any spaces and "@@" up to the line's end. Lines end at any CR or LF; the first line is the
// status line.
std::vector<std::size_t> AcceptSlots(const std::string &input)
{
    std::vector<std::size_t> slots;
    const std::size_t headEnd = input.find("\r\n\r\n");
    if (headEnd == std::string::npos) return slots;
    const std::string_view head(input.data(), headEnd);
    constexpr std::string_view kName = "Sec-WebSocket-Accept";
    bool first = true;
    std::size_t at = 0;
    while ((at = head.find_first_not_of("\r\n", at)) != std::string_view::npos) {
        std::size_t end = head.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(at, end - at);
        if (!first && line.size() > kName.size() && EqualNoCase(line.substr(0, kName.size()), kName) &&
            (line[kName.size()] == ':' || line[kName.size()] == ' ')) {
            std::size_t v = kName.size() + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            if (line.substr(v) == "@@") slots.push_back(at + v);
        }
        first = false;
        at = end;
    }
    return slots;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0 || size > 20000) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::vector<std::size_t> slots = AcceptSlots(input);
    auto make = [&](const std::string &key) {
        const std::string accept = zelfuzz::Accept(key);
        std::string out;
        std::size_t from = 0;
        for (const std::size_t slot : slots) {
            out.append(input, from, slot - from);
            out += accept;
            from = slot + 2;
        }
        out.append(input, from, std::string::npos);
        return out;
    };
    const zelfuzz::Outcome whole = zelfuzz::Run(make, 0);
    CHECK(zelfuzz::Run(make, piece) == whole);
    if (size < 2048) CHECK(zelfuzz::Run(make, 1) == whole);
    const bool opened = !whole.events.empty() && whole.events[0] == "connect ok 101";
    if (opened) CHECK(!slots.empty());
    if (whole.events.empty()) CHECK(whole.state == ZEL_WEBSOCKETSTATE_HandshakeSent);
    return 0;
}
