// sim_powercut for Linux: the firmware on the simulated board, cut at random instants. See cli.cpp
// and runner.h.
int sim_powercut_main(int argc, char** argv);

int main(int argc, char** argv) {
    return sim_powercut_main(argc, argv);
}
