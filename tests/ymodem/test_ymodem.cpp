// "yr" and "ys" at the console of a running board, against a scripted YMODEM peer that can
// misbehave: batches, mixed block sizes, bad and repeated blocks, cancels, hostile headers,
// silence.
#include <algorithm>
#include <cstdio>

#include "ymodem_fixture.h"
#include "ymodem_peer.h"

namespace ymtest {
namespace {

std::string octal(int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llo", static_cast<unsigned long long>(v));
    return buf;
}

// A file as lrzsz's sb announces it: "size mtime mode 0 files-left bytes-left".
YmodemPeer::File file(const std::string& name, const std::string& data, int64_t mtime = FILE_TIME) {
    const std::string size = std::to_string(data.size());
    return {header(name, size + " " + octal(mtime) + " 100644 0 1 " + size), data};
}

// A line of "ls": date, size and name.
std::string ls_line(const char* date_time, unsigned size, const std::string& name) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %9u  ", date_time, size);
    return buf + name + "\r\n";
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
        return std::equal(n.begin(), n.end(), name.begin(), name.end(),
                          [](char a, char b) { return tolower(a) == tolower(b); });
    });
}

class Yr : public YmodemBoard {
protected:
    // Types "yr" with `peer` sending and returns what the board printed up to its prompt.
    std::string receive(YmodemPeer& peer, std::vector<YmodemPeer::File> files,
                        size_t block_size = 1024) {
        peer.send(std::move(files), block_size);
        return type("yr\r", "\r\n>", 200 * S);
    }
};

TEST_F(Yr, ReceivesABatchOfMixedBlocksCutToSizeWithTheHeadersTimes) {
    boot();
    const std::vector<YmodemPeer::File> files = {
        file("A.BIN", pattern(1, 1)),
        file("b.dat", pattern(1500, 2), 1600000000), // 2020-09-13 12:26:40 UTC
        file("A long name with spaces.txt", pattern(3000, 3)),
        file("EMPTY.TXT", ""),
    };
    YmodemPeer peer(board().console());
    const std::string out = receive(peer, files);
    EXPECT_TRUE(peer.finished()) << peer.log();
    EXPECT_TRUE(has(out, "yr\r\nYmodem rcv:\r\n")) << out;
    for (const char* line :
         {"File received A.BIN, 1 bytes\r\n", "File received b.dat, 1500 bytes\r\n",
          "File received A long name with spaces.txt, 3000 bytes\r\n",
          "File received EMPTY.TXT, 0 bytes\r\n"})
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    for (const YmodemPeer::File& f : files) {
        const std::string name = f.header.substr(0, f.header.find('\0'));
        std::string data;
        ASSERT_TRUE(card().read(name, &data)) << name;
        EXPECT_EQ(data, f.data) << name;
    }
    EXPECT_FALSE(listed(card().names(), "~YMODEM.TMP"));
    std::string report;
    EXPECT_EQ(card().fsck(&report), 0) << report;
    // Each file carries the time its header gave.
    const std::string ls = type("ls\r");
    EXPECT_TRUE(has(ls, ls_line("2023/06/15 10:20", 1, "A.BIN"))) << ls;
    EXPECT_TRUE(has(ls, ls_line("2020/09/13 12:26", 1500, "b.dat"))) << ls;
}

TEST_F(Yr, BadShortAndRepeatedBlocksAreRecovered) {
    boot();
    struct Case {
        const char* name;
        void (*arm)(YmodemPeer&);
        const char* seen; // in the peer's log
    } cases[] = {
        {"CRC.BIN", [](YmodemPeer& p) { p.corrupt_block = 2; }, "corrupt-2 NAK block-3"},
        {"SHORT.BIN", [](YmodemPeer& p) { p.short_block = 1; }, "short-1 NAK block-2"},
        {"ACK.BIN", [](YmodemPeer& p) { p.lose_ack_of = 2; }, "ACK-lost block-3"},
        {"HEADER.BIN", [](YmodemPeer& p) { p.send_header_twice = true; }, "header-again ACK C"},
    };
    unsigned seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = pattern(4000, ++seed);
        YmodemPeer peer(board().console());
        c.arm(peer);
        const std::string out = receive(peer, {file(c.name, data)});
        EXPECT_TRUE(peer.finished()) << peer.log();
        EXPECT_TRUE(has(peer.log(), c.seen)) << peer.log();
        EXPECT_TRUE(has(out, std::string("File received ") + c.name + ", 4000 bytes")) << out;
        std::string got;
        ASSERT_TRUE(card().read(c.name, &got));
        EXPECT_EQ(got, data);
    }
    // The repeated block was acknowledged once more and written once.
    EXPECT_EQ(card().fsck(nullptr), 0);
}

