#include "Os/ZelFileLogListener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr ZelInt64 kPeriodUnknown = INT64_MAX;

// Stem and extension: split at the last dot unless it is the first or the last character.
void SplitPath(const ZelString *path, std::string *stem, std::string *extension)
{
    const std::string p(ZelStringCStr(path), ZelStringLength(path));
    const std::size_t dot = p.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == p.size()) {
        *stem = p;
        extension->clear();
    } else {
        *stem = p.substr(0, dot);
        *extension = p.substr(dot);
    }
}

std::string NumberedName(const ZelFileLogListener *x, std::size_t number)
{
    std::string stem, extension;
    SplitPath(&x->path, &stem, &extension);
    char text[32];
    std::snprintf(text, sizeof text, "-%zu", number);
    return stem + text + extension;
}

void ShiftFiles(const ZelFileLogListener *x)
{
    const std::size_t n = x->maxFiles;
    ZelFileDelete(NumberedName(x, n - 2).c_str());
    for (std::size_t i = n - 2; i-- > 0;) ZelFileRenameQuiet(NumberedName(x, i).c_str(), NumberedName(x, i + 1).c_str());
    ZelFileRenameQuiet(ZelStringCStr(&x->path), NumberedName(x, 0).c_str());
}

// Log records may carry what only the user should read: the file is made readable and writable
// by its owner alone before anything is written to it (also when it existed already). The name
// is opened once, without following a symbolic link at its last component and without waiting on
// a FIFO, and only a regular file is truncated and written, through the very descriptor that was
// checked: a link or other file planted under the log's name (before the start or between a
// rotation's rename and the reopening) is refused and left as it was.
bool OpenFile(ZelFileLogListener *x)
{
    const int fd = open(ZelStringCStr(&x->path), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    const bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
                        fchmod(fd, 0600) == 0 && ftruncate(fd, 0) == 0;
    FILE *stream = usable ? fdopen(fd, "w") : nullptr;
    if (stream == nullptr) {
        close(fd);
        return false;
    }
    x->file.stream = stream;
    return true;
}

void Rotate(ZelFileLogListener *x)
{
    if (x->maxFiles == 0) {
        ZelFileSetPosition(&x->file, 0); // rewritten from its start; written is kept
        return;
    }
    x->written = 0;
    ZelFileClose(&x->file);
    if (x->maxFiles == 1) {
        ZelFileDelete(ZelStringCStr(&x->path));
    } else {
        ShiftFiles(x);
    }
    x->open = OpenFile(x) ? 1 : 0;
}

int FileSink(void *data, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = ZelFileVPrintf(static_cast<ZelFile *>(data), format, args);
    va_end(args);
    return n;
}

void FileLogListenerCallback(ZelLogListener *listener, const ZelLogRecord *record)
{
    auto *x = static_cast<ZelFileLogListener *>(listener->data);
    if (x->busy) return; // the file's own error reports, logged while this record is written
    x->busy = 1;
    if (!x->open) return; // silent from now on: busy stays set
    ZelLogFormatRecord(record, false, FileSink, &x->file);
    ZelFileFlush(&x->file);
    const ZelInt64 position = ZelFileGetPosition(&x->file);
    if (position < 0) {
        Rotate(x);
    } else {
        if (position > x->written) x->written = position;
        if (x->maxSize >= 0 && position > x->maxSize) {
            // After a rewind the older text behind the position is blanked.
            for (ZelInt64 rest = x->written - position; rest > 0;) {
                const int piece = rest > INT32_MAX ? INT32_MAX : static_cast<int>(rest);
                ZelFilePrintf(&x->file, "%*s", piece, "");
                rest -= piece;
            }
            ZelFilePrintf(&x->file, "### END FILE SIZE LIMIT ###\n");
            Rotate(x);
        } else if (x->maxTime > 0 && x->maxTime != ZEL_FILE_LOG_LISTENER_NO_TIME_LIMIT) {
            const ZelInt64 period = (record->time - x->startTime) / x->maxTime;
            if (x->period == kPeriodUnknown) {
                x->period = period;
            } else if (period != x->period) {
                ZelFilePrintf(&x->file, "### END TIME LIMIT ###\n");
                x->period = period;
                Rotate(x);
            }
        }
    }
    x->busy = 0;
}

} // namespace

extern "C" {

ZelFileLogListener *ZelFileLogListenerConstruct(ZelFileLogListener *x, const char *path, ZelInt64 maxSize,
                                                ZelTime maxTime, ZelUint maxFiles, ZelAllocator *allocator)
{
    x->allocator = allocator;
    ZelLogListenerConstruct(&x->listener, FileLogListenerCallback, x, allocator);
    x->file.stream = nullptr;
    x->open = 0;
    x->maxSize = maxSize;
    x->written = 0;
    x->busy = 0;
    if (ZelStringConstructCStr(&x->path, path, allocator) == nullptr) {
        ZelLogListenerDestruct(&x->listener);
        return nullptr;
    }
    x->startTime = ZelTimeGetCurrentWallTime();
    x->maxTime = maxTime;
    x->period = kPeriodUnknown;
    x->maxFiles = maxFiles;
    if (maxFiles >= 2) ShiftFiles(x);
    if (!OpenFile(x)) {
        ZelStringDestruct(&x->path);
        ZelLogListenerDestruct(&x->listener);
        return nullptr;
    }
    x->open = 1;
    return x;
}

void ZelFileLogListenerDestruct(ZelFileLogListener *x)
{
    ZelStringDestruct(&x->path);
    if (x->open) {
        ZelFilePrintf(&x->file, "### END ###\n");
        ZelFileClose(&x->file);
        x->open = 0;
    }
    ZelFileDestruct(&x->file);
    ZelLogListenerDestruct(&x->listener);
}

ZelLogListener *ZelFileLogListenerGetListener(ZelFileLogListener *x) { return &x->listener; }

ZelBool ZelFileLogListenerGetFileNames(ZelFileLogListener *x, ZelVector_ZelString *names)
{
    std::string stem, extension;
    SplitPath(&x->path, &stem, &extension);
    auto append = [&](const std::string &name) {
        ZelString s;
        if (ZelStringConstructCStrLen(&s, name.data(), static_cast<ZelUint>(name.size()), names->allocator) == nullptr)
            return;
        ZelVector_ZelStringPushBack(names, &s); // a failed append is skipped
        ZelStringDestruct(&s);
    };
    append(stem + extension);
    for (ZelUint i = 0; i < x->maxFiles; ++i) append(NumberedName(x, i));
    return true;
}

} // extern "C"
