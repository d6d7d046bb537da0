// "yr" and "ys" on the float link: a file sent by the float controller lands on the card, and
// goes back to it byte for byte (the YMODEM code is tested in full on the Fenwo console).
#include <string>

#include "float_fixture.h"
#include "tests/ymodem/ymodem_peer.h"

namespace floattest {
namespace {

using FloatYmodem = FloatBoard;

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

TEST_F(FloatYmodem, AFileSentWithYrComesBackWithYs) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    const std::string data = pattern(3000);
    {
        ymtest::YmodemPeer sender(board().console());
        sender.send({{ymtest::header("PROF1.TXT", std::to_string(data.size())), data}});
        fc().send("yr\r");
        ASSERT_TRUE(board().run_until([&] { return sender.finished(); }, 60 * S, MS))
            << sender.log();
    }
    ASSERT_TRUE(board().run_until_output("File received PROF1.TXT, 3000 bytes\r\n", 2 * S));
    board().run_for(500 * MS);
    fc().drain();
    EXPECT_EQ(fc().command("tint,?").substr(0, 8), "TINT,ms=");
    std::string stored;
    ASSERT_TRUE(card_file("PROF1.TXT", &stored));
    EXPECT_EQ(stored, data);

    ymtest::YmodemPeer receiver(board().console());
    fc().send("ys PROF1.TXT\r");
    // A terminal program's receiver starts once the board has announced the file.
    ASSERT_TRUE(board().run_until_output(" bytes...\r\n", 5 * S)) << board().console().output();
    receiver.receive();
    ASSERT_TRUE(board().run_until([&] { return receiver.finished(); }, 60 * S, MS))
        << receiver.log();
    ASSERT_EQ(receiver.received().size(), 1u);
    EXPECT_EQ(receiver.received()[0].name, "PROF1.TXT");
    EXPECT_EQ(receiver.received()[0].data, data);
    ASSERT_TRUE(board().run_until_output("Sent: PROF1.TXT", 5 * S)) << board().console().output();
    board().run_for(500 * MS);
    fc().drain();
    EXPECT_EQ(fc().command("tint,?").substr(0, 8), "TINT,ms=");
}

} // namespace
} // namespace floattest
