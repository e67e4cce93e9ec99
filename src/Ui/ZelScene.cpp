/*
 * Draws a 2D and 3D scene with OpenGL shader programs, reached by callers through a table of
 * function pointers. A scene is constructed first with its context and mutex, then the init
 * function builds four programs (colour, gradient, YUV and RGBA) and leaves the colour one in use.
 * Matrices live in a stack on the CPU. Changes to the stack are sent at once to the colour
 * program, while the other programs get the top matrix just before they draw and hand back to the
 * colour program afterwards. Video frames are uploaded plane by plane into textures, and released
 * texture names wait in a queue under the mutex until a flush deletes them.
 */
#include "Ui/ZelScene.h"

#include <GLES2/gl2.h>

#include <cstdio>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Ui/ZelMatrix4.h"
#include "Ui/ZelUi.h"

namespace {

constexpr const char *kFile = "Ui/ZelScene";

// GLSL ES has no default float precision in fragment shaders, so each fragment source starts with
// this. Desktop GLSL does not define GL_ES and skips the line.
#define ZEL_SCENE_PRECISION "#ifdef GL_ES\nprecision mediump float;\n#endif\n"

// The jitter is multiplied by w so that the later perspective divide cancels it: the shift on
// screen is the same at every depth.
constexpr const char *kSceneColorVertexShader =
    "attribute vec4 myVertex;\n"
    "uniform mat4 matrixStack[32];\n"
    "uniform int stackIndex;\n"
    "uniform vec2 jitter;\n"
    "void main() {\n"
    "    gl_Position = matrixStack[stackIndex] * myVertex;\n"
    "    gl_Position.xy += gl_Position.w * jitter;\n"
    "}\n";

constexpr const char *kSceneColorFragmentShader =
    ZEL_SCENE_PRECISION
    "uniform vec4 color;\n"
    "void main() {\n"
    "    gl_FragColor = color;\n"
    "}\n";

constexpr const char *kSceneGradientVertexShader =
    "attribute vec4 myVertex;\n"
    "attribute vec4 myColor;\n"
    "uniform mat4 matrixStack[32];\n"
    "uniform int stackIndex;\n"
    "varying vec4 yourColor;\n"
    "void main() {\n"
    "    gl_Position = matrixStack[stackIndex] * myVertex;\n"
    "    yourColor = myColor;\n"
    "}\n";

constexpr const char *kSceneGradientFragmentShader =
    ZEL_SCENE_PRECISION
    "varying vec4 yourColor;\n"
    "void main() {\n"
    "    gl_FragColor = yourColor;\n"
    "}\n";

// Of texMatrix just the scale and translation in s and t are applied; rotation or shear in it has
// no effect on the coordinates.
constexpr const char *kSceneTextureVertexShader =
    "attribute vec4 myVertex;\n"
    "attribute vec2 myTexCoord;\n"
    "uniform mat4 matrixStack[32];\n"
    "uniform int stackIndex;\n"
    "uniform mat4 texMatrix;\n"
    "varying vec2 texCoord;\n"
    "void main() {\n"
    "    gl_Position = matrixStack[stackIndex] * myVertex;\n"
    "    texCoord = vec2(texMatrix[0][0] * myTexCoord.s + texMatrix[3][0], texMatrix[1][1] * myTexCoord.t + texMatrix[3][1]);\n"
    "}\n";

// Converts video-range YUV to RGB, with the offsets for luma and chroma folded into one constant
// per channel. For black, y = 16/255 and u = v = 128/255: yy is about 0.073, so red is 0.073 +
// 0.800 - 0.867, close to 0. For white, y = 235/255 gives yy of about 1.073 and channels close to
// 1.
constexpr const char *kSceneYuvFragmentShader =
    ZEL_SCENE_PRECISION
    "varying vec2 texCoord;\n"
    "uniform sampler2D textureY;\n"
    "uniform sampler2D textureU;\n"
    "uniform sampler2D textureV;\n"
    "void main() {\n"
    "    float y = texture2D(textureY, texCoord).r;\n"
    "    float u = texture2D(textureU, texCoord).r;\n"
    "    float v = texture2D(textureV, texCoord).r;\n"
    "    float yy = 1.164 * y;\n"
    "    gl_FragColor = vec4(yy + 1.59375 * v - 0.8672,\n"
    "                        yy - 0.390625 * u - 0.8125 * v + 0.53125,\n"
    "                        yy + 2.015625 * u - 1.078125,\n"
    "                        1.0);\n"
    "}\n";

constexpr const char *kSceneRgbaFragmentShader =
    ZEL_SCENE_PRECISION
    "varying vec2 texCoord;\n"
    "uniform sampler2D texture;\n"
    "void main() {\n"
    "    gl_FragColor = texture2D(texture, texCoord);\n"
    "}\n";

// The entries are matched by position, so their order must follow the fields of
// ZelSceneImplOperations. The two empty lambdas fill slots that need no work in this renderer.
const ZelSceneImplOperations kOperations = {
    ZelOpenGlSceneV2InitContext,
    ZelOpenGlSceneV2SetProjection,
    ZelOpenGlSceneV2PushMatrix,
    ZelOpenGlSceneV2PopMatrix,
    ZelOpenGlSceneV2PushMultMatrix,
    ZelOpenGlSceneV2Translate,
    ZelOpenGlSceneV2Scale,
    ZelOpenGlSceneV2SetColor,
    [](ZelSceneImpl *) {},
    [](ZelSceneImpl *) {},
    ZelOpenGlSceneV2DrawRect,
    ZelOpenGlSceneV2DrawGradientRect,
    ZelOpenGlSceneV2BindVertices,
    ZelOpenGlSceneV2UnbindVertices,
    ZelOpenGlSceneV2LoadYuvTexture,
    ZelOpenGlSceneLoadRgbaTexture_,
    ZelOpenGlSceneV2DrawTexture,
    ZelOpenGlSceneV2SetJitter,
    ZelOpenGlSceneV2DrawText,
    ZelOpenGlSceneV2Destroy,
};

// The longest name, "matrixStack[31]", has 15 characters and fills its 16 bytes with the
// terminator; a three-digit index would be cut off. The table is shared by all scenes and must be
// filled before CreateProgram looks up locations.
char gStackNames[ZEL_SCENE_MATRIX_STACK][16];

ZelSceneProgram &Color(ZelSceneImpl *x) { return x->programs[ZEL_SCENEPROGRAM_Color]; }

// The colour program follows every change of the stack.
void LoadTop(ZelSceneImpl *x)
{
    // glUniform calls act on the program in use, so the colour program must be current here and in
    // LoadIndex.
    const ZelSceneProgram &p = Color(x);
    glUniformMatrix4fv(p.matrixStack[x->stackIndex], 1, GL_FALSE, x->matrixStack[x->stackIndex]);
}

void LoadIndex(ZelSceneImpl *x) { glUniform1i(Color(x).stackIndex, x->stackIndex); }

// Another program gets the top matrix and the index just before it draws.
void UseForDrawing(ZelSceneImpl *x, int slot)
{
    // The vertex shaders read just the entry at stackIndex, so sending that one matrix is enough,
    // even if the lower entries of this program are stale. The caller must put the colour program
    // back after its draw.
    const ZelSceneProgram &p = x->programs[slot];
    glUseProgram(p.program);
    glUniformMatrix4fv(p.matrixStack[x->stackIndex], 1, GL_FALSE, x->matrixStack[x->stackIndex]);
    glUniform1i(p.stackIndex, x->stackIndex);
}

// Links two compiled shaders and records the uniform locations common to the four programs.
// Attribute 0 is the position in each; a second attribute is optional, and its location is ignored
// when its name is null.
bool CreateProgram(ZelSceneImpl *x, ZelSceneProgram *p, ZelUint vertex, ZelUint fragment, const char *secondAttribute,
                   ZelUint secondLocation)
{
    p->program = glCreateProgram();
    glAttachShader(p->program, vertex);
    glAttachShader(p->program, fragment);
    // Attribute locations take effect at link time, so they are bound before the link. The draw
    // functions rely on the fixed numbers: 0 for position, 1 for texture coordinates, 2 for
    // colour.
    glBindAttribLocation(p->program, 0, "myVertex");
    if (secondAttribute != nullptr) glBindAttribLocation(p->program, secondLocation, secondAttribute);
    if (!ZelOpenGlContextLinkProgramAndCheck(&x->context, p->program)) return false;
    // Locations exist only after a successful link, and may differ between programs, so each
    // program keeps its own set.
    for (int i = 0; i < ZEL_SCENE_MATRIX_STACK; ++i) p->matrixStack[i] = glGetUniformLocation(p->program, gStackNames[i]);
    p->stackIndex = glGetUniformLocation(p->program, "stackIndex");
    // OpenGL silently ignores a uniform write to location -1, so an extra that the caller does not
    // fill in is harmless to set.
    p->extra[0] = p->extra[1] = -1;
    return true;
}

// On failure the pending OpenGL errors are logged under the given step name, and the false result
// stops the chain of builds in the init function.
bool Build(ZelSceneImpl *x, ZelUint *shader, GLenum type, const char *source, const char *what)
{
    const char *sources[1] = {source};
    if (ZelOpenGlContextBuildShaderEx(&x->context, shader, type, sources, 1)) return true;
    ZelOpenGlSceneCheckError(what);
    return false;
}

// One plane into one texture of the given format on the bound unit.
void UploadPlane(ZelSceneImpl *x, ZelSceneTexture *t, int index, bool switched, const ZelVideoPlane &plane, ZelInt32 width,
                 ZelInt32 height, ZelUint format)
{
    (void)x;
    const ZelInt32 bytesPerPixel = format == GL_RGBA ? 4 : 1;
    // Plane 0 alone sets the frame size. It is the visible size, which can be smaller than the
    // texture size derived from the pitch below.
    if (index == 0) {
        t->frameWidth = width;
        t->frameHeight = height;
    }
    // The texture is as wide as a whole row in memory, padding included, so the plane uploads in
    // one call without a row length setting. A luminance plane 638 pixels wide with a pitch of 640
    // gives a 640-wide texture; an RGBA pitch of 2560 gives 2560 / 4 = 640.
    const ZelInt32 texWidth = static_cast<ZelInt32>(plane.pitch) / bytesPerPixel;
    const ZelInt32 texHeight = height;
    bool redefine = switched;
    if (t->textureWidths[index] != texWidth || t->textureHeights[index] != texHeight) {
        t->textureWidths[index] = texWidth;
        t->textureHeights[index] = texHeight;
        if (index == 0) {
            t->width = texWidth;
            t->height = texHeight;
        }
        redefine = true;
    }
    const ZelUint8 *data = plane.buffer == nullptr ? nullptr : plane.buffer + plane.offset;
    // Rows never read past the plane's memory: a plane too small for its rows is not uploaded.
    if (data == nullptr || static_cast<ZelUint64>(plane.pitch) * static_cast<ZelUint64>(texHeight) >
                               static_cast<ZelUint64>(plane.size) - plane.offset)
        return;
    // OpenGL expects rows to start at multiples of 4 bytes by default. A luminance row of 638
    // bytes would be read as if it took 640, skewing the picture and reading too far, so the
    // alignment drops to 1 for such uploads. RGBA rows are multiples of 4 by nature.
    const bool unaligned = (reinterpret_cast<ZelUintPtr>(data) % 4) != 0 || (format == GL_LUMINANCE && texWidth % 4 != 0);
    if (unaligned) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, t->textures[index]);
    // Wrap and filter settings are stored in the texture object, so they are not repeated for each
    // frame. OpenGL ES 2 needs clamping and a filter without mipmaps for textures whose sizes are
    // not powers of two.
    if (switched) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    // A null pointer reserves storage without filling it; the sub-image call then copies the
    // pixels. Frames of an unchanged size reuse the storage and pay just for the copy.
    if (redefine)
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), texWidth, texHeight, 0, format, GL_UNSIGNED_BYTE, nullptr);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texWidth, texHeight, format, GL_UNSIGNED_BYTE, data);
    // Other uploads count on the default alignment of 4, so it is restored.
    if (unaligned) glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Switches the texture to a kind: its names made as needed. True when it was switched.
