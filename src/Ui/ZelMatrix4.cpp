/*
 * Does 4x4 matrix arithmetic and keeps a look-at camera consistent. Each camera setter stores its
 * input, renews the normalised vector that depends on it, and ends in Recompute, which rebuilds
 * toWorld from the stored vectors and inverts a copy of it into view. The scene camera functions
 * narrow doubles to float and forward to those setters. ZelCameraLookAt has to fill a camera
 * first, because the single setters reuse the vectors they do not replace.
 */
#include "Ui/ZelMatrix4.h"

#include <cmath>
#include <cstring>
#include <utility>

// Two matrices of 16 floats and four vectors of 3 make 44, so padding or an added field stops the
// build here.
static_assert(sizeof(ZelCamera) == 44 * sizeof(float), "the camera is 44 floats");

namespace {

float &At(float *m, int r, int c) { return m[4 * c + r]; }

// A zero-length vector divides 0 by 0 and becomes NaN, so the eye must differ from the target and
// the up vector must not be zero.
void Normalise(float *v)
{
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) v[i] /= len;
}

void Cross(const float *a, const float *b, float *out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

void Set3(float *v, float x, float y, float z)
{
    v[0] = x;
    v[1] = y;
    v[2] = z;
}

// The vector points from the target back to the eye, so the camera looks along its own negative z
// axis.
void DirectionFromEyeAndTarget(ZelCamera *c)
{
    for (int i = 0; i < 3; ++i) c->direction[i] = c->eye[i] - c->target[i];
    Normalise(c->direction);
}

void Recompute(ZelCamera *c)
{
    float side[3], up[3];
    // The operand order makes the basis right-handed: up (0, 1, 0) and direction (0, 0, 1) give
    // side (1, 0, 0). An up vector parallel to the direction gives a zero side and a singular
    // matrix.
    Cross(c->up, c->direction, side);
    // The matrix gets an up column perpendicular to the direction, while c->up keeps the caller's
    // vector for later moves.
    Cross(c->direction, side, up);
    float *w = c->toWorld;
    const float *columns[4] = {side, up, c->direction, c->eye};
    for (int col = 0; col < 4; ++col) {
        for (int r = 0; r < 3; ++r) At(w, r, col) = columns[col][r];
        At(w, 3, col) = col == 3 ? 1.0f : 0.0f;
    }
    std::memcpy(c->view, c->toWorld, sizeof c->view);
    ZelMatrix4Invert(c->view);
}

} // namespace

extern "C" {

// Gauss-Jordan elimination with partial pivoting: each column's pivot is the largest remaining
// entry in magnitude, so every non-singular matrix inverts, whatever its sign pattern (a camera
// rolled by a negative angle has a negative pivot on its diagonal).
void ZelMatrix4Invert(float *matrix)
{
    // The row operations that reduce t to the identity are repeated on o, which turns from the
    // identity into the inverse.
    float t[16], o[16] = {};
    std::memcpy(t, matrix, sizeof t);
    for (int i = 0; i < 4; ++i) At(o, i, i) = 1.0f;
    for (int i = 0; i < 4; ++i) {
        // Only rows from i down compete, since the rows above already hold finished pivots.
        int best = i;
        for (int j = i + 1; j < 4; ++j)
            if (std::fabs(At(t, j, i)) > std::fabs(At(t, best, i))) best = j;
        if (best != i) {
            for (int c = 0; c < 4; ++c) {
                std::swap(At(t, i, c), At(t, best, c));
                std::swap(At(o, i, c), At(o, best, c));
            }
        }
        const float pivot = At(t, i, i);
        for (int c = 0; c < 4; ++c) {
            At(t, i, c) /= pivot;
            At(o, i, c) /= pivot;
        }
        for (int j = 0; j < 4; ++j) {
            if (j == i) continue;
            // Saved first, because the pass at c == i sets this element to zero while the rest of
            // the row still needs it.
            const float g = At(t, j, i);
            for (int c = 0; c < 4; ++c) {
                At(t, j, c) -= g * At(t, i, c);
                At(o, j, c) -= g * At(o, i, c);
            }
        }
    }
    std::memcpy(matrix, o, sizeof o);
}

void ZelMatrix4Multiply(const float *a, const float *b, float *out)
{
    // Collecting the product apart is what lets out be a or b.
    float p[16];
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a[4 * k + r] * b[4 * c + k];
            p[4 * c + r] = s;
        }
    }
    std::memcpy(out, p, sizeof p);
}

