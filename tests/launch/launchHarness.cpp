// Runs programs in a controlled process (posix_spawn with a chosen vector,
// environment and working directory), collects their output and exit status,
// and builds and reads the files of a temporary installation.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "launchHarness.h"

namespace launch {

// Starts a program with a fully chosen vector, environment and folder, and drains its output
// before reaping it for the exit status. The test fixture lays out an installation in a fresh
// temporary root, launches the copied program there, and later parses the record file back into
// calls. The root is set up first, since the paths, the start's folder and its environment derive
// from it. Most failures of the helpers go to the running test as non-fatal failures, so a caller
// carries on with an empty or partial result.
const std::string nullEntry = "<null entry>";

namespace {

// Monotonic rather than wall time, so a change of the system clock cannot shorten or stretch a
// deadline.
long long nowMillis() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// A null-terminated array of pointers into the given strings, for execve.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    // The pointers borrow from the strings, so the source vector must stay alive and unchanged
    // while the result is in use. An empty source still yields one null, which is how a program is
    // started with an empty vector.
    std::vector<char*> result;
    for (const std::string& s : strings) result.push_back(const_cast<char*>(s.c_str()));
    result.push_back(nullptr);
    return result;
}

std::string unescape(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            result += text[i];
            continue;
        }
        char c = text[++i];
        switch (c) {
        case 'r': result += '\r'; break;
        case 'n': result += '\n'; break;
        case 't': result += '\t'; break;
        case 'x':
            // Takes the two hex digits after the x and steps over them: \x41b becomes "Ab".
            result += static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
            break;
        default: result += c;
        }
    }
    return result;
}

}  // namespace

void setEnv(Start& start, const std::string& name, const std::string& value) {
    // The '=' belongs to the prefix, so setting PATH leaves an entry such as PATHS=... alone.
    const std::string prefix = name + "=";
    for (std::string& entry : start.env) {
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            entry = prefix + value;
            return;
        }
    }
    start.env.push_back(prefix + value);
}

Outcome runProgram(const Start& start, int timeoutSeconds) {
    Outcome outcome;
    int outPipe[2], errPipe[2];
    // Close-on-exec, so that a program started at the same time by another
    // thread does not keep this one's pipes open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return outcome;
    }
    std::vector<char*> argv = pointers(start.argv);
    std::vector<char*> env = pointers(start.env);
    // posix_spawn rather than fork: the sweeps start programs from many
    // threads at once, and copying this process's address space for each
    // start would cost more than the program's own run.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicates on 1 and 2 do not inherit close-on-exec, so they survive into the program
    // while the original pipe ends vanish at the exec.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    // With oneStream nothing in the child writes to the error pipe; it reaches end of file at once
    // and err stays empty.
    posix_spawn_file_actions_adddup2(&actions, start.oneStream ? outPipe[1] : errPipe[1], 2);
    // The folder changes in the child only, as this process's own working directory is shared by
    // all its threads. A relative program path is resolved after this step.
    if (!start.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, start.workingDir.c_str());
    pid_t pid = -1;
    // The error number is the return value here; errno is not the place to look.
    const int spawnError = posix_spawn(&pid, start.file.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or its reads would never see end of file after the
    // program exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawnError != 0) {
        // The working directory or the program is missing or refused: the
        // start fails as an exec that a shell reports with status 127.
        close(outPipe[0]);
        close(errPipe[0]);
        outcome.status = 127;
        return outcome;
    }

    // Fixed once before the loop, so a program that keeps writing cannot extend its time.
    long long deadline = nowMillis() + timeoutSeconds * 1000LL;
    // Both pipes are polled together: draining one first could leave the program blocked on the
    // other once that pipe is full.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int openStreams = 2;
    while (openStreams > 0) {
        long long left = deadline - nowMillis();
        if (left <= 0) {
            outcome.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        int ready = poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up included, since only the read tells remaining
            // data from end of file. A closed stream has fd -1, which poll skips.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --openStreams;
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Shell convention: an exit with 3 gives 3, a kill by SIGKILL (9) gives 137.
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) outcome.status = 128 + WTERMSIG(status);
    return outcome;
}

std::vector<std::string> Record::entries() const {
    std::vector<std::string> result;
    for (const Call& call : calls) result.push_back(call.entry);
    return result;
}

// The pointer refers into calls, so it is valid only while this record lives and its calls are not
// changed.
const Call* Record::find(const std::string& entry) const {
    for (const Call& call : calls) {
        if (call.entry == entry) return &call;
    }
    return nullptr;
}

