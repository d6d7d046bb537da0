#include "sim/board_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

namespace sim {
namespace {

constexpr int64_t FORMAT_VERSION = 1;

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
    auto slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0) make_dirs(dir.substr(0, slash));
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        throw BoardError("cannot create board directory " + dir + ": " + std::strerror(errno));
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

} // namespace

uint64_t BoardStore::wall_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * NS_PER_S + uint64_t(ts.tv_nsec);
}

std::string BoardStore::default_dir(const std::string& config_name) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/velso/" + config_name;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/velso/" + config_name;
}

BoardStore::BoardStore(std::string dir, std::string config_name, uint32_t eeprom_bytes,
                       uint32_t fram_bytes)
    : dir_(std::move(dir)), config_(std::move(config_name)), eeprom_bytes_(eeprom_bytes),
      fram_bytes_(fram_bytes) {
    make_dirs(dir_);
    std::string lock = join(dir_, ".lock");
    lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd_ < 0)
        throw BoardError("cannot write in board directory " + dir_ + ": " + std::strerror(errno));
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
        throw BoardError("board directory " + dir_ + " is in use by another simulator");
    }
    if (access(dir_.c_str(), W_OK) != 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
        throw BoardError("cannot write in board directory " + dir_ + ": " + std::strerror(errno));
    }
    try {
        load_state();
        load_image("eeprom.bin", eeprom_bytes_, loaded_.eeprom);
        load_image("fram.bin", fram_bytes_, loaded_.fram);
    } catch (...) {
        ::close(lock_fd_);
        lock_fd_ = -1;
        throw;
    }
}

BoardStore::~BoardStore() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

void BoardStore::load_image(const std::string& name, size_t size, std::vector<uint8_t>& out) {
    std::string path = join(dir_, name);
    if (!exists(path)) return;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw BoardError("cannot read board file " + path + ": " + std::strerror(errno));
    out.assign(size + 1, 0);
    size_t got = std::fread(out.data(), 1, out.size(), f);
    std::fclose(f);
    if (got != size)
        throw BoardError("board file " + path +
                         " is damaged: " + std::to_string(got > size ? size + 1 : got) +
                         (got > size ? "+" : "") + " bytes, expected " + std::to_string(size));
    out.resize(size);
}

void BoardStore::load_state() {
    std::string path = join(dir_, "state.toml");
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
    if (integer(t["format"], "format") != FORMAT_VERSION) throw damaged("unknown format version");
    auto config = t["config"].value<std::string>();
    if (!config) throw damaged("missing or invalid 'config'");
    if (*config != config_)
        throw BoardError("board directory " + dir_ + " holds a " + *config + " board, not a " +
                         config_ + " board");
    int64_t saved = integer(t["saved_wall_ns"], "saved_wall_ns");
    if (saved < 0) throw damaged("'saved_wall_ns' out of range");
    loaded_.saved_wall_ns = static_cast<uint64_t>(saved);
    auto hib = t["hibernation"];
    if (!hib) return;
    if (!hib.is_table()) throw damaged("'hibernation' is not a table");
    HibState s;
    s.ctl = u32(hib["ctl"], "hibernation.ctl");
    uint32_t seconds = u32(hib["rtc_seconds"], "hibernation.rtc_seconds");
    uint32_t sub = u32(hib["rtc_subseconds"], "hibernation.rtc_subseconds");
    if (sub > 0x7FFF) throw damaged("'hibernation.rtc_subseconds' out of range");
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
    loaded_.hib = s;
}

void BoardStore::write_atomic(const std::string& name, const std::string& data) {
    std::string path = join(dir_, name), tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        std::remove(tmp.c_str());
        throw BoardError("cannot write board file " + path + ": " + std::strerror(err));
    }
}

void BoardStore::save(const std::vector<uint8_t>& eeprom, const std::vector<uint8_t>& fram,
                      const HibState& hib) {
    write_atomic("eeprom.bin", std::string(eeprom.begin(), eeprom.end()));
    write_atomic("fram.bin", std::string(fram.begin(), fram.end()));
    std::ostringstream s;
    s << "# Simulated " << config_ << " board: battery-backed hibernation module state.\n";
    s << "format = " << FORMAT_VERSION << "\n";
    s << "config = \"" << config_ << "\"\n";
    s << "saved_wall_ns = " << wall_ns() << "\n\n";
    s << "[hibernation]\n";
    s << "hibernating = " << (hib.hibernating ? "true" : "false") << "\n";
    s << "ctl = " << hib.ctl << "\n";
    s << "rtc_seconds = " << (hib.rtc_ticks >> 15) << "\n";
    s << "rtc_subseconds = " << (hib.rtc_ticks & 0x7FFF) << "\n";
    s << "match0 = " << hib.match0 << "\n";
    s << "ss_match = " << hib.ss_match << "\n";
    s << "trim = " << hib.trim << "\n";
    s << "im = " << hib.im << "\n";
    s << "ris = " << hib.ris << "\n";
    s << "data = [";
    for (int i = 0; i < 16; ++i) s << (i ? ", " : "") << hib.data[i];
    s << "]\n";
    write_atomic("state.toml", s.str());
}

} // namespace sim
