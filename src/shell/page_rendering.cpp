#include "src/shell/page_rendering.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace quillmarsh::shell {
namespace {

bool contains_folded(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }) != text.end();
}

// Mesa's rasterisers (llvmpipe, softpipe, the classic "Software Rasterizer", swrast), also
// where zink or d3d12 runs on them, and Windows' WARP under WSL.
constexpr std::array<std::string_view, 5> kSoftwareWords = {
    "llvmpipe", "softpipe", "swrast", "software rasterizer", "basic render driver"};

// Sets up a context on `display` just long enough to read its renderer string.
std::optional<std::string> renderer_of(EGLDisplay display) {
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) return std::nullopt;
  std::optional<std::string> renderer;
  if (epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context") &&
      eglBindAPI(EGL_OPENGL_ES_API)) {
    EGLConfig config = nullptr;
    EGLint found = 0;
    const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, 0,
                             EGL_NONE};
    if (!epoxy_has_egl_extension(display, "EGL_KHR_no_config_context")) {
      eglChooseConfig(display, wanted, &config, 1, &found);
    }
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) {
          renderer = text;
        }
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  return renderer;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  return std::any_of(kSoftwareWords.begin(), kSoftwareWords.end(),
                     [&](std::string_view word) { return contains_folded(renderer, word); });
}

PageRendering choose_page_rendering(std::optional<std::string_view> renderer,
                                    const std::function<bool(std::string_view)>& variable_set) {
  for (std::string_view variable : kPaintingVariables) {
    if (variable_set(variable)) return PageRendering::webkit_default;
  }
  if (renderer && is_software_renderer(*renderer)) return PageRendering::cpu_painting;
  return PageRendering::webkit_default;
}

std::optional<std::string> probe_gl_renderer() {
  // The web process takes a GBM device where it has a GPU's render node, otherwise the
  // surfaceless platform; Mesa's surfaceless display picks that same render node first.
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    return std::nullopt;
  }
  return renderer_of(
      eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
}

PageRendering choose_and_apply_page_rendering() {
  const auto is_set = [](std::string_view variable) {
    return g_getenv(std::string(variable).c_str()) != nullptr;
  };
  // The user's own choice needs no probe.
  if (std::any_of(std::begin(kPaintingVariables), std::end(kPaintingVariables), is_set)) {
    return PageRendering::webkit_default;
  }
  const auto renderer = probe_gl_renderer();
  const PageRendering choice = choose_page_rendering(
      renderer ? std::optional<std::string_view>(*renderer) : std::nullopt, is_set);
  if (choice == PageRendering::cpu_painting) {
    g_setenv(kCpuPaintingVariable, kCpuPaintingValue, FALSE);
  }
  return choice;
}

}  // namespace quillmarsh::shell
