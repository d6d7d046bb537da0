#include "sim/console_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "sim/board_store.h"

namespace sim {

namespace {
constexpr size_t RING = size_t(16) << 20;
}

struct ConsoleWriter::Shared {
    std::atomic<uint64_t> written{0}; // bytes written (or dropped) by the writer
    std::atomic<uint32_t> sleeping{0};
    std::atomic<uint32_t> failed{0};
    char ring[RING];
};

ConsoleWriter::ConsoleWriter(SerialPeer& console, int fd, bool drop_when_full,
                             const std::atomic<uint64_t>* commit_word, int lock_fd)
    : console_(console), commit_word_(commit_word) {
    // The output is counted from the directory's last mark, so that the writer starts at once.
    staged_ = published_ = BoardStore::output_mark(commit_word->load(std::memory_order_acquire));
    void* m =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    shared_ = new (m) Shared; // the ring stays untouched (zero pages) until used
    shared_->written.store(staged_);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    const pid_t pid = fork();
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return;
    }
    if (pid == 0) {
        ::close(pipe_fds[1]);
        writer_main(fd, drop_when_full, pipe_fds[0], lock_fd);
    }
    ::close(pipe_fds[0]);
    wake_fd_ = pipe_fds[1];
    pid_ = pid;
}

ConsoleWriter::~ConsoleWriter() {
    finish();
    if (shared_) munmap(shared_, sizeof(Shared));
}

// The writer process: prints committed output until the simulator finishes or is gone, then
// prints what is left of it and ends.
void ConsoleWriter::writer_main(int fd, bool drop_when_full, int wake_fd, int lock_fd) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_IGN);
    prctl(PR_SET_NAME, "velso-console", 0, 0, 0);
    // Nothing of the simulator's stays open here but the output, the wake pipe, the console lock
    // and stderr (the board directory's own lock must go with the simulator).
    int keep[] = {fd, wake_fd, lock_fd, STDERR_FILENO};
    std::sort(std::begin(keep), std::end(keep));
    unsigned from = 0;
    for (int k : keep) {
        if (k < 0) continue;
        if (static_cast<unsigned>(k) > from) close_range(from, static_cast<unsigned>(k) - 1, 0);
        from = static_cast<unsigned>(k) + 1;
    }
    close_range(from, ~0u, 0);
    uint64_t written = shared_->written.load();
    uint64_t idle_mark = written;
    bool last_round = false;
    for (;;) {
        const uint64_t mark =
            BoardStore::output_mark(commit_word_->load(std::memory_order_acquire));
        while (written < mark) {
            const size_t at = written % RING;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(mark - written, RING - at));
            const ssize_t w = ::write(fd, shared_->ring + at, n);
            if (w > 0) {
                written += static_cast<uint64_t>(w);
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else if (w < 0 && errno == EAGAIN && !drop_when_full) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            } else if (w < 0 && errno == EAGAIN) {
                written += n; // nobody reads the line: dropped, as on a serial line
            } else {
                shared_->failed.store(1);
                written = mark; // nobody will ever read it: the simulator must not wait for it
            }
            shared_->written.store(written, std::memory_order_release);
        }
        if (last_round) _exit(0);
        // While output keeps coming (a fast run commits thousands of times a second), nap briefly
        // and write it in larger pieces; the simulator wakes a writer that sleeps for good only.
        if (written != idle_mark) {
            idle_mark = written;
            pollfd nap{wake_fd, POLLIN, 0};
            if (::poll(&nap, 1, 2) == 0) continue;
        }
        shared_->sleeping.store(1);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (BoardStore::output_mark(commit_word_->load(std::memory_order_acquire)) != written) {
            shared_->sleeping.store(0);
            continue;
        }
        pollfd p{wake_fd, POLLIN, 0};
        ::poll(&p, 1, -1);
        char buf[256];
        const ssize_t r = ::read(wake_fd, buf, sizeof buf);
        if (r == 0) last_round = true; // finished, or the simulator is gone
        shared_->sleeping.store(0);
    }
}

void ConsoleWriter::count_samples(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (c == '\n' || c == '\r') {
            line_state_ = 0;
        } else if (line_state_ == 0) {
            line_state_ = c == '#' ? 1 : 2;
        } else if (line_state_ == 1) {
            if (c >= '0' && c <= '9') ++samples_;
            line_state_ = 2;
        }
    }
}

void ConsoleWriter::append(const char* data, size_t n) {
    if (!shared_ || pid_ <= 0) return;
    count_samples(data, n);
    while (n > 0) {
        // Room: what the writer has not written yet stays in the ring.
        const uint64_t written = shared_->written.load(std::memory_order_acquire);
        const uint64_t used = staged_ - written;
        if (used >= RING) {
            if (shared_->failed.load() || staged_ - published_ >= RING) return; // dropped
            published(published_);
            usleep(200);
            continue;
        }
        const size_t at = staged_ % RING;
        const size_t k = static_cast<size_t>(std::min<uint64_t>({n, RING - used, RING - at}));
        std::memcpy(shared_->ring + at, data, k);
        staged_ += k;
        data += k;
        n -= k;
    }
}

uint64_t ConsoleWriter::stage_output() {
    const std::string& out = console_.output();
    if (!out.empty()) {
        append(out.data(), out.size());
        console_.take_output();
    }
    return staged_;
}

void ConsoleWriter::published(uint64_t mark) {
    published_ = std::max(published_, mark);
    if (!shared_ || wake_fd_ < 0) return;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (shared_->sleeping.load()) {
        const char c = 1;
        (void)!::write(wake_fd_, &c, 1);
    }
}

bool ConsoleWriter::has_output() {
    return !console_.output().empty() || staged_ != published_;
}

bool ConsoleWriter::failed() const {
    return shared_ && shared_->failed.load() != 0;
}

uint64_t ConsoleWriter::unpublished() const {
    return staged_ - published_ + console_.output().size();
}

void ConsoleWriter::finish() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
    wake_fd_ = -1;
    if (pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

} // namespace sim
