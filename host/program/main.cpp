/*
 * Turns the command line into `Host::Options` and hands them to `Host::runProgram`, whose result
 * becomes the exit status.
 */
#include <CLI/CLI.hpp>

#include "host/program/Program.h"
#include "vornacl/Version.h"

int main(int argc, char** argv) {
  Host::useLargePages(argv);
  Host::Options options;
  CLI::App app("Runs the ACL agent on a simulated switch. See docs/host.md for the requests.");
  app.add_option("--state", options.stateDirectory,
                 "Keep the switch in this directory, or resume the one that is there")
      ->type_name("DIR");
  app.add_flag("--json", options.json, "Answer each request with one line of JSON");
  app.add_option("file", options.input, "The requests; - or none for the standard input");
  app.set_version_flag("--version", "vornacl-host " VORNACL_VERSION);
  // Returns from `main` at once on a bad argument, `--help` or `--version`, so `runProgram` only
  // sees options that parsed.
  CLI11_PARSE(app, argc, argv);
  return Host::runProgram(options);
}
