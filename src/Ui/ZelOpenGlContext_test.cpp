// The context utilities on Mesa's surfaceless EGL, without a window or a Java VM: version texts,
// extension words, the window-less context with its framebuffer object (drawn into and read
// back), shaders and programs with their logs, and glyphs as vertex buffers with measuring.
#include "Ui/ZelOpenGlContext.h"

#include <GLES2/gl2.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Ui/ZelFont.h"
#include "Ui/ZelOpenGlCharacterSet.h"
#include "Ui/ZelUi.h"
#include "ZelAndroidWindowProbe.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// Mesa's software driver keeps blocks of each context that drew in its own caches, and unloads
// itself with the last display: the blocks then look leaked. Held loaded for the program's life,
// they stay reachable from the driver as on a device, where the driver never unloads.
[[maybe_unused]] void *const gKeepDriver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);

// The cases cover both prefixes of real drivers, bare numbers, missing parts and an unknown
// prefix.
TEST(OpenGlContextText, VersionTextsParseToTriples)
{
    struct Case {
        const char *text;
        ZelUint major, minor, release;
    };
    const Case cases[] = {
        {"OpenGL ES 2.0 Mesa 22.3.6", 2, 0, 0}, {"OpenGL ES 3.2 Mesa 22.3.6", 3, 2, 0}, {"1.00", 1, 0, 0},
        {"4.6.1 vendor", 4, 6, 1},              {"10.20.30", 10, 20, 30},             {"OpenGL ES ", 0, 0, 0},
        {"", 0, 0, 0},                          {"2", 2, 0, 0},                       {"OpenGL ES-CM 1.1", 0, 0, 0},
    };
    for (const Case &k : cases) {
        // Filled with nines, so that a part the parser forgets to reset would show up instead of
        // passing as 0.
        ZelOpenGlVersion v{9, 9, 9};
        ZelOpenGlContextParseVersion_(&v, k.text);
        EXPECT_EQ(v.major, k.major) << k.text;
        EXPECT_EQ(v.minor, k.minor) << k.text;
        EXPECT_EQ(v.release, k.release) << k.text;
    }
}

// "_extended" fails the check after the word and "GL_XGL_" the one before it. The case with "_x"
// first makes the search go past a false hit to the true one.
TEST(OpenGlContextText, ExtensionsMatchOnlyAsWholeWords)
{
    const char *name = "GL_OES_framebuffer_object";
    struct Case {
        const char *list;
        bool found;
    };
    const Case cases[] = {
        {"GL_OES_framebuffer_object", true},
        {"GL_A GL_OES_framebuffer_object GL_B", true},
        {"GL_A GL_OES_framebuffer_object", true},
        {"GL_OES_framebuffer_object_extended GL_B", false},
        {"GL_XGL_OES_framebuffer_object", false},
        {"GL_OES_framebuffer_object_x GL_OES_framebuffer_object", true},
        {"", false},
    };
    for (const Case &k : cases) EXPECT_EQ(ZelOpenGlContextHasExtension_(k.list, name), k.found) << k.list;
    EXPECT_FALSE(ZelOpenGlContextHasExtension_(nullptr, name));
}

// Each test gets a fresh fixture, and with it a ledger that starts empty. A test must destruct its
// contexts before its body ends, because the tear-down compares the EGL initialise count with the
// one taken at the start.
class OpenGlContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelUiInitialize());
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        // A baseline instead of an assumed zero, so that only what this test leaves behind counts.
        initsBefore = ZelAndroidEglInitializeCount(display);
    }
    void TearDown() override
    {
        // The queries keep only a pointer to the table, and a test's table is a local of its body.
        // It has to be dropped before anything asks again.
        ZelOpenGlSetQueries_(nullptr);
        EXPECT_EQ(ZelAndroidEglInitializeCount(display), initsBefore) << "EGL initialise and terminate balanced";
        ZelUiUninitialize();
    }
    // Reads from the framebuffer of the current context, with y counted from the bottom as GL
    // does. Integers make a failed comparison print as numbers.
    static std::array<int, 4> Pixel(int x, int y)
    {
        unsigned char p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }

    // Passed to the contexts, fonts and character sets, so that what they fail to give back stays
    // visible as outstanding.
    ZelLedgerAllocator ledger;
    EGLDisplay display = EGL_NO_DISPLAY;
    int initsBefore = 0;
    // No depth and no stencil bits, so the framebuffer gets a colour buffer alone.
    const ZelOpenGlContextConfig plain = {1, 0, 0, 0};
};

