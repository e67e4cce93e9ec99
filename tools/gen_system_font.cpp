// Writes the glyph table of the built-in "System" user-interface font: the outlines of a
// TrueType font (DejaVu Sans of fonts-dejavu-core) flattened into polygons, cut into triangles
// by the GLU tessellator and stored as the renderers' meshes (8-bit coordinates within each
// glyph's box), with the font's fixed metrics forced on it.
//
// Run by the build:  zel_gen_system_font <font.ttf> <output.cpp>
// It fails (exit status 1, a message on standard error) when a listed code point has no glyph.
#include <GL/glu.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The code points of the built-in font, as closed ranges.
constexpr unsigned kRanges[][2] = {
    {0x0020, 0x007E}, {0x00A0, 0x017F},
    // Latin Extended-B
    {0x0192, 0x0192}, {0x01A0, 0x01A1}, {0x01AF, 0x01B0}, {0x01CD, 0x01DC}, {0x01FA, 0x01FD},
    // spacing modifier letters
    {0x02C6, 0x02C7}, {0x02C9, 0x02C9}, {0x02D8, 0x02DD},
    // combining diacritical marks
    {0x0300, 0x0301}, {0x0303, 0x0303}, {0x0309, 0x0309}, {0x0323, 0x0323},
    // Greek (the gaps of the block are left out below)
    {0x0384, 0x03CE},
    // Cyrillic
    {0x0401, 0x045F}, {0x0490, 0x0493}, {0x0496, 0x0497}, {0x049A, 0x049B}, {0x04A2, 0x04A3}, {0x04AE, 0x04B1},
    {0x04BA, 0x04BB}, {0x04D8, 0x04D9}, {0x04E8, 0x04E9},
};
constexpr unsigned kLeftOut[] = {0x038B, 0x038D, 0x03A2, 0x040D, 0x0450, 0x045D};
constexpr unsigned kGlyphCount = 542;

// The fixed metrics (em units).
constexpr double kAscent = 0.842285, kDescent = -0.206299;
constexpr double kSpaceAdvance = 0.223145;
constexpr double kDefaultBox[4] = {0.081055, 0, 0.434082, 0.613281};
constexpr double kDefaultAdvance = 0.515625;
constexpr int kCurveSteps = 6;

struct Point {
    double x, y;
};

struct Outline {
    std::vector<std::vector<Point>> contours;
    double scale = 1; // font units to em
};

int MoveTo(const FT_Vector *to, void *user)
{
    auto *o = static_cast<Outline *>(user);
    o->contours.push_back({{to->x * o->scale, to->y * o->scale}});
    return 0;
}

int LineTo(const FT_Vector *to, void *user)
{
    auto *o = static_cast<Outline *>(user);
    o->contours.back().push_back({to->x * o->scale, to->y * o->scale});
    return 0;
}

int ConicTo(const FT_Vector *control, const FT_Vector *to, void *user)
{
    auto *o = static_cast<Outline *>(user);
    const Point p0 = o->contours.back().back();
    const Point c = {control->x * o->scale, control->y * o->scale}, p1 = {to->x * o->scale, to->y * o->scale};
    for (int i = 1; i <= kCurveSteps; ++i) {
        const double t = double(i) / kCurveSteps, u = 1 - t;
        o->contours.back().push_back({u * u * p0.x + 2 * u * t * c.x + t * t * p1.x, u * u * p0.y + 2 * u * t * c.y + t * t * p1.y});
    }
    return 0;
}

int CubicTo(const FT_Vector *c1, const FT_Vector *c2, const FT_Vector *to, void *user)
{
    auto *o = static_cast<Outline *>(user);
    const Point p0 = o->contours.back().back();
    const Point a = {c1->x * o->scale, c1->y * o->scale}, b = {c2->x * o->scale, c2->y * o->scale},
                p1 = {to->x * o->scale, to->y * o->scale};
    for (int i = 1; i <= kCurveSteps; ++i) {
        const double t = double(i) / kCurveSteps, u = 1 - t;
        o->contours.back().push_back({u * u * u * p0.x + 3 * u * u * t * a.x + 3 * u * t * t * b.x + t * t * t * p1.x,
                                      u * u * u * p0.y + 3 * u * u * t * a.y + 3 * u * t * t * b.y + t * t * t * p1.y});
    }
    return 0;
}

