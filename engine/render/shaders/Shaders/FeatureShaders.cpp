#include "Shaders/FeatureShaders.h"

#include "Foundation/Camera.h"
#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Shaders/MeshShader.h"
#include "context/IContext.h"

#include <cmath>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

// ------------------------------------------------------------------ texts ---

const char* kAttributesPacked = R"(attribute vec4 featureID;
#ifdef RC_INTEGER_ATTRIBUTES
attribute uvec4 packedAttribs;
attribute uvec4 packedFlags;
#define ATTRIBS vec4(packedAttribs)
#define FLAGS vec4(packedFlags)
#else
attribute vec4 packedAttribs;
attribute vec4 packedFlags;
#define ATTRIBS packedAttribs
#define FLAGS packedFlags
#endif
#define colourIndex ATTRIBS.x
#define colourT ATTRIBS.y
#define vertType ATTRIBS.z
#define sweepDirection ATTRIBS.w
#define flags FLAGS.x
)";

const char* kCommonVertex = R"(uniform vec4 offset_table[6];
uniform mat4 objViewProjMat;
uniform vec3 eyePosition;
uniform vec3 eyeDir;
uniform float pFactor;
uniform float isOrtho;
uniform vec3 sizeInfo;
float flagBit(float word, float bit) { return mod(floor(word / pow(2.0, bit)), 2.0); }
float widthFactor(vec3 e) { return pFactor * isOrtho + length(e) * pFactor * (1.0 - isOrtho); }
vec3 cornerOffset(float k, vec3 l, vec3 n) {
  vec3 u = normalize(cross(l, n));
  vec3 o = cross(l, u);
  vec3 c = offset_table[int(k + 0.5)].xyz;
  return c.x * l + c.y * u + c.z * o;
}
vec4 placeVertex(vec3 position) {
  horizonSide = dot(horizonPlane.xyz, position) + horizonPlane.w;
  if (flagBit(flags, 2.0) > 0.5) return vec4(0.0, 0.0, 0.0, 1.0);
  return objViewProjMat * vec4(position, 1.0);
}
)";

const char* kColourVertex = R"(uniform vec4 colourNodes[7];
uniform vec4 selectColor;
uniform vec4 highlightColor;
uniform float selectBlendFactor;
uniform float highlightBlendFactor;
varying vec4 colour;
vec4 vertexColour() {
  int i = int(colourIndex + 0.5);
  int j = i < 6 ? i + 1 : 6;
  vec4 c = mix(colourNodes[i], colourNodes[j], colourT / 255.0);
  float s = flagBit(flags, 0.0);
  float h = flagBit(flags, 1.0);
  vec4 target = h > 0.5 ? highlightColor : selectColor;
  float f = (h > 0.5 ? highlightBlendFactor : selectBlendFactor) * ((s > 0.5 || h > 0.5) ? 1.0 : 0.0);
  return c * (1.0 - f) + target * f;
}
#define SET_COLOUR colour = vertexColour()
)";

const char* kSelectionVertex = R"(varying vec4 id;
#define SET_COLOUR id = featureID
)";

// Points.
const char* kPointVertex = R"(attribute vec3 controlPoint;
attribute vec3 pointNormal;
uniform int billboard;
varying vec3 normal;
varying vec3 fragPos;
varying float widthSq;
void main() {
  vec3 n = normalize(pointNormal);
  vec3 e = controlPoint - eyePosition;
  vec3 billboardOffset = vec3(0.0);
  if (billboard != 0) {
    billboardOffset = n;
    n = isOrtho > 0.5 ? normalize(eyeDir) : normalize(e);
  }
  float p = widthFactor(e);
  float zoom = clamp(p, sizeInfo.y, sizeInfo.z);
  vec3 up = abs(n.z) > 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(0.0, 0.0, 1.0);
  vec3 l = normalize(cross(n, up));
  float width = zoom * sizeInfo.x;
  widthSq = width * width;
  vec3 vOffset = cornerOffset(mod(vertType, 8.0), l, n) * 2.0 * width;
  fragPos = vOffset;
  normal = n;
  SET_COLOUR;
  gl_Position = placeVertex(controlPoint + vOffset + billboardOffset * p);
}
)";

