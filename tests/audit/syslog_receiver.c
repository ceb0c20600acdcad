/* A syslog receiver for the audit tests: binds a Unix datagram socket at
 * PATH (normally /dev/log, inside a private mount namespace) and appends each
 * record it receives, as one line, to OUTFILE, until it is killed. */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: syslog_receiver PATH OUTFILE\n");
        return 2;
    }
    const int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (sock < 0 || strlen(argv[1]) >= sizeof address.sun_path) {
        perror("socket");
        return 1;
    }
    strcpy(address.sun_path, argv[1]);
    unlink(argv[1]);
    if (bind(sock, (struct sockaddr *)&address, sizeof address) != 0) {
        perror("bind");
        return 1;
    }
    FILE *out = fopen(argv[2], "a");
    if (out == NULL) {
        perror("fopen");
        return 1;
    }
    char record[8192];
    for (;;) {
        const ssize_t length = recv(sock, record, sizeof record - 1, 0);
        if (length < 0)
            continue;
        record[length] = '\0';
        fprintf(out, "%s\n", record);
        fflush(out);
    }
}
