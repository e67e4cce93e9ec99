// link: zel_web zel_fuzztransport zel_crypto zel_transport zel_utils zel_os
// The websocket frame reader over arbitrary server streams after an accepted handshake. The first
// input byte picks the piece size; the rest is the frame stream, fed whole, in pieces and byte by
// byte: the messages, closes, the client's answers (pongs, close replies) and the end state must
// be the same every way, and data is delivered only while the connection is open.
#include <cstdint>
#include <string>

#include "ZelWebsocketFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0 || size > 20000) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
    auto make = [&](const std::string &key) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
               zelfuzz::Accept(key) + "\r\n\r\n" + input;
    };
    const zelfuzz::Outcome whole = zelfuzz::Run(make, 0);
    CHECK(!whole.events.empty() && whole.events[0] == "connect ok 101");
    CHECK(zelfuzz::Run(make, piece) == whole);
    if (size < 4096) CHECK(zelfuzz::Run(make, 1) == whole);
    return 0;
}
