/*
 * Draws video frames and window labels with OpenGL ES 2. A new frame's three planes go up as
 * single-channel textures, a fragment shader turns them to RGB with optional sharpening and
 * dithering, and the labels' pictures and outline text are blended on top before the buffers are
 * swapped. The plane textures outlive the call, so a call without a frame repaints the last
 * picture with its remembered size and rectangle. Construct, render and destruct each make the
 * context current and release it again, and the helpers between rely on it being current. Label
 * pictures live in a list that each pass over the labels rebuilds, sharing node pointers with the
 * labels under the window's label lock.
 */
#include "Ui/ZelOpenGlRenderer.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Ui/ZelUi.h"
#include "Ui/ZelWindow.h"

namespace {

constexpr const char *kFile = "Ui/ZelOpenGlRenderer";
constexpr int kNoiseSize = ZEL_OPENGLRENDERER_NOISE_SIZE;

// Vertices arrive in surface pixels and the projection maps them to clip space. The YUV and RGBA
// programs share this shader; a fragment shader that does not read noiseCoord simply leaves it
// unused.
constexpr const char *kTextureVertexShader =
    "attribute vec4 myVertex;\n"
    "attribute vec2 myTexCoord;\n"
    "attribute vec2 myNoiseCoord;\n"
    "uniform mat4 projection;\n"
    "varying vec2 texCoord;\n"
    "varying vec2 noiseCoord;\n"
    "void main() {\n"
    "    gl_Position = projection * myVertex;\n"
    "    texCoord = myTexCoord;\n"
    "    noiseCoord = myNoiseCoord;\n"
    "}\n";

// GLSL ES has no default float precision in fragment shaders, so one must be declared there. The
// guard keeps the statement away from desktop compilers that do not define GL_ES.
#define ZEL_PRECISION "#ifdef GL_ES\nprecision mediump float;\n#endif\n"

// Converts video-range YUV to RGB; the added constants fold in the black level of 16 and the
// chroma centre of 128. Black, y = 16/255 and u = v = 128/255, gives 1.164 * 0.0627 = 0.073 and
// all three channels within 0.01 of 0. Sharpening adds the difference between a luma sample and
// its eight neighbours, which is 0 in flat areas. The 0.2 taken from the noise is its mean,
// 51/255, so dithering leaves the average brightness alone.
constexpr const char *kYuvFragmentShader =
    ZEL_PRECISION
    "varying vec2 texCoord;\n"
    "uniform sampler2D textureY;\n"
    "uniform sampler2D textureU;\n"
    "uniform sampler2D textureV;\n"
    "#ifdef DO_SHARPEN\n"
    "uniform float dx;\n"
    "uniform float dy;\n"
    "uniform float sharpenWeight;\n"
    "#endif\n"
    "#ifdef DO_DITHER\n"
    "uniform sampler2D noiseTexture;\n"
    "uniform float ditherWeight;\n"
    "varying vec2 noiseCoord;\n"
    "#endif\n"
    "void main() {\n"
    "    float y = texture2D(textureY, texCoord).r;\n"
    "    float u = texture2D(textureU, texCoord).r;\n"
    "    float v = texture2D(textureV, texCoord).r;\n"
    "#ifdef DO_SHARPEN\n"
    "    float around = texture2D(textureY, texCoord + vec2(-dx, -dy)).r + texture2D(textureY, texCoord + vec2(0.0, -dy)).r\n"
    "                 + texture2D(textureY, texCoord + vec2(dx, -dy)).r + texture2D(textureY, texCoord + vec2(-dx, 0.0)).r\n"
    "                 + texture2D(textureY, texCoord + vec2(dx, 0.0)).r + texture2D(textureY, texCoord + vec2(-dx, dy)).r\n"
    "                 + texture2D(textureY, texCoord + vec2(0.0, dy)).r + texture2D(textureY, texCoord + vec2(dx, dy)).r;\n"
    "    y += sharpenWeight * (8.0 * y - around);\n"
    "#endif\n"
    "#ifdef DO_DITHER\n"
    "    float yn = ditherWeight * (texture2D(noiseTexture, noiseCoord).r - 0.2);\n"
    "    y += yn;\n"
    "    u += 0.5 * yn;\n"
    "    v += 0.5 * yn;\n"
    "#endif\n"
    "    float yy = 1.164 * y;\n"
    "    gl_FragColor = vec4(yy + 1.59375 * v - 0.8672,\n"
    "                        yy - 0.390625 * u - 0.8125 * v + 0.53125,\n"
    "                        yy + 2.015625 * u - 1.078125,\n"
    "                        1.0);\n"
    "}\n";

constexpr const char *kRgbaFragmentShader =
    ZEL_PRECISION
    "varying vec2 texCoord;\n"
    "uniform sampler2D texture;\n"
    "void main() {\n"
    "    gl_FragColor = texture2D(texture, texCoord);\n"
    "}\n";

// Text is laid out in font units: modelView scales and moves it to surface pixels, then projection
// takes it to clip space.
constexpr const char *kColorVertexShader =
    "uniform mat4 projection;\n"
    "uniform mat4 modelView;\n"
    "attribute vec4 myVertex;\n"
    "void main() {\n"
    "    gl_Position = projection * modelView * myVertex;\n"
    "}\n";

constexpr const char *kColorFragmentShader =
    ZEL_PRECISION
    "uniform vec4 color;\n"
    "void main() {\n"
    "    gl_FragColor = color;\n"
    "}\n";

// The sub-pixel offsets of the four text passes, in pixels.
constexpr float kTextOffsets[4][2] = {{0.375f, 0.25f}, {0.125f, 0.75f}, {0.875f, 0.25f}, {0.625f, 0.75f}};

// The noise histogram, values 33 to 51 (the rest mirrors it about 51).
constexpr int kNoiseCounts[19] = {1, 3, 9, 24, 59, 136, 297, 606, 1164, 2102, 3566, 5685, 8516, 11988, 15858, 19713, 23028, 25279, 26076};

// Written once, by MakeNoise under noiseOnce, and only read afterwards.
ZelUint8 noise[kNoiseSize * kNoiseSize];
std::once_flag noiseOnce;

// Fills the noise from a fixed histogram and then shuffles it, so the distribution is exact and
// only the positions look random.
void MakeNoise()
{
    // The write index has no bound check: the histogram must add up to exactly the size of the
    // array. With both halves and the middle value it gives 2 * 118034 + 26076 = 262144, which is
    // 512 * 512. A change to the counts or to the noise size has to keep the two equal.
    int at = 0;
    for (int v = 33; v <= 69; ++v) {
        // Values above 51 read the table backwards: 52 takes entry 17, the same as 50, and 69
        // takes entry 0, the same as 33.
        const int count = kNoiseCounts[v <= 51 ? v - 33 : 69 - v];
        for (int i = 0; i < count; ++i) noise[at++] = static_cast<ZelUint8>(v);
    }
    // A fixed shuffle: the same noise in every process.
    ZelUint32 seed = 0x2F6E2B1u;
    // Walks down from the last element and swaps each with one at or below it, so every position
    // is settled once.
    for (int i = kNoiseSize * kNoiseSize - 1; i > 0; --i) {
        seed = seed * 1664525u + 1013904223u;
        // The high half of the 64-bit product scales the seed to 0..i without a division. For i =
        // 1 it is the seed's top bit, 0 or 1. The product must be 64 bits wide, or the part that
        // is wanted would be cut off.
        const int j = static_cast<int>((static_cast<ZelUint64>(seed) * ZelUint64(i + 1)) >> 32);
        std::swap(noise[i], noise[j]);
    }
}

// Matrices are 16 floats in OpenGL's column order: the diagonal is 0, 5, 10, 15, and the x and y
// translation sits in 12 and 13, which the drawing code writes directly.
void Identity(float *m)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Compiles one shader from `count` source strings, which GLSL treats as one joined text. The name
// serves only the warning.
bool Build(ZelOpenGlRenderer *x, ZelUint *shader, GLenum type, const char *const *sources, int count, const char *name)
{
    if (ZelOpenGlContextBuildShaderEx(&x->context, shader, type, sources, count)) return true;
    ZEL_LOG_WARNING(zelUiLogCategory, kFile, "Unable to build %s", name);
    return false;
}

// Links the two shaders with the attributes at their fixed locations.
bool Link(ZelOpenGlRenderer *x, ZelUint *program, ZelUint vertex, ZelUint fragment, int attributes)
{
    *program = glCreateProgram();
    glAttachShader(*program, vertex);
    glAttachShader(*program, fragment);
    const char *names[3] = {"myVertex", "myTexCoord", "myNoiseCoord"};
    // Locations take effect at the next link, so they are bound before it. They must stay 0, 1 and
    // 2, since the drawing code enables attributes by number instead of asking the program.
    for (int i = 0; i < attributes; ++i) glBindAttribLocation(*program, static_cast<GLuint>(i), names[i]);
    return ZelOpenGlContextLinkProgramAndCheck(&x->context, *program);
}

// Builds the four YUV variants, the RGBA program and the colour program, and looks up their
// uniform locations. It stops at the first failure, which makes the whole construction fail.
bool BuildPrograms(ZelOpenGlRenderer *x)
{
    const char *texture[] = {kTextureVertexShader};
    const char *rgba[] = {kRgbaFragmentShader};
    const char *colorVertex[] = {kColorVertexShader};
    const char *colorFragment[] = {kColorFragmentShader};
    if (!Build(x, &x->textureVertexShader, GL_VERTEX_SHADER, texture, 1, "textureVertexShader") ||
        !Build(x, &x->rgbaFragmentShader, GL_FRAGMENT_SHADER, rgba, 1, "textureRgbaFragmentShader") ||
        !Build(x, &x->colorVertexShader, GL_VERTEX_SHADER, colorVertex, 1, "colorVertexShader") ||
        !Build(x, &x->colorFragmentShader, GL_FRAGMENT_SHADER, colorFragment, 1, "colorFragmentShader"))
        return false;
    // The index is a bit set: 1 sharpens, 2 dithers, so 0 is plain and 3 does both. DrawYuv
    // computes the same index to choose a program.
    for (int k = 0; k < 4; ++k) {
        const char *sources[3];
        int n = 0;
        // The defines go in front of the shared source, so that its #ifdef blocks see them.
        if ((k & 1) != 0) sources[n++] = "#define DO_SHARPEN\n";
        if ((k & 2) != 0) sources[n++] = "#define DO_DITHER\n";
        sources[n++] = kYuvFragmentShader;
        if (!ZelOpenGlContextBuildShaderEx(&x->context, &x->yuvFragmentShaders[k], GL_FRAGMENT_SHADER, sources, n)) {
            ZEL_LOG_WARNING(zelUiLogCategory, kFile, "Unable to build textureYuvFragmentShader%d", k);
            return false;
        }
        ZelOpenGlYuvProgram &p = x->yuvPrograms[k];
        if (!Link(x, &p.program, x->textureVertexShader, x->yuvFragmentShaders[k], 3)) return false;
        p.uniformsInitialised = 0;
        p.projection = glGetUniformLocation(p.program, "projection");
        // OpenGL ignores a uniform set at location -1, so a variant without the feature keeps a
        // harmless value here.
        p.dx = p.dy = p.sharpenWeight = p.ditherWeight = -1;
        if ((k & 1) != 0) {
            p.dx = glGetUniformLocation(p.program, "dx");
            p.dy = glGetUniformLocation(p.program, "dy");
            p.sharpenWeight = glGetUniformLocation(p.program, "sharpenWeight");
        }
        if ((k & 2) != 0) p.ditherWeight = glGetUniformLocation(p.program, "ditherWeight");
    }
    if (!Link(x, &x->rgbaProgram, x->textureVertexShader, x->rgbaFragmentShader, 2)) return false;
    x->rgbaProjection = glGetUniformLocation(x->rgbaProgram, "projection");
    x->rgbaTexture = glGetUniformLocation(x->rgbaProgram, "texture");
    if (!Link(x, &x->colorProgram, x->colorVertexShader, x->colorFragmentShader, 1)) return false;
    x->colorProjection = glGetUniformLocation(x->colorProgram, "projection");
    x->colorModelView = glGetUniformLocation(x->colorProgram, "modelView");
    x->colorColor = glGetUniformLocation(x->colorProgram, "color");
    return true;
}

// The picture list.
void Append(ZelOpenGlPictureList *l, ZelOpenGlPictureNode *n)
{
    n->next = nullptr;
    n->previous = l->last;
    if (l->last != nullptr) l->last->next = n;
    else l->first = n;
    l->last = n;
}

// The node must be in this very list: a missing neighbour is taken to mean that the node is the
// list's end, and first or last is moved accordingly.
void Unlink(ZelOpenGlPictureList *l, ZelOpenGlPictureNode *n)
{
    if (n->previous != nullptr) n->previous->next = n->next;
    else l->first = n->next;
    if (n->next != nullptr) n->next->previous = n->previous;
    else l->last = n->previous;
    n->previous = n->next = nullptr;
}

// Deletes each texture of the list and frees its records (the context current).
void FreePictures(ZelOpenGlPictureList *l, bool deleteTextures)
{
    for (ZelOpenGlPictureNode *n = l->first; n != nullptr;) {
        // Read before the node is freed, as the link goes with it.
        ZelOpenGlPictureNode *next = n->next;
        if (deleteTextures) glDeleteTextures(1, &n->picture->texture);
        ZelAllocatorDeallocate(l->allocator, n->picture, sizeof *n->picture);
        ZelAllocatorDeallocate(l->allocator, n, sizeof *n);
        n = next;
    }
    l->first = l->last = nullptr;
}

// Makes every label forget its picture node, so that the nodes can be freed without leaving
// pointers behind. It takes the labels lock itself, so callers release theirs first.
void ClearCachedTextures(ZelWindow *w)
{
    ZelMutexLock(&w->labelsLock);
    for (ZelWindowLabel *l = w->labels.begin; l != w->labels.end; ++l) l->cachedTexture = nullptr;
    ZelMutexUnlock(&w->labelsLock);
}

void DestroyCharacterSets(ZelOpenGlRenderer *x) { ZelOpenGlCharacterSetsDestruct_(&x->characterSets, x->allocator); }

// Draws a textured rectangle in surface pixels with whatever program and textures the caller has
// set. y0 is the lower edge, as OpenGL's y runs upwards, and it gets tMax while the upper edge
// gets 0: the first row of the image, stored first in the texture, appears on top.
void DrawQuad(ZelOpenGlRenderer *x, float x0, float x1, float y0, float y1, float sMax, float tMax)
{
    // Four corners of x, y, s, t, counter-clockwise from the lower left. One corner takes 16 bytes
    // and its texture coordinates begin at byte 8, which the attribute pointers below repeat.
    const float vertices[16] = {x0, y0, 0, tMax, x1, y0, sMax, tMax, x1, y1, sMax, 0, x0, y1, 0, 0};
    glBindBuffer(GL_ARRAY_BUFFER, x->quadBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void *>(0));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void *>(8));
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Draws the picture held in the plane textures, which must already be bound to units 0 to 2. Width
// and height are the visible size of the frame, while rect is where it goes on the surface.
void DrawYuv(ZelOpenGlRenderer *x, const ZelRenderRect &rect, ZelInt32 width, ZelInt32 height, ZelInt32 surfaceHeight)
{
    const ZelWindow *w = x->window;
    // Mode 1 dithers whatever the size, and mode 0 only from 921600 pixels on, so 1280x720 is the
    // smallest 16:9 size of that kind to qualify. The 64-bit product keeps large sizes from
    // overflowing.
    const bool dither = w->ditherMode == 1 || (w->ditherMode == 0 && static_cast<ZelInt64>(width) * height > 921599);
    const bool sharpen = w->filterLevel != 0;
    const int variant = (sharpen ? 1 : 0) + (dither ? 2 : 0);
    ZelOpenGlYuvProgram &p = x->yuvPrograms[variant];
    glUseProgram(p.program);
    // Uniform values belong to the program and survive between draws, so the sampler units and the
    // dither weight are set once for each variant, after glUseProgram has selected it.
    if (p.uniformsInitialised == 0) {
        glUniform1i(glGetUniformLocation(p.program, "textureY"), 0);
        glUniform1i(glGetUniformLocation(p.program, "textureU"), 1);
        glUniform1i(glGetUniformLocation(p.program, "textureV"), 2);
        if (dither) {
            glUniform1i(glGetUniformLocation(p.program, "noiseTexture"), 3);
            // Noise values run from 33 to 69 around a mean of 51, so a weight of 0.25 moves luma
            // by at most 18 * 0.25 = 4.5 steps of 255 either way.
            glUniform1f(p.ditherWeight, 0.25f);
            // Both dithering variants share one noise texture; whichever is drawn first creates
            // it.
            if (x->noiseTexture == 0) {
                glGenTextures(1, &x->noiseTexture);
                glActiveTexture(GL_TEXTURE3);
                glBindTexture(GL_TEXTURE_2D, x->noiseTexture);
                // The default minifying filter expects mipmaps, and without them the texture would
                // be incomplete. The wrap mode stays at its default, repeat, which the noise
                // coordinates need because they can pass 1.
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, kNoiseSize, kNoiseSize, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                             ZelOpenGlRendererNoise_());
                glActiveTexture(GL_TEXTURE0);
            }
        }
        p.uniformsInitialised = 1;
    }
    if (dither) {
        // The noise texture stays bound to unit 3 from its creation on.
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, x->noiseTexture);
        glActiveTexture(GL_TEXTURE0);
    }
    if (sharpen) {
        glUniform1f(p.dx, 1.0f / static_cast<float>(width));
        glUniform1f(p.dy, 1.0f / static_cast<float>(height));
        // The weight doubles with each level: level 1 gives 2/64 = 0.03125, level 3 gives 8/64 =
        // 0.125. The clamp keeps the shift within the range of int; a negative level counts as 0
        // here and gives 1/64.
        glUniform1f(p.sharpenWeight, static_cast<float>(1 << std::clamp(w->filterLevel, 0, 30)) / 64.0f);
    }
    if (dither) {
        ZelUint8 b[2] = {0, 0};
        ZelRandomGetBytes(b, sizeof b);
        // A random start for each draw, from 0 up to 255/512, so the grain does not stand still on
        // the picture.
        const float ox = b[0] / 512.0f, oy = b[1] / 512.0f;
        // Dividing the rectangle's size in pixels by 512 steps one noise texel per screen pixel
        // for a 512-texel texture, so the grain keeps its size however the video is scaled.
        const float nw = static_cast<float>(rect.right - rect.left) / 512.0f, nh = static_cast<float>(rect.bottom - rect.top) / 512.0f;
        // The corners follow the same order as the vertices in DrawQuad; attribute 2 is paired
        // with them by index.
        const float corners[8] = {ox, oy, ox + nw, oy, ox + nw, oy + nh, ox, oy + nh};
        glBindBuffer(GL_ARRAY_BUFFER, x->noiseBuffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_DYNAMIC_DRAW);
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        // The attribute pointer has already recorded its buffer, so unbinding here does not
        // disturb the draw that follows.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    glUniformMatrix4fv(p.projection, 1, GL_FALSE, x->projection);
    // The rectangle counts y from the top and OpenGL from the bottom: on a surface 720 high, top 0
    // and bottom 360 become y 360 to 720, the upper half. The textures are as wide as the luma
    // pitch, so s stops at the visible part: width 1280 in a pitch of 1344 gives about 0.952.
    DrawQuad(x, static_cast<float>(rect.left), static_cast<float>(rect.right), static_cast<float>(surfaceHeight - rect.bottom),
             static_cast<float>(surfaceHeight - rect.top), static_cast<float>(width) / static_cast<float>(x->textureWidth),
             static_cast<float>(height) / static_cast<float>(x->textureHeight));
    if (dither) glDisableVertexAttribArray(2);
}

