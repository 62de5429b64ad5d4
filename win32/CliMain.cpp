// zivive-cli.exe: programs Zivive devices from a Windows console or a script,
// lists the operator table and makes operator tables from the provider
// database. The arguments are taken as the system keeps them, in UTF-16,
// and handed on in UTF-8.

#include "Cli.h"
#include "Host.h"
#include "Text.h"

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

// The command line's arguments after the program's name, in UTF-8.
std::vector<std::string> Arguments() {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr) {
        return args;
    }
    for (int i = 1; i < count; ++i) {
        args.push_back(zivive::win32::Narrow(argv[i]));
    }
    ::LocalFree(argv);
    return args;
}

} // namespace

int wmain() {
    zivive::cli::host::Start();
    return zivive::cli::Main(Arguments());
}