Record readRecord(const std::string& path) {
    Record record;
    std::ifstream in(path, std::ios::binary);
    if (!in) return record;
    record.exists = true;
    std::string line;
    while (std::getline(in, line)) {
        // Only the first space separates: "arg a b" gives the tag "arg" and the text "a b", while
        // "arg" alone gives an empty argument.
        std::string tag = line.substr(0, line.find(' '));
        std::string rest = line.size() > tag.size() ? line.substr(tag.size() + 1) : std::string();
        if (tag == "call") {
            Call call;
            std::istringstream words(rest);
            words >> call.entry >> call.argc;
            record.calls.push_back(call);
            continue;
        }
        if (record.calls.empty()) {
            ADD_FAILURE() << "record line before any call: " << line;
            continue;
        }
        // Lines after a "call" line describe that call until the next one. "vm null" leaves no
        // list, any other "vm" line opens an empty one for "vmarg" lines to fill, so an empty list
        // stays distinct from none.
        Call& call = record.calls.back();
        if (tag == "arg") call.args.push_back(unescape(rest));
        else if (tag == "argnull") call.args.push_back(nullEntry);
        else if (tag == "end") call.terminated = rest == "null";
        else if (tag == "library") call.library = rest == "null" ? std::nullopt : std::optional(unescape(rest));
        else if (tag == "vm") call.vmArgs = rest == "null" ? std::nullopt : std::optional(std::vector<std::string>());
        else if (tag == "vmarg" && call.vmArgs) call.vmArgs->push_back(unescape(rest));
        else if (tag == "locale") call.locale = unescape(rest);
        else ADD_FAILURE() << "unknown record line: " << line;
    }
    return record;
}

void makeDirs(const std::string& path) {
    // The search starts at 1 to pass over a leading slash: "/a/b" makes "/a", then "/a/b". Folders
    // that already exist are accepted.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            ADD_FAILURE() << "mkdir " << prefix << ": " << strerror(errno);
            return;
        }
        if (slash == std::string::npos) return;
    }
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

void copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << from;
        return;
    }
    {
        std::ofstream out(to, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        if (!out) ADD_FAILURE() << "cannot write " << to;
    }
    struct stat info;
    // A newly created stream file has no execute permission, so the copied launcher could not be
    // started without the source's mode. The mask drops the file type bits.
    if (stat(from.c_str(), &info) == 0) chmod(to.c_str(), info.st_mode & 07777);
}

void makeSymlink(const std::string& target, const std::string& link) {
    if (symlink(target.c_str(), link.c_str()) != 0) ADD_FAILURE() << "symlink " << link << ": " << strerror(errno);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Depth first, because a folder must be empty before it can be removed. Symbolic links are not
// followed: the link goes, its target stays.
void removeTree(const std::string& path) {
    nftw(
        path.c_str(),
        [](const char* entry, const struct stat*, int, struct FTW*) { return remove(entry); },
        16, FTW_DEPTH | FTW_PHYS);
}

// The empty check is needed: for "" size() - 1 wraps to npos, which equals a failed find. "a\n"
// passes (1 == 1), "a\nb\n" does not (1 against 3).
bool isOneLine(const std::string& text) { return !text.empty() && text.find('\n') == text.size() - 1; }

std::string libraryReport(const std::string& officialName) {
    // Tests compare this text exactly, so the space before the line break counts.
    return officialName + ":\nThe " + officialName +
           " executable launcher was unable to locate its \ncompanion shared library.\n";
}

std::string entryReport(const std::string& officialName) {
    return officialName + ":\nThere was a problem loading the shared library and \nfinding the entry point.\n";
}

std::string makeTempRoot() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/corvane-launch-XXXXXX";
    // mkdtemp overwrites the X's in place and so needs a writable, terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return std::string();
    }
    // realpath allocates the result with malloc, hence free as the deleter. If it fails, the path
    // is returned unresolved.
    std::unique_ptr<char, decltype(&free)> canonical(realpath(buffer.data(), nullptr), &free);
    return canonical ? std::string(canonical.get()) : std::string(buffer.data());
}

void Launcher::SetUp() {
    root = makeTempRoot();
    // Stops here on failure, before an empty root turns the paths below into "/app" and the like.
    ASSERT_FALSE(root.empty());
    app = root + "/app";
    program = app + "/corvane";
    fragment = app + "/plugins/" CORVANE_FRAGMENT;
    library = fragment + "/" CORVANE_LIBRARY_FILE;
    recordPath = root + "/record";
    verdictPath = root + "/verdict";
    // Also creates app and plugins as parents, so it must precede both copies.
    makeDirs(fragment);
    copyFile(CORVANE_LAUNCHER, program);
    copyFile(RECORDER_LIBRARY, library);
}

void Launcher::TearDown() {
    if (!root.empty()) removeTree(root);
}

void Launcher::installLibrary(const std::string& file) {
    if (file.empty()) {
        // Takes the fragment folder along, so a later copy to library needs makeDirs first.
        removeTree(app + "/plugins");
        return;
    }
    copyFile(file, library);
}

void Launcher::writeIni(const std::string& text) { writeFile(program + ".ini", text); }

Start Launcher::start(const std::vector<std::string>& argv) const {
    // The file to execute is fixed, while argv[0] is whatever the test passes, so the two may
    // differ on purpose.
    Start s{program, argv, root,
            {"PATH=/usr/bin:/bin", "CORVANE_RECORD=" + recordPath, "CORVANE_VERDICT=" + verdictPath}};
    // In the sanitizer build the launcher is checked from inside; its options
    // give a fault its own exit status, apart from the launcher's 1.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = getenv(name)) setEnv(s, name, value);
    }
    return s;
}

Outcome Launcher::launch(const Start& s) {
    Outcome outcome = runProgram(s);
    EXPECT_FALSE(outcome.timedOut) << "the launcher ran past the time limit";
    return outcome;
}

}  // namespace launch