TEST_F(Yr, BlockNumbersWrapAfter255) {
    boot();
    const std::string data = pattern(300 * 128 + 5, 7); // 301 blocks of 128 bytes
    YmodemPeer peer(board().console());
    const std::string out = receive(peer, {file("WRAP.BIN", data)}, 128);
    EXPECT_TRUE(peer.finished()) << peer.log();
    std::string got;
    ASSERT_TRUE(card().read("WRAP.BIN", &got));
    EXPECT_EQ(got, data);
}

TEST_F(Yr, ACancelLeavesNoPartialFileAndKeepsTheOldOne) {
    const std::string old = pattern(777, 4);
    boot({{"KEEP.BIN", old}});
    YmodemPeer peer(board().console());
    peer.cancel_at = 3; // two CAN pairs where the third block should be
    const std::string out = receive(peer, {file("KEEP.BIN", pattern(9000, 5))});
    EXPECT_TRUE(has(out, "\r\nYmodem aborted: \r\n\r\n>")) << out;
    // The console takes the next command at once.
    const std::string ls = type("ls\r");
    EXPECT_TRUE(has(ls, ls_line("2023/06/15 10:20", 777, "KEEP.BIN"))) << ls;
    // Beside it only the error log, which holds the power-on's note on the unset clock.
    EXPECT_TRUE(has(ls, "   2 File(s)")) << ls;
    std::string kept;
    ASSERT_TRUE(card().read("KEEP.BIN", &kept));
    EXPECT_EQ(kept, old);
    EXPECT_FALSE(listed(card().names(), "~YMODEM.TMP"));
    EXPECT_EQ(card().fsck(nullptr), 0);
}

TEST_F(Yr, ACardThatFailsCancelsTheSenderAtOnce) {
    boot();
    YmodemPeer peer(board().console());
    peer.send({file("FAIL.BIN", pattern(20000, 21))});
    board().console().send("yr\r");
    ASSERT_TRUE(run_until([&] { return peer.log().find("block-3") != std::string::npos; }, 20 * S));
    board().board().sd_card.faults.reject_writes = true;
    ASSERT_TRUE(wait_for("\r\n>", 60 * S)) << take();
    const std::string out = take();
    EXPECT_TRUE(has(out, "\r\nYmodem aborted: File write error\r\nFAIL.BIN: FR_DISK_ERR\r\n"))
        << out;
    EXPECT_TRUE(peer.cancelled()) << peer.log();
    // The sender learnt it at its next block, not at the end.
    EXPECT_FALSE(has(peer.log(), "EOT")) << peer.log();
    board().board().sd_card.faults.reject_writes = false;
    EXPECT_FALSE(listed(card().names(), "FAIL.BIN"));
    // The next transfer works.
    YmodemPeer again(board().console());
    receive(again, {file("OK.BIN", "fine")});
    EXPECT_TRUE(again.finished()) << again.log();
}