const char* kPointFragmentHead = R"(varying vec3 normal;
varying vec3 fragPos;
varying float widthSq;
)";
const char* kPointColourMain = R"(varying vec4 colour;
void main() {
  if (BEHIND_HORIZON) discard;
  if (dot(fragPos, fragPos) > widthSq) discard;
  gl_FragColor = colour;
}
)";
const char* kPointSelectionMain = R"(varying vec4 id;
void main() {
  if (BEHIND_HORIZON) discard;
  if (dot(fragPos, fragPos) > widthSq) discard;
  gl_FragColor = id;
}
)";
const char* kPointDepthMain = R"(varying vec4 colour;
void main() {
  if (BEHIND_HORIZON) discard;
  if (dot(fragPos, fragPos) > widthSq) discard;
  gl_FragColor = packDepth(gl_FragCoord.z);
}
)";
const char* kPointNormalMain = R"(varying vec4 colour;
void main() {
  if (BEHIND_HORIZON) discard;
  if (dot(fragPos, fragPos) > widthSq) discard;
  gl_FragColor = vec4(0.0, 0.0, 0.0, 0.0);
}
)";

// Lines.
const char* kLineVertex = R"(attribute vec3 controlPointPre;
attribute vec3 controlPointA;
attribute vec3 controlPointB;
attribute float accLength;
attribute vec4 segmentNormal;
uniform bool billboard;
uniform float isFlat;
uniform float cameraAltitude;
uniform vec3 objectPos;
varying vec3 normal;
varying vec3 fragPos;
varying vec3 segment;
#ifdef FEATURE_SELECTION
varying float closePointLine;
varying float widthSq;
#elif defined(FEATURE_SOLID)
varying vec2 closePointLine_widthSq;
#else
varying vec4 patternScales;
varying vec2 closePointLine_widthSq;
varying vec2 maskU_noncumulativeMaskU;
varying float orthoToFrag;
#endif
// The slerp of the unit directions a and b at t = 0.5, and the elbow's
// mitre factor 1 / cos(angle / 2). Both slerp weights sin(angle / 2) /
// sin(angle) equal 1 / (2 cos(angle / 2)), and cos(angle / 2) =
// sqrt((1 + dot(a, b)) / 2) on 0..pi: the same values without acos and sin
// for every vertex.
vec3 halfwayDirection(vec3 a, vec3 b, inout float elbow) {
  float d = dot(a, b);
  if (abs(d) > 0.9999) return b;
  float halfCos = sqrt(0.5 + 0.5 * d);
  elbow = 1.0 / halfCos;
  return (a + b) / (2.0 * halfCos);
}
float stepScale(float z) { return 1.0 / pow(2.0, ceil(log(1.0 / z) / log(2.0))); }
void main() {
  vec3 m = segmentNormal.xyz * 2.0 - 1.0;
  // On a flat map the band lies in the map's plane. The stored normal is
  // bytes (128 is 1/255 off the middle): its tilt would lift one side of a
  // band as wide as a world-scale map's pixels (100 km) out of the depth
  // range.
  vec3 n = isFlat > 0.5 ? vec3(0.0, 0.0, 1.0) : normalize(m);
  float vt = vertType;
  bool pointLike = mod(vt, 16.0) >= 8.0;
  bool bVertex = mod(vt, 32.0) >= 16.0;
  bool lineStart = controlPointA == controlPointPre;
  bool lineEnd = controlPointB == controlPointA;
  vec3 segmentDirection = lineEnd ? normalize(controlPointA - controlPointPre) : normalize(controlPointB - controlPointA);
  vec3 previousDirection = lineStart ? normalize(controlPointB - controlPointA) : normalize(controlPointA - controlPointPre);
  vec3 sA = bVertex ? controlPointPre : controlPointA;
  vec3 sB = bVertex ? controlPointA : controlPointB;
  segment = sB - sA;
  vec3 e = eyePosition - controlPointA;
  if (billboard) n = isOrtho > 0.5 ? normalize(eyeDir) : normalize(e);
  float zoom = clamp(widthFactor(e), sizeInfo.y, sizeInfo.z);
  float k = mod(vt, 8.0);
  float elbow = 1.0;
  vec3 l;
  if (pointLike) {
    l = normalize(vec3(n.x + 1.0, n.y + 1.0, (-n.x * (n.x + 1.0) - n.y * (n.y + 1.0)) / n.z));
  } else if (billboard) {
    l = normalize(segment);
    if (k > 1.5 && k <= 3.5) k += bVertex ? 2.0 : -2.0;
  } else {
    l = halfwayDirection(previousDirection, segmentDirection, elbow);
  }
  // Sizes without zoom scaling are map units: a line whose band would be
  // narrower than a pixel (metres of a world-wide Web Mercator view) is
  // widened to one pixel rather than falling between the pixel centres.
  float width = zoom * sizeInfo.x;
  if (sizeInfo.x > 0.0) width = max(width, 0.5 * widthFactor(e));
  float wSq = width * width;
  vec3 vOffset = cornerOffset(k, l, n) * width * elbow;
  vec3 position = controlPointA + vOffset;
  fragPos = position - sA;
  float segmentLength = length(segment);
  float closePoint = pointLike ? length(fragPos) : dot(fragPos, segment) / dot(segment, segment);
  normal = n;
  SET_COLOUR;
#ifdef FEATURE_SELECTION
  closePointLine = closePoint;
  widthSq = wSq;
  gl_Position = placeVertex(position);
#elif defined(FEATURE_SOLID)
  closePointLine_widthSq = vec2(closePoint, wSq);
  gl_Position = colour.a <= 0.0 ? vec4(0.0, 0.0, 0.0, 1.0) : placeVertex(position);
#else
  vec3 along = segmentLength > 0.0 ? segment / segmentLength : vec3(0.0);
  float maskU = accLength + dot(along, vOffset);
  float noncumulative = (bVertex ? 1.0 : 0.0) * segmentLength + dot(along, vOffset);
  patternScales = vec4(zoom, stepScale(zoom), cameraAltitude, stepScale(cameraAltitude));
  orthoToFrag = isOrtho;
  closePointLine_widthSq = vec2(closePoint, wSq);
  maskU_noncumulativeMaskU = vec2(maskU, noncumulative);
  gl_Position = colour.a <= 0.0 ? vec4(0.0, 0.0, 0.0, 1.0) : placeVertex(position);
#endif
}
)";

