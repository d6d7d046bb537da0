// A file of a board's card image as mtools reads it, the volume found through the partition table
// as on a card as sold.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace card_image {

// The byte offset of the volume: 0 for a bare volume, else the first partition's start.
inline uint64_t volume_offset(const std::string& image) {
    unsigned char mbr[512] = {};
    if (FILE* f = std::fopen(image.c_str(), "rb")) {
        if (std::fread(mbr, 1, sizeof mbr, f) != sizeof mbr) mbr[0] = 0;
        std::fclose(f);
    }
    if (mbr[0] == 0xEB || mbr[0] == 0xE9) return 0; // a boot sector: no partition table
    return 512 * (mbr[454] | mbr[455] << 8 | mbr[456] << 16 | uint64_t(mbr[457]) << 24);
}

// The contents of `name` on the card of `board_dir` ("" when it is missing); `scratch` is a host
// file the copy goes through.
inline std::string read(const std::string& board_dir, const std::string& name,
                        const std::string& scratch) {
    const std::string image = board_dir + "/card.img";
    std::remove(scratch.c_str());
    const std::string cmd = "MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + image + "@@" +
                            std::to_string(volume_offset(image)) + "' '::" + name + "' '" +
                            scratch + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return "";
    std::string text;
    if (FILE* f = std::fopen(scratch.c_str(), "rb")) {
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

} // namespace card_image
