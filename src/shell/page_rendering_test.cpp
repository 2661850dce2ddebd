// The painting choice, its forked probe and the program's restart; and the shell tests' own
// main (at the end), which makes the choice first, as the application's main does.
#include "src/shell/page_rendering.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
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
// then does only what the application does at start, reports and ends before the tests.
constexpr const char* kStartedProgramVariable = "QUILLMARSH_TEST_PAGE_RENDERING_START";

bool sigchld_ignored() {
  struct sigaction current {};
  ::sigaction(SIGCHLD, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

// The started program's report, on standard output, in fields that each end with a NUL: the
// painting variable's value ("-" for none), 1 when it came with the environment this image
// started with, 1 when SIGCHLD is ignored here, the process's name, then main's arguments.
void report_started_program(char** argv) {
  const char* value = std::getenv(kCpuPaintingVariable);
  const std::string entry = std::string(kCpuPaintingVariable) + '=' + (value ? value : "");
  std::string name;
  std::getline(std::ifstream("/proc/self/comm"), name);
  std::string report;
  for (const std::string& field :
       {std::string(value ? value : "-"), std::string(started_with(entry) ? "1" : "0"),
        std::string(sigchld_ignored() ? "1" : "0"), name}) {
    report += field + '\0';
  }
  for (char** a = argv; *a; ++a) report += std::string(*a) + '\0';
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
}

struct Started {
  std::vector<std::string> users;      // the user's own variables
  std::vector<std::string> arguments;  // argv, from argv[0]
  bool sigchld_ignored = false;        // as handed by the starting process
};

// Starts this test binary as the started program with this process's environment less the
// painting variables, plus `started.users`; answers its report's fields, or nothing when it
// gives none within `limit` (it is then killed).
std::optional<std::vector<std::string>> run_started_program(const Started& started,
                                                            milliseconds limit) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    bool painting = name == kStartedProgramVariable;
    for (std::string_view variable : kPaintingVariables) painting = painting || name == variable;
    if (!painting) entries.emplace_back(entry);
  }
  entries.insert(entries.end(), started.users.begin(), started.users.end());
  entries.push_back(std::string(kStartedProgramVariable) + "=1");
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string program = fs::read_symlink("/proc/self/exe");
  std::vector<std::string> arguments = started.arguments;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  // Forked by hand, as a shell or launcher starts a program: between fork and exec only calls
  // that are safe after a fork, sigaction among them.
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(ends[1], STDOUT_FILENO);
    if (started.sigchld_ignored) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGCHLD, &ignore, nullptr);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  if (child < 0) {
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
  std::vector<std::string> fields;
  for (std::size_t start = 0, end; (end = report.find('\0', start)) != std::string::npos;
       start = end + 1) {
    fields.push_back(report.substr(start, end - start));
  }
  return fields;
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

TEST(PageRendering, AStartingProgramGetsTheChoiceByARestartThatKeepsItsArgumentsOrKeepsTheUsers) {
  const auto renderer = probe_gl_renderer();
  const bool software = renderer && is_software_renderer(*renderer);
  // Without a GPU (Xvfb), the GL is Mesa's software rasteriser: the choice is CPU painting.
  if (!has_gpu_render_node()) {
    EXPECT_TRUE(software) << renderer.value_or("no GL");
  }
  const std::string cpu = software ? kCpuPaintingValue : "-";
  // Spaces, an empty argument and an argv[0] that is not the program's path are kept.
  const std::vector<std::string> arguments = {"page rendering start", "an argument", "",
                                              "--gtest_filter=nothing"};
  struct Case {
    Started started;
    std::string expected;  // the painting variable the web process would see
  };
  const Case cases[] = {
      {{{}, arguments, false}, cpu},
      // A parent may hand its children SIGCHLD ignored; the restarted program gets it too.
      {{{}, arguments, true}, cpu},
      {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING=0"}, arguments, false}, "0"},
      {{{"WEBKIT_DISABLE_COMPOSITING_MODE=1"}, arguments, true}, "-"},
  };
  for (const auto& c : cases) {
    const std::string what = (c.started.users.empty() ? "no variable" : c.started.users.front()) +
                             (c.started.sigchld_ignored ? ", SIGCHLD ignored" : "");
    const auto report = run_started_program(c.started, std::chrono::seconds(30));
    ASSERT_TRUE(report) << what;
    ASSERT_GE(report->size(), 4u) << what;
    const std::vector<std::string> fields = *report;
    EXPECT_EQ(fields[0], c.expected) << what;
    // Where the application sets the variable, it comes with a new image's environment (the
    // restart), not from setenv beside WebKit's allocator thread.
    if (c.started.users.empty() && fields[0] != "-") {
      EXPECT_EQ(fields[1], "1") << what;
    }
    EXPECT_EQ(fields[2], c.started.sigchld_ignored ? "1" : "0") << what;
    EXPECT_EQ(fields[3], fs::read_symlink("/proc/self/exe").filename().string().substr(0, 15))
        << what;
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 4, fields.end()), arguments) << what;
  }
}

