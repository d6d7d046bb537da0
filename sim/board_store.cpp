/*
 * Keeps a simulated board's non-volatile state in a directory, so that it outlives the process.
 * EEPROM, FRAM and hibernation state are files mapped into memory; the card image is written
 * through a descriptor. Changes go first to a mapped journal with stage(), and commit() publishes
 * them together with a console output mark in one atomic store before copying them into the files.
 * The constructor takes two locks, checks and maps the files, replays a commit cut short, and only
 * then fills loaded_. The private helpers rely on that order.
 */
#include "sim/board_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

namespace sim {
namespace {

// state.toml: 1 held the hibernation module itself; 2 keeps it in hibernation.bin.
constexpr int64_t FORMAT_VERSION = 2;
// Counts record bytes only; the file is 64 bytes longer, 1048640 in all. The largest single store
// is 16 bytes less than this, because its Record header counts too.
constexpr size_t JOURNAL_CAPACITY = size_t(1) << 20;

std::string join(const std::string& dir, const std::string& name) {
    return dir + "/" + name;
}

// mkdir -p; the message names the path that could not be made.
void make_dirs(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            throw BoardError("board directory " + dir + " exists and is not a directory");
        return;
    }
    // Makes the parents first: for "a/b/c" with only "a" present, the recursion makes "a/b", then
    // this call makes "a/b/c". The test slash > 0 stops at the root.
    auto slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0) make_dirs(dir.substr(0, slash));
    // EEXIST is accepted because the directory may appear after the stat above. A trailing slash
    // also leads here: for "a/b/" the recursion has already made "a/b".
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        throw BoardError("cannot create board directory " + dir + ": " + std::strerror(errno));
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// hibernation.bin, as laid out in the file.
struct HibFile {
    // Field order and widths are the file format. They add up to 128 bytes without padding, which
    // lets from_file() compare the whole struct with memcmp.
    char magic[8];
    uint32_t version;
    uint32_t valid; // 0: nothing stored (a new board)
    uint64_t stored_wall_ns;
    uint64_t rtc_ticks;
    uint32_t ctl, match0, ss_match, trim, im, ris;
    uint32_t data[16];
    uint32_t hibernating;
    uint32_t awake_since_wake;
};
constexpr char HIB_MAGIC[8] = {'V', 'E', 'L', 'S', 'O', 'H', 'I', 'B'};
// The file is larger than the struct; the bytes after the first 128 stay zero from map_file()'s
// fill.
constexpr size_t HIB_FILE_BYTES = 256;
static_assert(sizeof(HibFile) <= HIB_FILE_BYTES);

// Starts from an all-zero struct, then marks it valid, so the result can't be mistaken for the
// blank file that from_file() treats as holding no state.
HibFile to_file(const StoredHib& h) {
    HibFile f{};
    std::memcpy(f.magic, HIB_MAGIC, sizeof f.magic);
    f.version = 1;
    f.valid = 1;
    f.stored_wall_ns = h.stored_wall_ns;
    f.rtc_ticks = h.state.rtc_ticks;
    f.ctl = h.state.ctl;
    f.match0 = h.state.match0;
    f.ss_match = h.state.ss_match;
    f.trim = h.state.trim;
    f.im = h.state.im;
    f.ris = h.state.ris;
    std::memcpy(f.data, h.state.data, sizeof f.data);
    f.hibernating = h.state.hibernating ? 1 : 0;
    f.awake_since_wake = h.awake_since_wake ? 1 : 0;
    return f;
}

// False when the file holds no state; throws (via `damaged`) when it is not one.
template <class Damaged> bool from_file(const HibFile& f, StoredHib& out, Damaged damaged) {
    // map_file() creates hibernation.bin filled with zeros, so an all-zero struct means a new
    // board. This test must precede the magic check, which would report such a file as damaged.
    static const HibFile blank{};
    if (std::memcmp(&f, &blank, sizeof f) == 0) return false; // created, never written
    if (std::memcmp(f.magic, HIB_MAGIC, sizeof f.magic) != 0 || f.version != 1)
        throw damaged("not a hibernation state of this simulator");
    if (f.valid != 1) return false;
    StoredHib h;
    h.stored_wall_ns = f.stored_wall_ns;
    // Keeps 47 bits: 32 of seconds above 15 of subseconds, the same packing load_state() builds.
    h.state.rtc_ticks = f.rtc_ticks & ((uint64_t(1) << 47) - 1);
    h.state.ctl = f.ctl;
    h.state.match0 = f.match0;
    h.state.ss_match = f.ss_match & 0x7FFF;
    h.state.trim = f.trim;
    h.state.im = f.im;
    h.state.ris = f.ris;
    std::memcpy(h.state.data, f.data, sizeof f.data);
    h.state.hibernating = f.hibernating != 0;
    h.awake_since_wake = f.awake_since_wake != 0;
    // Assigned only once everything is converted, so `out` is unchanged when the result is false
    // or an exception leaves.
    out = h;
    return true;
}

} // namespace

