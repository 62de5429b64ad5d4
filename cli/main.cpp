// zivive-cli: programs Zivive devices from a console or a script, lists the
// operator table and makes operator tables from the provider database.

#include "Cli.h"
#include "Host.h"

#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    zivive::cli::host::Start();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return zivive::cli::Main(args);
}
