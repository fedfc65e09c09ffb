// corvane-screenshots HOME DIR: the window over a filter server working in HOME, as a user
// sees it after the start-up sequence; a PNG of every page goes into DIR. For the pictures
// of the documentation (scripts/screenshots.sh runs it under Xvfb).
#include <chrono>
#include <iostream>
#include <optional>

#include "app/server_options.h"
#include "platform/process_setup.h"
#include "ui/page_pictures.h"

int main(int argc, char** argv) {
  corvane::SetUpProcess();
  if (argc != 3) {
    std::cerr << "usage: corvane-screenshots HOME DIR\n";
    return 2;
  }
  std::optional<corvane::FilterServerOptions> options = corvane::ServerOptions(argv[1], true);
  if (!options) return 2;
  options->startup_delay = std::chrono::milliseconds(100);
  return corvane::SavePagePictures(*options, argv[2]);
}