// journal.bin: a header and the records staged since the last commit.
struct BoardStore::Journal {
    // The fields before `records` fill exactly 64 bytes, which the constructor asserts. `records`
    // marks only where the record area starts; its real extent is JOURNAL_CAPACITY.
    char magic[8];
    uint32_t version;
    uint32_t reserved;
    std::atomic<uint64_t> commit; // sequence << 48 | console output mark
    uint64_t applied;             // sequence of the last commit written into the files
    uint64_t used;                // bytes of records below
    uint8_t pad[24];
    uint8_t records[1];
};
namespace {
constexpr char JOURNAL_MAGIC[8] = {'V', 'E', 'L', 'S', 'O', 'J', 'N', 'L'};
constexpr size_t JOURNAL_HEADER = 64;
// Header of one staged write: `len` bytes of data follow it, padded to a multiple of 8. `offset`
// is absolute within the target, so applying a record twice gives the same result as once.
struct Record {
    uint32_t target;
    uint32_t len;
    uint64_t offset;
};
// Rounds up to a multiple of 8: 5 becomes 8, 8 stays 8, 0 stays 0. A 5-byte store therefore takes
// 16 + 8 = 24 journal bytes.
constexpr size_t pad8(size_t n) {
    return (n + 7) & ~size_t(7);
}
uint64_t seq_of(uint64_t word) {
    return word >> 48;
}
} // namespace

// Follows the system's real-time clock, so it can jump when that clock is set; the deadline in
// wait_console_lock() moves with it.
uint64_t BoardStore::wall_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * NS_PER_S + uint64_t(ts.tv_nsec);
}

// An empty variable counts as unset. With neither variable usable, "fenwo" gives
// "./.local/share/velso/fenwo", relative to the working directory.
std::string BoardStore::default_dir(const std::string& config_name) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/velso/" + config_name;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/velso/" + config_name;
}

BoardStore::BoardStore(std::string dir, std::string config_name, uint32_t eeprom_bytes,
                       uint32_t fram_bytes, uint64_t console_wait_ns)
    : dir_(std::move(dir)), config_(std::move(config_name)), eeprom_bytes_(eeprom_bytes),
      fram_bytes_(fram_bytes) {
    static_assert(offsetof(Journal, records) == JOURNAL_HEADER);
    make_dirs(dir_);
    // A constructor that throws does not run its own destructor, so the catch block must release
    // whatever locks, mappings and descriptors were already taken.
    try {
        lock_dir();
        wait_console_lock(console_wait_ns);
        // Everything is checked before anything is written.
        load_state();
        check_image("eeprom.bin", eeprom_bytes_);
        check_image("fram.bin", fram_bytes_);
        check_image("hibernation.bin", HIB_FILE_BYTES);
        eeprom_ = map_file("eeprom.bin", eeprom_bytes_, 0xFF);
        fram_ = map_file("fram.bin", fram_bytes_, 0xFF);
        // Must be asked before map_file(), which creates the file and would make the answer always
        // true.
        const bool had_hib_file = exists(join(dir_, "hibernation.bin"));
        hib_ = map_file("hibernation.bin", HIB_FILE_BYTES, 0);
        open_journal();
        // Has to run before the images are copied into loaded_, or the board would start without
        // the writes of the last commit.
        recover();
        if (!had_hib_file && loaded_.hib) { // first format: the state moves to its own file
            HibFile f = to_file(*loaded_.hib);
            std::memcpy(hib_.data, &f, sizeof f);
        }
        // Comes after the hibernation state has moved to its own file: once state.toml says format
        // 2, load_state() returns before looking at the old table.
        if (migrate_state_ || !exists(join(dir_, "state.toml"))) write_state_toml();
        const auto* e = static_cast<const uint8_t*>(eeprom_.data);
        const auto* r = static_cast<const uint8_t*>(fram_.data);
        // loaded_ gets copies of the images as they stand at start; later commits change the
        // mappings, not these vectors.
        loaded_.eeprom.assign(e, e + eeprom_bytes_);
        loaded_.fram.assign(r, r + fram_bytes_);
        // A hibernation.bin that was already there takes precedence over a table read from
        // state.toml. If it holds no state, the value from the table is dropped as well.
        if (had_hib_file) {
            StoredHib h;
            if (from_file(*static_cast<const HibFile*>(hib_.data), h, [&](const std::string& why) {
                    return BoardError("board file " + join(dir_, "hibernation.bin") +
                                      " is damaged: " + why);
                }))
                loaded_.hib = h;
            else
                loaded_.hib.reset();
        }
    } catch (...) {
        close_all();
        throw;
    }
}

