/*
 * Holds the GLSL sources for two shader programs and turns a vertex and fragment source pair into
 * a linked OpenGL program. The first pair draws many kinds of shape from one vertex layout, with a
 * number in each vertex choosing the formula; the second draws cubic Bézier strokes whose control
 * points travel in the vertices. Building runs in sequence: compile the vertex stage, compile the
 * fragment stage, link, and on failure return an error code with readable text in the caller's
 * log. A current OpenGL context with its functions already loaded is needed for building.
 */
#include "cairnlib/shaders.h"

#include <glad/gl.h>

namespace cairnlib::renderer {

// The attribute locations are fixed here, so the vertex array setup must use the same numbers and
// component counts. The shape type and parameters are flat: a triangle takes them from a single
// vertex instead of blending them, so every vertex of a shape should carry the same values.
// Interpolating the type could land on another shape's number partway across.
const char* const vertex_shader_source = R"(#version 330 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec4 aColor;
layout(location = 3) in float aShapeType;
layout(location = 4) in vec3 aParams;
uniform mat4 projection;
out vec2 vUV;
out vec4 vColor;
flat out float vShapeType;
flat out vec3 vParams;
void main() {
    gl_Position = projection * vec4(aPos, 0.0, 1.0);
    vUV = aUV;
    vColor = aColor;
    vShapeType = aShapeType;
    vParams = aParams;
}
)";

// The type is rounded to an integer and picks a branch. Distance branches are negative inside the
// shape, and smoothstep turns distance into coverage: type 2 with vParams.x = 100 fades over
// 0.0075 UV units. Type 9 measures angles from its start modulo a full turn, so an arc may cross
// zero: from 5.5 to 0.5 the span is about 1.28, and angle 6.0 lies 0.5 inside. Type 12 reads its
// control points from uniforms, so one draw call can hold only one such curve. A number without a
// branch gives the plain vertex colour. Colour is not premultiplied by alpha, which blending must
// account for.
const char* const fragment_shader_source = R"(#version 330 core
in vec2 vUV;
in vec4 vColor;
flat in float vShapeType;
flat in vec3 vParams;
uniform sampler2D textTexture;
uniform vec2 uBezierP0;
uniform vec2 uBezierP1;
uniform vec2 uBezierP2;
uniform vec2 uBezierP3;
uniform float uBezierThickness;
out vec4 FragColor;

const float TAU = 6.28318530718;

float aa(float d, float w) { return 1.0 - smoothstep(-w * 0.5, w * 0.5, d); }

float normAngle(float a) { return a < 0.0 ? a + TAU : a; }

float fragAngle() { return normAngle(atan(-(vUV.y - 0.5), vUV.x - 0.5)); }

bool insideArc(float angle, float a0, float a1) {
    if (a0 < a1) return angle >= a0 && angle <= a1;
    return angle >= a0 || angle <= a1;
}

float boxDistance(vec2 e) { return min(max(e.x, e.y), 0.0) + length(max(e, vec2(0.0))); }

vec2 bezierAt(float t) {
    float s = 1.0 - t;
    return s * s * s * uBezierP0 + 3.0 * s * s * t * uBezierP1 + 3.0 * s * t * t * uBezierP2 + t * t * t * uBezierP3;
}

