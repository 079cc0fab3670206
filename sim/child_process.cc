#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "standard_streams.h"

extern char** environ;

namespace fmxsim {

namespace {

using Clock = std::chrono::steady_clock;

// What fmxsim was started with, for COMMAND to start with the same.
sigset_t original_mask;
sigset_t originally_ignored;

// The signals the wait takes with sigtimedwait(); blocked in every thread.
sigset_t waited_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, s);
    return set;
}

std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const auto& [name, value] : changes)
            replaced = replaced || text.starts_with(name + "=");
        if (!replaced) entries.push_back(text);
    }
    for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// The program's path: the name itself when it has a slash, else the first
// executable file of that name in PATH.
std::string find_program(const std::string& name, int& error) {
    error = 0;
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    error = ENOENT;
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            error = 0;
            return candidate;
        }
        if (errno == EACCES) error = EACCES;
        start = end + 1;
    }
    return {};
}

// The step of the child's start that failed, reported through a pipe.
enum class Step : int { exec, unshare, make_private, bind_var, bind_run };
struct StartReport {
    Step step;
    int error;
};

struct ServerRootPaths {
    std::string var;
    std::string run;
};

// "/proc/self/fd/N" into `out`, without allocating (the child of a fork).
void fd_path(int fd, char (&out)[32]) {
    static constexpr char kPrefix[] = "/proc/self/fd/";
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + fd % 10);
        fd /= 10;
    } while (fd > 0 && n < 11);
    size_t at = 0;
    for (const char c : std::string_view(kPrefix)) out[at++] = c;
    while (n > 0) out[at++] = digits[--n];
    out[at] = '\0';
}

// In the child, before exec: only async-signal-safe calls.
// The server's var/ and run/ are opened before the first mount: once its var/
// stands over /var, a path of its run/ under /var (a server root in /var/tmp)
// would lead elsewhere. They are opened in the new namespace, as a bind mount
// takes its source from the namespace it is made in.
Step enter_server_root(const ServerRootPaths& paths) {
    if (::unshare(CLONE_NEWNS) != 0) return Step::unshare;
    // Nothing mounted here may show in the namespace fmxsim came from.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Step::make_private;
    const int var_fd = ::open(paths.var.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (var_fd < 0) return Step::bind_var;
    const int run_fd = ::open(paths.run.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (run_fd < 0) return Step::bind_run;
    char var_source[32];
    char run_source[32];
    fd_path(var_fd, var_source);
    fd_path(run_fd, run_source);
    if (::mount(var_source, "/var", nullptr, MS_BIND | MS_REC, nullptr) != 0) return Step::bind_var;
    if (::mount(run_source, "/run", nullptr, MS_BIND | MS_REC, nullptr) != 0) return Step::bind_run;
    ::close(var_fd);
    ::close(run_fd);
    return Step::exec;
}

void restore_signals_in_child() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int s = 1; s < NSIG; ++s) {
        if (s == SIGKILL || s == SIGSTOP) continue;
        action.sa_handler = sigismember(&originally_ignored, s) == 1 ? SIG_IGN : SIG_DFL;
        ::sigaction(s, &action, nullptr);  // fails harmlessly for the C library's own signals
    }
    ::sigprocmask(SIG_SETMASK, &original_mask, nullptr);
}

// Starts the program and tells whether it started: the child writes the step
// that failed and its errno into a pipe that closes by itself on exec().
// (posix_spawn reports exec failures only where vfork is real, which
// qemu-user's is not, and cannot enter a mount namespace.)
pid_t start_child(const std::string& program, char* const* argv, char* const* envp,
                  const ServerRootPaths* root, int keep_alive, StartReport& report) {
    report = {Step::exec, 0};
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        report.error = errno;
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        restore_signals_in_child();
        if (keep_alive >= 0) ::fcntl(keep_alive, F_SETFD, 0);  // inherited by all of COMMAND
        StartReport failure{Step::exec, 0};
        if (root != nullptr) failure.step = enter_server_root(*root);
        if (failure.step == Step::exec) ::execve(program.c_str(), argv, envp);
        failure.error = errno;
        [[maybe_unused]] const ssize_t ignored = ::write(pipe_ends[1], &failure, sizeof(failure));
        ::_exit(kCommandNotStarted);
    }
    ::close(pipe_ends[1]);
    if (pid < 0) report.error = errno;
    if (pid > 0) {
        StartReport received{};
        ssize_t n;
        while ((n = ::read(pipe_ends[0], &received, sizeof(received))) < 0 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(sizeof(received))) report = received;
    }
    ::close(pipe_ends[0]);
    return pid;
}

