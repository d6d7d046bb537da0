// Runs this build's velso_board as a user would: arguments, standard input from a string, a pipe
// or a terminal, standard output and error collected, signals, a time limit. Boards provisioned
// once through the console are copied for each test.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace progtest {

inline constexpr const char* PROVISION = "h\rdef\rtime 12/16/26 10:00:00\rquit\r";

// The simulator of this build.
std::string program();
// The source tree.
std::string source_root();
// A fresh scratch directory (removed by the fixture).
std::string scratch(const std::string& tag);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool exists(const std::string& path);
// Runs `sh -c command`; returns its exit status, standard output in `out` (stderr merged).
int shell(const std::string& command, std::string* out = nullptr);

// One run of a program.
class Child {
public:
    enum class Input { none, pipe, terminal, terminal_all };
    // `env`: NAME=value entries added to the environment. With Input::pipe, write() feeds
    // standard input; with Input::terminal, standard input is a pseudo-terminal; with
    // Input::terminal_all, standard input, output and error are one pseudo-terminal, as in a
    // terminal window (everything it shows is in out()).
    Child(const std::vector<std::string>& argv, Input input = Input::none,
          const std::vector<std::string>& env = {}, bool stderr_terminal = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void write(const std::string& data);
    void close_input();
    // Reads what is there (waits up to `ms`); true when something came.
    bool pump(int ms);
    // Reads until `text` is in the output (or `ms` passed).
    bool wait_output(const std::string& text, int ms);
    bool wait_error(const std::string& text, int ms);
    void signal(int sig);
    // Waits for the end (reading the output until it closes); the exit status, -1 on a signal or
    // when `ms` passed (the process is then killed).
    int wait(int ms);
    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_fd_ = -1, err_fd_ = -1, term_ = -1, err_term_ = -1;
    std::string out_, err_;
    int status_ = -2;
};

// Sample lines ('#' and the sample number at the start) of a console text, as (number, the
// line's time stamp text).
struct Sample {
    long number;
    std::string stamp;
};
std::vector<Sample> samples(const std::string& text);

} // namespace progtest
