// Gives entries as a run of the program does, for the test of several runs
// at once (user_files_test): reads FILE's map, tells it is ready by
// releasing the semaphore READY, waits for the event GO, gives COMn (the
// only port present) its entry, and writes to OUT one line per entry given,
// "N DEVICE saved" or "N DEVICE unsaved", then each message.
//
//   ports_writer FILE READY GO COMn OUT

#include "Text.h"
#include "UserFiles.h"

#include <windows.h>

#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 6) {
        return 2;
    }
    const std::wstring file = zivive::win32::Widen(argv[1]);
    zivive::PortMap map = zivive::win32::LoadPortMap(file);
    const HANDLE ready =
        ::OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, zivive::win32::Widen(argv[2]).c_str());
    const HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, zivive::win32::Widen(argv[3]).c_str());
    if (ready == nullptr || go == nullptr || !::ReleaseSemaphore(ready, 1, nullptr) ||
        ::WaitForSingleObject(go, 60000) != WAIT_OBJECT_0) {
        return 3;
    }
    const zivive::GivenPorts given = zivive::win32::GiveNewPorts(
        map, {zivive::PresentPort{argv[4], "", "", "", "", {}, false, {}, {}}});
    std::ofstream out(argv[5], std::ios::binary);
    for (const zivive::GivenEntry& entry : given.Given) {
        out << entry.Number << ' ' << entry.Device << (given.Saved ? " saved\n" : " unsaved\n");
    }
    for (const std::string& message : given.Messages) {
        out << message << '\n';
    }
    return out ? 0 : 1;
}
