// How the page's web process paints. WebKit paints the page with Skia on the GPU through GL;
// where that GL is Mesa's software rasteriser (every machine without a usable GPU: virtual
// machines, remote desktops, Xvfb), the painting threads have crashed the web process in
// long runs of fast repaints, so there the page is painted on the CPU instead.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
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

// How long a probe may take before its answer is given up: long enough for a GPU driver to
// start up on a loaded machine, short enough not to hold up the window noticeably.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{2000};

// The GL_RENDERER of the GL that the web process would get: a context on the EGL display
// that needs no window system, as WebKit's web process uses. The probe runs in a short-lived
// child process, so this process never loads the GL driver (whose threads and mappings may
// outlive eglTerminate) and gains no thread. Nothing when no EGL display or context can be
// had, or when the child has not answered within `limit`; a late child is killed and reaped.
std::optional<std::string> probe_gl_renderer(std::chrono::milliseconds limit = kProbeTimeLimit);

// Decides for this process and applies the choice to the environment that the web process
// will inherit; call it once, before GTK starts and before the first web view is created.
// The environment changes only while this process has no thread but the calling one
// (setenv races with any other thread's getenv): where other threads run already, the
// program restarts itself in place (same process, arguments and environment, plus the
// variable), where this call finds the variable set and makes no choice. Answers the choice
// this call made.
PageRendering choose_and_apply_page_rendering();

}  // namespace quillmarsh::shell