const char* kLineFragmentHead = R"(varying vec3 normal;
varying vec3 fragPos;
varying vec3 segment;
#ifndef FEATURE_SOLID
varying vec4 patternScales;
#endif
varying vec2 closePointLine_widthSq;
#ifndef FEATURE_SOLID
varying vec2 maskU_noncumulativeMaskU;
varying float orthoToFrag;
#endif
varying vec4 colour;
uniform float endCaps;
uniform float blurFactor;
#ifdef FEATURE_SOLID
// Solid lines: every fragment of the band is in the dash.
bool inDash() { return true; }
#else
#if defined(RC_MSL_COMPILE) || defined(RC_DX_COMPILE) || defined(RC_VK_COMPILE)
uniform int pattern;
bool patternFlag(int t) { return t < 32 && ((pattern >> t) & 1) != 0; }
#else
uniform bool pattern[32];
bool patternFlag(int t) { return t < 32 && pattern[t]; }
#endif
uniform float patternOffset;
uniform float patternSize;
uniform bool patternScale;
uniform bool patternStepScale;
uniform float patternMinScale;
uniform float patternMaxScale;
uniform bool patternAlignCentre;
// False where the dash pattern leaves a gap.
bool inDash() {
  float s = 1.0;
  if (patternStepScale)
    s = patternScales.y * orthoToFrag + patternScales.w * (1.0 - orthoToFrag);
  else if (patternScale)
    s = patternScales.x * orthoToFrag + patternScales.z * (1.0 - orthoToFrag);
  s = clamp(s, patternMinScale, patternMaxScale);
  float a = patternAlignCentre ? 1.0 : 0.0;
  float t = ((1.0 - a) * maskU_noncumulativeMaskU.x + a * maskU_noncumulativeMaskU.y) / s;
  float offset = patternOffset - a * (mod((length(segment) / s) / 2.0, patternSize) + patternSize / 2.0);
  t = mod(patternSize + mod(t + offset, patternSize), patternSize) / patternSize;
  return patternFlag(int(min(t * 32.0, 31.9)));
}
#endif
float endDistanceSq() {
  float t0 = clamp(closePointLine_widthSq.x, 0.0, 1.0);
  vec3 d = fragPos - segment * t0;
  return dot(d, d);
}
bool beyondEnds() { return closePointLine_widthSq.x < 0.0 || closePointLine_widthSq.x > 1.0; }
)";
const char* kLineColourMain = R"(void main() {
  if (BEHIND_HORIZON) discard;
  float distSq = endDistanceSq();
  float widthSq = closePointLine_widthSq.y;
  if (beyondEnds() && (distSq > widthSq || endCaps == 0.0)) discard;
  float alpha = colour.a;
  alpha = mix(alpha, mix(alpha, 0.0, blurFactor), distSq / widthSq);
  if (!inDash()) discard;
  gl_FragColor = vec4(colour.rgb, alpha);
}
)";
const char* kLineDepthMain = R"(void main() {
  if (BEHIND_HORIZON) discard;
  if (beyondEnds() && endDistanceSq() > closePointLine_widthSq.y) discard;
  if (!inDash()) discard;
  gl_FragColor = packDepth(gl_FragCoord.z);
}
)";
const char* kLineNormalMain = R"(void main() {
  if (BEHIND_HORIZON) discard;
  if (beyondEnds() && endDistanceSq() > closePointLine_widthSq.y) discard;
  if (!inDash()) discard;
  gl_FragColor = vec4(0.0, 0.0, 0.0, 0.0);
}
)";
const char* kLineSelectionFragment = R"(varying vec3 normal;
varying vec3 fragPos;
varying vec3 segment;
varying float closePointLine;
varying float widthSq;
varying vec4 id;
void main() {
  if (BEHIND_HORIZON) discard;
  float t0 = clamp(closePointLine, 0.0, 1.0);
  vec3 d = fragPos - segment * t0;
  if ((closePointLine < 0.0 || closePointLine > 1.0) && dot(d, d) > widthSq) discard;
  gl_FragColor = id;
}
)";

