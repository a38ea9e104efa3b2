// kmov's entry point on Linux: the arguments are the system's bytes, UTF-8.
#include "commands/kmov_main.h"

int main(int argc, char **argv) {
    return kmov::kmov_main(std::vector<std::string>(argv + 1, argv + argc));
}
