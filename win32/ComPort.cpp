/*
 * Drives a serial line through overlapped Win32 I/O and turns its failures into messages for the
 * user. Opening claims the COM number with a named mutex, opens and configures the device, then
 * starts a reader thread. That thread appends incoming bytes to a buffer under a mutex and posts a
 * window message; the owner then takes them with BytesWaiting and GetChar. Writes are queued by
 * the caller's thread and reaped there once they end, so the write queue needs no lock. The first
 * failure on either side is recorded and posted once, and the line stays open until Close. Device
 * calls go through PortSystem, which can be replaced.
 */
#include "ComPort.h"

#include "SystemText.h"
#include "Text.h"

#include "PortNumber.h"
#include "Wipe.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace zivive::win32 {

// The core's, for the bytes of the line, beside Text.h's for UTF-16 text.
using zivive::Wipe;

namespace {

[[noreturn]] void Fail(const std::string& message) {
    throw std::runtime_error(message);
}

std::string PortList(const std::vector<int>& ports) {
    std::string list;
    for (const int port : ports) {
        // Ports 1 and 3 give "Com1, Com3".
        list += (list.empty() ? "Com" : ", Com") + std::to_string(port);
    }
    return list;
}

// Why an open line stopped working, in words.
std::string LossReason(DWORD error) {
    // Here "access denied" means a device that vanished under an open handle, while
    // OpenFailureMessage reads the same code as a port in use. An aborted operation counts as a
    // removal too, because the cancels made by Close and ReadLoop do not reach Lose.
    switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_HANDLE_EOF:
        return "the line was hung up";
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_ACCESS_DENIED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_OPERATION_ABORTED:
        return "the device was removed";
    default:
        return SystemText(error);
    }
}

} // namespace

// The system itself.

HANDLE Win32PortSystem::Open(const std::wstring& name) {
    // Share mode 0 keeps other openers out while the handle lives. FILE_FLAG_OVERLAPPED lets the
    // reader thread keep a read pending while another thread writes on the same handle.
    return ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
}

BOOL Win32PortSystem::GetState(HANDLE port, DCB& dcb) {
    return ::GetCommState(port, &dcb);
}

BOOL Win32PortSystem::SetState(HANDLE port, DCB& dcb) {
    return ::SetCommState(port, &dcb);
}

BOOL Win32PortSystem::SetTimeouts(HANDLE port, COMMTIMEOUTS& timeouts) {
    return ::SetCommTimeouts(port, &timeouts);
}

BOOL Win32PortSystem::Prepare(HANDLE port, DWORD inSize, DWORD outSize) {
    // Both calls run before the results are combined, so the purge happens even when the driver
    // refuses the buffer sizes.
    const BOOL setUp = ::SetupComm(port, inSize, outSize);
    const BOOL purged =
        ::PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    return setUp && purged;
}

BOOL Win32PortSystem::Read(HANDLE port, void* buffer, DWORD size, OVERLAPPED& overlapped) {
    // No byte count is asked for here: an overlapped transfer's count comes from Result once it
    // has ended.
    return ::ReadFile(port, buffer, size, nullptr, &overlapped);
}

BOOL Win32PortSystem::Write(HANDLE port, const void* data, DWORD size, OVERLAPPED& overlapped) {
    return ::WriteFile(port, data, size, nullptr, &overlapped);
}

BOOL Win32PortSystem::Result(HANDLE port, OVERLAPPED& overlapped, DWORD& transferred, BOOL wait) {
    return ::GetOverlappedResult(port, &overlapped, &transferred, wait);
}

BOOL Win32PortSystem::Cancel(HANDLE port, OVERLAPPED* overlapped) {
    return ::CancelIoEx(port, overlapped);
}

BOOL Win32PortSystem::Close(HANDLE port) {
    return ::CloseHandle(port);
}

std::shared_ptr<PortSystem> RealPortSystem() {
    return std::make_shared<Win32PortSystem>();
}