void main() {
    int type = int(vShapeType + 0.5);
    vec4 c = vColor;
    float alpha = 1.0;
    if (type == 0) {
        FragColor = c;
        return;
    } else if (type == 1) {
        alpha = texture(textTexture, vUV).r;
    } else if (type == 2) {
        float d = length(vUV - vec2(0.5)) - 0.5;
        alpha = aa(d, 0.75 / max(vParams.x, 10.0));
    } else if (type == 3) {
        float A = vParams.y;
        float halfT = vParams.x * 0.5;
        vec2 q = vec2((vUV.x - 0.5) * A, vUV.y - 0.5);
        vec2 s = max(vec2(0.5 * A, 0.5) - halfT, vec2(0.0));
        vec2 e = abs(q) - s;
        float d = abs(boxDistance(e)) - halfT;
        float w = 0.5 * length(vec2(dFdx(d), dFdy(d)));
        alpha = 1.0 - smoothstep(-w, w, d);
    } else if (type == 4) {
        float rho = length(vUV - vec2(0.5));
        float w = 0.75 / max(vParams.y, 10.0);
        alpha = (1.0 - smoothstep(-w * 0.5, w * 0.5, rho - 0.5)) *
                smoothstep(-w * 0.5, w * 0.5, rho - (0.5 - vParams.x));
    } else if (type == 7) {
        float t = vParams.x;
        float L = vParams.y;
        vec2 local = vec2(vUV.x * (L + t), vUV.y * t);
        vec2 a = vec2(t * 0.5, t * 0.5);
        vec2 b = vec2(t * 0.5 + L, t * 0.5);
        vec2 ab = b - a;
        float h = clamp(dot(local - a, ab) / max(dot(ab, ab), 1e-12), 0.0, 1.0);
        float d = length(local - a - ab * h) - t * 0.5;
        alpha = 1.0 - smoothstep(-0.75, 0.75, d);
    } else if (type == 8) {
        float d = length(vUV - vec2(0.5)) - 0.5;
        alpha = aa(d, 0.75 / max(vParams.x, 10.0));
        if (!insideArc(fragAngle(), normAngle(vParams.y), normAngle(vParams.z))) alpha = 0.0;
    } else if (type == 9) {
        float angle = fragAngle();
        float a0 = normAngle(vParams.y);
        float a1 = normAngle(vParams.z);
        float rho = length(vUV - vec2(0.5));
        float halfT = vParams.x * 0.5;
        float R = max(0.5 - halfT, 0.0);
        float ringD = abs(rho - R) - halfT;
        float span = mod(a1 - a0 + TAU, TAU);
        float rel = mod(angle - a0 + TAU, TAU);
        float angD = rel <= span ? -min(rel, span - rel) : min(rel - span, TAU - rel);
        float capD = angD * max(rho, R);
        float d = max(ringD, capD);
        float w = max(0.5 * length(vec2(dFdx(d), dFdy(d))), 0.0001);
        alpha = 1.0 - smoothstep(-w, w, d);
        if (alpha < 0.01) discard;
    } else if (type == 10) {
        float radius = vParams.x;
        vec2 size = vParams.yz;
        vec2 p = vUV * size;
        vec2 m = size * 0.5;
        vec2 e = abs(p - m) - (m - radius);
        float d = boxDistance(e) - radius;
        float w = fwidth(length(p)) * 0.7;
        alpha = 1.0 - smoothstep(-w, 0.0, d);
        if (alpha < 0.01) discard;
    } else if (type == 11) {
        float H = 100.0;
        float W = 100.0 * vParams.z;
        float halfT = vParams.x * 0.5;
        float R = vParams.y;
        vec2 p = vUV * vec2(W, H) - vec2(W, H) * 0.5;
        float Rc = max(R - halfT, 0.0);
        vec2 s = max(vec2(W * 0.5 - halfT - Rc, H * 0.5 - halfT - Rc), vec2(0.0));
        vec2 e = abs(p) - s;
        float sdf = boxDistance(e) - Rc;
        float d = abs(sdf) - halfT;
        float w = min(0.5 * length(vec2(dFdx(d), dFdy(d))), halfT);
        alpha = 1.0 - smoothstep(-w, w, d);
        if (alpha < 0.01) discard;
    } else if (type == 12) {
        vec2 p = vec2(vUV.x * vParams.x, (1.0 - vUV.y) * vParams.y);
        int best = 0;
        float bestD = 1e30;
        for (int i = 0; i <= 48; ++i) {
            float d = length(bezierAt(float(i) / 48.0) - p);
            if (d < bestD) { bestD = d; best = i; }
        }
        float lo = max(0.0, float(best - 1) / 48.0);
        float hi = min(1.0, float(best + 1) / 48.0);
        for (int k = 0; k < 5; ++k) {
            float tA = (2.0 * lo + hi) / 3.0;
            float tB = (lo + 2.0 * hi) / 3.0;
            if (length(bezierAt(tA) - p) < length(bezierAt(tB) - p)) hi = tB; else lo = tA;
        }
        float d = length(bezierAt((lo + hi) * 0.5) - p);
        float T = uBezierThickness;
        alpha = 1.0 - smoothstep(T - 0.75, T + 0.75, d);
        if (alpha < 0.01) discard;
    } else if (type == 13) {
        vec4 tex = texture(textTexture, vUV);
        FragColor = vec4(tex.rgb * c.rgb, tex.a * c.a);
        return;
    } else if (type == 15) {
        vec3 b = vec3(vUV.x, vUV.y, 1.0 - vUV.x - vUV.y);
        vec3 g = vec3(length(vec2(dFdx(b.x), dFdy(b.x))),
                      length(vec2(dFdx(b.y), dFdy(b.y))),
                      length(vec2(dFdx(b.z), dFdy(b.z))));
        vec3 d = b / max(g, vec3(0.000001));
        alpha = clamp(min(d.x, min(d.y, d.z)) + 0.5, 0.0, 1.0);
        if (alpha < 0.01) discard;
    }
    FragColor = vec4(c.rgb, c.a * alpha);
}
)";

