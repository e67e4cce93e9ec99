// What the scripted fuzz targets share: a reader of the operations and their arguments out of
// the input, giving zero bytes (and fewer bytes than asked) once the input is used up; and the
// NUL-separated steps of the targets whose inputs are text.
#ifndef ZEL_FUZZ_SCRIPT_H
#define ZEL_FUZZ_SCRIPT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The steps of an input, each up to a NUL byte, at most `max` of them: an empty step counts
// towards the bound and is passed over.
class Steps {
public:
    Steps(const void *data, std::size_t size, int max) : at_(static_cast<const char *>(data)), end_(at_ + size), left_(max) {}
    // The next step that is not empty: its first byte and the rest. False once none is left.
    bool Next(char *op, std::string *rest)
    {
        while (at_ < end_ && left_ > 0) {
            --left_;
            const char *stop = static_cast<const char *>(std::memchr(at_, 0, static_cast<std::size_t>(end_ - at_)));
            if (stop == nullptr) stop = end_;
            const char *step = at_;
            at_ = stop + (stop < end_ ? 1 : 0);
            if (stop == step) continue;
            *op = *step;
            rest->assign(step + 1, stop);
            return true;
        }
        return false;
    }

private:
    const char *at_, *end_;
    int left_;
};

} // namespace zelfuzz

#endif
