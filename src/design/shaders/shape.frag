#version 440
// A rounded box filled with a linear gradient between two points or a
// radial one from its centre, its edge either anti-aliased or Gaussian-
// blurred (a shadow). Qt Quick's own gradients run along one axis only.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 size;       // the item's size
    vec4 box;        // x, y, width, height of the shape in the item
    float radius;    // corner radius
    float softness;  // blur sigma of the edge; 0 for a crisp edge
    vec4 colorFrom;  // straight (not premultiplied) colours
    vec4 colorTo;
    vec4 line;       // linear: from (x, y) to (z, w) in item pixels
    float radial;    // 1: from the box's centre to its shorter half-side
};

float roundedBox(vec2 p, vec2 halfSize, float r) {
    r = clamp(r, 0.0, max(0.0, min(halfSize.x, halfSize.y)));
    vec2 q = abs(p) - halfSize + vec2(r);
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
}

float erf(float x) {
    float x2 = x * x;
    const float a = 0.147;
    float t = x2 * (1.2732395 + a * x2) / (1.0 + a * x2);
    return sign(x) * sqrt(1.0 - exp(-t));
}

void main() {
    vec2 p = qt_TexCoord0 * size;
    vec2 halfSize = 0.5 * box.zw;
    vec2 centre = box.xy + halfSize;
    float d = roundedBox(p - centre, halfSize, radius);
    float coverage = softness > 0.0 ? 0.5 - 0.5 * erf(d * 0.70710678 / softness) : clamp(0.5 - d, 0.0, 1.0);

    float t;
    if (radial > 0.5) {
        t = clamp(length(p - centre) / max(min(halfSize.x, halfSize.y), 1e-3), 0.0, 1.0);
    } else {
        vec2 ab = line.zw - line.xy;
        t = clamp(dot(p - line.xy, ab) / max(dot(ab, ab), 1e-6), 0.0, 1.0);
    }
    vec4 c = mix(colorFrom, colorTo, t);
    fragColor = vec4(c.rgb * c.a, c.a) * coverage * qt_Opacity;
}
