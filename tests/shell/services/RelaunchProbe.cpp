// A stand-in for the application in relaunch tests: records how it was started and stays
// alive for a while, so a test can watch it as a parent or a replacement.
//   RELAUNCH_PROBE_OUTPUT=<file>  writes its process id, then each argument, one per line
//   RELAUNCH_PROBE_SLEEP_MS=<n>    lives for n milliseconds (default: exits at once)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (const char* output = std::getenv("RELAUNCH_PROBE_OUTPUT")) {
        const std::string temporary = std::string(output) + ".part";
        if (FILE* file = std::fopen(temporary.c_str(), "w")) {
            std::fprintf(file, "%d\n", int(getpid()));
            for (int i = 0; i < argc; ++i)
                std::fprintf(file, "%s\n", argv[i]);
            std::fclose(file);
            std::rename(temporary.c_str(), output);
        }
    }
    if (const char* sleep = std::getenv("RELAUNCH_PROBE_SLEEP_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(sleep)));
    return 0;
}
