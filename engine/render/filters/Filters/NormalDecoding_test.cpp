// The shared normal-map decoding library of the fullscreen passes, run on
// Mesa over a hand-written normal target: each case is one pixel pair (even
// column fine, odd column coarse) whose both columns are decoded and compared
// with what the lighting is to read there.
#include "FilterGraph/ShaderSnippets.h"

#include "gl/GLTestContext.h"

#include <GL/glew.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Texel = std::array<uint8_t, 4>;

int decodeSign(double v)
{
    return v < 0 ? 1 : 0;
}

// The 13-bit form: |x| and |z| in 8 + 4 bits with the signs in blue.
Texel encodeFine(const double n[3], int opacity, bool defer, bool terrain)
{
    const double x = std::fabs(n[0]) * 255, z = std::fabs(n[2]) * 255;
    const int lowX = int((x - std::floor(x)) * 15), lowZ = int((z - std::floor(z)) * 15);
    return {uint8_t(std::floor(x)), uint8_t(std::floor(z)),
            uint8_t(16 * lowZ + 8 * decodeSign(n[1]) + 4 * decodeSign(n[0]) + 2 * (terrain ? 1 : 0) +
                    decodeSign(n[2])),
            uint8_t(128 * (defer ? 1 : 0) + 16 * opacity + lowX)};
}

// The 8-bit form with the specular power (0..63) and intensity (0..15).
Texel encodeCoarse(const double n[3], int power, int intensity, int opacity, bool defer)
{
    const auto unit = [](double v) { return uint8_t(std::lround((v * 0.5 + 0.5) * 255)); };
    const uint8_t a = uint8_t(128 * (defer ? 1 : 0) + 16 * opacity + intensity);
    if (std::fabs(n[1]) < 0.95)
        return {unit(n[0]), unit(n[1]), uint8_t(4 * power + 2 + decodeSign(n[2])), a};
    return {unit(n[0]), unit(n[2]), uint8_t(4 * power + decodeSign(n[1])), a};
}

GLuint buildDecodeProgram(const std::string& vs, const std::string& fs)
{
    std::string log;
    const GLuint program = OrqTesting::buildProgram(vs, fs, log, "p");
    EXPECT_NE(program, 0u) << log;
    return program;
}

struct DecodeCase {
    const char* name;
    Texel even, odd;
    // Expected per column (0 even, 1 odd): normal, smoothing factor.
    std::array<std::array<double, 3>, 2> normal;
    double factor;
    double alpha, intensity, power;
    bool water;
};

