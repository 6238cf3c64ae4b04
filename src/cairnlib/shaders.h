#pragma once
// The two GLSL 3.30 core programs: the shape program (every shape, text and image,
// with coverage from a signed distance per fragment) and the bezier program
// (cubic strokes, distance to the curve per fragment). No GL header here.
#include <string>

#include "base/error.h"

namespace cairnlib::renderer {

extern const char* const vertex_shader_source;
extern const char* const fragment_shader_source;
extern const char* const bezier_vert_source;
extern const char* const bezier_frag_source;

// Compiles and links a program from two sources on the current context. On
// failure the error is ShaderCompileFailed or ShaderLinkFailed and log holds the
// driver's message, prefixed by the failing stage.
Result<unsigned> buildProgram(const char* vertex_source, const char* fragment_source, std::string& log);

}  // namespace cairnlib::renderer