// The off-screen context: identified with its INFO lines, current without a surface, drawing
// into a framebuffer of the asked size that reads back exactly.
TEST_F(OpenGlContextTest, FramebufferContextIsIdentifiedDrawsAndReadsBack)
{
    // Opened before the context is made, because the lines are written during its construction and
    // only when INFO is enabled.
    ZelLogCapture log("info@ZelUi");
    ZelOpenGlContext c;
    ASSERT_NE(ZelOpenGlContextAttachFrameBuffer(&c, 8, 4, &plain, nullptr, ledger), nullptr);
    EXPECT_EQ(c.ready, 1);
    EXPECT_GE(c.version.major, 2u);
    EXPECT_GE(c.shadingLanguageVersion.major, 1u);
    EXPECT_GT(std::string(c.extensions).size(), 0u);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT) << "construction leaves no context current";
    // Each entry is the beginning of a message. "GL_" after "Extensions:" shows that at least one
    // line of the list was really written.
    const std::vector<std::string> order = {"Created OpenGL context:", "Vendor: ", "Renderer: ", "Version: OpenGL ES ",
                                            "Shading Language Version: OpenGL ES GLSL ES ", "Extensions:", "GL_",
                                            "Color bits: Red = ", "Depth bits = ", "Samples = "};
    std::size_t at = 0; // each line after the one before, the extensions over as many lines as they need
    for (const std::string &line : order) {
        while (at < log.records.size() && log.records[at].message.rfind(line, 0) != 0) ++at;
        EXPECT_LT(at, log.records.size()) << line;
    }
    // The list is split into pieces of at most 960 characters, which should keep each record below
    // the logger's limit.
    EXPECT_EQ(log.Count("truncated"), 0u) << "the extension list is not cut";

    // Construction cleared the current context, so GL calls need this first.
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&c));
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 8, 4);
    // These values survive either colour format exactly. In eight bits 0.2, 0.4 and 0.6 become 51,
    // 102 and 153; in four bits they are 3, 6 and 9 of 15, which read back as the same numbers.
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // glClear respects the scissor box, so the red reaches only the last column of the last row of
    // the 8 by 4 buffer.
    glScissor(7, 3, 1, 1);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    // The first corner must still have the first colour, which shows that the second clear stayed
    // inside its box.
    EXPECT_EQ(Pixel(0, 0), (std::array<int, 4>{51, 102, 153, 255}));
    EXPECT_EQ(Pixel(7, 3), (std::array<int, 4>{255, 0, 0, 255})) << "the framebuffer has the asked size";
    EXPECT_TRUE(ZelOpenGlContextSwapBuffers(&c)) << "nothing to post";
    // One check at the end covers all the GL calls above, since an error stays recorded until it
    // is asked for.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(ZelOpenGlContextClearCurrent(&c));
    ZelOpenGlContextDestruct(&c);

    // Both counts are non-zero, which takes the depth and stencil path, packed or separate
    // depending on the driver. The same variable is constructed again after its destruction.
    const ZelOpenGlContextConfig deep = {1, 16, 8, 0};
    ASSERT_NE(ZelOpenGlContextAttachFrameBuffer(&c, 16, 16, &deep, nullptr, ledger), nullptr) << "with depth and stencil";
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&c));
    GLint bits = 0;
    glGetIntegerv(GL_STENCIL_BITS, &bits);
    EXPECT_EQ(bits, 8);
    glGetIntegerv(GL_DEPTH_BITS, &bits);
    // A lower bound, because the packed format brings 24 depth bits where the separate one asks
    // for 16.
    EXPECT_GE(bits, 16);
    ZelOpenGlContextClearCurrent(&c);
    ZelOpenGlContextDestruct(&c);
}

// At file level because the query is a plain function pointer and cannot carry a captured value.
ZelUint gStatus = 0;
ZelUint PlayedStatus(ZelUint) { return gStatus; }