bool SwitchKind(ZelSceneTexture *t, ZelInt32 kind)
{
    if (t->kind == kind) return false;
    // YUV needs one texture per plane, RGBA a single one. Names already held are kept: going from
    // RGBA to YUV generates two more after the first, and going back leaves all three counted, so
    // that a release still covers them.
    const ZelUint want = kind == ZEL_SCENETEXTURE_Yuv ? 3 : 1;
    if (t->textureCount < want) {
        glGenTextures(static_cast<GLsizei>(want - t->textureCount), t->textures + t->textureCount);
        t->textureCount = want;
    }
    t->kind = kind;
    t->format = kind == ZEL_SCENETEXTURE_Yuv ? GL_LUMINANCE : GL_RGBA;
    // Zero sizes match no real plane, so the next upload sees a size change and redefines the
    // storage in the new format.
    for (int i = 0; i < 3; ++i) t->textureWidths[i] = t->textureHeights[i] = 0;
    return true;
}

// Compares format codes, not strings: the name is turned into a format first, so equality means
// the same code.
bool IsFormat(const ZelVideoFrameImpl *f, const char *name)
{
    ZelMediaFormat want;
    ZelMediaFormatConstructFromString(&want, name);
    return f->base.format.code == want.code;
}

} // namespace

extern "C" {

const ZelSceneImplOperations *ZelOpenGlSceneV2Operations_(void) { return &kOperations; }

const char *ZelOpenGlSceneErrorName_(ZelUint code)
{
    switch (code) {
    case 0x500: return "Invalid enumeration";
    case 0x501: return "Numeric argument out of range";
    case 0x502: return "Invalid operation";
    case 0x505: return "Out of memory";
    default: return "Unknown";
    }
}

// Empties OpenGL's error queue into the log and returns how many errors it took, at most 64; zero
// means none were pending.
ZelUint ZelOpenGlSceneCheckError(const char *context)
{
    ZelUint n = 0;
    // A lost context may report errors for ever: the report stops after a bounded number.
    for (ZelUint e = ZelOpenGlGetError_(); e != GL_NO_ERROR && n < 64; e = ZelOpenGlGetError_(), ++n)
        ZEL_LOG_ERROR(zelUiLogCategory, kFile, "%s: OpenGL error %d. (%s)", context, static_cast<int>(e), ZelOpenGlSceneErrorName_(e));
    return n;
}

// Makes the context, mutex and release queues, or returns null with whatever was already made
// undone. The view is used on screen, the width and height off screen. Shader programs are not
// built here: the init operation must run before any drawing.
ZelSceneImpl *ZelSceneImplConstruct(ZelSceneImpl *x, const ZelViewId *viewId, ZelBool offScreen, ZelInt32 width, ZelInt32 height,
                                    const ZelSceneImpl *share, ZelAllocator *allocator)
{
    // Zeroing first gives every count, name and matrix a defined start, including the character
    // sets, which get no constructor call here.
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    x->operations = &kOperations;
    x->allocator = allocator;
    x->offScreen = offScreen ? 1 : 0;
    const ZelOpenGlContextConfig config = {1, 24, 1, 0};
    // With a scene to share from, its context is passed on so that the two contexts can share
    // OpenGL objects; otherwise the new context stands alone.
    const ZelOpenGlContext *shared = share != nullptr ? &share->context : nullptr;
    ZelOpenGlContext *made = offScreen ? ZelOpenGlContextAttachFrameBuffer(&x->context, width, height, &config, shared, allocator)
                                       : ZelOpenGlContextConstructEx(&x->context, viewId, &config, shared, allocator);
    if (made == nullptr) return nullptr;
    // The renderer is built on shaders, which need OpenGL 2 or later; an older context is torn
    // down and refused.
    if (x->context.version.major < 2) {
        ZelOpenGlContextDestruct(&x->context);
        return nullptr;
    }
    // The queues do not exist yet at this point, so the context is the one thing to undo if the
    // mutex fails.
    if (ZelMutexConstruct(&x->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelOpenGlContextDestruct(&x->context);
        return nullptr;
    }
    ZelVector_ZelUintConstruct(&x->texturesToDelete, allocator);
    ZelVector_ZelUintConstruct(&x->buffersToDelete, allocator);
    x->pixelBufferObjects = 0;
    ZEL_LOG_INFO(zelUiLogCategory, kFile, "PBO %s", "disabled");
    x->glStateInitialised = 0;
    ZEL_LOG_INFO(zelUiLogCategory, kFile, "Using OpenGL 2.0 Scene Renderer");
    return x;
}

ZelBool ZelOpenGlSceneV2InitContext(ZelSceneImpl *x)
{
    // Logs errors left over from earlier calls, so that they are not blamed on the shader builds
    // that follow.
    ZelOpenGlSceneCheckError("Before building shaders");
    ZelUint colorVertex = 0, colorFragment = 0, gradientVertex = 0, gradientFragment = 0, textureVertex = 0, yuvFragment = 0,
            rgbaFragment = 0;
    if (!Build(x, &colorVertex, GL_VERTEX_SHADER, kSceneColorVertexShader, "Build color vertex shader") ||
        !Build(x, &colorFragment, GL_FRAGMENT_SHADER, kSceneColorFragmentShader, "Build color fragment shader") ||
        !Build(x, &gradientVertex, GL_VERTEX_SHADER, kSceneGradientVertexShader, "Build gradient vertex shader") ||
        !Build(x, &gradientFragment, GL_FRAGMENT_SHADER, kSceneGradientFragmentShader, "Build gradient fragment shader") ||
        !Build(x, &textureVertex, GL_VERTEX_SHADER, kSceneTextureVertexShader, "Build texture vertex shader") ||
        !Build(x, &yuvFragment, GL_FRAGMENT_SHADER, kSceneYuvFragmentShader, "Build texture yuv fragment shader") ||
        !Build(x, &rgbaFragment, GL_FRAGMENT_SHADER, kSceneRgbaFragmentShader, "Build texture rgba fragment shader"))
        return false;
    // Must come before the first CreateProgram, which reads these names for its uniform lookups.
    for (int i = 0; i < ZEL_SCENE_MATRIX_STACK; ++i) std::snprintf(gStackNames[i], sizeof gStackNames[i], "matrixStack[%d]", i);
    ZelSceneProgram *p = x->programs;
    if (!CreateProgram(x, &p[ZEL_SCENEPROGRAM_Color], colorVertex, colorFragment, nullptr, 0)) return false;
    p[ZEL_SCENEPROGRAM_Color].extra[0] = glGetUniformLocation(p[ZEL_SCENEPROGRAM_Color].program, "jitter");
    p[ZEL_SCENEPROGRAM_Color].extra[1] = glGetUniformLocation(p[ZEL_SCENEPROGRAM_Color].program, "color");
    if (!CreateProgram(x, &p[ZEL_SCENEPROGRAM_Gradient], gradientVertex, gradientFragment, "myColor", 2)) return false;
    // This program and the RGBA one share a vertex shader and differ in the fragment stage, so
    // both take texture coordinates at location 1 and the same texMatrix.
    if (!CreateProgram(x, &p[ZEL_SCENEPROGRAM_Yuv], textureVertex, yuvFragment, "myTexCoord", 1)) return false;
    p[ZEL_SCENEPROGRAM_Yuv].extra[0] = glGetUniformLocation(p[ZEL_SCENEPROGRAM_Yuv].program, "texMatrix");
    if (!CreateProgram(x, &p[ZEL_SCENEPROGRAM_Rgba], textureVertex, rgbaFragment, "myTexCoord", 1)) return false;
    p[ZEL_SCENEPROGRAM_Rgba].extra[0] = glGetUniformLocation(p[ZEL_SCENEPROGRAM_Rgba].program, "texMatrix");
    // The programs hold the shaders; flagged for deletion, they end with the programs.
    const ZelUint shaders[] = {colorVertex, colorFragment, gradientVertex, gradientFragment, textureVertex, yuvFragment, rgbaFragment};
    for (ZelUint s : shaders) glDeleteShader(s);

    // A sampler uniform holds a texture unit number and can be set just while its program is in
    // use. The value stays with the program, so once is enough. Units 0, 1 and 2 must match the
    // plane order used when loading and drawing YUV textures.
    glUseProgram(p[ZEL_SCENEPROGRAM_Yuv].program);
    glUniform1i(glGetUniformLocation(p[ZEL_SCENEPROGRAM_Yuv].program, "textureY"), 0);
    glUniform1i(glGetUniformLocation(p[ZEL_SCENEPROGRAM_Yuv].program, "textureU"), 1);
    glUniform1i(glGetUniformLocation(p[ZEL_SCENEPROGRAM_Yuv].program, "textureV"), 2);
    glUseProgram(p[ZEL_SCENEPROGRAM_Rgba].program);
    glUniform1i(glGetUniformLocation(p[ZEL_SCENEPROGRAM_Rgba].program, "texture"), 0);
    // The colour program is made current last and stays so, because the stack, colour and jitter
    // functions write uniforms without selecting a program.
    glUseProgram(p[ZEL_SCENEPROGRAM_Color].program);
    glUniform1i(p[ZEL_SCENEPROGRAM_Color].stackIndex, 0);
    glUniform2f(p[ZEL_SCENEPROGRAM_Color].extra[0], 0.0f, 0.0f);
    x->stackIndex = 0;
    // One buffer serves the rectangles and the bound shape vertices; its contents are replaced at
    // each use, so nothing may expect them to survive the next draw.
    glGenBuffers(1, &x->vertexBuffer);
    return true;
}

// Rewrites the bottom of the stack, with a volume symmetric about the view axis: a half width of 4
// spans -4 to 4. Entries already pushed above were computed from the old projection and do not
// change, so this belongs before any push.
void ZelOpenGlSceneV2SetProjection(ZelSceneImpl *x, const ZelSceneProjection *pr)
{
    const auto hw = static_cast<float>(pr->halfWidth), hh = static_cast<float>(pr->halfHeight);
    const auto n = static_cast<float>(pr->nearZ), f = static_cast<float>(pr->farZ);
    if (pr->orthographic != 0) ZelMatrix4Ortho(x->matrixStack[0], -hw, hw, -hh, hh, n, f);
    else ZelMatrix4Frustum(x->matrixStack[0], -hw, hw, -hh, hh, n, f);
    glUniformMatrix4fv(Color(x).matrixStack[0], 1, GL_FALSE, x->matrixStack[0]);
}

void ZelOpenGlSceneV2PushMatrix(ZelSceneImpl *ogs2)
{
    // The push writes slot stackIndex + 1, so the index must still be below the last slot.
    ZEL_ASSERT_TEXT(ogs2->stackIndex < ZEL_SCENE_MATRIX_STACK - 1, "ogs2->stackIndex < 31", "ZelOpenGlSceneV2PushMatrix", kFile);
    // The copy lets later translations and scales change the new top while the parent entry stays
    // intact for the pop.
    std::memcpy(ogs2->matrixStack[ogs2->stackIndex + 1], ogs2->matrixStack[ogs2->stackIndex], sizeof ogs2->matrixStack[0]);
    ++ogs2->stackIndex;
    LoadIndex(ogs2);
    LoadTop(ogs2);
}

void ZelOpenGlSceneV2PopMatrix(ZelSceneImpl *ogs2)
{
    ZEL_ASSERT_TEXT(ogs2->stackIndex > 0, "ogs2->stackIndex >= 0", "ZelOpenGlSceneV2PopMatrix", kFile);
    // The index alone is sent. The colour program still holds the entry below, since each change
    // to it was uploaded while it was the top.
    --ogs2->stackIndex;
    LoadIndex(ogs2);
}

void ZelOpenGlSceneV2PushMultMatrix(ZelSceneImpl *ogs2, const float *matrix)
{
    ZEL_ASSERT_TEXT(ogs2->stackIndex < ZEL_SCENE_MATRIX_STACK - 1, "ogs2->stackIndex < 31", "ZelOpenGlSceneV2PushMultMatrix", kFile);
    // The product goes straight into the next slot, so the parent is untouched and a single pop
    // undoes the whole step.
    ZelMatrix4Multiply(ogs2->matrixStack[ogs2->stackIndex], matrix, ogs2->matrixStack[ogs2->stackIndex + 1]);
    ++ogs2->stackIndex;
    LoadIndex(ogs2);
    LoadTop(ogs2);
}

// Changes the top entry in place, so the effect accumulates over calls; push beforehand and pop
// afterwards to get the old matrix back. Scale works the same way.
void ZelOpenGlSceneV2Translate(ZelSceneImpl *x, double tx, double ty, double tz)
{
    ZelMatrix4Translate(x->matrixStack[x->stackIndex], static_cast<float>(tx), static_cast<float>(ty), static_cast<float>(tz));
    LoadTop(x);
}

void ZelOpenGlSceneV2Scale(ZelSceneImpl *x, double sx, double sy, double sz)
{
    ZelMatrix4Scale(x->matrixStack[x->stackIndex], static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(sz));
    LoadTop(x);
}

void ZelOpenGlSceneV2SetColor(ZelSceneImpl *x, const ZelUint8 *rgb, ZelUint8 alpha)
{
    // Bytes are mapped to the range 0 to 1, so 255 gives exactly 1 and 128 about 0.502. This
    // reaches the colour program alone: gradients and textures ignore it.
    glUniform4f(Color(x).extra[1], rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, alpha / 255.0f);
}

void ZelOpenGlSceneV2DrawRect(ZelSceneImpl *x, double x0, double y0, double x1, double y1)
{
    // The corners go round the edge, as a triangle fan needs: it draws corners 0, 1, 2 and then 0,
    // 2, 3. Listing them row by row would leave a hole and an overlap.
    const float v[8] = {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y0),
                        static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x0), static_cast<float>(y1)};
    glBindBuffer(GL_ARRAY_BUFFER, x->vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

void ZelOpenGlSceneV2DrawGradientRect(ZelSceneImpl *x, double x0, double y0, double x1, double y1, const ZelUint8 *rgb12,
                                      const ZelUint8 *alpha4)
{
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    float v[24];
    for (int i = 0; i < 4; ++i) {
        // Each corner takes six floats: x, y, red, green, blue, alpha. Corner 2 fills v[12] to
        // v[17] from (x1, y1), rgb12[6] to rgb12[8] and alpha4[2], so the colours must come in the
        // same order round the rectangle.
        v[6 * i + 0] = static_cast<float>(corners[i][0]);
        v[6 * i + 1] = static_cast<float>(corners[i][1]);
        for (int c = 0; c < 3; ++c) v[6 * i + 2 + c] = rgb12[3 * i + c] / 255.0f;
        v[6 * i + 5] = alpha4[i] / 255.0f;
    }
    UseForDrawing(x, ZEL_SCENEPROGRAM_Gradient);
    glBindBuffer(GL_ARRAY_BUFFER, x->vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    // The stride is 6 floats of 4 bytes, 24 in all, and the colour starts after the two position
    // floats, at byte 8.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 24, nullptr);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void *>(8));
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    // The other draws supply no data for attribute 2, so it must not stay enabled.
    glDisableVertexAttribArray(2);
    glUseProgram(Color(x).program);
}

void ZelOpenGlSceneV2BindVertices(ZelSceneImpl *x, const float *vertices, ZelSizeT bytes)
{
    glBindBuffer(GL_ARRAY_BUFFER, x->vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), vertices, GL_DYNAMIC_DRAW);
    // Both attributes read the same pairs of floats: the position doubles as the texture
    // coordinate, which texMatrix then maps onto the image. Vertices must therefore be tightly
    // packed x, y pairs.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
}

void ZelOpenGlSceneV2UnbindVertices(ZelSceneImpl *)
{
    glDisableVertexAttribArray(1);
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void ZelOpenGlSceneV2LoadYuvTexture(ZelSceneImpl *x, ZelSceneTexture *t, const ZelVideoFrame *frame)
{
    const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(frame);
    // A frame without its three planes has nothing to show: the texture stays as it was.
    if (f->width == 0 || f->height == 0 || f->numPlanes < 3) return;
    const bool switched = SwitchKind(t, ZEL_SCENETEXTURE_Yuv);
    const auto w = static_cast<ZelInt32>(f->width), h = static_cast<ZelInt32>(f->height);
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        // The colour planes have half the rows of the luma plane: a 640 by 480 frame uploads 240
        // rows for each. The width passed for them is not used, since their texture width comes
        // from the pitch.
        UploadPlane(x, t, i, switched, f->planes[i], i == 0 ? w : w / 2, i == 0 ? h : h / 2, GL_LUMINANCE);
    }
    // Unit 0 is left active because other code binds textures without choosing a unit.
    glActiveTexture(GL_TEXTURE0);
}

void ZelOpenGlSceneLoadRgbaTexture_(ZelSceneImpl *x, ZelSceneTexture *t, const ZelVideoFrame *frame)
{
    const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(frame);
    ZEL_ASSERT_TEXT(IsFormat(f, "RGBA"), "ZelMediaFormatToFourCC(&format) == ZEL_FOURCC_RGBA", "ZelOpenGlSceneLoadRgbaTexture_", kFile);
    // An empty frame returns before the kind is switched, so the previous picture and its format
    // remain usable.
    if (f->width == 0 || f->height == 0 || f->numPlanes < 1) return;
    const bool switched = SwitchKind(t, ZEL_SCENETEXTURE_Rgba);
    glActiveTexture(GL_TEXTURE0);
    UploadPlane(x, t, 0, switched, f->planes[0], static_cast<ZelInt32>(f->width), static_cast<ZelInt32>(f->height), GL_RGBA);
}

void ZelOpenGlSceneV2DrawTexture(ZelSceneImpl *x, const ZelSceneTexture *t, ZelSceneShape *shape, const float *texMatrix)
{
    int slot = ZEL_SCENEPROGRAM_Yuv;
    if (t->kind == ZEL_SCENETEXTURE_Rgba) {
        slot = ZEL_SCENEPROGRAM_Rgba;
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, t->textures[0]);
    } else {
        // The planes go on the units set in the YUV samplers at init. The count check keeps the
        // loop to names that were generated.
        for (ZelUint i = 0; i < 3 && i < t->textureCount; ++i) {
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, t->textures[i]);
        }
        glActiveTexture(GL_TEXTURE0);
    }
    // The program must be in use before texMatrix is set, as the uniform call writes to the
    // current program.
    UseForDrawing(x, slot);
    glUniformMatrix4fv(x->programs[slot].extra[0], 1, GL_FALSE, texMatrix);
    // The shape issues the draw call with the texture program in use. It must not move the matrix
    // stack meanwhile: those functions write with the colour program's locations and would hit the
    // wrong uniforms.
    shape->operations->fill(shape, x);
    glUseProgram(Color(x).program);
}