// Arcs.
const char* kArcVertex = R"(attribute vec3 controlPointA;
attribute vec3 controlPointB;
attribute vec3 arcNormal;
attribute float arcRadius;
uniform vec3 objectPos;
uniform float isFlat;
uniform int billboard;
varying vec3 normal;
varying vec3 fragPos;
varying vec3 vectorA;
varying vec3 vectorB;
varying float width;
varying float radiusVar;
varying float arcAngle;
varying float scale;
void main() {
  vec3 A = controlPointA;
  vec3 B = controlPointB;
  vec3 C = (A + B) / 2.0;
  float h = length(A - B) / 2.0;
  float s = arcRadius < 0.0 ? -1.0 : 1.0;
  float d = sqrt(max(arcRadius * arcRadius - h * h, 0.0)) * s;
  float r = arcRadius * s;
  vec3 n = length(arcNormal) < 0.5 ? (isFlat > 0.5 ? vec3(0.0, 0.0, 1.0) : normalize(objectPos + C))
                                   : normalize(arcNormal);
  vec3 e = C - eyePosition;
  vec3 billboardOffset = vec3(0.0);
  if (billboard != 0) {
    billboardOffset = n;
    n = isOrtho > 0.5 ? normalize(eyeDir) : normalize(e);
  }
  float p = widthFactor(e);
  float zoom = clamp(p, sizeInfo.y, sizeInfo.z);
  bool reversed = sweepDirection < 0.5;
  if (reversed) n = -n;
  vec3 l = normalize(A - B);
  vec3 u = normalize(cross(l, n));
  scale = zoom * sizeInfo.x;
  width = r + scale;
  radiusVar = max(r - scale, 0.0);
  vec3 P = reversed ? C + u * d : C - u * d;
  vec3 vOffset = cornerOffset(mod(vertType, 8.0), l, n) * 2.0 * width;
  fragPos = vOffset;
  vec3 a = A - P;
  vec3 b = B - P;
  arcAngle = acos(clamp(dot(a, b) / (length(a) * length(b)), -1.0, 1.0));
  float side;
  if (!reversed) {
    side = dot(b, cross(a, n));
    vec3 swap = a;
    a = b;
    b = swap;
  } else {
    side = dot(a, cross(b, n));
  }
  if (side > 0.0) arcAngle = 2.0 * 3.141592653589793 - arcAngle;
  vectorA = a;
  vectorB = b;
  normal = n;
  SET_COLOUR;
  gl_Position = placeVertex(P + vOffset + billboardOffset * p);
}
)";