// The three names are created and dropped together, so the first one answers for all.
void DeletePlaneTextures(ZelOpenGlRenderer *x)
{
    if (x->planeTextures[0] != 0) glDeleteTextures(3, x->planeTextures);
    x->planeTextures[0] = x->planeTextures[1] = x->planeTextures[2] = 0;
}

// The three plane textures for a luma pitch and frame height; 1 when made, else the status.
ZelInt32 MakePlaneTextures(ZelOpenGlRenderer *x, const ZelVideoFrameImpl *f)
{
    const ZelInt32 pitch = static_cast<ZelInt32>(f->planes[0].pitch), height = static_cast<ZelInt32>(f->height);
    // The old textures go before any check, so on failure none are left. Each failure path also
    // sets the recorded size to 0, which makes the next frame try again and keeps a repaint from
    // drawing.
    DeletePlaneTextures(x);
    ZelInt32 units = 0;
    ZelOpenGlGetIntegerv_(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    if (units <= 2) {
        x->textureWidth = x->textureHeight = 0;
        ZEL_LOG_ERROR(zelUiLogCategory, kFile, "Not enough texture units. Required: 3. Available: %d.", units);
        return ZEL_OPENGLRENDERER_DeviceLimit;
    }
    ZelInt32 limit = 0;
    ZelOpenGlGetIntegerv_(GL_MAX_TEXTURE_SIZE, &limit);
    // The luma plane is the largest of the three, so its size alone decides.
    if (limit < pitch || limit < height) {
        x->textureWidth = x->textureHeight = 0;
        ZEL_LOG_ERROR(zelUiLogCategory, kFile, "Cannot render image (%ux%u). Max texture size = %d.", f->width, f->height, limit);
        return ZEL_OPENGLRENDERER_DeviceLimit;
    }
    x->textureWidth = pitch;
    x->textureHeight = height;
    glGenTextures(3, x->planeTextures);
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, x->planeTextures[i]);
        // OpenGL ES 2 samples textures whose sides are not powers of two only with clamped edges
        // and no mipmaps, and video sizes seldom are powers of two.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Chroma has half the luma size each way, rounded down: a height of 1081 gives 540 rows.
        // DrawFrame uses the same halves when it uploads.
        const GLsizei w = i == 0 ? pitch : pitch / 2, h = i == 0 ? height : height / 2;
        // Reserves storage without contents; UploadPlane fills it.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    }
    glActiveTexture(GL_TEXTURE0);
    const ZelUint error = ZelOpenGlGetError_();
    if (error != GL_NO_ERROR) {
        ZEL_LOG_ERROR(zelUiLogCategory, kFile, "Failed to create OpenGL texture with %dx%d resolution error: %d", pitch, height,
                      static_cast<int>(error));
        DeletePlaneTextures(x);
        x->textureWidth = x->textureHeight = 0;
        return ZEL_OPENGLRENDERER_GlError;
    }
    ZEL_LOG_INFO(zelUiLogCategory, kFile, "Created OpenGL texture with %dx%d resolution", pitch, height);
    return ZEL_OPENGLRENDERER_Drawn;
}