struct Tessellation {
    std::vector<Point> triangles; // three points each
    std::vector<GLdouble *> extra;  // vertices the tessellator made at crossings
    bool failed = false;
};

void TessBegin(GLenum, void *) {}
void TessEdgeFlag(GLboolean, void *) {} // registered so that only separate triangles come out
void TessVertex(void *vertex, void *user)
{
    const auto *v = static_cast<const GLdouble *>(vertex);
    static_cast<Tessellation *>(user)->triangles.push_back({v[0], v[1]});
}
void TessEnd(void *) {}
void TessCombine(GLdouble coords[3], void *[4], GLfloat[4], void **out, void *user)
{
    auto *v = new GLdouble[3]{coords[0], coords[1], coords[2]};
    static_cast<Tessellation *>(user)->extra.push_back(v);
    *out = v;
}
void TessError(GLenum, void *user) { static_cast<Tessellation *>(user)->failed = true; }

struct Glyph {
    unsigned code;
    double box[4]; // left, bottom, right, top
    double advance;
    std::vector<unsigned char> mesh; // x, y bytes per vertex
};

unsigned char Quantise(double v, double low, double high)
{
    if (high <= low) return 0;
    const double f = std::round((v - low) / (high - low) * 255.0);
    return static_cast<unsigned char>(std::clamp(f, 0.0, 255.0));
}

bool Convert(FT_Face face, unsigned code, Glyph *g)
{
    const FT_UInt index = FT_Get_Char_Index(face, code);
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return false;
    Outline o;
    o.scale = 1.0 / face->units_per_EM;
    g->code = code;
    g->advance = face->glyph->advance.x * o.scale;
    const FT_Outline_Funcs funcs = {MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
    if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &o) != 0) return false;
    Tessellation t;
    std::vector<std::vector<GLdouble>> coords;
    GLUtesselator *tess = gluNewTess();
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<void (*)()>(TessBegin));
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<void (*)()>(TessEdgeFlag));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<void (*)()>(TessVertex));
    gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<void (*)()>(TessEnd));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<void (*)()>(TessCombine));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<void (*)()>(TessError));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    gluTessNormal(tess, 0, 0, 1);
    for (const auto &c : o.contours)
        for (const Point &p : c) coords.push_back({p.x, p.y, 0});
    gluTessBeginPolygon(tess, &t);
    std::size_t k = 0;
    for (const auto &c : o.contours) {
        gluTessBeginContour(tess);
        for (std::size_t i = 0; i < c.size(); ++i, ++k) gluTessVertex(tess, coords[k].data(), coords[k].data());
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    for (GLdouble *v : t.extra) delete[] v;
    if (t.failed || t.triangles.size() % 3 != 0) return false;

    g->box[0] = g->box[1] = g->box[2] = g->box[3] = 0;
    if (!t.triangles.empty()) {
        g->box[0] = g->box[2] = t.triangles[0].x;
        g->box[1] = g->box[3] = t.triangles[0].y;
        for (const Point &p : t.triangles) {
            g->box[0] = std::min(g->box[0], p.x);
            g->box[1] = std::min(g->box[1], p.y);
            g->box[2] = std::max(g->box[2], p.x);
            g->box[3] = std::max(g->box[3], p.y);
        }
    }
    for (const Point &p : t.triangles) {
        g->mesh.push_back(Quantise(p.x, g->box[0], g->box[2]));
        g->mesh.push_back(Quantise(p.y, g->box[1], g->box[3]));
    }
    return true;
}

