// 4x4 single-precision matrices and the camera that scenes place and view their items with.
// A matrix is 16 floats in column-major order, as OpenGL takes them: element (row r, column c)
// is at index 4c + r, the translation of an affine matrix at 12, 13 and 14. Everything works in
// place on the caller's memory, allocates nothing and reports nothing.
#ifndef ZEL_UI_MATRIX4_H
#define ZEL_UI_MATRIX4_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef float ZelMatrix4[16];

typedef struct ZelCamera {
    float view[16];      /* world to camera: the inverse of toWorld */
    float toWorld[16];   /* columns (side, 0), (up', 0), (direction, 0), (eye, 1) */
    float eye[3];
    float target[3];
    float up[3];         /* normalised */
    float direction[3];  /* eye minus target, normalised */
} ZelCamera;

/* The scene's camera object: its operations belong to the scene code. */
typedef struct ZelSceneCamera {
    const void *operations;
    ZelCamera *camera;
    ZelAllocator *allocator;
} ZelSceneCamera;

/* Replaces the matrix by its inverse. A singular matrix gives non-finite elements. */
void ZelMatrix4Invert(float *matrix);
/* out = a x b; out may be a or b. */
void ZelMatrix4Multiply(const float *a, const float *b, float *out);
/* out = M (x, y, z, 1) divided by its fourth component; gives the matrix. */
const float *ZelMatrix4TransformPoint(const float *matrix, const float *point, float *out);
void ZelMatrix4Ortho(float *matrix, float left, float right, float bottom, float top, float nearZ, float farZ);
void ZelMatrix4Frustum(float *matrix, float left, float right, float bottom, float top, float nearZ, float farZ);
/* M = M x T(x, y, z) */
void ZelMatrix4Translate(float *matrix, float x, float y, float z);
/* M = M x S(x, y, z) */
void ZelMatrix4Scale(float *matrix, float x, float y, float z);

void ZelCameraLookAt(ZelCamera *camera, float eyeX, float eyeY, float eyeZ, float targetX, float targetY,
                     float targetZ, float upX, float upY, float upZ);
void ZelCameraSetPosition(ZelCamera *camera, float x, float y, float z);
void ZelCameraSetTarget(ZelCamera *camera, float x, float y, float z);
void ZelCameraSetUp(ZelCamera *camera, float x, float y, float z);

void ZelSceneCameraSetPosition(ZelSceneCamera *camera, double x, double y, double z);
void ZelSceneCameraSetTarget(ZelSceneCamera *camera, double x, double y, double z);
void ZelSceneCameraSetUp(ZelSceneCamera *camera, double x, double y, double z);

#ifdef __cplusplus
}
#endif

#endif
