/*
 * Wraps a stdio stream in functions that report trouble through their result and often through a
 * log record too. Opening stores a live stream or null in the caller's ZelFile, and that pointer
 * decides how later calls answer: null takes the closed-file path, anything else goes to stdio.
 * The log category is shared by the whole unit and is -1 until ZelFileInitialize stores it, so
 * that call has to come first.
 */
#include "Os/ZelFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Os/ZelFile";
ZelInt logCategory = -1;

// The platform's text for an error number (thread-safe).
class ErrorText {
public:
    // Relies on the strerror_r that returns a char pointer, which may point into buffer_ or to a
    // constant string. Use get() only while this object lives, as in the expression that creates
    // it.
    explicit ErrorText(int error) : text_(strerror_r(error, buffer_, sizeof buffer_)) {}
    const char *get() const { return text_; }

private:
    char buffer_[128];
    const char *text_;
};

// The bits add up: 2 (write) with 4 (append) is 6, "a"; adding 1 (read) and 8 (binary) gives 15,
// "ab+". Append without write, such as 4 or 5, matches no case and yields null.
const char *PlatformMode(ZelUint mode)
{
    switch (mode) {
    case 1: return "r";
    case 2: return "w";
    case 3: return "r+";
    case 6: return "a";
    case 7: return "a+";
    case 9: return "rb";
    case 10: return "wb";
    case 11: return "rb+";
    case 14: return "ab";
    case 15: return "ab+";
    default: return nullptr;
    }
}

// The open and close of every operation; their records carry these names.
FILE *DoFileOpen(const char *path, ZelUint mode)
{
    const char *platformMode = PlatformMode(mode);
    // Refused before fopen, so a bad mode neither creates nor truncates anything; EINVAL supplies
    // the text because no system call has set errno.
    if (platformMode == nullptr) {
        ZEL_LOG_ERROR(logCategory, kFile, "Error opening file %s: %s", path, ErrorText(EINVAL).get());
        return nullptr;
    }
    FILE *stream = std::fopen(path, platformMode);
    if (stream == nullptr) {
        // Copied at once, because formatting and logging may themselves change errno.
        const int error = errno;
        ZEL_LOG_ERROR(logCategory, kFile, "Error opening file %s: %s", path, ErrorText(error).get());
    }
    return stream;
}

bool DoFileClose(ZelFile *file)
{
    const int ret = std::fclose(file->stream);
    // fclose ends the stream even when it fails, so the pointer is cleared on both outcomes and
    // cannot be closed twice. The assignment leaves errno as fclose set it.
    file->stream = nullptr;
    if (ret != 0) {
        const int error = errno;
        ZEL_LOG_ERROR(logCategory, kFile, "Error closing file %p: %s", static_cast<void *>(file), ErrorText(error).get());
        return false;
    }
    return true;
}

} // namespace

