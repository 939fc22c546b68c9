// Stands in for the program's module in the launcher's tests: prints what it was started with
// (its process, arguments and one variable of its environment) and ends with a status of its own.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

extern "C" __attribute__((visibility("default"))) int vantorelProgramMain(int argc, char** argv)
{
    std::printf("pid %d\n", int(getpid()));
    for (int i = 0; i < argc; ++i)
        std::printf("arg %s\n", argv[i]);
    const char* probe = std::getenv("LAUNCHER_PROBE");
    std::printf("env %s\n", probe ? probe : "(unset)");
    return 7;
}