void ZelOpenGlSceneV2SetJitter(ZelSceneImpl *x, double px, double py)
{
    // A view without a size counts as 1 to avoid dividing by zero. Clip space is 2 units across,
    // hence the factor: one pixel in a view 800 wide is 2 / 800 = 0.0025.
    const double w = x->viewWidth > 0 ? x->viewWidth : 1, h = x->viewHeight > 0 ? x->viewHeight : 1;
    glUniform2f(Color(x).extra[0], static_cast<float>(2.0 * px / w), static_cast<float>(2.0 * py / h));
}

// Draws a zero-terminated string by moving the top matrix along after each glyph. The caller must
// have pushed an entry for the text and must pop it afterwards, as the matrix is left at the end
// of the last line.
void ZelOpenGlSceneV2DrawText(ZelSceneImpl *x, const ZelUint *codePoints, ZelOpenGlCharacterSet *set, ZelSceneLineState *lines,
                              ZelBool mask)
{
    glEnableVertexAttribArray(0);
    for (const ZelUint *c = codePoints; *c != 0; ++c) {
        if (lines != nullptr && *c == 10) {
            // Pop and push discard the advances made on this line and return to the caller's
            // matrix. The offset is then counted from the first line: with a step of 20, the
            // second line break moves by 40. The count lives in lines, so it carries on over
            // several calls.
            ZelOpenGlSceneV2PopMatrix(x);
            ZelOpenGlSceneV2PushMatrix(x);
            ++lines->lineCount;
            ZelOpenGlSceneV2Translate(x, 0, lines->lineCount * lines->lineStep, 0);
            continue;
        }
        // With mask set, every character is drawn as an asterisk, code 42, and also advances by
        // the asterisk's width, so the real widths do not show.
        const ZelOpenGlCharacter *ch = ZelOpenGlCharacterSetGet(set, mask ? 42u : *c);
        if (ch == nullptr) continue;
        // A glyph without a buffer, such as a blank, draws nothing but still advances below. A
        // missing glyph was skipped above and takes no space.
        if (ch->vertexBuffer != 0) {
            glBindBuffer(GL_ARRAY_BUFFER, ch->vertexBuffer);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(ch->floatCount / 2));
        }
        ZelOpenGlSceneV2Translate(x, ch->metrics->advance, 0, 0);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableVertexAttribArray(0);
}