const float *ZelMatrix4TransformPoint(const float *m, const float *point, float *out)
{
    // Copied first, so out may be the same array as point.
    const float x = point[0], y = point[1], z = point[2];
    const float w = m[3] * x + m[7] * y + m[11] * z + m[15];
    out[0] = (m[0] * x + m[4] * y + m[8] * z + m[12]) / w;
    out[1] = (m[1] * x + m[5] * y + m[9] * z + m[13]) / w;
    out[2] = (m[2] * x + m[6] * y + m[10] * z + m[14]) / w;
    return m;
}

// Maps l to -1 and r to 1, and swapped ends flip an axis: b = 480, t = 0 sends y = 0 to 1 and y =
// 480 to -1.
void ZelMatrix4Ortho(float *m, float l, float r, float b, float t, float n, float f)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = 2.0f / (r - l);
    m[5] = 2.0f / (t - b);
    m[10] = -2.0f / (f - n);
    m[12] = -(r + l) / (r - l);
    m[13] = -(t + b) / (t - b);
    m[14] = -(f + n) / (f - n);
    m[15] = 1.0f;
}

void ZelMatrix4Frustum(float *m, float l, float r, float b, float t, float n, float f)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = 2.0f * n / (r - l);
    m[5] = 2.0f * n / (t - b);
    m[8] = (r + l) / (r - l);
    m[9] = (t + b) / (t - b);
    m[10] = -(f + n) / (f - n);
    // Makes the fourth component -z, which gives the perspective division in
    // ZelMatrix4TransformPoint.
    m[11] = -1.0f;
    m[14] = -2.0f * f * n / (f - n);
}

void ZelMatrix4Translate(float *m, float x, float y, float z)
{
    // Only the last column changes, and the offset passes through M: after a scale by 2, a
    // translation of 1 moves by 2.
    for (int r = 0; r < 4; ++r) m[12 + r] += x * m[r] + y * m[4 + r] + z * m[8 + r];
}

void ZelMatrix4Scale(float *m, float x, float y, float z)
{
    for (int r = 0; r < 4; ++r) {
        m[r] *= x;
        m[4 + r] *= y;
        m[8 + r] *= z;
    }
}

void ZelCameraLookAt(ZelCamera *c, float eyeX, float eyeY, float eyeZ, float targetX, float targetY, float targetZ,
                     float upX, float upY, float upZ)
{
    Set3(c->eye, eyeX, eyeY, eyeZ);
    Set3(c->target, targetX, targetY, targetZ);
    DirectionFromEyeAndTarget(c);
    Set3(c->up, upX, upY, upZ);
    Normalise(c->up);
    Recompute(c);
}

void ZelCameraSetPosition(ZelCamera *c, float x, float y, float z)
{
    Set3(c->eye, x, y, z);
    DirectionFromEyeAndTarget(c);
    Recompute(c);
}

void ZelCameraSetTarget(ZelCamera *c, float x, float y, float z)
{
    Set3(c->target, x, y, z);
    DirectionFromEyeAndTarget(c);
    Recompute(c);
}

void ZelCameraSetUp(ZelCamera *c, float x, float y, float z)
{
    Set3(c->up, x, y, z);
    Normalise(c->up);
    Recompute(c);
}

void ZelSceneCameraSetPosition(ZelSceneCamera *camera, double x, double y, double z)
{
    ZelCameraSetPosition(camera->camera, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

void ZelSceneCameraSetTarget(ZelSceneCamera *camera, double x, double y, double z)
{
    ZelCameraSetTarget(camera->camera, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

void ZelSceneCameraSetUp(ZelSceneCamera *camera, double x, double y, double z)
{
    ZelCameraSetUp(camera->camera, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

} // extern "C"
