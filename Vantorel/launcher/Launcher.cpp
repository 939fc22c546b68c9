// The program users run as `vantorel`. A launch a running instance takes over (a plain reopen,
// or `--capture` from a desktop's hot key binding) is sent to it from here, with the C and C++
// runtimes alone: the program's own libraries (Qt and some seventy more) took most of the time
// from the key to the running instance hearing it just to be mapped and relocated. Any other
// launch, and one that finds no instance, loads the program (vantorel-app.so, beside this file
// in a build tree, in libexec/vantorel/ when installed) into this same process and runs it with
// the same arguments and environment. The process keeps this executable, so everything that
// goes by the program's own file (the installed-application rule, the relaunch and login item
// paths, KWin's check of the desktop entry's Exec) sees bin/vantorel as before.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SingleInstanceClient.h"
#include "shell/LaunchActions.h"

namespace {

constexpr const char* kProgramModule = "vantorel-app.so";
// Where an installation keeps the module, from the folder of bin/vantorel.
constexpr const char* kInstalledModuleFolder = "/../libexec/vantorel";
constexpr const char* kProgramEntry = "vantorelProgramMain";

using ProgramEntry = int (*)(int argc, char** argv);

// What a launch the instance takes over asks for.
struct HandOverRequest {
    // Empty: a reopen.
    std::string_view action;
};

// The launches handed over here: no argument (a reopen), or one action option alone. Anything
// else, even what the program would read the same way, is left to the program's own reading.
std::optional<HandOverRequest> handOverRequest(int argc, char** argv)
{
    if (argc <= 1)
        return HandOverRequest {};
    if (argc != 2 || std::strncmp(argv[1], "--", 2) != 0)
        return std::nullopt;
    const std::string_view option = argv[1] + 2;
    for (const std::string_view action : LaunchActions::kNames) {
        if (option == action)
            return HandOverRequest {action};
    }
    return std::nullopt;
}

std::string executableFolder()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    const std::string executable(path, std::size_t(length));
    const std::size_t slash = executable.rfind('/');
    return slash == std::string::npos ? std::string() : executable.substr(0, slash);
}

// Loads the program and runs it; returns its exit status.
int runProgram(int argc, char** argv)
{
    const std::string folder = executableFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "vantorel: cannot tell where this program is: %s\n", std::strerror(errno));
        return 1;
    }
    for (const std::string& candidate :
        {folder + '/' + kProgramModule, folder + kInstalledModuleFolder + '/' + kProgramModule}) {
        if (::access(candidate.c_str(), F_OK) != 0)
            continue;
        // Global, as the libraries of an executable are: code that looks symbols up in the
        // whole process (plugins, the GL dispatch) finds them as it did.
        void* module = ::dlopen(candidate.c_str(), RTLD_LAZY | RTLD_GLOBAL);
        if (!module) {
            std::fprintf(stderr, "vantorel: cannot load %s: %s\n", candidate.c_str(), ::dlerror());
            return 1;
        }
        const auto entry = reinterpret_cast<ProgramEntry>(::dlsym(module, kProgramEntry));
        if (!entry) {
            std::fprintf(stderr, "vantorel: %s has no %s\n", candidate.c_str(), kProgramEntry);
            return 1;
        }
        // Never unloaded: the program's objects live until the process ends.
        return entry(argc, argv);
    }
    std::fprintf(stderr, "vantorel: %s is neither in %s nor in %s%s\n", kProgramModule, folder.c_str(),
        folder.c_str(), kInstalledModuleFolder);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (const std::optional<HandOverRequest> request = handOverRequest(argc, argv)) {
        const std::string socketPath = SingleInstanceClient::defaultSocketPath();
        const SingleInstanceClient::HandOver handOver = request->action.empty()
            ? SingleInstanceClient::handOverReopen(socketPath)
            : SingleInstanceClient::handOverAction(socketPath, request->action);
        switch (handOver) {
        case SingleInstanceClient::HandOver::handedOver:
            return 0;
        case SingleInstanceClient::HandOver::unresponsive:
            std::fputs(SingleInstanceClient::kUnresponsiveMessage, stderr);
            return 1;
        case SingleInstanceClient::HandOver::noInstance:
            break;
        }
    }
    return runProgram(argc, argv);
}
