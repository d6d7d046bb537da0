// The file viewer opened from the main menu: its banner and prompt, the help table, the file
// commands reached through it, the line splitting and its errors, and leaving it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "viewer_fixture.h"

using namespace vtest;

namespace {

constexpr const char* BANNER =
    "\r\n\r\nUnix-like command line. Type 'help' for list of commands\r\n";

// The viewer's own prompt, then the command receiver's (human mode).
std::string prompt(const std::string& dir) {
    return "\r\n" + dir + "> \r\n" + (dir == "/" ? ">" : dir + ">");
}

const char* const HELP = "\r\nAvailable commands\r\n"
                         "------------------\r\n"
                         "help  : Display list of commands\r\n"
                         "h  : Alias for help\r\n"
                         "?  : Alias for help\r\n"
                         "cat  : Display contents of a text file\r\n"
                         "cd  : Alias for chdir\r\n"
                         "chdir  : Change directory\r\n"
                         "chkdsk  : Check Disk\r\n"
                         "cp  : Copy file\r\n"
                         "format  : Format Disk\r\n"
                         "ls  : Display list of files\r\n"
                         "mkdir  : Make new directory\r\n"
                         "mv  : Rename or move a file or directory\r\n"
                         "pwd  : Display current working directory\r\n"
                         "rm  : Remove a file or directory\r\n"
                         "touch  : Create file or update file timestamp\r\n"
                         "ys  : Send file via YMODEM\r\n"
                         "yr  : Receive file via YMODEM\r\n"
                         "exit  : Exit the file viewer\r\n";

class Viewer : public MenuBoard {
protected:
    void SetUp() override {
        start(Menu::viewer);
        EXPECT_EQ(until(prompt("/")), BANNER + prompt("/"));
    }
    // Types one line; returns what the viewer printed before its next prompt in `dir`.
    std::string line(const std::string& text, const std::string& dir) {
        send(text + "\r");
        const std::string out = until(prompt(dir));
        const size_t at = out.rfind(prompt(dir));
        return at == std::string::npos ? out : out.substr(0, at);
    }
};

TEST_F(Viewer, HelpAndItsAliasesListEveryCommand) {
    for (const char* word : {"help", "h", "?"}) EXPECT_EQ(line(word, "/"), HELP) << word;
}

struct Step {
    const char* line;
    const char* dir_after; // the directory the next prompt shows
    const char* printed;   // exact text before the next prompt, or nullptr: see `contains`
    std::vector<std::string> contains = {};
};

// One session: each line with what it prints and where it leaves the viewer.
const Step SESSION[] = {
    {"mkdir logs", "/", ""},
    {"cd logs", "/logs", ""},
    {"pwd", "/logs", "/logs\r\n"},
    {"touch today.txt", "/logs", ""},
    {"ls", "/logs", nullptr, {"  today.txt\r\n", "\r\n   1 File(s)\r\n   0 Dir(s)"}},
    {"chdir /", "/", ""},
    {"ls", "/", nullptr, {"  notes.txt\r\n", "  logs\r\n", "   1 File(s)\r\n   1 Dir(s)"}},
    {"cat notes.txt", "/", "first line\r\nsecond line\r\n"},
    {"cat missing.txt", "/", "Command returned error code FR_NO_FILE\r\n"},
    {"cat", "/", "Command returned error code FR_INVALID_PARAMETER\r\n"},
    {"cd nowhere", "/",
     "Cmd_cd f_chdir error: FR_NO_PATH\r\nCommand returned error code FR_NO_PATH\r\n"},
    {"chkdsk", "/",
     "Cmd_chkdsk not implemented - FatFS does not have a chkdsk\r\n"
     "Command returned error code FR_INVALID_PARAMETER\r\n"},
    {"frobnicate", "/", "Bad command!\r\n"},
    {"ys", "/", "Command returned error code UNKNOWN ERROR CODE\r\n"}, // no file named
    {"LS", "/", "Bad command!\r\n"},
    {"pwd 1 2 3 4 5 6 7", "/", "/\r\n"},
    {"pwd 1 2 3 4 5 6 7 8", "/", "Too many arguments for command processor!\r\n"},
    {"frobnicate 1 2 3 4 5 6 7 8", "/", "Too many arguments for command processor!\r\n"},
    {"   pwd    ", "/", "/\r\n"},
    {"", "/", ""},
    {"    ", "/", ""},
};

TEST_F(Viewer, FileCommandsErrorsAndLineSplitting) {
    for (const Step& s : SESSION) {
        const std::string out = line(s.line, s.dir_after);
        if (s.printed != nullptr) {
            EXPECT_EQ(out, s.printed) << "line \"" << s.line << "\"";
        }
        for (const std::string& part : s.contains)
            EXPECT_NE(out.find(part), std::string::npos) << "line \"" << s.line << "\":\n" << out;
    }
}

TEST_F(Viewer, ExitLeavesWithResultZero) {
    send("exit\r");
    EXPECT_EQ(until("]"), std::string(VIEWER_LEFT) + "0]");
    send("pwd\r"); // nobody reads lines any more
    board().run_for(100 * MS);
    EXPECT_EQ(board().console().take_output(), "");
}

TEST_F(MenuBoard, ViewerWithoutAMountedCardLeavesAtOnce) {
    start(Menu::viewer_unmounted);
    EXPECT_EQ(until("]"), std::string(BANNER) + "Failed to get cwd, aborting\r\n" + VIEWER_LEFT +
                              "12]"); // FR_NOT_ENABLED: no work area
}

} // namespace
