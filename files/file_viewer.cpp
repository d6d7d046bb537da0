#include "files/file_viewer.h"

#include <cstring>

#include "cmd/cmd_line.h"
#include "cmd/user_io.h"
#include "files/commands.h"
#include "files/microsd.h"

namespace {
constexpr int VIEWER_EXIT = -5;
constexpr int MAX_WORDS = 8;
constexpr UINT LINE_SIZE = 320;

int Cmd_help(int argc, char* argv[]);
int Cmd_exit(int, char*[]) {
    return VIEWER_EXIT;
}

struct ViewerCmd {
    const char* word;
    int (*fn)(int argc, char* argv[]);
    const char* help;
};

// YMODEM send and receive ("ys", "yr") join the table when the transfer module exists.
constexpr ViewerCmd viewerCmds[] = {
    {"help", Cmd_help, "  : Display list of commands"},
    {"h", Cmd_help, "  : Alias for help"},
    {"?", Cmd_help, "  : Alias for help"},
    {"cat", Cmd_cat, "  : Display contents of a text file"},
    {"cd", Cmd_cd, "  : Alias for chdir"},
    {"chdir", Cmd_cd, "  : Change directory"},
    {"chkdsk", Cmd_chkdsk, "  : Check Disk"},
    {"cp", Cmd_cp, "  : Copy file"},
    {"format", Cmd_format, "  : Format Disk"},
    {"ls", Cmd_ls, "  : Display list of files"},
    {"mkdir", Cmd_mkdir, "  : Make new directory"},
    {"mv", Cmd_mv, "  : Rename or move a file or directory"},
    {"pwd", Cmd_pwd, "  : Display current working directory"},
    {"rm", Cmd_rm, "  : Remove a file or directory"},
    {"touch", Cmd_touch, "  : Create file or update file timestamp"},
    {"exit", Cmd_exit, "  : Exit the file viewer"},
};

int Cmd_help(int, char*[]) {
    uprintf("\r\nAvailable commands\r\n");
    uprintf("------------------\r\n");
    for (const ViewerCmd& c : viewerCmds) {
        uprintf("%s%s\r\n", c.word, c.help);
        wait_consoleTx(); // the whole table does not fit the transmit ring at once
    }
    return 0;
}

// Line and current directory are kept apart, so the prompt always shows where "cd" went.
char g_line[LINE_SIZE];
char g_cwd[LINE_SIZE];

// Splits `line` in place at spaces. Returns the number of words, or MAX_WORDS + 1 when there are
// more than MAX_WORDS.
int split_words(char* line, char* argv[MAX_WORDS + 1]) {
    int argc = 0;
    char* p = line;
    for (;;) {
        while (*p == ' ') *p++ = '\0';
        if (*p == '\0') break;
        if (argc == MAX_WORDS) return MAX_WORDS + 1;
        argv[argc++] = p;
        while (*p != '\0' && *p != ' ') ++p;
    }
    argv[argc] = nullptr;
    return argc;
}

const ViewerCmd* find_command(const char* word) {
    for (const ViewerCmd& c : viewerCmds) {
        if (strcmp(c.word, word) == 0) return &c;
    }
    return nullptr;
}

// Runs one line. The command's result, 0 for an empty line, VIEWER_EXIT to leave.
int run_line(char* line) {
    char* argv[MAX_WORDS + 1] = {};
    const int argc = split_words(line, argv);
    if (argc == 0) return 0;
    if (argc > MAX_WORDS) {
        uprintf("Too many arguments for command processor!\r\n");
        return 0;
    }
    const ViewerCmd* c = find_command(argv[0]);
    if (c == nullptr) {
        uprintf("Bad command!\r\n");
        return 0;
    }
    return c->fn(argc, argv);
}

FRESULT read_cwd() {
    const FRESULT fr = f_getcwd(g_cwd, LINE_SIZE);
    if (fr != FR_OK) {
        uprintf("Failed to get cwd, aborting");
        prn_nl();
    }
    return fr;
}
} // namespace

int viewFiles(void) {
    uprintf("\r\n\r\nUnix-like command line. Type 'help' for list of commands\r\n");
    for (;;) {
        const FRESULT fr = read_cwd();
        if (fr != FR_OK) return fr;
        uprintf("\r\n%s> ", g_cwd);
        print_prompt();
        getUserInput(g_line, static_cast<int>(LINE_SIZE));
        const int result = run_line(g_line);
        if (result == VIEWER_EXIT) return 0;
        if (result != 0) uprintf("Command returned error code %s\r\n", StringFromFresult(result));
    }
}
