// Many transactions at once in one process: 16 threads, each on handles of its
// own through the real libpam, while another thread replaces and removes one
// of the tables. Every result is checked against the decision it must be.
#include <gtest/gtest.h>

#include <security/pam_appl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
char *prog_name = nullptr; // exported: the module names the program from it
}

namespace
{

namespace fs = std::filesystem;

// Caution means granted after exactly one question. Other takes in whatever fits none of the rest,
// such as a failed start, two prompts or an unexpected PAM code.
enum class Outcome { Granted, Caution, Refused, Other };

struct Conversation {
    int prompts = 0;
};

// PAM conversation callback that says "y" to echoed prompts and counts them, so the caller can
// tell a silent grant from a confirmed one. The data pointer is the Conversation of the one
// transaction, so the count needs no lock.
int answer_yes(int count, const pam_message **messages, pam_response **responses, void *data)
{
    auto *conversation = static_cast<Conversation *>(data);
    // The replies come from calloc because the receiver releases them with free. Zeroing leaves
    // resp null for message styles that get no answer.
    auto *replies =
        static_cast<pam_response *>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (replies == nullptr)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON) {
            ++conversation->prompts;
            replies[i].resp = strdup("y");
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

// Runs one whole PAM transaction and reduces it to an Outcome. Handle and conversation are local,
// so concurrent calls share only the files under confdir and whatever the libraries keep for the
// process.
Outcome transaction(const std::string &confdir, const char *service, const char *user)
{
    Conversation conversation;
    const pam_conv conv{answer_yes, &conversation};
    pam_handle_t *pamh = nullptr;
    if (pam_start_confdir(service, user, &conv, confdir.c_str(), &pamh) != PAM_SUCCESS)
        return Outcome::Other;
    const int result = pam_authenticate(pamh, 0);
    pam_end(pamh, result);
    if (result == PAM_SUCCESS)
        return conversation.prompts == 0   ? Outcome::Granted
               : conversation.prompts == 1 ? Outcome::Caution
                                           : Outcome::Other;
    // A refusal counts only if nothing was asked first: PAM_AUTH_ERR after one prompt is Other.
    return result == PAM_AUTH_ERR && conversation.prompts == 0 ? Outcome::Refused : Outcome::Other;
}

void write_file(const fs::path &path, const std::string &text)
{
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the function returns. Opening truncates first, so a concurrent reader may find the
    // file empty or partly written.
    std::ofstream(path, std::ios::trunc) << text;
}

// An expected value of Other marks the changing table, where either Granted or Refused is right.
struct Case {
    const char *service;
    const char *user;
    Outcome expected;
};

TEST(StressTest, ConcurrentTransactionsDecideAsAlone)
{
    // prog_name is a plain char pointer, so it gets a writable array, static so that it stays
    // valid after the test returns. It is set before the first transaction and not changed while
    // threads run.
    static char name[] = "stress";
    prog_name = name;

    // mkdtemp fills in the X characters in place, so dir is taken from pattern only afterwards.
    std::string pattern = (fs::temp_directory_path() / "tervanstress.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    write_file(dir / "a.tab",
               "# operators at once\nstress\tNOPROMPTGROUPS=operators\tPROMPTGROUPS=engineers\n");
    write_file(dir / "b.tab", "stress\tNOPROMPTGROUPS=engineers\tPROMPTGROUPS=2000\n");
    write_file(dir / "c.tab", "stress\tNOPROMPTGROUPS=operators\n");
    for (const char *table : {"a", "b", "c"})
        write_file(dir / (std::string("stress-") + table),
                   "auth required " TERVAN_MODULE_PATH " " +
                       (dir / (std::string(table) + ".tab")).string() + "\n");

    // Service c's table changes under the transactions: replaced whole,
    // rewritten in place, removed. Alice is granted or refused, never asked.
    const std::vector<Case> cases = {
        {"stress-a", "alice", Outcome::Granted}, {"stress-a", "bob", Outcome::Caution},
        {"stress-b", "alice", Outcome::Caution}, {"stress-b", "bob", Outcome::Granted},
        {"stress-a", "dave", Outcome::Granted},  {"stress-b", "dave", Outcome::Granted},
        {"stress-c", "alice", Outcome::Other},   {"stress-a", "carol", Outcome::Refused},
    };
    // nss_wrapper reads its files on the first lookup, and that first read is
    // not safe to race: make it before the threads start.
    ASSERT_EQ(transaction(dir.string(), "stress-a", "alice"), Outcome::Granted);

    std::atomic<bool> running{true};
    std::thread changer([&] {
        for (unsigned round = 0; running; ++round) {
            const fs::path table = dir / "c.tab";
            switch (round % 3) {
            case 0:
                // Writing beside the table and renaming over it lets a reader open either the old
                // file or the complete new one. It also brings the table back after a removal
                // round.
                write_file(dir / "c.new", "# replaced\nstress\tNOPROMPTGROUPS=2000,operators\n");
                fs::rename(dir / "c.new", table);
                break;
            case 1:
                write_file(table, "stress\tNOPROMPTGROUPS=operators\n");
                break;
            default:
                fs::remove(table);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    const char *configured = std::getenv("TERVAN_STRESS_TRANSACTIONS");
    // Text that isn't a number gives 0, so no transaction runs and the grant check at the end
    // fails.
    const int per_thread = configured != nullptr ? std::atoi(configured) : 2000;
    constexpr int kThreads = 16;
    // Each thread writes only its own slot in these two vectors, which are sized beforehand and
    // never resized, so no lock is needed. The main thread reads them after the joins.
    std::vector<std::vector<std::string>> failures(kThreads);
    std::vector<int> changing_grants(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                // Adding t staggers the threads: thread 3 starts at case 3, thread 11 too, since
                // 11 % 8 is 3. With 2000 passes each thread runs each of the 8 cases 250 times.
                const Case &c = cases[static_cast<std::size_t>(i + t) % cases.size()];
                const Outcome got = transaction(dir.string(), c.service, c.user);
                if (c.expected == Outcome::Other) { // the changing table
                    if (got == Outcome::Granted)
                        ++changing_grants[static_cast<std::size_t>(t)];
                    else if (got != Outcome::Refused)
                        failures[static_cast<std::size_t>(t)].push_back(
                            "changing table asked or failed");
                } else if (got != c.expected) {
                    failures[static_cast<std::size_t>(t)].push_back(
                        std::string(c.service) + " " + c.user + ": outcome " +
                        std::to_string(static_cast<int>(got)));
                }
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    // Cleared only after the workers are joined, so the table keeps changing as long as they run.
    // The changer must be joined before the directory is removed, or it could still write there.
    running = false;
    changer.join();
    fs::remove_all(dir);

    int grants = 0;
    for (int t = 0; t < kThreads; ++t) {
        // front() is safe on an empty list here because gtest evaluates the streamed message only
        // when the expectation fails.
        EXPECT_TRUE(failures[static_cast<std::size_t>(t)].empty())
            << "thread " << t << ": " << failures[static_cast<std::size_t>(t)].size()
            << " wrong results, first: " << failures[static_cast<std::size_t>(t)].front();
        grants += changing_grants[static_cast<std::size_t>(t)];
    }
    EXPECT_GT(grants, 0) << "the changing table never granted: the test did not exercise it";
    std::printf("%d threads x %d transactions; changing table granted %d times\n", kThreads,
                per_thread, grants);
}

} // namespace
