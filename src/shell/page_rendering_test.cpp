#include "src/shell/page_rendering.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quillmarsh::shell {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The ids of this process's threads, as the kernel lists them.
std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    ids.insert(task.path().filename());
  }
  return ids;
}

// The GL driver's libraries mapped into this process: Mesa's EGL vendor library, its DRI
// and Gallium drivers and the LLVM that llvmpipe compiles with, and NVIDIA's. (libEGL.so
// itself is only the dispatcher that WebKit links.)
std::set<std::string> gl_driver_mappings() {
  constexpr std::string_view kDriverParts[] = {"libEGL_mesa", "libGLX_mesa", "_dri.so",
                                               "libgallium",  "libLLVM",     "libEGL_nvidia",
                                               "libnvidia-"};
  std::set<std::string> found;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto path = line.find('/');
    if (path == std::string::npos) continue;
    for (std::string_view part : kDriverParts) {
      if (line.find(part, path) != std::string::npos) found.insert(line.substr(path));
    }
  }
  return found;
}

// The processes whose parent this process is, zombies among them.
std::set<std::string> child_processes() {
  const std::string self = std::to_string(::getpid());
  std::set<std::string> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces, so read after its last ')'.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string state, parent;
    if (fields >> state >> parent && parent == self) children.insert(entry.path().filename());
  }
  return children;
}

