/*
 * Runs each PDF job in a child process of the helper program and hands back its standard output.
 * run() first waits for a place through takeTurn(), which counts running jobs in m_jobs under
 * m_mutex and waits on m_turnEnded. It then opens the PDF through its Source, and runHelper()
 * spawns the child with that PDF as standard input and reads the output under a deadline and a
 * size bound before reaping the child. pageCount() and renderPng() then check that output as well
 * as the exit status. stop() sets m_stopped, kills every pid in m_running and wakes all waiters,
 * so queued jobs give up and running ones see their output end.
 */
#include "PdfPages.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

// Passed to posix_spawn so the helper inherits the server's environment.
extern char** environ;

namespace devserver {

namespace {

// Bound on a rendered page read back from the helper; a larger output makes runHelper report the
// job as Failed.
constexpr std::size_t largestPng = 64 * 1024 * 1024;

} // namespace

PdfPages::PdfPages(std::filesystem::path helper, std::chrono::milliseconds timeLimit,
                   std::size_t jobsAtOnce)
    : m_helper(std::move(helper))
    , m_timeLimit(timeLimit)
    , m_jobsAtOnce(std::max<std::size_t>(1, jobsAtOnce)) {}

bool PdfPages::takeTurn() {
    std::unique_lock lock(m_mutex);
    // A place is waited for at most m_timeLimit, the bound one job has. The predicate also wakes
    // on stop, so queued callers leave at once instead of waiting out their time.
    const bool free = m_turnEnded.wait_for(lock, m_timeLimit,
                                           [this] { return m_stopped || m_jobs < m_jobsAtOnce; });
    if (!free || m_stopped)
        return false;
    // The count is raised under the same lock that saw it below the bound, so two waiters cannot
    // both take the last place.
    ++m_jobs;
    return true;
}

void PdfPages::endTurn() {
    {
        std::lock_guard lock(m_mutex);
        --m_jobs;
    }
    // Notified after the lock is released; one waiter is enough because exactly one place came
    // free.
    m_turnEnded.notify_one();
}

std::filesystem::path PdfPages::defaultHelper() {
    // Next to the running executable when it is the server itself, else where the build
    // put it (tests and benchmarks run the server inside their own executables).
    std::error_code error;
    // On Linux this link names the running binary; any error falls through to the path fixed at
    // build time.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto sibling = self.parent_path() / "quorvelle-devserver-pdf";
        if (std::filesystem::is_regular_file(sibling, error))
            return sibling;
    }
    return DEVSERVER_PDF_HELPER;
}

PdfPages::Result PdfPages::pageCount(const Source& pdf) {
    // The decimal count never needs 16 bytes, so a longer output is cut off as Failed by
    // runHelper.
    Result result = run(pdf, {"count"}, 16);
    if (result.outcome == Result::Outcome::Done) {
        const std::string& text = result.output;
        // Only 1 to 9 ASCII digits with a value of at least 1 pass, so stoi can neither throw nor
        // overflow. For example, "12" passes, while "", "0", "12\n" and "1234567890" all turn Done
        // into Failed.
        const bool number = !text.empty() && text.size() <= 9 &&
                            text.find_first_not_of("0123456789") == std::string::npos &&
                            std::stoi(text) >= 1;
        if (!number)
            result.outcome = Result::Outcome::Failed;
    }
    return result;
}

PdfPages::Result PdfPages::renderPng(const Source& pdf, int page) {
    Result result = run(pdf, {"render", std::to_string(page)}, largestPng);
    // Output must start with the four-byte PNG file signature, or the job is Failed.
    if (result.outcome == Result::Outcome::Done && !result.output.starts_with("\x89PNG"))
        result.outcome = Result::Outcome::Failed;
    return result;
}

void PdfPages::stop() {
    {
        std::lock_guard lock(m_mutex);
        // The flag is set under the lock that runHelper also holds while spawning, so no child can
        // start after this loop has run.
        m_stopped = true;
        // The jobs' threads see their output end and reap the children themselves.
        for (pid_t pid : m_running)
            ::kill(pid, SIGKILL);
    }
    // All waiters are woken, not one, so every queued takeTurn sees m_stopped and returns false.
    m_turnEnded.notify_all();
}

