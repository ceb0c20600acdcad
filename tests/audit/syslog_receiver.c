/* A syslog receiver for the audit tests: binds a Unix socket at PATH
 * (normally /dev/log, inside a private mount namespace) and appends each
 * record it receives, as one line, to OUTFILE, until it is killed. The socket
 * is a datagram one, as syslog daemons and journald listen on (a datagram
 * holding a NUL is written with " [NUL inside]" after it), or with
 * "stream" a stream one, as syslog-ng's unix-stream, where each record ends
 * at a NUL (a record left without one when the sender closes is written with
 * " [no NUL]" after it). */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static void receive_datagrams(int sock, FILE *out)
{
    char record[8192];
    for (;;) {
        const ssize_t length = recv(sock, record, sizeof record - 1, 0);
        if (length < 0)
            continue;
        record[length] = '\0';
        /* A datagram is the record whole: a NUL in it is a byte the sender
         * should not have sent. */
        fprintf(out, "%s%s\n", record,
                memchr(record, '\0', (size_t)length) != NULL ? " [NUL inside]" : "");
        fflush(out);
    }
}

static void receive_streams(int sock, FILE *out)
{
    char record[8192];
    for (;;) {
        const int peer = accept(sock, NULL, NULL);
        if (peer < 0)
            continue;
        size_t held = 0;
        ssize_t got;
        while ((got = read(peer, record + held, sizeof record - 1 - held)) > 0) {
            held += (size_t)got;
            char *end;
            while ((end = memchr(record, '\0', held)) != NULL) {
                fprintf(out, "%s\n", record);
                held -= (size_t)(end + 1 - record);
                memmove(record, end + 1, held);
            }
            if (held == sizeof record - 1)
                break;
        }
        if (held > 0) {
            record[held] = '\0';
            fprintf(out, "%s [no NUL]\n", record);
        }
        fflush(out);
        close(peer);
    }
}

int main(int argc, char **argv)
{
    const int stream = argc == 4 && strcmp(argv[3], "stream") == 0;
    if (argc != 3 && !stream) {
        fprintf(stderr, "usage: syslog_receiver PATH OUTFILE [stream]\n");
        return 2;
    }
    const int sock = socket(AF_UNIX, stream ? SOCK_STREAM : SOCK_DGRAM, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (sock < 0 || strlen(argv[1]) >= sizeof address.sun_path) {
        perror("socket");
        return 1;
    }
    strcpy(address.sun_path, argv[1]);
    unlink(argv[1]);
    if (bind(sock, (struct sockaddr *)&address, sizeof address) != 0 ||
        (stream && listen(sock, 8) != 0)) {
        perror("bind");
        return 1;
    }
    FILE *out = fopen(argv[2], "a");
    if (out == NULL) {
        perror("fopen");
        return 1;
    }
    if (stream)
        receive_streams(sock, out);
    else
        receive_datagrams(sock, out);
    return 1;
}
