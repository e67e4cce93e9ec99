// The camera stand-in (ZelAndroidCamera.h): one camera whose capture thread draws a moving test
// picture at the asked size and pace.
#include "ZelAndroidCamera.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr char kId[] = "0";
constexpr long long kFastest = 33333333, kSlowest = 200000000; // 30 and 5 frames a second
constexpr ZelAndroidCameraMode kModes[] = {{1280, 720, kFastest, kSlowest}, {640, 360, kFastest, kSlowest}, {320, 180, kFastest, kSlowest}};

bool Known(const char *id) { return id != nullptr && std::strcmp(id, kId) == 0; }

// The colour bars in Y, U, V: white, yellow, cyan, green, magenta, red, blue, black.
constexpr unsigned char kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                       {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

// The bars alone, a picture of w x h in I420.
void DrawBars(std::vector<unsigned char> &out, int w, int h)
{
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    out.resize(std::size_t(w) * h + 2 * std::size_t(cw) * ch);
    unsigned char *y = out.data(), *u = y + std::size_t(w) * h, *v = u + std::size_t(cw) * ch;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) y[std::size_t(row) * w + col] = kBars[col * 8 / w][0];
    for (int row = 0; row < ch; ++row)
        for (int col = 0; col < cw; ++col) {
            const int bar = col * 2 * 8 / w;
            u[std::size_t(row) * cw + col] = kBars[bar][1];
            v[std::size_t(row) * cw + col] = kBars[bar][2];
        }
}

// One picture of the sequence: the bars (a copy of bars, drawn once for the camera's size), the
// square at its place for this frame, the count.
void Draw(std::vector<unsigned char> &out, const std::vector<unsigned char> &bars, int w, int h, unsigned long long n)
{
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    out = bars;
    unsigned char *y = out.data(), *u = y + std::size_t(w) * h, *v = u + std::size_t(cw) * ch;
    // The square: a sixth of the height, crossing the picture in four seconds at 30 frames a
    // second, on a line that moves down and up.
    const int side = h / 6 > 2 ? h / 6 : 2;
    const int x = int((n * 8 * unsigned(w) / 960) % unsigned(w - side));
    const int span = h - side - h / 12;
    const int down = int(n % unsigned(2 * (span > 1 ? span : 1)));
    const int top = down < span ? down : 2 * span - down;
    // Grey, its brightness the inverse of the bar's below, so that it shows on every bar.
    for (int row = top; row < top + side && row < h; ++row)
        for (int col = x; col < x + side; ++col) y[std::size_t(row) * w + col] = static_cast<unsigned char>(251 - y[std::size_t(row) * w + col]);
    for (int row = top / 2; row < (top + side) / 2 && row < ch; ++row)
        for (int col = x / 2; col < (x + side) / 2 && col < cw; ++col) u[std::size_t(row) * cw + col] = v[std::size_t(row) * cw + col] = 128;
    // The count: 32 cells along the bottom, white for a one, black for a zero.
    const int cellHeight = h / 12, cellWidth = w / 32;
    for (int row = h - cellHeight; row < h; ++row)
        for (int col = 0; col < w; ++col) y[std::size_t(row) * w + col] = 16;
    for (int row = (h - cellHeight) / 2; row < ch; ++row)
        for (int col = 0; col < cw; ++col) u[std::size_t(row) * cw + col] = v[std::size_t(row) * cw + col] = 128;
    for (int bit = 0; bit < 32; ++bit) {
        if (((n >> (31 - bit)) & 1) == 0) continue;
        for (int row = h - cellHeight; row < h; ++row)
            for (int col = bit * cellWidth + 1; col < (bit + 1) * cellWidth - 1; ++col) y[std::size_t(row) * w + col] = 235;
    }
}

} // namespace

struct ZelAndroidCamera {
    int width, height;
    long long interval;
    ZelAndroidCameraFrameCallback callback;
    void *data;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;

    void Run()
    {
        std::vector<unsigned char> bars, picture;
        DrawBars(bars, width, height);
        const auto start = std::chrono::steady_clock::now();
        for (unsigned long long n = 0;; ++n) {
            const auto due = start + std::chrono::nanoseconds(interval) * n;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (wake.wait_until(lock, due, [this] { return stopping; })) return;
            }
            Draw(picture, bars, width, height, n);
            const long long timestamp =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
            callback(data, picture.data(), picture.size(), width, height, timestamp);
        }
    }
};

extern "C" {

__attribute__((visibility("default"))) int ZelAndroidCameraGetIds(const char **ids, int max)
{
    if (ids == nullptr || max < 1) return 0;
    ids[0] = kId;
    return 1;
}

__attribute__((visibility("default"))) const char *ZelAndroidCameraGetName(const char *id) { return Known(id) ? "Test camera" : nullptr; }

__attribute__((visibility("default"))) int ZelAndroidCameraGetFacing(const char *id) { return Known(id) ? 0 : -1; }

__attribute__((visibility("default"))) int ZelAndroidCameraGetModes(const char *id, ZelAndroidCameraMode *modes, int max)
{
    if (!Known(id) || modes == nullptr) return 0;
    int count = 0;
    for (const ZelAndroidCameraMode &m : kModes)
        if (count < max) modes[count++] = m;
    return count;
}

__attribute__((visibility("default"))) ZelAndroidCamera *ZelAndroidCameraStart(const char *id, int width, int height,
                                                                                long long frameInterval,
                                                                                ZelAndroidCameraFrameCallback callback, void *data)
{
    if (!Known(id) || callback == nullptr) return nullptr;
    bool found = false;
    for (const ZelAndroidCameraMode &m : kModes)
        found = found || (m.width == width && m.height == height && frameInterval >= m.minFrameInterval && frameInterval <= m.maxFrameInterval);
    if (!found) return nullptr;
    auto *c = new (std::nothrow) ZelAndroidCamera{width, height, frameInterval, callback, data, {}, {}, false, {}};
    if (c == nullptr) return nullptr;
    try {
        c->thread = std::thread([c] { c->Run(); });
    } catch (...) {
        delete c;
        return nullptr;
    }
    return c;
}

__attribute__((visibility("default"))) void ZelAndroidCameraStop(ZelAndroidCamera *camera)
{
    if (camera == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(camera->mutex);
        camera->stopping = true;
    }
    camera->wake.notify_all();
    camera->thread.join();
    delete camera;
}

} // extern "C"
