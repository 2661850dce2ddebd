#include "src/shell/page_rendering.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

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

// The probe itself; loads the GL driver into the process that runs it.
std::optional<std::string> probe_here() {
  // The web process takes a GBM device where it has a GPU's render node, otherwise the
  // surfaceless platform; Mesa's surfaceless display picks that same render node first.
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    return std::nullopt;
  }
  return renderer_of(
      eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
}

// A renderer string is one short line; the cap bounds what a misbehaving driver in the child
// can make this process read.
constexpr std::size_t kMaxAnswerLength = 4096;

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits up to `limit` for `child` to end, asking with WNOHANG: its status, or nothing when
// it has not ended by then (or cannot be waited for).
std::optional<int> reap_within(pid_t child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) return status;
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    const timespec pause{0, 1'000'000};  // 1 ms
    ::nanosleep(&pause, nullptr);
  }
}

// SIGCHLD's default disposition for as long as it lives, then the one it replaced. Ignored
// (SIG_IGN, or SA_NOCLDWAIT: a parent may hand either to its children), the kernel reaps an
// ending child itself and waitpid fails; a handler could reap it first.
class DefaultSigchld {
 public:
  DefaultSigchld() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    changed_ = ::sigaction(SIGCHLD, &default_action, &before_) == 0;
  }
  ~DefaultSigchld() {
    if (changed_) ::sigaction(SIGCHLD, &before_, nullptr);
  }
  DefaultSigchld(const DefaultSigchld&) = delete;
  DefaultSigchld& operator=(const DefaultSigchld&) = delete;

 private:
  struct sigaction before_ {};
  bool changed_ = false;
};

// Replaces this process's image with a fresh start of the same program, with `argv` and this
// environment extended by `variable`=`value`. The kernel hands the new image that environment
// before it has a second thread, so nothing changes it under a reader. Returns only when the
// restart cannot be made, with the reason's errno value.
int restart_with(char* const* argv, const char* variable, const char* value) {
  if (!argv || !argv[0]) return EINVAL;
  // By its path rather than through /proc/self/exe, which would rename the process "exe".
  std::error_code error;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return error.value();
  std::string entry = std::string(variable) + '=' + value;
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(entry.data());
  envp.push_back(nullptr);
  // What the program has written so far is kept; the new image starts with empty buffers.
  std::fflush(nullptr);
  ::execve(program.c_str(), argv, envp.data());
  return errno;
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

std::optional<std::string> probe_gl_renderer(std::chrono::milliseconds limit) {
  return probe_gl_renderer(limit, probe_here);
}

std::optional<std::string> probe_gl_renderer(
    std::chrono::milliseconds limit,
    const std::function<std::optional<std::string>()>& child_work) {
  int ends[2];
  // Close-on-exec, so that a process another thread starts meanwhile holds no end open.
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  // Set before the fork, so that the child cannot end unseen.
  const DefaultSigchld default_sigchld;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return std::nullopt;
  }
  if (child == 0) {
    // Only a complete answer exits with 0. _exit: the parent's atexit handlers and buffered
    // streams are the parent's alone.
    ::close(ends[0]);
    const auto answer = child_work();
    ::_exit(answer && write_all(ends[1], *answer) ? 0 : 1);
  }
  ::close(ends[1]);

  // A driver can hang in the child (and, where this process had other threads when it forked,
  // on a lock one of them held); the deadline keeps that from holding up the start.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string answer;
  bool ended = false;  // the child closed its end: it has written all it will
  while (!ended && answer.size() <= kMaxAnswerLength) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{ends[0], POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[256];
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) ended = true;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  // A child that has answered is on its way out; one that has not, or does not end, is
  // killed. Either wait is bounded: a child that outlasts them is given up, unreaped.
  std::optional<int> status;
  if (ended) status = reap_within(child, kReapTimeLimit);
  if (!status) {
    ::kill(child, SIGKILL);
    status = reap_within(child, kReapTimeLimit);
  }
  if (!ended || !status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return answer;
}

PageRendering choose_page_rendering_at_start(char* const* argv) {
  const auto is_set = [](std::string_view variable) {
    return std::getenv(std::string(variable).c_str()) != nullptr;
  };
  // The user's own choice needs no probe. This is also how the restart below ends: the
  // restarted program finds the variable set.
  if (std::any_of(std::begin(kPaintingVariables), std::end(kPaintingVariables), is_set)) {
    return PageRendering::webkit_default;
  }
  const auto renderer = probe_gl_renderer();
  const PageRendering choice = choose_page_rendering(
      renderer ? std::optional<std::string_view>(*renderer) : std::nullopt, is_set);
  if (choice != PageRendering::cpu_painting) return choice;
  const int error = restart_with(argv, kCpuPaintingVariable, kCpuPaintingValue);
  g_warning("The page is painted as WebKit chooses: the program could not restart itself (%s).",
            g_strerror(error));
  return PageRendering::webkit_default;
}

}  // namespace quillmarsh::shell