// Does not commit: records still staged here are discarded by the next run's recover().
BoardStore::~BoardStore() {
    close_all();
}

// Works on a half-built object and can be repeated, since each resource is tested and then reset
// to null or -1. The directory lock goes last, so another simulator can't enter while this one
// still has the images mapped.
void BoardStore::close_all() {
    for (Mapped* m : {&eeprom_, &fram_, &hib_, &journal_}) {
        if (m->data) munmap(m->data, m->size);
        m->data = nullptr;
    }
    if (card_fd_ >= 0) ::close(card_fd_);
    card_fd_ = -1;
    release_console_lock();
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
}

void BoardStore::lock_dir() {
    std::string lock = join(dir_, ".lock");
    lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd_ < 0)
        throw BoardError("cannot write in board directory " + dir_ + ": " + std::strerror(errno));
    // The kernel drops a flock when its holder exits, so a leftover .lock file does not block the
    // next run. LOCK_NB makes a second simulator fail at once instead of waiting.
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0)
        throw BoardError("board directory " + dir_ + " is in use by another simulator");
    // Opening an existing .lock proves nothing about the directory itself, which must be writable
    // to create files such as state.toml.tmp.
    if (access(dir_.c_str(), W_OK) != 0)
        throw BoardError("cannot write in board directory " + dir_ + ": " + std::strerror(errno));
}

// The console writer of a run that was killed may still be printing that run's output.
void BoardStore::wait_console_lock(uint64_t wait_ns) {
    std::string lock = join(dir_, ".console.lock");
    console_lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (console_lock_fd_ < 0)
        throw BoardError("cannot write in board directory " + dir_ + ": " + std::strerror(errno));
    const uint64_t until = wall_ns() + wait_ns;
    // The lock is tried before the clock is checked, so wait_ns = 0 still gets one attempt. After
    // that it polls every 2 ms until the deadline.
    while (flock(console_lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        if (wall_ns() >= until)
            throw BoardError("board directory " + dir_ +
                             ": the console output of its previous run is still being written "
                             "(is nobody reading it?)");
        usleep(2000);
    }
}

void BoardStore::release_console_lock() {
    // A flock belongs to the open file description, so it ends only when each duplicate of this
    // descriptor, including one inherited through fork, is closed too.
    if (console_lock_fd_ >= 0) ::close(console_lock_fd_);
    console_lock_fd_ = -1;
}

void BoardStore::check_image(const std::string& name, size_t size) {
    std::string path = join(dir_, name);
    struct stat st {};
    // A file that does not exist passes; map_file() creates it later.
    if (stat(path.c_str(), &st) != 0) return;
    if (!S_ISREG(st.st_mode)) throw BoardError("board file " + path + " is not a regular file");
    // The size must match exactly because the whole range is mapped, and touching a page wholly
    // beyond the end of a file raises SIGBUS.
    if (static_cast<uint64_t>(st.st_size) != size)
        throw BoardError("board file " + path + " is damaged: " + std::to_string(st.st_size) +
                         " bytes, expected " + std::to_string(size));
    if (access(path.c_str(), R_OK | W_OK) != 0)
        throw BoardError("cannot read and write board file " + path + ": " + std::strerror(errno));
}

BoardStore::Mapped BoardStore::map_file(const std::string& name, size_t size, uint8_t fill) {
    std::string path = join(dir_, name);
    // Checked before the open, since O_CREAT would make the file and hide that it still needs its
    // fill.
    const bool fresh = !exists(path);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw BoardError("cannot write board file " + path + ": " + std::strerror(errno));
    if (fresh) {
        // Writing the full image also gives the new file its length, which the mapping needs. A
        // short write counts as failure.
        std::vector<uint8_t> blank(size, fill);
        bool ok = ::pwrite(fd, blank.data(), size, 0) == static_cast<ssize_t>(size);
        if (!ok) {
            // errno is saved first because close() may overwrite it before the message is built.
            int err = errno;
            ::close(fd);
            throw BoardError("cannot write board file " + path + ": " + std::strerror(err));
        }
    }
    // MAP_SHARED carries memory writes through to the file, even if the process is killed
    // afterwards. The mapping stays valid after the descriptor is closed.
    void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int err = errno;
    ::close(fd);
    if (m == MAP_FAILED)
        throw BoardError("cannot map board file " + path + ": " + std::strerror(err));
    return Mapped{m, size};
}

void BoardStore::open_journal() {
    std::string path = join(dir_, "journal.bin");
    const size_t size = JOURNAL_HEADER + JOURNAL_CAPACITY;
    struct stat st {};
    const bool fresh = stat(path.c_str(), &st) != 0;
    if (!fresh && static_cast<uint64_t>(st.st_size) != size)
        throw BoardError("board file " + path + " is damaged: " + std::to_string(st.st_size) +
                         " bytes, expected " + std::to_string(size));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // ftruncate() extends a new file with zeros, so commit, applied and used all start at 0 and
    // recover() finds nothing to replay.
    if (fd < 0 || (fresh && ftruncate(fd, static_cast<off_t>(size)) != 0)) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        throw BoardError("cannot write board file " + path + ": " + std::strerror(err));
    }
    void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int err = errno;
    ::close(fd);
    if (m == MAP_FAILED)
        throw BoardError("cannot map board file " + path + ": " + std::strerror(err));
    journal_ = Mapped{m, size};
    auto* j = static_cast<Journal*>(m);
    if (fresh) {
        std::memcpy(j->magic, JOURNAL_MAGIC, sizeof j->magic);
        j->version = 1;
    } else if (std::memcmp(j->magic, JOURNAL_MAGIC, sizeof j->magic) != 0 || j->version != 1) {
        throw BoardError("board file " + path + " is damaged: not a journal of this simulator");
    }
}

