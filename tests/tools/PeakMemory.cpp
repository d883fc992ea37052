// Runs a program and writes to a file the most memory, in KiB, that it or any process that it
// waited for held. A process forked from a large one keeps that one's peak through exec, so a test
// program cannot measure a program of its own; this one is small when it forks, and the figure is
// the program's.
//
//     peak-memory REPORT PROGRAM [ARGUMENT...]
//
// The program has the standard streams, and its exit status is given back.

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak-memory REPORT PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    // The program goes with this one, as it would go with whoever started it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execv(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("waitpid");
      return 2;
    }
  }
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  std::FILE* report = std::fopen(argv[1], "w");
  if (!report || std::fprintf(report, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(report) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
