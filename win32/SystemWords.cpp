// zivive-cli's words for the ways of Windows: COM ports, the console's
// stop events, %APPDATA%, a provider database given as a file.

#include "SystemWords.h"

namespace zivive::cli::host {

// Supplies the Windows wording as one fixed table, handed out by const reference so that callers
// read the same object. Nothing here is computed: the port range Com1 to Com16, the stop statuses
// 129 and 130 and the settings folder are written out by hand, so they must be changed together
// with the behaviour they describe.
const SystemWords& Words() {
    // Built once, on the first call. The designated initializers must keep the order in which
    // SystemWords declares its members. Adjacent literals join without a separator, so a piece
    // that continues needs its own trailing space.
    static const SystemWords words{
        .DeviceKind = "a COM port's name",
        .DeviceExample = "COM23",
        .KeepPrivate = "let your own account alone read it (the file's Properties, Security)",
        .DatabaseSource = "The provider database is the file serviceproviders.xml of the "
                          "mobile-broadband-provider-info project: give it with --database FILE",
        .PortSummary = "Com1 to Com16 (each the COM port of its number unless the port map "
                       "gives it another) or any COM port's name such as COM23",
        .PortOption = "The port: any COM port's name such as COM23 or \\\\.\\COM5 (zivive-cli "
                      "ports lists them), or an entry Com1 to Com16, each the COM port of its "
                      "number unless the port map gives it another. COM5 or com5 is the entry "
                      "Com5 as well, and is refused when Com5 opens another port.",
        .PortOptionShort = "The port: Com1 to Com16, or a COM port's name.",
        .Stops = "Ctrl-C, Ctrl-Break or closing the console",
        .StopStatuses = "129 stopped by closing the console, 130 by Ctrl-C or Ctrl-Break",
        .Files = "Files: operators.tsv in %APPDATA%\\zivive-programmer\\.",
        .UserFolder = "%APPDATA%\\zivive-programmer\\",
        .PortsDescription = "Lists the serial ports Windows knows, then for each entry Com1 to "
                            "Com16 the COM port it opens and whether Windows knows it.",
        .DatabaseOrigin = "serviceproviders.xml of the mobile-broadband-provider-info project",
    };
    // The reference outlives the call only because the table is static.
    return words;
}

} // namespace zivive::cli::host
