// The normal-buffer encoding written on Mesa and decoded back on the CPU as
// the deferred lighting reads it: a table of normals, each through the fine
// (even column), coarse (odd column), water and terrain forms.
#include "Shaders/LightCloudShader.h"
#include "Shaders/ShaderSupport.h"

#include "gl/GLTestContext.h"

#include <GL/glew.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct Decoded {
    double n[3];
    int opacity;
    bool defer;
    int specularIntensity = -1, specularPower = -1;
};

// 13-bit form: x and z magnitudes in 8 + 4 bits, y rebuilt with its sign.
Decoded decodeFine(const uint8_t p[4])
{
    Decoded d;
    double x = p[0] / 255.0 + (p[3] & 15) / 15.0 / 255.0;
    double z = p[1] / 255.0 + (p[2] >> 4) / 15.0 / 255.0;
    if (p[2] & 4)
        x = -x;
    if (p[2] & 1)
        z = -z;
    double y = std::sqrt(std::max(0.0, 1 - x * x - z * z));
    if (p[2] & 8)
        y = -y;
    d.n[0] = x;
    d.n[1] = y;
    d.n[2] = z;
    d.opacity = (p[3] >> 4) & 7;
    d.defer = (p[3] & 128) != 0;
    return d;
}

Decoded decodeCoarse(const uint8_t p[4])
{
    Decoded d;
    const double a = p[0] / 255.0 * 2 - 1, b = p[1] / 255.0 * 2 - 1;
    double c = std::sqrt(std::max(0.0, 1 - a * a - b * b));
    if (p[2] & 1)
        c = -c;
    if (p[2] & 2) {  // x, y stored
        d.n[0] = a;
        d.n[1] = b;
        d.n[2] = c;
    } else {
        d.n[0] = a;
        d.n[1] = c;
        d.n[2] = b;
    }
    d.opacity = (p[3] >> 4) & 7;
    d.defer = (p[3] & 128) != 0;
    d.specularIntensity = p[3] & 15;
    d.specularPower = p[2] >> 2;
    return d;
}

double angle(const double a[3], const double b[3])
{
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    return std::acos(std::min(1.0, std::max(-1.0, dot)));
}

GLuint buildTestProgram(const std::string& vs, const std::string& fs)
{
    std::string log;
    const GLuint program = OrqTesting::buildProgram(vs, fs, log, "p");
    EXPECT_NE(program, 0u) << log;
    return program;
}

void drawTestQuad()
{
    const float quad[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

class NormalEncoding : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        const std::string vs = "#version 120\nattribute vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n";
        const std::string fs = std::string("#version 120\n") + Render::OGL20::kNormalMapEncode +
                               "uniform vec3 normal;\nuniform vec4 args;\nuniform ivec3 flags;\n"
                               "void main() {\n"
                               "  gl_FragColor = normalmap_encode(normal, args.x, vec3(args.y, args.y * 0.5, 0.0),"
                               " args.z, flags.x != 0, flags.y != 0, flags.z != 0);\n}\n";
        program = buildTestProgram(vs, fs);
        ASSERT_FALSE(HasFailure());
    }
    void TearDown() override
    {
        if (program)
            glDeleteProgram(program);
    }
    // Draws the encoding over the view; returns the pixels of columns 4 (even) and 5 (odd).
    std::array<std::array<uint8_t, 4>, 2> encode(const double n[3], float power, float specular, float alpha,
                                                  bool defer, bool water, bool terrain)
    {
        glUseProgram(program);
        glUniform3f(glGetUniformLocation(program, "normal"), float(n[0]), float(n[1]), float(n[2]));
        glUniform4f(glGetUniformLocation(program, "args"), power, specular, alpha, 0);
        glUniform3i(glGetUniformLocation(program, "flags"), defer, water, terrain);
        drawTestQuad();
        glFinish();
        std::array<std::array<uint8_t, 4>, 2> out{};
        glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out[0].data());
        glReadPixels(5, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out[1].data());
        return out;
    }
    GLuint program = 0;
};

