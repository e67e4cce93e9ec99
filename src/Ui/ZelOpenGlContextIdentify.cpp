// The platform-independent half of the OpenGL context: what the GL implementation says of
// itself, read once when the context is made; shaders and programs with their logs; the
// framebuffer object of a window-less context; the device queries tests may replace.
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string_view>
#include <algorithm>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Ui/ZelOpenGlContext.h"
#include "Ui/ZelUi.h"

namespace {

constexpr const char *kFile = "Ui/ZelOpenGlContext";

// Only the pointer is kept, so the table must stay alive and unchanged until another one, or null,
// is set. Being atomic, it can be replaced while another thread asks.
std::atomic<const ZelOpenGlQueries *> queries{nullptr};

const char *GlText(GLenum name)
{
    const auto *text = reinterpret_cast<const char *>(glGetString(name));
    return text != nullptr ? text : "";
}

// The result points into the given text, nothing is copied. A text without the whole prefix comes
// back unchanged, so "1.00" can go through the same path as "OpenGL ES 3.2".
const char *SkipPrefix(const char *text, const char *prefix)
{
    const std::size_t n = std::strlen(prefix);
    return std::strncmp(text, prefix, n) == 0 ? text + n : text;
}

EGLint ConfigValue(const ZelOpenGlContext *x, EGLint attribute)
{
    // When the query fails, EGL leaves the value alone and the zero is what gets logged.
    EGLint v = 0;
    eglGetConfigAttrib(x->display, x->config, attribute, &v);
    return v;
}

// A log text from the context's allocator; the text is cut to what could be allocated.
template <class Read>
void LogInfoText(ZelOpenGlContext *x, GLint length, const char *format, Read read)
{
    // Room for at least the terminator: the writes to the first and last byte below need one byte
    // even when the driver reports no log.
    if (length <= 0) length = 1;
    auto *buffer = static_cast<char *>(ZelAllocatorAllocate(x->allocator, ZelSizeT(length)));
    if (buffer == nullptr) {
        // The failure itself is still reported, with an empty text in place of the log.
        ZEL_LOG_ERROR(zelUiLogCategory, kFile, format, "");
        return;
    }
    // Terminated before the read, so that a read that writes nothing leaves an empty text, and
    // again at the last byte after it, so that the logger cannot run past the buffer.
    buffer[0] = '\0';
    read(length, buffer);
    buffer[length - 1] = '\0';
    ZEL_LOG_ERROR(zelUiLogCategory, kFile, format, buffer);
    // The size given back is the adjusted length, the same one that was allocated.
    ZelAllocatorDeallocate(x->allocator, buffer, ZelSizeT(length));
}

// The list in lines of whole words that each fit a log record (drivers list far more than one
// record holds).
void LogExtensions(const char *list)
{
    constexpr std::size_t kLine = 960;
    const std::size_t n = std::strlen(list);
    std::size_t at = 0;
    while (at < n) {
        // With a list of 2000 characters whose last blank before 960 is at 950, the first record
        // holds characters 0 to 949 and the next one starts at 951.
        std::size_t end = std::min(n, at + kLine);
        if (end < n) {
            // A blank at position 0 is no place to cut: the end would equal the start and the loop
            // would not advance. A word that fills the whole window is cut at 960.
            const std::size_t blank = std::string_view(list + at, end - at).rfind(' ');
            if (blank != std::string_view::npos && blank > 0) end = at + blank;
        }
        // The piece has no terminator of its own, hence the explicit length; it is at most 960, so
        // the cast to int loses nothing.
        ZEL_LOG_INFO(zelUiLogCategory, kFile, "%.*s", static_cast<int>(end - at), list + at);
        at = end;
        while (at < n && list[at] == ' ') ++at;
    }
}

} // namespace