extern "C" {

ZelFile *ZelFileConstruct(ZelFile *file, const char *path, ZelUint mode)
{
    // Set on failure too, so a ZelFile whose construction failed can still be queried, closed or
    // destructed.
    file->stream = DoFileOpen(path, mode);
    return file->stream != nullptr ? file : nullptr;
}

void ZelFileDestruct(ZelFile *file)
{
    if (file->stream != nullptr) DoFileClose(file);
}

ZelBool ZelFileClose(ZelFile *file)
{
    if (file->stream == nullptr) return false;
    return DoFileClose(file);
}

ZelBool ZelFileIsOpen(const ZelFile *file) { return file->stream != nullptr; }

ZelSizeT ZelFileRead(ZelFile *file, void *buffer, ZelSizeT count)
{
    if (file->stream == nullptr) {
        ZEL_LOG_ERROR(logCategory, kFile, "Attempt to read from closed file %p", static_cast<void *>(file));
        return 0;
    }
    const ZelSizeT n = std::fread(buffer, 1, count, file->stream);
    // A short count at the end of the file is normal; ferror tells it from a real failure. Bytes
    // read before an error are still returned.
    if (n < count && std::ferror(file->stream)) {
        const int error = errno;
        ZEL_LOG_ERROR(logCategory, kFile, "Error reading from file %p: %s", static_cast<void *>(file), ErrorText(error).get());
    }
    return n;
}

ZelSizeT ZelFileWrite(ZelFile *file, const void *bytes, ZelSizeT count)
{
    if (file->stream == nullptr) {
        ZEL_LOG_ERROR(logCategory, kFile, "Attempt to write to closed file %p", static_cast<void *>(file));
        return 0;
    }
    // Counts bytes taken by the stream, which may only be buffered, so a full disk can show as
    // late as a flush or close.
    const ZelSizeT n = std::fwrite(bytes, 1, count, file->stream);
    if (n < count && std::ferror(file->stream)) {
        const int error = errno;
        ZEL_LOG_ERROR(logCategory, kFile, "Error writing to file %p: %s", static_cast<void *>(file), ErrorText(error).get());
    }
    return n;
}

ZelInt ZelFileVPrintf(ZelFile *file, const char *format, va_list args)
{
    if (file->stream == nullptr) {
        ZEL_LOG_ERROR(logCategory, kFile, "Attempt to write to closed file %p", static_cast<void *>(file));
        return 0;
    }
    const int n = std::vfprintf(file->stream, format, args);
    if (n < 0 && std::ferror(file->stream)) {
        const int error = errno;
        ZEL_LOG_ERROR(logCategory, kFile, "Error writing to file %p: %s", static_cast<void *>(file), ErrorText(error).get());
    }
    return n;
}

ZelInt ZelFilePrintf(ZelFile *file, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const ZelInt n = ZelFileVPrintf(file, format, args);
    va_end(args);
    return n;
}

ZelInt64 ZelFileGetPosition(ZelFile *file)
{
    if (file->stream == nullptr) {
        ZEL_LOG_ERROR(logCategory, kFile, "Attempt to get position of closed file %p", static_cast<void *>(file));
        return -1;
    }
    const off_t pos = ftello(file->stream);
    if (pos < 0) {
        const int error = errno;
        ZEL_LOG_ERROR(logCategory, kFile, "Error getting position of file %p: %s", static_cast<void *>(file), ErrorText(error).get());
        return -1;
    }
    return pos;
}

ZelBool ZelFileSetPosition(ZelFile *file, ZelInt64 position)
{
    if (file->stream == nullptr) {
        ZEL_LOG_ERROR(logCategory, kFile, "Attempt to set position of closed file %p", static_cast<void *>(file));
        return false;
    }
    if (position < 0) {
        ZEL_LOG_ERROR(logCategory, kFile, "Attempt to set position of file %p to invalid pos %lld", static_cast<void *>(file),
                      static_cast<long long>(position));
        return false;
    }
    if (fseeko(file->stream, static_cast<off_t>(position), SEEK_SET) != 0) {
        const int error = errno;
        ZEL_LOG_ERROR(logCategory, kFile, "Error setting position of file %p: %s", static_cast<void *>(file), ErrorText(error).get());
        return false;
    }
    return true;
}

ZelInt64 ZelFileGetSize(ZelFile *file)
{
    if (file->stream == nullptr) return 0;
    const off_t pos = ftello(file->stream);
    // A stream that cannot seek, such as a pipe, gives 0 without a record.
    if (pos < 0 || fseeko(file->stream, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(file->stream);
    // Goes back before end is examined, so a failed ftello takes this step too. With 10 bytes and
    // the position at 4, pos is 4, end is 10, and the stream returns to 4.
    fseeko(file->stream, pos, SEEK_SET);
    return end < 0 ? 0 : end;
}

ZelBool ZelFileFlush(ZelFile *file)
{
    if (file->stream == nullptr) return false;
    if (std::fflush(file->stream) != 0) {
        const int error = errno;
        ZEL_LOG_ERROR(logCategory, kFile, "Error flushing file %p: %s", static_cast<void *>(file), ErrorText(error).get());
        return false;
    }
    return true;
}

// On POSIX an existing file at newPath is replaced.
ZelBool ZelFileRenameQuiet(const char *oldPath, const char *newPath) { return std::rename(oldPath, newPath) == 0; }

ZelBool ZelFileDelete(const char *path)
{
    if (std::remove(path) == 0) return true;
    const int error = errno;
    // ShiftFiles deletes the oldest numbered file without knowing whether it exists, so ENOENT is
    // routine there.
    if (error == ENOENT) {
        ZEL_LOG_DEBUG(logCategory, kFile, "Error deleting %s: %s", path, ErrorText(error).get());
    } else {
        ZEL_LOG_ERROR(logCategory, kFile, "Error deleting %s: %s", path, ErrorText(error).get());
    }
    return false;
}

ZelBool ZelFileInitialize(void)
{
    logCategory = ZelLogRegisterCategory("ZelFile", "File input and output");
    return logCategory != -1;
}

void ZelFileUninitialize(void) {}

} // extern "C"
