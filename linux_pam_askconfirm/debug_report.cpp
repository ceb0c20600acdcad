/*
 * Writes to standard error how a decision came about, in lines that begin with DEBUG and the
 * program's name. One function prints the two group lists of a row; the other takes the filled
 * Decision and prints the name's source, the login and table, then an outcome line whose form
 * depends on the reason. Results of the writes are dropped, so a failed write never alters the
 * decision.
 */
#include "debug_report.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "decision.h"

namespace tervanauth
{

namespace
{

// Where the program's name came from: a host author who defined prog_name
// without exporting it sees here that argv[0] named the program instead.
const char *naming_text(Naming naming)
{
    // There is no default label, so a compiler that checks switches can point out an enumerator
    // added later; the return below serves a value outside the listed ones.
    switch (naming) {
    case Naming::ProgName:
        return "prog_name, which the host exports";
    case Naming::Executable:
        return "the executable the kernel ran (secure-execution mode)";
    case Naming::CommandLine:
        return "argv[0]: the host exports no prog_name (one it defines without exporting it is "
               "not seen)";
    case Naming::NoName:
        return "none: no name could be had";
    case Naming::LinkedExecutable:
        return "none: the executable has a second hard link (secure-execution mode)";
    }
    return "?";
}

} // namespace

void report_lists(const char *programName, const AUTHINFO &row)
{
    (void)::dprintf(STDERR_FILENO,
                    "DEBUG: [%s] Groups granted access without prompt: %s\n"
                    "DEBUG: [%s] Groups granted access but prompted first:%s\n\n",
                    programName, row.nopromptgroups != nullptr ? row.nopromptgroups : "None",
                    programName, row.promptgroups != nullptr ? row.promptgroups : "None");
}

void report_decision(const Decision &decision, const char *login)
{
    const char *program = decision.program.data();
    (void)::dprintf(STDERR_FILENO, "DEBUG: [%s] name: %s\n", program, naming_text(decision.naming));
    // Whatever is neither Granted nor Caution prints as refused, so an unexpected verdict never
    // reads as access.
    const char *outcome = decision.verdict == Verdict::Granted   ? "granted"
                          : decision.verdict == Verdict::Caution ? "caution"
                                                                 : "refused";
    (void)::dprintf(STDERR_FILENO, "DEBUG: [%s] login: %s; table: %s%s\n", program, login,
                    decision.table != nullptr ? decision.table : "none",
                    decision.table == nullptr ? ""
                    : decision.remote_table   ? " (the remote table)"
                                              : "");
    // Reasons with a detail worth printing (an error number, a line, an item) write their own line
    // and return; the rest fall to the plain line at the end.
    switch (decision.reason) {
    case Reason::TableCannotOpen:
    case Reason::TableReadError:
        // %m, not strerror: the C library's own text, without its static buffer.
        errno = decision.error;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat" // %m is glibc's, and what it is wanted for
        (void)::dprintf(STDERR_FILENO, "DEBUG: [%s] %s: %s: %m\n", program, outcome,
                        reason_text(decision.reason));
#pragma GCC diagnostic pop
        return;
    case Reason::NoRow:
        if (decision.line != 0)
            (void)::dprintf(STDERR_FILENO,
                            "DEBUG: [%s] %s: no row: the lookup stopped at line %zu, which sorts "
                            "after the program\n",
                            program, outcome, decision.line);
        else
            (void)::dprintf(STDERR_FILENO, "DEBUG: [%s] %s: no row in the %zu lines of the table\n",
                            program, outcome, decision.lines);
        return;
    case Reason::NoPromptGroup:
    // The item is a view with no NUL to rely on, so its size goes along as the precision, which
    // printf takes as an int.
    case Reason::PromptGroup:
        (void)::dprintf(STDERR_FILENO, "DEBUG: [%s] %s: %s (item %.*s, line %zu)\n", program,
                        outcome, reason_text(decision.reason),
                        static_cast<int>(decision.matched_item.size()),
                        decision.matched_item.data(), decision.line);
        return;
    default:
        break;
    }
    (void)::dprintf(STDERR_FILENO, "DEBUG: [%s] %s: %s\n", program, outcome,
                    reason_text(decision.reason));
}

} // namespace tervanauth