TEST_F(Yr, HostileHeadersAreRefusedAndNothingIsWritten) {
    boot({{"OLD.TXT", "old"}});
    const std::string size = " 1 0 100644";
    const std::string refused = "\r\nYmodem aborted: File name refused: ";
    struct Case {
        std::string header;
        std::string message;
    } cases[] = {
        {header("../X.BIN", "5"), refused + "\"../X.BIN\"\r\n"},
        {header("dir/X.BIN", "5"), refused + "\"dir/X.BIN\"\r\n"},
        {header("dir\\X.BIN", "5"), refused + "\"dir\\X.BIN\"\r\n"},
        {header("C:X.BIN", "5"), refused + "\"C:X.BIN\"\r\n"},
        {header("A\x01\x1b[2J.BIN", "5"), refused + "\"A??[2J.BIN\"\r\n"},
        {header(".", "5"), refused + "\".\"\r\n"},
        {header("..", "5"), refused + "\"..\"\r\n"},
        {header(std::string(65, 'n'), "5"), refused + "\"" + std::string(64, 'n') + "\"\r\n"},
        {header("~ymodem.tmp", "5"), refused + "\"~ymodem.tmp\"\r\n"},
        {std::string(1024, 'x'), refused + "\"" + std::string(64, 'x') + "\"\r\n"}, // no NUL
        {header("BIG.BIN", "99999999999" + size),
         "\r\nYmodem aborted: File size larger than: 1000000 kB\r\n"},
        {header("STAR*.BIN", "5"), "\r\nYmodem aborted: File open error\r\n"},
        {header("", "5 0 0"), "\r\nNo file received\r\n"}, // an empty name ends the batch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        YmodemPeer peer(board().console());
        const std::string out = receive(peer, {{c.header, "12345"}});
        EXPECT_TRUE(has(out, c.message)) << out;
        EXPECT_EQ(card().names(), (std::vector<std::string>{"OLD.TXT", "Error.txt"}));
    }
    // A name at the limit is taken.
    YmodemPeer peer(board().console());
    receive(peer, {file(std::string(64, 'n'), "ok")});
    EXPECT_TRUE(peer.finished()) << peer.log();
    EXPECT_TRUE(listed(card().names(), std::string(64, 'n')));
}

TEST_F(Yr, NoSenderOrATypedCancelEndsWithPacketTimeout) {
    boot();
    board().console().send("yr\r");
    ASSERT_TRUE(wait_for("Ymodem rcv:\r\n"));
    const uint64_t start = board().now_ns();
    ASSERT_TRUE(wait_for("Ymodem aborted: Packet timeout error\r\n", 90 * S));
    const double waited = double(board().now_ns() - start) / S;
    EXPECT_GT(waited, 59.0);
    EXPECT_LT(waited, 63.0);
    const std::string out = take();
    const size_t requests = size_t(std::count(out.begin(), out.end(), 'C'));
    EXPECT_GE(requests, 60u) << out;
    EXPECT_LE(requests, 62u) << out;
    wait_for("\r\n>");
    take();
    // Ctrl-C at the console stops it at once.
    board().console().send("yr\r");
    ASSERT_TRUE(wait_for("Ymodem rcv:\r\nC"));
    board().console().send("\x03");
    EXPECT_TRUE(wait_for("Ymodem aborted: Packet timeout error\r\n", 5 * S)) << take();
}

class Ys : public YmodemBoard {
protected:
    // Types "ys <name>" and receives with `peer` once the board has announced the file.
    std::string send(YmodemPeer& peer, const std::string& name) {
        board().console().send("ys " + name + "\r");
        EXPECT_TRUE(wait_for(" bytes...\r\n")) << board().console().output();
        peer.receive();
        EXPECT_TRUE(wait_for("\r\n>", 200 * S)) << board().console().output();
        board().run_for(10 * MS);
        return take();
    }
};

TEST_F(Ys, SendsTheFileWithNameSizeTimeAndMode) {
    const std::string data = pattern(2500, 8);
    boot({{"DATA.BIN", data}, {"EMPTY.BIN", ""}, {"TAIL.BIN", pattern(1100, 9)}});
    {
        YmodemPeer peer(board().console());
        const std::string out = send(peer, "data.bin");
        EXPECT_TRUE(has(out, "ys data.bin\r\nYmodem sending DATA.BIN, 2500 bytes...\r\n")) << out;
        EXPECT_TRUE(has(out, "\r\nSent: DATA.BIN\r\n")) << out;
        EXPECT_TRUE(peer.finished()) << peer.log();
        ASSERT_EQ(peer.received().size(), 1u);
        EXPECT_EQ(peer.received()[0].name, "DATA.BIN");
        EXPECT_EQ(peer.received()[0].fields, "2500 " + octal(FILE_TIME) + " 100644");
        EXPECT_EQ(peer.received()[0].data, data);
    }
    {
        // An empty file is a header and an EOT, no block.
        YmodemPeer peer(board().console());
        send(peer, "EMPTY.BIN");
        EXPECT_TRUE(peer.finished()) << peer.log();
        EXPECT_EQ(peer.log(), "C header EOT batch-end ");
    }
    {
        // 1100 bytes: a 1024-byte block, then a 128-byte one padded with 0x1A.
        YmodemPeer peer(board().console());
        send(peer, "TAIL.BIN");
        EXPECT_EQ(peer.log(), "C header block-1 block-2 EOT batch-end ");
        ASSERT_EQ(peer.received().size(), 1u);
        EXPECT_EQ(peer.received()[0].data, pattern(1100, 9));
    }
}

