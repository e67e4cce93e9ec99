// link: zel_videopluginsamples zel_base
// The VP8 decoder plug-in over libvpx on random RTP payload sequences, on a virtual clock. Each
// record is one packet of ZelDecoderPlugInFuzz.h with a two-octet length (payload descriptor and
// VP8 data); the seeds are streams captured from GStreamer and FFmpeg with and without picture
// IDs. No assertion may fire, every task ends before the next packet, and destruction leaves no
// NACK outstanding. A packet that fails validation is dropped with its log line: one whose
// payload descriptor does not parse is refused with its ERROR record, and a key-frame start above
// temporal level 0 is discarded with its INFO record and the intra request of a base-layer
// failure (unless the tracker already took it as a retransmission); neither is left in the
// receive cache.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Os/ZelLog.h"
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8DecoderPlugIn.h"
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8EncoderPlugIn.h"
#include "Video/Vp8/Payload/ZelVp8Rtp.h"
#include "ZelDecoderPlugInFuzz.h"

namespace {

constexpr unsigned kSsrc = 0x4D2; // the fuzz host's camera source

// The plug-in's records down to DEBUG (where a retransmission is reported), from whichever
// thread logs them.
struct PlugInLog {
    ZelLogListener listener;
    std::mutex mutex;
    std::vector<std::string> lines;
    PlugInLog()
    {
        ZelLogListenerConstruct(&listener, &PlugInLog::Callback, this, ZelAllocatorGetDefault());
        CHECK(ZelLogListenerSetLevelsAndCategories(&listener, "debug@ZelVp8DecoderPlugIn", false));
        CHECK(ZelLogAddListener(&listener));
    }
    static void Callback(ZelLogListener *l, const ZelLogRecord *r)
    {
        auto *self = static_cast<PlugInLog *>(l->data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->lines.emplace_back(r->message);
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
};

bool Has(const std::vector<std::string> &lines, const std::string &line)
{
    for (const std::string &l : lines)
        if (l == line) return true;
    return false;
}

bool Holds(ZelVideoDecoder *x, ZelUint16 seq)
{
    ZelMutexLock(&x->decoderMutex);
    const ZelVideoDecoderCacheEntry *e = ZelVideoDecoderGetCacheEntry(x, seq);
    const bool holds = e->isValid && e->sequenceNumber == seq;
    ZelMutexUnlock(&x->decoderMutex);
    return holds;
}

template <typename... A>
std::string Line(const char *format, A... args)
{
    char line[256];
    std::snprintf(line, sizeof line, format, args...);
    return line;
}

// What the plug-in must have done with one packet that fails validation.
class ValidationCheck {
public:
    explicit ValidationCheck(PlugInLog &log) : log_(log) {}
    void operator()(ZelVideoDecoder *x, const zelfuzz::DecoderFuzzPacket &p, bool after)
    {
        if (!after) {
            log_.Take();
            heldBefore_ = Holds(x, p.seq);
            firsBefore_ = zelfuzz::DecoderFuzzHost().firs;
            return;
        }
        const std::vector<std::string> lines = log_.Take();
        std::vector<ZelUint8> copy(p.payload, p.payload + p.size);
        ZelDataBuffer b = {nullptr, copy.data(), ZelUint(copy.size()), 0};
        ZelVp8RtpPayloadDescriptor d{};
        if (ZelVp8RtpPayloadDescriptorReadFromDataBuffer(&d, &b) == nullptr) {
            CHECK(!p.taken);
            CHECK(Has(lines, "Cannot parse the RPT payload descriptor."));
        } else if (d.t && d.tid != 0 && d.s && d.pid == 0 && d.p == 0) {
            if (d.l && d.k &&
                Has(lines, Line("RTP packet seq=%u (timestamp %lu) is a retransmission for source %u: ignoring.", unsigned(p.seq),
                                 (unsigned long)p.ts, kSsrc)))
                return;
            CHECK(p.taken);
            CHECK(Has(lines, Line("Discarding RTP packet seq=%d ts=%lu from source %u: intra packet temporal level %d != 0", int(p.seq),
                                  (unsigned long)p.ts, kSsrc, int(d.tid))));
            CHECK(Has(lines,
                      Line("Discarded L0 packet %d from source %u due to validation failure: requesting intra.", int(p.seq), kSsrc)));
            CHECK(zelfuzz::DecoderFuzzHost().firs > firsBefore_);
        } else {
            return;
        }
        if (!heldBefore_) CHECK(!Holds(x, p.seq));
    }

private:
    PlugInLog &log_;
    bool heldBefore_ = false;
    int firsBefore_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The host calls are installed by the first input rather than at load: the fuzz program
    // holds every target, and each has host calls of its own.
    [[maybe_unused]] static const bool hostCalls = InstallDecoderFuzzHostCalls();
    static const bool init = ZelVp8PlugInInitialize() != 0;
    CHECK(init);
    static PlugInLog log;
    ValidationCheck check(log);
    zelfuzz::RunDecoderPlugInRecords(ZelVp8DecoderPlugInGet(), "VP8", data, size, 2, 1000, 3000, std::ref(check));
    return 0;
}
