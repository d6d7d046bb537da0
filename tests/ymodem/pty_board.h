// The simulator program as a person runs it for file transfers: `velso_board --pty` in real time,
// a terminal on its pseudo-terminal, and lrzsz's sb and rb started on that pseudo-terminal the way
// picocom and minicom start them (standard input and output on the line). Every wait is for text
// the board prints or for a program to end, with a generous wall-clock limit.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace ymtest {

class PtyBoard {
public:
    // Starts the program of this build on `board_dir` and opens its pseudo-terminal.
    explicit PtyBoard(const std::string& board_dir);
    ~PtyBoard();
    PtyBoard(const PtyBoard&) = delete;
    PtyBoard& operator=(const PtyBoard&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

    void type(const std::string& keys);
    // Reads until `text` has come; returns everything up to and including it (the rest is kept for
    // the next call). On time-out: what came, and `*found` false (a test failure is recorded).
    std::string until(const std::string& text, int seconds = 60, bool* found = nullptr);
    // The first of `texts` to come: its index, with the output up to it in `out`; -1 on time-out.
    int until_any(const std::vector<std::string>& texts, std::string* out, int seconds = 60);
    // Wakes the board's human mode ("h") after its start.
    void human_mode();

private:
    bool read_some(int ms);
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string path_;
    std::string pending_;
};

// A program on the pseudo-terminal `tty` (standard input and output), in `cwd`, its standard error
// kept.
class LineProgram {
public:
    LineProgram(const std::vector<std::string>& argv, const std::string& cwd,
                const std::string& tty);
    ~LineProgram();
    LineProgram(const LineProgram&) = delete;
    LineProgram& operator=(const LineProgram&) = delete;
    // Waits for the end (killing it after `seconds`): its exit status, or 128 + signal, or -1.
    int wait(int seconds = 120);
    // Reads its standard error until `text` appears (false on its end or time-out).
    bool stderr_until(const std::string& text, int seconds = 60);
    void signal(int sig);
    const std::string& err() const { return err_; }

private:
    bool read_err(int ms);
    bool reap(int options); // true once it has ended (status_ set)
    pid_t pid_ = -1;
    int err_fd_ = -1;
    std::string err_;
    int status_ = -1;
};

// The simulator of this build.
std::string simulator_program();

} // namespace ymtest