namespace {

std::wstring ClaimName(int number) {
    // The Local prefix keeps the name within one logon session; a run in another session meets the
    // exclusive open of the device instead.
    return L"Local\\zivive-programmer-COM" + std::to_wstring(number);
}

} // namespace

// The mutex is not locked by anyone; its existence is the claim, which lasts until its handle is
// closed or the process ends. A null result with ERROR_ALREADY_EXISTS means another holder, and
// any other error means the mutex could not be made.
HANDLE ClaimPort(int number, DWORD& error) {
    const HANDLE claim = ::CreateMutexW(nullptr, FALSE, ClaimName(number).c_str());
    // Read at once, before another call can change it: CreateMutexW returns a valid handle even
    // when the name already existed, and only the last error tells the two cases apart.
    error = ::GetLastError();
    if (claim != nullptr && error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(claim);
        return nullptr;
    }
    if (claim != nullptr) {
        error = ERROR_SUCCESS;
    }
    return claim;
}

bool PortClaimed(int number) {
    // Opens the name without creating it, so asking does not itself leave a claim behind.
    const HANDLE claim = ::OpenMutexW(SYNCHRONIZE, FALSE, ClaimName(number).c_str());
    if (claim == nullptr) {
        // One this user may not open is held all the same.
        return ::GetLastError() != ERROR_FILE_NOT_FOUND;
    }
    ::CloseHandle(claim);
    return true;
}

std::string HeldMessage(const std::string& port, const PortWording& wording) {
    return "Cannot open " + port +
           ": another run of this program (zivive-cli or the window) holds it. Let that run "
           "end, or close it, and " +
           wording.TryAgain + ".";
}

std::vector<int> KnownPorts() {
    return KnownPorts(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
}

std::vector<int> KnownPorts(HKEY root, const wchar_t* path) {
    std::vector<int> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        // A key that cannot be opened gives an empty list, which OpenFailureMessage words as a
        // computer without serial ports.
        return ports;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameSize = 256;
        wchar_t data[64] = {};
        // The size is in bytes: 128 less 2 leaves 126, so the last of the 64 zeroed characters
        // stays zero and the text ends even if the registry value was stored without a terminator.
        DWORD dataSize = sizeof data - sizeof(wchar_t); // room for a closing zero
        DWORD type = 0;
        const LSTATUS status = ::RegEnumValueW(key, index, name, &nameSize, nullptr, &type,
                                               reinterpret_cast<BYTE*>(data), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS || type != REG_SZ) {
            // A value that is too long for the buffers or is not text is passed over, and the
            // listing goes on with the next index.
            continue;
        }
        // Read as every other COM port's name is read.
        if (const std::optional<int> number = ComNumber(Narrow(data)); number && *number > 0) {
            ports.push_back(*number);
        }
    }
    ::RegCloseKey(key);
    // Sorted first because std::unique drops only neighbouring duplicates: 3, 1, 3 becomes 1, 3.
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

std::string OpenFailureMessage(int number, DWORD error, const std::vector<int>& known,
                               const PortWording& wording) {
    return OpenFailureMessage("Com" + std::to_string(number), error, known, wording);
}

std::string OpenFailureMessage(const std::string& port, DWORD error, const std::vector<int>& known,
                               const PortWording& wording) {
    // The known ports matter only when the name was not found; the other cases ignore the list.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        if (known.empty()) {
            return "Cannot open " + port +
                   ": it does not exist. This computer has no serial ports now; plug the device "
                   "in and " +
                   wording.TryAgain + ".";
        }
        return "Cannot open " + port +
               ": it does not exist. Ports on this computer: " + PortList(known) +
               ". Pick one of those, or plug the device in.";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        // Windows answers "access denied" for a port another program holds.
        return "Cannot open " + port +
               ": it is in use by another program, such as a terminal or a modem tool. Close it "
               "and " +
               wording.TryAgain + ".";
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_INVALID_OWNER:
        return "Cannot open " + port + ": this user may not open it (" + SystemText(error) +
               "). Ask an administrator for access, or run the program as a user who has it.";
    default:
        return "Cannot open " + port + ": " + SystemText(error) + ".";
    }
}

