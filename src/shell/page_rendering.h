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

// How long the probe waits for its child to end once it has answered (closed its end of the
// pipe), and again once it has been killed. A killed process normally ends within a few
// milliseconds; one that does not (stuck in a driver's call into the kernel) is given up
// rather than let it hold up the window: there is then no answer, and the child, left
// unreaped, ends as a zombie of this process whenever the kernel lets it go.
inline constexpr std::chrono::milliseconds kReapTimeLimit{200};

// The GL_RENDERER of the GL that the web process would get: a context on the EGL display
// that needs no window system, as WebKit's web process uses. The probe runs in a short-lived
// child process, so this process never loads the GL driver (whose threads and mappings may
// outlive eglTerminate) and gains no thread. Nothing when no EGL display or context can be
// had, or when the child has not answered within `limit`; a late child is killed and reaped,
// or given up after kReapTimeLimit. SIGCHLD's disposition is the default while the probe runs
// (ignored, the kernel would reap the child itself and its exit status would be lost), and
// what it was before once it has ended.
std::optional<std::string> probe_gl_renderer(std::chrono::milliseconds limit = kProbeTimeLimit);

// The same probe, with `child_work` run in the child in place of the GL probe: its answer,
// when it has one, is the probe's. For tests of the child's handling.
std::optional<std::string> probe_gl_renderer(
    std::chrono::milliseconds limit, const std::function<std::optional<std::string>()>& child_work);

// The first thing the program's main does, before any thread of its own and before GTK: the
// web process takes the environment the program started with. Where the user has set one of
// kPaintingVariables, chooses nothing. Otherwise probes, and where the choice is CPU painting,
// starts the program again in this process (execve of /proc/self/exe's target, so that the
// process keeps the program's name) with `argv`, main's own, and this environment plus
// kCpuPaintingVariable: the environment is never changed beside a thread (WebKit's allocator
// starts one before main), and the new image finds the variable set and chooses nothing, so
// the program cannot loop. Returns only when there is no restart to make or it cannot be
// made (with a warning), answering the choice that this image runs with.
PageRendering choose_page_rendering_at_start(char* const* argv);

}  // namespace quillmarsh::shell