// A commit whose records did not all reach the files (the process ended in between) is applied
// now; records staged after the last commit never happened.
void BoardStore::recover() {
    auto* j = static_cast<Journal*>(journal_.data);
    const uint64_t seq = seq_of(j->commit.load(std::memory_order_acquire));
    // If the process ended after storing sequence 6 but before finishing the copy, `applied` is
    // still 5 and the records are replayed from the first one. Equal numbers mean any leftover
    // records were never committed.
    if (j->applied != seq) {
        if (j->used > JOURNAL_CAPACITY)
            throw BoardError("board file " + join(dir_, "journal.bin") +
                             " is damaged: its records overrun it");
        apply_records();
        j->applied = seq;
    }
    // Empties the journal in both cases; for uncommitted records this is what discards them.
    j->used = 0;
}

void BoardStore::apply_records() {
    auto* j = static_cast<Journal*>(journal_.data);
    size_t at = 0;
    while (at + sizeof(Record) <= j->used) {
        Record r;
        std::memcpy(&r, j->records + at, sizeof r);
        const uint8_t* data = j->records + at + sizeof r;
        // Moves past the record before looking at its target, so each `continue` below goes on
        // with the next one.
        at += sizeof r + pad8(r.len);
        // A record whose data would run past `used` ends the replay instead of being read.
        if (at > j->used) break;
        Mapped* m = r.target == EEPROM        ? &eeprom_
                    : r.target == FRAM        ? &fram_
                    : r.target == HIBERNATION ? &hib_
                                              : nullptr;
        if (m) {
            // Subtracts rather than adding offset and length, which could wrap. In a 512-byte
            // FRAM, offset 510 with length 4 is skipped, because only 2 bytes remain.
            if (r.offset <= m->size && r.len <= m->size - r.offset)
                std::memcpy(static_cast<uint8_t*>(m->data) + r.offset, data, r.len);
            continue;
        }
        if (r.target != CARD) continue;
        // Opened when the first card record turns up and kept open until close_all(). Without
        // O_CREAT, a missing image is not recreated.
        if (card_fd_ < 0) card_fd_ = ::open(card_path().c_str(), O_RDWR | O_CLOEXEC);
        if (card_fd_ < 0) continue; // the card image is gone: nothing to write into
        // Throwing here leaves `applied` behind the committed sequence, so recover() can replay
        // the records when the directory is next opened.
        if (::pwrite(card_fd_, data, r.len, static_cast<off_t>(r.offset)) !=
            static_cast<ssize_t>(r.len))
            throw BoardError("cannot write board file " + card_path() + ": " +
                             std::strerror(errno));
    }
}