extern "C" {

void ZelOpenGlSetQueries_(const ZelOpenGlQueries *table) { queries.store(table); }

void ZelOpenGlGetIntegerv_(ZelUint name, ZelInt32 *value)
{
    // Loaded once into a local, so that the test for null and the call use the same table even if
    // another one is set in between.
    const ZelOpenGlQueries *q = queries.load();
    if (q != nullptr && q->getIntegerv != nullptr) {
        q->getIntegerv(name, value);
        return;
    }
    glGetIntegerv(name, value);
}

ZelUint ZelOpenGlGetError_(void)
{
    const ZelOpenGlQueries *q = queries.load();
    // The driver's error state is drained either way, so that a played error replaces it.
    const GLenum real = glGetError();
    return q != nullptr && q->getError != nullptr ? q->getError() : real;
}

ZelUint ZelOpenGlCheckFramebufferStatus_(ZelUint target)
{
    const ZelOpenGlQueries *q = queries.load();
    if (q != nullptr && q->checkFramebufferStatus != nullptr) return q->checkFramebufferStatus(target);
    return glCheckFramebufferStatus(target);
}

ZelOpenGlVersion *ZelOpenGlContextParseVersion_(ZelOpenGlVersion *version, const char *text)
{
    *version = {0, 0, 0};
    // Only the exact prefix goes. "OpenGL ES-CM 1.1" keeps its 'O', the first step finds no digit
    // and the version stays 0.0.0.
    const char *p = SkipPrefix(text != nullptr ? text : "", "OpenGL ES ");
    ZelUint *parts[3] = {&version->major, &version->minor, &version->release};
    for (int i = 0; i < 3; ++i) {
        // The cast matters because isdigit is undefined for negative values, which a plain char
        // can hold. In "2.0 Mesa" the third step meets 'M' and leaves the release at 0.
        if (std::isdigit(static_cast<unsigned char>(*p)) == 0) break;
        ZelUint v = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)) != 0) v = v * 10 + ZelUint(*p++ - '0');
        *parts[i] = v;
        // Without this stop a text such as "2" would have the next line step over its terminator
        // and the loop read beyond it.
        if (*p == '\0') break;
        ++p; // the one separating character
    }
    return version;
}