bool has_gpu_render_node() {
  std::error_code error;
  for (const auto& node : fs::directory_iterator("/dev/dri", error)) {
    if (node.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

// Whether `entry` ("NAME=value") was in the environment this image started with: the kernel
// keeps that copy, and setenv does not change it.
bool started_with(const std::string& entry) {
  std::ifstream environment("/proc/self/environ", std::ios::binary);
  for (std::string line; std::getline(environment, line, '\0');) {
    if (line == entry) return true;
  }
  return false;
}

// Marks the environment of the program that the start test runs: this test binary, which
// then does only what the application does at start, reports and ends before gtest's main.
constexpr const char* kStartedProgramVariable = "QUILLMARSH_TEST_PAGE_RENDERING_START";

// The report, on standard output: the painting variable's value ("-" for none), 1 when it
// came with the environment this image started with, and the threads of this image.
[[maybe_unused]] const bool kIsStartedProgram = [] {
  if (!std::getenv(kStartedProgramVariable)) return false;
  const std::size_t threads = thread_ids().size();
  choose_and_apply_page_rendering();
  const char* value = std::getenv(kCpuPaintingVariable);
  const std::string entry = std::string(kCpuPaintingVariable) + '=' + (value ? value : "");
  std::printf("%s %d %zu\n", value ? value : "-", started_with(entry) ? 1 : 0, threads);
  std::fflush(stdout);
  std::_Exit(0);
  return true;
}();

// Runs this test binary as the started program with this process's environment less the
// painting variables, plus `extra`; answers its report, or nothing when it gives none within
// `limit` (it is then killed).
std::optional<std::string> run_started_program(const std::vector<std::string>& extra,
                                               milliseconds limit) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    bool painting = name == kStartedProgramVariable;
    for (std::string_view variable : kPaintingVariables) painting = painting || name == variable;
    if (!painting) entries.emplace_back(entry);
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  entries.push_back(std::string(kStartedProgramVariable) + "=1");
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = fs::read_symlink("/proc/self/exe");
  char* argv[] = {program.data(), nullptr};

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  pid_t child = 0;
  const int error = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (error != 0) {
    ::close(ends[0]);
    return std::nullopt;
  }
  std::string report;
  bool ended = false;
  const auto deadline = steady_clock::now() + limit;
  while (!ended) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
    pollfd readable{ends[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  if (!ended) ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (!ended) return std::nullopt;
  return report;
}

TEST(PageRendering, PaintsOnTheCpuOnlyWhereGlIsASoftwareRasteriser) {
  struct Case {
    std::optional<std::string_view> renderer;
    PageRendering expected;
  };
  const Case cases[] = {
      // Mesa without a GPU, as on virtual machines, remote desktops and Xvfb.
      {"llvmpipe (LLVM 15.0.6, 256 bits)", PageRendering::cpu_painting},
      {"softpipe", PageRendering::cpu_painting},
      {"Software Rasterizer", PageRendering::cpu_painting},
      {"swrast", PageRendering::cpu_painting},
      {"zink (llvmpipe (LLVM 15.0.7, 256 bits))", PageRendering::cpu_painting},
      {"D3D12 (Microsoft Basic Render Driver)", PageRendering::cpu_painting},
      {"LLVMPIPE (LLVM 17.0.6, 128 bits)", PageRendering::cpu_painting},
      // GPUs, a driver compiled with LLVM among them, and GPUs lent by a virtual machine's host.
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", PageRendering::webkit_default},
      {"AMD Radeon RX 6800 (navi21, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)",
       PageRendering::webkit_default},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", PageRendering::webkit_default},
      {"D3D12 (NVIDIA GeForce GTX 1660 SUPER)", PageRendering::webkit_default},
      {"virgl (Mesa Intel(R) Xe Graphics (TGL GT2))", PageRendering::webkit_default},
      {"SVGA3D; build: RELEASE;  LLVM;", PageRendering::webkit_default},
      {"", PageRendering::webkit_default},
      // No GL at all: WebKit paints without it by itself.
      {std::nullopt, PageRendering::webkit_default},
  };
  const auto nothing_set = [](std::string_view) { return false; };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_page_rendering(c.renderer, nothing_set), c.expected)
        << (c.renderer ? std::string(*c.renderer) : "no GL");
  }
}

TEST(PageRendering, TheUsersOwnWebKitVariablesLeaveTheChoiceToWebKit) {
  for (std::string_view variable : kPaintingVariables) {
    const std::set<std::string_view> set = {variable};
    const auto is_set = [&](std::string_view v) { return set.count(v) > 0; };
    EXPECT_EQ(choose_page_rendering("llvmpipe (LLVM 15.0.6, 256 bits)", is_set),
              PageRendering::webkit_default)
        << variable;
  }
  // Variables that choose nothing about painting change nothing.
  const auto other_set = [](std::string_view v) { return v == "WEBKIT_DISABLE_SANDBOX"; };
  EXPECT_EQ(choose_page_rendering("llvmpipe (LLVM 15.0.6, 256 bits)", other_set),
            PageRendering::cpu_painting);
}

TEST(PageRendering, TheProbeAnswersFromAChildThatEndsWithinItsTime) {
  struct Case {
    milliseconds limit;
    bool answers;
  };
  const Case cases[] = {
      {kProbeTimeLimit, true},
      // No driver starts in no time: the child is killed and reaped, and there is no answer.
      {milliseconds(0), false},
  };
  const auto threads = thread_ids();
  const auto drivers = gl_driver_mappings();
  const auto children = child_processes();
  for (const auto& c : cases) {
    const auto start = steady_clock::now();
    const auto renderer = probe_gl_renderer(c.limit);
    EXPECT_LT(steady_clock::now() - start, c.limit + milliseconds(500)) << c.limit.count();
    EXPECT_EQ(renderer.has_value(), c.answers) << c.limit.count();
    // Threads may end meanwhile (WebKit's own), but none may have been added.
    for (const auto& id : thread_ids()) EXPECT_EQ(threads.count(id), 1u) << "new thread " << id;
    EXPECT_EQ(gl_driver_mappings(), drivers) << c.limit.count();
    // Reaped: the probe's child is left neither running nor as a zombie.
    EXPECT_EQ(child_processes(), children) << c.limit.count();
    if (renderer && !has_gpu_render_node()) {
      // Without a GPU, Mesa's surfaceless display is its software rasteriser (llvmpipe under
      // Xvfb), and there the page is painted on the CPU.
      EXPECT_EQ(choose_page_rendering(*renderer, [](std::string_view) { return false; }),
                PageRendering::cpu_painting)
          << *renderer;
    }
  }
}

TEST(PageRendering, AStartingProgramGetsTheChoiceOrKeepsTheUsersWithoutSetenvBesideAThread) {
  const auto renderer = probe_gl_renderer();
  const bool software = renderer && is_software_renderer(*renderer);
  struct Case {
    std::vector<std::string> users;  // the user's own variables
    std::string expected;            // the painting variable the web process would see
  };
  const Case cases[] = {
      {{}, software ? kCpuPaintingValue : "-"},
      {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING=0"}, "0"},
      {{"WEBKIT_DISABLE_COMPOSITING_MODE=1"}, "-"},
  };
  for (const auto& c : cases) {
    const std::string users = c.users.empty() ? "none" : c.users.front();
    const auto report = run_started_program(c.users, std::chrono::seconds(30));
    ASSERT_TRUE(report) << users;
    std::istringstream fields(*report);
    std::string value;
    int started = 0;
    std::size_t threads = 0;
    fields >> value >> started >> threads;
    EXPECT_EQ(value, c.expected) << users << ": " << *report;
    // WebKit's allocator starts a thread as the library loads, so where the application sets
    // the variable it must come with the image's start, not from setenv in this image.
    if (c.users.empty() && value != "-") {
      EXPECT_TRUE(started == 1 || threads == 1) << *report;
    }
  }
}

}  // namespace
}  // namespace quillmarsh::shell
