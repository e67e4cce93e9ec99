// link: zel_base
// Percent-decoding against a plain model: '%' and two hexadecimal digits give a byte, '+' a
// space, everything else (a stray '%' included) stays as it is; never a byte from "%zz".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Os/ZelAllocator.h"
#include "Utils/ZelUri.h"
#include "Utils/ZelUriInternal.h"

namespace {

void *Allocate(ZelAllocator *, ZelSizeT size) { return std::malloc(size == 0 ? 1 : size); }
void Deallocate(ZelAllocator *, void *p, ZelSizeT) { std::free(p); }
ZelAllocator g_heap = {Allocate, Deallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

int Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Model(const std::string &in)
{
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() + 0 && Hex(in[i + 1]) >= 0 && Hex(in[i + 2]) >= 0) {
            out += static_cast<char>(Hex(in[i + 1]) * 16 + Hex(in[i + 2]));
            i += 2;
        } else if (in[i] == '+') {
            out += ' ';
        } else {
            out += in[i];
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    input = input.substr(0, std::strlen(input.c_str()));
    ZelString out;
    ZelStringConstructCStr(&out, "<", &g_heap);
    if (!UriPercentDecodeAppend(&out, input.c_str())) std::abort();
    const std::string got(ZelStringCStr(&out), ZelStringLength(&out));
    if (got != "<" + Model(input)) std::abort();
    ZelStringDestruct(&out);
    return 0;
}