// Each incomplete status is logged with its text and gives no context, EGL left as it was.
TEST_F(OpenGlContextTest, IncompleteFramebufferIsLoggedWithItsText)
{
    // Only the framebuffer status is played; the two null members leave limits and errors to the
    // driver. The framebuffer itself is therefore real, and just the answer about it changes.
    const ZelOpenGlQueries table = {nullptr, nullptr, PlayedStatus};
    ZelOpenGlSetQueries_(&table);
    struct Case {
        ZelUint status;
        const char *text;
    };
    // The last value is none of the known statuses and must reach the default text.
    const Case cases[] = {
        {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, "bad attachment"},
        {GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT, "no attachments"},
        {GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS, "dimension mismatch"},
        {GL_FRAMEBUFFER_UNSUPPORTED, "unsupported combination of formats"},
        {0x1234, "unknown error"},
    };
    for (const Case &k : cases) {
        // Set before the construction, which asks for the status on its way.
        gStatus = k.status;
        ZelLogCapture log("error@ZelUi");
        ZelOpenGlContext c;
        // No destruct follows, because the failed call has already done it.
        EXPECT_EQ(ZelOpenGlContextAttachFrameBuffer(&c, 4, 4, &plain, nullptr, ledger), nullptr);
        EXPECT_EQ(log.Count(std::string("Failed to make complete framebuffer object: ") + k.text), 1u) << k.text;
        // Checked in every round, so that a leak is reported with the status that caused it and
        // not just at tear-down.
        EXPECT_EQ(ZelAndroidEglInitializeCount(display), initsBefore);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

// Shaders and programs: compile and link errors logged with the driver's log.
TEST_F(OpenGlContextTest, ShaderAndProgramErrorsAreLoggedWithTheirLogs)
{
    ZelOpenGlContext c;
    ASSERT_NE(ZelOpenGlContextAttachFrameBuffer(&c, 4, 4, &plain, nullptr, ledger), nullptr);
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&c));
    // Split in two so that a build using only the first text would fail: the main function is in
    // the second.
    const char *vertex[] = {"attribute vec4 p;\n", "void main() { gl_Position = p; }\n"};
    // The varying is declared here and not in the vertex shader. Each shader is valid alone, so
    // the error appears only when they are linked.
    const char *fragment[] = {"precision mediump float;\nvarying vec2 missing;\n",
                              "void main() { gl_FragColor = vec4(missing, 0.0, 1.0); }\n"};
    const char *broken[] = {"void main() { gl_FragColor = undefinedThing; }\n"};
    ZelUint vs = 0, fs = 0, bad = 0;
    EXPECT_TRUE(ZelOpenGlContextBuildShaderEx(&c, &vs, GL_VERTEX_SHADER, vertex, 2));
    EXPECT_TRUE(ZelOpenGlContextBuildShaderEx(&c, &fs, GL_FRAGMENT_SHADER, fragment, 2));
    {
        // The capture lives for this block only, so that the counts below belong to this one
        // compile.
        ZelLogCapture log("error@ZelUi");
        EXPECT_FALSE(ZelOpenGlContextBuildShaderEx(&c, &bad, GL_FRAGMENT_SHADER, broken, 1));
        EXPECT_NE(bad, 0u) << "the name stays set";
        // An assertion rather than an expectation, since the next line reads the first record.
        ASSERT_EQ(log.Count("Error loading shader: "), 1u);
        // Finding the identifier proves that the driver's own log reached the message and not just
        // the fixed words before it.
        EXPECT_NE(log.records[0].message.find("undefinedThing"), std::string::npos) << log.records[0].message;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    {
        ZelLogCapture log("error@ZelUi");
        EXPECT_FALSE(ZelOpenGlContextLinkProgramAndCheck(&c, program)) << "a varying the vertex shader does not write";
        // With the colon this matches only the message that carries a log; the one without a log
        // has a full stop there.
        EXPECT_EQ(log.Count("Error linking program: "), 1u);
    }
    // This shader reads no varying, so it links with the same vertex shader that failed with the
    // other one.
    const char *good[] = {"void main() { gl_FragColor = vec4(1.0); }\n"};
    ZelUint fs2 = 0;
    ASSERT_TRUE(ZelOpenGlContextBuildShaderEx(&c, &fs2, GL_FRAGMENT_SHADER, good, 1));
    const GLuint program2 = glCreateProgram();
    glAttachShader(program2, vs);
    glAttachShader(program2, fs2);
    EXPECT_TRUE(ZelOpenGlContextLinkProgramAndCheck(&c, program2));
    // Asked while the context is still alive: the logs' buffers must be returned by the calls that
    // took them, not at destruction.
    EXPECT_EQ(ledger.outstanding(), 0u) << "log buffers given back";
    ZelOpenGlContextClearCurrent(&c);
    ZelOpenGlContextDestruct(&c);
}

// Glyphs as vertex buffers: meshes scaled into the glyph box, the space without a buffer still
// advancing, nothing above 0xFFFF, an unreadable mesh logged once and retried.
TEST_F(OpenGlContextTest, CharacterSetBuildsGlyphBuffersAndMeasures)
{
    ZelOpenGlContext c;
    ASSERT_NE(ZelOpenGlContextAttachFrameBuffer(&c, 4, 4, &plain, nullptr, ledger), nullptr);
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&c));
    ZelSharedPtr font;
    ASSERT_NE(ZelFontConstruct(&font, ZEL_TSF_FIXTURES "/good.tsf", 0, ledger), nullptr);
    ZelOpenGlCharacterSet set;
    ASSERT_NE(ZelOpenGlCharacterSetConstruct(&set, &c, &font, ledger), nullptr);
    // One reference is the test's and one the set's.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&font), 2) << "the set holds a reference";

    // The first value above the 16-bit range the set serves.
    EXPECT_EQ(ZelOpenGlCharacterSetGet(&set, 0x10000), nullptr);
    // A character without a mesh still has an entry, because measuring needs its advance.
    const ZelOpenGlCharacter *space = ZelOpenGlCharacterSetGet(&set, ' ');
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->vertexBuffer, 0u);
    EXPECT_EQ(space->floatCount, 0u);
    const ZelOpenGlCharacter *a = ZelOpenGlCharacterSetGet(&set, 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->floatCount, 12u) << "two floats a vertex, six vertices";
    EXPECT_EQ(glIsBuffer(a->vertexBuffer), GL_TRUE);
    GLint size = 0;
    // The size query answers for the bound buffer, so the glyph's buffer is bound for it and
    // released afterwards.
    glBindBuffer(GL_ARRAY_BUFFER, a->vertexBuffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Twelve floats of four bytes each.
    EXPECT_EQ(size, 48);
    // The same pointer shows that the second request found the stored entry and built nothing new.
    EXPECT_EQ(ZelOpenGlCharacterSetGet(&set, 'A'), a) << "kept";

    {
        // Both requests for 'C' fall inside this capture. The count is taken after the first one,
        // which returns null and logs the error once.
        ZelLogCapture log("error@ZelUi");
        EXPECT_EQ(ZelOpenGlCharacterSetGet(&set, 'C'), nullptr) << "its mesh is cut short in the file";
        EXPECT_EQ(log.Count(std::string("Error reading font file: ") + ZEL_TSF_FIXTURES "/good.tsf"), 1u);
        const ZelOpenGlCharacter *again = ZelOpenGlCharacterSetGet(&set, 'C');
        ASSERT_NE(again, nullptr) << "the slot stayed empty and was tried again";
        EXPECT_EQ(again->vertexBuffer, 0u);
    }

    ZelTextBounds b;
    ZelTextBoundsInit(&b);
    // Texts are arrays of code points ended by 0, so this one is empty.
    const ZelUint empty[] = {0};
    ZelOpenGlCharacterSetMeasure(&b, &set, empty);
    EXPECT_EQ(b.empty, 1) << "an empty string leaves the bounds empty";
    EXPECT_EQ(b.penX, 0.0);
    // The pen moves 0.25 for the space, 0.7 for each 'A' and nothing for 0x10000, which makes
    // 1.65.
    const ZelUint text[] = {' ', 'A', 0x10000, 'A', 0};
    ZelOpenGlCharacterSetMeasure(&b, &set, text);
    EXPECT_EQ(b.empty, 0);
    EXPECT_NEAR(b.penX, 0.25 + 0.7 + 0.7, 1e-3) << "the space advances, 0x10000 is skipped";
    EXPECT_NEAR(b.left, 0.0, 1e-3) << "the space's empty box at the start";
    EXPECT_NEAR(b.right, 0.25 + 0.7 + 0.7, 1e-3);
    EXPECT_NEAR(b.top, 0.72, 1e-3);

    ZelTextBounds one;
    ZelTextBoundsInit(&one);
    ZelFontMeasureCharacter(&one, &font, 'A');
    // The font skips the value too: the pen stays at the 0.7 of the 'A'.
    ZelFontMeasureCharacter(&one, &font, 0x10000);
    EXPECT_NEAR(one.penX, 0.7, 1e-3);
    ZelTextBounds merged;
    ZelTextBoundsInit(&merged);
    ZelTextBoundsMerge(&merged, &one);
    EXPECT_EQ(merged.right, one.right) << "a copy when the target is empty";
    // Both bounds start at the same origin, so after merging the pen is at the longer text's 1.65
    // and not at the sum of the two. The top stays that of 'A', which both contain.
    ZelTextBoundsMerge(&merged, &b);
    EXPECT_EQ(merged.penX, b.penX);
    EXPECT_EQ(merged.top, one.top);

    // The set goes first, and the count falling back to 1 shows that it gave up its reference
    // before the font is released.
    ZelOpenGlCharacterSetDestruct(&set);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&font), 1);
    ZelSharedPtrDestruct(&font);

    // Without a font: the built-in one.
    ASSERT_NE(ZelOpenGlCharacterSetConstruct(&set, &c, nullptr, ledger), nullptr);
    const ZelOpenGlCharacter *builtIn = ZelOpenGlCharacterSetGet(&set, 0x500);
    ASSERT_NE(builtIn, nullptr);
    // Eight triangles of three vertices with two floats each make 48.
    EXPECT_EQ(builtIn->floatCount, 48u) << "the default glyph's eight triangles";
    ZelOpenGlCharacterSetDestruct(&set);
    EXPECT_EQ(ledger.outstanding(), 0u);
    // Work on GL objects, such as the sets' vertex buffers, has to be finished before this point,
    // while the context is current.
    ZelOpenGlContextClearCurrent(&c);
    ZelOpenGlContextDestruct(&c);
}

