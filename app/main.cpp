#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0)) {
        std::printf("velmarin 0.1.0\n");
        return 0;
    }
    std::printf("velmarin 0.1.0\nusage: velmarin MDB=<database> DDT=<file> [TABLE=<table>] [INDEX=<index>] "
                "[WHERE=<condition>] [MODE=<n>] [NOVIEW]\n");
    return 0;
}
