/*
 * Prepares image files on the host, runs shell tools against them, and reads or writes whole files
 * through the FAT driver. The usual path is format() or attach() first: both open the image as the
 * test disk and mount it into the shared work area that volume() exposes. put(), get(), append(),
 * list() and free_clusters() then act on that mounted volume. As there is one work area and one
 * disk, attaching another image replaces the previous volume.
 */
#include "tests/fat/fat_test_util.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fattest {

namespace fs = std::filesystem;

std::string scratch(const std::string& name) {
    // One directory per test process, removed when the process ends.
    struct Dir {
        std::string path = "/tmp/fat-tests-" + std::to_string(getpid());
        Dir() { fs::create_directories(path); }
        ~Dir() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    static const Dir dir;
    return dir.path + "/" + name;
}

// Removing the old file first matters: growing a new empty file gives zeros throughout, so nothing
// from an earlier volume survives.
void make_image(const std::string& path, uint64_t bytes) {
    fs::remove(path);
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, bytes);
}

Bytes host_read(const std::string& path) {
    // Opening at the end lets tellg() give the size. A file that can't be opened yields an empty
    // vector.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    Bytes b(f ? static_cast<size_t>(f.tellg()) : 0);
    f.seekg(0);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
}

void host_write(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    // Seed 0 starts the xorshift state at 1, since a state of 0 would stay 0. Equal seeds give
    // equal bytes, so tests recompute the expected content.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<uint8_t>(x);
    }
    return b;
}

int sh(const std::string& cmd, std::string* out) {
    const std::string full =
        "PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 " + cmd + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (p == nullptr) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int st = pclose(p);
    if (out != nullptr) *out = text;
    // A command that did not exit normally gives -1. For a pipeline the status is that of its last
    // command.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool have_tool(const std::string& name) {
    return sh("command -v " + name + " >/dev/null") == 0;
}

int fsck(const std::string& image, std::string* out) {
    return sh("fsck.fat -n " + image, out);
}

namespace {
FATFS g_fs = {};
}

FATFS& volume() {
    return g_fs;
}

FRESULT attach(const std::string& image) {
    // Dropping the old mount first means a failed open leaves no volume registered.
    f_mount(nullptr, "", 0);
    if (!imgdisk::open(image)) return FR_NOT_READY;
    return f_mount(&g_fs, "", 1);
}

FRESULT format(const std::string& image, uint64_t bytes, BYTE fmt, DWORD au) {
    make_image(image, bytes);
    f_mount(nullptr, "", 0);
    if (!imgdisk::open(image)) return FR_NOT_READY;
    f_mount(&g_fs, "", 0);
    BYTE work[FF_SS];
    const MKFS_PARM opt = {fmt, 0, 0, 0, au};
    const FRESULT res = f_mkfs("", &opt, work, sizeof work);
    if (res != FR_OK) return res;
    return f_mount(&g_fs, "", 1);
}

FRESULT put(const char* path, const Bytes& data, BYTE mode) {
    FIL f;
    FRESULT res = f_open(&f, path, mode);
    if (res != FR_OK) return res;
    UINT bw = 0;
    res = f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw);
    // A full volume makes f_write succeed with a short count, so the shortfall is turned into
    // FR_DENIED here.
    if (res == FR_OK && bw != data.size()) res = FR_DENIED;
    const FRESULT rc = f_close(&f);
    // The file is closed even after a failed write, and the earlier error wins over the close
    // result.
    return res != FR_OK ? res : rc;
}

FRESULT get(const char* path, Bytes* data) {
    FIL f;
    FRESULT res = f_open(&f, path, FA_READ);
    if (res != FR_OK) return res;
    data->assign(f_size(&f), 0);
    UINT br = 0;
    res = f_read(&f, data->data(), static_cast<UINT>(data->size()), &br);
    if (res == FR_OK && br != data->size()) res = FR_INT_ERR;
    const FRESULT rc = f_close(&f);
    return res != FR_OK ? res : rc;
}

FRESULT append(const char* path, const Bytes& data) {
    FIL f;
    FRESULT res = f_open(&f, path, FA_READ | FA_WRITE | FA_OPEN_ALWAYS);
    if (res != FR_OK) return res;
    UINT bw = 0;
    res = f_sync(&f);
    // The seek follows the cluster chain to the end, so a damaged chain can fail here before
    // anything is written.
    if (res == FR_OK) res = f_lseek(&f, f_size(&f));
    if (res == FR_OK) res = f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw);
    if (res == FR_OK) res = f_sync(&f);
    if (res == FR_OK && bw != data.size()) res = FR_DENIED;
    const FRESULT rc = f_close(&f);
    return res != FR_OK ? res : rc;
}

std::vector<std::string> list(const char* dir) {
    std::vector<std::string> names;
    DIR d;
    if (f_opendir(&d, dir) != FR_OK) return names;
    FILINFO fi;
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0] != 0) names.emplace_back(fi.fname);
    f_closedir(&d);
    // Byte order puts capitals before lower case. A directory that can't be opened gives an empty
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

DWORD free_clusters() {
    DWORD n = 0;
    FATFS* fs = nullptr;
    return f_getfree("", &n, &fs) == FR_OK ? n : 0xFFFFFFFF;
}

} // namespace fattest