void ZelSceneImplReleaseTexture_(ZelSceneImpl *x, ZelSceneTexture *t)
{
    // The names are queued without any OpenGL call, so this does not need the context to be
    // current. The lock guards the queues, not the texture itself.
    ZelMutexLock(&x->mutex);
    for (ZelUint i = 0; i < t->textureCount; ++i) ZelVector_ZelUintPushBack(&x->texturesToDelete, &t->textures[i]);
    for (ZelUint i = 0; i < t->bufferCount; ++i) ZelVector_ZelUintPushBack(&x->buffersToDelete, &t->buffers[i]);
    ZelMutexUnlock(&x->mutex);
    // With no kind and no names, a later load counts as a switch and generates fresh textures.
    t->kind = ZEL_SCENETEXTURE_None;
    t->textureCount = 0;
    t->bufferCount = 0;
    t->width = t->height = t->frameWidth = t->frameHeight = 0;
    for (int i = 0; i < 3; ++i) t->textures[i] = 0, t->textureWidths[i] = t->textureHeights[i] = 0;
}

void ZelSceneImplFlushReleased_(ZelSceneImpl *x)
{
    // Needs the context current, as the names are deleted here. The lock is held until the queues
    // are cleared; otherwise a name queued between the deletion and the clearing would be lost.
    ZelMutexLock(&x->mutex);
    const auto textures = static_cast<GLsizei>(x->texturesToDelete.end - x->texturesToDelete.begin);
    if (textures != 0) glDeleteTextures(textures, x->texturesToDelete.begin);
    const auto buffers = static_cast<GLsizei>(x->buffersToDelete.end - x->buffersToDelete.begin);
    if (buffers != 0) glDeleteBuffers(buffers, x->buffersToDelete.begin);
    ZelVector_ZelUintClear(&x->texturesToDelete);
    ZelVector_ZelUintClear(&x->buffersToDelete);
    ZelMutexUnlock(&x->mutex);
}

ZelOpenGlCharacterSet *ZelSceneImplGetCharacters_(ZelSceneImpl *x, const ZelSharedPtr *font)
{
    return ZelOpenGlCharacterSetsGet_(&x->characterSets, &x->context, font, x->allocator);
}

void ZelOpenGlSceneV2Destroy(ZelSceneImpl *x, ZelAllocator *)
{
    // The context goes last, after the things that were made with it or kept beside it.
    ZelOpenGlCharacterSetsDestruct_(&x->characterSets, x->allocator);
    ZelMutexDestruct(&x->mutex);
    ZelVector_ZelUintDestruct(&x->texturesToDelete);
    ZelVector_ZelUintDestruct(&x->buffersToDelete);
    ZelOpenGlContextDestruct(&x->context);
}

} // extern "C"