std::string start_error_text(const std::string& program, const StartReport& report) {
    const std::string reason = std::strerror(report.error);
    switch (report.step) {
        case Step::exec:
            break;
        case Step::unshare:
            return "--root: cannot make a private mount namespace: " + reason +
                   " (--root needs root, or CAP_SYS_ADMIN)";
        case Step::make_private:
            return "--root: cannot make the mounts private: " + reason;
        case Step::bind_var:
            return "--root: cannot mount the server's var/ over /var: " + reason;
        case Step::bind_run:
            return "--root: cannot mount the server's run/ over /run: " + reason;
    }
    return "cannot run " + program + ": " + reason;
}

int exit_status_of(int status) {
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// The IDs of the processes in /proc, this one left out.
std::vector<pid_t> other_processes() {
    std::vector<pid_t> result;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return result;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && *end == '\0' && pid != self) result.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return result;
}

// The parent of process `pid`, or none when it has ended.
std::optional<pid_t> parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // "pid (name) state ppid ...": the name may hold anything, so read
    // from its closing parenthesis on.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2) return std::nullopt;
    return static_cast<pid_t>(parent);
}

// Whether process `pid` has a descriptor open on the file `target` names (as
// its /proc/PID/fd links read, e.g. "pipe:[1234]").
bool holds(pid_t pid, std::string_view target) {
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) return false;
    bool found = false;
    while (const dirent* fd = ::readdir(fds)) {
        char link[64];
        const ssize_t n = ::readlinkat(::dirfd(fds), fd->d_name, link, sizeof(link) - 1);
        if (n > 0 && std::string_view(link, static_cast<size_t>(n)) == target) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

// The processes whose parent is this one: COMMAND and the descendants it left
// behind, which the subreaper has adopted.
std::vector<pid_t> children() {
    std::vector<pid_t> result;
    const pid_t self = ::getpid();
    for (const pid_t pid : other_processes()) {
        if (parent_of(pid) == self) result.push_back(pid);
    }
    return result;
}

void signal_children(int signal_number) {
    for (pid_t pid : children()) ::kill(pid, signal_number);
}

timespec to_timespec(Clock::duration duration) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::max(duration, Clock::duration::zero()))
                        .count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// The processes other than this one that hold the pipe whose read end is
// `read_end`: COMMAND and what it left behind, where no subreaper adopts them.
std::vector<pid_t> holders_of(int read_end) {
    std::vector<pid_t> result;
    struct stat pipe_status {};
    if (read_end < 0 || ::fstat(read_end, &pipe_status) != 0) return result;
    const std::string pipe_name = "pipe:[" + std::to_string(pipe_status.st_ino) + "]";
    for (const pid_t pid : other_processes()) {
        if (holds(pid, pipe_name)) result.push_back(pid);
    }
    return result;
}

// Whether a process still holds the write end of the keep-alive pipe.
bool held_open(int read_end) {
    if (read_end < 0) return false;
    pollfd ready{read_end, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return true;
    char byte;
    return ::read(read_end, &byte, 1) != 0;
}

// Waits until COMMAND and every descendant it left have ended: the children
// this subreaper adopts, or, where the subreaper cannot be had (qemu-user),
// the holders of the keep-alive pipe.
int wait_for_all(pid_t command, int keep_alive, std::chrono::milliseconds grace) {
    const sigset_t waited = waited_signals();
    int command_status = kCommandNotStarted;
    bool command_ended = false;
    int received = 0;
    bool killed = false;
    std::optional<Clock::time_point> deadline;
    const auto signal_all = [&](int signal_number) {
        signal_children(signal_number);
        for (pid_t pid : holders_of(keep_alive)) ::kill(pid, signal_number);
    };
    while (true) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, WNOHANG);
        if (ended > 0) {
            if (ended == command) {
                command_status = exit_status_of(status);
                command_ended = true;
            }
            continue;
        }
        if (ended < 0 && errno == EINTR) continue;
        const bool children_left = ended == 0;
        const bool holders_left = held_open(keep_alive);
        if (!children_left && !holders_left) break;

        // The end of the keep-alive pipe wakes nothing: it is looked at often.
        Clock::duration wait = holders_left ? Clock::duration(std::chrono::milliseconds(50))
                                            : Clock::duration(std::chrono::seconds(1));
        if (deadline) {
            wait = std::min(wait, *deadline - Clock::now());
            if (wait <= Clock::duration::zero()) {
                signal_all(SIGKILL);
                killed = true;
                wait = std::chrono::milliseconds(50);
            }
        }
        const timespec timeout = to_timespec(wait);
        const int signal_number = ::sigtimedwait(&waited, nullptr, &timeout);
        if (signal_number == SIGTERM || signal_number == SIGHUP) {
            received = signal_number;
            if (!command_ended) {
                ::kill(command, signal_number);
            } else {
                signal_all(signal_number);
            }
            if (!deadline) deadline = Clock::now() + grace;
        }
    }
    if (killed) return 128 + received;
    return command_status;
}

}  // namespace

