// The simulator program's console output. A small process of its own writes it, and only up to the
// mark of the board directory's last commit (board_store.h): output goes out together with what the
// firmware stored before and after printing it, so a simulator killed at any instant has shown
// exactly the output that belongs to the board state it leaves behind, and its writer still shows
// all of that output before it ends. The next run on the directory waits for it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "sim/board.h"

namespace sim {

class ConsoleWriter : public OutputSink {
public:
    // `fd`: where the output goes; `drop_when_full`: a pseudo-terminal with nobody reading it
    // drops output instead of holding the board. `commit_word`: the directory's commit word.
    // `lock_fd`: the directory's console lock; the writer keeps it until its output is written.
    // `close_fds`: descriptors the writer process must not keep open (the directory's lock).
    ConsoleWriter(SerialPeer& console, int fd, bool drop_when_full,
                  const std::atomic<uint64_t>* commit_word, int lock_fd);
    ~ConsoleWriter() override;
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    // False when the writer process could not be started (the message is in errno's terms).
    bool started() const { return pid_ > 0; }

    uint64_t stage_output() override;
    void published(uint64_t mark) override;
    bool has_output() override;

    // Waits until everything published is written and the writer has ended.
    void finish();
    // The output could not be written (its reader went away).
    bool failed() const;
    // Console bytes not published yet (taken from the line or still on it).
    uint64_t unpublished() const;
    // Sample lines (a '#' and a digit at the start of a line) seen so far.
    uint64_t samples() const { return samples_; }

private:
    struct Shared;
    [[noreturn]] void writer_main(int fd, bool drop_when_full, int wake_fd, int lock_fd);
    void append(const char* data, size_t n);
    void count_samples(const char* data, size_t n);

    SerialPeer& console_;
    const std::atomic<uint64_t>* commit_word_;
    Shared* shared_ = nullptr;
    pid_t pid_ = -1;
    int wake_fd_ = -1; // the writer sleeps on the other end; its end of file tells it to finish
    uint64_t staged_ = 0, published_ = 0;
    uint64_t samples_ = 0;
    int line_state_ = 0; // 0 start of a line, 1 after '#' there, 2 inside a line
};

} // namespace sim