const char* kArcFragmentBody = R"(varying vec3 normal;
varying vec3 fragPos;
varying vec3 vectorA;
varying vec3 vectorB;
varying float width;
varying float radiusVar;
varying float arcAngle;
varying float scale;
uniform float endCaps;
bool insideArc() {
  float r2 = dot(fragPos, fragPos);
  if (r2 > width * width || r2 < radiusVar * radiusVar) return false;
  float angle = acos(clamp(dot(vectorA, fragPos) / (length(vectorA) * length(fragPos)), -1.0, 1.0));
  if (dot(fragPos, cross(vectorA, normal)) < 0.0) angle = 2.0 * 3.141592653589793 - angle;
  vec3 da = fragPos - vectorA;
  vec3 db = fragPos - vectorB;
  if (endCaps > 0.0 && (dot(da, da) < scale * scale || dot(db, db) < scale * scale)) return true;
  return angle <= arcAngle;
}
)";
const char* kArcColourMain = R"(varying vec4 colour;
void main() {
  if (BEHIND_HORIZON) discard;
  if (!insideArc()) discard;
  gl_FragColor = colour;
}
)";
const char* kArcSelectionMain = R"(varying vec4 id;
void main() {
  if (BEHIND_HORIZON) discard;
  if (!insideArc()) discard;
  gl_FragColor = id;
}
)";

// A dash pattern of all 32 bits over a scale that stays above 0 keeps every
// fragment of the band: the dash test is then left out.
bool isSolidLine(const FeatureStyle& style)
{
    return style.pattern == 0xFFFFFFFFu && !style.patternScale && !style.patternStepScale &&
           style.patternSize > 0 && std::isfinite(style.patternSize) && style.patternMaxScale > 0 &&
           std::isfinite(style.patternMaxScale) && std::isfinite(style.patternOffset);
}

const float kOffsetTable[24] = {-1, 1, 0, 0, -1, -1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 1, 1, 0, 0, 1, -1, 0, 0};

const char* const kSolidDefine = "#define FEATURE_SOLID 1\n";

std::string vertexText(const char* body, bool selection, bool solid = false)
{
    std::string text = kStandardPreamble;
    if (selection)
        text += "#define FEATURE_SELECTION 1\n";
    if (solid)
        text += kSolidDefine;
    text += kAttributesPacked;
    text += kHorizonVertex;
    text += kCommonVertex;
    text += selection ? kSelectionVertex : kColourVertex;
    text += body;
    return text;
}

} // namespace

std::vector<ProgramSource> FeatureShaderBase::programSources(Kind kind)
{
    const std::string preamble = std::string(kStandardPreamble) + kHorizonFragment;
    ProgramSource colour, selection;
    colour.kind = selection.kind = 1;
    colour.variantKind = 1;
    switch (kind) {
    case Point:
        colour.shader = selection.shader = "FeaturePointShader";
        colour.vertex = vertexText(kPointVertex, false);
        colour.fragment = preamble + kPointFragmentHead + kPointColourMain;
        colour.variants = VariantRule::Explicit;
        colour.depthVariant = preamble + kPackDepth + kPointFragmentHead + kPointDepthMain;
        colour.normalVariant = preamble + kPointFragmentHead + kPointNormalMain;
        selection.vertex = vertexText(kPointVertex, true);
        selection.fragment = preamble + kPointFragmentHead + kPointSelectionMain;
        break;
    case Line:
        colour.shader = selection.shader = "FeatureLineShader";
        colour.vertex = vertexText(kLineVertex, false);
        colour.fragment = preamble + kLineFragmentHead + kLineColourMain;
        colour.variants = VariantRule::Explicit;
        colour.depthVariant = preamble + kPackDepth + kLineFragmentHead + kLineDepthMain;
        colour.normalVariant = preamble + kLineFragmentHead + kLineNormalMain;
        colour.logFormat = "FeatureLineShader: %s";
        selection.vertex = vertexText(kLineVertex, true);
        selection.fragment = preamble + kLineSelectionFragment;
        selection.logFormat = "FeatureLineSelectionShader: %s";
        break;
    case Arc:
        colour.shader = selection.shader = "FeatureArcShader";
        colour.vertex = vertexText(kArcVertex, false);
        colour.fragment = preamble + kArcFragmentBody + kArcColourMain;
        colour.variants = VariantRule::DepthAndNormal;
        colour.logFormat = "mFeatureArcShader: %s";
        selection.vertex = vertexText(kArcVertex, true);
        selection.fragment = preamble + kArcFragmentBody + kArcSelectionMain;
        break;
    }
    // Failures of the programs without a format of their own are still
    // worth a line: name the class.
    if (colour.logFormat.empty())
        colour.logFormat = colour.shader + ": %s";
    if (selection.logFormat.empty())
        selection.logFormat = selection.shader + " (selection): %s";
    colour.program = "colour";
    selection.program = "selection";
    if (kind != Line)
        return {colour, selection};
    // Lines without dashes: the same band without the dash arithmetic and
    // its varyings (most lines, and every polygon outline).
    ProgramSource solid = colour;
    const std::string head = preamble + kSolidDefine;
    solid.program = "solid";
    solid.vertex = vertexText(kLineVertex, false, true);
    solid.fragment = head + kLineFragmentHead + kLineColourMain;
    solid.depthVariant = head + kPackDepth + kLineFragmentHead + kLineDepthMain;
    solid.normalVariant = head + kLineFragmentHead + kLineNormalMain;
    solid.logFormat = "FeatureLineSolidShader: %s";
    return {colour, selection, solid};
}