// Uploads rows of a plane into the bound texture of `width` texels a row. Rows are read with
// the plane's own pitch and never past the plane's memory. A plane whose rows carry bytes beyond
// its visible width (or whose pitch is not the texture's width) goes through a scratch copy in
// which every row ends with its last visible sample repeated: linear filtering at the picture's
// right edge then never blends in what lies beyond it. False when the scratch cannot be had.
bool UploadPlane(ZelOpenGlRenderer *x, const ZelVideoPlane &plane, ZelInt32 width, ZelInt32 rows)
{
    // Nothing to upload counts as success and leaves the texture as it was. The offset check also
    // keeps the subtraction for `available` from wrapping round.
    if (width <= 0 || rows <= 0 || plane.buffer == nullptr || plane.offset > plane.size) return true;
    const ZelUint8 *first = plane.buffer + plane.offset;
    const ZelSizeT available = plane.size - plane.offset;
    const ZelSizeT pitch = plane.pitch, texels = static_cast<ZelSizeT>(width);
    const ZelSizeT visible = std::min<ZelSizeT>(plane.width, texels);
    // OpenGL rounds each source row up to this alignment. Rows are handed over tightly packed, so
    // 4 fits only widths divisible by 4; with a width of 642 it would expect 644 bytes a row and
    // skew the picture.
    glPixelStorei(GL_UNPACK_ALIGNMENT, width % 4 == 0 ? 4 : 1);
    // The plane can be handed over as it lies only if its rows are packed, fully visible and all
    // within its memory.
    if (pitch == texels && visible == texels && available >= pitch * static_cast<ZelSizeT>(rows)) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, rows, GL_LUMINANCE, GL_UNSIGNED_BYTE, first);
        return true;
    }
    const ZelSizeT need = texels * static_cast<ZelSizeT>(rows);
    if (x->scratchSize < need) {
        // The new block is obtained before the old one is released, so a failed allocation leaves
        // the scratch and its recorded size matching. It only grows, and is kept for later planes
        // and frames.
        auto *grown = static_cast<ZelUint8 *>(ZelAllocatorAllocate(x->allocator, need));
        if (grown == nullptr) return false;
        if (x->scratch != nullptr) ZelAllocatorDeallocate(x->allocator, x->scratch, x->scratchSize);
        x->scratch = grown;
        x->scratchSize = need;
    }
    for (ZelInt32 r = 0; r < rows; ++r) {
        ZelUint8 *row = x->scratch + texels * static_cast<ZelSizeT>(r);
        const ZelSizeT start = pitch * static_cast<ZelSizeT>(r);
        // The shortest of the row's pitch, the bytes left in the plane and the visible width. A
        // row that starts past the end of the memory gets n = 0 and is filled with 0.
        const ZelSizeT n = start >= available ? 0 : std::min({pitch, available - start, visible});
        if (n > 0) std::memcpy(row, first + start, n);
        // With 1280 visible samples in a texture row of 1344, bytes 1280 to 1343 all repeat byte
        // 1279.
        std::memset(row + n, n > 0 ? row[n - 1] : 0, texels - n);
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, rows, GL_LUMINANCE, GL_UNSIGNED_BYTE, x->scratch);
    return true;
}