void prepare_process() {
    fmx_common::open_closed_standard_streams();
    sigemptyset(&originally_ignored);
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction current {};
        if (::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            sigaddset(&originally_ignored, s);
    }
    // With SIGCHLD ignored the kernel reaps children itself and their exit
    // status is lost; COMMAND still gets the disposition fmxsim was given.
    (void)::signal(SIGCHLD, SIG_DFL);
    const sigset_t waited = waited_signals();
    ::sigprocmask(SIG_BLOCK, &waited, &original_mask);
}

std::string prepare_server_root(const std::string& root, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code failure;
    const fs::path base = fs::absolute(root, failure);
    for (const char* sub : {"var", "run/lock"}) {
        if (failure) break;
        fs::create_directories(base / sub, failure);
    }
    if (!failure && !fs::is_directory(base / "var"))
        failure = make_error_code(std::errc::not_a_directory);
    if (failure) {
        error = "--root " + root + ": cannot create its var/ and run/lock/: " + failure.message();
        return {};
    }
    const fs::path canonical = fs::weakly_canonical(base, failure);
    if (failure || canonical.empty()) {
        error = "--root " + root + ": " + failure.message();
        return {};
    }
    return canonical.string();
}

CommandOutcome run_command(const CommandSpec& spec) {
    CommandOutcome outcome;
    std::vector<std::string> args = spec.argv;
    std::vector<std::string> env = merged_environment(spec.environment);
    std::vector<char*> arg_pointers = pointers(args);
    std::vector<char*> env_pointers = pointers(env);
    std::optional<ServerRootPaths> root;
    if (spec.root) root = ServerRootPaths{*spec.root + "/var", *spec.root + "/run"};

    StartReport report{Step::exec, 0};
    const std::string program = find_program(spec.argv[0], report.error);
    // Descendants that COMMAND leaves behind become this process's children.
    // qemu-user refuses this; there a pipe that COMMAND inherits tells when
    // the last of them has ended (only one that closes every descriptor is
    // lost), at a descriptor number out of the way of COMMAND's own.
    int keep_alive[2] = {-1, -1};
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0 && ::pipe2(keep_alive, O_CLOEXEC) == 0) {
        const int high = ::fcntl(keep_alive[1], F_DUPFD_CLOEXEC, 100);
        if (high >= 0) {
            ::close(keep_alive[1]);
            keep_alive[1] = high;
        }
    }
    // The terminal sends these to COMMAND as well; fmxsim outlives them to
    // save the state. COMMAND starts with its own dispositions.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGQUIT, SIG_IGN);
    pid_t pid = -1;
    if (report.error == 0)
        pid = start_child(program, arg_pointers.data(), env_pointers.data(),
                          root ? &*root : nullptr, keep_alive[1], report);
    if (keep_alive[1] >= 0) ::close(keep_alive[1]);
    if (report.error != 0) {
        if (pid > 0) wait_for_all(pid, keep_alive[0], spec.grace);
        outcome.error = start_error_text(spec.argv[0], report);
        outcome.setup_failed = report.step != Step::exec;
    } else {
        outcome.status = wait_for_all(pid, keep_alive[0], spec.grace);
    }
    if (keep_alive[0] >= 0) ::close(keep_alive[0]);
    return outcome;
}

}  // namespace fmxsim
