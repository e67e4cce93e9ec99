/*
 * Checks the matrix functions and both camera layers against values worked by hand and, for the
 * inverse, against numpy run in a python3 child process. InverseCases supplies the matrices for
 * that comparison, and the small helpers build matrices from rows and compare arrays element by
 * element. The camera tests set a camera up, change one part, and look at the stored vectors or at
 * where known points land in the view.
 */
#include "Ui/ZelMatrix4.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/ZelPeerProcess.h"

namespace {

using Mat = std::array<float, 16>;

Mat Identity()
{
    Mat m{};
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    return m;
}

// Column-major from rows as written on paper.
Mat FromRows(std::initializer_list<float> rows)
{
    Mat m{};
    int i = 0;
    for (float v : rows) {
        // Entry i of the written order is row i / 4, column i % 4: entry 7 is row 1, column 3 and
        // goes to index 13. More than 16 values would run past the array.
        m[4 * (i % 4) + i / 4] = v;
        ++i;
    }
    return m;
}

void ExpectNear(const float *got, const float *want, int n, float tol, const std::string &what)
{
    // A tolerance of 0 demands equal values. EXPECT rather than ASSERT lets one run report each
    // wrong element.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " element " << i;
}

Mat RollZ(float degrees)
{
    const float a = degrees * 3.14159265358979f / 180.0f;
    return FromRows({std::cos(a), -std::sin(a), 0, 0, std::sin(a), std::cos(a), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

// The matrices that the inverse must get right: small, negative and zero pivots in every
// position, permutations, projections, and general ones.
std::vector<Mat> InverseCases()
{
    // The list gives cases 0 to 8, the two projections are 9 and 10, and the random matrices are
    // 11 to 22, which is how to read a case number in a failure. In the 0.01 case, column 0 must
    // take 2 as its pivot; dividing by 0.01 instead would lose digits.
    std::vector<Mat> cases = {
        Identity(),
        FromRows({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1}),
        FromRows({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),   // first two axes swapped
        FromRows({0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0}),   // reversed axes
        FromRows({-1, 0, 0, 3, 0, -2, 0, 4, 0, 0, -0.5f, 5, 0, 0, 0, 1}),
        FromRows({0.01f, 3, 0, 0, 2, 0.01f, 0, 0, 0, 0, -7, 1, 0, 0, 2, 0}),
        RollZ(-45),
        RollZ(135),
        RollZ(-170),
    };
    // The frustum has a zero in its bottom right corner, and the orthographic matrix with bottom
    // 480 and top 0 has a negative y scale.
    Mat frustum, ortho;
    ZelMatrix4Frustum(frustum.data(), -1, 1, -0.75f, 0.75f, 1, 100);
    ZelMatrix4Ortho(ortho.data(), 0, 640, 480, 0, -1, 1);
    cases.push_back(frustum);
    cases.push_back(ortho);
    // The fixed seed repeats the same engine sequence on each run, so a failing case can be found
    // again.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-3.0f, 3.0f);
    for (int k = 0; k < 12; ++k) {
        Mat m;
        for (float &v : m) v = d(rng);
        cases.push_back(m);
    }
    return cases;
}

TEST(ZelMatrix4, InverseOfIdentityAndDiagonal)
{
    Mat m = Identity();
    ZelMatrix4Invert(m.data());
    // Exact comparison is fair here, because the entries are powers of two and their reciprocals
    // have no rounding.
    ExpectNear(m.data(), Identity().data(), 16, 0, "identity");
    Mat d = FromRows({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1});
    ZelMatrix4Invert(d.data());
    const Mat want = FromRows({0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, 0, 0, 0, 1});
    ExpectNear(d.data(), want.data(), 16, 0, "diagonal");
}

// Every case inverted here and by numpy (in double precision, from the same single-precision
// values) must agree; the product with the original must be the identity.
TEST(ZelMatrix4, InversesAgreeWithNumpy)
{
    const std::vector<Mat> cases = InverseCases();
    std::ostringstream input;
    // Nine significant digits bring a float back unchanged, so numpy inverts the same values.
    input.precision(9);
    for (const Mat &m : cases) {
        for (float v : m) input << v << ' ';
        input << '\n';
    }
    // A line holds a matrix column by column while reshape fills rows, hence the transpose after
    // reading and again before printing. The output is then in the order of Mat.
    const std::string script =
        "import sys, numpy\n"
        "for line in sys.stdin:\n"
        "    m = numpy.array([float(v) for v in line.split()]).reshape(4, 4).T\n"
        "    print(' '.join(repr(float(v)) for v in numpy.linalg.inv(m).T.reshape(16)))\n";
    const zeltest::ProgramResult r = zeltest::RunProgram({"/usr/bin/python3", "-c", script}, input.str());
    // Without the child's output there is no reference to compare with, so the test ends here.
    ASSERT_EQ(r.exitCode, 0) << "numpy is needed (python3-numpy)";
    std::istringstream out(r.out);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        Mat ours = cases[k];
        ZelMatrix4Invert(ours.data());
        Mat ref;
        for (float &v : ref) ASSERT_TRUE(out >> v) << "case " << k;
        // Rounding errors grow with the size of the inverse, so the tolerance follows its largest
        // element, but never drops below that for 1. A largest element of 5 allows 1e-4.
        float scale = 1.0f;
        for (float v : ref) scale = std::max(scale, std::fabs(v));
        ExpectNear(ours.data(), ref.data(), 16, 2e-5f * scale, "case " + std::to_string(k));
        Mat product;
        ZelMatrix4Multiply(cases[k].data(), ours.data(), product.data());
        // Looser than the comparison above, since the errors of the inverse are multiplied by the
        // original and summed over four terms.
        ExpectNear(product.data(), Identity().data(), 16, 1e-4f * scale, "product " + std::to_string(k));
    }
}

TEST(ZelMatrix4, ProductInPlaceEqualsProductApart)
{
    const Mat a = FromRows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    const Mat b = FromRows({2, 0, 1, 0, 0, 1, 0, 3, 1, 1, 1, 1, 0, 2, 0, 1});
    Mat apart;
    ZelMatrix4Multiply(a.data(), b.data(), apart.data());
    // Row 0 of a times columns of b, worked by hand.
    EXPECT_EQ(apart[0], 1 * 2 + 2 * 0 + 3 * 1 + 4 * 0);
    // Index 12 is row 0, column 3: 0 + 6 + 3 + 4 = 13.
    EXPECT_EQ(apart[4 * 3], 1 * 0 + 2 * 3 + 3 * 1 + 4 * 1);
    Mat intoA = a;
    ZelMatrix4Multiply(intoA.data(), b.data(), intoA.data());
    // Writing straight into the output would make later sums read elements already replaced. The
    // comparison is exact because the same small integers go through the same operations.
    EXPECT_EQ(intoA, apart);
    Mat intoB = b;
    ZelMatrix4Multiply(a.data(), intoB.data(), intoB.data());
    EXPECT_EQ(intoB, apart);
}

TEST(ZelMatrix4, TranslateScaleAndPointTransform)
{
    Mat m = Identity();
    ZelMatrix4Translate(m.data(), 1, 2, 3);
    ZelMatrix4Scale(m.data(), 2, 2, 2);
    const float p[3] = {1, 1, 1};
    float q[3];
    EXPECT_EQ(ZelMatrix4TransformPoint(m.data(), p, q), m.data());
    const float moved[3] = {3, 4, 5}; // scaled first, then translated
    ExpectNear(q, moved, 3, 1e-6f, "translate");

    Mat f;
    ZelMatrix4Frustum(f.data(), -1, 1, -1, 1, 1, 10);
    const float onAxis[3] = {1, 1, -2};
    ZelMatrix4TransformPoint(f.data(), onAxis, q);
    // Clip x and y are n*x and n*y, w is -z = 2: the division halves them.
    EXPECT_FLOAT_EQ(q[0], 0.5f);
    EXPECT_FLOAT_EQ(q[1], 0.5f);
    // With near 1 and far 10, the depth before division is (-11z - 20) / 9. At z = -1 it is -1
    // over w = 1, and at z = -10 it is 10 over w = 10, so the planes land on -1 and 1.
    const float nearPlane[3] = {0, 0, -1}, farPlane[3] = {0, 0, -10};
    ZelMatrix4TransformPoint(f.data(), nearPlane, q);
    EXPECT_FLOAT_EQ(q[2], -1.0f);
    ZelMatrix4TransformPoint(f.data(), farPlane, q);
    EXPECT_FLOAT_EQ(q[2], 1.0f);

    Mat o;
    ZelMatrix4Ortho(o.data(), 0, 640, 480, 0, -1, 1);
    // The lower right corner in pixel coordinates with y down must land at x = 1, y = -1.
    const float corner[3] = {640, 480, 0};
    ZelMatrix4TransformPoint(o.data(), corner, q);
    EXPECT_FLOAT_EQ(q[0], 1.0f);
    EXPECT_FLOAT_EQ(q[1], -1.0f);
}

TEST(ZelCamera, LookingDownTheAxisHasIdentityRotationAndTranslatesBack)
{
    ZelCamera c;
    ZelCameraLookAt(&c, 0, 0, 1, 0, 0, 0, 0, 1, 0);
    Mat want = Identity();
    want[14] = -1;
    // The view has been through the inversion and gets a small tolerance, while toWorld below is
    // built from exact vectors and must match exactly.
    ExpectNear(c.view, want.data(), 16, 1e-6f, "view");
    const float dir[3] = {0, 0, 1};
    ExpectNear(c.direction, dir, 3, 0, "direction");
    Mat toWorld = Identity();
    toWorld[14] = 1;
    ExpectNear(c.toWorld, toWorld.data(), 16, 0, "toWorld");
}

// Rolling the up vector by an angle rolls the view about the viewing axis by that angle: a
// point straight up the rolled axis appears straight up. Negative angles included: their
// rotation puts negative numbers on the diagonal, which the inverse must pivot around.
TEST(ZelCamera, SetUpRollsTheViewAboutTheViewingAxis)
{
    // The angle is measured from the x axis, so 90 is the upright camera. The first two diagonal
    // elements of toWorld equal sin a: at 0 degrees they are zero and the inverse has to swap
    // rows.
    for (float degrees : {0.0f, 30.0f, -45.0f, 90.0f, -90.0f, 135.0f, -170.0f, 180.0f}) {
        SCOPED_TRACE(degrees);
        const float a = degrees * 3.14159265358979f / 180.0f;
        ZelCamera c;
        ZelCameraLookAt(&c, 5, 7, 0, 5, 7, -1, 0, 1, 0);
        ZelCameraSetUp(&c, std::cos(a), std::sin(a), 0);
        for (float v : c.view) ASSERT_TRUE(std::isfinite(v));
        const float target[3] = {5, 7, -1};
        float q[3];
        ZelMatrix4TransformPoint(c.view, target, q);
        const float ahead[3] = {0, 0, -1};
        ExpectNear(q, ahead, 3, 1e-5f, "target");
        const float upPoint[3] = {5 + std::cos(a), 7 + std::sin(a), 0};
        ZelMatrix4TransformPoint(c.view, upPoint, q);
        const float straightUp[3] = {0, 1, 0};
        ExpectNear(q, straightUp, 3, 1e-5f, "up");
    }
}

TEST(ZelCamera, MovingEyeOrTargetKeepsTheOtherAndTheUpVector)
{
    ZelCamera c;
    // The up vector has length 2 on purpose, to show that it is stored with length 1.
    ZelCameraLookAt(&c, 0, 0, 1, 0, 0, 0, 0, 2, 0);
    const float up[3] = {0, 1, 0};
    ExpectNear(c.up, up, 3, 0, "up normalised");
    ZelCameraSetPosition(&c, 0, 0, 4);
    const float origin[3] = {0, 0, 0};
    ExpectNear(c.target, origin, 3, 0, "target kept");
    EXPECT_FLOAT_EQ(c.view[14], -4.0f);
    // The eye is at z = 4, so a target at z = 8 gives 4 - 8 = -4, normalised to -1: the camera has
    // turned round.
    ZelCameraSetTarget(&c, 0, 0, 8);
    const float back[3] = {0, 0, -1};
    ExpectNear(c.direction, back, 3, 1e-6f, "direction turned");
    ExpectNear(c.up, up, 3, 0, "up kept");

    // Null operations and allocator are enough, because the three forwarding functions read only
    // the camera pointer.
    ZelSceneCamera scene{nullptr, &c, nullptr};
    ZelSceneCameraSetPosition(&scene, 0.0, 0.0, 2.0);
    ZelSceneCameraSetTarget(&scene, 0.0, 0.0, 0.0);
    ZelSceneCameraSetUp(&scene, 0.0, 3.0, 0.0);
    ZelCamera direct;
    ZelCameraLookAt(&direct, 0, 0, 2, 0, 0, 0, 0, 1, 0);
    ExpectNear(c.view, direct.view, 16, 1e-6f, "scene camera");
}

} // namespace