// The position is also passed on before projection, so the fragment stage can measure distances in
// the same units as the control points and half thickness. Only covered pixels are shaded, so the
// geometry has to enclose the stroke plus up to one unit of edge fade. Carrying the curve per
// vertex lets many curves share a draw call.
const char* const bezier_vert_source = R"(#version 330 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec2 aP0;
layout(location = 3) in vec2 aP1;
layout(location = 4) in vec2 aP2;
layout(location = 5) in vec2 aP3;
layout(location = 6) in float aHalfThickness;
uniform mat4 projection;
out vec2 vPos;
out vec4 vColor;
flat out vec2 vP0;
flat out vec2 vP1;
flat out vec2 vP2;
flat out vec2 vP3;
flat out float vHalfThickness;
void main() {
    gl_Position = projection * vec4(aPos, 0.0, 1.0);
    vPos = aPos;
    vColor = aColor;
    vP0 = aP0;
    vP1 = aP1;
    vP2 = aP2;
    vP3 = aP3;
    vHalfThickness = aHalfThickness;
}
)";

// Finds the nearest curve point to each pixel. Distance along a cubic can have several minima, so
// 22 samples keep the best t in each of three ranges (7/21 falls in the first, 8/21 in the
// second), and Newton steps refine all three before the smallest wins. A near-zero denominator
// ends refinement to avoid a wild step, and clamping t to 0..1 gives round ends. Subtracting the
// control points' mean first keeps numbers small and preserves float precision far from the
// origin. With half thickness 2 and w = 0.5, alpha is full up to distance 1.5 and zero from 2.5.
const char* const bezier_frag_source = R"(#version 330 core
in vec2 vPos;
in vec4 vColor;
flat in vec2 vP0;
flat in vec2 vP1;
flat in vec2 vP2;
flat in vec2 vP3;
flat in float vHalfThickness;
out vec4 FragColor;

vec2 P0; vec2 P1; vec2 P2; vec2 P3;

vec2 curve(float t) {
    float s = 1.0 - t;
    return s * s * s * P0 + 3.0 * s * s * t * P1 + 3.0 * s * t * t * P2 + t * t * t * P3;
}
vec2 curveD1(float t) {
    float s = 1.0 - t;
    return 3.0 * s * s * (P1 - P0) + 6.0 * s * t * (P2 - P1) + 3.0 * t * t * (P3 - P2);
}
vec2 curveD2(float t) {
    return 6.0 * (1.0 - t) * (P2 - 2.0 * P1 + P0) + 6.0 * t * (P3 - 2.0 * P2 + P1);
}
float refine(float t, vec2 P) {
    for (int i = 0; i < 4; ++i) {
        vec2 D = curve(t) - P;
        vec2 d1 = curveD1(t);
        float den = dot(d1, d1) + dot(D, curveD2(t));
        if (abs(den) < 0.000001) break;
        t = clamp(t - dot(D, d1) / den, 0.0, 1.0);
    }
    return length(curve(t) - P);
}

