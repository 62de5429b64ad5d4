#pragma once

// The serial link on Windows: "Com n" (1..16) is the port \\.\COMn, opened
// exclusively with the device's line settings (9600 bit/s, 8 data bits, no
// parity, 1 stop bit, no flow control, DTR and RTS off). A reader thread
// waits on overlapped reads, keeps what arrives and posts WM_PORT_RECEIVED to
// the notify window; a lost line is posted once as WM_PORT_GONE. Writes are
// overlapped: PutString returns at once and counts the bytes the system has
// not taken yet against a queue of OutSize bytes. Every buffer that held sent
// or received bytes is wiped before it is let go: the password passes here.

#include "Commands.h"
#include "PortMap.h"
#include "PortWords.h"
#include "SerialLink.h"

#include <windows.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zivive::win32 {

// Posted to the notify window by the link. wParam is the line's generation
// (a counter bumped at each open); lParam is the link's tag (SetTag), so that
// one window can serve several links.
inline constexpr UINT WM_PORT_RECEIVED = WM_APP + 1; // bytes are waiting
inline constexpr UINT WM_PORT_GONE = WM_APP + 2;     // the line was lost

// The few system calls the link makes, so that a test can stand in for the
// system (a busy port, a write that never completes). Each does what the
// Win32 function it names does, and leaves its error in GetLastError().
class PortSystem {
  public:
    virtual ~PortSystem() = default;

    // CreateFileW for a port: read and write, not shared, overlapped.
    virtual HANDLE Open(const std::wstring& name) = 0;
    virtual BOOL GetState(HANDLE port, DCB& dcb) = 0;
    virtual BOOL SetState(HANDLE port, DCB& dcb) = 0;
    virtual BOOL SetTimeouts(HANDLE port, COMMTIMEOUTS& timeouts) = 0;
    // SetupComm, then PurgeComm of both directions.
    virtual BOOL Prepare(HANDLE port, DWORD inSize, DWORD outSize) = 0;
    virtual BOOL Read(HANDLE port, void* buffer, DWORD size, OVERLAPPED& overlapped) = 0;
    virtual BOOL Write(HANDLE port, const void* data, DWORD size, OVERLAPPED& overlapped) = 0;
    // GetOverlappedResult.
    virtual BOOL Result(HANDLE port, OVERLAPPED& overlapped, DWORD& transferred, BOOL wait) = 0;
    // CancelIoEx; `overlapped` null cancels all of the port's operations.
    virtual BOOL Cancel(HANDLE port, OVERLAPPED* overlapped) = 0;
    virtual BOOL Close(HANDLE port) = 0;
};

// The system itself.
class Win32PortSystem : public PortSystem {
  public:
    HANDLE Open(const std::wstring& name) override;
    BOOL GetState(HANDLE port, DCB& dcb) override;
    BOOL SetState(HANDLE port, DCB& dcb) override;
    BOOL SetTimeouts(HANDLE port, COMMTIMEOUTS& timeouts) override;
    BOOL Prepare(HANDLE port, DWORD inSize, DWORD outSize) override;
    BOOL Read(HANDLE port, void* buffer, DWORD size, OVERLAPPED& overlapped) override;
    BOOL Write(HANDLE port, const void* data, DWORD size, OVERLAPPED& overlapped) override;
    BOOL Result(HANDLE port, OVERLAPPED& overlapped, DWORD& transferred, BOOL wait) override;
    BOOL Cancel(HANDLE port, OVERLAPPED* overlapped) override;
    BOOL Close(HANDLE port) override;
};

std::shared_ptr<PortSystem> RealPortSystem();

class ComPort final : public zivive::SerialLink {
  public:
    // Bytes that may wait to go out. A send that would leave more waiting is refused whole.
    static constexpr std::size_t OutSize = MaxCommandBytes;