// What the child of a probe may do in place of the GL probe: its pid goes first to `pid_end`.
std::function<std::optional<std::string>()> child_that(int pid_end, const std::string& how) {
  return [pid_end, how]() -> std::optional<std::string> {
    const pid_t self = ::getpid();
    if (::write(pid_end, &self, sizeof self) != sizeof self) return std::nullopt;
    if (how == "answers") return "llvmpipe (LLVM 15.0.6, 256 bits)";
    if (how == "never answers") {
      // Deaf to every signal that can be caught or ignored: only SIGKILL ends it.
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &ignore, nullptr);
      for (;;) ::pause();
    }
    return std::nullopt;  // "fails"
  };
}

TEST(PageRendering, AChildThatDoesNotAnswerInTimeIsKilledAndReapedAndGivesNoAnswer) {
  constexpr milliseconds limit{300};
  // Well below kReapTimeLimit: a probe that did not kill its child would wait for it that
  // long, and then leave it running.
  constexpr milliseconds margin{150};
  static_assert(margin < kReapTimeLimit);
  struct Case {
    std::string how;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"answers", "llvmpipe (LLVM 15.0.6, 256 bits)"},
      {"fails", std::nullopt},
      {"never answers", std::nullopt},
  };
  const auto children = child_processes();
  for (const auto& c : cases) {
    int pid_ends[2];
    ASSERT_EQ(::pipe2(pid_ends, O_CLOEXEC), 0);
    const auto start = steady_clock::now();
    const auto answer = probe_gl_renderer(limit, child_that(pid_ends[1], c.how));
    const auto took = steady_clock::now() - start;
    ::close(pid_ends[1]);
    pid_t child = 0;
    ASSERT_EQ(::read(pid_ends[0], &child, sizeof child), static_cast<ssize_t>(sizeof child))
        << c.how;
    ::close(pid_ends[0]);
    EXPECT_EQ(answer, c.answer) << c.how;
    EXPECT_LT(took, limit + margin) << c.how;
    if (c.how == "never answers") {
      EXPECT_GE(took, limit) << c.how;
    }
    // Ended and reaped: no such process any more, not even a zombie.
    errno = 0;
    EXPECT_EQ(::kill(child, 0), -1) << c.how;
    EXPECT_EQ(errno, ESRCH) << c.how;
    EXPECT_EQ(child_processes(), children) << c.how;
    // Where the probe failed to, this run ends its child, so that no deaf process outlives it.
    if (::kill(child, 0) == 0 && ::kill(child, SIGKILL) == 0) ::waitpid(child, nullptr, 0);
  }
}

TEST(PageRendering, TheProbeAnswersWhateverSigchldsDispositionAndLeavesItAsItWas) {
  struct Case {
    std::string what;
    void (*handler)(int);
    int flags;
  };
  const Case cases[] = {
      {"default", SIG_DFL, 0},
      {"ignored", SIG_IGN, 0},
      // A handler with SA_NOCLDWAIT: the kernel reaps children itself, as when ignored.
      {"handled, no zombies", [](int) {}, SA_NOCLDWAIT | SA_RESTART},
  };
  for (const auto& c : cases) {
    struct sigaction handed {};
    handed.sa_handler = c.handler;
    handed.sa_flags = c.flags;
    sigemptyset(&handed.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &handed, nullptr), 0);
    int pid_ends[2];
    ASSERT_EQ(::pipe2(pid_ends, O_CLOEXEC), 0);
    const auto answer = probe_gl_renderer(kProbeTimeLimit, child_that(pid_ends[1], "answers"));
    ::close(pid_ends[0]);
    ::close(pid_ends[1]);
    struct sigaction after {};
    ::sigaction(SIGCHLD, nullptr, &after);
    struct sigaction restore {};
    restore.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &restore, nullptr);
    EXPECT_EQ(answer, "llvmpipe (LLVM 15.0.6, 256 bits)") << c.what;
    EXPECT_EQ(after.sa_handler, c.handler) << c.what;
    EXPECT_EQ(after.sa_flags & (SA_NOCLDWAIT | SA_RESTART), c.flags) << c.what;
  }
}

}  // namespace
}  // namespace quillmarsh::shell

// The shell tests' main. As the application's own, it makes the painting choice first, so
// that the tests' pages paint as the application's do and a restart comes before any test
// has run; then it is the started program of the start test, or runs the tests.
int main(int argc, char** argv) {
  quillmarsh::shell::choose_page_rendering_at_start(argv);
  if (std::getenv(quillmarsh::shell::kStartedProgramVariable)) {
    quillmarsh::shell::report_started_program(argv);
    std::_Exit(0);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
