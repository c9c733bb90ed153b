#version 440
// The light-reactive rim of glass in one pass: a crisp hairline, a soft
// bright edge, a soft inner shade towards the lower right and a glare in the
// upper left, all clipped to the panel's rounded rectangle. The soft layers
// are Gaussian-blurred shapes worked out from their distance fields (a
// blurred edge is an error function of the distance), so the rim costs no
// extra render pass and follows its light value with a uniform change.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 size;
    float radius;
    float light;       // the panel's light controller, 0..1
    float lightTheme;  // 1 on a light palette
    // Straight (not premultiplied) colours.
    vec4 highlight;
    vec4 faint;
    vec4 edge;
    vec4 shade;
};

// Signed distance to a rounded box centred on the origin.
float roundedBox(vec2 p, vec2 halfSize, float r) {
    r = clamp(r, 0.0, max(0.0, min(halfSize.x, halfSize.y)));
    vec2 q = abs(p) - halfSize + vec2(r);
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
}

// erf to about 1e-4 (Winitzki).
float erf(float x) {
    float x2 = x * x;
    const float a = 0.147;
    float t = x2 * (1.2732395 + a * x2) / (1.0 + a * x2);
    return sign(x) * sqrt(1.0 - exp(-t));
}

// A stroke of width w along distance 0, blurred across by sigma.
float softStroke(float d, float w, float sigma) {
    float k = 0.70710678 / sigma;
    return 0.5 * (erf((d + 0.5 * w) * k) - erf((d - 0.5 * w) * k));
}

// A filled shape (d < 0 inside) blurred by sigma.
float softFill(float d, float sigma) { return 0.5 - 0.5 * erf(d * 0.70710678 / sigma); }

// Position along the gradient line from a to b, clamped.
float along(vec2 p, vec2 a, vec2 b) {
    vec2 ab = b - a;
    return clamp(dot(p - a, ab) / max(dot(ab, ab), 1e-6), 0.0, 1.0);
}

vec4 boost(vec4 c, float k) { return vec4(c.rgb, clamp(c.a * k, 0.0, 1.0)); }
vec4 opacity(vec4 c, float a) { return vec4(c.rgb, clamp(a, 0.0, 1.0)); }
vec4 premultiplied(vec4 c) { return vec4(c.rgb * c.a, c.a); }

// Signed distance to the glare's polygon (negative inside).
float glareDistance(vec2 p, vec2 v0, vec2 v1, vec2 v2, vec2 v3, vec2 v4) {
    vec2 v[5] = vec2[5](v0, v1, v2, v3, v4);
    float d = dot(p - v[0], p - v[0]);
    float s = 1.0;
    for (int i = 0, j = 4; i < 5; j = i, ++i) {
        vec2 e = v[j] - v[i];
        vec2 w = p - v[i];
        vec2 b = w - e * clamp(dot(w, e) / max(dot(e, e), 1e-6), 0.0, 1.0);
        d = min(d, dot(b, b));
        bvec3 c = bvec3(p.y >= v[i].y, p.y < v[j].y, e.x * w.y > e.y * w.x);
        if (all(c) || all(not(c)))
            s = -s;
    }
    return s * sqrt(d);
}

void main() {
    if (size.x <= 0.0 || size.y <= 0.0) {
        fragColor = vec4(0.0);
        return;
    }
    vec2 p = qt_TexCoord0 * size;
    vec2 centred = p - 0.5 * size;
    vec2 half_ = 0.5 * size;
    // Deep inside the panel and clear of the glare every layer has faded
    // below a step of eight bits (three sigmas past its reach): most of a
    // large panel ends here, which spares a software rasteriser the
    // panel's whole area at every frame.
    if (roundedBox(centred, half_, radius) < -32.0 &&
        (p.x > 0.42 * size.x + 28.0 || p.y > 0.62 * size.y + 28.0)) {
        fragColor = vec4(0.0);
        return;
    }
    bool lit = lightTheme > 0.5;
    float t = clamp(light, 0.0, 1.0);
    float diagonal = along(p, vec2(0.0), size);

    // Hairline, one pixel inside the edge.
    float hair = clamp(1.0 - abs(roundedBox(centred, half_ - 0.5, radius - 0.5)), 0.0, 1.0);
    vec4 c = premultiplied(mix(boost(highlight, 1.0 + 0.35 * t), boost(faint, 1.0 + 0.5 * t), diagonal)) * hair;

    // The bright edge, blurred.
    float inset = lit ? 2.0 : 1.5;
    float bright = softStroke(roundedBox(centred, half_ - inset, clamp(radius - 1.5, 0.0, radius)),
                              lit ? 5.0 : 3.0, lit ? 4.0 : 3.0);
    vec4 edgeFrom = boost(opacity(edge, lit ? 0.9 : 0.45 * edge.a), 1.0 + 0.35 * t);
    vec4 layer = premultiplied(mix(edgeFrom, opacity(edge, 0.0), diagonal)) * bright;
    c = layer + c * (1.0 - layer.a);

    // The inner shade at the lower right, blurred.
    float inner = softStroke(roundedBox(centred, half_ - 4.0, clamp(radius - 4.0, 0.0, radius)), 10.0, 6.0);
    vec4 shadeTo = opacity(shade, (lit ? 0.26 : 0.16) * (1.0 + 0.3 * t));
    layer = premultiplied(mix(opacity(shade, 0.0), shadeTo, diagonal)) * inner;
    c = layer + c * (1.0 - layer.a);

    // The glare, blurred; on a dark palette it adds light (alpha 0 under
    // premultiplied blending) rather than covering.
    float w = size.x, h = size.y;
    float glare = softFill(glareDistance(p, vec2(radius, 0.0), vec2(0.42 * w, 0.0), vec2(0.18 * w, 0.62 * h),
                                         vec2(0.0, 0.62 * h), vec2(0.0, radius)), 8.0);
    float glareFrom = (lit ? 0.5 : 0.05) * (1.0 + 0.6 * t);
    float glareAlpha = clamp(glareFrom * (1.0 - along(p, vec2(0.0), vec2(0.55 * w, 0.5 * h))), 0.0, 1.0) * glare;
    if (lit)
        c = vec4(glareAlpha) + c * (1.0 - glareAlpha);
    else
        c.rgb += vec3(glareAlpha);

    // Everything stays inside the panel's rounded rectangle.
    float inside = clamp(0.5 - roundedBox(centred, half_, radius), 0.0, 1.0);
    fragColor = c * inside * qt_Opacity;
}