    // `notify` receives WM_PORT_RECEIVED and WM_PORT_GONE.
    explicit ComPort(HWND notify, std::shared_ptr<PortSystem> system = RealPortSystem());
    // Closes an open port: stops the reader, cancels what waits to go out.
    ~ComPort() override;
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    // Opens the COM port that entry `number` (1..16) opens in the port map:
    // the one of its number unless ports.conf names another. Throws
    // std::runtime_error with a message in words (UTF-8).
    void Open(std::uint16_t number) override;
    // Which COM port each entry opens (see PortMap, Windows naming).
    void SetPorts(PortMap ports) { Ports_ = std::move(ports); }
    const PortMap& Ports() const { return Ports_; }
    PortMap& Ports() { return Ports_; }
    // Opens \\.\COM`number` (1..MaxComNumber), named `label` in messages:
    // the port of a number beyond the entries, or an entry named otherwise.
    void OpenAs(std::uint16_t number, std::string label);
    // The highest COM port number opened (MaxComPort).
    static constexpr std::uint16_t MaxComNumber = MaxComPort;
    // The number opened last.
    std::uint16_t ComNumber() const { return ComNumber_; }
    // The lParam of the messages this link posts (0 unless set); set before Open.
    void SetTag(LPARAM tag) { Tag_ = tag; }
    // How messages tell the user to try again ("press Update again" unless set).
    void SetWording(PortWording wording) { Wording_ = std::move(wording); }
    // Stops the reader and cancels what waits to go out.
    void Close() override;
    bool IsOpen() const override;
    // Throws, queuing nothing, when the bytes still waiting to go out plus
    // `text` exceed OutSize, or when the port is not open.
    void PutString(std::string_view text) override;
    char GetChar() override;

    // Bytes received and not yet taken with GetChar (at most 65535).
    std::uint16_t BytesWaiting() const;
    // Bytes PutString accepted that the system has not taken yet.
    std::size_t BytesToWrite();
    // True when a posted message's wParam belongs to the line open now; a
    // message from an earlier, closed line is stale.
    bool IsCurrentLine(WPARAM generation) const;
    // Why the line was lost, in words (UTF-8); empty while it was not.
    std::string GoneMessage() const;

  private:
    struct PendingWrite {
        OVERLAPPED Overlapped{};
        std::string Bytes;
    };

    void OpenLine();
    void Configure(HANDLE port);
    void ReadLoop(HANDLE port, HANDLE stop, WPARAM generation);
    void Received(const char* bytes, DWORD size, WPARAM generation);
    // Records why the line was lost and posts WM_PORT_GONE, once per opening.
    void Lose(DWORD error, WPARAM generation);
    // Lets go of the writes the system has finished (`wait`: all of them, after a cancel).
    void ReapWrites(bool wait);
    void Post(UINT message, WPARAM generation) const;
    const std::string& Label() const { return Label_; }

    PortMap Ports_{DeviceNaming::Windows};
    HWND Notify_;
    std::shared_ptr<PortSystem> System_;
    PortWording Wording_;
    std::uint16_t ComNumber_ = 0;
    std::string Label_ = "Com0"; // how messages name the port
    HANDLE Port_ = INVALID_HANDLE_VALUE;
    HANDLE Stop_ = nullptr;  // set to end the reader
    HANDLE Claim_ = nullptr; // the port's claim (ClaimPort) while the line is open
    LPARAM Tag_ = 0;
    std::thread Reader_;
    WPARAM Generation_ = 0;
    std::list<PendingWrite> Writes_;

    mutable std::mutex Mutex_; // guards the members below
    std::string Received_;     // wiped once taken
    std::size_t Taken_ = 0;    // bytes of Received_ GetChar has taken
    bool Lost_ = false;
    std::string GoneMessage_;
};

// The claim a process of this program holds on \\.\COM`number` while it has
// the port open: a named object, Local\zivive-programmer-COM<number>, that
// exists while a handle to it is open, and that the system closes when its
// holder ends however it ends. Windows opens a COM port for one program alone
// anyway; the claim also keeps two links of this program off one port where
// the system shares it (Wine), and refuses a port another run holds before
// the port itself is opened, in words that say so. Null when another handle
// to it exists (the port is held, by another process or by another link of
// this one); `error` gets the system's error otherwise.
HANDLE ClaimPort(int number, DWORD& error);
// Whether a process of this program holds the claim on COM`number` now.
bool PortClaimed(int number);
// Why `port` did not open when another run holds its claim.
std::string HeldMessage(const std::string& port, const PortWording& wording = {});

// The COM numbers Windows knows (the "COMn" values of
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, read by ComNumber), sorted.
std::vector<int> KnownPorts();
// The same of the values of the registry key `path` below `root`.
std::vector<int> KnownPorts(HKEY root, const wchar_t* path);

// Why "Com number" could not be opened, in words that say what to do.
// `error` is the system's error code of the failed CreateFileW; `known` are
// the ports Windows knows; `wording` says how to try again.
std::string OpenFailureMessage(int number, DWORD error, const std::vector<int>& known,
                               const PortWording& wording = {});
// The same for the port messages name `port`.
std::string OpenFailureMessage(const std::string& port, DWORD error, const std::vector<int>& known,
                               const PortWording& wording = {});

} // namespace zivive::win32
