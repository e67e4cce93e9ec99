// What the scripted fuzz targets share: a reader of the operations and their arguments out of
// the input, giving zero bytes (and fewer bytes than asked) once the input is used up.
#ifndef ZEL_FUZZ_SCRIPT_H
#define ZEL_FUZZ_SCRIPT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelfuzz {

class Script {
public:
    Script(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ == size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // A big-endian 16-bit number.
    std::size_t length16()
    {
        const std::size_t high = byte(); // two statements: the operands of | are not ordered
        return high << 8 | byte();
    }
    std::string bytes(std::size_t n)
    {
        n = std::min(n, size_ - at_);
        std::string s(reinterpret_cast<const char *>(data_ + at_), n);
        at_ += n;
        return s;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_, at_ = 0;
};

} // namespace zelfuzz

#endif