TEST_F(NormalEncoding, NormalsRoundTripThroughEveryForm)
{
    const double s = std::sqrt(1.0 / 3.0);
    const double table[][3] = {{0, 0, 1},       {0, 0, -1},   {1, 0, 0},      {-1, 0, 0},
                               {0, 1, 0},       {0, -1, 0},   {s, s, s},      {-s, s, -s},
                               {0.6, 0.8, 0},   {0.3, -0.94, 0.1632}, {0.28, 0.96, 0}, {-0.7071, 0, 0.7071},
                               {0.1, 0.2, -0.9747}, {0.05, 0.949, 0.3113}};
    double worstFine = 0, worstCoarse = 0, worstWater = 0;
    for (const auto& raw : table) {
        const double l = std::sqrt(raw[0] * raw[0] + raw[1] * raw[1] + raw[2] * raw[2]);
        const double n[3] = {raw[0] / l, raw[1] / l, raw[2] / l};
        SCOPED_TRACE(std::to_string(n[0]) + ", " + std::to_string(n[1]) + ", " + std::to_string(n[2]));
        const auto pair = encode(n, 1.0f, 0.9f, 1.0f, true, false, false);
        const Decoded fine = decodeFine(pair[0].data());
        const Decoded coarse = decodeCoarse(pair[1].data());
        worstFine = std::max(worstFine, angle(fine.n, n));
        worstCoarse = std::max(worstCoarse, angle(coarse.n, n));
        EXPECT_EQ(fine.opacity, 7);
        EXPECT_TRUE(fine.defer && coarse.defer);
        EXPECT_EQ(coarse.specularIntensity, 13);  // int(0.9 x 15)
        EXPECT_EQ(coarse.specularPower, 63);
        // Water: 13-bit in both columns, opacity 0.
        const auto water = encode(n, 1.0f, 0.9f, 0.5f, false, true, false);
        for (const auto& p : water) {
            const Decoded w = decodeFine(p.data());
            worstWater = std::max(worstWater, angle(w.n, n));
            EXPECT_EQ(w.opacity, 0);
            EXPECT_FALSE(w.defer);
            EXPECT_EQ(p[2] & 2, 0);  // not terrain
        }
        const auto terrain = encode(n, 0.0f, 0.0f, 1.0f, true, false, true);
        EXPECT_EQ(terrain[1][2] & 2, 2);  // the terrain bit, in the odd column too
    }
    // Largest errors on Mesa: 13-bit 0.0225 rad (1.3 degrees), at normals
    // with y = 0, where y is rebuilt from x and z and their truncation shows
    // most; coarse 8-bit 0.0122 rad (0.7 degrees).
    std::printf("largest angular error: fine %.5f rad, coarse %.5f rad, water %.5f rad\n", worstFine, worstCoarse,
                worstWater);
    EXPECT_LT(worstFine, 0.025);
    EXPECT_LT(worstWater, 0.025);
    EXPECT_LT(worstCoarse, 0.02);
}

TEST_F(NormalEncoding, OpacityAndCoarseFormEdgeCases)
{
    const double up[3] = {0, 1, 0}, down[3] = {0, -1, 0};
    struct Case {
        float alpha;
        int opacity;
    };
    for (const Case& c : {Case{0.0f, 7}, Case{0.1f, 1}, Case{0.5f, 3}, Case{1.0f, 7}}) {
        const auto pair = encode(up, 0, 0, c.alpha, false, false, false);
        EXPECT_EQ((pair[0][3] >> 4) & 7, c.opacity) << c.alpha;
        EXPECT_EQ((pair[1][3] >> 4) & 7, c.opacity) << c.alpha;
    }
    // (0, +-1, 0) in a coarse pixel: the x/z form, R = G = 0.5, sign of y in B[0].
    auto pair = encode(up, 0, 0, 1, false, false, false);
    EXPECT_NEAR(pair[1][0], 128, 1);
    EXPECT_NEAR(pair[1][1], 128, 1);
    EXPECT_EQ(pair[1][2] & 3, 0);
    pair = encode(down, 0, 0, 1, false, false, false);
    EXPECT_EQ(pair[1][2] & 3, 1);
    // Not deferred, alpha 1, no specular: A = 16 x 7 / 255.
    EXPECT_EQ(pair[1][3], 112);
}

} // namespace

