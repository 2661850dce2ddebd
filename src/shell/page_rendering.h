// How the page's web process paints. WebKit paints the page with Skia on the GPU through GL;
// where that GL is Mesa's software rasteriser (every machine without a usable GPU: virtual
// machines, remote desktops, Xvfb), the painting threads have crashed the web process in
// long runs of fast repaints, so there the page is painted on the CPU instead.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace quillmarsh::shell {

enum class PageRendering {
  webkit_default,  // WebKit's own choice: GPU painting where it finds GL
  cpu_painting,    // Skia paints on the CPU; compositing stays as WebKit sets it up
};

// The variables through which a user chooses WebKit's painting path for themselves; while
// one of them is set, the application chooses nothing.
inline constexpr std::string_view kPaintingVariables[] = {
    "WEBKIT_SKIA_ENABLE_CPU_RENDERING",
    "WEBKIT_DISABLE_COMPOSITING_MODE",
    "WEBKIT_FORCE_COMPOSITING_MODE",
};

// The variable that cpu_painting sets for the web process, and its value.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
inline constexpr const char* kCpuPaintingValue = "1";

// Whether a GL_RENDERER string names a software rasteriser rather than a GPU.
bool is_software_renderer(std::string_view renderer);

// The choice for this start. `renderer` is the GL_RENDERER of the GL the web process would
// get, or nothing when there is none (WebKit then paints without GL by itself);
// `variable_set` tells whether an environment variable is set.
PageRendering choose_page_rendering(std::optional<std::string_view> renderer,
                                    const std::function<bool(std::string_view)>& variable_set);

// The GL_RENDERER of the GL that the web process would get: a context on the EGL display
// that needs no window system, as WebKit's web process uses. Nothing when no EGL display or
// context can be had. Loads the GL driver, so call it once.
std::optional<std::string> probe_gl_renderer();

// Decides for this process and applies the choice to the environment that the web process
// will inherit; call it before the first web view is created. Answers the choice.
PageRendering choose_and_apply_page_rendering();

}  // namespace quillmarsh::shell