FeatureShaderBase::FeatureShaderBase(Kind kind) : kind_(kind)
{
    if (IContext* context = IContext::current())
        device_ = context->getDevice();
}

FeatureShaderBase::~FeatureShaderBase()
{
    if (!device_)
        return;
    for (int32_t p : {program, selectionProgram, solidProgram})
        if (p)
            device_->destroyShader(p);
}

bool FeatureShaderBase::initializePrograms(uint32_t& supportedReasons)
{
    supportedReasons |= RenderReason::SELECTION;
    if (!device_)
        return false;
    using T = VertexElementType;
    std::vector<VertexElement> e;
    const VertexElement flagsElement{"packedFlags", T::UnsignedByte, 1, 4, 0, 0};
    switch (kind_) {
    case Arc:
        e = {{"controlPointA", T::Float, 0, 3, 0, 0},   {"controlPointB", T::Float, 0, 3, 12, 0},
             {"arcNormal", T::Float, 0, 3, 24, 0},       {"featureID", T::UnsignedByteNormalized, 0, 4, 36, 0},
             {"packedAttribs", T::UnsignedByte, 0, 4, 40, 0}, {"arcRadius", T::Float, 0, 1, 44, 0}, flagsElement};
        break;
    case Line:
        e = {{"controlPointPre", T::Float, 0, 3, 0, 0},
             {"controlPointA", T::Float, 0, 3, 12, 0},
             {"controlPointB", T::Float, 0, 3, 24, 0},
             {"featureID", T::UnsignedByteNormalized, 0, 4, 36, 0},
             {"accLength", T::Float, 0, 1, 40, 0},
             {"packedAttribs", T::UnsignedByte, 0, 4, 44, 0},
             {"segmentNormal", T::UnsignedByteNormalized, 0, 4, 48, 0},
             flagsElement};
        break;
    case Point:
        e = {{"controlPoint", T::Float, 0, 3, 0, 0},
             {"pointNormal", T::Float, 0, 3, 12, 0},
             {"featureID", T::UnsignedByteNormalized, 0, 4, 24, 0},
             {"packedAttribs", T::UnsignedByte, 0, 4, 28, 0},
             flagsElement};
        break;
    }
    declaration = device_->createVertexDeclaration(static_cast<int32_t>(e.size()), e.data());
    const std::vector<ProgramSource> sources = programSources(kind_);
    auto lookUp = [&](int32_t p, Locations& l, const ProgramSource& s) {
        device_->useShader(p, 255);
        auto look = [&](const char* n) { return device_->getUniformLocation(p, n); };
        l.offsetTable = look("offset_table");
        l.horizonPlane = look("horizonPlane");
        l.objViewProjMat = requireUniform(device_, p, "objViewProjMat", s, warnings);
        l.objectPos = look("objectPos");
        l.eyePosition = look("eyePosition");
        l.eyeDir = look("eyeDir");
        l.pFactor = look("pFactor");
        l.isOrtho = look("isOrtho");
        l.isFlat = look("isFlat");
        l.cameraAltitude = look("cameraAltitude");
        l.selectColor = look("selectColor");
        l.highlightColor = look("highlightColor");
        l.selectBlendFactor = look("selectBlendFactor");
        l.highlightBlendFactor = look("highlightBlendFactor");
        l.colourNodes = look("colourNodes");
        l.sizeInfo = look("sizeInfo");
        l.billboard = look("billboard");
        l.endCaps = look("endCaps");
        l.blurFactor = look("blurFactor");
        l.pattern = look("pattern");
        l.patternOffset = look("patternOffset");
        l.patternSize = look("patternSize");
        l.patternScale = look("patternScale");
        l.patternStepScale = look("patternStepScale");
        l.patternMinScale = look("patternMinScale");
        l.patternMaxScale = look("patternMaxScale");
        l.patternAlignCentre = look("patternAlignCentre");
    };
    program = compileProgram(sources[0]);
    if (program)
        lookUp(program, colour, sources[0]);
    selectionProgram = compileProgram(sources[1]);
    if (selectionProgram)
        lookUp(selectionProgram, selection, sources[1]);
    if (sources.size() > 2) {
        solidProgram = compileProgram(sources[2]);
        if (solidProgram)
            lookUp(solidProgram, solid, sources[2]);
    }
    return program && selectionProgram;
}

