// Helpers for the FAT tests: scratch images, the Debian tools, whole-file access.
#pragma once

#include "files/fat.h"
#include "tests/fat/image_disk.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fattest {

using Bytes = std::vector<uint8_t>;

std::string scratch(const std::string& name); // path in this run's scratch directory
void make_image(const std::string& path, uint64_t bytes);
Bytes host_read(const std::string& path);
void host_write(const std::string& path, const Bytes& data);
Bytes pattern(size_t n, uint32_t seed);

// Runs a shell command (sbin directories on PATH, MTOOLS_SKIP_CHECK set); exit code, output.
int sh(const std::string& cmd, std::string* out = nullptr);
bool have_tool(const std::string& name);
int fsck(const std::string& image, std::string* out = nullptr); // fsck.fat -n

// Attaches the image as drive 0 and mounts it into the one shared work area.
FRESULT attach(const std::string& image);
FATFS& volume();
FRESULT format(const std::string& image, uint64_t bytes, BYTE fmt, DWORD au = 0);

FRESULT put(const char* path, const Bytes& data, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS);
FRESULT get(const char* path, Bytes* data);
FRESULT append(const char* path,
               const Bytes& data);              // open always, sync, seek end, write, sync, close
std::vector<std::string> list(const char* dir); // names, sorted
DWORD free_clusters();

} // namespace fattest

#define SKIP_WITHOUT(tool)                                                                         \
    if (!fattest::have_tool(tool)) GTEST_SKIP() << tool " not installed"
