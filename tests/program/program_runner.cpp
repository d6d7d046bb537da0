#include "program_runner.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace progtest {
namespace {

std::string dir_of(const std::string& path) {
    return path.substr(0, path.find_last_of('/'));
}

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int open_terminal(int* slave) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    *slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    return master;
}

// Appends what `fd` has (without blocking); false at its end.
bool drain(int& fd, std::string& into) {
    if (fd < 0) return false;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        ::close(fd); // end of file, or a terminal whose other side is gone (EIO)
        fd = -1;
        return false;
    }
}

} // namespace

std::string program() {
    char exe[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return dir_of(dir_of(std::string(exe, static_cast<size_t>(n > 0 ? n : 0)))) + "/velso_board";
}

std::string source_root() {
    return VELSO_SOURCE_ROOT;
}

std::string scratch(const std::string& tag) {
    std::string tmpl = "/tmp/velso-prog-" + tag + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    return buf.data();
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

int shell(const std::string& command, std::string* out) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Child::Child(const std::vector<std::string>& argv, Input input, const std::vector<std::string>& env,
             bool stderr_terminal) {
    int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2] = {-1, -1};
    int term_slave = -1, err_slave = -1;
    if (input == Input::pipe && pipe2(in_pipe, O_CLOEXEC) != 0) std::abort();
    const bool all = input == Input::terminal_all;
    if (input == Input::terminal || all) term_ = open_terminal(&term_slave);
    if (pipe2(out_pipe, O_CLOEXEC) != 0) std::abort();
    if (stderr_terminal && !all)
        err_term_ = open_terminal(&err_slave);
    else if (!all && pipe2(err_pipe, O_CLOEXEC) != 0)
        std::abort();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.push_back(*e);
    for (const std::string& e : env) env_strings.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        if (input == Input::pipe)
            dup2(in_pipe[0], STDIN_FILENO);
        else if (input == Input::terminal || all)
            dup2(term_slave, STDIN_FILENO);
        else {
            int null = ::open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
        }
        dup2(all ? term_slave : out_pipe[1], STDOUT_FILENO);
        dup2(all ? term_slave : stderr_terminal ? err_slave : err_pipe[1], STDERR_FILENO);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (in_pipe[0] >= 0) ::close(in_pipe[0]);
    in_ = in_pipe[1];
    ::close(out_pipe[1]);
    out_fd_ = out_pipe[0];
    if (all) { // what the terminal shows is read from its master side
        ::close(out_fd_);
        out_fd_ = fcntl(term_, F_DUPFD_CLOEXEC, 0);
    } else if (stderr_terminal) {
        ::close(err_slave);
        err_fd_ = err_term_;
    } else {
        ::close(err_pipe[1]);
        err_fd_ = err_pipe[0];
    }
    if (term_slave >= 0) ::close(term_slave);
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    if (err_fd_ >= 0) fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
    if (status_ == -2 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait(10000);
    }
    for (int fd : {in_, out_fd_, err_fd_, term_})
        if (fd >= 0) ::close(fd);
}

void Child::write(const std::string& data) {
    const int fd = term_ >= 0 ? term_ : in_;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void Child::close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

bool Child::pump(int ms) {
    pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    if (::poll(p, 2, ms) <= 0) return false;
    const size_t before = out_.size() + err_.size();
    drain(out_fd_, out_);
    drain(err_fd_, err_);
    return out_.size() + err_.size() != before;
}

bool Child::wait_output(const std::string& text, int ms) {
    const int64_t until = now_ms() + ms;
    while (out_.find(text) == std::string::npos) {
        if (now_ms() >= until || (out_fd_ < 0 && err_fd_ < 0)) return false;
        pump(static_cast<int>(std::max<int64_t>(1, until - now_ms())));
    }
    return true;
}

bool Child::wait_error(const std::string& text, int ms) {
    const int64_t until = now_ms() + ms;
    while (err_.find(text) == std::string::npos) {
        if (now_ms() >= until || (out_fd_ < 0 && err_fd_ < 0)) return false;
        pump(static_cast<int>(std::max<int64_t>(1, until - now_ms())));
    }
    return true;
}

void Child::signal(int sig) {
    if (pid_ > 0 && status_ == -2) ::kill(pid_, sig);
}

int Child::wait(int ms) {
    if (status_ != -2) return status_;
    const int64_t until = now_ms() + ms;
    // The output closes when the program and its console writer have ended.
    while ((out_fd_ >= 0 || (err_fd_ >= 0 && err_term_ < 0)) && now_ms() < until)
        pump(static_cast<int>(std::max<int64_t>(1, until - now_ms())));
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (now_ms() >= until) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status_ = -1;
            return status_;
        }
        pump(10);
    }
    if (err_term_ >= 0) pump(50);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

std::vector<Sample> samples(const std::string& text) {
    std::vector<Sample> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() < 3 || line[0] != '#' || line[1] < '0' || line[1] > '9') continue;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const size_t tab2 = line.find('\t', tab + 1);
        out.push_back(
            {std::strtol(line.c_str() + 1, nullptr, 10),
             line.substr(tab + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab - 1)});
    }
    return out;
}

} // namespace progtest
