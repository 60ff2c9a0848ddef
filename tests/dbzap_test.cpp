// dbzap: the question and result lines with redirected output (exact bytes)
// and on a pseudo-terminal (single keys, no echo, Ctrl-C a key, typed-ahead
// keys kept, the line cleared, the terminal given back, also while stopped as
// a job, single keys again once continued), the zapped files,
// the end of the input, and a failed zap.
#include "fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <pty.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char CLEAR[] = "\033[K";

// The table as a zap and its close leave it: the header alone, count 0, dated.
std::string zapped(const TableLayout &layout, const struct tm &day)
{
    return rewritten_as(layout, {}, &day).bytes();
}

TableLayout a_table()
{
    TableLayout t = people_table();
    t.trailer = "\x1a";
    return t;
}

TableLayout b_table()
{
    TableLayout t = table_of({{"CODE", 'C', 4}});
    t.add({"X1"}).add({"X2"});
    return t;
}

// Puts a.dbf and b.dbf into dir.
void put_tables(const TempDir &dir)
{
    dir.put("a.dbf", a_table());
    dir.put("b.dbf", b_table());
}

// a.dbf and b.dbf are zapped (dated on one of the days given) or untouched.
void expect_tables(const TempDir &dir, const std::set<std::string> &zapped_names, const struct tm &before,
                   const struct tm &after)
{
    for (const auto &[name, layout] : std::map<std::string, TableLayout>{{"a.dbf", a_table()}, {"b.dbf", b_table()}}) {
        SCOPED_TRACE(name);
        std::string bytes = read_file(dir.file(name));
        if (!zapped_names.count(name)) {
            EXPECT_EQ(bytes, layout.bytes());
        } else if (bytes != zapped(layout, before)) {
            EXPECT_EQ(bytes, zapped(layout, after));
        }
    }
    EXPECT_EQ(std::filesystem::directory_entry(dir.file("TMP1.$$$")).exists(), false);
}

struct ZapRow {
    ProgramCase run;
    std::set<std::string> zapped;
};

TEST(Dbzap, RedirectedOutputGetsExactlyTheQuestionAndResultLines)
{
    const ZapRow rows[] = {
        {{"y", {"a.dbf"}, "Zap a.dbf ? [y/n] y\ra.dbf zapped.\n", "", 0, {}, "y"}, {"a.dbf"}},
        {{"upper case and ignored keys", {"a.dbf", "b.dbf"},
          "Zap a.dbf ? [y/n] y\ra.dbf zapped.\nZap b.dbf ? [y/n] n\rb.dbf not zapped.\n", "", 0, {},
          "\r\n \x03\x1bxY?qN"},
         {"a.dbf"}},
        {{"n to all", {"a.dbf", "b.dbf"},
          "Zap a.dbf ? [y/n] n\ra.dbf not zapped.\nZap b.dbf ? [y/n] n\rb.dbf not zapped.\n", "", 0, {}, "nn"},
         {}},
        {{"input ends: n from there on", {"a.dbf", "b.dbf"},
          "Zap a.dbf ? [y/n] y\ra.dbf zapped.\nZap b.dbf ? [y/n] n\rb.dbf not zapped.\n", "", 0, {}, "xy"},
         {"a.dbf"}},
        {{"no input at all", {"a.dbf"}, "Zap a.dbf ? [y/n] n\ra.dbf not zapped.\n", "", 0}, {}},
        {{"silent", {"-s", "a.dbf", "b.dbf"}, "", "", 0}, {"a.dbf", "b.dbf"}},
        {{"silent after the names", {"a.dbf", "b.dbf", "-s"}, "", "", 0}, {"a.dbf", "b.dbf"}},
        {{"one name twice", {"a.dbf", "a.dbf"},
          "Zap a.dbf ? [y/n] y\ra.dbf zapped.\nZap a.dbf ? [y/n] y\ra.dbf zapped.\n", "", 0, {}, "yy"},
         {"a.dbf"}},
        {{"one table opens", {"missing.dbf", "a.dbf"}, "Zap a.dbf ? [y/n] y\ra.dbf zapped.\n",
          "dbzap: cannot open `missing.dbf'\n", 0, {}, "y"},
         {"a.dbf"}},
        {{"none opens", {"missing.dbf", "other.dbf"}, "",
          "dbzap: cannot open `missing.dbf'\ndbzap: cannot open `other.dbf'\n", 3, {}, "yy"},
         {}},
        {{"bad option", {"-x", "a.dbf"}, "", "dbzap: unknown option\n", 2, {}, "y"}, {}},
        {{"a table that cannot be read", {"-s", "a.dbf", "b.dbf"}, "",
          "dbzap: cannot zap `a.dbf': cannot read the table: Input/output error\n", 5, {"DBTOOLS_FAULT=fread:0"}},
         {"b.dbf"}},
    };
    for (const ZapRow &row : rows) {
        SCOPED_TRACE(row.run.name);
        TempDir dir;
        put_tables(dir);
        struct tm before = local_today();
        expect_case("dbzap", row.run, dir.path);
        expect_tables(dir, row.zapped, before, local_today());
    }
}

