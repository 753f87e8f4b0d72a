// cobalith: the command-line utility. Runs one command and exits with 0
// when it succeeded, 1 otherwise.
#include <cstdio>

#include "cli/QLX_Cobalith.h"
#include "common/base/QLX_System.h"

int main(int argc, char **argv)
{
    if (!QLX_InitSystem(0xFFFFFFFFu)) {
        std::printf("Unable to initialize QLX platform library.\n");
        return 1;
    }
    int result = 0;
    {
        QLX_Cobalith app;
        result = app.Run(argc, argv);
    }
    std::fflush(stdout);
    return result ? 0 : 1;
}