// The link.

ComPort::ComPort(HWND notify, std::shared_ptr<PortSystem> system)
    : Notify_(notify), System_(std::move(system)) {}

ComPort::~ComPort() {
    Close();
}

// Takes an entry number, which Ports_ maps to a COM number; OpenAs takes the COM number itself.
// Both close the current line first, so a failed open leaves no line open.
void ComPort::Open(std::uint16_t number) {
    Close();
    CheckPortNumber(number);
    const std::string label = PortLabel(number, Ports_.Device(number));
    const EntryComPort com = ComPortOfEntry(number, Ports_);
    if (com.Number == 0) {
        // Set before failing so that later messages name the entry that was asked for. The reader
        // thread, which reads Label_ in Lose, has already been joined by Close.
        Label_ = label;
        Fail(com.Failure);
    }
    OpenAs(static_cast<std::uint16_t>(com.Number), label);
}

void ComPort::OpenAs(std::uint16_t number, std::string label) {
    Close();
    ComNumber_ = number;
    Label_ = std::move(label);
    if (number < 1 || number > MaxComNumber) {
        Fail("Cannot open " + Label_ + ": " + ComRangeReason() + ".");
    }
    OpenLine();
}

bool ComPort::IsOpen() const {
    return Port_ != INVALID_HANDLE_VALUE;
}

// Claims before opening, so that a second run of this program gets HeldMessage rather than the
// vaguer "in use by another program". Expects the old line to be closed and ComNumber_ and Label_
// to be set.
void ComPort::OpenLine() {
    DWORD claimError = ERROR_SUCCESS;
    const HANDLE claim = ClaimPort(ComNumber_, claimError);
    if (claim == nullptr) {
        Fail(claimError == ERROR_ALREADY_EXISTS
                 ? HeldMessage(Label_, Wording_)
                 : OpenFailureMessage(Label_, claimError, KnownPorts(), Wording_));
    }
    // COM10 and above open only by this name; the lower ones too.
    const HANDLE port = System_->Open(L"\\\\.\\COM" + std::to_wstring(ComNumber_));
    if (port == INVALID_HANDLE_VALUE) {
        // Saved before CloseHandle, which may overwrite the last error.
        const DWORD error = ::GetLastError();
        ::CloseHandle(claim);
        Fail(OpenFailureMessage(Label_, error, KnownPorts(), Wording_));
    }
    try {
        Configure(port);
    } catch (...) {
        // Port_ and Claim_ are not set yet, so Close would not release these handles; they are
        // released here before the exception goes on.
        System_->Close(port);
        ::CloseHandle(claim);
        throw;
    }
    Port_ = port;
    Claim_ = claim;
    // Each opened line gets its own number, carried in its messages, so that one still queued from
    // an earlier line can be told apart by IsCurrentLine.
    ++Generation_;
    {
        const std::lock_guard lock(Mutex_);
        Lost_ = false;
        GoneMessage_.clear();
    }
    // Manual reset, so the stop request stays set until the reader sees it, even if it is busy
    // with a chunk when Close signals.
    Stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Reader_ = std::thread(&ComPort::ReadLoop, this, Port_, Stop_, Generation_);
}

void ComPort::Configure(HANDLE port) {
    // The current state is read first so that the fields not set below keep the driver's values.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // A name that opens but is no serial port (or whose device is gone) fails here.
    if (!System_->GetState(port, dcb)) {
        Fail("Cannot open " + Label() +
             ": no serial port answers there. Check that the device is plugged in, or pick "
             "another port.");
    }
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    // With software flow control off, the XON and XOFF characters pass as ordinary data in both
    // directions; fNull likewise keeps zero bytes.
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    // Otherwise a line error would end pending reads and writes and block new ones until
    // ClearCommError is called.
    dcb.fAbortOnError = FALSE;
    if (!System_->SetState(port, dcb)) {
        Fail("Cannot open " + Label() + ": the port refused the line settings (9600 bit/s, 8N1): " +
             SystemText(::GetLastError()) + ".");
    }
    // Reads return once bytes came and the line then paused 20 ms; an idle
    // line keeps the read waiting for its first byte.
    COMMTIMEOUTS timeouts{};
    // The fields left at zero set no total limit on reads and no time limit on writes.
    timeouts.ReadIntervalTimeout = 20;
    if (!System_->SetTimeouts(port, timeouts)) {
        Fail("Cannot open " + Label() + ": " + SystemText(::GetLastError()) + ".");
    }
    // A driver may keep its own buffer sizes, and nothing is pending yet: no fault.
    System_->Prepare(port, OutSize, OutSize);
}