PdfPages::Result PdfPages::run(const Source& pdf, const std::vector<std::string>& arguments,
                               std::size_t largestOutput) {
    using Outcome = Result::Outcome;
    Result result;
    if (!takeTurn()) {
        std::lock_guard lock(m_mutex);
        // The flag is read again under the lock: a refusal caused by stop stays Failed, and only a
        // wait that ran out becomes Busy.
        if (!m_stopped)
            result.outcome = Outcome::Busy;
        return result;
    }
    // The turn ends once the child is reaped: until then its memory is still taken.
    struct Turn {
        PdfPages& pages;
        // The turn ends on every way out of run, including an exception from pdf() and the early
        // returns below.
        ~Turn() { pages.endTurn(); }
    } turn{*this};
    // The Source is called only after the turn is taken. The descriptor stays open until run
    // returns, which is after runHelper has reaped the child.
    const FileDescriptor input = pdf();
    if (!input.isValid())
        return result;
    return runHelper(input, arguments, largestOutput);
}

PdfPages::Result PdfPages::runHelper(const FileDescriptor& input,
                                     const std::vector<std::string>& arguments,
                                     std::size_t largestOutput) {
    using Outcome = Result::Outcome;
    using Clock = std::chrono::steady_clock;
    Result result;

    int pipeEnds[2];
    // O_CLOEXEC keeps both ends out of children spawned at the same time by other threads; the
    // dup2 below clears the flag on the child's standard output copy.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return result;
    FileDescriptor output(pipeEnds[0]);
    FileDescriptor childOutput(pipeEnds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childOutput.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Client sockets and document files of other threads stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    std::string program = m_helper.string();
    // argv points into these strings, so they must outlive posix_spawn. For a render job it reads
    // {helper path, "render", "3", nullptr}.
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    // The server blocks its stop signals in every thread; the child starts with none
    // blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    // The mask set above takes effect only with this flag.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    {
        // The spawn and the pid's registration happen under the lock that stop() holds while
        // killing. A job either sees m_stopped and never spawns, or its pid is in m_running when
        // stop() iterates.
        std::lock_guard lock(m_mutex);
        if (m_stopped) {
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
            return result;
        }
        const int spawned =
            posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0)
            return result;
        m_running.insert(pid);
    }
    // Drops the parent's write end, so read returns end-of-file once the child closes its output.
    childOutput.reset();

    // One deadline covers both the reading and the later non-blocking wait for exit.
    const auto deadline = Clock::now() + m_timeLimit;
    bool ended = false; // the child closed its output
    bool overran = false;
    char chunk[65536];
    while (!ended && !overran) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.outcome = Outcome::TimedOut;
            break;
        }
        pollfd watched{output.get(), POLLIN, 0};
        // duration_cast truncates, so one extra millisecond lets poll sleep past the deadline
        // instead of waking just short of it and looping.
        const int ready = ::poll(&watched, 1, int(left.count()) + 1);
        if (ready < 0 && errno != EINTR)
            break;
        // A timeout or an EINTR goes back round to recompute the time left.
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(output.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Zero means end-of-file; any other read error breaks with ended false, which discards
            // the result below.
            ended = got == 0;
            break;
        }
        if (result.output.size() + std::size_t(got) > largestOutput)
            overran = true;
        else
            result.output.append(chunk, std::size_t(got));
    }

    // The child may have closed its output without having exited yet.
    int status = 0;
    bool reaped = false;
    // Exit is only polled, every 2 ms, when the output ended in time; otherwise the child is
    // killed straight away.
    while (ended && !reaped && Clock::now() < deadline) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            reaped = true;
        else if (done < 0 && errno != EINTR)
            break;
        else
            ::usleep(2000);
    }
    {
        // Still registered, so the process id cannot have been reused: killing is safe.
        std::lock_guard lock(m_mutex);
        // Once erased, stop() no longer touches this pid; the child is killed here before it is
        // reaped, so the id still names it.
        m_running.erase(pid);
        if (!reaped)
            ::kill(pid, SIGKILL);
    }
    while (!reaped) {
        // A blocking wait after the kill. An error other than EINTR also ends the loop, so it
        // cannot spin.
        const pid_t done = ::waitpid(pid, &status, 0);
        if (done == pid || (done < 0 && errno != EINTR))
            reaped = true;
    }

    // A time-out keeps TimedOut with no output. A read that never hit end-of-file, an overrun, or
    // death by a signal gives a default Failed result. Exit 0 gives Done, exit 3 gives
    // NotReadable, and any other code gives Failed.
    if (result.outcome == Outcome::TimedOut)
        result.output.clear();
    else if (!ended || overran || !WIFEXITED(status))
        result = {};
    else if (WEXITSTATUS(status) == 0)
        result.outcome = Outcome::Done;
    else if (WEXITSTATUS(status) == 3)
        result = {Outcome::NotReadable, {}};
    else
        result = {};
    return result;
}

} // namespace devserver