// Brings a new frame into the plane textures, remaking them when the size has changed, and draws
// it. The textures stay bound and filled for later repaints.
ZelInt32 DrawFrame(ZelOpenGlRenderer *x, const ZelVideoFrame *frame, const ZelRenderRect &rect, ZelInt32 surfaceHeight)
{
    const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(frame);
    if (f->numPlanes < 3) return ZEL_OPENGLRENDERER_Drawn; // the window hands over three-plane frames only
    // Textures are matched by pitch, not visible width: a frame of another width but the same
    // pitch and height reuses them, as DrawYuv narrows the texture coordinates.
    if (static_cast<ZelInt32>(f->planes[0].pitch) != x->textureWidth || static_cast<ZelInt32>(f->height) != x->textureHeight) {
        const ZelInt32 made = MakePlaneTextures(x, f);
        if (made != ZEL_OPENGLRENDERER_Drawn) return made;
    }
    const ZelInt32 rows[3] = {x->textureHeight, x->textureHeight / 2, x->textureHeight / 2};
    const ZelInt32 widths[3] = {x->textureWidth, x->textureWidth / 2, x->textureWidth / 2};
    bool uploaded = true;
    for (int i = 0; i < 3 && uploaded; ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, x->planeTextures[i]);
        uploaded = UploadPlane(x, f->planes[i], widths[i], rows[i]);
    }
    glActiveTexture(GL_TEXTURE0);
    // A failed scratch allocation is reported as OpenGL's own out-of-memory code, so both kinds of
    // failure share one path.
    const ZelUint error = uploaded ? ZelOpenGlGetError_() : static_cast<ZelUint>(GL_OUT_OF_MEMORY);
    if (error != GL_NO_ERROR) {
        ZEL_LOG_ERROR(zelUiLogCategory, kFile, "OpenGL Rendering texture to image error: %d", static_cast<int>(error));
        return ZEL_OPENGLRENDERER_GlError;
    }
    DrawYuv(x, rect, static_cast<ZelInt32>(f->width), static_cast<ZelInt32>(f->height), surfaceHeight);
    return ZEL_OPENGLRENDERER_Drawn;
}