// Does nothing on a closed line. It joins the reader thread, so it must not be called from that
// thread.
void ComPort::Close() {
    if (!IsOpen()) {
        return;
    }
    ::SetEvent(Stop_);
    // The reader must be gone before the stop event and the port are closed, since it uses both
    // handles.
    Reader_.join();
    ::CloseHandle(Stop_);
    Stop_ = nullptr;
    System_->Cancel(Port_, nullptr); // what has not gone out yet is dropped
    // Waits for each cancelled write to end, because the system may use its buffer and OVERLAPPED
    // until then; this needs Port_ still open.
    ReapWrites(true);
    System_->Close(Port_);
    Port_ = INVALID_HANDLE_VALUE;
    ::CloseHandle(Claim_); // the port is free for the next run once it is closed
    Claim_ = nullptr;
    const std::lock_guard lock(Mutex_);
    // Bytes not yet taken are lost with the line; GoneMessage_ stays readable until the next
    // successful open.
    Wipe(Received_);
    Taken_ = 0;
}

// Runs on the reader thread, with its handles and generation passed by value. It ends when stop is
// signalled or a read fails; after a failure the port stays open until Close joins the thread.
void ComPort::ReadLoop(HANDLE port, HANDLE stop, WPARAM generation) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char chunk[512];
    for (;;) {
        ::ResetEvent(overlapped.hEvent);
        // A read that finishes at once also sets the event, so it takes the same path as a pending
        // one.
        if (!System_->Read(port, chunk, sizeof chunk, overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            Lose(::GetLastError(), generation);
            break;
        }
        const HANDLE events[] = {overlapped.hEvent, stop};
        DWORD got = 0;
        if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
            System_->Cancel(port, &overlapped);
            // Cancelling only asks. The wait keeps chunk and overlapped, which live on this stack,
            // in place until the system has finished with them.
            System_->Result(port, overlapped, got, TRUE);
            break;
        }
        if (!System_->Result(port, overlapped, got, FALSE)) {
            Lose(::GetLastError(), generation);
            break;
        }
        Received(chunk, got, generation); // no bytes: the interval passed; read on
    }
    WipeBytes(chunk, sizeof chunk);
    ::CloseHandle(overlapped.hEvent);
}

void ComPort::Received(const char* bytes, DWORD size, WPARAM generation) {
    if (size == 0) {
        return;
    }
    {
        const std::lock_guard lock(Mutex_);
        for (DWORD i = 0; i < size; ++i) {
            AppendWiping(Received_, bytes[i]);
        }
    }
    // The message carries no bytes. Several may be queued for bytes that one handler has already
    // taken, so a handler should check BytesWaiting before GetChar, which throws when nothing is
    // left.
    Post(WM_PORT_RECEIVED, generation);
}

void ComPort::Lose(DWORD error, WPARAM generation) {
    {
        const std::lock_guard lock(Mutex_);
        // The reader and a write can both notice the same loss; the first sets the message and
        // posts, and later ones are dropped until OpenLine clears the flag.
        if (Lost_) {
            return;
        }
        Lost_ = true;
        GoneMessage_ = "Lost the connection to " + Label_ + ": " + LossReason(error) +
                       ". Check the cable or the adapter, then " + Wording_.TryAgain + ".";
    }
    Post(WM_PORT_GONE, generation);
}

