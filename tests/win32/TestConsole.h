#pragma once

// A console of a test's own under Wine or Windows: what the test process
// was attached to is let go, a new console is made (Wine then delivers
// Ctrl-C to every process on it), and its input and screen can be used as a
// user would: keys typed, characters read back. Programs the test starts
// without CREATE_NEW_CONSOLE share it.

#include <windows.h>

#include <string>
#include <vector>

namespace zivive::test {

// A console of this process's own, as a user's window would be, with its
// input and its screen. One at a time.
class TestConsole {
  public:
    TestConsole() {
        ::FreeConsole();
        Ok_ = ::AllocConsole() != 0;
        // Inheritable: a program started with them as its standard handles uses this console.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        Input_ =
            ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
        Output_ =
            ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    }
    ~TestConsole() {
        ::CloseHandle(Input_);
        ::CloseHandle(Output_);
        ::FreeConsole();
    }
    TestConsole(const TestConsole&) = delete;
    TestConsole& operator=(const TestConsole&) = delete;

    bool Ok() const {
        return Ok_ && Input_ != INVALID_HANDLE_VALUE && Output_ != INVALID_HANDLE_VALUE;
    }
    HANDLE Input() const { return Input_; }
    HANDLE Output() const { return Output_; }

    // Keys as typed: one key down and up per character.
    void Type(const std::wstring& keys) const {
        std::vector<INPUT_RECORD> records;
        for (const wchar_t c : keys) {
            for (const BOOL down : {TRUE, FALSE}) {
                INPUT_RECORD record{};
                record.EventType = KEY_EVENT;
                record.Event.KeyEvent.bKeyDown = down;
                record.Event.KeyEvent.wRepeatCount = 1;
                record.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
                record.Event.KeyEvent.uChar.UnicodeChar = c;
                records.push_back(record);
            }
        }
        DWORD written = 0;
        ::WriteConsoleInputW(Input_, records.data(), static_cast<DWORD>(records.size()), &written);
    }

    // Every character on the screen buffer, row after row.
    std::wstring Screen() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ::GetConsoleScreenBufferInfo(Output_, &info);
        std::wstring text(static_cast<std::size_t>(info.dwSize.X) * info.dwSize.Y, L' ');
        DWORD got = 0;
        ::ReadConsoleOutputCharacterW(Output_, text.data(), static_cast<DWORD>(text.size()),
                                      COORD{0, 0}, &got);
        text.resize(got);
        return text;
    }

    DWORD InputMode() const {
        DWORD mode = 0;
        ::GetConsoleMode(Input_, &mode);
        return mode;
    }

  private:
    bool Ok_ = false;
    HANDLE Input_ = INVALID_HANDLE_VALUE;
    HANDLE Output_ = INVALID_HANDLE_VALUE;
};

} // namespace zivive::test
