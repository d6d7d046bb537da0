// FAT layer benchmark over the image-file block device: block writes per 100-byte append (open,
// sync, seek to end, write, sync, close) and sequential throughput relative to raw block copies.
#include "files/fat.h"
#include "tests/fat/image_disk.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool make_volume(const char* path, uintmax_t bytes, BYTE fmt, FATFS* fs) {
    std::filesystem::remove(path);
    // resize_file needs an existing file, so an empty one is created first.
    std::ofstream(path).close();
    std::filesystem::resize_file(path, bytes);
    if (!imgdisk::open(path)) return false;
    // Option 0 only registers the work area, since there is no file system to read yet. After
    // f_mkfs, option 1 mounts at once, so a bad format shows up here.
    f_mount(fs, "", 0);
    BYTE work[FF_SS];
    const MKFS_PARM opt = {fmt, 0, 0, 0, 0};
    return f_mkfs("", &opt, work, sizeof work) == FR_OK && f_mount(fs, "", 1) == FR_OK;
}

void appends(const char* label) {
    const char line[101] = "2024-06-15 13:45:30\t7.9012\t12.345\t35.012\t0.123456\t3.3\t12.1\t"
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\r\n";
    constexpr int n = 2000;
    uint64_t most = 0;
    int over_two = 0;
    imgdisk::reset_stats();
    for (int i = 0; i < n; i++) {
        // The difference from this snapshot is the cost of one append, while the printed average
        // uses the total since reset_stats.
        const uint64_t before = imgdisk::stats().blocks_written;
        FIL f;
        UINT bw = 0;
        // Every step must succeed, in this order; the seek to the current size is what makes the
        // write an append.
        if (f_open(&f, "Data File.txt", FA_READ | FA_WRITE | FA_OPEN_ALWAYS) != FR_OK ||
            f_sync(&f) != FR_OK || f_lseek(&f, f_size(&f)) != FR_OK ||
            f_write(&f, line, 100, &bw) != FR_OK || f_sync(&f) != FR_OK || f_close(&f) != FR_OK) {
            std::printf("append failed\n");
            return;
        }
        const uint64_t w = imgdisk::stats().blocks_written - before;
        most = w > most ? w : most;
        // With 512-byte sectors, append 5 covers bytes 500 to 599 and crosses the boundary at 512,
        // so it touches two data sectors besides the directory entry.
        over_two += w > 2 ? 1 : 0;
    }
    std::printf("%s: %d appends of 100 bytes: %.3f blocks written per append (max %llu; %d of "
                "them above 2: data spanning two sectors, or a new cluster)\n",
                label, n, double(imgdisk::stats().blocks_written) / n,
                static_cast<unsigned long long>(most), over_two);
}

void throughput(const char* label, FATFS* fs) {
    constexpr UINT total = 16u << 20, chunk = 4096;
    std::vector<BYTE> buf(chunk, 0x5A);
    // Raw: the same number of sectors moved through the block device, sequentially.
    const DWORD base = fs->database + 8 * 1024 * 1024 / FF_SS;
    auto t0 = Clock::now();
    // Eight sectors make one 4096-byte chunk, so the raw and file passes use calls of equal size.
    for (UINT i = 0; i < total / chunk; i++) disk_write(0, buf.data(), base + i * 8, 8);
    const double raw_w = seconds_since(t0);
    t0 = Clock::now();
    for (UINT i = 0; i < total / chunk; i++) disk_read(0, buf.data(), base + i * 8, 8);
    const double raw_r = seconds_since(t0);

    FIL f;
    UINT n = 0;
    t0 = Clock::now();
    // Opening and closing are timed too, so cluster allocation and the final flush count against
    // the FAT layer.
    f_open(&f, "big.bin", FA_WRITE | FA_CREATE_ALWAYS);
    for (UINT i = 0; i < total / chunk; i++) f_write(&f, buf.data(), chunk, &n);
    f_close(&f);
    const double fat_w = seconds_since(t0);
    t0 = Clock::now();
    f_open(&f, "big.bin", FA_READ);
    for (UINT i = 0; i < total / chunk; i++) f_read(&f, buf.data(), chunk, &n);
    f_close(&f);
    const double fat_r = seconds_since(t0);
    f_unlink("big.bin");
    // Both passes move the same bytes, so the ratio of times is the ratio of throughputs: 1 s raw
    // against 2 s through files prints 0.50.
    std::printf("%s: 16 MiB in 4 KiB calls: write %.2f, read %.2f of raw block throughput "
                "(raw %.0f / %.0f MB/s)\n",
                label, raw_w / fat_w, raw_r / fat_r, total / raw_w / 1e6, total / raw_r / 1e6);
}

} // namespace

int main() {
    // f_mount keeps a pointer to this object, so it must outlive all file calls; both volumes
    // reuse it.
    FATFS fs = {};
    struct Kind {
        const char* label;
        uintmax_t bytes;
        BYTE fmt;
    };
    // FM_ANY leaves the FAT type to f_mkfs, so the labels hold only while it picks that type and
    // cluster size for these volumes.
    const Kind kinds[] = {{"FAT16 128 MiB, 2 KiB clusters", 128u << 20, FM_ANY | FM_SFD},
                          {"FAT32 1 GiB, 4 KiB clusters", 1u << 30, FM_ANY | FM_SFD}};
    for (const Kind& k : kinds) {
        const char* path = "/tmp/fat_bench.img";
        if (!make_volume(path, k.bytes, k.fmt, &fs)) {
            std::printf("%s: could not format\n", k.label);
            return 1;
        }
        appends(k.label);
        throughput(k.label, &fs);
        imgdisk::close();
        std::filesystem::remove(path);
    }
    return 0;
}
