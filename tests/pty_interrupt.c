/* Runs a command on a terminal of its own, as an operator at the console
 * does, and interrupts it just after answering:
 *
 *   pty_interrupt ANSWER DELAY_MS COMMAND [ARG]...
 *
 * Once the command's output on the terminal ends in "(Y/N)", ANSWER and a
 * carriage return are typed; DELAY_MS later Ctrl-C is typed, so that the
 * terminal sends SIGINT to the command's process group. What the command
 * wrote to the terminal is copied to standard output, then
 * "child_exit: N" or "child_signal: N". Gives up on a command that has not
 * ended 20 s after it started. Where no terminal can be had (a build chroot
 * without /dev/pts) it prints "pty_unavailable: 1" and runs nothing. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static void sleep_ms(long ms)
{
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: pty_interrupt ANSWER DELAY_MS COMMAND [ARG]...\n");
        return 64;
    }
    const char *answer = argv[1];
    const long delay_ms = strtol(argv[2], NULL, 10);
    int terminal = -1;
    const pid_t child = forkpty(&terminal, NULL, NULL, NULL);
    if (child < 0) {
        perror("pty_interrupt: forkpty");
        printf("pty_unavailable: 1\n");
        return 0;
    }
    if (child == 0) {
        execvp(argv[3], argv + 3);
        perror("pty_interrupt: exec");
        _exit(127);
    }
    char seen[8192];
    size_t length = 0;
    int answered = 0;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct pollfd ready = {terminal, POLLIN, 0};
        const int events = poll(&ready, 1, 100);
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 20) {
            kill(child, SIGKILL);
            break;
        }
        if (events <= 0)
            continue;
        const ssize_t got = read(terminal, seen + length, sizeof seen - 1 - length);
        if (got <= 0)
            break; /* the command's end closes the terminal: EIO */
        length += (size_t)got;
        seen[length] = '\0';
        if (!answered && length >= 5 && strstr(seen, "(Y/N)") != NULL) {
            answered = 1;
            dprintf(terminal, "%s\r", answer);
            sleep_ms(delay_ms);
            const char interrupt = 3; /* Ctrl-C, the terminal's VINTR */
            (void)!write(terminal, &interrupt, 1);
        }
        if (length >= sizeof seen - 1)
            length = 0;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    fwrite(seen, 1, length, stdout);
    if (WIFSIGNALED(status))
        printf("\nchild_signal: %d\n", WTERMSIG(status));
    else
        printf("\nchild_exit: %d\n", WEXITSTATUS(status));
    return 0;
}