ZelOpenGlCharacterSet *GetCharacters(ZelOpenGlRenderer *x, const ZelSharedPtr *font)
{
    return ZelOpenGlCharacterSetsGet_(&x->characterSets, &x->context, font, x->allocator);
}

void SetColor(const ZelOpenGlRenderer *x, float r, float g, float b, float a) { glUniform4f(x->colorColor, r, g, b, a); }

// The label's picture into its part of the box; false when its texture cannot be had.
void DrawPicture(ZelOpenGlRenderer *x, ZelWindowLabel *label, ZelOpenGlPictureList *leftover, float left, float bottom, float boxW,
                 float boxH)
{
    const ZelInt32 pw = label->pictureWidth, ph = label->pictureHeight;
    // A picture whose pixels do not cover its size is not read.
    if (label->data == nullptr || label->dataSize / 4 / static_cast<ZelSizeT>(pw) < static_cast<ZelSizeT>(ph)) return;
    glUseProgram(x->rgbaProgram);
    glUniformMatrix4fv(x->rgbaProjection, 1, GL_FALSE, x->projection);
    glUniform1i(x->rgbaTexture, 0);
    glActiveTexture(GL_TEXTURE0);
    auto *node = static_cast<ZelOpenGlPictureNode *>(label->cachedTexture);
    // A label drawn before brings its node: moving it from leftover to the current list marks it
    // as still in use and saves it from being freed after the pass. The pixels are not uploaded
    // again.
    if (node != nullptr) {
        Unlink(leftover, node);
        Append(&x->pictures, node);
        glBindTexture(GL_TEXTURE_2D, node->picture->texture);
    } else {
        node = static_cast<ZelOpenGlPictureNode *>(ZelAllocatorAllocate(x->pictures.allocator, sizeof(ZelOpenGlPictureNode)));
        auto *picture =
            static_cast<ZelOpenGlPictureTexture *>(ZelAllocatorAllocate(x->pictures.allocator, sizeof(ZelOpenGlPictureTexture)));
        if (node == nullptr || picture == nullptr) {
            // Either allocation may have failed alone, so the one that succeeded is given back,
            // and the colour program is restored for the text.
            if (node != nullptr) ZelAllocatorDeallocate(x->pictures.allocator, node, sizeof *node);
            if (picture != nullptr) ZelAllocatorDeallocate(x->pictures.allocator, picture, sizeof *picture);
            glUseProgram(x->colorProgram);
            return;
        }
        picture->sMax = picture->tMax = 1.0;
        glGenTextures(1, &picture->texture);
        glBindTexture(GL_TEXTURE_2D, picture->texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pw, ph, 0, GL_RGBA, GL_UNSIGNED_BYTE, label->data);
        node->picture = picture;
        Append(&x->pictures, node);
        label->cachedTexture = node;
    }
    float x0 = left, y0 = bottom, w = boxW, h = boxH;
    const float align = label->pictureAlignment == 1 ? 0.5f : label->pictureAlignment == 2 ? 1.0f : 0.0f;
    // Fits the picture into the box with its proportions kept, comparing the two shapes by
    // cross-multiplication. For a box of 400x100 and a picture of 100x100, 40000 > 10000, so the
    // height limits it: w = 100, and alignment 1 puts half of the spare 300 on the left.
    if (boxW * static_cast<float>(ph) > boxH * static_cast<float>(pw)) {
        w = boxH * static_cast<float>(pw) / static_cast<float>(ph);
        x0 = left + (boxW - w) * align;
    } else {
        h = boxW * static_cast<float>(ph) / static_cast<float>(pw);
        y0 = bottom + (boxH - h) * (1.0f - align); // 0 at the top
    }
    DrawQuad(x, x0, x0 + w, y0, y0 + h, static_cast<float>(node->picture->sMax), static_cast<float>(node->picture->tMax));
    // The label's text is drawn next and sets uniforms of the colour program, so that program must
    // be current again on return.
    glUseProgram(x->colorProgram);
}