// The default glyph: the outline of an upright box, eight triangles (two per side).
Glyph DefaultGlyph()
{
    Glyph g{0, {kDefaultBox[0], kDefaultBox[1], kDefaultBox[2], kDefaultBox[3]}, kDefaultAdvance, {}};
    const unsigned char lo = 0, hi = 255, in0 = 40, in1 = 215; // the stroke is 40/255 of the box
    const unsigned char quads[4][4][2] = {
        {{lo, lo}, {hi, lo}, {hi, in0}, {lo, in0}}, // bottom
        {{lo, in1}, {hi, in1}, {hi, hi}, {lo, hi}}, // top
        {{lo, in0}, {in0, in0}, {in0, in1}, {lo, in1}}, // left
        {{in1, in0}, {hi, in0}, {hi, in1}, {in1, in1}}, // right
    };
    for (const auto &q : quads)
        for (int i : {0, 1, 2, 0, 2, 3}) {
            g.mesh.push_back(q[i][0]);
            g.mesh.push_back(q[i][1]);
        }
    return g;
}

void WriteGlyph(std::FILE *out, const char *name, const Glyph &g)
{
    std::fprintf(out, "{%s, %zu, %.6ff, %.6ff, %.6ff, %.6ff, %.6ff, 0}", g.mesh.empty() ? "nullptr" : name, g.mesh.size(),
                 g.box[0], g.box[1], g.box[2], g.box[3], g.advance);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s font.ttf output.cpp\n", argv[0]);
        return 1;
    }
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0) {
        std::fprintf(stderr, "cannot open the font %s\n", argv[1]);
        return 1;
    }
    std::vector<Glyph> glyphs;
    bool ok = true;
    for (const auto &r : kRanges)
        for (unsigned c = r[0]; c <= r[1]; ++c) {
            if (std::find(std::begin(kLeftOut), std::end(kLeftOut), c) != std::end(kLeftOut)) continue;
            Glyph g;
            if (!Convert(face, c, &g)) {
                std::fprintf(stderr, "no usable glyph for U+%04X in %s\n", c, argv[1]);
                ok = false;
                continue;
            }
            if (c == 0x20) {
                g.mesh.clear();
                g.box[0] = g.box[1] = g.box[2] = g.box[3] = 0;
                g.advance = kSpaceAdvance;
            }
            glyphs.push_back(g);
        }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (!ok) return 1;
    if (glyphs.size() != kGlyphCount) {
        std::fprintf(stderr, "%zu glyphs instead of %u\n", glyphs.size(), kGlyphCount);
        return 1;
    }

    std::FILE *out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::fprintf(out, "// Generated by tools/gen_system_font.cpp from DejaVu Sans: do not edit.\n");
    std::fprintf(out, "#include \"Ui/ZelFontSystem.h\"\n\nnamespace {\n\n");
    const Glyph def = DefaultGlyph();
    std::vector<const Glyph *> all;
    for (const Glyph &g : glyphs) all.push_back(&g);
    all.push_back(&def);
    for (const Glyph *g : all) {
        if (g->mesh.empty()) continue;
        std::fprintf(out, "const unsigned char kMesh%04X[] = {", g == &def ? 0xFFFFu : g->code);
        for (std::size_t i = 0; i < g->mesh.size(); ++i) std::fprintf(out, "%s%u", i == 0 ? "" : ",", g->mesh[i]);
        std::fprintf(out, "};\n");
    }
    std::fprintf(out, "\n} // namespace\n\nextern \"C\" {\n\n");
    std::fprintf(out, "const float zelFontSystemAscent = %.6ff;\nconst float zelFontSystemDescent = %.6ff;\n", kAscent, kDescent);
    std::fprintf(out, "const ZelFontGlyph zelFontSystemDefaultGlyph = ");
    WriteGlyph(out, "kMeshFFFF", def);
    std::fprintf(out, ";\nconst ZelFontSystemEntry zelFontSystemGlyphs[] = {\n");
    for (const Glyph &g : glyphs) {
        char name[16];
        std::snprintf(name, sizeof name, "kMesh%04X", g.code);
        std::fprintf(out, "    {0x%04X, ", g.code);
        WriteGlyph(out, name, g);
        std::fprintf(out, "},\n");
    }
    std::fprintf(out, "};\nconst unsigned zelFontSystemGlyphCount = %zu;\n\n} // extern \"C\"\n", glyphs.size());
    return std::fclose(out) == 0 ? 0 : 1;
}
