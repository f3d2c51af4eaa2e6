// Runs a command as a child subreaper: processes its descendants orphan (a
// daemon's double fork, a job's `setsid ... &`) are re-parented to it rather
// than to init, so a test run under it finds everything it started among its
// own descendants, whatever they did to their session or environment.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: subreaper COMMAND [ARGUMENT ...]\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("subreaper: prctl");
        return 2;
    }
    // The attribute survives exec: the command itself is the subreaper.
    execvp(argv[1], argv + 1);
    std::perror("subreaper: exec");
    return 127;
}