void FeatureShaderBase::beginFramePrograms(uint32_t reason, const Foundation::Camera& camera,
                                           const RenderOptions& options)
{
    horizon.update(reason, camera, options);
    const CameraFacts facts = readCamera(camera);
    if (reason != RenderReason::SHADOWPASS) {
        const Mat44<double> inverse = inverseOf(facts.view);
        for (int i = 0; i < 3; ++i) {
            eye[i] = inverse.m[12 + i];
            eyeDirection[i] = static_cast<float>(inverse.m[8 + i]);
        }
    }
    orthographic = facts.orthographic ? 1.0f : 0.0f;
    distanceScale = static_cast<float>(camera.pixelScale);
    solidStyle_ = false;
    if (!device_)
        return;
    forEachProgram(reason == RenderReason::SELECTION, [&](int32_t p, const Locations& l) {
        device_->useShader(p, 255);
        device_->setUniform(l.eyeDir, UniformType::Vec3, eyeDirection, 1);
        device_->setUniform(l.pFactor, UniformType::Float, &distanceScale, 1);
        device_->setUniform(l.isOrtho, UniformType::Float, &orthographic, 1);
    });
}

void FeatureShaderBase::applyState(const FeatureState& state, uint32_t reason)
{
    if (!device_)
        return;
    device_->setVertexDeclaration(declaration);
    const bool selecting = reason == RenderReason::SELECTION;
    forEachProgram(selecting, [&](int32_t p, const Locations& l) {
        device_->useShader(p, 255);
        device_->setUniform(l.isFlat, UniformType::Float, &state.isFlat, 1);
        device_->setUniform(l.cameraAltitude, UniformType::Float, &state.cameraAltitude, 1);
        if (selecting)
            return;
        device_->setUniform(l.selectColor, UniformType::Vec4, state.tint.selectColor, 1);
        device_->setUniform(l.highlightColor, UniformType::Vec4, state.tint.highlightColor, 1);
        device_->setUniform(l.selectBlendFactor, UniformType::Float, &state.tint.selectBlendFactor, 1);
        device_->setUniform(l.highlightBlendFactor, UniformType::Float, &state.tint.highlightBlendFactor, 1);
    });
}