TEST(Dbzap, FailedZapIsReportedAndTheTableKept)
{
    int error = 0;
    std::string cwd = unwritable_directory(&error);
    if (cwd.empty())
        GTEST_SKIP() << "no directory that cannot be written";
    TempDir dir;
    put_tables(dir);
    std::string a = dir.file("a.dbf"), b = dir.file("b.dbf");
    std::string reason =
        "dbzap: cannot zap `" + a + "': cannot create TMP1.$$$ in the current directory: " + strerror(error) + "\n";
    RunOptions options;
    options.cwd = cwd;
    options.stdin_data = "yn";
    RunResult r = run_program("dbzap", {a, b}, options);
    EXPECT_EQ(r.out, "Zap " + a + " ? [y/n] y\r" + a + " not zapped.\n" +
                     "Zap " + b + " ? [y/n] n\r" + b + " not zapped.\n");
    EXPECT_EQ(r.err, reason);
    EXPECT_EQ(r.status, 5);
    r = run_program("dbzap", {"-s", a}, options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, reason);
    EXPECT_EQ(r.status, 5);
    expect_tables(dir, {}, local_today(), local_today());
}

// dbzap on a pseudo-terminal of its own, as its controlling terminal.
class OnTerminal : public testing::Test {
protected:
    TempDir dir;
    int master = -1, slave = -1;
    pid_t pid = -1;
    std::string output;
    struct termios settings_before {};

    void SetUp() override
    {
        put_tables(dir);
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave, &settings_before), 0);
    }
    void TearDown() override
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(master);
        close(slave);
    }

    void type(const std::string &keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }

    // Reads what the terminal shows; false when nothing came for a long while.
    bool read_some(int wait_ms)
    {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return false;
        output.append(buf, size_t(n));
        return true;
    }

    // Waits until the terminal has shown text after the first `from` bytes.
    void wait_for(const std::string &text, size_t from = 0)
    {
        constexpr int LONG_WHILE_MS = 20000;
        while (output.find(text, from) == std::string::npos)
            ASSERT_TRUE(read_some(LONG_WHILE_MS)) << "terminal showed: " << testing::PrintToString(output);
    }

    void start(const std::vector<std::string> &args)
    {
        Launch launch("dbzap", args);
        pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            for (int fd : {0, 1, 2})
                dup2(slave, fd);
            close(master);
            close(slave);
            if (chdir(dir.path.c_str()) != 0)
                _exit(126);
            execve(launch.path.c_str(), launch.argv.data(), launch.envp.data());
            _exit(127);
        }
    }

    // Waits for the end of the program and the last of its output; its wait
    // status. A program still waiting after a long while is killed.
    int finish()
    {
        int status = 0;
        constexpr int STILL_RUNNING_POLL_MS = 20;
        constexpr int LONG_WHILE_POLLS = 1000;
        for (int polls = 0; waitpid(pid, &status, WNOHANG) == 0; polls++) {
            if (polls == LONG_WHILE_POLLS) {
                ADD_FAILURE() << "dbzap still waits; terminal showed: " << testing::PrintToString(output);
                kill(pid, SIGKILL);
            }
            read_some(STILL_RUNNING_POLL_MS);
        }
        while (read_some(0))
            ;
        pid = -1;
        return status;
    }

    // Waits until dbzap has put the terminal into single-key mode.
    void wait_for_single_key_mode()
    {
        constexpr int LONG_WHILE_POLLS = 20000;   // of a millisecond each
        struct termios now {};
        for (int polls = 0; polls < LONG_WHILE_POLLS; polls++) {
            ASSERT_EQ(tcgetattr(slave, &now), 0);
            if ((now.c_lflag & (ICANON | ECHO | ISIG)) == 0)
                return;
            struct timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
        }
        ADD_FAILURE() << "the terminal is not in single-key mode";
    }

    void expect_settings_given_back()
    {
        struct termios now {};
        ASSERT_EQ(tcgetattr(slave, &now), 0);
        EXPECT_EQ(now.c_lflag, settings_before.c_lflag);
        EXPECT_EQ(now.c_iflag, settings_before.c_iflag);
        EXPECT_EQ(now.c_cc[VMIN], settings_before.c_cc[VMIN]);
    }
};

