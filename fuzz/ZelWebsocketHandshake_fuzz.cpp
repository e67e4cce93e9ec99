// link: zel_web zel_fuzztransport zel_crypto zel_transport zel_utils zel_os
// The websocket handshake reader over arbitrary server responses. The first input byte picks the
// piece size in which the response arrives; in the rest, every "@@" stands for the accept value
// that answers the connection's key, so that accepted handshakes are reached too. The response
// is fed whole, in pieces and byte by byte: every way must end alike, the connect callback runs
// at most once, and nothing but a head with the right accept value opens the connection.
#include <cstdint>
#include <string>

#include "ZelWebsocketFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0 || size > 20000) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
    auto make = [&](const std::string &key) {
        std::string out;
        const std::string accept = zelfuzz::Accept(key);
        for (std::size_t i = 0; i < input.size(); ++i) {
            if (input.compare(i, 2, "@@") == 0) {
                out += accept;
                ++i;
            } else {
                out += input[i];
            }
        }
        return out;
    };
    const zelfuzz::Outcome whole = zelfuzz::Run(make, 0);
    CHECK(zelfuzz::Run(make, piece) == whole);
    if (size < 2048) CHECK(zelfuzz::Run(make, 1) == whole);
    const bool opened = !whole.events.empty() && whole.events[0] == "connect ok 101";
    if (opened) CHECK(input.find("@@") != std::string::npos);
    if (whole.events.empty()) CHECK(whole.state == ZEL_WEBSOCKETSTATE_HandshakeSent);
    return 0;
}
