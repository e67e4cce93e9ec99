// link: zel_stun zel_transport zel_base
// The STUN stream framer on arbitrary streams fed in pieces (whole, 1 to 64 bytes, byte by byte;
// the first input byte picks the mode and seeds the sizes). A straightforward reference walk of
// the stream says what must come out: exactly its messages, and a failure exactly where it finds
// a first byte above 0x3F with a header's worth of bytes present.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Os/ZelAllocator.h"
#include "Stun/ZelStunStreamFramer.h"
#include "ZelFuzz.h"

namespace {

using Bytes = std::string;

void *Allocate(ZelAllocator *, ZelSizeT size) { return std::malloc(size == 0 ? 1 : size); }
void Deallocate(ZelAllocator *, void *p, ZelSizeT) { std::free(p); }
ZelAllocator g_heap = {Allocate, Deallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

void Collect(ZelStreamFramer *, const ZelUint8 *data, ZelUint length, ZelBool complete, const ZelSocketPacketInfo *,
             void *out)
{
    CHECK(complete);
    static_cast<std::vector<Bytes> *>(out)->emplace_back(reinterpret_cast<const char *>(data), length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) return 0;
    const int mode = data[0] % 3;
    std::uint32_t seed = data[0];
    const Bytes stream(reinterpret_cast<const char *>(data + 1), size - 1);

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
    CHECK(ZelStunStreamFramerConstruct(&f, &g_heap) != nullptr);
    std::vector<Bytes> got;
    bool failed = false;
    for (std::size_t pos = 0; pos < stream.size() && !failed;) {
        const std::size_t n = ZelFuzzNextPiece(stream.size() - pos, mode, seed);
        failed = !f.baseFramer.dataReceived(&f.baseFramer, &f, reinterpret_cast<const ZelUint8 *>(stream.data() + pos),
                                            static_cast<ZelUint>(n), true, Collect, &got);
        pos += n;
    }
    CHECK(failed == expectFailure);
    CHECK(got == expected);
    ZelStunStreamFramerDestruct(&f);
    return 0;
}