TEST_F(OpenGlContextTest, RefusedAllocationsInCharacterSetsLeaveNothingBehind)
{
    ZelOpenGlContext c;
    // Made once, outside the rounds and without a ledger, so that refusals strike only the
    // character set and the buffers taken for it.
    ASSERT_NE(ZelOpenGlContextAttachFrameBuffer(&c, 4, 4, &plain, nullptr, nullptr), nullptr);
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&c));
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        // The context's allocator supplies the temporary mesh buffers, so it must be the refusing
        // one as well.
        c.allocator = l;
        ZelOpenGlCharacterSet set;
        // A refused construction leaves nothing to destruct, and the round ends here.
        if (ZelOpenGlCharacterSetConstruct(&set, &c, nullptr, l) == nullptr) return;
        const ZelUint text[] = {'A', 'b', 0x416, 0};
        ZelTextBounds b;
        ZelTextBoundsInit(&b);
        // No bounds are expected, as any glyph may be missing in a given round; the call only has
        // to come through.
        ZelOpenGlCharacterSetMeasure(&b, &set, text);
        const ZelOpenGlCharacter *a = ZelOpenGlCharacterSetGet(&set, 'A');
        // Null is a valid answer when an allocation was refused. An entry that does come back must
        // be whole, with its buffer, and not a half-built one that would be kept.
        if (a != nullptr) {
            EXPECT_NE(a->vertexBuffer, 0u);
        }
        ZelOpenGlCharacterSetDestruct(&set);
    });
    // The last round's allocator must not be used after the rounds, so the context gets a lasting
    // one before it is destructed.
    c.allocator = ZelAllocatorGetDefault();
    ZelOpenGlContextClearCurrent(&c);
    ZelOpenGlContextDestruct(&c);
}

} // namespace