// Only appends to the journal; the target itself changes at the next commit. A length of 100 takes
// 16 + 104 = 120 bytes.
void BoardStore::stage(Target target, uint64_t offset, const void* data, size_t len) {
    auto* j = static_cast<Journal*>(journal_.data);
    const size_t need = sizeof(Record) + pad8(len);
    if (need > JOURNAL_CAPACITY) throw BoardError("a store larger than the journal");
    // A full journal forces a commit of what is already staged, which can split a group meant to
    // land together; room() tells beforehand. The max keeps the output mark from falling below the
    // one already committed.
    if (j->used + need > JOURNAL_CAPACITY) commit(std::max(output_mark_, committed_output()));
    Record r{target, static_cast<uint32_t>(len), offset};
    std::memcpy(j->records + j->used, &r, sizeof r);
    std::memcpy(j->records + j->used + sizeof r, data, len);
    // Advanced after the header and data are in place, so the count covers complete records.
    j->used += need;
}

void BoardStore::stage_hibernation(const StoredHib& hib) {
    const HibFile f = to_file(hib);
    // Stages the whole 128-byte struct at offset 0, so each record replaces the previous state
    // completely.
    stage(HIBERNATION, 0, &f, sizeof f);
}

// Uses the same sum as stage(): true means that staging `len` bytes now will not trigger a commit
// of its own.
bool BoardStore::room(size_t len) const {
    return static_cast<const Journal*>(journal_.data)->used + sizeof(Record) + pad8(len) <=
           JOURNAL_CAPACITY;
}

bool BoardStore::staged() const {
    return static_cast<const Journal*>(journal_.data)->used != 0;
}

// Points into the journal mapping, so it must not be used after close_all() has unmapped it.
const std::atomic<uint64_t>* BoardStore::commit_word() const {
    return &static_cast<const Journal*>(journal_.data)->commit;
}

uint64_t BoardStore::committed_output() const {
    return output_mark(commit_word()->load(std::memory_order_relaxed));
}

void BoardStore::commit(uint64_t output_end) {
    auto* j = static_cast<Journal*>(journal_.data);
    const uint64_t word = j->commit.load(std::memory_order_relaxed);
    output_end &= OUTPUT_MASK;
    // With nothing staged and the same mark there is nothing to publish, and the sequence stays as
    // it is. A new mark alone is still committed.
    if (j->used == 0 && output_end == output_mark(word)) return;
    // The sequence has 16 bits, so 65535 is followed by 0. That does no harm, because recover()
    // tests for inequality, not for order.
    const uint64_t seq = (seq_of(word) + 1) & 0xFFFF;
    // The one store that makes the staged records and the console output durable together.
    j->commit.store(seq << 48 | output_end, std::memory_order_release);
    // The files are touched only after the commit word is stored; if the process ends during the
    // copy, the journal still holds every record for recover().
    if (j->used != 0) apply_records();
    // Set only after the copy has finished; set earlier, an interrupted copy would look complete
    // and not be replayed.
    j->applied = seq;
    j->used = 0;
}