class NormalDecoding : public OrqTesting::GLTest {
protected:
    // Decodes every pair of the table: per pixel (normal xyz, factor) and
    // (alpha, specular intensity, specular power, water mode) in two float
    // pictures.
    void decode(const std::vector<DecodeCase>& cases, std::vector<float>& normals, std::vector<float>& material)
    {
        const int width = int(cases.size()) * 2;
        std::vector<uint8_t> texels;
        for (const DecodeCase& c : cases)
            for (const Texel& t : {c.even, c.odd})
                texels.insert(texels.end(), t.begin(), t.end());
        GLuint source = 0;
        glGenTextures(1, &source);
        glBindTexture(GL_TEXTURE_2D, source);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        GLuint target = 0, frameBuffer = 0;
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glGenFramebuffers(1, &frameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, width, 1);
        // The eye position of a plane facing the camera: a normal rebuilt
        // from it is (0, 0, 1).
        const std::string vs = "#version 120\nattribute vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n";
        const std::string fs = std::string("#version 120\n#define USE_DDAS 1\n") +
                               Tarv::FilterGraph::normalMapLibrary() +
                               "uniform sampler2D mainNorm;\nuniform sampler2D mainDepth;\n"
                               "uniform vec2 pixelSize;\nuniform int mode;\n"
                               "void main() {\n"
                               "  vec2 uv = gl_FragCoord.xy * pixelSize;\n"
                               "  mat4 s = normalmap_readSamples(mainNorm, uv, pixelSize);\n"
                               "  vec3 eye = vec3(gl_FragCoord.xy, -5.0);\n"
                               "  vec4 n = normalmap_getNormalAndSmoothFactor(s, 0.5, eye, pixelSize, mainDepth,\n"
                               "                                              mat4(1.0), uv);\n"
                               "  gl_FragColor = mode == 0 ? n : vec4(normalmap_getAlpha(s[0]),\n"
                               "      normalmap_getSpecularIntensity(s[0]), normalmap_getSpecularPower(s[0]),\n"
                               "      normalmap_getWaterMode(s[0]) ? 1.0 : 0.0);\n"
                               "}\n";
        const GLuint program = buildDecodeProgram(vs, fs);
        ASSERT_FALSE(HasFailure());
        glUseProgram(program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, source);
        glUniform1i(glGetUniformLocation(program, "mainNorm"), 0);
        glUniform1i(glGetUniformLocation(program, "mainDepth"), 0);
        glUniform2f(glGetUniformLocation(program, "pixelSize"), 1.0f / float(width), 1.0f);
        const float quad[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        for (int mode = 0; mode < 2; ++mode) {
            glUniform1i(glGetUniformLocation(program, "mode"), mode);
            glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
            std::vector<float>& out = mode == 0 ? normals : material;
            out.assign(size_t(width) * 4, 0.0f);
            glReadPixels(0, 0, width, 1, GL_RGBA, GL_FLOAT, out.data());
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteProgram(program);
        glDeleteFramebuffers(1, &frameBuffer);
        glDeleteTextures(1, &target);
        glDeleteTextures(1, &source);
    }
};

// Where the lighting reads its stored normal, opacity and specular data: the
// coarse (odd) sample decides whether a normal was stored; the fine normal
// stands for both columns only where the two agree (an empty fine sample
// agrees); water is seen through (0.1) and shines (1.0, 20.0); terrain is
// opaque and dull (0, 0.01); a coarse power of 0 is taken as 0.01.
TEST_F(NormalDecoding, PairsDecodeAsTheLightingReadsThem)
{
    const double s = std::sqrt(0.5);
    const double up[3] = {0, 0, 1}, leaning[3] = {s, 0, s}, other[3] = {0, s, s}, near[3] = {0.05, 0, 0.99875};
    const double tilted[3] = {0.6, 0.64, 0.48};
    const Texel empty = {0, 0, 0, 0};
    const Texel white = {0, 0, 0, 255};  // black colour, alpha set: still no normal
    const std::vector<DecodeCase> cases = {
        {"no coarse sample: rebuilt from depth", encodeFine(leaning, 7, true, false), empty,
         {{{0, 0, 1}, {0, 0, 1}}}, 1.0, 1.0, 0.0, 0.01, false},
        {"black coarse sample with alpha: rebuilt", encodeFine(leaning, 7, true, false), white,
         {{{0, 0, 1}, {0, 0, 1}}}, 1.0, 1.0, 0.0, 0.01, false},
        {"coarse and fine disagree: each column its own", encodeFine(leaning, 7, true, false),
         encodeCoarse(other, 63, 15, 7, true), {{{s, 0, s}, {0, s, s}}}, 0.0, 1.0, 1.0, 1.0, false},
        {"coarse and fine agree: the fine one", encodeFine(near, 5, true, false),
         encodeCoarse(up, 31, 7, 5, true), {{{0.05, 0, 0.99875}, {0.05, 0, 0.99875}}}, 0.0, 5.0 / 7, 7.0 / 15,
         31.0 / 63, false},
        {"empty fine sample: the coarse one", empty, encodeCoarse(tilted, 0, 3, 3, false),
         {{{0.6, 0.64, 0.48}, {0.6, 0.64, 0.48}}}, 0.0, 3.0 / 7, 3.0 / 15, 0.01, false},
        {"water", encodeFine(tilted, 0, true, false), encodeFine(tilted, 0, true, false),
         {{{0.6, 0.64, 0.48}, {0.6, 0.64, 0.48}}}, 0.0, 0.1, 1.0, 20.0, true},
        {"terrain", encodeFine(other, 0, true, true), encodeFine(other, 0, true, true),
         {{{0, s, s}, {0, s, s}}}, 0.0, 1.0, 0.0, 0.01, false},
        {"nothing stored", empty, empty, {{{0, 0, 1}, {0, 0, 1}}}, 1.0, 1.0, 0.0, 0.01, false},
    };
    std::vector<float> normals, material;
    decode(cases, normals, material);
    ASSERT_FALSE(HasFailure());
    for (size_t i = 0; i < cases.size(); ++i) {
        const DecodeCase& c = cases[i];
        for (int column = 0; column < 2; ++column) {
            SCOPED_TRACE(std::string(c.name) + (column == 0 ? ", even column" : ", odd column"));
            const float* n = &normals[(i * 2 + size_t(column)) * 4];
            const float* m = &material[(i * 2 + size_t(column)) * 4];
            const auto& want = c.normal[size_t(column)];
            const double l = std::sqrt(want[0] * want[0] + want[1] * want[1] + want[2] * want[2]);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(n[k], want[size_t(k)] / l, 0.03) << "normal component " << k;
            EXPECT_FLOAT_EQ(n[3], float(c.factor)) << "smoothing factor";
            EXPECT_NEAR(m[0], c.alpha, 1e-5) << "opacity";
            EXPECT_NEAR(m[1], c.intensity, 1e-5) << "specular intensity";
            EXPECT_NEAR(m[2], c.power, 1e-5) << "specular power";
            EXPECT_EQ(m[3] > 0.5f, c.water) << "water mode";
        }
    }
}

} // namespace