ZelBool ZelOpenGlContextHasExtension_(const char *list, const char *name)
{
    const std::size_t n = std::strlen(name);
    // strstr finds an empty name at every position, so it is refused before the search. The name
    // itself must not be null, since its length has already been taken.
    if (list == nullptr || n == 0) return false;
    // After a hit inside a longer word the search goes on one character later, so the real word
    // further along is still found.
    for (const char *p = std::strstr(list, name); p != nullptr; p = std::strstr(p + 1, name)) {
        // The comparison with the start of the list comes first and keeps p[-1] from reading
        // before it.
        const bool starts = p == list || p[-1] == ' ';
        const bool ends = p[n] == '\0' || p[n] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

const char *ZelOpenGlContextFramebufferStatusText_(ZelUint status)
{
    switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: return "bad attachment";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: return "no attachments";
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS: return "dimension mismatch";
    case GL_FRAMEBUFFER_UNSUPPORTED: return "unsupported combination of formats";
    default: return "unknown error";
    }
}

void ZelOpenGlContextIdentify_(ZelOpenGlContext *x)
{
    // These values stand when the context cannot be made current. The extensions in particular
    // stay a readable empty text for the searches that follow.
    x->version = {0, 0, 0};
    x->shadingLanguageVersion = {0, 0, 0};
    x->extensions = "";
    if (!ZelOpenGlContextMakeCurrent(x)) return;
    // glGetString answers only for a current context, so every text is fetched between
    // make-current and clear-current.
    const char *version = GlText(GL_VERSION);
    ZelOpenGlContextParseVersion_(&x->version, version);
    const char *shading = nullptr;
    // OpenGL ES 1 has no shading language; asking it for this text would raise a GL error.
    if (x->version.major > 1) {
        shading = reinterpret_cast<const char *>(glGetString(GL_SHADING_LANGUAGE_VERSION));
        // The longer prefix must go first: from "OpenGL ES GLSL ES 3.20" the parser alone would
        // strip "OpenGL ES " and stop at the 'G'. This way it reads 3.20.0.
        if (shading != nullptr) ZelOpenGlContextParseVersion_(&x->shadingLanguageVersion, SkipPrefix(shading, "OpenGL ES GLSL ES "));
    }
    // This is the driver's own string, held by pointer and not to be freed.
    x->extensions = GlText(GL_EXTENSIONS);
    // Version and extensions are stored by now, so the log level changes only what is written, not
    // what the context knows.
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, zelUiLogCategory)) {
        ZEL_LOG_INFO(zelUiLogCategory, kFile, "Created OpenGL context:");
        ZEL_LOG_INFO(zelUiLogCategory, kFile, "Vendor: %s", GlText(GL_VENDOR));
        ZEL_LOG_INFO(zelUiLogCategory, kFile, "Renderer: %s", GlText(GL_RENDERER));
        ZEL_LOG_INFO(zelUiLogCategory, kFile, "Version: %s", version);
        if (shading != nullptr) ZEL_LOG_INFO(zelUiLogCategory, kFile, "Shading Language Version: %s", shading);
        ZEL_LOG_INFO(zelUiLogCategory, kFile, "Extensions:");
        LogExtensions(x->extensions);
        ZEL_LOG_INFO(zelUiLogCategory, kFile, "Color bits: Red = %d, Green = %d, Blue = %d", ConfigValue(x, EGL_RED_SIZE),
                     ConfigValue(x, EGL_GREEN_SIZE), ConfigValue(x, EGL_BLUE_SIZE));
        ZEL_LOG_INFO(zelUiLogCategory, kFile, "Depth bits = %d, Stencil bits = %d", ConfigValue(x, EGL_DEPTH_SIZE),
                     ConfigValue(x, EGL_STENCIL_SIZE));
        // A version 1.1, or 0.0.0 from a text that did not parse, skips the sample count.
        if (x->version.major > 1 || (x->version.major == 1 && x->version.minor >= 3)) {
            GLint samples = 0;
            glGetIntegerv(GL_SAMPLES, &samples);
            ZEL_LOG_INFO(zelUiLogCategory, kFile, "Samples = %u", static_cast<unsigned>(samples));
        }
    }
    ZelOpenGlContextClearCurrent(x);
}