namespace {

struct TestTarget {
    GLuint texture = 0, frameBuffer = 0;
    TestTarget(int w, int h)
    {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glGenFramebuffers(1, &frameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glViewport(0, 0, w, h);
    }
    ~TestTarget()
    {
        glDeleteFramebuffers(1, &frameBuffer);
        glDeleteTextures(1, &texture);
    }
};


} // namespace

// The light programs read back what one pass of the shared encoder wrote into
// a screen-sized target: each pixel pair (a fine and a coarse column) holds
// one normal of a table; the light library's reading of both columns of every
// pair gives that normal (no column of a pair may decode differently).
TEST_F(NormalEncoding, LightProgramsDecodeWhatTheEncoderWrote)
{
    const double s = std::sqrt(0.5), t = std::sqrt(1.0 / 3.0);
    const double table[][3] = {{s, 0, s},  {s, s, 0},    {0, 0, 1},    {-s, 0, s},  {0.6, 0.8, 0},
                               {t, -t, t}, {0.1, 0.2, 0.9747}, {0.05, 0.96, 0.2757}};
    const int pairs = int(sizeof table / sizeof table[0]), width = 2 * pairs, height = 4;
    std::string encode = std::string("#version 120\n") + Render::OGL20::kNormalMapEncode + "uniform vec3 normals[" +
                         std::to_string(pairs) + "];\nvoid main() {\n  int pair = int(gl_FragCoord.x / 2.0);\n"
                         "  vec3 n = normals[0];\n";
    for (int i = 1; i < pairs; ++i)
        encode += "  if (pair == " + std::to_string(i) + ") n = normals[" + std::to_string(i) + "];\n";
    encode += "  gl_FragColor = normalmap_encode(n, 0.5, vec3(0.5), 1.0, false, false, false);\n}\n";
    const std::string decode = std::string("#version 120\n") + Render::OGL20::LightCloudShader::fragmentLibrary() +
                               "void main() {\n"
                               "  vec2 uv = gl_FragCoord.xy / uScreenSize;\n"
                               "  vec4 coarse;\n  vec4 fine;\n"
                               "  normalmap_readSamples(mainNorm, uv, uPixelSize, coarse, fine);\n"
                               "  vec4 n = normalmap_getNormalAndSmoothFactor8Bit(coarse, fine, 0.5, vec3(0.0, 0.0, "
                               "-1.0), uv);\n"
                               "  gl_FragColor = vec4(n.xyz * 0.5 + 0.5, n.w);\n}\n";
    const std::string vs = "#version 120\nattribute vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n";
    const GLuint encoder = buildTestProgram(vs, encode), decoder = buildTestProgram(vs, decode);
    ASSERT_FALSE(HasFailure());
    TestTarget normals(width, height), decoded(width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, normals.frameBuffer);
    glViewport(0, 0, width, height);
    glUseProgram(encoder);
    std::vector<float> flat;
    for (const auto& n : table) {
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int c = 0; c < 3; ++c)
            flat.push_back(float(n[c] / l));
    }
    glUniform3fv(glGetUniformLocation(encoder, "normals"), pairs, flat.data());
    drawTestQuad();
    glBindFramebuffer(GL_FRAMEBUFFER, decoded.frameBuffer);
    glViewport(0, 0, width, height);
    glUseProgram(decoder);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, normals.texture);
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(glGetUniformLocation(decoder, "mainNorm"), 1);
    glUniform1i(glGetUniformLocation(decoder, "mainDepth"), 0);
    glUniform2f(glGetUniformLocation(decoder, "uScreenSize"), float(width), float(height));
    glUniform2f(glGetUniformLocation(decoder, "uPixelSize"), 1.0f / width, 1.0f / height);
    drawTestQuad();
    glFinish();
    std::vector<uint8_t> out(size_t(width) * height * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteProgram(encoder);
    glDeleteProgram(decoder);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &out[(size_t(y) * width + x) * 4];
            double got[3], want[3], length = 0;
            for (int c = 0; c < 3; ++c) {
                got[c] = p[c] / 255.0 * 2 - 1;
                want[c] = flat[size_t(x / 2) * 3 + size_t(c)];
                length += got[c] * got[c];
            }
            for (double& c : got)
                c /= std::sqrt(length);
            EXPECT_LT(angle(got, want), 0.03) << "pixel " << x << "," << y << ": " << got[0] << ", " << got[1]
                                              << ", " << got[2];
            EXPECT_EQ(p[3], 0) << "a stored normal is not smoothed: " << x << "," << y;
        }
}