TEST_F(Ys, RepeatsARefusedBlockAndStopsWhenTheReceiverCancels) {
    const std::string data = pattern(5000, 6);
    boot({{"DATA.BIN", data}});
    {
        YmodemPeer peer(board().console());
        peer.nak_block = 2;
        const std::string out = send(peer, "DATA.BIN");
        EXPECT_TRUE(has(peer.log(), "NAK-2 block-2 block-3")) << peer.log();
        EXPECT_TRUE(has(out, "\r\nSent: DATA.BIN\r\n")) << out;
        ASSERT_EQ(peer.received().size(), 1u);
        EXPECT_EQ(peer.received()[0].data, data);
    }
    {
        YmodemPeer peer(board().console());
        peer.cancel_block = 3;
        const std::string out = send(peer, "DATA.BIN");
        EXPECT_TRUE(has(out, "\nYmodem aborted\nCancelled by the receiver\r\n")) << out;
    }
}

TEST_F(Ys, AMissingFileOrNoReceiverEndsCleanly) {
    boot({{"DATA.BIN", "x"}});
    // Without a name: nothing at all.
    EXPECT_EQ(type("ys\r"), "ys\r\n\r\n>");
    // A missing file: two CANs and the reason; a receiver started afterwards is cancelled when
    // it asks, and is told again.
    board().console().send("ys missing.txt\r");
    ASSERT_TRUE(wait_for("f_open error: FR_NO_FILE\r\n"));
    EXPECT_TRUE(
        has(take(), "ys missing.txt\r\n\x18\x18\nYmodem aborted\nf_open error: FR_NO_FILE\r\n"));
    YmodemPeer peer(board().console());
    peer.receive();
    ASSERT_TRUE(wait_for("\r\n>", 5 * S));
    EXPECT_TRUE(peer.cancelled()) << peer.log();
    EXPECT_TRUE(has(take(), "\nYmodem aborted\nf_open error: FR_NO_FILE\r\n"));
    // A missing file with nobody receiving: a key gives the console back at once.
    board().console().send("ys missing.txt\r");
    ASSERT_TRUE(wait_for("FR_NO_FILE\r\n"));
    take();
    EXPECT_TRUE(has(type("pwd\r", "\r\n>", 2 * S), "/\r\n"))
        << "the console was not usable at once";
    // Nobody asks for an existing file: after 30 s the send gives up.
    board().console().send("ys DATA.BIN\r");
    ASSERT_TRUE(wait_for("bytes...\r\n"));
    const uint64_t start = board().now_ns();
    ASSERT_TRUE(wait_for("No receiver started within 30 s\r\n", 60 * S)) << take();
    EXPECT_NEAR(double(board().now_ns() - start) / S, 30.0, 2.0);
}

TEST_F(Ys, BothDirectionsFromTheFileViewer) {
    boot({{"NOTES.TXT", "first line\r\n"}});
    type("menu\r", "Enter Selection: ");
    type("5\r", "/> ");
    YmodemPeer up(board().console());
    up.send({file("UP.BIN", pattern(1234, 12))});
    board().console().send("yr\r");
    ASSERT_TRUE(wait_for("File received UP.BIN, 1234 bytes\r\n", 60 * S)) << take();
    EXPECT_TRUE(up.finished());
    take();
    YmodemPeer down(board().console());
    board().console().send("ys up.bin\r");
    ASSERT_TRUE(wait_for("bytes...\r\n"));
    down.receive();
    ASSERT_TRUE(wait_for("Sent: UP.BIN\r\n", 60 * S)) << take();
    ASSERT_EQ(down.received().size(), 1u);
    EXPECT_EQ(down.received()[0].data, pattern(1234, 12));
}

} // namespace
} // namespace ymtest
