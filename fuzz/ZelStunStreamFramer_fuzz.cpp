// link: zel_stun zel_transport zel_base
// The STUN stream framer on arbitrary streams fed in pieces (whole, 1 to 64 bytes, byte by byte;
// the first input byte picks the mode and seeds the sizes). A straightforward reference walk of
// the stream says what must come out: exactly its messages, and a failure exactly where it finds
// a first byte above 0x3F with a header's worth of bytes present.
#include <cstdint>
#include <string>
#include <vector>

#include "Stun/ZelStunStreamFramer.h"
#include "ZelStunFuzz.h"

using Bytes = std::string;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) return 0;
    ZelFuzzFramerInput in = ZelFuzzFramerInputFrom(data, size);
    const Bytes &stream = in.stream;

    std::vector<Bytes> expected;
    bool expectFailure = false;
    for (std::size_t pos = 0; stream.size() - pos >= 4;) {
        if (static_cast<unsigned char>(stream[pos]) > 63) {
            expectFailure = true;
            break;
        }
        const std::size_t n = 20 + (static_cast<unsigned char>(stream[pos + 2]) << 8 | static_cast<unsigned char>(stream[pos + 3]));
        if (stream.size() - pos < n) break;
        expected.push_back(stream.substr(pos, n));
        pos += n;
    }

    ZelStunStreamFramer f;
    CHECK(ZelStunStreamFramerConstruct(&f, ZelFuzzHeap()) != nullptr);
    std::vector<Bytes> got;
    const bool failed = ZelFuzzFeedFramer(&f, in, &got);
    CHECK(failed == expectFailure);
    CHECK(got == expected);
    ZelStunStreamFramerDestruct(&f);
    return 0;
}