TEST_F(OnTerminal, SingleKeysWithoutEchoCtrlCIgnoredLineCleared)
{
    struct tm before = local_today();
    start({"a.dbf", "b.dbf"});
    wait_for("Zap a.dbf ? [y/n] ");
    type("\x03x \r\x1bY");
    wait_for("Zap b.dbf ? [y/n] ");
    type("N");
    int status = finish();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(output, std::string("Zap a.dbf ? [y/n] y\ra.dbf zapped.") + CLEAR + "\r\n" +
                          "Zap b.dbf ? [y/n] n\rb.dbf not zapped." + CLEAR + "\r\n");
    expect_settings_given_back();
    expect_tables(dir, {"a.dbf"}, before, local_today());
}

TEST_F(OnTerminal, KeysTypedAheadAnswerTheQuestionsInTurn)
{
    type("ny");
    wait_for("ny");  // the terminal's own echo, before dbzap runs
    struct tm before = local_today();
    start({"a.dbf", "b.dbf"});
    int status = finish();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(output, std::string("nyZap a.dbf ? [y/n] n\ra.dbf not zapped.") + CLEAR + "\r\n" +
                          "Zap b.dbf ? [y/n] y\rb.dbf zapped." + CLEAR + "\r\n");
    expect_settings_given_back();
    expect_tables(dir, {"b.dbf"}, before, local_today());
}

TEST_F(OnTerminal, NameMovedWhileTheQuestionWaitsNothingIsZapped)
{
    dir.put("2023.dbf", a_table());
    dir.put("2024.dbf", b_table());
    std::filesystem::create_symlink("2023.dbf", dir.file("cur.dbf"));
    start({"cur.dbf"});
    wait_for("Zap cur.dbf ? [y/n] ");
    std::filesystem::create_symlink("2024.dbf", dir.file("new-link"));
    std::filesystem::rename(dir.file("new-link"), dir.file("cur.dbf"));
    type("y");
    int status = finish();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_EQ(output, std::string("Zap cur.dbf ? [y/n] y\rcur.dbf not zapped.") + CLEAR + "\r\n" +
                          "dbzap: cannot zap `cur.dbf': its name now leads to another file\r\n");
    EXPECT_EQ(read_file(dir.file("2023.dbf")), a_table().bytes());
    EXPECT_EQ(read_file(dir.file("2024.dbf")), b_table().bytes());
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("cur.dbf")), "2024.dbf");
    expect_tables(dir, {}, local_today(), local_today());
}

// dbzap as a job of a small shell of its own, which keeps the terminal as
// its controlling terminal: the job's process group is not orphaned, so that
// SIGTSTP, SIGTTIN and SIGTTOU stop it, as they stop a job of a user's shell.
// The shell does what the test asks, one command at a time.
class AsAJob : public OnTerminal {
protected:
    pid_t shell = -1;
    int to_shell = -1, from_shell = -1;
    static constexpr char WAIT = 'w';         // waits for the job to stop or end; sends its wait status
    static constexpr char FOREGROUND = 'f';   // gives the job the terminal and continues it, as fg does
    static constexpr char BACKGROUND = 'b';   // takes the terminal back, as a shell does when a job stops

    void TearDown() override
    {
        end_job();
        OnTerminal::TearDown();
    }

    // Ends the job and its shell, if they still run.
    void end_job()
    {
        if (pid > 0)
            kill(pid, SIGKILL);
        if (shell > 0) {
            close(to_shell);
            close(from_shell);
            kill(shell, SIGKILL);
            waitpid(shell, nullptr, 0);
        }
        pid = shell = -1;
    }

