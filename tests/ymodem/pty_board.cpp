/*
 * Runs the simulator as a child process and talks to it over its pseudo-terminal. PtyBoard learns
 * the terminal's path from the child's first output line, and what the board prints gathers in
 * pending_, from which the until calls cut pieces off the front. LineProgram puts another program
 * on the same line and gathers its standard error in err_. Waits poll in short slices against a
 * deadline. While such a program reads the line, PtyBoard should not, since each byte reaches only
 * one reader.
 */
#include "pty_board.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace ymtest {
namespace {

int64_t now_ms() {
    // The monotonic clock keeps deadlines right when the system time is changed.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The pointers refer to the strings in argv, which therefore has to outlive the result. exec needs
// the null pointer at the end.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> v;
    for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

} // namespace

std::string simulator_program() {
    return VELSO_BOARD_PROGRAM;
}

PtyBoard::PtyBoard(const std::string& board_dir) {
    int out[2];
    if (pipe(out) != 0) return;
    const std::vector<std::string> argv = {simulator_program(), "--pty", "--board", board_dir};
    std::vector<char*> args = c_argv(argv);
    pid_ = fork();
    if (pid_ == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv(args[0], args.data());
        // Reached only when execv failed. _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    // With this copy of the write end open, read would never report the end of output if the child
    // died.
    close(out[1]);
    // The first line of its output is the pseudo-terminal's path.
    std::string line;
    const int64_t end = now_ms() + 30000;
    while (line.find('\n') == std::string::npos && now_ms() < end) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof buf);
        // A child that ends early leaves a line without a "/dev/" path, so fd_ stays -1 and ok()
        // is false.
        if (n <= 0) break;
        line.append(buf, size_t(n));
    }
    close(out[0]);
    path_ = line.substr(0, line.find('\n'));
    if (path_.rfind("/dev/", 0) != 0) return;
    // O_NOCTTY keeps the line from becoming this process's controlling terminal; O_NONBLOCK keeps
    // reads and writes from hanging past a deadline.
    fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    termios t{};
    if (tcgetattr(fd_, &t) == 0) {
        // Raw mode turns off echo, line editing and CR/LF translation, so bytes pass unchanged.
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
    }
}

PtyBoard::~PtyBoard() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        const int64_t end = now_ms() + 30000;
        // Zero means still running. The child gets 30 s to end on SIGTERM before SIGKILL, and
        // waiting for it leaves no zombie.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (now_ms() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(10000);
        }
    }
}

void PtyBoard::type(const std::string& keys) {
    size_t done = 0;
    while (done < keys.size()) {
        const ssize_t n = write(fd_, keys.data() + done, keys.size() - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            ADD_FAILURE() << "cannot type on " << path_ << ": " << std::strerror(errno);
            return;
        } else {
            // The line is full or the call was interrupted: wait up to 100 ms for room, then go on
            // from done.
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

bool PtyBoard::read_some(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, size_t(n));
    return true;
}

// The earliest match wins, not the first in the list. With "xxCyyA" pending and texts {"A", "C"},
// the result is 1, out is "xxC" and "yyA" stays pending.
int PtyBoard::until_any(const std::vector<std::string>& texts, std::string* out, int seconds) {
    const int64_t end = now_ms() + int64_t(seconds) * 1000;
    for (;;) {
        size_t best = std::string::npos;
        int which = -1;
        for (size_t i = 0; i < texts.size(); ++i) {
            const size_t at = pending_.find(texts[i]);
            if (at != std::string::npos && (best == std::string::npos || at < best)) {
                best = at;
                which = int(i);
            }
        }
        if (which >= 0) {
            const size_t stop = best + texts[size_t(which)].size();
            *out = pending_.substr(0, stop);
            pending_.erase(0, stop);
            return which;
        }
        // Tested after the search, so text already pending is found even with no time left. On
        // time-out pending_ is kept for the next call.
        if (now_ms() > end) {
            *out = pending_;
            return -1;
        }
        read_some(100);
    }
}

std::string PtyBoard::until(const std::string& text, int seconds, bool* found) {
    std::string out;
    const bool got = until_any({text}, &out, seconds) == 0;
    if (found != nullptr) *found = got;
    EXPECT_TRUE(got) << "the board did not print \"" << text << "\" within " << seconds
                     << " s; it printed:\n"
                     << out;
    return out;
}

void PtyBoard::human_mode() {
    // The start banner has to pass first; its line end is waited for separately because until()
    // stops right after the text.
    until("Compiled on");
    until("\r\n");
    type("h\r");
    until("term time = ");
    until("\r\n>");
}

LineProgram::LineProgram(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::string& tty) {
    int err[2];
    if (pipe(err) != 0) return;
    std::vector<char*> args = c_argv(argv);
    pid_ = fork();
    if (pid_ == 0) {
        // Opening the line anew gives the program blocking reads and writes, although the
        // descriptor in PtyBoard is non-blocking.
        const int line = open(tty.c_str(), O_RDWR | O_NOCTTY);
        // 126 tells a line or directory that could not be opened from 127, a program that could
        // not be started.
        if (line < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(line, 0);
        dup2(line, 1);
        dup2(err[1], 2);
        close(line);
        close(err[0]);
        close(err[1]);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(err[1]);
    err_fd_ = err[0];
}

LineProgram::~LineProgram() {
    // A program still running is killed and then waited for without a time limit.
    if (pid_ > 0 && !reap(WNOHANG)) {
        kill(pid_, SIGKILL);
        reap(0);
    }
    if (err_fd_ >= 0) close(err_fd_);
}

bool LineProgram::read_err(int ms) {
    pollfd p{err_fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(err_fd_, buf, sizeof buf);
    if (n <= 0) return false;
    err_.append(buf, size_t(n));
    return true;
}

bool LineProgram::reap(int options) {
    // A child can be waited for only once, so its status is kept; -1 means not yet ended. Death by
    // SIGKILL, signal 9, gives 137.
    if (status_ >= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, options) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status)
                                : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255);
    return true;
}

bool LineProgram::stderr_until(const std::string& text, int seconds) {
    const int64_t end = now_ms() + int64_t(seconds) * 1000;
    while (err_.find(text) == std::string::npos) {
        if (now_ms() > end) return false;
        // Once nothing more comes and the program has ended, the text gathered so far decides.
        if (!read_err(100) && reap(WNOHANG)) return err_.find(text) != std::string::npos;
    }
    return true;
}

void LineProgram::signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

int LineProgram::wait(int seconds) {
    if (pid_ <= 0) return -1;
    const int64_t end = now_ms() + int64_t(seconds) * 1000;
    while (!reap(WNOHANG)) {
        // Emptying the pipe while waiting keeps a program with much to say from blocking on a full
        // pipe and never ending.
        read_err(20);
        if (now_ms() > end) {
            ADD_FAILURE() << "program still running after " << seconds << " s:\n" << err_;
            kill(pid_, SIGKILL);
            reap(0);
            return -1;
        }
    }
    // Collects what was written just before the end, so that err() is complete.
    while (read_err(0)) {
    }
    return status_;
}

} // namespace ymtest