// Draws one label: its picture first, then the background box, then the text over both. Expects
// the colour program in use with its projection set, and the labels lock held.
void DrawLabel(ZelOpenGlRenderer *x, ZelWindowLabel *label, ZelOpenGlPictureList *leftover, float surfaceW, float surfaceH)
{
    // Positions and sizes are percentages of the surface, with y counted from the top. On a
    // surface 500 high, y = 10 and height = 20 put the lower edge at 70 percent, 350 pixels up.
    const float left = static_cast<float>(label->x) / 100.0f * surfaceW;
    const float boxW = static_cast<float>(label->width) / 100.0f * surfaceW;
    const float boxH = static_cast<float>(label->height) / 100.0f * surfaceH;
    const float bottom = static_cast<float>(100 - label->height - label->y) / 100.0f * surfaceH;

    ZelTextBounds bounds;
    ZelTextBoundsInit(&bounds);
    double minDescent = 0, maxAscent = 0;
    const ZelSizeT runs = static_cast<ZelSizeT>(label->texts.end - label->texts.begin);
    for (ZelSizeT i = 0; i < runs; ++i) {
        ZelText *run = &label->texts.begin[i];
        ZelOpenGlCharacterSet *set = GetCharacters(x, &run->font);
        // This happens before blending is switched on or anything is drawn, so the whole label is
        // left out, its picture included.
        if (set == nullptr) return;
        const double descent = ZelFontGetDescent(&run->font), ascent = ZelFontGetAscent(&run->font);
        // The height comes from the fonts' extreme ascent and descent, not from the characters
        // shown, so the text's size and baseline do not depend on which letters it holds.
        minDescent = i == 0 ? descent : std::min(minDescent, descent);
        maxAscent = i == 0 ? ascent : std::max(maxAscent, ascent);
        ZelOpenGlCharacterSetMeasure(&bounds, set, ZelTextGetUcs4(run));
    }
    const double textW = bounds.empty != 0 ? 0 : bounds.right - bounds.left;
    const double textH = maxAscent - minDescent;
    // Without text to show (no runs, nothing measurable) there is nothing to fit, box or write.
    const bool text = runs != 0 && textW > 0 && textH > 0;
    double scale = 0, ox = left, oy = bottom;
    if (text) {
        // Scales the text as large as fits. Text of 100x20 in a box of 300x30 gives 6000 > 3000,
        // so the height limits: scale 1.5 and width 150, leaving 150 spare. Alignment 0 centres
        // it, 2 moves it right, and other values keep it left, unlike pictures, where 0 is left
        // and 1 the centre.
        if (boxW * textH > boxH * textW) {
            scale = boxH / textH;
            if (label->textAlignment == 0) ox = left + (boxW - scale * textW) / 2;
            else if (label->textAlignment == 2) ox = left + boxW - scale * textW;
        } else {
            scale = boxW / textW;
            oy = bottom + (boxH - scale * textH) / 2;
        }
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (label->pictureWidth > 0 && label->pictureHeight > 0) DrawPicture(x, label, leftover, left, bottom, boxW, boxH);
    if (text) {
        x->modelView[0] = x->modelView[5] = static_cast<float>(scale);
        if (label->backgroundAlpha != 0) {
            SetColor(x, label->red / 255.0f, label->green / 255.0f, label->blue / 255.0f, label->backgroundAlpha / 255.0f);
            x->modelView[12] = static_cast<float>(ox);
            x->modelView[13] = static_cast<float>(oy);
            glUniformMatrix4fv(x->colorModelView, 1, GL_FALSE, x->modelView);
            const float w = static_cast<float>(textW), h = static_cast<float>(textH);
            const float box[8] = {0, 0, w, 0, w, h, 0, h};
            // The noise buffer doubles as a scratch vertex buffer. DrawYuv refills it before each
            // use, so nothing is lost.
            glBindBuffer(GL_ARRAY_BUFFER, x->noiseBuffer);
            glBufferData(GL_ARRAY_BUFFER, sizeof box, box, GL_DYNAMIC_DRAW);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
            glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
            glDisableVertexAttribArray(0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        }
        for (const auto &offset : kTextOffsets) {
            // Subtracting the scaled left bound puts the text's leftmost point at ox. Below, the
            // lowest descent is put at oy in the same way: a descent of -5 at scale 2 raises the
            // baseline by 10 pixels. Both entries are set anew for each pass, because drawing
            // moves the pen.
            x->modelView[12] = static_cast<float>(ox + offset[0] - bounds.left * scale);
            x->modelView[13] = static_cast<float>(oy + offset[1] - minDescent * scale);
            for (ZelSizeT i = 0; i < runs; ++i) {
                ZelText *run = &label->texts.begin[i];
                ZelOpenGlCharacterSet *set = GetCharacters(x, &run->font);
                if (set == nullptr) continue;
                // 1020 is 4 * 255, so each of the four offset passes carries a quarter of the
                // run's alpha. Pixels at an edge, covered by fewer passes, come out fainter, which
                // smooths the outline.
                SetColor(x, run->colour[0] / 255.0f, run->colour[1] / 255.0f, run->colour[2] / 255.0f, run->alpha / 1020.0f);
                for (const ZelUint *c = ZelTextGetUcs4(run); *c != 0; ++c) {
                    const ZelOpenGlCharacter *ch = ZelOpenGlCharacterSetGet(set, *c);
                    if (ch == nullptr) continue;
                    // A character without a vertex buffer draws nothing but still moves the pen by
                    // its advance.
                    if (ch->vertexBuffer != 0) {
                        glUniformMatrix4fv(x->colorModelView, 1, GL_FALSE, x->modelView);
                        glBindBuffer(GL_ARRAY_BUFFER, ch->vertexBuffer);
                        glEnableVertexAttribArray(0);
                        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
                        // The buffer holds x, y pairs, so half the float count is the number of
                        // vertices.
                        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(ch->floatCount / 2));
                        glDisableVertexAttribArray(0);
                        glBindBuffer(GL_ARRAY_BUFFER, 0);
                    }
                    // The pen is not reset between runs, so the runs of a label follow one another
                    // on a single line.
                    x->modelView[12] += static_cast<float>(ch->metrics->advance * scale);
                }
            }
        }
    }
    glDisable(GL_BLEND);
}

void DrawLabels(ZelOpenGlRenderer *x, float surfaceW, float surfaceH)
{
    ZelWindow *w = x->window;
    // All picture nodes start out as leftover, and DrawPicture moves the ones it uses back into
    // x->pictures. What remains after the loop belongs to labels that are gone or no longer draw
    // their picture.
    ZelOpenGlPictureList leftover = x->pictures;
    x->pictures.first = x->pictures.last = nullptr;
    // Held through the whole loop, as drawing reads the labels and writes their cachedTexture.
    ZelMutexLock(&w->labelsLock);
    glUseProgram(x->colorProgram);
    glUniformMatrix4fv(x->colorProjection, 1, GL_FALSE, x->projection);
    for (ZelWindowLabel *l = w->labels.begin; l != w->labels.end; ++l) DrawLabel(x, l, &leftover, surfaceW, surfaceH);
    ZelMutexUnlock(&w->labelsLock);
    // A label that still exists may point at a leftover node, so the pointers are cleared before
    // the nodes are freed. This comes after the unlock because ClearCachedTextures takes the lock
    // itself.
    if (leftover.first != nullptr) {
        ClearCachedTextures(w);
        FreePictures(&leftover, true);
    }
}

} // namespace

