// The process entry: chooses how the page paints (which may start the program again, so it
// comes before anything else), builds the start-up environment from the real parts (the
// POSIX configuration thread, the generated configuration, the GTK shell) and ends the
// process with the exit code start-up gives.
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "config/app_config.h"
#include "src/lib/startup.h"
#include "src/shell/gtk_shell.h"
#include "src/shell/page_rendering.h"

int main(int argc, char** argv) {
  // Where the page is to be painted on the CPU, this starts the program again with the
  // variable set and does not return.
  quillmarsh::shell::choose_page_rendering_at_start(argv);
  quillmarsh::shell::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  quillmarsh::StartupEnvironment environment{
      .run_on_thread = quillmarsh::run_on_new_thread,
      .build_config =
          [] {
            return quillmarsh::config::build_app_config(quillmarsh::config::embedded_assets());
          },
      .run_shell =
          [&](quillmarsh::config::AppConfig config, quillmarsh::ShellHooks hooks) {
            return quillmarsh::shell::run_gtk_shell(std::move(config), std::move(hooks), options);
          },
      .error_stream = &std::cerr,
  };
  const int code = quillmarsh::start_application(environment);
  std::cout.flush();
  std::cerr.flush();
  // Skips static destructors: worker threads may still run, and the database needs no
  // closing to be durable.
  std::_Exit(code);
}