void FeatureShaderBase::applyStyle(const FeatureStyle& style, uint32_t reason)
{
    IContext* context = IContext::current();
    if (!device_ || !context)
        return;
    IRenderer* r = context->getRenderer();
    r->setState(RenderSwitch::DepthTest, style.flags[0] != 0);
    if (kind_ == Line) {
        r->setState(RenderSwitch::StencilTest, style.flags[1] != 0);
        r->setState(RenderSwitch::DepthWrite, style.flags[2] != 0);
    } else {
        r->setState(RenderSwitch::DepthWrite, style.flags[1] != 0);
    }
    const bool selecting = reason == RenderReason::SELECTION;
    solidStyle_ = kind_ == Line && !selecting && isSolidLine(style);
    const int32_t billboard = style.billboard ? 1 : 0;
    const float endCaps = static_cast<float>(style.endCaps);
    forStyleProgram(selecting, [&](int32_t p, const Locations& l) {
        device_->useShader(p, 255);
        device_->setUniform(l.sizeInfo, UniformType::Vec3, style.sizeInfo, 1);
        device_->setUniform(l.billboard, UniformType::Int, &billboard, 1);
        device_->setUniform(l.endCaps, UniformType::Float, &endCaps, 1);
        device_->setUniform(l.colourNodes, UniformType::Vec4, style.colourNodes, 7);
        if (kind_ != Line || selecting)
            return;
        device_->setUniform(l.blurFactor, UniformType::Float, &style.blurFactor, 1);
        if (p == solidProgram)
            return;  // no dash uniforms
        if (device_->getCaps() & DeviceCaps::Direct3D) {
            const int32_t bits = static_cast<int32_t>(style.pattern);
            device_->setUniform(l.pattern, UniformType::Int, &bits, 1);
        } else {
            int32_t flags[32];
            for (int t = 0; t < 32; ++t)
                flags[t] = (style.pattern >> t) & 1;
            device_->setUniform(l.pattern, UniformType::Int, flags, 32);
        }
        const int32_t scale = style.patternScale, stepScale = style.patternStepScale,
                      alignCentre = style.patternAlignCentre;
        device_->setUniform(l.patternOffset, UniformType::Float, &style.patternOffset, 1);
        device_->setUniform(l.patternSize, UniformType::Float, &style.patternSize, 1);
        device_->setUniform(l.patternScale, UniformType::Int, &scale, 1);
        device_->setUniform(l.patternStepScale, UniformType::Int, &stepScale, 1);
        device_->setUniform(l.patternMinScale, UniformType::Float, &style.patternMinScale, 1);
        device_->setUniform(l.patternMaxScale, UniformType::Float, &style.patternMaxScale, 1);
        device_->setUniform(l.patternAlignCentre, UniformType::Int, &alignCentre, 1);
    });
}

void FeatureShaderBase::drawGeometry(uint32_t reason, Tarv::IRender::Renderable& renderable,
                                     const Mat44<double>& viewProjection)
{
    auto* geometry = dynamic_cast<RenderableFeatureGeometry*>(&renderable);
    if (!geometry || !device_ || !program)
        return;
    const bool selecting = reason == RenderReason::SELECTION;
    const bool solidLine = !selecting && solidStyle_ && solidProgram;
    const int32_t p = selecting ? selectionProgram : solidLine ? solidProgram : program;
    if (!p)
        return;
    const Locations& l = selecting ? selection : solidLine ? solid : colour;
    device_->useShader(p, 255);
    device_->setVertexDeclaration(declaration);
    const double* o = geometry->origin;
    const Matrix16f m = toFloats(multiply(viewProjection, translation(o[0], o[1], o[2])));
    const float origin[3] = {float(o[0]), float(o[1]), float(o[2])};
    const float eyeLocal[3] = {float(eye[0] - o[0]), float(eye[1] - o[1]), float(eye[2] - o[2])};
    device_->setUniform(l.objViewProjMat, UniformType::Mat4, m.data(), 1);
    device_->setUniform(l.objectPos, UniformType::Vec3, origin, 1);
    device_->setUniform(l.eyePosition, UniformType::Vec3, eyeLocal, 1);
    device_->setUniform(l.offsetTable, UniformType::Vec4, kOffsetTable, 6);
    float horizonPlane[4];
    horizon.local(o, horizonPlane);
    device_->setUniform(l.horizonPlane, UniformType::Vec4, horizonPlane, 1);
    const uint32_t stride = kind_ == Arc ? 48 : kind_ == Line ? 52 : 32;
    for (const FeatureBufferSet& set : geometry->bufferSets) {
        if (set.vertexBuffer < 0 || set.flagsBuffer < 0)
            continue;  // never uploaded
        device_->setVertexStream(0, static_cast<uint32_t>(set.vertexBuffer), 0, stride);
        device_->setVertexStream(1, static_cast<uint32_t>(set.flagsBuffer), 0, 4);
        device_->setIndexBuffer(static_cast<uint32_t>(set.indexBuffer), true);
        device_->drawIndexed(PrimitiveType::Triangles, 0, set.indexCount);
    }
}

} // namespace OGL20
} // namespace Render