// On success no context is current and x is ready. Each failure after the window-less construction
// destructs x here, so a caller that gets NULL must not destruct it again. The configuration is
// read here and must not be null.
ZelOpenGlContext *ZelOpenGlContextAttachFrameBuffer(ZelOpenGlContext *x, ZelInt32 width, ZelInt32 height,
                                                    const ZelOpenGlContextConfig *config, const ZelOpenGlContext *shareContext,
                                                    ZelAllocator *allocator)
{
    if (ZelOpenGlContextConstructWindowless_(x, config, shareContext, allocator) == nullptr) return nullptr;
    // Framebuffer objects are core from OpenGL ES 2 on; before, only the extension has them.
    if (x->version.major < 2 && !ZelOpenGlContextHasExtension_(x->extensions, "GL_OES_framebuffer_object")) {
        ZEL_LOG_ERROR(zelUiLogCategory, kFile, "Frame buffer not available: Version %u.%u", x->version.major, x->version.minor);
        ZelOpenGlContextDestruct(x);
        return nullptr;
    }
    if (!ZelOpenGlContextMakeCurrent(x)) {
        ZelOpenGlContextDestruct(x);
        return nullptr;
    }
    glGenFramebuffers(1, &x->framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, x->framebuffer);
    // Three names are made whatever is asked for: index 0 is colour, 1 depth or the packed buffer,
    // 2 separate stencil. Names not wanted get no storage.
    glGenRenderbuffers(3, x->renderbuffers);
    // OpenGL ES 2 has no plain GL_RGBA renderbuffer; eight bits a channel where the device has
    // them, so that what is read back is what was drawn.
    const GLenum colour = ZelOpenGlContextHasExtension_(x->extensions, "GL_OES_rgb8_rgba8") ? GL_RGBA8_OES : GL_RGBA4;
    // Devices rarely take separate depth and stencil buffers together; where both are asked for
    // and the device has packed ones, one packed buffer serves both attachments.
    const bool packed = config->depthBits != 0 && config->stencilBits != 0 &&
                        ZelOpenGlContextHasExtension_(x->extensions, "GL_OES_packed_depth_stencil");
    // With {1, 16, 8, 0} and packed support, row 1 becomes DEPTH24_STENCIL8 and row 2 is dropped;
    // without it both rows are used. {1, 0, 0, 0} leaves colour alone. The bit counts matter only
    // as zero or not zero.
    const struct {
        bool wanted;
        GLenum format, attachment;
    } buffers[3] = {{true, colour, GL_COLOR_ATTACHMENT0},
                    {config->depthBits != 0, packed ? GLenum{GL_DEPTH24_STENCIL8_OES} : GLenum{GL_DEPTH_COMPONENT16}, GL_DEPTH_ATTACHMENT},
                    {config->stencilBits != 0 && !packed, GL_STENCIL_INDEX8, GL_STENCIL_ATTACHMENT}};
    for (int i = 0; i < 3; ++i) {
        if (!buffers[i].wanted) continue;
        // Storage is given to whatever renderbuffer is bound, so the bind has to come first.
        glBindRenderbuffer(GL_RENDERBUFFER, x->renderbuffers[i]);
        glRenderbufferStorage(GL_RENDERBUFFER, buffers[i].format, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, buffers[i].attachment, GL_RENDERBUFFER, x->renderbuffers[i]);
    }
    // OpenGL ES 2 has no combined depth-stencil attachment point, so the packed buffer is attached
    // a second time for stencil.
    if (packed) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, x->renderbuffers[1]);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // The status is asked while the framebuffer's context is still current and kept for use after
    // the clear.
    const ZelUint status = ZelOpenGlCheckFramebufferStatus_(GL_FRAMEBUFFER);
    ZelOpenGlContextClearCurrent(x);
    if (status == GL_FRAMEBUFFER_COMPLETE) {
        x->ready = 1;
        return x;
    }
    ZEL_LOG_ERROR(zelUiLogCategory, kFile, "Failed to make complete framebuffer object: %s", ZelOpenGlContextFramebufferStatusText_(status));
    ZelOpenGlContextDestruct(x);
    return nullptr;
}

ZelBool ZelOpenGlContextBuildShaderEx(ZelOpenGlContext *x, ZelUint *shader, ZelUint type, const char *const *sources, ZelInt count)
{
    *shader = glCreateShader(type);
    // Null lengths mean that each source text ends at its terminator.
    glShaderSource(*shader, count, sources, nullptr);
    glCompileShader(*shader);
    // Starting from false makes a query that sets nothing count as a failed compile.
    GLint compiled = GL_FALSE;
    glGetShaderiv(*shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE) return true;
    GLint length = 0;
    // The reported length includes the terminator, so it serves directly as the buffer size.
    glGetShaderiv(*shader, GL_INFO_LOG_LENGTH, &length);
    LogInfoText(x, length, "Error loading shader: %s", [&](GLint n, char *buffer) { glGetShaderInfoLog(*shader, n, nullptr, buffer); });
    return false;
}

// The context must be current and the shaders attached beforehand. The program is left to the
// caller on failure too.
ZelBool ZelOpenGlContextLinkProgramAndCheck(ZelOpenGlContext *x, ZelUint program)
{
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE) return true;
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length > 0)
        LogInfoText(x, length, "Error linking program: %s", [&](GLint n, char *buffer) { glGetProgramInfoLog(program, n, nullptr, buffer); });
    else
        ZEL_LOG_ERROR(zelUiLogCategory, kFile, "Error linking program. No log available");
    return false;
}

} // extern "C"
