#version 440
// One pass of a separable Gaussian blur; the second pass also raises the
// saturation (Rec. 709 weights, 1.7), as frosted glass does.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 texelStep;
    float blurSigma;
    float saturate;
    vec2 size;
    float radius;  // below 0: no rounded mask
};
layout(binding = 1) uniform sampler2D source;

void main() {
    int taps = blurSigma > 0.0 ? int(min(ceil(blurSigma * 3.0), 96.0)) : 0;
    float s = max(blurSigma, 1e-3);
    vec4 sum = vec4(0.0);
    float total = 0.0;
    for (int i = -taps; i <= taps; ++i) {
        float w = exp(-0.5 * float(i * i) / (s * s));
        sum += texture(source, qt_TexCoord0 + texelStep * float(i)) * w;
        total += w;
    }
    vec4 c = sum / total;
    if (saturate > 0.5) {
        vec3 rgb = c.rgb;
        c.rgb = vec3(1.55118 * rgb.r - 0.50064 * rgb.g - 0.05054 * rgb.b,
                     -0.14882 * rgb.r + 1.19936 * rgb.g - 0.05054 * rgb.b,
                     -0.14882 * rgb.r - 0.50064 * rgb.g + 1.64946 * rgb.b);
        // Premultiplied: keep colour within alpha.
        c.rgb = clamp(c.rgb, vec3(0.0), vec3(c.a));
    }
    if (radius >= 0.0) {
        // Clip to the panel's rounded rectangle (a signed distance).
        vec2 p = qt_TexCoord0 * size - size * 0.5;
        vec2 q = abs(p) - (size * 0.5 - vec2(radius));
        float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
        c *= clamp(0.5 - d, 0.0, 1.0);
    }
    fragColor = c * qt_Opacity;
}