void BoardStore::load_state() {
    std::string path = join(dir_, "state.toml");
    // No state.toml means a new board: loaded_ stays as it is and the constructor writes the file
    // later.
    if (!exists(path)) return;
    auto damaged = [&](const std::string& why) {
        return BoardError("board state file " + path + " is damaged: " + why);
    };
    toml::table t;
    try {
        t = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        std::ostringstream why;
        why << e.description() << " (line " << e.source().begin.line << ")";
        throw damaged(why.str());
    }
    auto integer = [&](toml::node_view<toml::node> n, const char* name) -> int64_t {
        auto v = n.value<int64_t>();
        if (!v) throw damaged(std::string("missing or invalid '") + name + "'");
        return *v;
    };
    auto u32 = [&](toml::node_view<toml::node> n, const char* name) -> uint32_t {
        int64_t v = integer(n, name);
        if (v < 0 || v > 0xFFFFFFFFll) throw damaged(std::string("'") + name + "' out of range");
        return static_cast<uint32_t>(v);
    };
    const int64_t format = integer(t["format"], "format");
    if (format != 1 && format != FORMAT_VERSION) throw damaged("unknown format version");
    auto config = t["config"].value<std::string>();
    if (!config) throw damaged("missing or invalid 'config'");
    // Refused before the images are checked, so opening a fenwo directory as dralo3 reports the
    // wrong board rather than a damaged file size.
    if (*config != config_)
        throw BoardError("board directory " + dir_ + " holds a " + *config + " board, not a " +
                         config_ + " board");
    if (format == FORMAT_VERSION) return;

    // The first format: the hibernation module in state.toml.
    migrate_state_ = true;
    int64_t saved = integer(t["saved_wall_ns"], "saved_wall_ns");
    if (saved < 0) throw damaged("'saved_wall_ns' out of range");
    auto hib = t["hibernation"];
    // A first-format file without this table is still migrated, just with no hibernation state to
    // carry over.
    if (!hib) return;
    if (!hib.is_table()) throw damaged("'hibernation' is not a table");
    StoredHib h;
    h.stored_wall_ns = static_cast<uint64_t>(saved);
    HibState& s = h.state;
    s.ctl = u32(hib["ctl"], "hibernation.ctl");
    uint32_t seconds = u32(hib["rtc_seconds"], "hibernation.rtc_seconds");
    uint32_t sub = u32(hib["rtc_subseconds"], "hibernation.rtc_subseconds");
    // A larger value would spill into the seconds when the two are combined below.
    if (sub > 0x7FFF) throw damaged("'hibernation.rtc_subseconds' out of range");
    // One second is 32768 ticks: 2 seconds and 16384 subseconds give 65536 + 16384 = 81920, or 2.5
    // s.
    s.rtc_ticks = (uint64_t(seconds) << 15) | sub;
    s.match0 = u32(hib["match0"], "hibernation.match0");
    s.ss_match = u32(hib["ss_match"], "hibernation.ss_match") & 0x7FFF;
    s.trim = u32(hib["trim"], "hibernation.trim");
    s.im = u32(hib["im"], "hibernation.im");
    s.ris = u32(hib["ris"], "hibernation.ris");
    auto hibernating = hib["hibernating"].value<bool>();
    if (!hibernating) throw damaged("missing or invalid 'hibernation.hibernating'");
    s.hibernating = *hibernating;
    const toml::array* data = hib["data"].as_array();
    if (!data || data->size() != 16) throw damaged("'hibernation.data' must hold 16 words");
    for (size_t i = 0; i < 16; ++i) {
        auto v = (*data)[i].value<int64_t>();
        if (!v || *v < 0 || *v > 0xFFFFFFFFll)
            throw damaged("invalid data word " + std::to_string(i));
        s.data[i] = static_cast<uint32_t>(*v);
    }
    // Stored only after every field has passed, so a damaged table leaves no partial state behind.
    loaded_.hib = h;
}

void BoardStore::write_state_toml() {
    std::ostringstream s;
    s << "# Simulated " << config_ << " board (velso_board). The hibernation module's state is in\n"
      << "# hibernation.bin, the EEPROM and the FRAM in eeprom.bin and fram.bin.\n";
    s << "format = " << FORMAT_VERSION << "\n";
    s << "config = \"" << config_ << "\"\n";
    // Written under a temporary name and then renamed over the old file, so a failed write leaves
    // the previous state.toml in place.
    const std::string data = s.str(), path = join(dir_, "state.toml"), tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Buffered data may reach the file only at fclose(), so its failure counts as a failed write.
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        std::remove(tmp.c_str());
        throw BoardError("cannot write board file " + path + ": " + std::strerror(err));
    }
}

// Reads the file without locks or mappings and creates nothing. It does not look at the journal,
// so a commit not yet copied into hibernation.bin is not seen.
bool BoardStore::peek_hibernation(const std::string& dir, StoredHib& out) {
    FILE* f = std::fopen(join(dir, "hibernation.bin").c_str(), "rb");
    if (!f) return false;
    HibFile h{};
    const bool read = std::fread(&h, sizeof h, 1, f) == 1;
    std::fclose(f);
    // A file shorter than the 128-byte struct counts as having no state.
    if (!read) return false;
    try {
        return from_file(h, out, [](const std::string& why) { return BoardError(why); });
    } catch (const BoardError&) {
        // Damage that stops the constructor with an error is reported here simply as no state.
        return false;
    }
}

} // namespace sim