void main() {
    vec2 O = (vP0 + vP1 + vP2 + vP3) * 0.25;
    P0 = vP0 - O; P1 = vP1 - O; P2 = vP2 - O; P3 = vP3 - O;
    vec2 P = vPos - O;
    float bestT[3] = float[3](0.0, 0.34, 0.67);
    float bestD[3] = float[3](1e18, 1e18, 1e18);
    for (int i = 0; i <= 21; ++i) {
        float t = float(i) / 21.0;
        int r = t < 0.34 ? 0 : (t < 0.67 ? 1 : 2);
        float d = length(curve(t) - P);
        if (d < bestD[r]) { bestD[r] = d; bestT[r] = t; }
    }
    float dist = min(refine(bestT[0], P), min(refine(bestT[1], P), refine(bestT[2], P)));
    float d = dist - vHalfThickness;
    float w = clamp(0.5 * fwidth(d), 0.5, 1.0);
    float alpha = 1.0 - smoothstep(-w, w, d);
    if (alpha < 0.01) discard;
    FragColor = vec4(vColor.rgb, vColor.a * alpha);
}
)";

namespace {

// Compiles one stage and hands the shader object to the caller, who must delete it. On failure
// nothing is left allocated and log is overwritten; on success log keeps whatever it held.
Result<GLuint> compile(GLenum stage, const char* source, const char* stage_name, std::string& log) {
    const GLuint shader = glCreateShader(stage);
    // The null length array means the source must be NUL-terminated. OpenGL copies the text, so
    // the pointer need not outlive this call.
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    // Starting from false matters: a query that raises an OpenGL error writes nothing, so a shader
    // that could not be created (name 0) also ends up on the failure path.
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the terminating NUL and is 0 when there is no log. The extra
    // character lands inside the string, so the loop below strips it along with trailing newlines.
    std::string text(size_t(length > 0 ? length : 0), '\0');
    if (length > 0) glGetShaderInfoLog(shader, length, nullptr, text.data());
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
    // An empty log still yields a usable message, such as "vertex shader: (no log)".
    log = std::string(stage_name) + " shader: " + (text.empty() ? "(no log)" : text);
    glDeleteShader(shader);
    return std::unexpected(Error::ShaderCompileFailed);
}

}  // namespace

// The caller owns the returned program and must delete it. The vertex stage goes first, so when
// both sources are broken only the vertex error is reported. The log is written only on failure.
Result<unsigned> buildProgram(const char* vertex_source, const char* fragment_source, std::string& log) {
    const auto vertex = compile(GL_VERTEX_SHADER, vertex_source, "vertex", log);
    if (!vertex) return std::unexpected(vertex.error());
    const auto fragment = compile(GL_FRAGMENT_SHADER, fragment_source, "fragment", log);
    if (!fragment) {
        // The vertex shader already compiled and nothing else refers to it, so it would leak on
        // this early return.
        glDeleteShader(*vertex);
        return std::unexpected(fragment.error());
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, *vertex);
    glAttachShader(program, *fragment);
    glLinkProgram(program);
    // Deleting an attached shader only marks it; OpenGL frees it once the program is deleted.
    // Doing it here, before the status check, covers both outcomes.
    glDeleteShader(*vertex);
    glDeleteShader(*fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    // Linking can fail even though both stages compiled, for example when a fragment input has no
    // matching vertex output.
    if (ok == GL_TRUE) return program;
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string text(size_t(length > 0 ? length : 0), '\0');
    if (length > 0) glGetProgramInfoLog(program, length, nullptr, text.data());
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
    log = "link: " + (text.empty() ? std::string("(no log)") : text);
    // This also releases the two shaders marked for deletion above. The log text has to be fetched
    // before this point.
    glDeleteProgram(program);
    return std::unexpected(Error::ShaderLinkFailed);
}

}  // namespace cairnlib::renderer
