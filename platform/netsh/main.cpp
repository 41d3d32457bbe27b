// A small stand-in of the TCP settings tool, installed beside the program:
// "netsh int tcp show global" prints the TCP global settings of this system.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/netsh.h"

int main(int argc, char** argv)
{
    static const char* const kWords[] = {"int", "tcp", "show", "global"};
    bool known = argc == 5;
    for (int i = 1; known && i < 5; ++i) known = std::strcmp(argv[i], kWords[i - 1]) == 0;
    if (!known) {
        std::fprintf(stderr, "The following command was not found.\n");
        return 1;
    }
    for (const auto& line : ZUMO::Platform::TcpGlobalLines()) std::printf("%s\n", line.c_str());
    return 0;
}