extern "C" {

// Fills the noise on the first call; std::call_once makes callers on other threads wait until it
// is complete. The memory is static, so the caller must not free it.
const ZelUint8 *ZelOpenGlRendererNoise_(void)
{
    std::call_once(noiseOnce, MakeNoise);
    return noise;
}

// Sets up the renderer in memory supplied by the caller and returns it, or null on failure. The
// window and the allocator are kept as pointers and used until destruction, so both must outlive
// the renderer.
ZelOpenGlRenderer *ZelOpenGlRendererConstruct(ZelOpenGlRenderer *x, struct ZelWindow *window, ZelAllocator *allocator)
{
    // Zero is the starting state everything else relies on: no textures, an empty picture list, no
    // scratch, and plane sizes that no real frame matches.
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    x->window = window;
    x->allocator = allocator;
    const ZelOpenGlContextConfig config = {1, 0, 0, 0};
    if (ZelOpenGlContextConstructEx(&x->context, &window->viewId, &config, nullptr, allocator) == nullptr) {
        ZEL_LOG_WARNING(zelUiLogCategory, kFile, "Unable to create the OpenGL context of the renderer");
        return nullptr;
    }
    x->pictures.allocator = allocator;
    // Shaders can only be built with the context current, so the order of the two conditions
    // matters.
    if (!ZelOpenGlContextMakeCurrent(&x->context) || !BuildPrograms(x)) {
        ZEL_LOG_WARNING(zelUiLogCategory, kFile, "ZelOpenGlRendererConstructV2Items failed");
        ZelOpenGlContextClearCurrent(&x->context);
        FreePictures(&x->pictures, false);
        DestroyCharacterSets(x);
        ZelOpenGlContextDestruct(&x->context);
        return nullptr;
    }
    x->noiseTexture = 0;
    glGenBuffers(1, &x->quadBuffer);
    glGenBuffers(1, &x->noiseBuffer);
    ZelOpenGlContextSwapBuffers(&x->context);
    ZelOpenGlContextClearCurrent(&x->context);
    // The projection maps pixels to the -1..1 of clip space. The translation of -1 is fixed here,
    // while the scales 2/width and 2/height are set at each render, as the surface may change
    // size. At a width of 800, x = 0 gives -1, 400 gives 0 and 800 gives 1.
    Identity(x->projection);
    x->projection[10] = -1.0f;
    x->projection[12] = -1.0f;
    x->projection[13] = -1.0f;
    Identity(x->modelView);
    ZEL_LOG_INFO(zelUiLogCategory, kFile, "Using OpenGL version 2 renderer");
    window->filterDisabled = 1;
    x->lastWidth = x->lastHeight = 0;
    x->lastRect = {0, 0, 0, 0};
    return x;
}

void ZelOpenGlRendererDestruct(ZelOpenGlRenderer *x)
{
    // The OpenGL deletions below act on the current context, so it is made current first and
    // destroyed last.
    ZelOpenGlContextMakeCurrent(&x->context);
    glDeleteBuffers(1, &x->quadBuffer);
    glDeleteBuffers(1, &x->noiseBuffer);
    glDeleteProgram(x->colorProgram);
    glDeleteProgram(x->rgbaProgram);
    for (const ZelOpenGlYuvProgram &p : x->yuvPrograms) glDeleteProgram(p.program);
    for (ZelUint s : {x->textureVertexShader, x->rgbaFragmentShader, x->colorVertexShader, x->colorFragmentShader})
        glDeleteShader(s);
    for (ZelUint s : x->yuvFragmentShaders) glDeleteShader(s);
    DeletePlaneTextures(x);
    if (x->noiseTexture != 0) glDeleteTextures(1, &x->noiseTexture);
    // Done while the window and its labels still exist: the labels outlive the renderer's nodes
    // and must not keep pointers to them.
    if (x->pictures.first != nullptr) ClearCachedTextures(x->window);
    FreePictures(&x->pictures, true);
    DestroyCharacterSets(x);
    if (x->scratch != nullptr) ZelAllocatorDeallocate(x->allocator, x->scratch, x->scratchSize);
    x->scratch = nullptr;
    ZelOpenGlContextClearCurrent(&x->context);
    ZelOpenGlContextDestruct(&x->context);
}

// Renders a new frame, or with a null frame repaints the last one, then the labels, and shows the
// result. rect is read only when a frame is given. Every return after the context has been made
// current releases it.
ZelInt32 ZelOpenGlRendererRenderImageToTextureV2(ZelOpenGlRenderer *x, const ZelVideoFrame *frame, const ZelRenderRect *rect)
{
    const ZelWindowRect surface = x->window->client;
    const ZelInt32 surfaceW = surface.right - surface.left, surfaceH = surface.bottom - surface.top;
    if (frame != nullptr) {
        const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(frame);
        // Remembered for later calls without a frame, which have neither a size nor a rectangle of
        // their own.
        x->lastWidth = static_cast<ZelInt32>(f->width);
        x->lastHeight = static_cast<ZelInt32>(f->height);
        x->lastRect = *rect;
    }
    if (!ZelOpenGlContextMakeCurrent(&x->context)) return ZEL_OPENGLRENDERER_NotCurrent;
    ZelOpenGlContextUpdate(&x->context); // the platform's resize step: nothing to do here
    glViewport(0, 0, surfaceW, surfaceH);
    x->projection[0] = 2.0f / static_cast<float>(surfaceW);
    x->projection[5] = 2.0f / static_cast<float>(surfaceH);
    ZelInt32 status = ZEL_OPENGLRENDERER_Drawn;
    if (frame != nullptr) {
        status = DrawFrame(x, frame, *rect, surfaceH);
    } else if (x->lastWidth != 0 && x->textureWidth != 0) {
        // Uploads nothing: the textures still hold the last frame, and only their bindings to
        // units 0 to 2 are renewed, since label pictures are bound to unit 0 as well.
        for (int i = 0; i < 3; ++i) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
            glBindTexture(GL_TEXTURE_2D, x->planeTextures[i]);
        }
        glActiveTexture(GL_TEXTURE0);
        const ZelUint error = ZelOpenGlGetError_();
        if (error != GL_NO_ERROR) {
            ZEL_LOG_ERROR(zelUiLogCategory, kFile, "OpenGL Rendering texture to image error: %d", static_cast<int>(error));
            status = ZEL_OPENGLRENDERER_GlError;
        } else {
            DrawYuv(x, x->lastRect, x->lastWidth, x->lastHeight, surfaceH);
        }
    }
    // A failed frame ends the call before the labels and the swap, so nothing new is shown.
    if (status != ZEL_OPENGLRENDERER_Drawn) {
        ZelOpenGlContextClearCurrent(&x->context);
        return status;
    }
    DrawLabels(x, static_cast<float>(surfaceW), static_cast<float>(surfaceH));
    ZelOpenGlContextSwapBuffers(&x->context);
    // Read before the context is released, as OpenGL errors can only be asked of the current
    // context. It also catches errors from drawing the labels, which report none themselves.
    const ZelUint error = ZelOpenGlGetError_();
    ZelOpenGlContextClearCurrent(&x->context);
    if (error != GL_NO_ERROR) {
        ZEL_LOG_ERROR(zelUiLogCategory, kFile, "OpenGL error: %d", static_cast<int>(error));
        return ZEL_OPENGLRENDERER_GlError;
    }
    return ZEL_OPENGLRENDERER_Drawn;
}

} // extern "C"