    // The shell's side: its job's process id, then one wait status per WAIT.
    [[noreturn]] static void run_shell(int slave, int commands, int replies, bool background, const Launch &launch,
                                       const std::string &cwd, bool ttou_ignored)
    {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        signal(SIGTTOU, SIG_IGN);   // a shell sets the terminal's foreground from the background too
        pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            if (!background)
                tcsetpgrp(slave, getpid());
            signal(SIGTTOU, ttou_ignored ? SIG_IGN : SIG_DFL);
            for (int fd : {0, 1, 2})
                dup2(slave, fd);
            if (chdir(cwd.c_str()) != 0)
                _exit(126);
            execve(launch.path.c_str(), launch.argv.data(), launch.envp.data());
            _exit(127);
        }
        setpgid(job, job);
        if (!background)
            tcsetpgrp(slave, job);
        if (write(replies, &job, sizeof job) != sizeof job)
            _exit(1);
        char command;
        while (read(commands, &command, 1) == 1) {
            if (command == FOREGROUND) {
                tcsetpgrp(slave, job);
                kill(job, SIGCONT);
            } else if (command == BACKGROUND) {
                tcsetpgrp(slave, getpgrp());
            } else {
                int status = 0;
                if (waitpid(job, &status, WUNTRACED) != job || write(replies, &status, sizeof status) != sizeof status)
                    _exit(1);
            }
        }
        _exit(0);
    }

    void start_job(const std::vector<std::string> &args, bool background = false, bool ttou_ignored = false)
    {
        Launch launch("dbzap", args);
        int commands[2], replies[2];
        ASSERT_EQ(pipe(commands), 0);
        ASSERT_EQ(pipe(replies), 0);
        shell = fork();
        if (shell == 0) {
            close(master);
            close(commands[1]);
            close(replies[0]);
            run_shell(slave, commands[0], replies[1], background, launch, dir.path, ttou_ignored);
        }
        close(commands[0]);
        close(replies[1]);
        to_shell = commands[1];
        from_shell = replies[0];
        ASSERT_EQ(read(from_shell, &pid, sizeof pid), ssize_t(sizeof pid));
    }

    void tell(char command) { ASSERT_EQ(write(to_shell, &command, 1), 1); }

    // The job's next wait status: stopped or ended.
    int next_status()
    {
        tell(WAIT);
        constexpr int LONG_WHILE_MS = 20000;
        struct pollfd p = {from_shell, POLLIN, 0};
        int status = -1;
        if (poll(&p, 1, LONG_WHILE_MS) != 1 || read(from_shell, &status, sizeof status) != ssize_t(sizeof status))
            ADD_FAILURE() << "dbzap neither stopped nor ended; terminal showed: " << testing::PrintToString(output);
        return status;
    }

    // Waits for the job to stop, with the signal that stopped it.
    void expect_stopped(int sig)
    {
        int status = next_status();
        ASSERT_TRUE(WIFSTOPPED(status)) << status;
        EXPECT_EQ(WSTOPSIG(status), sig);
    }

    // Waits for the end of the job and the last of its output; its wait status.
    int finish_job()
    {
        int status = next_status();
        while (read_some(0))
            ;
        pid = -1;
        return status;
    }
};

// Stopped at the question and continued, as by Ctrl-Z (or a stop it cannot
// see coming) and fg: while it is stopped the terminal is the user's, as a
// shell then sets it; continued, dbzap takes single keys again, Ctrl-C and
// Ctrl-Z among them. A stop at each question, so also a second one after a first.
TEST_F(AsAJob, StoppedAndContinuedSingleKeysAgain)
{
    struct Row { const char *name; int stop; bool shell_resets; };
    const Row rows[] = {
        {"SIGTSTP", SIGTSTP, false},
        {"SIGTSTP, the shell setting the terminal while stopped", SIGTSTP, true},
        {"SIGSTOP, the shell setting the terminal while stopped", SIGSTOP, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        end_job();
        put_tables(dir);
        output.clear();
        struct tm before = local_today();
        start_job({"a.dbf", "b.dbf"});
        const char *questions[] = {"Zap a.dbf ? [y/n] ", "Zap b.dbf ? [y/n] "};
        const char *answers[] = {"\x03\x1ay", "n"};   // Ctrl-C and Ctrl-Z are keys
        for (int q = 0; q < 2; q++) {
            wait_for(questions[q]);
            wait_for_single_key_mode();
            kill(pid, r.stop);
            expect_stopped(r.stop);
            if (r.stop == SIGTSTP)
                expect_settings_given_back();
            tell(BACKGROUND);
            if (r.shell_resets) {
                ASSERT_EQ(tcsetattr(slave, TCSANOW, &settings_before), 0);
            }
            tell(FOREGROUND);
            wait_for_single_key_mode();
            type(answers[q]);
        }
        int status = finish_job();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(output, std::string("Zap a.dbf ? [y/n] y\ra.dbf zapped.") + CLEAR + "\r\n" +
                              "Zap b.dbf ? [y/n] n\rb.dbf not zapped." + CLEAR + "\r\n");
        expect_settings_given_back();
        expect_tables(dir, {"a.dbf"}, before, local_today());
    }
}

// Started in the background (with SIGTTOU ignored, so that nothing stops it
// from setting the terminal), dbzap leaves the terminal to the shell: it
// asks, stops as it reads, and takes single keys once brought to the foreground.
TEST_F(AsAJob, InTheBackgroundTheTerminalIsLeftAlone)
{
    start_job({"a.dbf"}, true, true);
    wait_for("Zap a.dbf ? [y/n] ");
    expect_stopped(SIGTTIN);
    expect_settings_given_back();
    tell(FOREGROUND);
    wait_for_single_key_mode();
    type("y");
    int status = finish_job();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(output, std::string("Zap a.dbf ? [y/n] y\ra.dbf zapped.") + CLEAR + "\r\n");
    expect_settings_given_back();
}

TEST_F(OnTerminal, TerminatedAtTheQuestionTheTerminalIsGivenBack)
{
    start({"a.dbf"});
    wait_for("Zap a.dbf ? [y/n] ");
    kill(pid, SIGTERM);
    int status = finish();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    expect_settings_given_back();
    expect_tables(dir, {}, local_today(), local_today());
}

} // namespace