void ComPort::Post(UINT message, WPARAM generation) const {
    // Without a window nothing is posted, and the owner has to poll BytesWaiting and GoneMessage.
    if (Notify_ != nullptr) {
        ::PostMessageW(Notify_, message, generation, Tag_);
    }
}

void ComPort::PutString(std::string_view text) {
    if (!IsOpen()) {
        Fail("Cannot send: " + Label() + " is not open.");
    }
    const std::size_t waiting = BytesToWrite();
    // Unfinished writes count in full: with 100 bytes still queued, the text may be at most
    // OutSize - 100 bytes long.
    if (waiting + text.size() > OutSize) {
        Fail("Cannot send to " + Label() +
             ": the value is too long for the line's buffer (the "
             "command takes " +
             std::to_string(text.size()) + " bytes, the buffer holds " + std::to_string(OutSize) +
             ").");
    }
    // The system holds the addresses of Bytes and Overlapped until the write ends, so the entry
    // must not move in Writes_ before ReapWrites erases it. The text is copied, so the caller's
    // may go away on return.
    PendingWrite& write = Writes_.emplace_back();
    write.Bytes.assign(text.data(), text.size());
    write.Overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!System_->Write(Port_, write.Bytes.data(), DWORD(write.Bytes.size()), write.Overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
        Lose(::GetLastError(), Generation_); // reported from the message loop, not inside a tick
    }
    ReapWrites(false);
}

std::size_t ComPort::BytesToWrite() {
    ReapWrites(false);
    std::size_t waiting = 0;
    for (const PendingWrite& write : Writes_) {
        // A write is counted whole until it ends: 40 bytes of which 25 have gone out still count
        // as 40, then drop to 0.
        waiting += write.Bytes.size();
    }
    return waiting;
}

// Without waiting, removes the writes that have ended and reports a failed one as a lost line.
// With waiting, as Close calls it after cancelling, failures are expected and not reported.
void ComPort::ReapWrites(bool wait) {
    for (auto write = Writes_.begin(); write != Writes_.end();) {
        DWORD sent = 0;
        if (!System_->Result(Port_, write->Overlapped, sent, wait ? TRUE : FALSE)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_IO_INCOMPLETE || error == ERROR_IO_PENDING) {
                ++write;
                continue; // still going out
            }
            if (!wait) {
                Lose(error, Generation_);
            }
        }
        // The bytes are wiped and the event closed only here, once the system no longer uses them.
        Wipe(write->Bytes);
        ::CloseHandle(write->Overlapped.hEvent);
        write = Writes_.erase(write);
    }
}

char ComPort::GetChar() {
    const std::lock_guard lock(Mutex_);
    if (Taken_ >= Received_.size()) {
        Fail("Cannot read from " + Label() + ": no byte is waiting.");
    }
    // Taken_ marks the next byte, so taking one does not shift the buffer. With 3 bytes received,
    // the third call brings Taken_ to 3, and the buffer is wiped and starts again at 0.
    const char byte = Received_[Taken_++];
    if (Taken_ == Received_.size()) {
        Wipe(Received_);
        Taken_ = 0;
    }
    return byte;
}

std::uint16_t ComPort::BytesWaiting() const {
    const std::lock_guard lock(Mutex_);
    // Capped rather than cut to 16 bits: 70000 waiting bytes give 65535, where a plain cast would
    // give 4464.
    return static_cast<std::uint16_t>(std::min<std::size_t>(
        Received_.size() - Taken_, std::numeric_limits<std::uint16_t>::max()));
}

bool ComPort::IsCurrentLine(WPARAM generation) const {
    // False for a message from an earlier line and, once Close has run, for those of the last line
    // too.
    return IsOpen() && generation == Generation_;
}

std::string ComPort::GoneMessage() const {
    const std::lock_guard lock(Mutex_);
    // Returned as a copy made under the lock, since the reader thread may set the message at the
    // same time.
    return GoneMessage_;
}

} // namespace zivive::win32
